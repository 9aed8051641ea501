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


@pytest.fixture
def dev(device):
    """The module's device with its configuration restored after each test."""
    saved = {p: device.config(p) for p in PACKAGES}
    device.clear_commands()
    yield device
    for package, text in saved.items():
        device.set_config(package, text)
    device.run("rm -f /tmp/.uci/*")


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
    set_option(dev, "system", "config system", "hardver", hardver)
    set_option(dev, "system", "config system", "submode", submode)
    assert get(dev, b"/config") == document
    assert get(dev, b"") == document
    assert dev.commands() == []


def test_radio_change_on_a_one_radio_board_with_wds(dev):
    set_option(dev, "system", "config system", "hardver", "AP9531-XD V1.0")
    set_option(dev, "system", "config system", "submode", "FATAP")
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


@pytest.mark.parametrize("subpath", [b"/associate", b"/scan/2g", b"/conf", b"/configx"])
def test_read_outs_not_built_yet_and_unknown_sub_paths(dev, subpath):
    assert get(dev, subpath) == envelope(1, b"NO SERVICE")
