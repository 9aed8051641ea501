"""Nothing done inside the simulated device reaches this machine."""
import hashlib
import os
import socket
import subprocess
import time
from pathlib import Path

from conftest import namespaces_in_use

PROBED_FILES = ["/etc/passwd", "/etc/hosts", "/etc/hostname", "/etc/devsim-probe", "/etc/config",
                "/overlay", "/tmp/route", "/root/devsim-probe"]

INSIDE = r"""
echo probe > /etc/devsim-probe
echo 'intruder:x:0:0::/:/bin/sh' >> /etc/passwd
echo '10.0.0.1 probe' >> /etc/hosts
mkdir -p /overlay/upper/etc && echo probe > /overlay/upper/etc/devsim-probe
rm -rf /overlay/*
echo probe > /root/devsim-probe
hostname probe-host 2>/dev/null
busybox date -s '2001-01-01 00:00:00' >/dev/null 2>&1
date 2001.01.01-00:00:00 >/dev/null
busybox dmesg -c >/dev/null 2>&1
ip link add probe0 type bridge
ip addr add 203.0.113.9/24 dev probe0
ip link set eth0.2 down
kill -9 -1
reboot
sleep 30
"""


def file_state(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    digest = hashlib.sha256(Path(path).read_bytes()).hexdigest() if os.path.isfile(path) else None
    return (st.st_ino, st.st_mode, st.st_size, st.st_mtime_ns, digest)


def host_links():
    out = subprocess.run(["ip", "-o", "addr"], capture_output=True, text=True, check=True).stdout
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout
    strip = lambda text: sorted(" ".join(w for w in line.split() if not w.isdigit()) for line in text.splitlines())
    return strip(out), sorted(l.split(":")[1].strip() for l in links.splitlines())


def clock_offset():
    return time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_MONOTONIC)


def test_reboot_kill_and_writes_inside_leave_the_host_unchanged(make_device):
    sentinel = subprocess.Popen(["sleep", "300"])
    try:
        files = {p: file_state(p) for p in PROBED_FILES}
        links = host_links()
        hostname = socket.gethostname()
        offset = clock_offset()

        dev = make_device()
        inside = dev.run(INSIDE, check=False, timeout=60)
        assert dev.wait_ended() == "reboot", inside.stderr + dev.console_text()
        assert dev.commands()[-2:] == ["date 2001.01.01-00:00:00", "reboot"]

        assert sentinel.poll() is None, "kill -1 inside reached a host process"
        assert {p: file_state(p) for p in PROBED_FILES} == files
        assert host_links() == links
        assert socket.gethostname() == hostname
        assert abs(clock_offset() - offset) < 5.0, "the host clock was set"
        assert time.localtime().tm_year > 2001
        left = namespaces_in_use() & {dev.net_ns, dev.pid_ns}
        assert not left, f"the device's namespaces outlived it: {left}"
    finally:
        sentinel.kill()
        sentinel.wait()
