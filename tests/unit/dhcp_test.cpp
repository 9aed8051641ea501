// The dhcp service against a temp store and the recording runner: the settings document byte for
// byte, refused changes leave nothing staged and run nothing, accepted changes replace the hosts
// and restart in order (the deferred LAN restart once), and the leases file is read within its
// bounds whatever it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/xml.h"
#include "services/base/base.h"
#include "services/network/network.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// Expected firewall block of a LAN restart: every service is stopped, then started again, with
// myqos and wifidogsh starting in the reverse of their stop order.
const Commands kFirewallRestart = {
    "/sbin/fw stop",  "/sbin/fw3 stop",  "/etc/init.d/myqos stop",      "/etc/init.d/wifidogsh stop",
    "/sbin/fw start", "/sbin/fw3 start", "/etc/init.d/wifidogsh start", "/etc/init.d/myqos start",
};
// Expected command that follows every accepted commit whose restarts are not deferred, just before
// killall udhcpc.
const char* kStopDhcpCheck = "ps|grep dhcpchek.sh|awk '{print $1}'|xargs kill";
// XML declaration that opens every settings and client document expected here.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Joins groups of expected commands in the order given, so a run can be written as its uci steps,
// a shared block and a tail.
Commands concat(std::initializer_list<Commands> parts) {
    Commands out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two host sections stored at setup; a change that replaces hosts runs one "@host[-1]" deletion
// per section counted here.
const std::string kTwoHosts =
    "config host\n\toption mac '00:11:22:33:44:55'\n\toption ip '192.168.1.20'\n\n"
    "config host\n\toption mac 'aa:bb:cc:dd:ee:ff'\n\toption ip '192.168.1.21'\n\n";

class Dhcp : public StoreFixture {
protected:
    void SetUp() override {
        board("AP3200-XD V1.0");
        lan("192.168.1.1", "255.255.255.0");
        dhcp("\toption start '100'\n\toption limit '150'\n\toption leasetime '12'\n", kTwoHosts);
    }
    // Only HostsPoolAndLeaseTimeEdges changes the board, and there the samba restart appears after
    // dnsmasq.
    void board(const std::string& hardver) {
        package("system", "config system\n\toption hardver '" + hardver + "'\n\toption sys_mode '1'\n");
    }
    void lan(const std::string& ip, const std::string& netmask) {
        package("network", "config interface 'lan'\n\toption proto 'static'\n\toption ipaddr '" + ip +
                               "'\n\toption netmask '" + netmask + "'\n");
    }
    // Rewrites the whole dhcp package, so each call replaces the hosts and options stored before.
    void dhcp(const std::string& lan_options, const std::string& hosts) {
        package("dhcp", "config dnsmasq\n\toption domain 'lan'\n\nconfig dhcp 'lan'\n\toption interface 'lan'\n" +
                            lan_options + "\n" + hosts);
    }
    // Clears the runner first, so the commands checked after a post are only those this post ran;
    // the default sub-path of "" is the one changes are accepted on.
    HandlerResult post(const std::string& doc, const std::string& sub = "") {
        runner.clear();
        return call_post(agent, dhcp_post, sub, doc);
    }
    std::string document() { return call_get(agent, dhcp_get, "/config").reply; }

};

// Builds the expected settings document; hosts go between DISABLE and LEASETIME, and the pool ends
// are inserted as given.
std::string settings(int disable, const std::string& hosts, int leasetime, const char* start, const char* end) {
    return kXml + "<DHCP><DISABLE>" + std::to_string(disable) + "</DISABLE>" + hosts + "<LEASETIME>" +
           std::to_string(leasetime) + "</LEASETIME><ADDRPOOL><START>" + start + "</START><END>" + end +
           "</END></ADDRPOOL></DHCP>";
}

TEST_F(Dhcp, SettingsDocument) {
    EXPECT_EQ(document(), settings(0,
                                   "<STATIC><MAC>00:11:22:33:44:55</MAC><IP>192.168.1.20</IP></STATIC>"
                                   "<STATIC><MAC>aa:bb:cc:dd:ee:ff</MAC><IP>192.168.1.21</IP></STATIC>",
                                   12, "192.168.1.100", "192.168.1.249"));

    // No hosts: the settings follow each other; only an ignore of exactly "1" is DISABLE 1; stored
    // values are escaped and cut at their widths (MAC 31, IP 16); without start and limit the pool
    // reads as the network address and the one before it.
    struct Case {
        std::string options, hosts, expected;
    } cases[] = {
        {"\toption ignore '0'\n\toption start '10'\n\toption limit '5'\n\toption leasetime '12h'\n", "",
         settings(0, "", 12, "192.168.1.10", "192.168.1.14")},
        {"\toption ignore '1'\n", "", settings(1, "", 0, "192.168.1.0", "192.168.0.255")},
        {"\toption ignore '11'\n", "", settings(0, "", 0, "192.168.1.0", "192.168.0.255")},
        {"", "config host\n\toption mac 'a<b>&\"c'\n\toption ip '" + std::string(20, '9') + "'\n" +
                 "config host\n\toption mac '" + std::string(40, 'm') + "'\n",
         settings(0,
                  "<STATIC><MAC>a&lt;b&gt;&amp;&quot;c</MAC><IP>" + std::string(16, '9') + "</IP></STATIC>"
                  "<STATIC><MAC>" + std::string(31, 'm') + "</MAC><IP></IP></STATIC>",
                  0, "192.168.1.0", "192.168.0.255")},
    };
    // Each case rewrites the package before reading, so no case sees the hosts of the one before.
    for (const Case& c : cases) {
        dhcp(c.options, c.hosts);
        EXPECT_EQ(document(), c.expected) << c.options;
    }
}

// Sub-paths match exactly and with case: GET answers only "/config" and "/clients", and a POST to
// "/config" is refused without running anything.
TEST_F(Dhcp, UnknownSubPaths) {
    for (const char* sub : {"", "/conf", "/config/x", "/clientsx", "/CONFIG"})
        EXPECT_EQ(call_get(agent, dhcp_get, sub).reply, result_envelope(1, "NO SERVICE")) << sub;
    HandlerResult r = post("<DHCP><DISABLE>1</DISABLE></DHCP>", "/config");
    EXPECT_EQ(r.reply, result_envelope(1, "NO SERVICE"));
    EXPECT_TRUE(runner.commands.empty());
}

// Every refusal answers its message and leaves the store as it was: nothing staged for the next
// commit of dhcp (DISABLE, deleted hosts and the lease time included), nothing run.
TEST_F(Dhcp, RefusedChangesLeaveNothingStaged) {
    // A valid host, placed after a DISABLE or ahead of a bad part in several cases, so a refusal
    // must not stage what was already read.
    const std::string host = "<STATIC><MAC>00:11:22:33:44:66</MAC><IP>192.168.1.30</IP></STATIC>";
    // Snapshot of the committed file that every refusal must leave equal.
    const std::string before = committed("dhcp");
    struct Case {
        std::string doc;
        const char* message;
    } cases[] = {
        {"<DHCP><DISABLE>1</DISABLE>", "FORMAT ERROR"},
        {"<DHCP><DISABLE></DISABLE></DHCP>", "Invalid DISABLE arg"},
        {"<DHCP><DISABLE>2</DISABLE></DHCP>", "DISABLE arg 0/1"},
        {"<DHCP><DISABLE>-1</DISABLE>" + host + "</DHCP>", "DISABLE arg 0/1"},
        {"<DHCP><DISABLE>1</DISABLE>" + host + "<STATIC><MAC>00:11:22:33:44:77</MAC><IP>192.168.1</IP></STATIC>"
         "<LEASETIME>24</LEASETIME></DHCP>", "Static List"},
        {"<DHCP><STATIC><MAC>00:11:22:33:44:77</MAC></STATIC></DHCP>", "Static List"},
        {"<DHCP><STATIC><IP>192.168.1.3</IP></STATIC></DHCP>", "Static List"},
        {"<DHCP><STATIC><MAC></MAC><IP>192.168.1.3</IP></STATIC></DHCP>", "Static List"},
        // The MAC becomes part of dnsmasq's host entry: only a MAC address is taken.
        {"<DHCP><STATIC><MAC>00:11:22:33:44:55;reboot</MAC><IP>192.168.1.3</IP></STATIC></DHCP>", "Static List"},
        {"<DHCP><STATIC><MAC>$(reboot)</MAC><IP>192.168.1.3</IP></STATIC></DHCP>", "Static List"},
        {"<DHCP><STATIC><MAC>00:11:22:33:44:5g</MAC><IP>192.168.1.3</IP></STATIC></DHCP>", "Static List"},
        {"<DHCP><STATIC><MAC>00:11-22:33:44:55</MAC><IP>192.168.1.3</IP></STATIC></DHCP>", "Static List"},
        {"<DHCP><STATIC><MAC>00:11:22:33:44:55</MAC><IP>192.168.1.3 </IP></STATIC></DHCP>", "Static List"},
        {"<DHCP><DISABLE>1</DISABLE>" + host + "<LEASETIME>24</LEASETIME><ADDRPOOL><START>192.168.1.10</START>"
         "</ADDRPOOL></DHCP>", "Invalid address pool"},
        {"<DHCP><ADDRPOOL><END>192.168.1.10</END></ADDRPOOL></DHCP>", "Invalid address pool"},
        {"<DHCP><ADDRPOOL><START>192.168.2.10</START><END>192.168.1.20</END></ADDRPOOL></DHCP>",
         "Invalid address pool"},
        {"<DHCP><ADDRPOOL><START>192.168.1.10</START><END>10.0.0.1</END></ADDRPOOL></DHCP>", "Invalid address pool"},
        {"<DHCP><ADDRPOOL><START></START><END>192.168.1.20</END></ADDRPOOL></DHCP>", "Invalid address pool"},
        {"<DHCP><ADDRPOOL><START>pool</START><END>192.168.1.20</END></ADDRPOOL></DHCP>", "Invalid address pool"},
        // END below START would store a count of zero or less.
        {"<DHCP><DISABLE>0</DISABLE>" + host + "<ADDRPOOL><START>192.168.1.200</START><END>192.168.1.100</END>"
         "</ADDRPOOL></DHCP>", "Invalid address pool"},
        {"<DHCP><ADDRPOOL><START>192.168.1.101</START><END>192.168.1.100</END></ADDRPOOL></DHCP>",
         "Invalid address pool"},
        // Texts the store cannot keep as sent.
        {"<DHCP><DISABLE>1</DISABLE><LEASETIME>12&#10;list x</LEASETIME></DHCP>", "FORMAT ERROR"},
        {"<DHCP>" + host + "<ACTIVE>1&#1;</ACTIVE></DHCP>", "FORMAT ERROR"},
        {"<DHCP><LEASETIME>" + std::string(1024, '1') + "</LEASETIME></DHCP>", "FORMAT ERROR"},
    };
    // A deferred LAN restart is pending, so the loop also shows that a refusal neither carries it
    // out nor clears it.
    agent.lan_restart_pending = 1;
    for (const Case& c : cases) {
        HandlerResult r = post(c.doc);
        // Every refusal uses code 3, in the return value and in the envelope alike.
        EXPECT_EQ(r.rc, 3) << c.doc;
        EXPECT_EQ(r.reply, result_envelope(3, c.message)) << c.doc;
        EXPECT_TRUE(runner.commands.empty()) << c.doc << ": ran " << runner.commands.front();
        EXPECT_EQ(pending("dhcp"), "") << c.doc;
        EXPECT_EQ(committed("dhcp"), before) << c.doc;
    }
    EXPECT_EQ(agent.lan_restart_pending, 1);
}

// A pool whose offset or count would not fit the store's seven digits is refused, never cut.
TEST_F(Dhcp, PoolOffsetsBeyondSevenDigitsAreRefused) {
    lan("10.0.0.1", "255.0.0.0");
    EXPECT_EQ(post("<DHCP><ADDRPOOL><START>10.0.0.2</START><END>10.255.255.254</END></ADDRPOOL></DHCP>").reply,
              result_envelope(3, "Invalid address pool"));
    EXPECT_EQ(post("<DHCP><ADDRPOOL><START>10.200.0.2</START><END>10.200.0.9</END></ADDRPOOL></DHCP>").reply,
              result_envelope(3, "Invalid address pool"));
    EXPECT_EQ(pending("dhcp"), "");
    EXPECT_EQ(post("<DHCP><ADDRPOOL><START>10.1.0.0</START><END>10.1.1.0</END></ADDRPOOL></DHCP>").rc, 0);
    EXPECT_EQ(get("dhcp.lan.start"), "65536");
    EXPECT_EQ(get("dhcp.lan.limit"), "257");
}

// Expected run: settings and hosts staged, commit, then the network restart and firewall block
// owed to the deferred LAN change, and dnsmasq last; the limit is 199 - 100 + 1 = 100.
TEST_F(Dhcp, ChangeReplacesHostsAndCarriesOutTheDeferredLanRestartOnce) {
    // A LAN change stored with ACTIVE "1" leaves its restart to this change.
    ASSERT_EQ(call_post(agent, network_post, "/lan",
                        "<Network><PROTO><IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK><MTU>1400</MTU>"
                        "</PROTO><ACTIVE>1</ACTIVE></Network>").rc, 0);
    ASSERT_EQ(agent.lan_restart_pending, 1);

    const std::string doc =
        "<DHCP><DISABLE>1</DISABLE><STATIC><MAC>00:11:22:33:44:66</MAC><IP>192.168.1.30</IP></STATIC>"
        "<LEASETIME>24</LEASETIME><ADDRPOOL><START>192.168.1.100</START><END>192.168.1.199</END></ADDRPOOL></DHCP>";
    HandlerResult r = post(doc);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "");
    EXPECT_EQ(runner.commands,
              concat({{"uci set dhcp.lan.ignore=\"1\"", "/sbin/uci delete dhcp.@host[-1]",
                       "/sbin/uci delete dhcp.@host[-1]", "/sbin/uci add dhcp host",
                       "uci set dhcp.@host[-1].mac=\"00:11:22:33:44:66\"", "uci set dhcp.@host[-1].ip=\"192.168.1.30\"",
                       "uci set dhcp.lan.leasetime=\"24\"", "uci set dhcp.lan.start=\"100\"",
                       "uci set dhcp.lan.limit=\"100\"", "uci commit dhcp", kStopDhcpCheck, "killall udhcpc",
                       "/etc/init.d/network restart"},
                      kFirewallRestart,
                      {"/etc/init.d/dnsmasq restart"}}));
    // Carrying out the deferred restart clears the flag, and the commit leaves nothing staged.
    EXPECT_EQ(agent.lan_restart_pending, 0);
    EXPECT_EQ(pending("dhcp"), "");
    EXPECT_EQ(document(), settings(1, "<STATIC><MAC>00:11:22:33:44:66</MAC><IP>192.168.1.30</IP></STATIC>", 24,
                                   "192.168.1.100", "192.168.1.199"));

    // Once carried out, the same change restarts only the DHCP side.
    r = post(doc);
    EXPECT_EQ(r.rc, 0);
    // Only one host is stored now, so a single deletion runs before the add.
    EXPECT_EQ(non_uci_commands(), (Commands{"/sbin/uci delete dhcp.@host[-1]", "/sbin/uci add dhcp host",
                                            kStopDhcpCheck, "killall udhcpc", "/etc/init.d/dnsmasq restart"}));
}

