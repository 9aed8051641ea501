// The network service against a temp store and the recording command runner: validation leaves
// the store untouched and runs nothing; accepted changes store, commit and restart in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/network/network.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// The order a LAN change runs them in: both firewall tools, myqos and wifidogsh are stopped, then
// started again with wifidogsh before myqos.
const Commands kFirewallRestart = {
    "/sbin/fw stop",  "/sbin/fw3 stop",  "/etc/init.d/myqos stop",      "/etc/init.d/wifidogsh stop",
    "/sbin/fw start", "/sbin/fw3 start", "/etc/init.d/wifidogsh start", "/etc/init.d/myqos start",
};

// Joins command lists in the order given, so an expected sequence can be built from blocks such as
// kFirewallRestart.
Commands concat(std::initializer_list<Commands> parts) {
    Commands out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Network : public StoreFixture {
protected:
    void SetUp() override {
        board("AP3200-XD", "1");
        package("network",
                "config interface 'lan'\n\toption ifname 'eth0.1'\n\toption type 'bridge'\n"
                "\toption proto 'static'\n\toption ipaddr '192.168.1.1'\n"
                "\toption netmask '255.255.255.0'\n\n"
                "config interface 'wan'\n\toption ifname 'eth0.2'\n\toption proto 'dhcp'\n");
        package("dhcp", "config dhcp 'lan'\n\toption interface 'lan'\n\tlist dhcp_option '3,192.168.1.1'\n\n"
                        "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.1'\n");
        package("ver_config", "config dns 'dns'\n\toption wantolan '0'\n");
    }
    // Rewrites only the system package; the other packages keep whatever an earlier step stored,
    // and the interface names are not chosen again.
    void board(const std::string& hardver, const std::string& mode) {
        package("system", "config system\n\toption hardver '" + hardver + "'\n\toption sys_mode '" +
                              mode + "'\n");
    }
    // With wantolan on, the tests expect the WAN DNS servers in dhcp.lan.dhcp_option as a '6,'
    // entry and a dnsmasq restart; with it off, that option reads back empty.
    void wantolan(bool on) {
        package("ver_config", std::string("config dns 'dns'\n\toption wantolan '") + (on ? "1" : "0") + "'\n");
    }
    // Clears the runner first, so afterwards runner.commands holds only what this post ran.
    HandlerResult post(const std::string& sub, const std::string& doc) {
        runner.clear();
        return call_post(agent, network_post, sub, doc);
    }
    // True when none of the three packages has staged, uncommitted changes.
    bool nothing_pending() const {
        for (const char* p : {"network", "dhcp", "system"})
            if (!pending(p).empty()) return false;
        return true;
    }
};

// Each refused post must return its code with the matching envelope, run no command and stage
// nothing. The codes are 1 for an unknown sub-path, 3 for malformed or invalid values, and 4 for
// an unsupported proto or mode.
TEST_F(Network, RefusedChangesAnswerAndChangeNothing) {
    // mode is stored as sys_mode before the post because the rules differ per mode. In mode 4 a
    // LAN post without TYPE is a FORMAT ERROR, and /snmp in mode 1 is refused before the document
    // is even parsed.
    struct Case {
        const char* mode;
        const char* sub;
        const char* doc;
        int code;
        const char* message;
    } cases[] = {
        {"1", "/lan", "<Network><PROTO><IP>1.2.3.4</IP>", 3, "FORMAT ERROR"},
        {"1", "/lan", "<Network></Network>", 3, "PROTO NOT FOUND"},
        {"1", "/lan", "<Network><PROTO><NETMASK>255.0.0.0</NETMASK></PROTO></Network>", 3, "IP NOT FOUND"},
        {"1", "/lan", "<Network><PROTO><IP>1.2.3.4</IP></PROTO></Network>", 3, "NETMASK NOT FOUND"},
        {"1", "/lan", "<Network><PROTO><IP></IP><NETMASK>255.0.0.0</NETMASK></PROTO></Network>", 3,
         "Invalid network address"},
        {"1", "/lan", "<Network><PROTO><IP>1.2.3.4</IP><NETMASK>255.0.255.0</NETMASK></PROTO></Network>", 3,
         "Invalid network address"},
        {"4", "/lan", "<Network><PROTO><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK></PROTO></Network>", 3,
         "FORMAT ERROR"},
        {"1", "/wan", "<Network><PROTO></PROTO></Network>", 3, "FORMAT ERROR"},
        {"1", "/wan", "<Network><X/></Network>", 3, "FORMAT ERROR"},
        {"1", "/wan", "<Network><PROTO><TYPE>Static</TYPE></PROTO></Network>", 4, "Invalid proto type"},
        {"1", "/wan", "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP></PROTO></Network>", 3,
         "Invalid ip addr or netmask addr"},
        {"1", "/wan",
         "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK>"
         "<DNS>8.8.8.8</DNS><DNS>8.8.8</DNS></PROTO></Network>",
         3, "Invalid dns ip address"},
        {"1", "/wan",
         "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK>"
         "<GATEWAY>1.2.3</GATEWAY></PROTO></Network>",
         3, "Invalid gateway ip address"},
        {"1", "/wan", "<Network><PROTO><TYPE>pppoe</TYPE><USER_NAME>u</USER_NAME></PROTO></Network>", 3,
         "Invalid user name or passwd"},
        {"1", "/wan",
         "<Network><PROTO><TYPE>dhcp</TYPE><PREDNS><IP>1.1.1.1;reboot</IP></PREDNS></PROTO></Network>", 3,
         "Invalid dns ip address"},
        {"1", "/wan",
         "<Network><PROTO><TYPE>pppoe</TYPE><USER_NAME>u</USER_NAME><PASSWD>p</PASSWD>"
         "<PREDNS><IP>$(reboot)</IP></PREDNS></PROTO></Network>",
         3, "Invalid dns ip address"},
        {"1", "/snmp", "not even xml", 4, "Not support snmp in current mode"},
        {"4", "/snmp", "<Network><SNMP>", 3, "FORMAT ERROR"},
        {"4", "/snmp", "<Network></Network>", 3, "SNMP NOT FOUND"},
        {"4", "/snmp", "<Network><SNMP></SNMP></Network>", 3, "RWCOMMUNITY NOT FOUND"},
        {"4", "/snmp", "<Network><SNMP><RWCOMMUNITY/></SNMP></Network>", 3, "ROCOMMUNITY NOT FOUND"},
        {"4", "/snmp", "<Network><SNMP><RWCOMMUNITY/><ROCOMMUNITY/></SNMP></Network>", 3,
         "TRAP2SINK NOT FOUND"},
        {"5", "/snmp", "<Network><SNMP><RWCOMMUNITY/><ROCOMMUNITY/><TRAP2SINK/></SNMP></Network>", 3,
         "Invalid snmp trap address"},
        {"1", "/lanx", "<Network/>", 1, "NO SERVICE"},
        {"1", "", "<Network/>", 1, "NO SERVICE"},
    };
    // Only sys_mode changes between cases; since no case commits anything, the other packages stay
    // as SetUp wrote them.
    for (const Case& c : cases) {
        board("AP3200-XD", c.mode);
        HandlerResult r = post(c.sub, c.doc);
        EXPECT_EQ(r.rc, c.code) << c.doc;
        EXPECT_EQ(r.reply, result_envelope(c.code, c.message)) << c.doc;
        // gtest evaluates the streamed text only when the expectation fails, so front() is reached
        // only with a non-empty list.
        EXPECT_TRUE(runner.commands.empty()) << c.doc << ": ran " << runner.commands.front();
        EXPECT_TRUE(nothing_pending()) << c.doc;
    }
}

// Values the store or the files written from it could not keep as sent are refused before any
// change: control characters (uci refuses them, and a line feed would add a line to snmpd.conf),
// a controller address that is not an address, an MTU the ports cannot take.
TEST_F(Network, ValuesThatWouldNotStoreAsSentAreRefused) {
    // Left open after NETMASK so each case can append TYPE, MTU or AC_ADDR and the closing tags.
    const std::string lan = "<Network><PROTO><IP>10.1.1.1</IP><NETMASK>255.0.0.0</NETMASK>";
    const std::string pppoe = "<Network><PROTO><TYPE>pppoe</TYPE>";
    // doc is a std::string because several cases are built by concatenation. &#1;, &#10; and &#27;
    // are XML character references that reach the handler as control characters.
    struct Case {
        const char* mode;
        const char* sub;
        std::string doc;
        const char* message;
    } cases[] = {
        {"4", "/snmp", "<Network><SNMP><RWCOMMUNITY>a&#1;b</RWCOMMUNITY><ROCOMMUNITY>r</ROCOMMUNITY>"
                       "<TRAP2SINK>10.0.0.1</TRAP2SINK></SNMP></Network>", "FORMAT ERROR"},
        {"4", "/snmp", "<Network><SNMP><RWCOMMUNITY>w</RWCOMMUNITY><ROCOMMUNITY>r&#10;trap2sink 6.6.6.6"
                       "</ROCOMMUNITY><TRAP2SINK>10.0.0.1</TRAP2SINK></SNMP></Network>", "FORMAT ERROR"},
        {"1", "/wan", pppoe + "<USER_NAME>u&#1;</USER_NAME><PASSWD>p</PASSWD></PROTO></Network>", "FORMAT ERROR"},
        {"1", "/wan", pppoe + "<USER_NAME>u</USER_NAME><PASSWD>p&#27;</PASSWD></PROTO></Network>", "FORMAT ERROR"},
        {"1", "/wan", pppoe + "<USER_NAME>u</USER_NAME><PASSWD>p</PASSWD><MTU>1492&#1;</MTU></PROTO></Network>",
         "Invalid mtu"},
        {"4", "/lan", lan + "<TYPE>static&#1;</TYPE></PROTO></Network>", "FORMAT ERROR"},
        {"4", "/lan", lan + "<TYPE>static</TYPE></PROTO><AC_ADDR>10.0.0.9&#10;x</AC_ADDR></Network>",
         "Invalid snmp trap address"},
        {"5", "/lan", lan + "<TYPE>static</TYPE></PROTO><AC_ADDR>sink.example:162</AC_ADDR></Network>",
         "Invalid snmp trap address"},
        {"4", "/lan", lan + "<TYPE>static</TYPE></PROTO><AC_ADDR></AC_ADDR></Network>",
         "Invalid snmp trap address"},
        {"1", "/lan", lan + "<MTU>abc</MTU></PROTO></Network>", "Invalid mtu"},
        {"1", "/lan", lan + "<MTU>1501</MTU></PROTO></Network>", "Invalid mtu"},
        {"1", "/lan", lan + "<MTU>67</MTU></PROTO></Network>", "Invalid mtu"},
        {"1", "/lan", lan + "<MTU>" + std::string(1023, '1') + "</MTU></PROTO></Network>", "Invalid mtu"},
        {"1", "/wan", "<Network><PROTO><TYPE>dhcp</TYPE><MTU>-1</MTU></PROTO></Network>", "Invalid mtu"},
        {"1", "/wan", "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK>"
                      "<MTU>1500 </MTU></PROTO></Network>", "Invalid mtu"},
    };
    // These refusals all share code 3; only the message differs.
    for (const Case& c : cases) {
        board("AP3200-XD", c.mode);
        HandlerResult r = post(c.sub, c.doc);
        EXPECT_EQ(r.rc, 3) << c.doc;
        EXPECT_EQ(r.reply, result_envelope(3, c.message)) << c.doc;
        EXPECT_TRUE(runner.commands.empty()) << c.doc << ": ran " << runner.commands.front();
        EXPECT_TRUE(nothing_pending()) << c.doc;
    }

    // In the other modes AC_ADDR is not used, and an empty MTU still means the default.
    board("AP3200-XD", "1");
    // Mode 1 does not use AC_ADDR, so 'whatever' passes, and the empty MTU element leaves no mtu
    // option.
    EXPECT_EQ(post("/lan", lan + "<MTU></MTU></PROTO><AC_ADDR>whatever</AC_ADDR></Network>").rc, 0);
    EXPECT_EQ(get("network.lan.mtu"), "");
    // Still the address SetUp stored.
    EXPECT_EQ(get("dhcp.snmpd.ac_addr"), "10.0.0.1");
}

// Twenty 15-character addresses join to 319 characters with separating spaces. The post must fail
// as a whole rather than store a shorter list.
TEST_F(Network, OverlongDnsTextIsRefusedNotCut) {
    std::string doc = "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK>";
    for (int i = 0; i < 20; ++i) doc += "<DNS>100.100.100." + std::to_string(100 + i) + "</DNS>";
    doc += "</PROTO></Network>";
    HandlerResult r = post("/wan", doc);
    EXPECT_EQ(r.reply, result_envelope(3, "FORMAT ERROR"));
    EXPECT_TRUE(runner.commands.empty());
}

// On AP9531-SR in mode 1 the sub-path '/l' is taken as the LAN, and the sent TYPE dhcp is stored
// as static. The sequence is the sets, both commits, truncation of the leases file, then network,
// dnsmasq, the firewall block, wifi, swctrler and samba.
TEST_F(Network, LanChangeStoresCommitsAndRestarts) {
    board("AP9531-SR", "1");
    HandlerResult r = post("/l", "<Network><PROTO><TYPE>dhcp</TYPE><IP>10.1.1.1</IP>"
                                 "<NETMASK>255.255.0.0</NETMASK><MTU>1400</MTU></PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "");
    EXPECT_EQ(runner.commands,
              concat({{"uci set network.lan.proto=\"static\"", "uci set network.lan.ipaddr=\"10.1.1.1\"",
                       "uci set network.lan.netmask=\"255.255.0.0\"", "uci set network.lan.mtu=\"1400\"",
                       "uci commit network", "uci commit dhcp", ">/tmp/dhcp.leases",
                       "/etc/init.d/network restart", "/etc/init.d/dnsmasq restart"},
                      kFirewallRestart,
                      {"/sbin/wifi restart", "/etc/init.d/swctrler restart", "/etc/init.d/samba stop",
                       "/etc/init.d/samba start"}}));
    EXPECT_EQ(get("network.lan.ipaddr"), "10.1.1.1");
    EXPECT_EQ(get("network.lan.proto"), "static");
    // The commit wrote the MTU into the network file itself.
    EXPECT_NE(committed("network").find("option mtu '1400'"), std::string::npos);

    // The same values again: the leases file is truncated, nothing restarts.
    r = post("/lan", "<Network><PROTO><IP>10.1.1.1</IP><NETMASK>255.255.0.0</NETMASK></PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    // Nothing changed, so among the non-uci commands only the truncation of the leases file
    // remains.
    EXPECT_EQ(non_uci_commands(), Commands{">/tmp/dhcp.leases"});
}

// ACTIVE 1 stores and commits but runs no restart; lan_restart_pending is set to 1 instead.
TEST_F(Network, LanChangeWithActiveDefersTheRestart) {
    HandlerResult r = post("/lan", "<Network><PROTO><IP>10.9.9.9</IP><NETMASK>255.0.0.0</NETMASK></PROTO>"
                                   "<ACTIVE>1</ACTIVE></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(non_uci_commands().empty());
    EXPECT_EQ(agent.lan_restart_pending, 1);
    EXPECT_EQ(get("network.lan.ipaddr"), "10.9.9.9");
}

// While a mode switch is pending, posts to the LAN and to both WAN protocols run only uci
// commands, and still leave nothing staged.
TEST_F(Network, ModeSwitchCommitsWithoutRestarting) {
    agent.mode_switch = 3;
    EXPECT_EQ(post("/lan", "<Network><PROTO><IP>10.9.9.9</IP><NETMASK>255.0.0.0</NETMASK></PROTO></Network>").rc, 0);
    EXPECT_EQ(post("/wan", "<Network><PROTO><TYPE>dhcp</TYPE></PROTO></Network>").rc, 0);
    EXPECT_EQ(post("/wan", "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP>"
                           "<NETMASK>255.0.0.0</NETMASK></PROTO></Network>").rc, 0);
    // rfind at position 0 checks for the 'uci ' prefix.
    for (const auto& c : runner.commands) EXPECT_EQ(c.rfind("uci ", 0), 0u) << c;
    EXPECT_EQ(get("network.wan.proto"), "static");
    EXPECT_TRUE(nothing_pending());
}

// Mode 4 takes TYPE from the document. dhcp stores the fixed address seen in the mode-switch tests
// instead of the sent IP, clears the netmask and stores AC_ADDR.
TEST_F(Network, ManagedModesTakeTheProtocolAndControllerAddress) {
    board("AP3200-XD", "4");
    package("network", "config interface 'lan'\n\toption proto 'static'\n\toption ipaddr '192.168.1.1'\n");
    HandlerResult r = post("/lan", "<Network><PROTO><TYPE>dhcp</TYPE><IP>10.1.1.1</IP>"
                                   "<NETMASK>255.0.0.0</NETMASK></PROTO><AC_ADDR>10.0.0.7</AC_ADDR></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(get("network.lan.proto"), "dhcp");
    EXPECT_EQ(get("network.lan.ipaddr"), "854.992.006.967");
    EXPECT_EQ(get("network.lan.netmask"), "");
    EXPECT_EQ(get("dhcp.snmpd.ac_addr"), "10.0.0.7");
    // The LAN is now a DHCP client, so the SNMP configuration is not rewritten.
    for (const auto& c : runner.commands) EXPECT_EQ(c.find("snmpd.conf"), std::string::npos);

    package("network", "config interface 'lan'\n\toption proto 'dhcp'\n\toption vantrel_ipaddr '172.16.0.2'\n");
    r = post("/lan", "<Network><PROTO><TYPE>static</TYPE><IP>10.1.1.1</IP>"
                     "<NETMASK>255.0.0.0</NETMASK></PROTO><AC_ADDR>10.0.0.8</AC_ADDR></Network>");
    EXPECT_EQ(r.rc, 0);
    // Leaving dhcp for static starts by killing the dhcpchek.sh process. The new controller
    // address then goes into the rewritten snmpd.conf as trap2sink.
    EXPECT_EQ(runner.commands[0], "ps|grep dhcpchek.sh|awk '{print $1}'|xargs kill");
    EXPECT_EQ(get("network.lan.proto"), "static");
    bool snmp_written = false;
    for (const auto& c : runner.commands)
        snmp_written = snmp_written || c.find("trap2sink 10.0.0.8\" > /var/run/snmpd.conf") != std::string::npos;
    EXPECT_TRUE(snmp_written);
}

// With wantolan on, the empty first DNS is dropped both from the stored list and from the '6,'
// DHCP option. The order is proto, addresses, peerdns, gateway, old DHCP option removed, DNS, new
// option, account cleared, commits, dhcpchek.sh killed, then the restarts.
TEST_F(Network, StaticWanStoresAddressesAndDns) {
    wantolan(true);
    HandlerResult r = post("/wan", "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP>"
                                   "<NETMASK>255.255.255.0</NETMASK><GATEWAY>1.2.3.1</GATEWAY>"
                                   "<DNS></DNS><DNS>8.8.8.8</DNS><DNS>9.9.9.9</DNS></PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(runner.commands,
              (Commands{"uci set network.wan.proto=\"static\"", "uci set network.wan.ipaddr=\"1.2.3.4\"",
                        "uci set network.wan.netmask=\"255.255.255.0\"", "uci set network.wan.peerdns=\"\"",
                        "uci set network.wan.gateway=\"1.2.3.1\"", "uci delete dhcp.lan.dhcp_option",
                        "uci set network.wan.dns=\"8.8.8.8 9.9.9.9\"",
                        "uci add_list dhcp.lan.dhcp_option=\"6,8.8.8.8,9.9.9.9\"",
                        "uci set network.wan.username=\"\"", "uci set network.wan.password=\"\"",
                        "uci commit network", "uci commit dhcp",
                        "ps|grep dhcpchek.sh|awk '{print $1}'|xargs kill", "/etc/init.d/network restart",
                        "/etc/init.d/dnsmasq restart"}));
    EXPECT_EQ(get("network.wan.dns"), "8.8.8.8 9.9.9.9");
    EXPECT_EQ(get("dhcp.lan.dhcp_option"), "6,8.8.8.8,9.9.9.9");

    wantolan(false);
    r = post("/wan", "<Network><PROTO><TYPE>static</TYPE><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK>"
                     "</PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    // With no DNS element the post stages the value 'empty'; after the commit, dns, gateway and
    // the DHCP option all read back empty.
    EXPECT_NE(std::find(runner.commands.begin(), runner.commands.end(), "uci set network.wan.dns=\"empty\""),
              runner.commands.end());
    EXPECT_EQ(get("network.wan.dns"), "");
    EXPECT_EQ(get("network.wan.gateway"), "");
    EXPECT_EQ(get("dhcp.lan.dhcp_option"), "");
    // Here the network restart is the last non-uci command, while in the first post dnsmasq
    // restarted after it.
    EXPECT_EQ(non_uci_commands().back(), "/etc/init.d/network restart");
}

// Preferred DNS goes in as one add_list per IP, the empty one included, followed by peerdns '0';
// the DHCP option skips the empty entry.
TEST_F(Network, DhcpWanWithPreferredDns) {
    wantolan(true);
    HandlerResult r = post("/wan", "<Network><PROTO><TYPE>dhcp</TYPE><MTU>1492</MTU><PREDNS>"
                                   "<IP>8.8.4.4</IP><IP></IP><IP>1.1.1.1</IP></PREDNS></PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(runner.commands,
              (Commands{"uci set network.wan.proto=\"dhcp\"", "uci set network.wan.mtu=\"1492\"",
                        "uci set network.wan.username=\"\"", "uci set network.wan.password=\"\"",
                        "uci set network.wan.netmask=\"\"", "uci set network.wan.broadcast=\"\"",
                        "uci set network.wan.ipaddr=\"\"", "uci set network.wan.gateway=\"\"",
                        "uci set network.wan.ipaddr=\"\"", "uci set network.wan.dns=\"\"",
                        "uci set network.wan.peerdns=\"\"", "uci set network.wan.peerdns=\"\"",
                        "uci set network.wan.dns=\"empty\"", "uci set network.wan.dns=\"\"",
                        "uci delete dhcp.lan.dhcp_option", "uci add_list network.wan.dns=8.8.4.4",
                        "uci add_list network.wan.dns=", "uci add_list network.wan.dns=1.1.1.1",
                        "uci add_list dhcp.lan.dhcp_option=\"6,8.8.4.4,1.1.1.1\"",
                        "uci set network.wan.peerdns=\"0\"", "uci commit network", "uci commit dhcp",
                        "/etc/init.d/network restart", "/etc/init.d/dnsmasq restart"}));
    EXPECT_EQ(get("network.wan.peerdns"), "0");
    // Read back as one string, the empty middle entry shows up as a double space.
    EXPECT_EQ(get("network.wan.dns"), "8.8.4.4  1.1.1.1");

    wantolan(false);
    // Without PREDNS, peerdns and dns read back empty, and with wantolan off only the network
    // restart runs.
    r = post("/wan", "<Network><PROTO><TYPE>dhcp</TYPE></PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(get("network.wan.peerdns"), "");
    EXPECT_EQ(get("network.wan.dns"), "");
    EXPECT_EQ(non_uci_commands(), Commands{"/etc/init.d/network restart"});
}

// The password holds a double quote, a dollar sign and a backtick, and must read back unchanged.
TEST_F(Network, PppoeWanStoresTheAccount) {
    HandlerResult r = post("/wan", "<Network><PROTO><TYPE>pppoe</TYPE><USER_NAME>user@isp</USER_NAME>"
                                   "<PASSWD>p\"a$s`s</PASSWD></PROTO></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(get("network.wan.proto"), "pppoe");
    EXPECT_EQ(get("network.wan.username"), "user@isp");
    EXPECT_EQ(get("network.wan.password"), "p\"a$s`s");
    EXPECT_EQ(runner.commands[0], "uci set network.wan.proto=\"pppoe\"");
    // A PPPoE WAN change restarts the network only.
    EXPECT_EQ(non_uci_commands(), Commands{"/etc/init.d/network restart"});
}

// In mode 5 the post stores the communities and the trap sink. It then rewrites
// /var/run/snmpd.conf in one echo and sends SIGHUP to the pid in snmpd.pid; these are the only two
// non-uci commands.
TEST_F(Network, SnmpSettingsStoreAndRewriteTheAgentConfig) {
    board("AP3200-XD", "5");
    HandlerResult r = post("/snmp", "<Network><SNMP><RWCOMMUNITY>private</RWCOMMUNITY>"
                                    "<ROCOMMUNITY>public</ROCOMMUNITY><TRAP2SINK>10.0.0.5</TRAP2SINK>"
                                    "</SNMP></Network>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(get("dhcp.snmpd.ac_addr"), "10.0.0.5");
    EXPECT_EQ(get("dhcp.snmpd.rwcommunity"), "private");
    Commands tail = non_uci_commands();
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0], "echo \"sysobjectid .1.3.6.1.4.1..100.1.1.1.1.10\nagentAddress udp:161\n"
                       "sysservices 72\nrwcommunity private\nrocommunity public\ntrapcommunity public\n"
                       "trap2sink 10.0.0.5\" > /var/run/snmpd.conf");
    EXPECT_EQ(tail[1], "kill -SIGHUP `cat /var/run/snmpd.pid`");
}

// ---- read side ----

class NetworkStatus : public Network {
protected:
    // Writes the carrier file under the temp root.
    void carrier(const char* ifname, const char* value) {
        root.write(std::string("/sys/class/net/") + ifname + "/carrier", value);
    }
    // The canned output is keyed by the full swconfig command, which includes
    // agent.ifnames.switch_device, so set the device before calling this.
    void switch_port(int port, const char* line) {
        runner.outputs["/sbin/swconfig dev " + agent.ifnames.switch_device + " port " +
                       std::to_string(port) + " get link"] = line;
    }
    // Canned answer to the shell query for the WAN address, with the trailing newline echo adds.
    void wan_ip(const char* ip) {
        runner.outputs[". /lib/functions/network.sh; network_get_ipaddr ip wan; echo $ip"] =
            std::string(ip) + "\n";
    }
    std::string ports_of(const std::string& doc) {
        std::string s;
        for (size_t p = doc.find("<STATUS>"); p != std::string::npos; p = doc.find("<STATUS>", p + 1))
            s += doc.substr(p + 8, 1);
        return s;
    }
};

// The checks compare ports 1..5 of agent.ports.link; index 0 is not checked.
TEST_F(NetworkStatus, PortLinksByBoardLayout) {
    // 9344 XD: ports 1..3 down, 4 and 5 from the carriers, never the switch.
    board("AP9344-XD", "4");
    agent.ifnames.switch_device = "eth1";
    carrier("eth1", "1\n");
    carrier("eth0", "0\n");
    // A stale 1 on port 1 must be overwritten with 0.
    agent.ports.link[1] = 1;
    // Returns 1 here, with a port up; the AP3200-XD case below returns 0 with none up.
    EXPECT_EQ(read_port_links(agent), 1);
    EXPECT_EQ((std::vector<int>(agent.ports.link + 1, agent.ports.link + 6)), (std::vector<int>{0, 0, 0, 1, 0}));
    // This board reads only carrier files, eth1's for port 4 and eth0's for port 5, so no command
    // runs.
    EXPECT_TRUE(runner.commands.empty());

    // 9531 SR: port 5 from eth0's carrier, 1..4 from the switch.
    board("AP9531-SR", "4");
    carrier("eth0", "1\n");
    // Only port 2's line says link:up; the others read as down, whatever port number their text
    // names.
    for (int p = 1; p <= 4; ++p) switch_port(p, p == 2 ? "link: port:2 link:up speed:1000baseT" : "link: port:1 link:down");
    // clear() drops the recorded commands but keeps the canned outputs, as port 2's expected link
    // shows.
    runner.clear();
    EXPECT_EQ(read_port_links(agent), 1);
    EXPECT_EQ((std::vector<int>(agent.ports.link + 1, agent.ports.link + 6)), (std::vector<int>{0, 1, 0, 0, 1}));
    // One swconfig query per switch port, four in all; port 5 comes from eth0's carrier file.
    EXPECT_EQ(runner.commands.size(), 4u);

    // Other boards: all five from the switch; a query that cannot run counts as down.
    board("AP3200-XD", "4");
    agent.ifnames.switch_device = "eth0";
    runner.outputs.clear();
    for (int p = 1; p <= 4; ++p) switch_port(p, "link: down");
    EXPECT_EQ(read_port_links(agent), 0);
    // Port 5 has no canned output, yet it is still queried and, as the zero return shows, counts
    // as down.
    EXPECT_EQ(runner.commands.back(), "/sbin/swconfig dev eth0 port 5 get link");
}

// Port 3 is the only switch port up. The first interface is a station and the fifth an access
// point, and ath0's carrier reads as 1.
TEST_F(NetworkStatus, UplinkVerdictPerMode) {
    agent.ifnames.switch_device = "eth0";
    for (int p = 1; p <= 5; ++p) switch_port(p, p == 3 ? "up" : "down");
    package("wireless", "config wifi-iface\n\toption mode 'sta'\n"
                        "config wifi-iface\nconfig wifi-iface\nconfig wifi-iface\n"
                        "config wifi-iface\n\toption mode 'ap'\n");
    runner.outputs["cat /sys/class/net/ath0/carrier"] = "1\n";
    struct Case {
        const char* hardver;
        const char* mode;
        const char* wan;
        int uplink;
    } cases[] = {
        {"AP3200-XD", "1", "10.0.0.2", 1},  // uplink port 3 is up
        {"AP3200-XD", "1", "", 0},          // no WAN address
        {"AP2000", "1", "10.0.0.2", 0},     // uplink port 5 is down
        {"AP2000", "4", "", 1},             // any port up
        {"AP2000", "3", "", 1},             // station carrier
        {"AP2000", "2", "", 0},             // carrier but no address
        {"AP2000", "2", "10.0.0.2", 1},
        {"AP2000", "7", "10.0.0.2", 0},
    };
    for (const Case& c : cases) {
        board(c.hardver, c.mode);
        // Clears the previous case's port links so each verdict comes from this case's reads.
        agent.ports = {};
        wan_ip(c.wan);
        HandlerResult r = call_get(agent, network_get, "/lan");
        EXPECT_NE(r.reply.find("<UPLINK>" + std::to_string(c.uplink) + "</UPLINK>"), std::string::npos)
            << c.hardver << " mode " << c.mode << " wan '" << c.wan << "': " << r.reply;
    }
}

// With no kernel interface br-lan the MAC is empty. UPLINK is 0 since port 3 is down and the WAN
// address query has no output.
TEST_F(NetworkStatus, LanDocumentIsExact) {
    agent.ifnames.switch_device = "eth0";
    for (int p = 1; p <= 5; ++p) switch_port(p, p == 1 ? "up" : "down");
    package("network", "config interface 'lan'\n\toption proto 'static'\n\toption ipaddr '192.168.1.1'\n"
                       "\toption netmask '255.255.255.0'\n\toption mtu '1500'\n");
    HandlerResult r = call_get(agent, network_get, "/lan");
    EXPECT_EQ(r.reply,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><Network><IFNAME>br-lan</IFNAME><PROTO><TYPE>static"
              "</TYPE><MTU>1500</MTU><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK><MAC></MAC></PROTO>"
              "<AC_ADDR>10.0.0.1</AC_ADDR><SWITCH><PORT><NUM>1</NUM><STATUS>up</STATUS></PORT><PORT><NUM>2"
              "</NUM><STATUS>down</STATUS></PORT><PORT><NUM>3</NUM><STATUS>down</STATUS></PORT><PORT><NUM>4"
              "</NUM><STATUS>down</STATUS></PORT><PORT><NUM>5</NUM><STATUS>down</STATUS></PORT></SWITCH>"
              "<UPLINK>0</UPLINK></Network>");

    // With the bridge up: its MAC always, its live address only while the LAN is a DHCP client.
    kernel.interfaces["br-lan"] = {{0x00, 0x0c, 0x43, 0xe1, 0x76, 0x20}, "192.168.7.7", "255.255.0.0", "192.168.255.255"};
    // The MAC bytes print as upper-case hex pairs joined by colons; with proto static the stored
    // address and netmask are still shown.
    r = call_get(agent, network_get, "/lan");
    EXPECT_NE(r.reply.find("<IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK><MAC>00:0C:43:E1:76:20</MAC>"),
              std::string::npos) << r.reply;
    package("network", "config interface 'lan'\n\toption proto 'dhcp'\n\toption ipaddr '192.168.1.1'\n");
    r = call_get(agent, network_get, "/lan");
    EXPECT_NE(r.reply.find("<TYPE>dhcp</TYPE><MTU></MTU><IP>192.168.7.7</IP><NETMASK>255.255.0.0</NETMASK>"),
              std::string::npos) << r.reply;
}

// Stored values are text in the documents, whatever they hold: a front end parses every reply.
TEST_F(NetworkStatus, StoredSpecialsAreEscapedInTheDocuments) {
    package("network", "config interface 'wan'\n\toption ifname 'nosuch9'\n\toption proto 'pppoe'\n"
                       "\toption username 'u&me'\n\toption password '<p>\"q\"'\n");
    // &, <, > and the double quote in stored values come back as entities.
    std::string wan = call_get(agent, network_get, "/wan").reply;
    EXPECT_NE(wan.find("<USER_NAME>u&amp;me</USER_NAME><PASSWD>&lt;p&gt;&quot;q&quot;</PASSWD>"),
              std::string::npos) << wan;

    package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.1'\n\toption rwcommunity 'rw'\n"
                    "\toption rocommunity 'x</ROCOMMUNITY><TRAP2SINK>203.0.113.66</TRAP2SINK><ROCOMMUNITY>y'\n");
    // Markup stored in a community stays text inside its own element, so the reply still has one
    // ROCOMMUNITY and one TRAP2SINK.
    EXPECT_EQ(call_get(agent, network_get, "/snmp").reply,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><Network><SNMP><RWCOMMUNITY>rw</RWCOMMUNITY>"
              "<ROCOMMUNITY>x&lt;/ROCOMMUNITY&gt;&lt;TRAP2SINK&gt;203.0.113.66&lt;/TRAP2SINK&gt;&lt;ROCOMMUNITY&gt;y"
              "</ROCOMMUNITY><TRAP2SINK>10.0.0.1</TRAP2SINK></SNMP></Network>");
}

// The WAN document's root is NETWORK, unlike the LAN's Network. Gateway and DNS for dhcp and pppoe
// come from the network.sh queries answered here.
TEST_F(NetworkStatus, WanDocumentsByProtocol) {
    runner.outputs[". /lib/functions/network.sh; network_get_gateway ip wan; echo $ip"] = "10.0.0.1\n";
    runner.outputs[". /lib/functions/network.sh; network_get_dnsserver ip wan; echo $ip"] = "10.0.0.53\n";
    wan_ip("10.0.0.2");
    struct Case {
        const char* wan;
        const char* tail;
    } cases[] = {
        {"option proto 'dhcp'",
         "<PROTO><TYPE>dhcp</TYPE><MTU></MTU><IP></IP><NETMASK></NETMASK><MAC></MAC><GATEWAY>10.0.0.1"
         "</GATEWAY><BROADCAST></BROADCAST><PREDNS>0</PREDNS><DNS>10.0.0.53</DNS></PROTO></NETWORK>"},
        {"option proto 'dhcp'\n\toption peerdns '0'\n\tlist dns '8.8.8.8'\n\tlist dns '1.1.1.1'",
         "<PROTO><TYPE>dhcp</TYPE><MTU></MTU><IP></IP><NETMASK></NETMASK><MAC></MAC><GATEWAY>10.0.0.1"
         "</GATEWAY><BROADCAST></BROADCAST><PREDNS>1</PREDNS><DNS>8.8.8.8</DNS><DNS>1.1.1.1</DNS></PROTO>"
         "</NETWORK>"},
        {"option proto 'static'\n\toption ipaddr '1.2.3.4'\n\toption netmask '255.0.0.0'\n\toption mtu '1500'",
         "<PROTO><TYPE>static</TYPE><MTU>1500</MTU><IP>1.2.3.4</IP><NETMASK>255.0.0.0</NETMASK><MAC></MAC>"
         "<GATEWAY></GATEWAY><BROADCAST></BROADCAST><DNS></DNS></PROTO></NETWORK>"},
        {"option proto 'static'\n\toption dns '8.8.8.8 '",
         "<PROTO><TYPE>static</TYPE><MTU></MTU><IP></IP><NETMASK></NETMASK><MAC></MAC>"
         "<GATEWAY></GATEWAY><BROADCAST></BROADCAST><DNS>8.8.8.8</DNS></PROTO></NETWORK>"},
        {"option proto 'pppoe'\n\toption username 'u'\n\toption password 'p'",
         "<PROTO><USER_NAME>u</USER_NAME><PASSWD>p</PASSWD><TYPE>pppoe</TYPE><MTU></MTU><IP>10.0.0.2</IP>"
         "<NETMASK>255.255.255.255</NETMASK><MAC></MAC><GATEWAY>10.0.0.1</GATEWAY><BROADCAST></BROADCAST>"
         "<PREDNS>0</PREDNS><DNS>10.0.0.53</DNS></PROTO></NETWORK>"},
        {"option proto 'none'", ""},
        {"option ifname 'eth0.2'", ""},
    };
    // nosuch9 has no kernel interface, so MAC stays empty in every case. dhcp shows no IP although
    // the address query has an answer. peerdns '0' with a stored list gives PREDNS 1 and the
    // stored servers. A static trailing space is trimmed. pppoe shows the live address with
    // netmask 255.255.255.255.
    for (const Case& c : cases) {
        package("network", std::string("config interface 'wan'\n\toption ifname 'nosuch9'\n\t") + c.wan + "\n");
        HandlerResult r = call_get(agent, network_get, "/wan");
        // An empty tail stands for an empty reply, as for proto none or no proto at all.
        std::string expected = c.tail[0] ? std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><NETWORK>"
                                                       "<IFNAME>nosuch9</IFNAME>") + c.tail
                                         : "";
        EXPECT_EQ(r.reply, expected) << c.wan;
    }
}

// The header line is skipped, MACs are upper-cased and the reply has no XML declaration; a
// header-only table gives an empty ARP element.
TEST_F(NetworkStatus, ArpSnmpAndUnknownSubPaths) {
    root.write("/proc/net/arp",
               "IP address       HW type     Flags       HW address            Mask     Device\n"
               "192.168.1.20     0x1         0x2         a4:5e:60:c1:02:0f     *        br-lan\n");
    EXPECT_EQ(call_get(agent, network_get, "/arp").reply,
              "<ARP><MAC_IP><MAC>A4:5E:60:C1:02:0F</MAC><IP>192.168.1.20</IP></MAC_IP></ARP>");
    root.write("/proc/net/arp", "IP address HW type Flags HW address Mask Device\n");
    EXPECT_EQ(call_get(agent, network_get, "/arp").reply, "<ARP></ARP>");

    package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.1'\n\toption rwcommunity 'rw'\n");
    // A missing rocommunity yields an empty element.
    EXPECT_EQ(call_get(agent, network_get, "/snmp").reply,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><Network><SNMP><RWCOMMUNITY>rw</RWCOMMUNITY>"
              "<ROCOMMUNITY></ROCOMMUNITY><TRAP2SINK>10.0.0.1</TRAP2SINK></SNMP></Network>");

    // None of these match on the GET side: a prefix, a longer name, a trailing slash and an empty
    // path all answer NO SERVICE.
    for (const char* sub : {"/la", "/lanx", "/wan/", ""})
        EXPECT_EQ(call_get(agent, network_get, sub).reply, result_envelope(1, "NO SERVICE")) << sub;
}

} // namespace
