"""The wireless clients and link read-outs end to end: the client list from the simulated wireless
library's association lists and the device's ARP table, the access-point link with the VAPs' own
statistics, and the station link from iwconfig, ifconfig and wlanconfig as the simulator's stubs
print them, byte for byte, with the tool command lines in the command log."""
import re
import shutil

import pytest

from test_network import set_option

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("wireless", "system")
WLANCONFIG = "wlanconfig ath%d list"  # the log shows the tool's own line, not the pipe into awk


def get(dev, subpath):
    return dev.request(b"GET route/wireless" + subpath + b"\n\n")


def uci(dev, *assignments):
    """Committed wireless options, each "path=value"."""
    sets = ["set wireless.%s='%s'" % tuple(a.split("=", 1)) for a in assignments]
    dev.uci("; uci ".join(sets) + "; uci commit wireless")


@pytest.fixture
def sim(dev):
    """The device with its stub state (the run's state/ tree) and the files the tests add put back
    after each test."""
    state = dev.run_dir / "state"
    saved = dev.run_dir / "state.saved"
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(state, saved, symlinks=True)
    yield dev
    dev.run("rm -f /tmp/keyerr; ip neigh flush dev br-lan nud permanent; "
            "echo -n > /etc/wifisim/ath01/assoclist")
    for name in ("air0", "air1"):
        dev.upstream(f"ip link set {name} up")
    for path in list(state.rglob("*")):
        if path.is_file() and not (saved / path.relative_to(state)).exists():
            path.unlink()
    shutil.copytree(saved, state, symlinks=True, dirs_exist_ok=True)
    shutil.rmtree(saved)


def station(dev, *indexes):
    """Primary VAPs into station mode, applied as the agent's wireless restart would."""
    uci(dev, *(f"@wifi-iface[{i}].mode=sta" for i in indexes))
    dev.run("/sbin/wifi restart")
    dev.clear_commands()


# ---------------------------------------------------------------- clients

def client(mac, ip, signal, rx, tx, inactive):
    return (b"<CLIENT><SSID>%s</SSID><MAC>" + mac + b"</MAC><IP>" + ip + b"</IP><SIGNAL>" + signal +
            b" dBm</SIGNAL><NOISE>-95 dBm</NOISE><RX_RATE>" + rx + b"</RX_RATE><TX_RATE>" + tx +
            b"</TX_RATE><ASS_TIME>" + inactive + b"</ASS_TIME></CLIENT>")


# The profile's clients (etc/wifisim/ath0/assoclist and ath1/assoclist).
IPHONE = client(b"8C:85:90:1A:2B:3C", b"192.168.1.135", b"-50", b"270.0 MBit/s, MCS 15, 40MHz",
                b"300.0 MBit/s, MCS 15, 40MHz, short GI", b"120")
ANDROID = client(b"D0:C5:F3:44:55:66", b"", b"-57", b"130.0 MBit/s, MCS 15, 20MHz",
                 b"144.0 MBit/s, MCS 15, 20MHz, short GI", b"2350")
LAPTOP = client(b"3C:22:FB:77:88:99", b"", b"-54", b"780.0 MBit/s, MCS 9, 40MHz",
                b"866.0 MBit/s, MCS 9, 40MHz, short GI", b"40")


def vap(vap_id, ssid, *clients):
    return (b"<VAP><VAP_ID>" + vap_id + b"</VAP_ID>" + b"".join(c.replace(b"%s", ssid) for c in clients) +
            b"<VCLIENTS_NUM>%d</VCLIENTS_NUM></VAP>" % len(clients))


def clients_document(*vaps):
    total = sum(v.count(b"<CLIENT>") for v in vaps)
    return XML + b"<WIRELESS>" + b"".join(vaps) + b"<CLIENTS_NUM>%d</CLIENTS_NUM></WIRELESS>" % total


@pytest.fixture
def arp(sim):
    """The first client in the device's ARP table."""
    sim.run("ip neigh replace 192.168.1.135 lladdr 8c:85:90:1a:2b:3c dev br-lan nud permanent")
    return sim


def test_clients_of_every_vap(arp):
    assert get(arp, b"/associate") == clients_document(vap(b"00", b"AP3200-2G-7622", IPHONE, ANDROID),
                                                       vap(b"10", b"AP3200-5G-7623", LAPTOP))
    assert arp.commands() == []


