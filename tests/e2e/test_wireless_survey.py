"""Site survey and signal following end to end: the survey and analysis documents byte for byte from
the profile's scan lists (tools/devsim/profiles/dualband/root/etc/wifisim), the radios a parameter
selects, the interfaces brought up and down (the command log), a station's survey through the
simulator's station supplicant, and follow-signal's parking, restore and counter."""
from xml.etree import ElementTree

import pytest

from test_network import set_option

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("wireless", "system")
PARKING = "abcdefgh12345678igklmnop1234567"


def get(dev, subpath, timeout=60):
    return dev.request(b"GET route/wireless" + subpath + b"\n\n", timeout=timeout)


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


def ap(band, ssid, bssid, signal, quality, encryption, code, channel):
    return (b"<AP><BAND>%s</BAND><SSID>%s</SSID><BSSID>%s</BSSID><SIGNAL>%s</SIGNAL><QUALITY>%s/70</QUALITY>"
            b"<ENCRYPTION>%s</ENCRYPTION><ENC_CODE>%d</ENC_CODE><CHANNEL>%s</CHANNEL></AP>"
            % (band, ssid, bssid, signal, quality, encryption, code, channel))


# The profile's scan lists (ath04 and ath14 share them with ath0 and ath1), as the survey reads them.
SCAN_2G = [
    (b"Tenda_102030", b"C8:3A:35:10:20:30", b"-60", b"50", b"WPA2 PSK (CCMP)", 8, b"1"),
    (b"TP-LINK_ABCC", b"14:75:90:AA:BB:CC", b"-70", b"40", b"mixed WPA/WPA2 PSK (TKIP, CCMP)", 11, b"6"),
    (b"Cafe Free WiFi", b"00:0C:43:12:34:56", b"-78", b"32", b"none", 0, b"11"),
    (b"OldPrinter", b"00:1A:2B:3C:4D:5E", b"-86", b"24", b"WEP Open System (WEP-104)", 1, b"6"),
    (b"CorpNet", b"E0:CB:4E:01:02:03", b"-66", b"44", b"WPA2 802.1X (CCMP)", 20, b"11"),
    ("办公室".encode(), b"8C:A6:DF:21:43:65", b"-74", b"36", b"WPA2 PSK (CCMP)", 8, b"3"),  # GB2312 on the air
    (b"unknown", b"5C:63:BF:00:11:22", b"-96", b"14", b"WPA2 PSK (CCMP)", 8, b"1"),  # a hidden network
]
SCAN_5G = [
    (b"Tenda_102030_5G", b"F4:83:CD:10:20:31", b"-62", b"48", b"WPA2 PSK (CCMP)", 8, b"149"),
    (b"TP-LINK_5G_ABCC", b"14:75:90:AA:BB:CD", b"-76", b"34", b"mixed WPA/WPA2 PSK (TKIP, CCMP)", 11, b"36"),
    (b"CorpNet", b"E0:CB:4E:01:02:04", b"-68", b"42", b"WPA2 802.1X (CCMP)", 20, b"157"),
    (b"Guest WiFi 5G", b"70:3A:0E:55:66:77", b"-82", b"28", b"none", 0, b"44"),
    ("咖啡 5G".encode(), b"D8:32:14:AB:CD:EF", b"-88", b"22", b"WPA2 PSK (CCMP)", 8, b"161"),
]


def aps(band, rows):
    return b"".join(ap(band, ssid, bssid, signal + b" dBm", quality, enc, code, ch)
                    for ssid, bssid, signal, quality, enc, code, ch in rows)


def survey(*parts):
    return XML + b"<WIRELESS>" + b"".join(parts) + b"</WIRELESS>"


def aux_up_down(*ifnames):
    return [f"/sbin/ifconfig {i} {state}" for i in ifnames for state in ("up", "down")]


@pytest.mark.parametrize("parameter, document, commands", [
    (b"/all", survey(aps(b"2G", SCAN_2G), aps(b"5G", SCAN_5G)), aux_up_down("ath04", "ath14")),
    (b"/2g", survey(aps(b"2G", SCAN_2G)), aux_up_down("ath04")),
    (b"/5g", survey(aps(b"5G", SCAN_5G)), aux_up_down("ath14")),
    (b"/2g5g", survey(aps(b"5G", SCAN_5G)), aux_up_down("ath14")),
], ids=["both", "2g", "5g", "2g-and-5g"])
def test_survey_documents(dev, parameter, document, commands):
    assert get(dev, b"/scan" + parameter) == document
    assert dev.commands() == commands
    # The auxiliary interfaces had their carrier, so they were brought down again.
    for ifname in ("ath04", "ath14"):
        link = dev.run(f"ip -o link show {ifname}").stdout
        assert "UP" not in link[link.index("<") + 1:link.index(">")].split(","), link


