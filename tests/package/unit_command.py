#!/usr/bin/python3
"""Runs the hosts the way their systemd units do, where systemd is not PID 1:
the unit's ExecStart with its Environment= and EnvironmentFile= settings (the
installed defaults, then an instance file), the programs from the build, and
a NOTIFY_SOCKET of our own. Each host must say READY=1 once it waits for START
(or runs, with --start-now), then STOPPING=1 on SIGTERM, and end with status 0
well inside the unit's TimeoutStopSec. A unit with WatchdogSec gets
WATCHDOG_USEC as systemd sets it, and its host must say WATCHDOG=1.

usage: unit_command.py BUILD_DIR WORK_DIR SAMPLE_VIDEO
environment: ZANTHIC_BROKER, ZANTHIC_CONNECTION_OPTIONS_FILE (the test broker)
"""
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import time

# The hosts stop within about 2.5 s of SIGTERM.
STOP_SECONDS = 3.0
READY_SECONDS = 20.0


def unit_settings(path):
    """The [Service] section's (key, value) pairs, in order."""
    settings, section = [], None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
        elif section == "[Service]":
            key, _, value = line.partition("=")
            settings.append((key.strip(), value.strip()))
    return settings


def read_env_file(path):
    """KEY=VALUE lines as systemd reads them; quotes around a value go."""
    values = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        key, _, value = line.partition("=")
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        values[key.strip()] = value
    return values


def expand(word, env, instance):
    """One ExecStart word: $NAME splits at white space, ${NAME} stays one word."""
    word = word.replace("%i", instance)
    whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
    if whole:
        return env.get(whole.group(1), "").split()
    return [re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m.group(1), ""), word)]


def unit_command(unit, instance, config_dir, bin_dir):
    """argv, environment, TimeoutStopSec and WatchdogSec (None without) of the
    unit's instance, with its settings folder moved to config_dir and its
    programs to bin_dir."""
    env, argv, stop_timeout, watchdog = {}, None, None, None
    for key, value in unit_settings(unit):
        if key == "Environment":
            for assignment in shlex.split(value):
                name, _, text = assignment.partition("=")
                env[name] = text
        elif key == "EnvironmentFile":
            optional = value.startswith("-")
            path = os.path.join(config_dir, os.path.basename(value.lstrip("-").replace("%i", instance)))
            if os.path.exists(path):
                env.update(read_env_file(path))
            elif not optional:
                raise SystemExit(f"{unit}: the settings file {path} is missing")
        elif key == "ExecStart":
            argv = value.split()
        elif key == "TimeoutStopSec":
            stop_timeout = float(value.rstrip("s"))
        elif key == "WatchdogSec":
            watchdog = float(value.rstrip("s"))
    words = [os.path.join(bin_dir, os.path.basename(argv[0]))]
    for word in argv[1:]:
        words += expand(word, env, instance)
    return words, env, stop_timeout, watchdog


