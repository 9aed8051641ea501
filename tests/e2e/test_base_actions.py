"""The system service's actions end to end, in the simulator only: device settings kept across a
reboot, power-off through the agent's own system call, a factory reset, a firmware upgrade and a
configuration restore with ordinary and hostile file names (the command log), and an operating
mode switch there and back with its stored values and its deferred restarts.

Every test that ends the device's run boots a device of its own (make_device); the module's
shared device only sees the mode switch, whose packages the dev fixture restores."""
import time

import pytest

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("system", "network", "dhcp", "wireless")


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


OK = envelope(0, b"OK")
FORMAT_ERROR = envelope(3, b"FORMAT ERROR")


def post(dev, service, subpath, document):
    return dev.request(b"POST route/" + service + subpath + b"\n" + document + b"\n\n")


def act(dev, inner):
    return post(dev, b"system", b"/active", b"<SYSTEM>" + inner + b"</SYSTEM>")


def act_ending_the_run(dev, inner):
    """An action that takes the device down: the agent writes no reply (the connection may also
    just break as the device goes)."""
    try:
        assert act(dev, inner) == b""
    except ConnectionError:
        pass


def uci_get(dev, path):
    return dev.uci(f"get {path}", check=False).strip()


# ---------------------------------------------------------------- reboot, power-off, reset

def test_reboot_restarts_the_device_with_its_settings(make_device):
    dev = make_device(restart_on_reboot=True)
    try:
        reply = post(dev, b"system", b"/basic", b"<SYSTEM><RST_BT_DISABLE>1</RST_BT_DISABLE>"
                                                b"<SYSDEVGROUP>floor2</SYSDEVGROUP><SYSDEVNAME>hall</SYSDEVNAME></SYSTEM>")
        assert reply == OK
        assert dev.exists("/tmp/kkk") and dev.staged("system") == ""
        dev.clear_commands()
        act_ending_the_run(dev, b"<ACT>Reboot</ACT>")
        dev.wait_booted(2)
        assert dev.commands()[0] == "/sbin/reboot -n -f"
        assert dev.state("power/last") == "reboot\n"
        config = dev.config("system")
        assert "option rst_disabled '1'" in config and "option sysdevname 'hall'" in config
        assert "option sysdevgroup 'floor2'" in config
        assert not dev.exists("/tmp/kkk")  # a new run
        assert dev.serving()
    finally:
        dev.stop()


def test_reset_button_setting_alone_survives_a_restart(make_device):
    dev = make_device(restart_on_reboot=True)
    try:
        assert post(dev, b"system", b"/basic", b"<SYSTEM><RST_BT_DISABLE>1</RST_BT_DISABLE></SYSTEM>") == OK
        assert dev.staged("system") == ""
        # Nothing to store: no reply at all, nothing run.
        dev.clear_commands()
        assert post(dev, b"system", b"/basic", b"<SYSTEM><SYSDEVNAME>x</SYSDEVNAME></SYSTEM>") == b""
        assert dev.commands() == []
        act_ending_the_run(dev, b"<ACT>Reboot</ACT>")
        dev.wait_booted(2)
        assert "option rst_disabled '1'" in dev.config("system")
    finally:
        dev.stop()


def test_poweroff_is_the_agents_own_system_call(make_device):
    dev = make_device()
    dev.clear_commands()
    act_ending_the_run(dev, b"<ACT>Poweroff</ACT>")
    assert dev.wait_ended() == "poweroff"
    # no tool was asked: the agent's power-off request itself ended the device
    assert dev.commands() == [] and dev.state("power/last") is None


def test_reset_returns_the_device_to_its_factory_configuration(make_device):
    dev = make_device(restart_on_reboot=True)
    try:
        assert post(dev, b"system", b"/basic", b"<SYSTEM><SYSDEVGROUP>floor2</SYSDEVGROUP>"
                                                b"<SYSDEVNAME>hall</SYSDEVNAME></SYSTEM>") == OK
        dev.write("/etc/config/extra", "config extra 'x'\n")
        assert dev.config("system") != dev.read("/rom/etc/config/system")
        act_ending_the_run(dev, b"<ACT>Reset</ACT>")
        dev.wait_booted(2)
        for package in ("system", "network", "wireless", "dhcp"):
            assert dev.config(package) == dev.read(f"/rom/etc/config/{package}"), package
        assert not dev.exists("/etc/config/extra")
        assert dev.state("power/last") is None  # the agent's restart request, no reboot tool
        assert dev.serving()
    finally:
        dev.stop()


