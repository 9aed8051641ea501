"""The simulated device itself: board interfaces per profile, the command log, and the stubs'
output from their state files.  Other tests rely on these behaving as on the device."""
import subprocess

import pytest

from simdevice import DEVSIM


def test_refuses_to_run_without_isolation(tmp_path, build_dir):
    # without root there are no namespaces to make: nothing may start
    result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", str(DEVSIM),
                             "--run-dir", str(tmp_path / "run"), "--build", str(build_dir)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 3
    assert "refusing to run the agent without isolation" in result.stderr
    assert not (tmp_path / "run").exists()


@pytest.fixture(scope="module")
def sim(make_device):
    dev = make_device(agent=False)
    yield dev
    dev.stop()


def sh(dev, command):
    return dev.run(command).stdout


@pytest.mark.parametrize("profile, wired, switch, hardver", [
    ("dualband", {"eth0", "eth0.1", "eth0.2"}, "eth0", "AP3200-XD V1.0"),
    ("ap9344", {"eth0", "eth1"}, "eth1", "WA9344-SR V1.1"),
])
def test_profile_boots_with_its_board(make_device, profile, wired, switch, hardver):
    dev = make_device(profile=profile, agent=False)
    try:
        links = set(dev.run("ls /sys/class/net").stdout.split())
        vaps = {"ath0", "ath01", "ath02", "ath03", "ath04", "ath1", "ath11", "ath12", "ath13", "ath14"}
        assert links == {"lo", "br-lan", "wifi0", "wifi1"} | vaps | wired
        assert f"option hardver '{hardver}'" in dev.config("system")
        assert dev.read("/rom/etc/config/system") == dev.config("system")
        assert dev.state("switch/device").strip() == switch
        # stable addresses: the radios' MACs are the profile's, on every boot
        board = (dev.run("cat /sys/class/net/wifi0/address /sys/class/net/wifi1/address").stdout.split())
        assert board == [line.split()[3] for line in open(f"{dev.profile_dir}/board")
                         if line.startswith("radio")]
    finally:
        dev.stop()


def test_command_log_holds_each_tool_invocation_as_run(sim):
    sim.clear_commands()
    sh(sim, "iwconfig ath0 essid 'Cafe Guest' >/dev/null; /sbin/wifi restart; /etc/init.d/network restart;"
            " /etc/init.d/swctrler retart 2>/dev/null; /sbin/swconfig dev eth0 port 3 get link >/dev/null;"
            " ps | grep -c dhcpchek.sh >/dev/null; /usr/bin/killall -0 syslogd")
    assert sim.commands() == [
        "iwconfig ath0 essid 'Cafe Guest'",
        "/sbin/wifi restart",
        "/etc/init.d/network restart",
        "/etc/init.d/swctrler retart",
        "/sbin/swconfig dev eth0 port 3 get link",
        "/usr/bin/killall -0 syslogd",
    ]
    # /sbin/wifi restart put the stored SSID back
    assert sh(sim, "iwconfig ath0 | grep -o 'ESSID:\"[^\"]*\"'").strip() == 'ESSID:"AP3200-2G-7622"'
    sh(sim, "iwconfig ath0 essid 'Cafe Guest'")
    assert sh(sim, "iwconfig ath0 | grep -o 'ESSID:\"[^\"]*\"'").strip() == 'ESSID:"Cafe Guest"'


