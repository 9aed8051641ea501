"""The dhcp and time services end to end: the documents byte for byte, a DHCP change carrying out the
LAN restart a LAN change deferred (once), the clients read from the leases file, a time change
reaching the device's date stub as one quoted word (the clock itself is never set), and refusals
that leave the device as it was."""
import calendar
import re
import time

import pytest

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("network", "dhcp", "system")

FIREWALL_RESTART = ["/sbin/fw stop", "/sbin/fw3 stop", "/etc/init.d/myqos stop", "/etc/init.d/wifidogsh stop",
                    "/sbin/fw start", "/sbin/fw3 start", "/etc/init.d/wifidogsh start", "/etc/init.d/myqos start"]

PROFILE_SETTINGS = (XML + b"<DHCP><DISABLE>0</DISABLE><STATIC><MAC>00:1b:a9:3c:5d:7e</MAC><IP>192.168.1.20</IP>"
                    b"</STATIC><LEASETIME>12</LEASETIME><ADDRPOOL><START>192.168.1.100</START>"
                    b"<END>192.168.1.249</END></ADDRPOOL></DHCP>")


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


OK = envelope(0, b"OK")


def request(dev, method, service, subpath=b"", document=None):
    text = method + b" route/" + service + subpath
    if document is not None:
        text += b"\n" + document
    return dev.request(text + b"\n\n")


def client(mac, ip, host, expiry):
    # The device has no local time zone: ctime gives UTC, with its line feed.
    when = time.asctime(time.gmtime(expiry)).encode()
    return b"<CLIENTS><MAC>%s</MAC><IP>%s</IP><HOSTNAME>%s</HOSTNAME><TIME>%s\n</TIME></CLIENTS>" % (
        mac, ip, host, when)


def clients_document(*clients):
    return XML + b"<DHCP>" + b"".join(clients) + b"<CLIENTS_NUM>%d</CLIENTS_NUM></DHCP>" % len(clients)


@pytest.fixture
def device_files(dev):
    """Restores the leases file, /tmp/TZ and the simulated clock after the test."""
    leases = dev.read("/tmp/dhcp.leases", default="")
    tz = dev.read("/tmp/TZ", default=None) if dev.exists("/tmp/TZ") else None
    yield dev
    dev.write("/tmp/dhcp.leases", leases)
    if tz is None:
        dev.run("rm -f /tmp/TZ")
    else:
        dev.write("/tmp/TZ", tz)
    dev.run("rm -f /devsim/state/clock/set /devsim/state/clock/offset")


def time_fields(document):
    m = re.fullmatch(rb'<\?xml version="1.0" encoding="utf-8"\?><TIME><CUR_TIME>(\d+)</CUR_TIME>'
                     rb"<CTIME>([^<]*)</CTIME>(.*)</TIME>", document)
    assert m, document
    return int(m.group(1)), m.group(2).decode(), m.group(3)


def assert_clock_untouched(dev):
    now, ctime, _ = time_fields(request(dev, b"GET", b"time"))
    assert abs(now - time.time()) < 30
    assert calendar.timegm(time.strptime(ctime, "%Y-%m-%d %H:%M:%S")) == now


# ---------------------------------------------------------------- read-outs

def test_documents_of_each_sub_path(dev):
    assert request(dev, b"GET", b"dhcp", b"/config") == PROFILE_SETTINGS
    assert request(dev, b"GET", b"dhcp", b"/clients") == clients_document(
        client(b"8C:85:90:1A:2B:3C", b"192.168.1.135", b"iPhone", 1893456000),
        client(b"D0:C5:F3:44:55:66", b"192.168.1.142", b"android-5f2c", 1893456000))
    now, ctime, rest = time_fields(request(dev, b"GET", b"time"))
    assert abs(now - time.time()) < 30
    assert calendar.timegm(time.strptime(ctime, "%Y-%m-%d %H:%M:%S")) == now
    assert rest == (b"<TIME_ZONE>CST-8</TIME_ZONE><ZONE_NAME>Asia/Shanghai</ZONE_NAME>"
                    b"<TIME_SERVER>pool.ntp.org</TIME_SERVER><CUSTOM>0</CUSTOM>")
    assert dev.commands() == []


@pytest.mark.parametrize("method, service, subpath", [
    (b"GET", b"dhcp", b""), (b"GET", b"dhcp", b"/conf"), (b"GET", b"dhcp", b"/configx"),
    (b"GET", b"dhcp", b"/CLIENTS"), (b"POST", b"dhcp", b"/config"), (b"GET", b"time", b"/config"),
    (b"POST", b"time", b"/x"),
])
def test_unknown_sub_paths(dev, method, service, subpath):
    document = b"<DHCP><DISABLE>1</DISABLE></DHCP>" if method == b"POST" else None
    assert request(dev, method, service, subpath, document) == envelope(1, b"NO SERVICE")
    assert dev.staged("dhcp") == "" and dev.commands() == []


