"""Drives tools/devsim for the end-to-end tests: a simulated device with the agent inside.

A Device boots one simulator (its own namespaces, overlay root and run directory) and gives
the tests raw access to it: requests on /tmp/route inside, the command log of the device's
tools, the state files behind the stubs, the device's files (configuration, staged changes),
commands inside and in the upstream network, and the agent's processes.
"""
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
DEVSIM = SOURCE_DIR / "tools" / "devsim" / "devsim"
ROUTE = "/tmp/route"


class DeviceError(RuntimeError):
    pass


def wait_for(what, predicate, timeout=30.0, interval=0.02):
    """Polls predicate until it returns a true value; raises DeviceError naming what."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DeviceError(f"timed out waiting for {what}")
        time.sleep(interval)


class Device:
    def __init__(self, run_dir, build_dir, profile="dualband", agent=True, agent_args="-f",
                 restart_on_reboot=False):
        self.run_dir = Path(run_dir)
        self.build_dir = Path(build_dir)
        self.profile = profile
        self.profile_dir = Path(profile) if Path(profile).is_dir() else SOURCE_DIR / "tools/devsim/profiles" / profile
        self.agent = agent
        self.agent_args = agent_args
        self.restart_on_reboot = restart_on_reboot
        self.process = None
        self.pid = None          # host PID of the device's init
        self.upstream_pid = None
        self.net_ns = None       # namespace identities, to prove they are gone afterwards
        self.pid_ns = None
        self.namespaces = set()  # of every boot
        self.upstream_daemons = []

    # ------------------------------------------------------------ life cycle
    def start(self, timeout=60.0):
        self.run_dir.mkdir(parents=True, exist_ok=True)
        args = [str(DEVSIM), "--run-dir", str(self.run_dir), "--profile", str(self.profile),
                "--build", str(self.build_dir)]
        if self.restart_on_reboot:
            args.append("--restart-on-reboot")
        if not self.agent:
            args.append("--no-agent")
        else:
            args += ["--agent-args", self.agent_args]
        self.console = open(self.run_dir / "devsim.out", "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.console,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        try:
            wait_for("the device to boot",
                     lambda: (self.run_dir / "ready").exists() or self.process.poll() is not None,
                     timeout)
        except DeviceError:
            self.stop()
            raise
        if self.process.poll() is not None:
            raise DeviceError(f"devsim ended ({self.process.returncode}): {self.console_text()}")
        self.upstream_pid = int((self.run_dir / "upstream.pid").read_text())
        self._booted()
        return self

    def _booted(self):
        self.pid = int((self.run_dir / "pid").read_text())
        self.net_ns = os.readlink(f"/proc/{self.pid}/ns/net")
        self.pid_ns = os.readlink(f"/proc/{self.pid}/ns/pid_for_children")
        self.namespaces |= {self.net_ns, self.pid_ns}

    def boots(self):
        """How many times the device has booted (more than 1 after reboots with restart_on_reboot)."""
        try:
            return int((self.run_dir / "boots").read_text() or 0)
        except FileNotFoundError:
            return 0

    def wait_booted(self, count, timeout=60.0):
        """Waits for boot number count to be up (after a reboot inside), then follows the new init."""
        wait_for(f"boot {count}", lambda: self.boots() >= count and (self.run_dir / "ready").exists()
                 or not self.running(), timeout)
        if not self.running():
            raise DeviceError(f"devsim ended: {self.console_text()}")
        self._booted()

    def stop(self, timeout=30.0):
        """Ends the simulator (all its processes, mounts and namespaces)."""
        if self.process is None:
            return
        for daemon in self.upstream_daemons:
            if daemon.poll() is None:
                daemon.kill()
            daemon.wait()
        self.upstream_daemons = []
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.console.close()

    def wait_ended(self, timeout=30.0):
        """Waits for the simulator to end by itself; returns how ("reboot", "poweroff", ...)."""
        self.process.wait(timeout)
        self.console.close()
        ended = self.run_dir / "ended"
        return ended.read_text().strip() if ended.exists() else ""

    def running(self):
        return self.process is not None and self.process.poll() is None

    def console_text(self):
        return (self.run_dir / "devsim.out").read_text(errors="replace")

    def agent_log(self):
        path = self.run_dir / "log" / "agent.log"
        return path.read_text(errors="replace") if path.exists() else ""

    # ------------------------------------------------------------ files inside
    def path(self, device_path):
        """Host path of a file in the device's root (through its init's root)."""
        return Path(f"/proc/{self.pid}/root") / str(device_path).lstrip("/")

    def read(self, device_path, default=None):
        try:
            return self.path(device_path).read_text()
        except FileNotFoundError:
            if default is None:
                raise
            return default

    def write(self, device_path, text):
        self.path(device_path).write_text(text)

    def exists(self, device_path):
        return self.path(device_path).exists()

    def config(self, package):
        return self.read(f"/etc/config/{package}")

    def set_config(self, package, text):
        self.write(f"/etc/config/{package}", text)

    def edit_config(self, package, old, new):
        """Replaces one exact piece of text in a configuration file."""
        text = self.config(package)
        if text.count(old) != 1:
            raise DeviceError(f"/etc/config/{package} holds {old!r} {text.count(old)} times")
        self.set_config(package, text.replace(old, new))

    def uci(self, arguments, check=True):
        """Runs the device's uci tool with a shell-quoted argument text; returns its output."""
        return self.run(f"uci {arguments}", check=check).stdout

    def staged(self, package):
        """The uncommitted changes of a package ("" when none)."""
        return self.read(f"/tmp/.uci/{package}", default="")

    # ------------------------------------------------------------ state and command log
    def state(self, name, default=None):
        path = self.run_dir / "state" / name
        if not path.exists():
            return default
        return path.read_text()

    def set_state(self, name, text):
        path = self.run_dir / "state" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def commands(self):
        """The device tools run so far, one command line each, oldest first."""
        return (self.run_dir / "log" / "commands").read_text().splitlines()

    def clear_commands(self):
        (self.run_dir / "log" / "commands").write_text("")

    # ------------------------------------------------------------ commands
    def run(self, command, check=True, timeout=60.0, input=None):
        """Runs a shell command line inside the device; returns the CompletedProcess."""
        result = subprocess.run([str(DEVSIM), "exec", "--run-dir", str(self.run_dir), "--",
                                 "/bin/sh", "-c", command],
                                input=input, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise DeviceError(f"{command!r} failed ({result.returncode}): {result.stderr}")
        return result

    def upstream(self, command, check=True, timeout=60.0):
        """Runs a shell command line in the upstream network (host files, upstream links)."""
        result = subprocess.run(["nsenter", f"--target={self.upstream_pid}", "--net", "--uts",
                                 "--", "/bin/sh", "-c", command],
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise DeviceError(f"upstream {command!r} failed ({result.returncode}): {result.stderr}")
        return result

    def start_upstream(self, argv, **popen_args):
        """Starts a server (dnsmasq, pppoe-server, ...) in the upstream network; it runs from the
        host's files and is killed when the device stops. Returns its Popen."""
        daemon = subprocess.Popen(["nsenter", f"--target={self.upstream_pid}", "--net", "--uts", "--"] + list(argv),
                                  stdin=subprocess.DEVNULL, **popen_args)
        self.upstream_daemons.append(daemon)
        return daemon

    # ------------------------------------------------------------ the route socket
    def request(self, data, timeout=30.0, pause=None):
        """Sends raw bytes to /tmp/route inside and returns every byte of the reply (read until
        the agent closes). With pause, the bytes go one at a time with that pause between."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(str(self.path(ROUTE)))
            if pause is None:
                s.sendall(data)
            else:
                for i in range(len(data)):
                    s.sendall(data[i:i + 1])
                    time.sleep(pause)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return reply
                reply += chunk

    def route_inode(self):
        try:
            return self.path(ROUTE).stat().st_ino
        except FileNotFoundError:
            return None

    def serving(self):
        """True once something accepts connections on /tmp/route."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(str(self.path(ROUTE)))
                return True
            except OSError:
                return False

    # ------------------------------------------------------------ the agent's processes
    def processes(self):
        """[(host pid, parent host pid, command name)] of every process in the device."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/pid") != self.pid_ns:
                    continue
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            found.append((int(entry), ppid, name))
        return found

    def agent_processes(self):
        """(supervisor host pid, [serving process host pids]) of the running agent."""
        agents = [(pid, ppid) for pid, ppid, name in self.processes() if name == "apagent"]
        pids = {pid for pid, _ in agents}
        supervisors = [pid for pid, ppid in agents if ppid not in pids]
        if len(supervisors) != 1:
            return None, []
        return supervisors[0], [pid for pid, ppid in agents if ppid == supervisors[0]]

    def stop_agent(self):
        supervisor, children = self.agent_processes()
        for pid in [supervisor] + children if supervisor else []:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for("the agent to end", lambda: self.agent_processes()[0] is None)

    def start_agent(self, args="-f"):
        """Starts the agent inside (after removing any stale socket) and waits until it serves."""
        self.run(f"rm -f {ROUTE}; /usr/sbin/apagent {args} >>/devsim/log/agent.log 2>&1 </dev/null &")
        wait_for("the agent to serve /tmp/route", self.serving)