# ---------------------------------------------------------------- upgrade and restore

HOSTILE_NAMES = [b"", b"../etc/config/system", b"sub/fw.bin", b"/tmp/fw.bin", b"..", b"fw.bin;touch /tmp/pwned",
                 b"$(touch /tmp/pwned)", b"`touch /tmp/pwned`", b"fw.bin|touch /tmp/pwned", b"a b", b"x" * 256]


def test_upgrade_and_restore_refuse_hostile_names_before_anything_runs(make_device):
    dev = make_device()
    try:
        dev.write("/tmp/fw.bin", "image\n")
        dev.clear_commands()
        for action in (b"Upgrade", b"Restore"):
            for name in HOSTILE_NAMES:
                reply = act(dev, b"<ACT>" + action + b"</ACT><URL>" + name + b"</URL>")
                assert reply == FORMAT_ERROR, (action, name)
            assert act(dev, b"<ACT>" + action + b"</ACT>") == FORMAT_ERROR
            assert act(dev, b"<ACT>" + action + b"</ACT><URL>none.bin</URL>") == envelope(
                5, b"No such file or directory")
        assert act(dev, b"<ACT>Upgrade</ACT><URL>fw.bin</URL><SAVE_CFG>no</SAVE_CFG>") == FORMAT_ERROR
        assert dev.commands() == []
        assert not dev.exists("/tmp/pwned")
        assert dev.state("sysupgrade/image") is None
        assert dev.serving() and dev.boots() == 1
    finally:
        dev.stop()


def test_upgrade_without_keeping_the_configuration(make_device):
    dev = make_device()
    dev.write("/tmp/fw-1.2.bin", "image\n")
    dev.clear_commands()
    act_ending_the_run(dev, b"<ACT>Upgrade</ACT><URL>fw-1.2.bin</URL><SAVE_CFG>0</SAVE_CFG>")
    assert dev.wait_ended() == "reboot"
    assert dev.commands() == ["/sbin/sysupgrade -n /tmp/fw-1.2.bin"]
    assert dev.state("sysupgrade/image") == "/tmp/fw-1.2.bin\n"
    assert dev.state("sysupgrade/keep_config") == "0\n"


def backup(dev):
    """Makes a backup through the read-out; the archive's name in /tmp."""
    reply = dev.request(b"GET route/system/backup\n\n")
    assert reply == XML + b"<SYSTEM><URL>bakfile.bin</URL></SYSTEM>"
    return dev.run("readlink /www/bakfile.bin").stdout.strip()[len("/tmp/"):]


def test_restore_unpacks_a_backup_only_when_it_lists_whole(make_device):
    dev = make_device(restart_on_reboot=True)
    try:
        name = backup(dev)
        assert post(dev, b"system", b"/basic", b"<SYSTEM><SYSDEVGROUP>floor2</SYSDEVGROUP>"
                                                b"<SYSDEVNAME>changed</SYSDEVNAME></SYSTEM>") == OK
        # A damaged copy is refused before anything is unpacked: no restart, nothing changed.
        dev.run(f"head -c 200 '/tmp/{name}' > /tmp/cut.tar.gz")
        dev.clear_commands()
        assert act(dev, b"<ACT>Restore</ACT><URL>cut.tar.gz</URL>") == envelope(5, b"Invalid archive")
        assert dev.commands() == ["/bin/tar -tzf /tmp/cut.tar.gz"]
        # So is an archive that would unpack outside /etc.
        dev.run("mkdir -p /tmp/x/usr/sbin && echo evil > /tmp/x/usr/sbin/evil && "
                "cd /tmp/x && /bin/tar -czf /tmp/foreign.tar.gz usr/sbin/evil")
        dev.clear_commands()
        assert act(dev, b"<ACT>Restore</ACT><URL>foreign.tar.gz</URL>") == envelope(5, b"Invalid archive")
        assert dev.commands() == ["/bin/tar -tzf /tmp/foreign.tar.gz"]
        assert not dev.exists("/usr/sbin/evil")
        assert "option sysdevname 'changed'" in dev.config("system")
        assert dev.boots() == 1

        dev.clear_commands()
        act_ending_the_run(dev, b"<ACT>Restore</ACT><URL>" + name.encode() + b"</URL>")
        dev.wait_booted(2)
        assert dev.commands()[:2] == [f"/bin/tar -tzf /tmp/{name}", f"/bin/tar -C / -xzvf /tmp/{name}"]
        config = dev.config("system")
        assert "option sysdevname 'changed'" not in config
        assert "option sysdevname 'AP3200'" in config
        assert f"/tmp/{name}\n/bin/tar -C / -xzvf /tmp/{name}\n" in dev.agent_log()
        assert dev.serving()
    finally:
        dev.stop()


