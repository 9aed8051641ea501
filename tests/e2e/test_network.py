"""The network service end to end: the read-outs byte for byte on both boards, and each change as
stored on the device and applied through its init scripts (the command log)."""
import re
from xml.etree import ElementTree

import pytest

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("network", "dhcp", "system", "ver_config", "wireless")

FIREWALL_RESTART = ["/sbin/fw stop", "/sbin/fw3 stop", "/etc/init.d/myqos stop", "/etc/init.d/wifidogsh stop",
                    "/sbin/fw start", "/sbin/fw3 start", "/etc/init.d/wifidogsh start", "/etc/init.d/myqos start"]
LAN_RESTART = (["/etc/init.d/network restart", "/etc/init.d/dnsmasq restart"] + FIREWALL_RESTART
               + ["/sbin/wifi restart", "/etc/init.d/swctrler restart"])


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


OK = envelope(0, b"OK")


def set_option(dev, package, section_header, option, value):
    """Sets (or adds) one option of the section that starts with section_header."""
    text = dev.config(package)
    start = text.index(section_header)
    end = text.find("\nconfig ", start + 1)
    end = len(text) if end < 0 else end
    section = text[start:end]
    line = f"\toption {option} '{value}'"
    if re.search(rf"\toption {option} '[^']*'", section):
        section = re.sub(rf"\toption {option} '[^']*'", line, section)
    else:
        section = section.rstrip("\n") + "\n" + line + "\n"
    dev.set_config(package, text[:start] + section + text[end:])


def post(dev, subpath, document):
    return dev.request(b"POST route/network" + subpath + b"\n" + document + b"\n\n")


def get(dev, subpath):
    return dev.request(b"GET route/network" + subpath + b"\n\n")


# ---------------------------------------------------------------- read-outs

WAN_DHCP = (XML + b"<NETWORK><IFNAME>eth0.2</IFNAME><PROTO><TYPE>dhcp</TYPE><MTU>1500</MTU>"
            b"<IP>198.51.100.23</IP><NETMASK>255.255.255.0</NETMASK><MAC>00:0C:43:E1:76:21</MAC>"
            b"<GATEWAY>198.51.100.1</GATEWAY><BROADCAST>198.51.100.255</BROADCAST><PREDNS>%d</PREDNS>%s"
            b"</PROTO></NETWORK>")


@pytest.mark.parametrize("options, document", [
    ({}, WAN_DHCP % (0, b"<DNS>198.51.100.1</DNS><DNS>198.51.100.2</DNS>")),
    ({"peerdns": "0", "dns": "9.9.9.9 1.1.1.1"}, WAN_DHCP % (1, b"<DNS>9.9.9.9</DNS><DNS>1.1.1.1</DNS>")),
    ({"proto": "static", "ipaddr": "203.0.113.5", "netmask": "255.255.255.0", "gateway": "203.0.113.1"},
     XML + b"<NETWORK><IFNAME>eth0.2</IFNAME><PROTO><TYPE>static</TYPE><MTU>1500</MTU><IP>203.0.113.5</IP>"
     b"<NETMASK>255.255.255.0</NETMASK><MAC>00:0C:43:E1:76:21</MAC><GATEWAY>203.0.113.1</GATEWAY>"
     b"<BROADCAST>198.51.100.255</BROADCAST><DNS></DNS></PROTO></NETWORK>"),
    ({"proto": "pppoe", "username": "user@isp", "password": "s3cret"},
     XML + b"<NETWORK><IFNAME>eth0.2</IFNAME><PROTO><USER_NAME>user@isp</USER_NAME><PASSWD>s3cret</PASSWD>"
     b"<TYPE>pppoe</TYPE><MTU>1500</MTU><IP>198.51.100.23</IP><NETMASK>255.255.255.255</NETMASK>"
     b"<MAC>00:0C:43:E1:76:21</MAC><GATEWAY>198.51.100.1</GATEWAY><BROADCAST>198.51.100.255</BROADCAST>"
     b"<PREDNS>0</PREDNS><DNS>198.51.100.1</DNS><DNS>198.51.100.2</DNS></PROTO></NETWORK>"),
    ({"proto": "none"}, b""),
], ids=["dhcp", "dhcp-preferred-dns", "static", "pppoe", "other-protocol"])
def test_wan_documents_by_protocol(dev, options, document):
    for option, value in options.items():
        set_option(dev, "network", "config interface 'wan'", option, value)
    assert get(dev, b"/wan") == document