def test_clients_from_the_leases_file(device_files):
    dev = device_files
    dev.write("/var/dhcp.leases",
              "1700000000 00:11:22:aa:bb:cc 192.168.1.100 <laptop&> 01:00:11:22:aa:bb:cc\n"
              "\n"
              "garbage\n"
              "later 00:11:22:33:44:55 192.168.1.101 phone *\n"
              "1700000001 00:11:22:33:44:56 192.168.1.102 " + "h" * 300 + " 1 66:66:66:66:66:66 6.6.6.6 evil\n"
              "0 de:ad:be:ef:00:01 192.168.1.103 *")
    host = b"h" * (255 - len("1700000001 00:11:22:33:44:56 192.168.1.102 "))
    assert request(dev, b"GET", b"dhcp", b"/clients") == clients_document(
        client(b"00:11:22:AA:BB:CC", b"192.168.1.100", b"&lt;laptop&amp;&gt;", 1700000000),
        client(b"00:11:22:33:44:56", b"192.168.1.102", host[:127], 1700000001),
        client(b"DE:AD:BE:EF:00:01", b"192.168.1.103", b"*", 0))

    dev.write("/tmp/dhcp.leases", "")
    assert request(dev, b"GET", b"dhcp", b"/clients") == clients_document()
    dev.run("rm /tmp/dhcp.leases")
    assert request(dev, b"GET", b"dhcp", b"/clients") == envelope(5, b"No such file or directory")


# ---------------------------------------------------------------- changes

def test_dhcp_change_carries_out_the_deferred_lan_restart_once(dev):
    assert request(dev, b"POST", b"network", b"/lan",
                   b"<Network><PROTO><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK><MTU>1400</MTU>"
                   b"</PROTO><ACTIVE>1</ACTIVE></Network>") == OK
    assert dev.commands() == []

    change = (b"<DHCP><DISABLE>0</DISABLE><STATIC><MAC>00:11:22:33:44:66</MAC><IP>192.168.1.30</IP></STATIC>"
              b"<STATIC><MAC>00:11:22:33:44:67</MAC><IP>192.168.1.31</IP></STATIC><LEASETIME>24</LEASETIME>"
              b"<ADDRPOOL><START>192.168.1.100</START><END>192.168.1.199</END></ADDRPOOL></DHCP>")
    assert request(dev, b"POST", b"dhcp", b"", change) == OK
    assert dev.commands() == (["killall udhcpc", "/etc/init.d/network restart"] + FIREWALL_RESTART
                              + ["/etc/init.d/dnsmasq restart"])
    assert dev.staged("dhcp") == ""
    assert dev.uci("get dhcp.lan.start").strip() == "100"
    assert dev.uci("get dhcp.lan.limit").strip() == "100"
    assert dev.config("dhcp").count("config host") == 2
    assert request(dev, b"GET", b"dhcp", b"/config") == (
        XML + b"<DHCP><DISABLE>0</DISABLE><STATIC><MAC>00:11:22:33:44:66</MAC><IP>192.168.1.30</IP></STATIC>"
        b"<STATIC><MAC>00:11:22:33:44:67</MAC><IP>192.168.1.31</IP></STATIC><LEASETIME>24</LEASETIME>"
        b"<ADDRPOOL><START>192.168.1.100</START><END>192.168.1.199</END></ADDRPOOL></DHCP>")

    # Carried out once: the next change restarts the DHCP server only; without STATIC every host goes.
    dev.clear_commands()
    assert request(dev, b"POST", b"dhcp", b"", b"<DHCP><DISABLE>1</DISABLE></DHCP>") == OK
    assert dev.commands() == ["killall udhcpc", "/etc/init.d/dnsmasq restart"]
    assert "config host" not in dev.config("dhcp")
    assert dev.uci("get dhcp.lan.ignore").strip() == "1"


def test_dhcp_change_with_active_restarts_nothing(dev):
    assert request(dev, b"POST", b"dhcp", b"", b"<DHCP><DISABLE>1</DISABLE><ACTIVE>1</ACTIVE></DHCP>") == OK
    assert dev.commands() == []
    assert dev.uci("get dhcp.lan.ignore").strip() == "1"
    assert dev.staged("dhcp") == ""