class NotifySocket:
    """A unix datagram socket that collects what sd_notify sends."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.messages = []

    def wait_for(self, state, seconds):
        """The message holding line state (e.g. READY=1), or None in time."""
        deadline = time.monotonic() + seconds
        for message in self.messages:
            if state in message.splitlines():
                return message
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                message = self.sock.recv(4096).decode()
            except socket.timeout:
                return None
            self.messages.append(message)
            if state in message.splitlines():
                return message
        return None

    def close(self):
        self.sock.close()
        os.unlink(self.path)


def run_case(case, build_dir, work, failures):
    name, unit, instance, args_variable, args, ready_status = case
    config_dir = os.path.join(work, name, "etc")
    os.makedirs(config_dir)
    # The installed defaults, then this instance's file with the test broker.
    for defaults in os.listdir(os.path.join(build_dir, "packaging", "etc")):
        with open(os.path.join(build_dir, "packaging", "etc", defaults)) as src, \
                open(os.path.join(config_dir, defaults), "w") as dst:
            dst.write(src.read())
    role = unit.split("-")[1].split("@")[0]
    with open(os.path.join(config_dir, f"{role}-{instance}.env"), "w") as f:
        f.write(f"ZANTHIC_BROKER={os.environ['ZANTHIC_BROKER']}\n")
        f.write(f"ZANTHIC_CONNECTION_OPTIONS_FILE={os.environ['ZANTHIC_CONNECTION_OPTIONS_FILE']}\n")
        if args is not None:
            f.write(f'{args_variable}="{args}"\n')
    argv, env, stop_timeout, watchdog = unit_command(
        os.path.join(build_dir, "packaging", "systemd", unit), instance, config_dir,
        os.path.join(build_dir, "bin"))
    notify = NotifySocket(os.path.join(work, name, "notify"))
    env.update(PATH=os.environ.get("PATH", "/usr/bin:/bin"), NOTIFY_SOCKET=notify.path,
               ZANTHIC_E2E_MARK=os.environ.get("ZANTHIC_E2E_MARK", ""))
    if watchdog:
        env["WATCHDOG_USEC"] = str(int(watchdog * 1e6))
    log = open(os.path.join(work, f"{name}.log"), "w")
    print(f"[{name}] {' '.join(shlex.quote(a) for a in argv)}")
    host = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)

    def check(what, ok):
        print(f"[{name}] {'ok' if ok else 'FAIL'}: {what}")
        if not ok:
            failures.append(f"{name}: {what}")

    try:
        ready = notify.wait_for("READY=1", READY_SECONDS)
        check(f"says READY=1 within {READY_SECONDS:.0f} s", ready is not None)
        check(f"its status reads '{ready_status}...'",
              ready is not None and f"STATUS={ready_status}" in ready)
        check("still runs once ready", host.poll() is None)
        if watchdog:
            check(f"says WATCHDOG=1 (WatchdogSec={watchdog:g})",
                  notify.wait_for("WATCHDOG=1", 3) is not None)
        time.sleep(1)
        sent = time.monotonic()
        host.send_signal(signal.SIGTERM)
        stopping = notify.wait_for("STOPPING=1", STOP_SECONDS)
        try:
            status = host.wait(timeout=max(0.1, STOP_SECONDS - (time.monotonic() - sent)))
        except subprocess.TimeoutExpired:
            status = None
        took = time.monotonic() - sent
        check("says STOPPING=1 on SIGTERM", stopping is not None)
        check(f"ends with status 0 (got {status})", status == 0)
        check(f"ends {took:.2f} s after SIGTERM, within {STOP_SECONDS} s "
              f"and the unit's TimeoutStopSec={stop_timeout}",
              status is not None and took <= STOP_SECONDS and stop_timeout and took < stop_timeout)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        notify.close()
        log.close()


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    build_dir, work, video = sys.argv[1:]
    queue = "zanthic.unittest.%d.{role};{{create:always,node:{{type:queue}}}}" % os.getpid()
    camera_queue = queue.format(role="camera")
    face_queue = queue.format(role="facedetect")
    with open(os.path.join(build_dir, "packaging", "etc", "facedetect.env")) as f:
        detector_args = read_env_file(f.name)["ZANTHIC_FACEDETECT_ARGS"]
    # name, unit, instance, args variable, its value in the instance file
    # (None: the defaults'), the start of the ready status.
    cases = [
        ("camera", "zanthic-camera@.service", "unittest", "ZANTHIC_CAMERA_ARGS",
         f"--source {video} --loop --command-address={camera_queue}", "waiting for START on"),
        ("camera-start-now", "zanthic-camera@.service", "now", "ZANTHIC_CAMERA_ARGS",
         f"--source {video} --loop --start-now --command-address={camera_queue}", "running"),
        ("facedetect-defaults", "zanthic-facedetect@.service", "unittest",
         "ZANTHIC_FACEDETECT_ARGS", None, "waiting for START on"),
        # The defaults' cascade must load: --start-now initializes at once.
        ("facedetect-start-now", "zanthic-facedetect@.service", "now", "ZANTHIC_FACEDETECT_ARGS",
         f"{detector_args} --start-now --command-address={face_queue}", "running"),
    ]
    failures = []
    for case in cases:
        run_case(case, build_dir, work, failures)
    if failures:
        print("failed: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