// ACTIVE 1 holds back the DHCP restarts too: only the uci steps run and the pending LAN restart
// stays set. DISABLE 0 is stored as an empty ignore, not "0".
TEST_F(Dhcp, ActiveDefersEveryRestart) {
    agent.lan_restart_pending = 1;
    HandlerResult r = post("<DHCP><DISABLE>0</DISABLE><ACTIVE>1</ACTIVE></DHCP>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(runner.commands, (Commands{"uci set dhcp.lan.ignore=\"\"", "/sbin/uci delete dhcp.@host[-1]",
                                         "/sbin/uci delete dhcp.@host[-1]", "uci commit dhcp"}));
    EXPECT_EQ(agent.lan_restart_pending, 1);
    EXPECT_EQ(get("dhcp.lan.ignore"), "");
}

TEST_F(Dhcp, HostsPoolAndLeaseTimeEdges) {
    board("WA9344-SR V1.1");
    // Without STATIC every host goes; an empty LEASETIME and an empty pool keep what is stored; an
    // SR board restarts file sharing too.
    HandlerResult r = post("<DHCP><LEASETIME></LEASETIME><ADDRPOOL><START></START><END></END></ADDRPOOL></DHCP>");
    EXPECT_EQ(r.rc, 0);
    // Two deletions match the two hosts from SetUp, and nothing is added.
    EXPECT_EQ(non_uci_commands(),
              (Commands{"/sbin/uci delete dhcp.@host[-1]", "/sbin/uci delete dhcp.@host[-1]", kStopDhcpCheck,
                        "killall udhcpc", "/etc/init.d/dnsmasq restart", "/etc/init.d/samba stop",
                        "/etc/init.d/samba start"}));
    EXPECT_EQ(document(), settings(0, "", 12, "192.168.1.100", "192.168.1.249"));

    // Two hosts added in order; a one-address pool; MACs in either case and with "-".
    r = post("<DHCP><STATIC><MAC>AA-BB-CC-DD-EE-01</MAC><IP>192.168.1.40</IP></STATIC>"
             "<STATIC><MAC>aa:bb:cc:dd:ee:02</MAC><IP>192.168.1.41</IP></STATIC>"
             "<ADDRPOOL><START>192.168.1.50</START><END>192.168.1.50</END></ADDRPOOL></DHCP>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(document(), settings(0,
                                   "<STATIC><MAC>AA-BB-CC-DD-EE-01</MAC><IP>192.168.1.40</IP></STATIC>"
                                   "<STATIC><MAC>aa:bb:cc:dd:ee:02</MAC><IP>192.168.1.41</IP></STATIC>",
                                   12, "192.168.1.50", "192.168.1.50"));
    // START equal to END gives a limit of 50 - 50 + 1 = 1.
    EXPECT_EQ(get("dhcp.lan.limit"), "1");
    EXPECT_EQ(pending("dhcp"), "");
}