def test_client_ssids_converted_and_escaped_and_stations_skipped(arp):
    # A guest VAP with a GB2312 name and one client; the primary's name holds XML specials.
    arp.write("/etc/wifisim/ath01/assoclist", "d0:c5:f3:44:55:66 -57 -95 2350 130000 15 0 0 144000 15 0 1\n")
    config = arp.path("/etc/config/wireless")
    config.write_bytes(config.read_bytes().replace(b"option ssid 'AP3200-2G-Guest1'", b"option ssid '\xb0\xec\xb9\xab'")
                       .replace(b"option ssid 'AP3200-5G-7623'", b"option ssid 'Lab <5G> & \"Co\"'"))
    assert get(arp, b"/associate") == clients_document(
        vap(b"00", b"AP3200-2G-7622", IPHONE, ANDROID), vap(b"01", b"\xe5\x8a\x9e\xe5\x85\xac", ANDROID),
        vap(b"10", b"Lab &lt;5G&gt; &amp; &quot;Co&quot;", LAPTOP))
    # A station's own association list is its access point, not clients.
    uci(arp, "@wifi-iface[0].mode=sta")
    assert get(arp, b"/associate") == clients_document(
        vap(b"01", b"\xe5\x8a\x9e\xe5\x85\xac", ANDROID), vap(b"10", b"Lab &lt;5G&gt; &amp; &quot;Co&quot;", LAPTOP))


def test_repeaters_are_no_clients_in_mode_5(arp):
    set_option(arp, "system", "config system", "sys_mode", "5")
    uci(arp, "@wifi-iface[0].nawds_mode=1")
    arp.uci("add_list wireless.@wifi-iface[0].nawds_add_repeater=d0:c5:f3:44:55:66; uci commit wireless")
    assert get(arp, b"/associate") == clients_document(vap(b"00", b"AP3200-2G-7622", IPHONE),
                                                       vap(b"10", b"AP3200-5G-7623", LAPTOP))


def test_single_5g_unit_lists_the_5g_vaps(arp):
    set_option(arp, "system", "config system", "submode", "SINGLE5G")
    assert get(arp, b"/associate") == clients_document(vap(b"10", b"AP3200-5G-7623", LAPTOP))


# ---------------------------------------------------------------- links

EMPTY = XML + b"<WIRELESS></WIRELESS>"


def link(vap_id, essid, state, mac, channel, signal, rate, rest):
    return (b"<VAP><ID>" + vap_id + b"</ID><ESSID>" + essid + b"</ESSID><LINK>" + state + b"</LINK><MAC>" + mac +
            b"</MAC><CHANNEL>" + channel + b"</CHANNEL><SIGNAL>" + signal + b" dBm</SIGNAL><RATE>" + rate +
            b"</RATE>" + rest + b"</VAP>")


def counters(dev, ifname):
    """The VAP's statistics as the agent reads them: first line, line end kept."""
    out = dev.run("; ".join(f"head -n1 /sys/class/net/{ifname}/statistics/{c}"
                            for c in ("tx_bytes", "rx_bytes", "tx_packets", "rx_packets"))).stdout
    return [line.encode() + b"\n" for line in out.splitlines()]


def traffic(tx, rx, txp, rxp, tput=b"0.000 Kbps"):
    return (b"<TXBYTES>" + tx + b"</TXBYTES><RXBYTES>" + rx + b"</RXBYTES><TXPKTS>" + txp + b"</TXPKTS><RXPKTS>" +
            rxp + b"</RXPKTS><TXTHPUT>" + tput + b"</TXTHPUT><RXTHPUT>" + tput + b"</RXTHPUT>")


def settled(dev, subpath, ifnames):
    """The document of a request that follows another with the VAPs' counters unchanged in between
    (nothing to count: every throughput reads 0.000 Kbps), and those counters. The VAPs are real
    interfaces of the simulator, so stray traffic can move them; then the pair is asked again."""
    for _ in range(10):
        before = {i: counters(dev, i) for i in ifnames}
        get(dev, subpath)
        document = get(dev, subpath)
        if {i: counters(dev, i) for i in ifnames} == before:
            return document, before
    pytest.fail("the VAPs' counters kept moving")