def test_snmp_and_arp_documents(dev):
    assert get(dev, b"/snmp") == (XML + b"<Network><SNMP><RWCOMMUNITY>private</RWCOMMUNITY><ROCOMMUNITY>public"
                                  b"</ROCOMMUNITY><TRAP2SINK>192.168.1.10</TRAP2SINK></SNMP></Network>")
    dev.run("ping -c 1 -W 2 198.51.100.1 >/dev/null")  # the WAN gateway is now in the ARP table
    arp = get(dev, b"/arp")
    assert re.fullmatch(rb"<ARP>(<MAC_IP><MAC>[0-9A-F:]{17}</MAC><IP>[0-9.]+</IP></MAC_IP>)*</ARP>", arp), arp
    assert b"<IP>198.51.100.1</IP>" in arp


@pytest.mark.parametrize("subpath", [b"/la", b"/lanx", b"", b"/wanx", b"/LAN"])
def test_unknown_read_sub_paths(dev, subpath):
    assert get(dev, subpath) == envelope(1, b"NO SERVICE")


def uplink(dev):
    return int(re.search(rb"<UPLINK>(\d)</UPLINK>", get(dev, b"/lan")).group(1))


def test_uplink_verdict_per_operating_mode(dev):
    system = "config system"
    # mode 1 on the 3200 XD: port 3 with a WAN address
    assert uplink(dev) == 1
    dev.set_state("switch/port3", "down\n")
    try:
        assert uplink(dev) == 0
        # mode 4: any port up (port 1 is)
        set_option(dev, "system", system, "sys_mode", "4")
        assert uplink(dev) == 1
        # modes 2 and 3 follow the station's carrier (ath0 as a station; its access point is air0)
        set_option(dev, "wireless", "config wifi-iface", "mode", "sta")
        set_option(dev, "system", system, "sys_mode", "3")
        assert uplink(dev) == 1
        set_option(dev, "system", system, "sys_mode", "2")
        assert uplink(dev) == 1
        dev.upstream("ip link set air0 down")
        try:
            assert uplink(dev) == 0
            set_option(dev, "system", system, "sys_mode", "3")
            assert uplink(dev) == 0
        finally:
            dev.upstream("ip link set air0 up")
    finally:
        dev.set_state("switch/port3", "up\n")


def test_9344_xd_board_reads_ports_from_carriers_without_the_switch(make_device):
    dev = make_device(profile="ap9344")
    try:
        dev.edit_config("system", "option hardver 'WA9344-SR V1.1'", "option hardver 'WA9344-XD V1.1'")
        dev.clear_commands()
        doc = get(dev, b"/lan")
        ports = re.findall(rb"<STATUS>(\w+)</STATUS>", doc)
        assert ports == [b"down", b"down", b"down", b"up", b"up"], doc
        assert not any("swconfig" in c for c in dev.commands())
        dev.upstream("ip link set lan0 down")   # the far end of eth1: port 4
        ports = re.findall(rb"<STATUS>(\w+)</STATUS>", get(dev, b"/lan"))
        assert ports == [b"down", b"down", b"down", b"down", b"up"]
        # the SR variant asks the switch (on eth1) for ports 1..4
        dev.edit_config("system", "option hardver 'WA9344-XD V1.1'", "option hardver 'WA9344-SR V1.1'")
        dev.clear_commands()
        get(dev, b"/lan")
        assert dev.commands() == [f"/sbin/swconfig dev eth1 port {n} get link" for n in range(1, 5)]
    finally:
        dev.stop()


# ---------------------------------------------------------------- changes

