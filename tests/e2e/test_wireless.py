"""The wireless service end to end: the radio documents byte for byte on the dual-band board, a
one-radio 9531 board and a single-5G unit, and radio changes as stored on the device and applied
with the wireless restart (the command log)."""
import pytest

from test_network import set_option

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("wireless", "system", "network", "dhcp")
RESTART = ["/sbin/wifi restart", "/etc/init.d/dnsmasq restart"]


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


def board(dev, hardver, submode):
    set_option(dev, "system", "config system", "hardver", hardver)
    set_option(dev, "system", "config system", "submode", submode)


def get(dev, subpath):
    return dev.request(b"GET route/wireless" + subpath + b"\n\n")


def post(dev, subpath, document):
    return dev.request(b"POST route/wireless" + subpath + b"\n" + document + b"\n\n")


EMPTY_WDS = (b"<WDS><WDSMODE>0</WDSMODE><ENCMODE>0</ENCMODE><KEY1></KEY1><KEY2></KEY2><KEY3></KEY3><KEY4></KEY4>"
             b"<KEYIDX>1</KEYIDX><COMMENT1></COMMENT1><COMMENT2></COMMENT2><COMMENT3></COMMENT3>"
             b"<COMMENT4></COMMENT4><MAC1></MAC1><MAC2></MAC2><MAC3></MAC3><MAC4></MAC4></WDS>")


def radio(band, mac, channel, mode, onekey=b"0", wds=EMPTY_WDS):
    # The MAC keeps the line end of the file it is read from.
    return (b"<CONFIG><BAND>" + band + b"</BAND><MAC>" + mac + b"\n</MAC><DISABLE>0</DISABLE><BASE><CHANNEL>"
            + channel + b"</CHANNEL><TXPOWER>20</TXPOWER></BASE><ADVANCE><MODE>" + mode + b"</MODE>"
            b"<HTMODE>AUTO</HTMODE><COUNTRY>CN</COUNTRY><RSSI_THRES></RSSI_THRES><AMPDU></AMPDU><ACKTIMEOUT>"
            b"</ACKTIMEOUT><DISTANCE></DISTANCE><BINTVAL></BINTVAL><SHORTGI></SHORTGI><ISOLATE>0</ISOLATE><FRAG>"
            b"</FRAG><RTS></RTS><MAXSTA>64</MAXSTA><LEDSTATUS></LEDSTATUS><DFS_ENABLED>0</DFS_ENABLED>"
            b"<WDSONEKEY>" + onekey + b"</WDSONEKEY></ADVANCE>" + wds + b"</CONFIG>")


RADIO_2G = radio(b"2G", b"00:0C:43:E1:76:22", b"6", b"11ng")
RADIO_5G = radio(b"5G", b"00:0C:43:E1:76:23", b"149", b"11ac")


@pytest.mark.parametrize("hardver, submode, document", [
    ("AP3200-XD V1.0", "DUALBAND", XML + b"<WIRELESS>" + RADIO_2G + RADIO_5G + b"</WIRELESS>"),
    ("AP9531-XD V1.0", "FATAP", XML + b"<WIRELESS>" + RADIO_2G + RADIO_5G + b"</WIRELESS>"),
    ("AP3200-XD V1.0", "SINGLE5G", XML + b"<WIRELESS>" + RADIO_5G + b"</WIRELESS>"),
], ids=["dualband", "9531-single-band", "single-5g"])
def test_radio_documents(dev, hardver, submode, document):
    board(dev, hardver, submode)
    assert get(dev, b"/config") == document
    assert get(dev, b"") == document
    assert dev.commands() == []