def test_access_point_links_of_both_radios(sim):
    document, c = settled(sim, b"/nonstainfo?active=1", ("ath0", "ath1"))
    # The access point is the VAP itself (iwconfig keeps the blanks after it); iwconfig's figures
    # come from the profile's state wireless/athX/.
    assert document == XML + b"<WIRELESS>" + \
        link(b"00", b"AP3200-2G-7622", b"1", b"00:0C:43:E1:76:22   ", b"6", b"-61", b"144.4 Mb/s",
             traffic(*c["ath0"])) + \
        link(b"10", b"AP3200-5G-7623", b"1", b"00:0C:43:E1:76:23   ", b"149", b"-52", b"866.7 Mb/s",
             traffic(*c["ath1"])) + b"</WIRELESS>"
    sim.clear_commands()
    get(sim, b"/nonstainfo?active=1")
    assert sim.commands() == ["iwconfig ath0", "iwpriv wifi1 enable_ol_stats 1", "iwconfig ath1"]
    assert sim.state("wireless/wifi1/iwpriv/enable_ol_stats") == "1\n"


def test_access_point_link_escapes_tool_text_and_skips_stations(sim):
    uci(sim, "@wifi-iface[4].ssid=5G <lab> & co")
    sim.set_state("wireless/ath1/bit_rate", "6<s> Mb/s\n")
    sim.set_state("wireless/ath1/signal", "-52&x dBm\n")
    document, c = settled(sim, b"/nonstainfo?active=1", ("ath1",))
    assert link(b"10", b"5G &lt;lab&gt; &amp; co", b"1", b"00:0C:43:E1:76:23   ", b"149", b"-52&amp;x",
                b"6&lt;s", traffic(*c["ath1"])) in document
    # No access point at all: the header and the end.
    station(sim, 0)
    uci(sim, "@wifi-iface[4].disabled=1")
    assert get(sim, b"/nonstainfo?active=1") == EMPTY
    assert sim.commands() == []


RATES_5G = b"<LINKQ>74</LINKQ><TXRATE>866M</TXRATE><RXRATE>780M</RXRATE>"
ZERO = b"<TXTHPUT>0.000 Kbps</TXTHPUT><RXTHPUT>0.000 Kbps</RXTHPUT>"
STATION_COMMANDS = ["iwpriv wifi1 enable_ol_stats 1", "iwconfig ath1", "ifconfig ath1", WLANCONFIG % 1,
                    WLANCONFIG % 1]


def test_station_link_linked_lost_and_key_error(sim):
    station(sim, 4)
    get(sim, b"/stainfo")  # the sampler's first sample of these counters
    linked = XML + b"<WIRELESS>" + link(b"10", b"AP3200-5G-7623", b"1", b"00:1E:58:6B:70:02   ", b"149", b"-52",
                                        b"866.7 Mb/s", RATES_5G + ZERO) + b"</WIRELESS>"
    sim.clear_commands()
    assert get(sim, b"/stainfo") == linked
    assert sim.commands() == STATION_COMMANDS
    assert get(sim, b"/stainfo?active=1") == linked

    # Traffic moves the counters ifconfig shows: a throughput above zero.
    sim.set_state("ifconfig/ath1", sim.state("ifconfig/ath1").replace("TX bytes:70913551", "TX bytes:71913551"))
    tput = re.search(rb"<TXTHPUT>([^<]*)</TXTHPUT>", get(sim, b"/stainfo")).group(1)
    assert re.fullmatch(rb"\d+\.\d{3,4} [KM]bps", tput) and tput != b"0.000 Kbps", tput

    # The access point is gone (its end of the link is down): LINK 0 and the last station figures.
    last = re.search(rb"<LINKQ>.*</RXTHPUT>", get(sim, b"/stainfo")).group(0)
    sim.upstream("ip link set air1 down")
    sim.clear_commands()
    assert get(sim, b"/stainfo") == XML + b"<WIRELESS>" + \
        link(b"10", b"AP3200-5G-7623", b"0", b"", b"", b"", b"", last) + b"</WIRELESS>"
    assert sim.commands() == STATION_COMMANDS[:2]

    sim.upstream("ip link set air1 up")
    sim.write("/tmp/keyerr", "")
    assert get(sim, b"/stainfo") == XML + b"<WIRELESS>" + \
        link(b"10", b"AP3200-5G-7623", b"2", b"", b"", b"", b"", last) + b"</WIRELESS>"


