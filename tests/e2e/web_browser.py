#!/usr/bin/python3
"""Looks at a page in headless Chromium as a person would, over the DevTools
protocol on a pipe (--remote-debugging-pipe: no port, no extra library): loads
the page once, then COUNT times, GAP seconds apart, saves a screenshot and
reads the figures the page shows. Prints one JSON line per look:
{"at": <epoch seconds after the capture>, "png": <file>, "figures": {...}}.
The browser is found on PATH (chromium) or in ZANTHIC_CHROMIUM."""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The figures of display_web's page, by element id.
FIGURES = ("fps", "age", "faces", "frames", "broker", "detection")


def browser_command(user_data_dir, width, height):
    chromium = os.environ.get("ZANTHIC_CHROMIUM") or shutil.which("chromium")
    if not chromium:
        sys.exit("no chromium on PATH (install it, or set ZANTHIC_CHROMIUM)")
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", "--force-device-scale-factor=1",
               f"--window-size={width},{height}", f"--user-data-dir={user_data_dir}",
               "--remote-debugging-pipe", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
    return command


class DevTools:
    """Commands to fd 3 of the browser, answers and events from its fd 4,
    each message JSON ended by a NUL byte."""

    def __init__(self, command, log):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(command, preexec_fn=wire, pass_fds=(3, 4),
                                        stdout=log, stderr=log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.pending = b""
        self.next_id = 0

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            reply = self.read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    sys.exit(f"{method}: {reply['error']}")
                return reply.get("result", {})
        sys.exit(f"{method}: no answer within {timeout} s")

    def read(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                sys.exit("the browser ended")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except SystemExit:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("url")
    parser.add_argument("--out", required=True, help="screenshots go to OUT-1.png, OUT-2.png, ...")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--gap", type=float, default=1.0, help="seconds between looks")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds after the load before the first look")
    parser.add_argument("--size", default="1000x520", help="window size WxH")
    a = parser.parse_args()
    width, height = (int(v) for v in a.size.split("x"))
    profile = tempfile.mkdtemp(prefix="zanthic-chromium-")
    log = open(a.out + "-chromium.log", "w")
    browser = DevTools(browser_command(profile, width, height), log)
    try:
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        browser.call("Emulation.setDeviceMetricsOverride", session, width=width, height=height,
                     deviceScaleFactor=1, mobile=False)
        browser.call("Page.navigate", session, url=a.url)
        time.sleep(a.settle)
        read_figures = ("JSON.stringify(Object.fromEntries(" + json.dumps(FIGURES) +
                        ".map(id => [id, (document.getElementById(id) || {}).textContent])))")
        for i in range(1, a.count + 1):
            if i > 1:
                time.sleep(a.gap)
            figures = browser.call("Runtime.evaluate", session, expression=read_figures,
                                   returnByValue=True)["result"].get("value", "{}")
            shot = browser.call("Page.captureScreenshot", session, format="png")["data"]
            at = time.time()
            png = f"{a.out}-{i}.png"
            with open(png, "wb") as f:
                f.write(base64.b64decode(shot))
            print(json.dumps({"at": at, "png": png, "figures": json.loads(figures)}), flush=True)
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
