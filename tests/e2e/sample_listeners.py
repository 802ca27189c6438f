#!/usr/bin/python3
"""sample_listeners.py MARK EPMD_PORT OUT COMMAND...: runs COMMAND and writes
to OUT the TCP listeners ("ADDRESS:PORT NAME PID", sorted) that a beam.smp or
epmd of the test (its environment holds ZANTHIC_E2E_MARK=MARK) or on the epmd
port opened while it ran; COMMAND's output goes to OUT.cmd and its exit
status is this one's. A CLI run listens for a fraction of a second, too
short for ss in a loop: this reads the kernel's socket tables every few
milliseconds."""
import ipaddress, os, struct, subprocess, sys, time
mark, epmd_port, out, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

def listening():
    for name, family in (("tcp", 4), ("tcp6", 6)):
        with open(f"/proc/net/{name}") as table:
            next(table)
            for row in table:
                f = row.split()
                if f[3] != "0A":
                    continue
                host, port = f[1].split(":")
                raw = bytes.fromhex(host)
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                addr = ipaddress.ip_address(words)
                if family == 6:
                    shown = f"[::ffff:{addr.ipv4_mapped}]" if addr.ipv4_mapped else f"[{addr}]"
                else:
                    shown = str(addr)
                yield f[9], f"{shown}:{int(port, 16)}", int(port, 16)

def owner(inode):
    target = f"socket:[{inode}]"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            comm = open(f"/proc/{pid}/comm").read().strip()
            if comm not in ("beam.smp", "epmd"):
                continue
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == target for fd in os.listdir(f"/proc/{pid}/fd")):
                ours = f"ZANTHIC_E2E_MARK={mark}".encode() in open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
                return comm, pid, ours
        except OSError:
            continue
    return None

seen, found = set(), set()
run = subprocess.Popen(command, stdout=open(out + ".cmd", "w"), stderr=subprocess.STDOUT)
while True:
    done = run.poll() is not None
    for inode, addr, port in list(listening()):
        if inode in seen:
            continue
        seen.add(inode)
        who = owner(inode)
        if who and (who[2] or port == epmd_port):
            found.add(f"{addr} {who[0]} {who[1]}")
    if done:
        break
    time.sleep(0.002)
with open(out, "w") as f:
    f.writelines(line + "\n" for line in sorted(found))
sys.exit(run.returncode)