def analysis(rows, channels):
    data = b"".join(b'<data id="%d" channel="%s" value="%s" name="%s"> </data>' % (i, ch, signal, ssid)
                    for i, (ssid, _, signal, _, _, _, ch) in enumerate(rows))
    return XML + b"<datas>" + data + b"".join(b"<chnel>%d</chnel>" % c for c in channels) + b"</datas>"


def test_analysis_documents(dev):
    # The channels in use, and every channel the first access point's radio offers.
    assert get(dev, b"/analysis/2g") == analysis(SCAN_2G, range(1, 14))
    assert get(dev, b"/analysis/5g") == analysis(SCAN_5G, [36, 40, 44, 48, 52, 56, 60, 64, 149, 153, 157, 161, 165])
    assert get(dev, b"/analysis/both") == analysis(SCAN_2G + SCAN_5G, list(range(1, 14)) + [36, 44, 149, 157, 161])


@pytest.mark.parametrize("subpath", [b"/scan", b"/analysis"])
def test_survey_needs_a_parameter(dev, subpath):
    assert get(dev, subpath) == envelope(1, b"NO SERVICE")
    assert dev.commands() == []


def test_disabled_primary_vap_is_scanned_and_left_down(dev):
    set_option(dev, "wireless", "config wifi-iface", "disabled", "1")  # the first VAP: radio 0's primary
    assert get(dev, b"/scan/2g") == survey(aps(b"2G", SCAN_2G))
    # The auxiliary interface has its carrier, so it is the scan interface brought up and down.
    assert dev.commands() == ["/sbin/ifconfig ath04 up", "/sbin/ifconfig ath04 up",
                              "/sbin/ifconfig ath04 down", "/sbin/ifconfig ath04 down"]


def test_single_5g_unit(dev):
    """A single-5G unit has no 2.4 GHz radio to ask: radio 0 adds nothing, the survey still answers."""
    set_option(dev, "system", "config system", "submode", "SINGLE5G")
    dev.run("mv /etc/wifisim/ath0 /etc/wifisim/.ath0 && mv /etc/wifisim/ath04 /etc/wifisim/.ath04")
    try:
        assert get(dev, b"/scan/all") == survey(aps(b"5G", SCAN_5G))
        assert get(dev, b"/scan/2g") == survey()
        assert get(dev, b"/analysis/2g") == XML + b"<datas><chnel>36</chnel><chnel>40</chnel><chnel>44</chnel>" \
            b"<chnel>48</chnel><chnel>52</chnel><chnel>56</chnel><chnel>60</chnel><chnel>64</chnel><chnel>149" \
            b"</chnel><chnel>153</chnel><chnel>157</chnel><chnel>161</chnel><chnel>165</chnel></datas>"
    finally:
        dev.run("mv /etc/wifisim/.ath0 /etc/wifisim/ath0 && mv /etc/wifisim/.ath04 /etc/wifisim/ath04")


# ---------------------------------------------------------------- through the station supplicant

# tools/devsim/profiles/dualband/state/supplicant/ath0/scan_results as the survey reads it: the
# hidden network (no SSID) is left out, 2484 MHz is not in the table (channel 32).
SUPPLICANT_2G = [
    (b"My Home Net", b"AA:BB:CC:DD:EE:FF", b"-55", b"[WPA2-PSK-CCMP][ESS]", 8, b"6"),
    (b"Home Home", b"C8:3A:35:10:20:30", b"-45", b"[WPA-PSK-CCMP+TKIP][WPA2-PSK-CCMP+TKIP][ESS]", 8, b"1"),
    (b"Cafe &lt;Free&gt; &amp; &quot;WiFi&quot;", b"00:0C:43:12:34:56", b"-63", b"[ESS]", 0, b"11"),
    (b"CorpNet", b"E0:CB:4E:01:02:03", b"-51", b"[WPA2-EAP-CCMP][ESS]", 20, b"32"),
    (b"OldPrinter", b"00:1A:2B:3C:4D:5E", b"-71", b"[WEP][ESS]", 2, b"6"),
]


def supplicant_aps(rows):
    return b"".join(b"<AP><BAND>2G</BAND><SSID>%s</SSID><BSSID>%s</BSSID><SIGNAL>%s</SIGNAL><QUALITY>/</QUALITY>"
                    b"<ENCRYPTION>%s</ENCRYPTION><ENC_CODE>%d</ENC_CODE><CHANNEL>%s</CHANNEL></AP>" % row
                    for row in rows)