def test_lan_change_is_stored_and_applied(dev):
    reply = post(dev, b"/lan", b"<Network><PROTO><TYPE>static</TYPE><IP>192.168.1.1</IP>"
                               b"<NETMASK>255.255.255.0</NETMASK><MTU>1400</MTU></PROTO></Network>")
    assert reply == OK
    assert "option mtu '1400'" in dev.config("network")
    assert dev.staged("network") == ""
    assert dev.commands() == LAN_RESTART


def test_lan_change_with_the_same_values_restarts_nothing(dev):
    dev.write("/tmp/dhcp.leases", "1700000000 00:11:22:33:44:55 192.168.1.100 laptop *\n")
    reply = post(dev, b"/lan", b"<Network><PROTO><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK></PROTO>"
                               b"</Network>")
    assert reply == OK
    assert dev.commands() == []
    assert dev.read("/tmp/dhcp.leases") == ""


def test_lan_change_with_active_defers_the_restart(dev):
    dev.write("/tmp/dhcp.leases", "1700000000 00:11:22:33:44:55 192.168.1.100 laptop *\n")
    reply = post(dev, b"/lan", b"<Network><PROTO><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK>"
                               b"<MTU>1400</MTU></PROTO><ACTIVE>1</ACTIVE></Network>")
    assert reply == OK
    assert "option mtu '1400'" in dev.config("network")
    assert dev.commands() == []
    assert dev.read("/tmp/dhcp.leases") != ""


def test_static_wan_change(dev):
    set_option(dev, "ver_config", "config dns 'dns'", "wantolan", "1")
    reply = post(dev, b"/wan", b"<Network><PROTO><TYPE>static</TYPE><IP>203.0.113.5</IP>"
                               b"<NETMASK>255.255.255.0</NETMASK><GATEWAY>203.0.113.1</GATEWAY><DNS></DNS>"
                               b"<DNS>9.9.9.9</DNS><MTU>1492</MTU></PROTO></Network>")
    assert reply == OK
    assert dev.uci("get network.wan.proto").strip() == "static"
    assert dev.uci("get network.wan.ipaddr").strip() == "203.0.113.5"
    assert dev.uci("get network.wan.dns").strip() == "9.9.9.9"
    assert dev.uci("get network.wan.mtu").strip() == "1492"
    assert dev.uci("get dhcp.lan.dhcp_option").strip() == "6,9.9.9.9"
    assert dev.commands() == ["/etc/init.d/network restart", "/etc/init.d/dnsmasq restart"]
    assert dev.staged("network") == "" and dev.staged("dhcp") == ""


def test_dhcp_wan_with_preferred_dns_and_pppoe(dev):
    reply = post(dev, b"/wan", b"<Network><PROTO><TYPE>dhcp</TYPE><PREDNS><IP>8.8.4.4</IP><IP>1.1.1.1</IP>"
                               b"</PREDNS></PROTO></Network>")
    assert reply == OK
    assert dev.uci("get network.wan.dns").strip() == "8.8.4.4 1.1.1.1"
    assert dev.uci("get network.wan.peerdns").strip() == "0"
    assert "list dns '8.8.4.4'" in dev.config("network")
    assert dev.commands() == ["/etc/init.d/network restart"]
    # the read-out now reports the preferred servers
    assert b"<PREDNS>1</PREDNS><DNS>8.8.4.4</DNS><DNS>1.1.1.1</DNS>" in get(dev, b"/wan")

    dev.clear_commands()
    reply = post(dev, b"/wan", b"<Network><PROTO><TYPE>pppoe</TYPE><USER_NAME>user@isp</USER_NAME>"
                               b"<PASSWD>it's $HOME `id`</PASSWD></PROTO></Network>")
    assert reply == OK
    assert dev.uci("get network.wan.password").strip() == "it's $HOME `id`"
    assert dev.uci("get network.wan.peerdns", check=False).strip() == ""
    assert dev.commands() == ["/etc/init.d/network restart"]


