"""The system read-outs and the log service end to end: the documents' structure (values from the
device's live /proc checked by form), a backup archive tar can list, the logs decoded back to the
device's log text, a remote log target applied to syslogd, and clearing both logs."""
import base64
import re
import time
from pathlib import Path
from xml.sax.saxutils import escape

import pytest

from test_network import set_option

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("system", "wireless")
NUMBER = rb"\d+"


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


OK = envelope(0, b"OK")
NO_SERVICE = envelope(1, b"NO SERVICE")


def get(dev, service, subpath):
    return dev.request(b"GET route/" + service + subpath + b"\n\n")


def post(dev, service, subpath, document):
    return dev.request(b"POST route/" + service + subpath + b"\n" + document + b"\n\n")


def xml_escaped(text):
    return escape(text, {'"': "&quot;", "'": "&apos;"})


def log_text(document):
    """The MSG text of a log document: Base64 in lines of 72 characters, decoded."""
    m = re.fullmatch(rb'<\?xml version="1.0" encoding="utf-8"\?><LOG><MSG>([A-Za-z0-9+/=\n]*)</MSG></LOG>', document)
    assert m, document[:200]
    encoded = m.group(1)
    lines = encoded.split(b"\n")
    assert lines[-1] == b"" or encoded == b"", "the encoding ends with a line end"
    assert all(len(line) == 72 for line in lines[:-2]) and all(0 < len(line) <= 72 for line in lines[:-1])
    return base64.b64decode(encoded.replace(b"\n", b"")).decode()


# ---------------------------------------------------------------- system

def test_basic_document(dev):
    set_option(dev, "system", "config system", "sysdevname", 'lobby <2> & "east"')
    document = get(dev, b"system", b"/basic")
    pattern = (re.escape(XML) + rb"<SYSTEM><NAME>AP3200</NAME><VERSION>AP3200-XD_V1\.0\.6_20170511</VERSION>"
               rb"<MODEL></MODEL><SYSDEVGROUP>default</SYSDEVGROUP>"
               rb"<SYSDEVNAME>lobby &lt;2&gt; &amp; &quot;east&quot;</SYSDEVNAME>"
               rb"<CTIME>[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}\n</CTIME>"
               rb"<UPTIME>(\d+)</UPTIME><SYS_MODE>1</SYS_MODE>"
               rb"<MEM_INFO><TOTAL>(\d+)</TOTAL><FREE>(\d+)</FREE><CACHED>\d+</CACHED><BUFFER>\d+</BUFFER></MEM_INFO>"
               rb"<CPU_INFO><USER>\d+</USER><NICE>\d+</NICE><SYSTEM>\d+</SYSTEM><IDLE>(\d+)</IDLE>"
               rb"<IOWAIT>\d+</IOWAIT><IRQ>\d+</IRQ><SOFTIRQ>\d+</SOFTIRQ></CPU_INFO>"
               rb"<USER_RIGHT></USER_RIGHT><RST_BT_DISABLE>0</RST_BT_DISABLE><FREQ_MODE>0</FREQ_MODE></SYSTEM>")
    m = re.fullmatch(pattern, document)
    assert m, document
    uptime, total, free, idle = (int(g) for g in m.groups())
    assert int(float(dev.run("cut -d' ' -f1 /proc/uptime").stdout)) >= uptime
    assert 0 < free <= total and idle > 0
    # The firmware version was copied into the store and committed.
    assert "option version 'AP3200-XD_V1.0.6_20170511'" in dev.config("system")
    assert dev.staged("system") == ""