// The host deletions stop once the hosts counted before are gone, even when the store refuses
// them (here: nothing is deleted at all).
TEST_F(Dhcp, HostDeletionsAreBounded) {
    // With no uci command applied, the host count never drops; the handler still stops after
    // deleting the two hosts it counted before.
    runner.passthrough.clear();  // no uci command changes the store
    agent.dev.commands = &runner;
    HandlerResult r = post("<DHCP><ACTIVE>1</ACTIVE></DHCP>");
    EXPECT_EQ(r.rc, 0);
    // Without DISABLE, LEASETIME or a pool no uci set runs, and ACTIVE 1 defers every restart, so
    // only the deletions and the commit remain.
    EXPECT_EQ(runner.commands, (Commands{"/sbin/uci delete dhcp.@host[-1]", "/sbin/uci delete dhcp.@host[-1]",
                                         "uci commit dhcp"}));
}

TEST_F(Dhcp, CheckFunctions) {
    char text[] = "<P><START>192.168.1.2</START><END>192.168.1.254</END></P>";
    // The length leaves out the string's terminating null, hence sizeof - 1.
    RequestTree pool(text, sizeof text - 1);
    EXPECT_EQ(check_addr_pool(agent.dev, pool.root()), 0);
    uint32_t start = 0, limit = 0;
    pool_to_offsets(agent.dev, pool.root(), &start, &limit);
    EXPECT_EQ(start, 2u);
    // Start is the offset of .2 in the /24 LAN, and the limit is 254 - 2 + 1 = 253.
    EXPECT_EQ(limit, 253u);

    char hosts[] = "<D><STATIC><MAC>00:11:22:33:44:55</MAC><IP>1.2.3.4</IP></STATIC>"
                   "<STATIC><MAC>00:11:22:33:44:56</MAC><IP>1.2.3.5</IP></STATIC></D>";
    RequestTree list(hosts, sizeof hosts - 1);
    EXPECT_EQ(check_static_hosts(xml_child(list.root(), "STATIC")), 0);
    // A null host list is accepted, so a change without STATIC passes this check.
    EXPECT_EQ(check_static_hosts(nullptr), 0);
}