def primary_mode(dev, radio, mode):
    ifname = "ath0" if radio == 0 else "ath1"
    text = dev.config("wireless")
    for old in ("ap", "sta"):
        text = text.replace(f"\toption mode '{old}'\n\toption ifname '{ifname}'\n",
                            f"\toption mode '{mode}'\n\toption ifname '{ifname}'\n")
    dev.set_config("wireless", text)


@pytest.fixture
def station(dev):
    """Radio 0's primary VAP as a station whose auxiliary interface has no carrier (its far end is
    down), with the station supplicant answering normally."""
    primary_mode(dev, 0, "sta")
    dev.upstream("ip link set air04 down")
    dev.set_state("supplicant/ath0/commands", "")
    yield dev
    dev.upstream("ip link set air04 up")
    dev.set_state("supplicant/ath0/mode", "answer\n")


@pytest.mark.parametrize("mode", ["answer", "noisy"])
def test_station_survey_through_the_supplicant(station, mode):
    station.set_state("supplicant/ath0/mode", mode + "\n")
    assert get(station, b"/scan/2g") == survey(supplicant_aps(SUPPLICANT_2G))
    assert station.commands() == ["/sbin/ifconfig ath04 up"]  # no carrier: left as it is
    assert station.state("supplicant/ath0/commands") == "ATTACH\nSCAN\nDETACH\nSCAN_RESULTS\n"
    assert station.run("ls /tmp | grep -c wpa_ctrl_", check=False).stdout.strip() == "0"


def test_unreachable_supplicant_leaves_the_radio_empty(station):
    station.run("mv /var/run/wpa_supplicant-ath0/ath0 /var/run/wpa_supplicant-ath0/off")
    try:
        assert get(station, b"/scan/all") == survey(aps(b"5G", SCAN_5G))
    finally:
        station.run("mv /var/run/wpa_supplicant-ath0/off /var/run/wpa_supplicant-ath0/ath0")
    assert "wpa_ctrl_open fail: " in station.agent_log()
    assert station.commands() == ["/sbin/ifconfig ath04 up"] + aux_up_down("ath14")


# ---------------------------------------------------------------- follow-signal

def empty_ap(bssid):
    return (b"<AP><BAND></BAND><SSID></SSID><BSSID>" + bssid + b"</BSSID><SIGNAL></SIGNAL><QUALITY></QUALITY>"
            b"<ENCRYPTION></ENCRYPTION><ENC_CODE></ENC_CODE><CHANNEL></CHANNEL></AP>")


def test_follow_signal_finds_the_bssid_and_counts(dev):
    dev.stop_agent()
    dev.start_agent()  # a fresh serving process: its count starts at 0
    dev.clear_commands()
    assert get(dev, b"/followsig/2g/14:75:90:aa:bb:cc") == survey(aps(b"2G", SCAN_2G[1:2]))
    assert dev.read("/var/state/sig_follow") == "0\n"
    assert get(dev, b"/followsig/5g/00:11:22:33:44:55") == survey(empty_ap(b"00:11:22:33:44:55"))
    assert dev.read("/var/state/sig_follow") == "1\n"
    assert dev.commands() == []  # an access point is not parked
    # Without a band there is no answer at all, and nothing is counted.
    assert get(dev, b"/followsig/14:75:90:aa:bb:cc") == b""
    assert get(dev, b"/followsig") == b""
    assert dev.read("/var/state/sig_follow") == "1\n"
    # An over-long BSSID still gets a well-formed answer, and the count carries on.
    reply = get(dev, b"/followsig/5g/" + b"<" * 3000)
    assert ElementTree.fromstring(reply).find("AP/BSSID").text == "<" * 31
    assert dev.read("/var/state/sig_follow") == "2\n"


def test_follow_signal_parks_a_station_and_restores_its_ssid(dev):
    primary_mode(dev, 0, "sta")
    dev.edit_config("wireless", "option ssid 'AP3200-2G-7622'", "option ssid 'it'\\''s $(reboot)'")
    assert get(dev, b"/followsig/2g/C8:3A:35:10:20:30") == survey(aps(b"2G", SCAN_2G[:1]))
    assert dev.commands() == [f"iwconfig ath0 essid {PARKING}", "iwconfig ath0 ap off",
                              "iwconfig ath0 essid 'it'\\''s $(reboot)'", "iwconfig ath0 ap any"]
    # The shell handed the SSID over as one word, nothing of it ran.
    assert dev.state("wireless/ath0/essid") == "it's $(reboot)\n"
    assert dev.state("power/last") is None