def test_radio_change_on_a_one_radio_board_with_wds(dev):
    board(dev, "AP9531-XD V1.0", "FATAP")
    set_option(dev, "system", "config system", "sys_mode", "5")
    reply = post(dev, b"/config", b"<WIRELESS><CONFIG><BAND>2G</BAND><BASE><CHANNEL>11</CHANNEL><TXPOWER>17"
                                  b"</TXPOWER></BASE><ADVANCE><MODE>11ng</MODE><HTMODE>HT20</HTMODE><COUNTRY>US"
                                  b"</COUNTRY><RTS>2346</RTS><WDSONEKEY>1</WDSONEKEY></ADVANCE><WDS><ENCMODE>1"
                                  b"</ENCMODE><KEY1>k&amp;1</KEY1><MAC1>aa:bb:cc:dd:ee:01</MAC1><COMMENT1>roof"
                                  b"</COMMENT1></WDS></CONFIG></WIRELESS>")
    assert reply == envelope(0, b"OK")
    assert dev.commands() == RESTART
    assert all(dev.staged(p) == "" for p in PACKAGES)
    uci = {path: dev.uci("get " + path, check=False).strip() for path in (
        "wireless.wifi0.channel", "wireless.wifi0.txpower", "wireless.wifi0.htmode", "wireless.wifi0.country",
        "wireless.@wifi-iface[0].nawds_mode", "wireless.@wifi-iface[0].nawds_defcaps",
        "wireless.@wifi-iface[0].nawds_add_repeater", "wireless.@wifi-iface[0].key1",
        "wireless.@wifi-iface[3].disablecoext", "wireless.@wifi-iface[2].rts", "wireless.@wifi-iface[1].wmm",
        "system.@system[0].onekey_wds_enable")}
    assert uci == {
        "wireless.wifi0.channel": "11", "wireless.wifi0.txpower": "17", "wireless.wifi0.htmode": "HT20",
        "wireless.wifi0.country": "US", "wireless.@wifi-iface[0].nawds_mode": "1",
        "wireless.@wifi-iface[0].nawds_defcaps": "5", "wireless.@wifi-iface[0].nawds_add_repeater": "aa:bb:cc:dd:ee:01",
        "wireless.@wifi-iface[0].key1": "k&1", "wireless.@wifi-iface[3].disablecoext": "1",
        "wireless.@wifi-iface[2].rts": "2346", "wireless.@wifi-iface[1].wmm": "1",
        "system.@system[0].onekey_wds_enable": "1"}
    document = get(dev, b"/config")
    assert b"<CHANNEL>11</CHANNEL><TXPOWER>17</TXPOWER></BASE><ADVANCE><MODE>11ng</MODE><HTMODE>HT20</HTMODE>" in document
    assert (b"<WDS><WDSMODE>1</WDSMODE><ENCMODE>1</ENCMODE><KEY1>k&amp;1</KEY1><KEY2></KEY2><KEY3></KEY3>"
            b"<KEY4></KEY4><KEYIDX>1</KEYIDX><COMMENT1>roof</COMMENT1>") in document
    assert b"<MAC1>aa:bb:cc:dd:ee:01</MAC1><MAC2></MAC2>" in document


def test_refused_radio_change_reverts_and_changes_nothing(dev):
    before = {p: dev.config(p) for p in PACKAGES}
    reply = post(dev, b"/config", b"<WIRELESS><CONFIG><BAND>2G</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER>"
                                  b"</BASE><ADVANCE><HTMODE>AUTO</HTMODE></ADVANCE></CONFIG><CONFIG><BAND>3G</BAND>"
                                  b"<BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE></CONFIG></WIRELESS>")
    assert reply == envelope(3, b"FORMAT ERROR")
    assert dev.commands() == []  # nothing restarted (the log leaves out uci itself, reverts included)
    assert {p: dev.config(p) for p in PACKAGES} == before
    assert all(dev.staged(p) == "" for p in PACKAGES)


def test_active_commits_without_restarting(dev):
    reply = post(dev, b"/c", b"<WIRELESS><CONFIG><BAND>5G</BAND><BASE><CHANNEL>36</CHANNEL><TXPOWER>20</TXPOWER>"
                             b"</BASE><ADVANCE><HTMODE>AUTO</HTMODE><DFS_ENABLED>1</DFS_ENABLED></ADVANCE></CONFIG>"
                             b"<ACTIVE>1</ACTIVE></WIRELESS>")
    assert reply == envelope(0, b"OK")
    assert dev.commands() == []
    assert dev.uci("get wireless.wifi1.dfs_off").strip() == "0"
    assert dev.uci("get wireless.wifi1.htmode").strip() == "HT80"
    assert b"<DFS_ENABLED>1</DFS_ENABLED>" in get(dev, b"/config")


@pytest.mark.parametrize("subpath", [b"/scan", b"/conf", b"/configx"])
def test_unknown_sub_paths_and_a_survey_without_a_parameter(dev, subpath):
    assert get(dev, subpath) == envelope(1, b"NO SERVICE")


# ---------------------------------------------------------------- virtual access points

