import os
import subprocess
import time
from pathlib import Path

import pytest

from simdevice import SOURCE_DIR, Device

HOST_ROUTE = Path("/tmp/route")


def pytest_addoption(parser):
    parser.addoption("--build-dir", default=os.environ.get("APAGENT_BUILD_DIR", str(SOURCE_DIR / "build")),
                     help="build tree holding apagent and tools/uci/uci")


@pytest.fixture(scope="session")
def build_dir(request):
    path = Path(request.config.getoption("--build-dir")).resolve()
    assert (path / "apagent").is_file(), f"no agent built in {path}"
    return path


def host_view():
    """What no test may change on this machine: its mounts, its route socket file and the
    network namespaces its processes use."""
    mounts = sorted(line.split(" ", 4)[4] for line in Path("/proc/self/mountinfo").read_text().splitlines())
    try:
        route = HOST_ROUTE.lstat()
        route = (route.st_ino, route.st_mtime_ns)
    except FileNotFoundError:
        route = None
    return mounts, route


def namespaces_in_use():
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                found.add(os.readlink(f"/proc/{entry}/ns/net"))
                found.add(os.readlink(f"/proc/{entry}/ns/pid"))
            except OSError:
                pass
    return found


@pytest.fixture(scope="session", autouse=True)
def host_untouched():
    """Every simulator the suite starts must leave no mount, process or namespace behind and
    must not touch the host's /tmp/route."""
    before = host_view()
    started = []
    yield started
    for device in started:
        device.stop()
    after = host_view()
    assert after[0] == before[0], "mounts changed on the host"
    assert after[1] == before[1], "the host's /tmp/route changed"
    # The kernel tears a PID namespace down as its last processes finish exiting, which can be a
    # moment after the simulator itself has ended.
    ours = set().union(*(d.namespaces for d in started))
    deadline = time.monotonic() + 10
    while (left := namespaces_in_use() & ours) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not left, f"namespaces of simulators still in use: {left}"


@pytest.fixture(scope="session")
def make_device(build_dir, host_untouched, tmp_path_factory):
    """Starts a simulator: make_device(profile="dualband", agent=True, agent_args="-f")."""
    def make(**kwargs):
        device = Device(tmp_path_factory.mktemp("devsim"), build_dir, **kwargs)
        host_untouched.append(device)
        return device.start()
    return make


@pytest.fixture
def dev(device, request):
    """The module's device with the configuration packages its module names in PACKAGES restored,
    and nothing left staged, after each test."""
    saved = {p: device.config(p) for p in request.module.PACKAGES}
    device.clear_commands()
    yield device
    for package, text in saved.items():
        device.set_config(package, text)
    device.run("rm -f /tmp/.uci/*")


@pytest.fixture(scope="module")
def device(make_device):
    """One simulator with the default profile and the agent running, shared by a module."""
    dev = make_device()
    yield dev
    dev.stop()
