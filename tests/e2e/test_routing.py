"""Requests on the device's /tmp/route, byte for byte, through the simulator."""
import pytest

from simdevice import wait_for


def envelope(code, message):
    return (b'<?xml version="1.0" encoding="utf-8"?><RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>'
            % (code, message))


NO_SERVICE = envelope(1, b"NO SERVICE")


@pytest.mark.parametrize("request_bytes, reply", [
    (b"HELLO route/network/lan\n\n", envelope(2, b"NOT SUPPORT SERVICE")),
    (b"GET route/nosuch\n\n", NO_SERVICE),
    (b"GET route/networks/lan\n\n", NO_SERVICE),        # a table name with a letter added
    (b"GET route/netwo/lan\n\n", NO_SERVICE),           # a shortened table name
    (b"GET route/login\n\n", NO_SERVICE),               # login answers POST only
    (b"POST route/uplink\n<UPLINK/>\n\n", NO_SERVICE),  # uplink answers GET only
    (b"POST route/network/lan\n\n", envelope(3, b"FORMAT ERROR")),  # no line feed after the route
    (b"GET /index.html\n\n", b""),                      # neither route nor opcode: closed silently
    (b"POST /cgi-bin/luci\n<A/>\n\n", b""),             # POST without route: closed silently
], ids=["no-method", "unknown-service", "name-plus-letter", "shortened-name", "login-is-post-only",
        "uplink-is-get-only", "post-without-body", "get-without-route", "post-without-route"])
def test_router_replies(device, request_bytes, reply):
    assert device.request(request_bytes) == reply


def test_request_sent_byte_by_byte_is_routed_once_complete(device):
    assert device.request(b"GET route/nosuch\n\n", pause=0.005) == NO_SERVICE


def test_clients_that_give_up_get_nothing_and_the_agent_keeps_serving(device):
    import socket
    # connects and closes without a byte
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(str(device.path("/tmp/route")))
    # fills the whole request buffer without the final empty line
    assert device.request(b"G" * 16384) == b""
    assert device.request(b"GET route/nosuch\n\n") == NO_SERVICE


def test_agent_runs_detached_without_arguments(make_device):
    dev = make_device(agent_args="")
    try:
        supervisor, children = wait_for("the detached agent", lambda: dev.agent_processes()[1] and dev.agent_processes())
        # daemon() leaves the init of the device as its parent
        parents = {pid: ppid for pid, ppid, _ in dev.processes()}
        assert parents[supervisor] == dev.pid
        assert dev.request(b"GET route/nosuch\n\n") == NO_SERVICE
    finally:
        dev.stop()


def lan_document(port_states, uplink):
    ports = b"".join(b"<PORT><NUM>%d</NUM><STATUS>%s</STATUS></PORT>" % (n, s.encode())
                     for n, s in enumerate(port_states, 1))
    return (b'<?xml version="1.0" encoding="utf-8"?><Network><IFNAME>br-lan</IFNAME><PROTO><TYPE>static</TYPE>'
            b"<MTU>1500</MTU><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK><MAC>00:0C:43:E1:76:20</MAC>"
            b"</PROTO><AC_ADDR>192.168.1.10</AC_ADDR><SWITCH>" + ports + b"</SWITCH><UPLINK>%d</UPLINK></Network>" % uplink)


@pytest.mark.parametrize("port3, uplink", [("up", 1), ("down", 0)])
def test_lan_readout_from_configuration_switch_and_wan_state(device, port3, uplink):
    # the dual-band board is a 3200 XD: its uplink is port 3; in mode 1 the WAN also needs an address
    device.set_state("switch/port3", port3 + "\n")
    device.clear_commands()
    try:
        assert device.request(b"GET route/network/lan\n\n") == lan_document(["up", "down", port3, "down", "down"], uplink)
        assert device.commands() == [f"/sbin/swconfig dev eth0 port {n} get link" for n in range(1, 6)]
    finally:
        device.set_state("switch/port3", "up\n")
