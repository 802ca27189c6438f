#!/usr/bin/python3
"""Watches display_web's stream with VIEWERS viewers that read all the time
and one more that reads its first picture, then stops reading for
--stall seconds, then reads again. Prints one JSON object: the pictures per
second each reading viewer got, and for the stalled one how many pictures
it got in all, the picture number that was newest when it read again
(from /status.json) and how many older pictures (and bytes) still came
before one at least as new: what the connection's buffers held."""
import argparse
import json
import re
import socket
import sys
import threading
import time
import urllib.request

NUMBER = re.compile(rb"X-Picture-Number: (\d+)\r\n")


class Viewer:
    def __init__(self, host, port, target, receive_buffer=None):
        self.sock = socket.create_connection((host, port), timeout=10)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.sendall(f"GET {target} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        self.tail = b""
        self.numbers = []
        self.received = 0  # bytes
        self.bytes_at = []  # bytes received when each number came

    def read_for(self, seconds, until=None):
        """Reads for seconds, or until until(numbers) holds."""
        end = time.time() + seconds
        while time.time() < end and not (until and until(self.numbers)):
            self.sock.settimeout(max(0.01, end - time.time()))
            try:
                data = self.sock.recv(1 << 16)
            except socket.timeout:
                continue
            if not data:
                break
            self.received += len(data)
            text = self.tail + data
            matches = list(NUMBER.finditer(text))
            self.numbers += [int(m.group(1)) for m in matches]
            self.bytes_at += [self.received] * len(matches)
            # Keep what could be the start of a header cut by this read.
            cut = matches[-1].end() if matches else 0
            self.tail = text[max(cut, len(text) - 64):]

    def close(self):
        self.sock.close()


def newest_number(url):
    with urllib.request.urlopen(url + "status.json", timeout=5) as reply:
        return json.load(reply)["pictureNumber"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("url", help="display_web's address, http://HOST:PORT/")
    parser.add_argument("--viewers", type=int, default=10)
    parser.add_argument("--stall", type=float, default=30.0)
    a = parser.parse_args()
    host, port = re.match(r"http://([^/:]+):(\d+)/", a.url).groups()
    port = int(port)
    readers = [Viewer(host, port, "/stream.mjpg") for _ in range(a.viewers)]
    stalled = Viewer(host, port, "/stream.mjpg", receive_buffer=32 * 1024)
    stalled.read_for(10, until=lambda numbers: len(numbers) >= 1)
    start = time.time()
    threads = [threading.Thread(target=v.read_for, args=(a.stall + 4,)) for v in readers]
    for t in threads:
        t.start()
    time.sleep(a.stall)
    newest = newest_number(a.url)
    got_before = len(stalled.numbers)
    bytes_before = stalled.received
    stalled.read_for(4, until=lambda numbers: numbers and numbers[-1] >= newest)
    after = list(zip(stalled.numbers, stalled.bytes_at))[got_before:]
    caught_up = [(n, b) for n, b in after if n >= newest]
    old_after = len([n for n, _ in after if n < newest])
    old_bytes = (caught_up[0][1] if caught_up else stalled.received) - bytes_before
    for t in threads:
        t.join()
    seconds = time.time() - start
    result = {
        "seconds": round(seconds, 1),
        "per_viewer_fps": [round(len(v.numbers) / seconds, 2) for v in readers],
        "stalled": {"pictures": len(stalled.numbers), "newest_at_resume": newest,
                    "caught_up": bool(caught_up), "old_pictures_after_resume": old_after,
                    "old_bytes_after_resume": old_bytes},
    }
    for v in readers + [stalled]:
        v.close()
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