def test_time_change_goes_to_date_as_one_word(device_files):
    dev = device_files
    assert request(dev, b"POST", b"time", b"",
                   b"<TIME><CUR_TIME>2031-02-03 04:05:06</CUR_TIME><TIME_SERVER>a.ntp b.ntp</TIME_SERVER>"
                   b"<TIME_ZONE>UTC0</TIME_ZONE><CUSTOM>1</CUSTOM></TIME>") == OK
    assert dev.commands() == ["date '2031-02-03 04:05:06'", "/etc/init.d/sysntpd restart"]
    assert dev.state("clock/set") == "2031-02-03 04:05:06\n"   # what the stub was asked, nothing more
    assert dev.read("/tmp/TZ") == "UTC0\n"
    assert dev.state("services/sysntpd") == "running\n"
    assert dev.staged("system") == ""
    assert_clock_untouched(dev)
    _, _, rest = time_fields(request(dev, b"GET", b"time"))
    assert rest == (b"<TIME_ZONE>UTC0</TIME_ZONE><ZONE_NAME>Asia/Shanghai</ZONE_NAME>"
                    b"<TIME_SERVER>a.ntp b.ntp</TIME_SERVER><CUSTOM>1</CUSTOM>")

    # The clock alone: date only, nothing stored or restarted.
    dev.clear_commands()
    assert request(dev, b"POST", b"time", b"", b"<TIME><CUR_TIME>@1946347200</CUR_TIME></TIME>") == OK
    assert dev.commands() == ["date @1946347200"]


@pytest.mark.parametrize("service, document, message", [
    (b"dhcp", b"<DHCP><DISABLE>1</DISABLE><STATIC><MAC>00:11:22:33:44:66</MAC><IP>192.168.1</IP></STATIC></DHCP>",
     b"Static List"),
    (b"dhcp", b"<DHCP><DISABLE>1</DISABLE><LEASETIME>2</LEASETIME><ADDRPOOL><START>192.168.1.200</START>"
              b"<END>192.168.1.100</END></ADDRPOOL></DHCP>", b"Invalid address pool"),
    (b"dhcp", b"<DHCP><ADDRPOOL><START>192.168.2.1</START><END>192.168.1.100</END></ADDRPOOL></DHCP>",
     b"Invalid address pool"),
    (b"dhcp", b"<DHCP><STATIC><MAC>$(reboot)</MAC><IP>192.168.1.5</IP></STATIC></DHCP>", b"Static List"),
    (b"dhcp", b"<DHCP><DISABLE>2</DISABLE></DHCP>", b"DISABLE arg 0/1"),
    (b"dhcp", b"<DHCP><DISABLE></DISABLE></DHCP>", b"Invalid DISABLE arg"),
    (b"dhcp", b"<DHCP><LEASETIME>12&#10;</LEASETIME>", b"FORMAT ERROR"),
    (b"time", b"<TIME><CUR_TIME>12:00;reboot</CUR_TIME><TIME_ZONE>UTC0</TIME_ZONE></TIME>", b"FORMAT ERROR"),
    (b"time", b"<TIME><CUR_TIME>$(reboot)</CUR_TIME></TIME>", b"FORMAT ERROR"),
    (b"time", b"<TIME><TIME_ZONE>UTC0&#10;x</TIME_ZONE></TIME>", b"FORMAT ERROR"),
    (b"time", b"<TIME><CUR_TIME>", b"FORMAT ERROR"),
], ids=["static-list", "end-below-start", "pool-outside-lan", "injected-mac", "disable-two", "disable-empty",
        "unparsable", "injected-clock", "clock-substitution", "zone-line-feed", "time-unparsable"])
def test_refused_changes_leave_the_device_as_it_was(device_files, service, document, message):
    dev = device_files
    before = {p: dev.config(p) for p in PACKAGES}
    assert request(dev, b"POST", service, b"", document) == envelope(3, message)
    assert {p: dev.config(p) for p in PACKAGES} == before
    assert all(dev.staged(p) == "" for p in PACKAGES)
    assert dev.commands() == []
    assert dev.state("clock/set") is None
    assert not dev.exists("/tmp/TZ")
    # nothing staged is committed by the next change either
    assert request(dev, b"POST", b"dhcp", b"", b"<DHCP><STATIC><MAC>00:1b:a9:3c:5d:7e</MAC><IP>192.168.1.20</IP>"
                                               b"</STATIC><ACTIVE>1</ACTIVE></DHCP>") == OK
    assert request(dev, b"GET", b"dhcp", b"/config") == PROFILE_SETTINGS