// ---- clients ----

class DhcpClients : public Dhcp {
protected:
    // Writes the leases file under the test root, then reads the client list through the GET
    // handler.
    HandlerResult clients(const std::string& leases) {
        root.write("/var/dhcp.leases", leases);
        return call_get(agent, dhcp_get, "/clients");
    }
};

// ctime_r renders the time with a trailing line feed, so each expected TIME ends in one; 64 bytes
// is more than the 26 it needs.
std::string expiry(long seconds) {
    time_t t = seconds;
    char buf[64];
    return ctime_r(&t, buf);
}

std::string client(const std::string& mac, const std::string& ip, const std::string& host, long when) {
    return "<CLIENTS><MAC>" + mac + "</MAC><IP>" + ip + "</IP><HOSTNAME>" + host + "</HOSTNAME><TIME>" +
           expiry(when) + "</TIME></CLIENTS>";
}

std::string clients_doc(const std::string& list, int count) {
    return kXml + "<DHCP>" + list + "<CLIENTS_NUM>" + std::to_string(count) + "</CLIENTS_NUM></DHCP>";
}

// Per the expected document, MACs are upper-cased, a "*" hostname is kept, fields past the fourth
// are not shown, and mode_switch is reset to 0 on every read, the failing one included.
TEST_F(DhcpClients, LeasesAndTheModeSwitchFlag) {
    agent.mode_switch = 3;
    HandlerResult r = clients("1893456000 8c:85:90:1a:2b:3c 192.168.1.135 iPhone 01:8c:85:90:1a:2b:3c\n"
                              "0 d0:c5:f3:44:55:66 192.168.1.142 * *\n");
    EXPECT_EQ(r.reply, clients_doc(client("8C:85:90:1A:2B:3C", "192.168.1.135", "iPhone", 1893456000) +
                                       client("D0:C5:F3:44:55:66", "192.168.1.142", "*", 0),
                                   2));
    EXPECT_EQ(agent.mode_switch, 0);
    EXPECT_TRUE(runner.commands.empty());

    // An empty file gives an empty list with a count of 0.
    EXPECT_EQ(clients("").reply, clients_doc("", 0));

    std::remove(root.file("/var/dhcp.leases").c_str());
    agent.mode_switch = 2;
    // A missing leases file answers code 5 with the system's error text for that failure.
    EXPECT_EQ(call_get(agent, dhcp_get, "/clients").reply, result_envelope(5, "No such file or directory"));
    EXPECT_EQ(agent.mode_switch, 0);
}

