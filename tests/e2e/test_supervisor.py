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