@pytest.mark.parametrize("disabled, rst, freq", [
    (("1", "1", "1", "1", "0"), "1", b"1"),
    (("1",) * 8, "0", b"0"),
])
def test_radio_in_use_and_reset_button(dev, disabled, rst, freq):
    text = dev.config("wireless")
    parts = text.split("config wifi-iface")
    for i, value in enumerate(disabled):
        parts[i + 1] = re.sub(r"option disabled '[^']*'", f"option disabled '{value}'", parts[i + 1])
    dev.set_config("wireless", "config wifi-iface".join(parts))
    set_option(dev, "system", "config system", "rst_disabled", rst)
    document = get(dev, b"system", b"/basic")
    assert document.endswith(b"<RST_BT_DISABLE>%s</RST_BT_DISABLE><FREQ_MODE>%s</FREQ_MODE></SYSTEM>"
                             % (rst.encode(), freq)), document


def test_traffic_document(dev):
    document = get(dev, b"system", b"/traffic")
    entry = (rb"<INTERFACE><NAME>([^<]+)</NAME><SEND_BYTES>\d+</SEND_BYTES><SEND_PKTS>\d+</SEND_PKTS>"
             rb"<RECV_BYTES>\d+</RECV_BYTES><RECV_PKTS>\d+</RECV_PKTS></INTERFACE>")
    assert re.fullmatch(re.escape(XML) + rb"<SYSTEM><TRAFFIC>(" + entry + rb")+</TRAFFIC></SYSTEM>", document), document
    names = [n.decode() for n in re.findall(entry, document)]
    lines = dev.run("cat /proc/net/dev").stdout.splitlines()[2:]
    assert names == [line.split(":")[0].strip() for line in lines]
    assert {"lo", "br-lan", "eth0", "ath0", "ath1"} <= set(names)


def backup_name(t):
    utc = time.gmtime(t)
    return (f"backup-{utc.tm_year}{utc.tm_mon}{utc.tm_mday}-{utc.tm_hour}:{utc.tm_min}:{utc.tm_sec}.tar.gz")


def test_backup_archive(dev):
    before = int(time.time())
    assert get(dev, b"system", b"/backup") == XML + b"<SYSTEM><URL>bakfile.bin</URL></SYSTEM>"
    after = int(time.time())
    target = dev.run("readlink /www/bakfile.bin").stdout.strip()
    assert target in {"/tmp/" + backup_name(t) for t in range(before, after + 1)}, target
    assert not Path(target).exists(), "the archive was written on the host"

    listing = dev.run("/bin/tar -tzf /www/bakfile.bin").stdout.split()
    assert "etc/config/system" in listing and "etc/config/wireless" in listing
    assert "etc/lsb-version" not in listing
    assert all(name.startswith("etc/") for name in listing)


def test_other_system_requests_answer_no_service(dev):
    for subpath in (b"", b"/", b"/basicx", b"/Backup"):
        assert get(dev, b"system", subpath) == NO_SERVICE, subpath
    # the POST side is the actions' (test_base_actions.py): nothing to store gets no reply
    assert post(dev, b"system", b"/basic", b"<SYSTEM/>") == b""
    assert dev.commands() == []


# ---------------------------------------------------------------- log

def test_log_documents_decode_to_the_device_logs(dev):
    canned = ("Mar  5 07:08:09 AP3200 daemon.info hostapd: ath0: STA <aa:bb> & \"x\" 'y'\n"
              + "Mar  5 07:08:10 AP3200 user.notice root: " + "z" * 1500 + "\n")
    dev.set_state("logread", canned)
    assert log_text(get(dev, b"log", b"/syslog")) == xml_escaped(canned)
    assert dev.commands() == ["/sbin/logread"]

    kernel = dev.state("dmesg") + "[   99.000000] br-lan: port 2(ath0) entered <forwarding> state\n"
    dev.set_state("dmesg", kernel)
    dev.clear_commands()
    assert log_text(get(dev, b"log", b"/kerlog")) == xml_escaped(kernel)
    assert dev.commands() == ["/bin/dmesg"]

    # Without canned text: the live ring of the device's syslogd.
    Path(dev.run_dir, "state", "logread").unlink()
    dev.run("logger -t e2e 'live <line> & more'")
    assert "e2e: live &lt;line&gt; &amp; more\n" in log_text(get(dev, b"log", b"/syslog"))