def test_station_link_with_unusable_tool_output(sim):
    station(sim, 4)
    get(sim, b"/stainfo")
    get(sim, b"/stainfo")
    # wlanconfig's rates without an "M", and an ifconfig without counters: "0Mbps", and the last
    # throughput texts (0.000 Kbps after the two requests above) again.
    sim.set_state("wireless/ath1/uplink", "fast slow 48\n")
    sim.set_state("ifconfig/ath1", "ath1: error fetching interface information: garbage\n")
    sim.set_state("wireless/ath1/link_quality", "x/y\n")
    assert get(sim, b"/stainfo") == XML + b"<WIRELESS>" + \
        link(b"10", b"AP3200-5G-7623", b"1", b"00:1E:58:6B:70:02   ", b"149", b"-52", b"866.7 Mb/s",
             b"<LINKQ>0</LINKQ><TXRATE>0Mbps</TXRATE><RXRATE>0Mbps</RXRATE>" + ZERO) + b"</WIRELESS>"


def test_both_radios_stations_report_radio_0(sim):
    station(sim, 0, 4)
    get(sim, b"/stainfo")
    sim.clear_commands()
    assert get(sim, b"/stainfo") == XML + b"<WIRELESS>" + \
        link(b"00", b"AP3200-2G-7622", b"1", b"00:1E:58:6B:70:01   ", b"6", b"-61", b"144.4 Mb/s",
             b"<LINKQ>50</LINKQ><TXRATE>144M</TXRATE><RXRATE>130M</RXRATE>" + ZERO) + b"</WIRELESS>"
    assert sim.commands() == ["iwconfig ath0", "ifconfig ath0", WLANCONFIG % 0, WLANCONFIG % 0]


def test_no_station_answers_empty(sim):
    assert get(sim, b"/stainfo") == EMPTY
    assert get(sim, b"/stainfo?active=1") == EMPTY
    assert sim.commands() == []


def test_single_5g_unit(sim):
    set_option(sim, "system", "config system", "submode", "SINGLE5G")
    station(sim, 0)
    # Radio 0 of a single-5G unit asks the offload radio for its statistics too.
    get(sim, b"/stainfo")
    assert sim.commands() == ["iwpriv wifi1 enable_ol_stats 1", "iwconfig ath0", "ifconfig ath0", WLANCONFIG % 0,
                              WLANCONFIG % 0]


# ---------------------------------------------------------------- the simulator's tools

def test_ifconfig_canned_per_interface_and_busybox_otherwise(sim):
    assert sim.run("ifconfig ath1").stdout == sim.state("ifconfig/ath1")
    assert "inet addr:192.168.1.1" in sim.run("ifconfig br-lan").stdout
    # The survey brings scan interfaces up and down through it.
    flags = lambda: sim.run("cat /sys/class/net/ath04/flags").stdout
    sim.run("/sbin/ifconfig ath04 down")
    assert flags() == "0x1002\n"
    sim.run("/sbin/ifconfig ath04 up")
    assert flags() == "0x1003\n"
    assert sim.commands() == ["ifconfig ath1", "ifconfig br-lan", "/sbin/ifconfig ath04 down",
                              "/sbin/ifconfig ath04 up"]


def test_station_tools_follow_the_link(sim):
    station(sim, 4)
    assert "Access Point: 00:1E:58:6B:70:02" in sim.run("iwconfig ath1").stdout
    assert sim.run("wlanconfig ath1 list |  awk 'NR==2 {print $1, $4, $5}'").stdout == "00:1e:58:6b:70:02 866M 780M\n"
    sim.upstream("ip link set air1 down")
    assert "Access Point: Not-Associated" in sim.run("iwconfig ath1").stdout
    assert sim.run("wlanconfig ath1 list").stdout == ""
    # The AP mode's client list is the profile's stations.
    assert sim.run("wlanconfig ath0 list |  awk 'NR==2 {print $1}'").stdout == "8c:85:90:1a:2b:3c\n"