EAP_DEFAULTS = (b"<EAP><AUTH_SECRET>please enter key</AUTH_SECRET><AUTH_PORT>1812</AUTH_PORT><AUTH_SERVER>"
                b"192.168.1.10</AUTH_SERVER><USER>please enter user</USER><PASSWORD>please enter password"
                b"</PASSWORD><EAP_TYPE></EAP_TYPE></EAP>")
PSK_KEY = b"wlan7622key".hex().upper().encode()


def vap(index, ssid, channel):
    """The VAP element of the profile's VAP `index`: primaries carry psk2+ccmp, the BSSID fields
    and the ACL; the others are open and disabled."""
    primary = index % 4 == 0
    security = (b"<SECURITY><ENCRYPTION>7</ENCRYPTION><KEY>" + PSK_KEY + b"</KEY><KEY1></KEY1></SECURITY>"
                if primary else b"<SECURITY><ENCRYPTION>0</ENCRYPTION><KEY></KEY><KEY1></KEY1></SECURITY>")
    return (b"<VAP><ID>%d%d</ID><DISABLE>%s</DISABLE><SSID>%s</SSID><BSSID></BSSID><BSSID_EN>%s</BSSID_EN>"
            b"<CUR_CHANNEL>%s</CUR_CHANNEL><MODE>ap</MODE><HIDDEN>0</HIDDEN><WMM>1</WMM><MAXASSOC>64</MAXASSOC>"
            b"<WDS></WDS><EXTAP></EXTAP><FRAG></FRAG><RTS></RTS><MCAST_RATE></MCAST_RATE>"
            % (index // 4, index % 4, b"0" if primary else b"1", ssid, b"0" if primary else b"", channel)
            + security + EAP_DEFAULTS + (b"<ACL><DISABLE>1</DISABLE></ACL>" if primary else b"") + b"</VAP>")


VAPS = [vap(0, b"AP3200-2G-7622", b"6")] + [vap(i, b"AP3200-2G-Guest%d" % i, b"6") for i in (1, 2, 3)] \
    + [vap(4, b"AP3200-5G-7623", b"149")] + [vap(4 + i, b"AP3200-5G-Guest%d" % i, b"149") for i in (1, 2, 3)]


def vap_document(indexes):
    return XML + b"<WIRELESS>" + b"".join(VAPS[i] for i in indexes) + b"</WIRELESS>"


@pytest.mark.parametrize("hardver, submode, parameter, indexes", [
    ("AP3200-XD V1.0", "DUALBAND", b"", range(8)),
    ("AP3200-XD V1.0", "DUALBAND", b"/2g", range(4)),
    ("AP3200-XD V1.0", "DUALBAND", b"/5g", range(4, 8)),
    ("AP9531-XD V1.0", "FATAP", b"/2G", range(8)),
    ("AP3200-XD V1.0", "SINGLE5G", b"", range(4, 8)),
    ("AP3200-XD V1.0", "SINGLE5G", b"/2g", range(4)),
], ids=["dualband", "2g", "5g", "9531-other-parameter", "single-5g", "single-5g-2g"])
def test_vap_documents(dev, hardver, submode, parameter, indexes):
    board(dev, hardver, submode)
    assert get(dev, b"/vap" + parameter) == vap_document(indexes)


def test_current_channel_comes_from_the_radio(dev):
    dev.write("/etc/wifisim/ath1/channel", "36\n")
    try:
        assert b"<ID>10</ID><DISABLE>0</DISABLE><SSID>AP3200-5G-7623</SSID><BSSID></BSSID><BSSID_EN>0</BSSID_EN>" \
               b"<CUR_CHANNEL>36</CUR_CHANNEL>" in get(dev, b"/vap/5g")
    finally:
        dev.write("/etc/wifisim/ath1/channel", "149\n")


def test_vap_change_of_each_kind(dev):
    set_option(dev, "system", "config system", "sys_mode", "3")
    reply = post(dev, b"/vap", b"<WIRELESS>"
                 b"<VAP><ID>00</ID><SSID>Office &amp; Co</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>4</ENCRYPTION>"
                 b"<KEY>3132333435363738</KEY></SECURITY><ACL><DISABLE>0</DISABLE><MODE>deny</MODE>"
                 b"<MAC>AA:BB:CC:00:00:01</MAC><MAC>AA:BB:CC:00:00:02</MAC></ACL><HIDDEN>1</HIDDEN><WDS>1</WDS></VAP>"
                 b"<VAP><ID>01</ID><SSID>\xe5\x8a\x9e\xe5\x85\xac</SSID><MODE>ap</MODE><DISABLE>0</DISABLE><SECURITY>"
                 b"<ENCRYPTION>1</ENCRYPTION><KEY>5</KEY><KEY1>abcde</KEY1></SECURITY></VAP>"
                 b"<VAP><ID>12</ID><SSID>radius</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>20</ENCRYPTION></SECURITY>"
                 b"<EAP><AUTH_SERVER>10.0.0.9</AUTH_SERVER><AUTH_SECRET>s3cret</AUTH_SECRET><AUTH_PORT>1645</AUTH_PORT>"
                 b"</EAP></VAP></WIRELESS>")
    assert reply == envelope(0, b"OK")
    assert dev.commands() == RESTART
    assert all(dev.staged(p) == "" for p in PACKAGES)
    uci = lambda path: dev.uci("get wireless." + path, check=False).strip()
    assert uci("@wifi-iface[0].ssid") == "Office & Co"
    assert (uci("@wifi-iface[0].encryption"), uci("@wifi-iface[0].key")) == ("psk+ccmp", "12345678")
    assert [uci("@wifi-iface[%d].macfilter" % i) for i in range(4)] == ["deny"] * 4
    assert uci("@wifi-iface[3].maclist") == "AA:BB:CC:00:00:01 AA:BB:CC:00:00:02"
    assert (uci("@wifi-iface[0].wds"), uci("@wifi-iface[0].extap"), uci("@wifi-iface[0].hidden")) == ("1", "0", "1")
    assert (uci("@wifi-iface[1].encryption"), uci("@wifi-iface[1].key"), uci("@wifi-iface[1].key1")) == \
        ("wep-open", "1", "abcde")
    assert b"option ssid '\xb0\xec\xb9\xab'" in dev.path("/etc/config/wireless").read_bytes()  # GB2312
    assert (uci("@wifi-iface[6].encryption"), uci("@wifi-iface[6].auth_server"), uci("@wifi-iface[6].auth_port")) \
        == ("wpa", "10.0.0.9", "1645")

    document = get(dev, b"/vap")
    assert (b"<ID>00</ID><DISABLE>0</DISABLE><SSID>Office &amp; Co</SSID><BSSID></BSSID><BSSID_EN>0</BSSID_EN>"
            b"<CUR_CHANNEL>6</CUR_CHANNEL><MODE>ap</MODE><HIDDEN>1</HIDDEN>") in document
    assert b"<SECURITY><ENCRYPTION>4</ENCRYPTION><KEY>3132333435363738</KEY><KEY1></KEY1></SECURITY>" in document
    assert (b"<ACL><DISABLE>0</DISABLE><MODE>deny</MODE><MAC>AA:BB:CC:00:00:01</MAC><MAC>AA:BB:CC:00:00:02</MAC>"
            b"</ACL>") in document
    assert b"<SSID>\xe5\x8a\x9e\xe5\x85\xac</SSID>" in document  # read back in UTF-8
    assert b"<AUTH_SECRET>s3cret</AUTH_SECRET><AUTH_PORT>1645</AUTH_PORT><AUTH_SERVER>10.0.0.9</AUTH_SERVER>" in document


def test_station_with_eap_on_the_primary_vap_in_mode_2(dev):
    set_option(dev, "system", "config system", "sys_mode", "2")
    reply = post(dev, b"/v", b"<WIRELESS><VAP><ID>10</ID><SSID>Upstream</SSID><MODE>sta</MODE><SECURITY>"
                             b"<ENCRYPTION>20</ENCRYPTION></SECURITY><EAP><USER>me</USER><PASSWORD>pw</PASSWORD></EAP>"
                             b"<BSSID>00:11:22:33:44:55</BSSID><BSSID_EN>1</BSSID_EN></VAP><ACTIVE>1</ACTIVE>"
                             b"</WIRELESS>")
    assert reply == envelope(0, b"OK")
    assert dev.commands() == []  # ACTIVE: committed, nothing restarted
    uci = lambda path: dev.uci("get " + path, check=False).strip()
    assert [uci("wireless.@wifi-iface[4]." + o) for o in ("mode", "auth", "eap_type", "identity", "auth_server")] \
        == ["sta", "MSCHAPV2", "peap", "me", ""]
    assert (uci("wireless.@wifi-iface[4].network"), uci("wireless.@wifi-iface[0].network")) == ("wan", "lan")
    assert uci("network.wan.ifname") == "ath1"
    assert (uci("wireless.@wifi-iface[4].bssid"), uci("wireless.@wifi-iface[4].bssid_en")) == ("00:11:22:33:44:55", "1")


@pytest.mark.parametrize("document", [
    b"<WIRELESS><VAP><ID>00</ID><SSID>x</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>7</ENCRYPTION>"
    b"<KEY>31323334353637</KEY></SECURITY></VAP></WIRELESS>",
    b"<WIRELESS><VAP><ID>00</ID><SSID>x</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>7</ENCRYPTION>"
    b"<KEY>31323334353637ZZ</KEY></SECURITY></VAP></WIRELESS>",
    b"<WIRELESS><VAP><ID>00</ID><SSID>x</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>20</ENCRYPTION>"
    b"</SECURITY></VAP></WIRELESS>",
    b"<WIRELESS><VAP><ID>00</ID><SSID>a&#10;b</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>0</ENCRYPTION>"
    b"</SECURITY></VAP></WIRELESS>",
    b"<WIRELESS><VAP><ID>00</ID><SSID>ok</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>0</ENCRYPTION></SECURITY></VAP>"
    b"<VAP><ID>99</ID><SSID>x</SSID><MODE>ap</MODE><SECURITY><ENCRYPTION>0</ENCRYPTION></SECURITY></VAP></WIRELESS>",
], ids=["short-key", "non-hex-key", "eap-without-block", "line-feed", "unknown-id-after-a-good-one"])
def test_refused_vap_changes_change_nothing(dev, document):
    before = {p: dev.config(p) for p in PACKAGES}
    assert post(dev, b"/vap", document) == envelope(3, b"FORMAT ERROR")
    assert {p: dev.config(p) for p in PACKAGES} == before
    assert all(dev.staged(p) == "" for p in PACKAGES)
    assert dev.commands() == []


# ---------------------------------------------------------------- channel and power lists

def channel_interface(band, channels, current, restricted=()):
    items = b"".join(b'<CHANNEL channel="%d">%s %.3f GHz (Channel %d)%s</CHANNEL>'
                     % (ch, b"*" if ch == current else b" ", mhz / 1000, ch,
                        b" [restricted]" if ch in restricted else b"") for ch, mhz in channels)
    return b"<INTERFACE><BAND>" + band + b'</BAND><CHANNEL channel="auto">auto</CHANNEL>' + items + b"</INTERFACE>"


CHANNELS_2G = channel_interface(b"2G", [(ch, 2407 + 5 * ch) for ch in range(1, 14)], 6)
CHANNELS_5G = channel_interface(b"5G", [(ch, 5000 + 5 * ch) for ch in (36, 40, 44, 48, 52, 56, 60, 64, 149, 153,
                                                                      157, 161, 165)], 149, (52, 56, 60, 64))


def power_interface(band, levels, current, offset):
    items = b"".join(b"<TXPOWER>%s%3d dBm (%4d mW)</TXPOWER>"
                     % (b"*" if dbm == current else b" ", dbm + offset, milliwatts(dbm + offset)) for dbm in levels)
    return b"<INTERFACE><BAND>" + band + b"</BAND>" + items + b"</INTERFACE>"


def milliwatts(dbm):
    mw = 1.0
    for _ in range(dbm // 10):
        mw *= 10
    for _ in range(dbm % 10):
        mw *= 1.25892541179
    return int(mw)


@pytest.mark.parametrize("parameter, document", [
    (b"", XML + b"<WIRELESS>" + CHANNELS_2G + CHANNELS_5G + b"</WIRELESS>"),
    (b"/2g", XML + b"<WIRELESS>" + CHANNELS_2G + b"</WIRELESS>"),
    (b"/5g", XML + b"<WIRELESS>" + CHANNELS_5G + b"</WIRELESS>"),
], ids=["both", "2g", "5g"])
def test_channel_lists(dev, parameter, document):
    assert get(dev, b"/channel" + parameter) == document


def test_power_lists(dev):
    assert get(dev, b"/txpower") == (XML + b"<WIRELESS>" + power_interface(b"2G", range(0, 21), 20, 0)
                                     + power_interface(b"5G", range(0, 18), 17, 3) + b"</WIRELESS>")
    assert get(dev, b"/txpower/5G") == get(dev, b"/txpower")  # only "2g" and "5g" select