# ---------------------------------------------------------------- operating mode

def vap_values(dev, option):
    return [uci_get(dev, f"wireless.@wifi-iface[{n}].{option}") for n in range(8)]


def test_mode_switch_there_and_back_defers_every_restart(dev):
    # an extra switch VLAN and its interface, which a switch removes; the base ones stay
    dev.set_config("network", dev.config("network") + "\nconfig switch_vlan\n\toption device 'switch0'\n"
                   "\toption vlan '3'\n\toption vid '10'\n\nconfig interface 'vlan10'\n\toption ifname 'eth0.10'\n")
    assert act(dev, b"<ACT>Mode</ACT><MODE>4</MODE>") == OK
    try:
        assert uci_get(dev, "system.@system[0].sys_mode") == "4"
        assert uci_get(dev, "network.wan.ifname") == ""
        assert uci_get(dev, "network.lan.ifname") == "eth0.1 eth0.2"
        assert uci_get(dev, "network.lan.proto") == "dhcp"
        assert uci_get(dev, "network.lan.ipaddr") == uci_get(dev, "network.lan.vantrel_ipaddr") == "192.168.1.1"
        assert uci_get(dev, "dhcp.lan.ignore") == "1"
        assert uci_get(dev, "network.qos.disable") == "1"
        assert vap_values(dev, "mode") == ["ap"] * 8
        assert vap_values(dev, "wds") == ["1"] * 8
        assert vap_values(dev, "disabled") == ["0", "1", "1", "1", "0", "1", "1", "1"]
        assert [uci_get(dev, f"network.@switch_vlan[{n}].vid") for n in range(3)] == ["1", "2", ""]
        assert uci_get(dev, "network.vlan10") == ""
        for package in PACKAGES:
            assert dev.staged(package) == "", package
        # Committed, nothing restarted; a WAN change now only commits too ...
        assert dev.commands() == []
        wan = b"<Network><PROTO><TYPE>dhcp</TYPE></PROTO></Network>"
        assert post(dev, b"network", b"/wan", wan) == OK
        assert dev.commands() == []
        # ... until the DHCP clients have been read.
        assert dev.request(b"GET route/dhcp/clients\n\n").startswith(XML + b"<DHCP>")
        assert post(dev, b"network", b"/wan", wan) == OK
        assert dev.commands() == ["/etc/init.d/network restart"]

        dev.clear_commands()
        assert act(dev, b"<ACT>Mode</ACT><MODE>1</MODE>") == OK
        assert uci_get(dev, "system.@system[0].sys_mode") == "1"
        assert uci_get(dev, "network.wan.ifname") == "eth0.2"
        assert uci_get(dev, "network.lan.ifname") == "eth0.1"
        assert uci_get(dev, "network.lan.proto") == "static"
        assert uci_get(dev, "dhcp.lan.ignore") == "0"
        assert vap_values(dev, "nawds_mode")[0] == "0"
        # the same mode again changes nothing
        before = {p: dev.config(p) for p in PACKAGES}
        assert act(dev, b"<ACT>Mode</ACT><MODE>1</MODE>") == OK
        assert {p: dev.config(p) for p in PACKAGES} == before
        assert dev.commands() == []
    finally:
        # end the pending switch, so later tests' changes restart as usual
        dev.request(b"GET route/dhcp/clients\n\n")
