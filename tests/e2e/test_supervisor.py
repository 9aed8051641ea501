"""The supervisor keeps one serving process alive on /tmp/route."""
import os
import signal

from simdevice import wait_for

NO_SERVICE = (b'<?xml version="1.0" encoding="utf-8"?><RESULT><CODE>1</CODE>'
              b'<MESSAGE>NO SERVICE</MESSAGE></RESULT>')


def test_killed_serving_process_is_replaced_and_recreates_the_socket(device):
    supervisor, children = device.agent_processes()
    assert supervisor and len(children) == 1
    inode = device.route_inode()
    assert device.request(b"GET route/nosuch\n\n") == NO_SERVICE

    for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGSEGV):
        old = device.agent_processes()[1][0]
        os.kill(old, sig)
        new = wait_for("a new serving process",
                       lambda: [c for c in device.agent_processes()[1] if c != old])
        assert device.agent_processes()[0] == supervisor
        assert len(new) == 1
        # the new process removed the old socket file and bound a fresh one
        wait_for("a fresh /tmp/route", lambda: device.route_inode() not in (None, inode) and device.serving())
        inode = device.route_inode()
        assert device.request(b"GET route/nosuch\n\n") == NO_SERVICE


def test_changes_staged_by_a_killed_serving_process_are_reverted(device):
    """A serving process killed in the middle of a change leaves its uncommitted changes in
    /tmp/.uci; the supervisor reverts them before the next serving process starts, so the next
    commit of the package cannot carry them."""
    device.uci("set network.wan.username=x")
    device.uci("set dhcp.lan.start=150")
    assert "username" in device.staged("network") and device.staged("dhcp")
    log_before = len(device.agent_log())
    device.clear_commands()

    old = device.agent_processes()[1][0]
    os.kill(old, signal.SIGKILL)
    wait_for("a new serving process", lambda: [c for c in device.agent_processes()[1] if c != old])
    wait_for("the agent to serve /tmp/route", device.serving)

    assert device.staged("network") == "" and device.staged("dhcp") == ""
    assert device.uci("get network.wan.username", check=False) == ""
    lines = device.agent_log()[log_before:].splitlines()
    assert [line for line in lines if line.startswith("supervisor:")] == [
        "supervisor: reverted uncommitted changes of network",
        "supervisor: reverted uncommitted changes of dhcp"]
    # the device's uci is not among the logged tools; the log shows that nothing else ran
    assert device.commands() == []
    assert device.request(b"GET route/nosuch\n\n") == NO_SERVICE
