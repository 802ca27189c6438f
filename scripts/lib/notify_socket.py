#!/usr/bin/python3
"""Serves a notify socket, the one a program started with NOTIFY_SOCKET=SOCKET
tells how it is doing on ("READY=1", "STATUS=...", "STOPPING=1"), and appends
each notification to OUT: its assignments one a line, then an empty line.
Scripts wait for a program's readiness in OUT instead of in its log text.
Ends at SIGTERM or SIGINT, removing SOCKET."""

import argparse
import os
import signal
import socket
import sys


def serve(path, out):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    sock.bind(path)
    try:
        while True:
            data = sock.recv(65536)
            lines = [line for line in data.decode("utf-8", "replace").split("\n") if line]
            if not lines:
                continue
            # Opened for each notification: a script may empty or remove OUT
            # between two runs of the program.
            with open(out, "a", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n\n")
    finally:
        sock.close()
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("socket", help="path of the unix datagram socket to serve")
    parser.add_argument("out", help="file that each notification is appended to")
    args = parser.parse_args()
    if len(os.fsencode(args.socket)) >= 108:
        print(f"notify_socket: the socket path is too long: {args.socket}", file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    serve(args.socket, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