// Per the cases, a line is skipped when it has fewer than four fields, an expiry that is not all
// digits or that ctime cannot render, or any control character. Tabs, spaces and carriage returns
// all separate fields; MAC, IP and hostname are cut at 31, 47 and 127 characters; and the hostname
// is escaped as text, so "&amp;" becomes "&amp;amp;". A last line without a line feed still
// counts.
TEST_F(DhcpClients, HostileLinesAreReadWithinTheirBounds) {
    const std::string lease = "1893456000 aa:bb:cc:dd:ee:ff 192.168.1.9 host\n";
    const std::string ok = client("AA:BB:CC:DD:EE:FF", "192.168.1.9", "host", 1893456000);
    struct Case {
        const char* what;
        std::string file, list;
        int count;
    } cases[] = {
        {"missing fields", "\n1893456000\n1893456000 aa:bb\n1893456000 aa:bb 1.2.3.4\n   \n" + lease, ok, 1},
        {"non-numeric expiry", "never aa:bb 1.2.3.4 h\n-5 aa:bb 1.2.3.4 h\n1e9 aa:bb 1.2.3.4 h\n" + lease, ok, 1},
        {"expiry ctime cannot render", "99999999999999999 aa:bb 1.2.3.4 h\n" + std::string(40, '9') +
                                           " aa:bb 1.2.3.4 h\n" + lease, ok, 1},
        {"control characters", "1893456000 aa:bb 1.2.3.4 h" + std::string(1, '\x01') + "x\n1893456000 aa" +
                                   std::string(1, '\0') + "bb 1.2.3.4 h\n" + lease, ok, 1},
        {"fields cut at their widths",
         "1893456000 " + std::string(40, 'a') + " " + std::string(60, '1') + " " + std::string(150, 'h') + "\n",
         client(std::string(31, 'A'), std::string(47, '1'), std::string(127, 'h'), 1893456000), 1},
        // The rest of a line past 255 characters is dropped, never read as a lease of its own.
        {"over-long line", "1893456000 aa:bb:cc:dd:ee:01 192.168.1.7 " + std::string(250, 'x') +
                               " 1893456000 66:66:66:66:66:66 6.6.6.6 evil\n" + lease,
         client("AA:BB:CC:DD:EE:01", "192.168.1.7", std::string(127, 'x'), 1893456000) + ok, 2},
        {"markup and blanks", "1893456000\taa:bb:cc:dd:ee:ff \r 192.168.1.9  <b>&amp;\"'\r\n",
         client("AA:BB:CC:DD:EE:FF", "192.168.1.9", "&lt;b&gt;&amp;amp;&quot;&apos;", 1893456000), 1},
        {"last line without line feed", lease + "1893456000 aa:bb:cc:dd:ee:ff 192.168.1.9 host", ok + ok, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(clients(c.file).reply, clients_doc(c.list, c.count)) << c.what;
}

// Far more leases than the device ever holds still give one whole document.
TEST_F(DhcpClients, DocumentIsSizedForEveryLease) {
    // 3000 leases with 127-character hostnames push the reply past 524288 bytes, so the check
    // shows the reply is not capped at that size; the IP cycles through .0 to .255.
    std::string file, list;
    const std::string host(127, 'h');
    for (int i = 0; i < 3000; ++i) {
        file += "1893456000 aa:bb:cc:dd:ee:ff 192.168.1." + std::to_string(i % 256) + " " + host + "\n";
        list += client("AA:BB:CC:DD:EE:FF", "192.168.1." + std::to_string(i % 256), host, 1893456000);
    }
    HandlerResult r = clients(file);
    ASSERT_GT(r.reply.size(), 524288u);
    EXPECT_EQ(r.reply, clients_doc(list, 3000));
}

} // namespace