@pytest.mark.parametrize("subpath, document, reply", [
    (b"/wan", b"<Network><PROTO><TYPE>dhcp</TYPE><PREDNS><IP>1.1.1.1;reboot</IP></PREDNS></PROTO></Network>",
     envelope(3, b"Invalid dns ip address")),
    (b"/wan", b"<Network><PROTO><TYPE>Static</TYPE></PROTO></Network>", envelope(4, b"Invalid proto type")),
    (b"/wan", b"<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP><NETMASK>255.0.255.0</NETMASK></PROTO>"
              b"</Network>", envelope(3, b"Invalid ip addr or netmask addr")),
    (b"/lan", b"<Network><PROTO><IP>1.2.3.4</IP></PROTO></Network>", envelope(3, b"NETMASK NOT FOUND")),
    (b"/lan", b"<Network><PROTO>", envelope(3, b"FORMAT ERROR")),
    (b"/snmp", b"<Network/>", envelope(4, b"Not support snmp in current mode")),
    (b"/x", b"<Network/>", envelope(1, b"NO SERVICE")),
    (b"/wan", b"<Network><PROTO><TYPE>pppoe</TYPE><USER_NAME>u</USER_NAME><PASSWD>a&#1;b</PASSWD></PROTO>"
              b"</Network>", envelope(3, b"FORMAT ERROR")),
    (b"/lan", b"<Network><PROTO><IP>10.0.0.1</IP><NETMASK>255.0.0.0</NETMASK><MTU>1500;reboot</MTU></PROTO>"
              b"</Network>", envelope(3, b"Invalid mtu")),
], ids=["injected-dns", "proto-case", "bad-netmask", "lan-missing-netmask", "unparsable", "snmp-mode-1",
        "unknown-sub-path", "control-character", "mtu-not-a-number"])
def test_refused_changes_leave_the_device_as_it_was(dev, subpath, document, reply):
    before = {p: dev.config(p) for p in PACKAGES}
    assert post(dev, subpath, document) == reply
    assert {p: dev.config(p) for p in PACKAGES} == before
    assert all(dev.staged(p) == "" for p in PACKAGES)
    assert dev.commands() == []


def test_stored_specials_come_back_as_well_formed_documents(dev):
    password = "<pa&ss>\"'"
    assert post(dev, b"/wan", b"<Network><PROTO><TYPE>pppoe</TYPE><USER_NAME>u</USER_NAME><PASSWD>"
                              b"&lt;pa&amp;ss&gt;\"'</PASSWD></PROTO></Network>") == OK
    assert dev.uci("get network.wan.password").strip() == password
    document = get(dev, b"/wan")
    assert b"<PASSWD>&lt;pa&amp;ss&gt;&quot;&apos;</PASSWD>" in document
    assert ElementTree.fromstring(document).find("PROTO/PASSWD").text == password


def test_snmp_change_in_managed_mode(dev):
    set_option(dev, "system", "config system", "sys_mode", "4")
    set_option(dev, "dhcp", "config snmpd 'snmpd'", "enterprisesid", "20942")
    dev.set_state("snmpd/sighup", "0\n")
    reply = post(dev, b"/snmp", b"<Network><SNMP><RWCOMMUNITY>rw$x</RWCOMMUNITY><ROCOMMUNITY>ro</ROCOMMUNITY>"
                                b"<TRAP2SINK>10.0.0.5</TRAP2SINK></SNMP></Network>")
    assert reply == OK
    assert dev.uci("get dhcp.snmpd.ac_addr").strip() == "10.0.0.5"
    assert dev.read("/var/run/snmpd.conf") == (
        "sysobjectid .1.3.6.1.4.1.20942.100.1.1.1.1.10\nagentAddress udp:161\nsysservices 72\n"
        "rwcommunity rw$x\nrocommunity ro\ntrapcommunity public\ntrap2sink 10.0.0.5\n")
    assert dev.state("snmpd/sighup").strip() == "1"


def test_sub_path_prefix_selects_the_change(dev):
    assert post(dev, b"/l", b"<Network><PROTO><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK></PROTO>"
                            b"</Network>") == OK