@pytest.mark.parametrize("command, output", [
    ("/sbin/swconfig dev eth0 port 3 get link", "port:3 link:up speed:1000baseT full-duplex auto\n"),
    ("/sbin/swconfig dev eth0 port 4 get link", "port:4 link:down\n"),
    ("/sbin/swconfig dev eth1 port 3 get link", ""),           # not this board's switch
    (". /lib/functions/network.sh; network_get_ipaddr ip wan; echo $ip", "198.51.100.23\n"),
    (". /lib/functions/network.sh; network_get_gateway ip wan; echo $ip", "198.51.100.1\n"),
    (". /lib/functions/network.sh; network_get_dnsserver ip wan; echo $ip", "198.51.100.1 198.51.100.2\n"),
    (". /lib/functions/network.sh; network_get_ipaddr ip lan6; echo \"[$ip]\"", "[]\n"),
    ("fw_printenv mode | cut -d'=' -f2", "1\n"),
    ("wlanconfig ath0 list |  awk 'NR==2 {print $4}'", "300M\n"),
    ("wlanconfig ath0 list |  awk 'NR==2 {print $5}'", "270M\n"),
    ("wlanconfig ath1 list |  awk 'NR==2 {print $4}'", "866M\n"),
    ("ifconfig br-lan | grep -i \"addr:\" | cut -f2 -d: | cut -f1 -d \" \" | head -n1", "192.168.1.1\n"),
    ("ifconfig eth0.2 | grep -o 'Bcast:[0-9.]*'", "Bcast:198.51.100.255\n"),
    ("blkid", ""),
    ("df -h | grep -c overlay", "2\n"),
])
def test_tool_output_from_state(sim, command, output):
    assert sim.run(command, check=False).stdout == output


def test_state_edits_show_in_tool_output(sim):
    sim.set_state("switch/port4", "up\n")
    sim.set_state("network/wan/ipaddr", "203.0.113.7\n")
    sim.set_state("blkid", '/dev/sda1: UUID="1A2B-3C4D" TYPE="vfat"\n')
    try:
        assert sh(sim, "/sbin/swconfig dev eth0 port 4 get link").startswith("port:4 link:up")
        assert sh(sim, ". /lib/functions/network.sh; network_get_ipaddr ip wan; echo $ip") == "203.0.113.7\n"
        assert sh(sim, "blkid").startswith("/dev/sda1:")
    finally:
        sim.set_state("switch/port4", "down\n")
        sim.set_state("network/wan/ipaddr", "198.51.100.23\n")
        sim.set_state("blkid", "")


def test_network_restart_applies_the_committed_static_lan_address(sim):
    sim.edit_config("network", "option ipaddr '192.168.1.1'", "option ipaddr '10.20.30.1'")
    try:
        sh(sim, "/etc/init.d/network restart")
        assert "inet addr:10.20.30.1  Bcast:10.20.30.255  Mask:255.255.255.0" in sh(sim, "ifconfig br-lan")
        assert sh(sim, ". /lib/functions/network.sh; network_get_ipaddr ip lan; echo $ip") == "10.20.30.1\n"
    finally:
        sim.edit_config("network", "option ipaddr '10.20.30.1'", "option ipaddr '192.168.1.1'")
        sh(sim, "/etc/init.d/network restart")


def test_init_scripts_keep_service_state_and_rc_links(sim):
    assert sim.exists("/etc/rc.d/S95miniupnpd")
    sh(sim, "/etc/init.d/miniupnpd disable; /etc/init.d/miniupnpd stop; /etc/init.d/mcproxy enable;"
            " /etc/init.d/mcproxy restart")
    assert not sim.exists("/etc/rc.d/S95miniupnpd") and not sim.exists("/etc/rc.d/K15miniupnpd")
    assert sim.exists("/etc/rc.d/S99mcproxy")
    assert sim.state("services/miniupnpd") == "stopped\n"
    assert sim.state("services/mcproxy") == "running\n"
    assert sim.run("/etc/init.d/mcproxy enabled").returncode == 0
    assert sim.run("/etc/init.d/miniupnpd enabled", check=False).returncode == 1
    bad = sim.run("/etc/init.d/swctrler retart", check=False)
    assert bad.returncode == 1 and "Syntax: /etc/init.d/swctrler [command]" in bad.stderr


def test_kernel_ring_and_clock_are_simulated(sim):
    ring = sim.state("dmesg")
    assert sh(sim, "/bin/dmesg|tail -c 16k") == ring[-16384:]
    sh(sim, "/bin/dmesg -c >/dev/null")
    assert sim.state("dmesg") == "" and sh(sim, "dmesg") == ""

    sh(sim, "date 2031.02.03-04:05:06")
    assert sim.state("clock/set") == "2031.02.03-04:05:06\n"
    assert sh(sim, "date +%Y-%m-%d") == "2031-02-03\n"


