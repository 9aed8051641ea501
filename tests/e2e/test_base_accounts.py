"""The accounts services end to end: a login's token in the device's session area (read from the
shared memory segment inside the device), the rights character in the system read-out, password
changes through the real uci tool without the password reaching the agent's log, the
super-administrator check, and refusals leaving the store as it was."""
import re
import shlex
import struct
import time

import pytest

XML = b'<?xml version="1.0" encoding="utf-8"?>'
PACKAGES = ("system",)

# Attaches the session area (key 3134, 68 bytes) read-only inside the device and prints it as hex.
SESSION_READER = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
shmid = libc.shmget(3134, 68, 0)
if shmid < 0:
    sys.exit(2)
addr = libc.shmat(shmid, None, 0o10000)  # SHM_RDONLY
if addr is None or addr == ctypes.c_void_p(-1).value:
    sys.exit(3)
sys.stdout.write(ctypes.string_at(addr, 68).hex())
libc.shmdt(addr)
"""


def envelope(code, message):
    return XML + b"<RESULT><CODE>%d</CODE><MESSAGE>%s</MESSAGE></RESULT>" % (code, message)


OK = envelope(0, b"OK")


def post(dev, service, document, subpath=b""):
    return dev.request(b"POST route/" + service + subpath + b"\n" + document + b"\n\n")


def login(dev, name, password_hex):
    return post(dev, b"login", b"<LOGIN><USER_NAME>%s</USER_NAME><PASSWD>%s</PASSWD></LOGIN>" % (name, password_hex))


def passwd(dev, name, old_hex, new_hex):
    return post(dev, b"passwd", b"<PASSWD><USER_NAME>%s</USER_NAME><OLD_PASSWD>%s</OLD_PASSWD>"
                                b"<PASSWD>%s</PASSWD></PASSWD>" % (name, old_hex, new_hex))


def superauth(dev, name, password_hex):
    return post(dev, b"superauth", b"<S><SUPER_NAME>%s</SUPER_NAME><SUPER_PASSWD>%s</SUPER_PASSWD></S>"
                                   % (name, password_hex))


def hexed(text, upper=False):
    h = text.encode().hex().encode()
    return h.upper() if upper else h


def session_area(dev):
    return bytes.fromhex(dev.run("python3 -c " + shlex.quote(SESSION_READER)).stdout)


def token_of(reply, name):
    m = re.fullmatch(re.escape(XML) + rb"<RESULT><CODE>0</CODE><MESSAGE>(" + name + rb"[0-9a-f]{16})</MESSAGE></RESULT>",
                     reply)
    assert m, reply
    return m.group(1)


def user_right(dev):
    m = re.search(rb"<USER_RIGHT>(.*?)</USER_RIGHT>", dev.request(b"GET route/system/basic\n\n"))
    assert m
    return m.group(1)


def test_logins_write_their_entries_and_the_time_into_the_session_area(dev):
    before = int(time.time())
    root_entry = token_of(login(dev, b"root", hexed("r00tpass")), b"root")
    area = session_area(dev)
    assert len(root_entry) == 20
    assert area[:21] == root_entry + b"\0"
    assert before <= struct.unpack("=i", area[64:68])[0] <= int(time.time())

    admin_entry = token_of(login(dev, b"admin", hexed("admin", upper=True)), b"admin")
    assert len(admin_entry) == 21
    again = token_of(login(dev, b"root", hexed("r00tpass")), b"root")
    assert again != root_entry
    area = session_area(dev)
    assert area[:21] == again + b"\0"
    assert area[32:54] == admin_entry + b"\0"
    # Passwords are not kept in the area, and nothing about the login reached a device tool.
    assert b"r00tpass" not in area
    assert dev.commands() == []


def test_user_right_in_the_system_read_out_follows_the_latest_login(dev):
    token_of(login(dev, b"admin", hexed("admin")), b"admin")
    assert user_right(dev) == b"2"
    token_of(login(dev, b"root", hexed("r00tpass")), b"root")
    assert user_right(dev) == b"1"
    # A refused login leaves the rights of the latest successful one.
    assert login(dev, b"admin", hexed("wrong")) == envelope(5, b"Invalid passwd")
    assert user_right(dev) == b"1"


def test_passwd_changes_only_the_password_and_never_logs_it(dev):
    secret = "N3w \"pa$$\" `x`'"
    reply = post(dev, b"passwd", b"<PASSWD><USER_NAME>admin</USER_NAME><NEW_NAME>boss</NEW_NAME>"
                                 b"<OLD_PASSWD>" + hexed("admin") + b"</OLD_PASSWD><PASSWD>" + hexed(secret, True) +
                                 b"</PASSWD></PASSWD>")
    assert reply == OK
    assert dev.uci("get system.@system[0].passwd") == secret + "\n"
    assert dev.uci("get system.@system[0].root_passwd") == "r00tpass\n"
    assert "boss" not in dev.config("system")
    assert dev.staged("system") == ""
    assert login(dev, b"admin", hexed("admin")) == envelope(5, b"Invalid passwd")
    token_of(login(dev, b"admin", hexed(secret)), b"admin")
    log = dev.agent_log()
    # The stored text never shows (the router's echo of each request still shows its hex form).
    assert 'cmd uci set system.@system[0].passwd="***" 38 3\n' in log
    assert "pa$$" not in log


def test_superauth_checks_the_super_administrator(dev):
    assert superauth(dev, b"superadmin", hexed("Sup3r@dm1n")) == OK
    assert superauth(dev, b"superadmin", hexed("Sup3r@dm1n", upper=True)) == OK
    assert superauth(dev, b"Superadmin", hexed("Sup3r@dm1n")) == envelope(5, b"Invalid name")
    assert superauth(dev, b"superadmin", b"Sup3r@dm1n") == envelope(5, b"Invalid passwd")
    assert dev.request(b"GET route/superauth\n\n") == b""


@pytest.mark.parametrize("request_bytes, reply", [
    (b"POST route/login/x\n<L><USER_NAME>root</USER_NAME><PASSWD>7230307470617373</PASSWD></L>\n\n",
     envelope(1, b"NO SERVICE")),
    (b"POST route/login\n<L><USER_NAME>root</USER_NAME></L>\n\n", envelope(3, b"Need name and passwd")),
    (b"POST route/login\n<L><USER_NAME>Root</USER_NAME><PASSWD>7230307470617373</PASSWD></L>\n\n",
     envelope(5, b"Invalid name")),
    (b"POST route/passwd\n<P><USER_NAME>admin</USER_NAME><PASSWD>41</PASSWD></P>\n\n",
     envelope(3, b"Need name oldpasswd and new passwd")),
    (b"POST route/passwd\n<P><USER_NAME>admin</USER_NAME><OLD_PASSWD>61646d696e</OLD_PASSWD>"
     b"<PASSWD>610a62</PASSWD></P>\n\n", envelope(3, b"FORMAT ERROR")),
    (b"POST route/passwd\n<P><USER_NAME>admin</USER_NAME><OLD_PASSWD>61646d696e</OLD_PASSWD>"
     b"<PASSWD>61006263</PASSWD></P>\n\n", envelope(3, b"FORMAT ERROR")),
    (b"POST route/passwd\n<P><USER_NAME>admin</USER_NAME><OLD_PASSWD>61646d696e</OLD_PASSWD>"
     b"<PASSWD>616</PASSWD></P>\n\n", envelope(3, b"FORMAT ERROR")),
    (b"POST route/passwd\n<P><USER_NAME>admin</USER_NAME><OLD_PASSWD>61646d696e</OLD_PASSWD>"
     b"<PASSWD>" + b"61" * 128 + b"</PASSWD></P>\n\n", envelope(3, b"FORMAT ERROR")),
    (b"POST route/passwd\n<P><USER_NAME>admin</USER_NAME><OLD_PASSWD>61646d696f</OLD_PASSWD>"
     b"<PASSWD>6161</PASSWD></P>\n\n", envelope(5, b"Invalid passwd")),
    (b"POST route/superauth\n<S><SUPER_NAME>superadmin</SUPER_NAME><SUPER_PASSWD></SUPER_PASSWD></S>\n\n",
     envelope(3, b"Need name and passwd")),
])
def test_refusals_leave_the_store_and_the_session_as_they_were(dev, request_bytes, reply):
    right = user_right(dev)  # the read-out keeps system.version in step: read before the store
    stored = dev.config("system")
    area = session_area(dev)
    dev.clear_commands()
    assert dev.request(request_bytes) == reply
    assert dev.commands() == []
    assert dev.config("system") == stored
    assert dev.staged("system") == ""
    assert session_area(dev) == area
    assert user_right(dev) == right