def test_config_and_remote_log_change(dev):
    config = XML + b"<LOG><REMOTE><IP>%s</IP><PORT>%s</PORT></REMOTE></LOG>"
    assert get(dev, b"log", b"/config") == config % (b"", b"514")
    try:
        assert post(dev, b"log", b"/config",
                    b"<LOG><REMOTE><IP>127.0.0.1</IP><PORT>5514</PORT></REMOTE></LOG>") == OK
        assert dev.commands() == ["/usr/bin/killall syslogd", "/sbin/syslogd -L -R 127.0.0.1:5514 -l 8 -C16"]
        assert get(dev, b"log", b"/config") == config % (b"127.0.0.1", b"5514")
        assert dev.staged("system") == ""
        assert "option log_ip '127.0.0.1'" in dev.config("system")

        # The new logger sends to the target (on the device's own loopback).
        dev.run("rm -f /tmp/remote.out; (timeout 5 socat -u UDP-RECV:5514,bind=127.0.0.1 "
                "OPEN:/tmp/remote.out,creat,append >/dev/null 2>&1 &); sleep 0.5")
        deadline = time.monotonic() + 5
        while "remote-check" not in dev.read("/tmp/remote.out", default="") and time.monotonic() < deadline:
            dev.run("logger -t e2e remote-check")
            time.sleep(0.2)
        assert "remote-check" in dev.read("/tmp/remote.out", default="")

        # Refused: nothing stored, nothing run.
        dev.clear_commands()
        for ip, port in ((b"1.2.3.4;reboot", b"514"), (b"$(reboot)", b""), (b"10.0.0.9", b"70000")):
            document = b"<LOG><REMOTE><IP>%s</IP><PORT>%s</PORT></REMOTE></LOG>" % (ip, port)
            assert post(dev, b"log", b"", document) == envelope(3, b"FORMAT ERROR"), document
        assert dev.commands() == []
        assert dev.staged("system") == ""
        assert get(dev, b"log", b"/config") == config % (b"127.0.0.1", b"5514")
    finally:
        # Back to the local logger, as the device booted.
        assert post(dev, b"log", b"", b"<LOG><REMOTE><IP></IP><PORT>514</PORT></REMOTE></LOG>") == OK
    assert dev.commands()[-2:] == ["/usr/bin/killall syslogd", "/sbin/syslogd -L -l 8 -C16"]


def test_clearing_both_logs(dev):
    dev.set_state("logread", "old system line\n")
    assert log_text(get(dev, b"log", b"/kerlog")) != ""
    dev.clear_commands()
    assert post(dev, b"log", b"/whatever",
                b"<LOG><ACT>SYS_CLEAN</ACT><ACT>KERNEL_CLEAN</ACT><ACT>SYS_CLEAN</ACT></LOG>") == OK
    assert dev.commands() == ["/bin/dmesg -c", "/usr/bin/killall syslogd", "/sbin/syslogd -L -l 8 -C16"]
    assert dev.state("dmesg") == ""
    assert log_text(get(dev, b"log", b"/kerlog")) == ""

    # The new logger's ring holds nothing from before (the boot line is gone too).
    deadline = time.monotonic() + 5
    while "syslogd started" not in (text := log_text(get(dev, b"log", b"/syslog"))) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert "syslogd started" in text
    assert "old system line" not in text and "devsim: booted" not in text

    # The kernel log alone: syslogd keeps running.
    dev.clear_commands()
    assert post(dev, b"log", b"", b"<LOG><ACT>KERNEL_CLEAN</ACT></LOG>") == OK
    assert dev.commands() == ["/bin/dmesg -c"]


def test_other_log_requests_answer_no_service(dev):
    for subpath in (b"", b"/", b"/sys", b"/syslogx", b"/Config"):
        assert get(dev, b"log", subpath) == NO_SERVICE, subpath
    assert post(dev, b"log", b"", b"<LOG>") == envelope(3, b"FORMAT ERROR")
    assert dev.commands() == []