def test_radio_links_follow_the_air_and_count_traffic(sim):
    assert sh(sim, "cat /sys/class/net/ath0/carrier") == "1\n"
    sim.upstream("ip link set air0 down")
    try:
        assert sh(sim, "cat /sys/class/net/ath0/carrier") == "0\n"
    finally:
        sim.upstream("ip link set air0 up")
    # the WAN cable reaches the upstream network's gateway, and the counters move
    before = int(sh(sim, "cat /sys/class/net/eth0.2/statistics/tx_packets"))
    sh(sim, "ping -c 1 -W 5 198.51.100.1 >/dev/null")
    assert int(sh(sim, "cat /sys/class/net/eth0.2/statistics/tx_packets")) > before


def test_upstream_network_answers_dhcp_and_pppoe_discovery_on_the_wan_port(sim, tmp_path):
    sim.start_upstream(["dnsmasq", "-k", "-C", "/dev/null", "--port=0", "--interface=wan0", "--bind-interfaces",
                        "--dhcp-range=198.51.100.50,198.51.100.60,1h", f"--dhcp-leasefile={tmp_path}/leases",
                        "--pid-file="], stderr=subprocess.DEVNULL)
    sim.start_upstream(["pppoe-server", "-F", "-I", "wan0", "-C", "devsim-ac", "-L", "198.51.100.1",
                        "-R", "198.51.100.70"], stderr=subprocess.DEVNULL)
    lease = sim.run("for i in 1 2 3 4 5; do udhcpc -i eth0.2 -n -q -f -t 3 -T 1 -s /bin/true 2>&1 && break; done")
    assert "lease of 198.51.100.5" in lease.stdout
    offers = sim.run("for i in 1 2 3 4 5; do pppoe -I eth0.2 -A -t 1 2>/dev/null | grep . && break; sleep 0.2; done")
    assert "Access-Concentrator: devsim-ac" in offers.stdout


def test_system_log_ring_restarts_like_on_the_device(sim):
    assert "devsim: booted" in sh(sim, "/sbin/logread")
    # (the new logger binds /dev/log once it has detached: retry until the line is in its ring)
    sh(sim, "/usr/bin/killall syslogd; sleep 0.2; /sbin/syslogd -L -l 8 -C16;"
            " for i in $(seq 50); do logger -t probe hello-ring 2>/dev/null && break; sleep 0.1; done")
    log = sh(sim, "/sbin/logread")
    assert "hello-ring" in log and "devsim: booted" not in log


def test_uci_tool_is_installed_on_the_device(sim):
    assert sim.exists("/sbin/uci")
    assert sim.uci("get system.@system[0].hardver") == "AP3200-XD V1.0\n"
    # changes are staged in /tmp/.uci until committed into /etc/config
    sim.uci("set system.@system[0].sysdevname=Lobby")
    assert "Lobby" in sim.staged("system") and "Lobby" not in sim.config("system")
    sim.uci("commit system")
    assert "option sysdevname 'Lobby'" in sim.config("system") and sim.staged("system") == ""


def test_flash_survives_reboot_and_factory_reset_erases_it(make_device):
    dev = make_device(restart_on_reboot=True)
    try:
        dev.edit_config("system", "option sysdevname 'AP3200'", "option sysdevname 'Lobby'")
        dev.run("(sleep 0.2; reboot) >/dev/null 2>&1 &")
        dev.wait_booted(2)
        assert "option sysdevname 'Lobby'" in dev.config("system")
        assert dev.serving()
        # the device's writable layer is /overlay/upper: erasing it is a factory reset
        assert dev.exists("/overlay/upper/etc/config/system")
        dev.run("(sleep 0.2; rm -rf /overlay/*; reboot) >/dev/null 2>&1 &")
        dev.wait_booted(3)
        assert dev.config("system") == dev.read("/rom/etc/config/system")
        assert dev.serving()
    finally:
        dev.stop()
