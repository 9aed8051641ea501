"""Start-up tasks of the agent, seen from the device: the SNMP agent's configuration and the
session area in System V shared memory."""
import re

import pytest

from simdevice import wait_for

SHM_PROBE = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
shmid = libc.shmget(3134, 68, 0)
if shmid < 0:
    sys.exit("no segment 3134")
area = libc.shmat(shmid, None, 0)
if sys.argv[1:] == ["fill"]:
    ctypes.memset(area, 0x41, 68)
print(ctypes.string_at(area, 68).hex())
"""


@pytest.fixture(scope="module")
def idle(make_device):
    """A device whose agent each test starts itself, after setting up the configuration."""
    dev = make_device(agent=False)
    yield dev
    dev.stop()


def configure(dev, mode, lan_proto, enterprise="", rw="private", ro="public"):
    system = re.sub(r"option sys_mode '\d*'", f"option sys_mode '{mode}'", dev.config("system"))
    dev.set_config("system", system)
    network = dev.config("network")
    lan = network.index("config interface 'lan'")
    network = network[:lan] + re.sub(r"option proto '\w*'", f"option proto '{lan_proto}'", network[lan:], count=1)
    dev.set_config("network", network)
    dhcp = dev.config("dhcp")
    dhcp = re.sub(r"option enterprisesid '[^']*'", f"option enterprisesid '{enterprise}'", dhcp)
    dhcp = re.sub(r"option rwcommunity '[^']*'", f"option rwcommunity '{rw}'", dhcp)
    dhcp = re.sub(r"option rocommunity '[^']*'", f"option rocommunity '{ro}'", dhcp)
    dev.set_config("dhcp", dhcp)


def snmp_file(enterprise, rw, ro, sink="192.168.1.10"):
    return (f"sysobjectid .1.3.6.1.4.1.{enterprise}.100.1.1.1.1.10\nagentAddress udp:161\nsysservices 72\n"
            f"rwcommunity {rw}\nrocommunity {ro}\ntrapcommunity public\ntrap2sink {sink}\n")


@pytest.mark.parametrize("mode, lan_proto, enterprise, expected", [
    (4, "static", "", snmp_file("47219", "m4tq8wz2ke7r", "m4tq8wz2ke7r")),   # defaults, communities ignored
    (5, "static", "20942", snmp_file("20942", "private", "public")),
    (1, "static", "", None),
    (3, "static", "", None),
    (4, "dhcp", "", None),
], ids=["mode4-defaults", "mode5-enterprise", "mode1", "mode3", "mode4-dhcp-lan"])
def test_snmp_configuration_written_only_in_modes_4_and_5_with_static_lan(idle, mode, lan_proto, enterprise, expected):
    if idle.agent_processes()[0]:
        idle.stop_agent()
    configure(idle, mode, lan_proto, enterprise)
    idle.run("rm -f /var/run/snmpd.conf")
    idle.set_state("snmpd/sighup", "0\n")
    idle.start_agent()
    if expected is None:
        assert not idle.exists("/var/run/snmpd.conf")
        assert idle.state("snmpd/sighup").strip() == "0"
    else:
        assert idle.read("/var/run/snmpd.conf") == expected
        # the running SNMP agent was told to re-read its configuration
        wait_for("the SIGHUP to reach snmpd", lambda: idle.state("snmpd/sighup").strip() == "1")


def test_session_area_created_empty_and_cleared_at_each_start(idle):
    if idle.agent_processes()[0]:
        idle.stop_agent()
    idle.start_agent()
    segments = idle.run("ipcs -m").stdout
    line = [l for l in segments.splitlines() if l.startswith("0x00000c3e")]
    assert len(line) == 1
    key, shmid, owner, perms, size = line[0].split()[:5]
    assert (perms, size) == ("666", "68")
    assert idle.run(f"/usr/bin/python3 -c '{SHM_PROBE}'").stdout.strip() == "00" * 68

    # entries left by a previous run (as a login would write them) are gone after a restart
    assert idle.run(f"/usr/bin/python3 -c '{SHM_PROBE}' fill").stdout.strip() == "41" * 68
    idle.stop_agent()
    idle.start_agent()
    assert idle.run(f"/usr/bin/python3 -c '{SHM_PROBE}'").stdout.strip() == "00" * 68
