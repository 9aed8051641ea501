// Clients and links against a temp store, canned tool output and a fake wireless library: the
// iwconfig parser, the throughput sampler, and the three documents byte for byte with the exact
// command lines they run, including tool output that is empty, garbage or holds XML specials.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/agent.h"
#include "platform/iwinfo.h"
#include "services/wireless/wireless.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// Every wireless reply starts with this declaration, with nothing between it and the root element.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// What the fake library knows of one interface.
struct FakeVap {
    std::vector<IwinfoAssocEntry> clients;
    bool assoc_fails = false;
    int channel = 0;  // non-zero: the interface answers its channel
};

// Hands out a backend only for interfaces listed in `vaps`. `finishes` counts `iwinfo_finish`
// calls, so tests can check how many interfaces were visited.
class FakeIwinfo : public Iwinfo {
public:
    std::map<std::string, FakeVap> vaps;  // interfaces without an entry have no backend
    int finishes = 0;

    std::unique_ptr<IwinfoBackend> iwinfo_backend(const std::string& ifname) override {
        auto it = vaps.find(ifname);
        if (it == vaps.end()) return nullptr;
        // The backend takes its own copy of the entry at creation, so a later change to `vaps`
        // does not reach a backend that already exists.
        return std::make_unique<Backend>(it->second);
    }
    void iwinfo_finish() override { ++finishes; }

private:
    struct Backend : IwinfoBackend {
        explicit Backend(FakeVap v) : vap(std::move(v)) {}
        int channel(int& out) override {
            out = vap.channel;
            // A zero channel reports failure (1) and a non-zero one reports success (0).
            return vap.channel ? 0 : 1;
        }
        int freqlist(std::vector<IwinfoFreqEntry>& out) override {
            // One blank frequency entry when a channel is set, and none otherwise.
            out.assign(vap.channel ? 1 : 0, IwinfoFreqEntry{});
            return 0;
        }
        int assoclist(std::vector<IwinfoAssocEntry>& out) override {
            if (vap.assoc_fails) return 1;
            out = vap.clients;
            return 0;
        }
        // The power and scan calls always report failure.
        int txpower(int&) override { return 1; }
        int txpower_offset(int&) override { return 1; }
        int txpwrlist(std::vector<IwinfoTxpwrEntry>&) override { return 1; }
        int scanlist(std::vector<IwinfoScanEntry>&) override { return 1; }
        FakeVap vap;
    };
};

// Builds a client with MAC 8C:85:90:1A:2B:<last> and noise fixed at -95, which shows as
// `<NOISE>-95 dBm</NOISE>`. `inactive` appears as ASS_TIME.
IwinfoAssocEntry client(uint8_t last, int8_t signal, uint32_t inactive, IwinfoRateEntry rx, IwinfoRateEntry tx) {
    IwinfoAssocEntry e;
    const uint8_t mac[6] = {0x8c, 0x85, 0x90, 0x1a, 0x2b, last};
    std::copy(mac, mac + 6, e.mac);
    e.signal = signal;
    e.noise = -95;
    e.inactive = inactive;
    e.rx_rate = rx;
    e.tx_rate = tx;
    return e;
}

// The wireless package: eight VAPs with ids 00..03, 10..13, in AP mode unless extra says more.
std::string wireless_package(const std::map<int, std::string>& extra = {}) {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += "config wifi-iface\n\toption device 'wifi" + std::to_string(i / 4) + "'\n\toption id '" +
                std::to_string(i / 4) + std::to_string(i % 4) + "'\n";
        auto it = extra.find(i);
        text += it != extra.end() ? it->second : "\toption mode 'ap'\n";
        text += "\n";
    }
    return text;
}

// An Atheros iwconfig read-out.
std::string iwconfig(const std::string& ap, const std::string& quality = "94/94", const std::string& signal = "-45",
                     const std::string& rate = "300 Mb/s") {
    // The access point value is followed by three spaces. The parser keeps them: the expected peer
    // texts end in "   ".
    return "ath0      IEEE 802.11ng  ESSID:\"Office\"  \n"
           "          Mode:Managed  Frequency:2.437 GHz  Access Point: " + ap + "   \n"
           "          Bit Rate:" + rate + "   Tx-Power=20 dBm   \n"
           "          RTS thr:off   Fragment thr:off\n"
           "          Link Quality=" + quality + "  Signal level=" + signal + " dBm  Noise level=-95 dBm\n"
           "          Rx invalid nwid:0  Rx invalid crypt:0  Rx invalid frag:0\n\n";
}

std::string ifconfig(const std::string& rx, const std::string& tx) {
    // Both byte counters are on one line, RX first, which is the line the station sampler reads.
    return "ath1      Link encap:Ethernet  HWaddr 00:0C:43:E1:76:23  \n"
           "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
           "          RX bytes:" + rx + " (1.2 KiB)  TX bytes:" + tx + " (5.5 KiB)\n";
}

// Installs the fake library and a dual-band AP3200-XD board in sys_mode 1, with all eight VAPs in
// AP mode.
class WirelessClients : public StoreFixture {
protected:
    void SetUp() override {
        agent.dev.wireless = &iwinfo;
        system_config("AP3200-XD V1.0", "DUALBAND", "1");
        package("wireless", wireless_package());
    }
    void system_config(const std::string& hardver, const std::string& submode, const std::string& mode) {
        package("system", "config system\n\toption hardver '" + hardver + "'\n\toption submode '" + submode +
                              "'\n\toption sys_mode '" + mode + "'\n");
    }
    std::string get(const std::string& subpath) {
        runner.clear();
        // Clears the runner first, so `commands` holds only this read, and requires rc 0 for every
        // sub-path fetched this way.
        HandlerResult r = call_get(agent, wireless_get, subpath);
        EXPECT_EQ(r.rc, 0) << subpath;
        return r.reply;
    }
    // Canned stdout for one exact command line. A command without an entry is treated as one that
    // cannot be started.
    void output(const std::string& command, const std::string& text) { runner.outputs[command] = text; }

    FakeIwinfo iwinfo;
};

// ---- iwconfig ----

TEST_F(WirelessClients, IwconfigParser) {
    // Gives ath0 a channel, so every linked case reads "6".
    iwinfo.vaps["ath0"].channel = 6;
    struct Case {
        const char* why;
        std::string output;
        bool keyerr_file, key_error_test;
        IwconfigLink want;
    } cases[] = {
        {"linked", iwconfig("00:1F:A4:52:0C:30"), false, true,
         {1, "00:1F:A4:52:0C:30   ", "6", "-45", "300 Mb/s", "100"}},
        {"quality 47/94, rate up to its s", iwconfig("00:1F:A4:52:0C:30", "47/94", "-61", "54 Mb/s"), false, true,
         {1, "00:1F:A4:52:0C:30   ", "6", "-61", "54 Mb/s", "50"}},
        {"quality 70/100", iwconfig("x", "70/100"), false, true, {1, "x   ", "6", "-45", "300 Mb/s", "70"}},
        {"quality out of 0 counts out of 94", iwconfig("x", "47/0"), false, true, {1, "x   ", "6", "-45", "300 Mb/s", "50"}},
        {"quality without a maximum", iwconfig("x", "47"), false, true, {1, "x   ", "6", "-45", "300 Mb/s", "50"}},
        {"quality that is no number", iwconfig("x", "-5/94"), false, true, {1, "x   ", "6", "-45", "300 Mb/s", "0"}},
        {"not associated: reading stops", iwconfig("Not-Associated"), false, true,
         {0, "Not-Associated   ", "", "", "", ""}},
        {"key error: reading stops at the access point", iwconfig("00:1F:A4:52:0C:30"), true, true,
         {2, "", "", "", "", ""}},
        {"the key error file only counts for the station read-out", iwconfig("00:1F:A4:52:0C:30"), true, false,
         {1, "00:1F:A4:52:0C:30   ", "6", "-45", "300 Mb/s", "100"}},
        {"nothing", "", false, true, {}},
        {"garbage", "\x01\x02 Access Point\nSignal level\nBit Rate\n", false, true, {}},
        {"label at the end of the line", "Access Point:\nSignal level=\nBit Rate:\nLink Quality=", false, true,
         {1, "", "6", "", "", "0"}},
        {"texts cut at 31 characters", "Access Point: " + std::string(40, 'A') + "\nSignal level=" +
         std::string(40, '9') + "\nBit Rate:" + std::string(40, 'M') + "\n", false, true,
         {1, std::string(31, 'A'), "6", std::string(31, '9'), std::string(31, 'M'), ""}},
        {"lines are read in pieces of 255", std::string(255, ' ') + "Access Point: AA:BB\n", false, true,
         {1, "AA:BB", "6", "", "", ""}},
        {"a label split between two pieces is not seen", std::string(250, ' ') + "Access Point: AA:BB\n", false,
         true, {}},
        {"text ends at a NUL byte", std::string("Access Point: AA\0:BB\nSignal level=-1 \n", 38), false, true,
         {1, "AA", "6", "", "", ""}},
    };
    for (const Case& c : cases) {
        // Removes the key error file before each case, so one case's file cannot reach the next.
        std::remove(root.file("/tmp/keyerr").c_str());
        if (c.keyerr_file) root.write("/tmp/keyerr", "");
        IwconfigLink got = parse_iwconfig(agent.dev, "ath0", c.output, c.key_error_test);
        EXPECT_EQ(got.state, c.want.state) << c.why;
        EXPECT_EQ(got.peer, c.want.peer) << c.why;
        EXPECT_EQ(got.channel, c.want.channel) << c.why;
        EXPECT_EQ(got.signal, c.want.signal) << c.why;
        EXPECT_EQ(got.rate, c.want.rate) << c.why;
        EXPECT_EQ(got.quality, c.want.quality) << c.why;
    }
    // An interface whose library gives no channel: linked, with no channel text.
    EXPECT_EQ(parse_iwconfig(agent.dev, "ath1", iwconfig("x"), false).channel, "");
}

// ---- throughput ----

TEST(WirelessThroughput, Formats) {
    // Below 1048576 the value is split by 1024 into a whole part and a remainder. The remainder is
    // printed with at least three digits, so 1048575 gives 1023 and 1023, which shows as
    // "1023.1023".
    EXPECT_EQ(format_throughput(0), "0.000 Kbps");
    EXPECT_EQ(format_throughput(1024000), "1000.000 Kbps");
    EXPECT_EQ(format_throughput(1048575), "1023.1023 Kbps");  // the remainder is in 1024ths
    // From 1048576 the value is split by 1048576, and the remainder is shown in 1024ths. For
    // example 1049600 gives 1 and 1024/1024=1, which shows as "1.001".
    EXPECT_EQ(format_throughput(1048576), "1.000 Mbps");
    EXPECT_EQ(format_throughput(1049600), "1.001 Mbps");
    EXPECT_EQ(format_throughput(2097152), "2.000 Mbps");
    EXPECT_EQ(format_throughput(4294967295u), "4095.1023 Mbps");
}

// Each step's expected text follows from bytes per millisecond times 8000, passed to the
// formatter. For example 256000 bytes in 2000 ms is 128 bytes/ms, which gives 1024000 and so
// "1000.000 Kbps".
TEST(WirelessThroughput, SamplesInOrder) {
    struct Step {
        const char* why;
        int radio;
        WallTime now;
        const char *tx, *rx;
        int rc;
        const char *tx_out, *rx_out;
    } steps[] = {
        {"the first sample counts from zero time and zero counts", 0, {1000, 0}, "1000", "0", 0, "0.000 Kbps",
         "0.000 Kbps"},
        {"2 s and 256000 bytes: 128 bytes/ms", 0, {1002, 0}, "257000", "0", 0, "1000.000 Kbps", "0.000 Kbps"},
        {"a counter that drops restarts from its new value", 0, {1003, 0}, "100", "8000", 0, "0.000 Kbps",
         "62.512 Kbps"},
        {"and counts on from there", 0, {1004, 0}, "128100", "8000", 0, "1000.000 Kbps", "0.000 Kbps"},
        {"the clock went back: nothing counted", 0, {1003, 500000}, "999999999", "999999999", 1, "0.000 Kbps",
         "0.000 Kbps"},
        {"the time went back with it; counts were kept", 0, {1004, 500000}, "256100", "8000", 0, "1000.000 Kbps",
         "0.000 Kbps"},
        {"microseconds below the last: 900 ms", 0, {1005, 400000}, "371300", "8000", 0, "1000.000 Kbps",
         "0.000 Kbps"},
        {"no time passed counts as 1 ms", 0, {1005, 400000}, "371308", "9000", 0, "62.512 Kbps", "7.644 Mbps"},
        {"radio 1 has a slot of its own", 1, {1005, 400000}, "5", "5", 0, "0.000 Kbps", "0.000 Kbps"},
        {"radio 2 uses slot 0", 2, {1006, 400000}, "499308", "9000", 0, "1000.000 Kbps", "0.000 Kbps"},
        {"over 2^31 ms: the 32-bit interval wraps and reads 0", 0, {1006 + 2147484, 400000}, "999999999", "9000", 0,
         "0.000 Kbps", "0.000 Kbps"},
        {"text that is not a number counts 0: a reset", 0, {1006 + 2147485, 400000}, "garbage", "", 0, "0.000 Kbps",
         "0.000 Kbps"},
    };
    // A fresh state holds zero time and zero counts in every slot, which is why the first sample
    // measures from there.
    WirelessState state;
    for (const Step& s : steps) {
        std::string tx, rx;
        EXPECT_EQ(throughput_sample(state, s.radio, s.tx, s.rx, tx, rx, s.now), s.rc) << s.why;
        EXPECT_EQ(tx, s.tx_out) << s.why;
        EXPECT_EQ(rx, s.rx_out) << s.why;
    }
    // Slot 0 was reset by the text that is not a number, while slot 1 kept radio 1's only sample.
    EXPECT_EQ(state.throughput[0].tx, 0u);
    EXPECT_EQ(state.throughput[1].tx, 5u);
}

// ---- associations ----

class Associations : public WirelessClients {
protected:
    // The ARP table maps the lower-case MAC of client 3C to an IP, which appears in upper case in
    // the reply. The other clients get an empty IP.
    void SetUp() override {
        WirelessClients::SetUp();
        root.write("/proc/net/arp",
                   "IP address       HW type     Flags       HW address            Mask     Device\n"
                   "192.168.1.135    0x1         0x2         8c:85:90:1a:2b:3c     *        br-lan\n");
        iwinfo.vaps["ath0"].clients = {
            client(0x3c, -50, 120, {270000, 15, 1, 0}, {300000, 15, 1, 1}),
            client(0x66, -57, 4294967295u, {0, -1, 0, 0}, {54000, -1, 0, 0}),
        };
        iwinfo.vaps["ath01"].clients = {client(0x01, -60, 10, {1000, -1, 0, 0}, {1000, -1, 0, 0})};  // station
        iwinfo.vaps["ath02"].clients = {client(0x02, -61, 20, {6500, 0, 0, 1}, {6500, 0, 0, 0})};
        // VAP 10's list call fails, VAP 11 has an empty list, and VAPs 03 and 13 have no backend:
        // none of them appears in the reply.
        iwinfo.vaps["ath1"].assoc_fails = true;
        iwinfo.vaps["ath11"];  // no clients
        iwinfo.vaps["ath12"].clients = {client(0x0a, -70, 5, {866700, 9, 1, 1}, {780000, 9, 1, 0}),
                                        client(0x0b, -71, 6, {1000, -1, 0, 0}, {1000, -1, 0, 0})};
        // VAP 12 starts with NAWDS on and repeater 0A listed.
        vaps("1");
    }
    // VAP 12's NAWDS flag; its repeater is stored in lower case.
    void vaps(const std::string& nawds) {
        package("wireless", wireless_package({
            {0, "\toption mode 'ap'\n\toption ssid 'Cafe <&> \"1\"'\n"},
            {1, "\toption mode 'sta'\n\toption ssid 'Uplink'\n"},
            {2, "\toption mode 'ap'\n\toption ssid '\xD6\xD0\xCE\xC4'\n"},  // GB2312
            {6, "\toption mode 'ap'\n\toption ssid 'Five'\n\toption nawds_mode '" + nawds + "'\n"
                "\tlist nawds_add_repeater '8c:85:90:1a:2b:0a'\n"},
        }));
    }
};

const std::string kClient3c =
    "<CLIENT><SSID>Cafe &lt;&amp;&gt; &quot;1&quot;</SSID><MAC>8C:85:90:1A:2B:3C</MAC><IP>192.168.1.135</IP>"
    "<SIGNAL>-50 dBm</SIGNAL><NOISE>-95 dBm</NOISE><RX_RATE>270.0 MBit/s, MCS 15, 40MHz</RX_RATE>"
    "<TX_RATE>300.0 MBit/s, MCS 15, 40MHz, short GI</TX_RATE><ASS_TIME>120</ASS_TIME></CLIENT>";
const std::string kClient66 =
    "<CLIENT><SSID>Cafe &lt;&amp;&gt; &quot;1&quot;</SSID><MAC>8C:85:90:1A:2B:66</MAC><IP></IP>"
    "<SIGNAL>-57 dBm</SIGNAL><NOISE>-95 dBm</NOISE><RX_RATE>unknown</RX_RATE><TX_RATE>54.0 MBit/s</TX_RATE>"
    "<ASS_TIME>4294967295</ASS_TIME></CLIENT>";
const std::string kClient02 =
    "<CLIENT><SSID>\xE4\xB8\xAD\xE6\x96\x87</SSID><MAC>8C:85:90:1A:2B:02</MAC><IP></IP><SIGNAL>-61 dBm</SIGNAL>"
    "<NOISE>-95 dBm</NOISE><RX_RATE>6.5 MBit/s, MCS 0, 20MHz, short GI</RX_RATE>"
    "<TX_RATE>6.5 MBit/s, MCS 0, 20MHz</TX_RATE><ASS_TIME>20</ASS_TIME></CLIENT>";
std::string client5(const std::string& last, int signal, int time, const std::string& rx, const std::string& tx) {
    return "<CLIENT><SSID>Five</SSID><MAC>8C:85:90:1A:2B:" + last + "</MAC><IP></IP><SIGNAL>" +
           std::to_string(signal) + " dBm</SIGNAL><NOISE>-95 dBm</NOISE><RX_RATE>" + rx + "</RX_RATE><TX_RATE>" +
           tx + "</TX_RATE><ASS_TIME>" + std::to_string(time) + "</ASS_TIME></CLIENT>";
}
const std::string kClient0a = client5("0A", -70, 5, "866.7 MBit/s, MCS 9, 40MHz, short GI", "780.0 MBit/s, MCS 9, 40MHz");
const std::string kClient0b = client5("0B", -71, 6, "1.0 MBit/s", "1.0 MBit/s");

TEST_F(Associations, EveryVapWithClients) {
    // VAP 01 is a station (skipped), 03 has no backend, 10's list fails, 11's is empty: none listed.
    std::string expected = kXml + "<WIRELESS>"
        "<VAP><VAP_ID>00</VAP_ID>" + kClient3c + kClient66 + "<VCLIENTS_NUM>2</VCLIENTS_NUM></VAP>"
        "<VAP><VAP_ID>02</VAP_ID>" + kClient02 + "<VCLIENTS_NUM>1</VCLIENTS_NUM></VAP>"
        "<VAP><VAP_ID>12</VAP_ID>" + kClient0a + kClient0b + "<VCLIENTS_NUM>2</VCLIENTS_NUM></VAP>"
        "<CLIENTS_NUM>5</CLIENTS_NUM></WIRELESS>";
    EXPECT_EQ(get("/associate"), expected);
    // Seven non-station VAPs, each finished once, plus the final call: 8 in all.
    EXPECT_EQ(iwinfo.finishes, 7 + 1);  // after every VAP but the station, and once at the end
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(Associations, RepeatersOfModeFiveAreNoClients) {
    // In sys_mode 5, with NAWDS on VAP 12, the listed repeater is dropped. This leaves VAP 12 with
    // one client and four in total.
    system_config("AP3200-XD V1.0", "DUALBAND", "5");
    // The repeater is stored in lower case; it is still the client 8C:85:90:1A:2B:0A.
    std::string doc = get("/associate");
    EXPECT_NE(doc.find("<VAP><VAP_ID>12</VAP_ID>" + kClient0b + "<VCLIENTS_NUM>1</VCLIENTS_NUM></VAP>"
                       "<CLIENTS_NUM>4</CLIENTS_NUM></WIRELESS>"),
              std::string::npos)
        << doc;
    // Without NAWDS on that VAP, or in another mode, the peer is a client like the others.
    for (auto [mode, nawds] : {std::pair{"5", "0"}, {"4", "1"}}) {
        // Mode 5 with NAWDS off, or mode 4 with NAWDS on, keeps both clients of VAP 12.
        system_config("AP3200-XD V1.0", "DUALBAND", mode);
        vaps(nawds);
        EXPECT_NE(get("/associate").find(kClient0a + kClient0b + "<VCLIENTS_NUM>2</VCLIENTS_NUM>"), std::string::npos)
            << mode << nawds;
    }
}

TEST_F(Associations, SingleFiveGigahertzUnitListsRadioOneOnly) {
    // A SINGLE5G board lists only radio 1's four VAPs, so there are 4 finishes plus the final one.
    system_config("AP3200-XD V1.0", "SINGLE5G", "1");
    EXPECT_EQ(get("/associate"), kXml + "<WIRELESS><VAP><VAP_ID>12</VAP_ID>" + kClient0a + kClient0b +
                                     "<VCLIENTS_NUM>2</VCLIENTS_NUM></VAP><CLIENTS_NUM>2</CLIENTS_NUM></WIRELESS>");
    EXPECT_EQ(iwinfo.finishes, 4 + 1);
}

TEST_F(Associations, NoLibraryNoArpTable) {
    // Without a library and without an ARP table, the reply still closes with a count of 0.
    agent.dev.wireless = nullptr;
    std::remove(root.file("/proc/net/arp").c_str());
    EXPECT_EQ(get("/associate"), kXml + "<WIRELESS><CLIENTS_NUM>0</CLIENTS_NUM></WIRELESS>");
}

// ---- links ----

const std::string kEmptyLinks = kXml + "<WIRELESS></WIRELESS>";

// SIGNAL always gets " dBm" appended, so an empty signal still reads " dBm". `rest` holds the rate
// or traffic elements that follow RATE.
std::string link_vap(const std::string& id, const std::string& essid, const std::string& link, const std::string& mac,
                     const std::string& channel, const std::string& signal, const std::string& rate,
                     const std::string& rest) {
    return "<VAP><ID>" + id + "</ID><ESSID>" + essid + "</ESSID><LINK>" + link + "</LINK><MAC>" + mac +
           "</MAC><CHANNEL>" + channel + "</CHANNEL><SIGNAL>" + signal + " dBm</SIGNAL><RATE>" + rate + "</RATE>" +
           rest + "</VAP>";
}

std::string rates(const std::string& q, const std::string& tx, const std::string& rx, const std::string& tput_tx,
                  const std::string& tput_rx) {
    return "<LINKQ>" + q + "</LINKQ><TXRATE>" + tx + "</TXRATE><RXRATE>" + rx + "</RXRATE><TXTHPUT>" + tput_tx +
           "</TXTHPUT><RXTHPUT>" + tput_rx + "</RXTHPUT>";
}

// The double space after the pipe is part of the command, and commands are compared byte for byte.
const std::string kWlan1Tx = "wlanconfig ath1 list |  awk 'NR==2 {print $4}'";
const std::string kWlan1Rx = "wlanconfig ath1 list |  awk 'NR==2 {print $5}'";
const std::string kWlan0Tx = "wlanconfig ath0 list |  awk 'NR==2 {print $4}'";
const std::string kWlan0Rx = "wlanconfig ath0 list |  awk 'NR==2 {print $5}'";

class StationLink : public WirelessClients {
protected:
    // Radio 1's primary VAP (id 10) is the station, and radio 0 stays an access point.
    void SetUp() override {
        WirelessClients::SetUp();
        iwinfo.vaps["ath0"].channel = 6;
        iwinfo.vaps["ath1"].channel = 149;
        // Radio 1's primary VAP is a station; radio 0's stays an access point.
        package("wireless", wireless_package({{4, "\toption mode 'sta'\n\toption ssid 'Up<link>'\n"}}));
        output("iwconfig ath1", iwconfig("00:1F:A4:52:0C:30", "47/94", "-61", "130 Mb/s"));
        output("ifconfig ath1", ifconfig("1234", "5678"));
        output(kWlan1Tx, "144M\n");
        output(kWlan1Rx, "130M\n");
        // The last sample saw these counts: this one has nothing to count, whatever the time.
        agent.wireless.throughput[1] = {1, 0, 5678, 1234};
    }
};

TEST_F(StationLink, LinkedNotLinkedAndKeyError) {
    // Quality 47/94 reads 50. The wlanconfig texts lose their line end. The throughput is 0
    // because the counts match the last sample.
    const std::string linked_rates = rates("50", "144M", "130M", "0.000 Kbps", "0.000 Kbps");
    EXPECT_EQ(get("/stainfo"), kXml + "<WIRELESS>" +
                                   link_vap("10", "Up&lt;link&gt;", "1", "00:1F:A4:52:0C:30   ", "149", "-61",
                                            "130 Mb/s", linked_rates) +
                                   "</WIRELESS>");
    // On the dual-band AP3200 board, radio 1's read-out starts by enabling offload statistics on
    // wifi1.
    EXPECT_EQ(runner.commands, (Commands{"iwpriv wifi1 enable_ol_stats 1", "iwconfig ath1", "ifconfig ath1",
                                         kWlan1Tx, kWlan1Rx}));
    EXPECT_EQ(agent.wireless.station_tx_thput, "0.000 Kbps");

    // Not linked: empty link fields and the previous station elements again, without running them.
    output("iwconfig ath1", iwconfig("Not-Associated"));
    const std::string unlinked = kXml + "<WIRELESS>" + link_vap("10", "Up&lt;link&gt;", "0", "", "", "", "",
                                                                linked_rates) + "</WIRELESS>";
    // Not linked: only `iwpriv` and `iwconfig` run, and the rate elements are the ones kept from
    // the last linked read.
    EXPECT_EQ(get("/stainfo?active=1"), unlinked);
    EXPECT_EQ(runner.commands, (Commands{"iwpriv wifi1 enable_ol_stats 1", "iwconfig ath1"}));

    // A key error: LINK 2, nothing after the access point read.
    output("iwconfig ath1", iwconfig("00:1F:A4:52:0C:30"));
    // The key error file turns a linked `iwconfig` output into LINK 2, with empty link fields.
    root.write("/tmp/keyerr", "");
    EXPECT_EQ(get("/stainfo"), kXml + "<WIRELESS>" + link_vap("10", "Up&lt;link&gt;", "2", "", "", "", "",
                                                              linked_rates) + "</WIRELESS>");
}

TEST_F(StationLink, NothingBeforeTheFirstLinkAndUnusableToolOutput) {
    output("iwconfig ath1", iwconfig("Not-Associated"));
    // Before any linked read there are no kept rate elements, so nothing follows RATE.
    EXPECT_EQ(get("/stainfo"), kXml + "<WIRELESS>" + link_vap("10", "Up&lt;link&gt;", "0", "", "", "", "", "") +
                                   "</WIRELESS>");

    // Linked, but ifconfig shows no counters and wlanconfig prints nothing, garbage or specials.
    output("iwconfig ath1", iwconfig("<AP>", "47/94", "&", "1<s"));
    runner.outputs.erase("ifconfig ath1");
    output(kWlan1Tx, "");
    output(kWlan1Rx, "garbage\n");
    EXPECT_EQ(get("/stainfo"), kXml + "<WIRELESS>" +
                                   link_vap("10", "Up&lt;link&gt;", "1", "&lt;AP&gt;   ", "149", "&amp;", "1&lt;s",
                                            rates("50", "0Mbps", "0Mbps", "", "")) +
                                   "</WIRELESS>");
    runner.outputs.erase(kWlan1Tx);  // cannot be started
    output(kWlan1Rx, "9<M" + std::string(100, 'M') + "\n");
    // A wlanconfig text that can be read is cut to 63 characters ("9<M" plus 60 M) and then
    // escaped.
    EXPECT_NE(get("/stainfo").find(rates("50", "0Mbps", "9&lt;M" + std::string(60, 'M'), "", "")), std::string::npos);
    // ifconfig's first line holding both counters feeds the sampler.
    output("ifconfig ath1", "RX bytes:1 (1 B)\n" + ifconfig("1234", "5678") + ifconfig("0", "0"));
    EXPECT_NE(get("/stainfo").find("<TXTHPUT>0.000 Kbps</TXTHPUT><RXTHPUT>0.000 Kbps</RXTHPUT>"), std::string::npos);
    EXPECT_EQ(agent.wireless.throughput[1].tx, 5678u);
}

TEST_F(StationLink, WhichRadioIsReported) {
    struct Case {
        const char* why;
        std::map<int, std::string> vaps;
        std::string hardver, submode;
        Commands commands;  // the first of each radio's read-out
        const char* id;     // null: the empty answer
    } cases[] = {
        {"both stations: radio 0 only", {{0, "\toption mode 'sta'\n"}, {4, "\toption mode 'sta'\n"}},
         "AP3200-XD V1.0", "DUALBAND", {"iwconfig ath0", "ifconfig ath0", kWlan0Tx, kWlan0Rx}, "00"},
        {"radio 0 disabled", {{0, "\toption mode 'sta'\n\toption disabled '1'\n"}, {4, "\toption mode 'sta'\n"}},
         "AP3200-XD V1.0", "DUALBAND",
         {"iwpriv wifi1 enable_ol_stats 1", "iwconfig ath1", "ifconfig ath1", kWlan1Tx, kWlan1Rx}, "10"},
        {"disabled other than 1 does not count", {{4, "\toption mode 'sta'\n\toption disabled '0'\n"}},
         "AP9531-XD V1.0", "FATAP", {"iwconfig ath1", "ifconfig ath1", kWlan1Tx, kWlan1Rx}, "10"},
        {"single-5G unit: radio 0 asks the offload radio", {{0, "\toption mode 'sta'\n"}}, "AP3200-XD V1.0",
         "SINGLE5G", {"iwpriv wifi1 enable_ol_stats 1", "iwconfig ath0", "ifconfig ath0", kWlan0Tx, kWlan0Rx}, "00"},
        {"no station", {}, "AP3200-XD V1.0", "DUALBAND", {}, nullptr},
        {"a station that is not primary", {{5, "\toption mode 'sta'\n"}}, "AP3200-XD V1.0", "DUALBAND", {}, nullptr},
    };
    output("iwconfig ath0", iwconfig("00:1F:A4:52:0C:31"));
    output("ifconfig ath0", ifconfig("1", "2"));
    for (const Case& c : cases) {
        system_config(c.hardver, c.submode, "1");
        package("wireless", wireless_package(c.vaps));
        std::string doc = get("/stainfo");
        EXPECT_EQ(runner.commands, c.commands) << c.why;
        if (!c.id) {
            EXPECT_EQ(doc, kEmptyLinks) << c.why;
            continue;
        }
        // The reply starts with exactly one VAP, with an empty ESSID because these packages set
        // none, and LINK 1.
        EXPECT_EQ(doc.rfind(kXml + "<WIRELESS><VAP><ID>" + c.id + "</ID><ESSID></ESSID><LINK>1</LINK>", 0), 0u) << c.why;
        EXPECT_EQ(doc.find("</VAP><VAP>"), std::string::npos) << c.why;
    }
}

class ApLink : public WirelessClients {
protected:
    void SetUp() override {
        // Both radios have a primary AP VAP. The slots hold the same counts as the canned sysfs
        // counters, so every throughput reads 0.
        WirelessClients::SetUp();
        iwinfo.vaps["ath0"].channel = 6;
        iwinfo.vaps["ath1"].channel = 149;
        package("wireless", wireless_package({{0, "\toption mode 'ap'\n\toption ssid 'Office & <Co>'\n"},
                                              {4, "\toption mode 'ap'\n\toption ssid 'Office-5G'\n"}}));
        output("iwconfig ath0", iwconfig("00:0C:43:E1:76:22", "94/94", "-45", "300 Mb/s"));
        output("iwconfig ath1", iwconfig("00:0C:43:E1:76:23", "70/100", "-50", "866.7 Mb/s"));
        counters(0, "5000\n", "4000\n", "50\n", "40\n");
        counters(1, "7000\n", "6000\n", "70\n", "60\n");
        agent.wireless.throughput[0] = {1, 0, 5000, 4000};
        agent.wireless.throughput[1] = {1, 0, 7000, 6000};
    }
    // Each radio's four sysfs counters are read with `cat`, and the canned text is returned as is,
    // including its line end.
    void counters(int radio, const char* tx, const char* rx, const char* txp, const char* rxp) {
        std::string dir = std::string("cat /sys/class/net/ath") + (radio ? "1" : "0") + "/statistics/";
        output(dir + "tx_bytes", tx);
        output(dir + "rx_bytes", rx);
        output(dir + "tx_packets", txp);
        output(dir + "rx_packets", rxp);
    }
    static Commands reads(int radio) {
        std::string i = radio ? "ath1" : "ath0";
        return {"iwconfig " + i, "cat /sys/class/net/" + i + "/statistics/tx_bytes",
                "cat /sys/class/net/" + i + "/statistics/rx_bytes", "cat /sys/class/net/" + i + "/statistics/tx_packets",
                "cat /sys/class/net/" + i + "/statistics/rx_packets"};
    }
};

std::string traffic(const std::string& tx, const std::string& rx, const std::string& txp, const std::string& rxp,
                    const std::string& tput = "0.000 Kbps") {
    return "<TXBYTES>" + tx + "</TXBYTES><RXBYTES>" + rx + "</RXBYTES><TXPKTS>" + txp + "</TXPKTS><RXPKTS>" + rxp +
           "</RXPKTS><TXTHPUT>" + tput + "</TXTHPUT><RXTHPUT>" + tput + "</RXTHPUT>";
}

TEST_F(ApLink, BothRadios) {
    // The counters keep the line end they are read with.
    EXPECT_EQ(get("/nonstainfo?active=1"),
              kXml + "<WIRELESS>" +
                  link_vap("00", "Office &amp; &lt;Co&gt;", "1", "00:0C:43:E1:76:22   ", "6", "-45", "300 Mb/s",
                           traffic("5000\n", "4000\n", "50\n", "40\n")) +
                  link_vap("10", "Office-5G", "1", "00:0C:43:E1:76:23   ", "149", "-50", "866.7 Mb/s",
                           traffic("7000\n", "6000\n", "70\n", "60\n")) +
                  "</WIRELESS>");
    // Radio 0 is read before radio 1, and only radio 1 needs the offload step.
    Commands expected = reads(0);
    expected.push_back("iwpriv wifi1 enable_ol_stats 1");
    for (const std::string& c : reads(1)) expected.push_back(c);
    EXPECT_EQ(runner.commands, expected);
}

TEST_F(ApLink, UnusableCountersReadZero) {
    package("wireless", wireless_package({{0, "\toption mode 'ap'\n\toption disabled '1'\n"},
                                          {4, "\toption mode 'ap'\n\toption ssid 'Office-5G'\n"}}));
    // With VAP 00 disabled, only radio 1 is reported.
    system_config("AP9531-XD V1.0", "FATAP", "1");  // a one-radio board: no offload statistics to ask for
    // tx_bytes prints nothing, rx_bytes cannot be started, tx_packets is no number, rx_packets has
    // more than one line.
    counters(1, "", "", "12<a>\n", "60\n61\n");
    runner.outputs.erase("cat /sys/class/net/ath1/statistics/rx_bytes");
    output("iwconfig ath1", iwconfig("Not-Associated"));
    agent.wireless.throughput[1] = {1, 0, 0, 0};
    // Empty output, a counter that cannot be started and a value that is not a number all read
    // "0". Several lines keep the first line with its line end. An access point reads LINK 1 even
    // when `iwconfig` shows Not-Associated.
    EXPECT_EQ(get("/nonstainfo?active=1"),
              kXml + "<WIRELESS>" +
                  link_vap("10", "Office-5G", "1", "Not-Associated   ", "", "", "", traffic("0", "0", "0", "60\n")) +
                  "</WIRELESS>");
    EXPECT_EQ(runner.commands, reads(1));
}

// The four read-outs are reached by their exact sub-paths only.
TEST_F(WirelessClients, SubPathsMatchExactly) {
    // The link read-out for access points needs `?active=1`, while the station read-out takes it
    // without. Any other suffix, or a longer path, is refused.
    for (const char* sub : {"/nonstainfo", "/stainfo?active=0", "/associate?active=1", "/associated"})
        EXPECT_EQ(call_get(agent, wireless_get, sub).reply, result_envelope(1, "NO SERVICE")) << sub;
}

TEST_F(ApLink, NoAccessPointAnswersEmpty) {
    package("wireless", wireless_package({{0, "\toption mode 'sta'\n"}, {4, "\toption mode 'ap'\n\toption disabled '1'\n"}}));
    // Radio 0's VAP is a station and radio 1's AP VAP is disabled, so there is no access point:
    // the reply is empty and nothing runs.
    EXPECT_EQ(get("/nonstainfo?active=1"), kEmptyLinks);
    EXPECT_TRUE(runner.commands.empty());
}

// Both link read-outs of a radio feed one sampler slot.
TEST_F(ApLink, TrafficTextSamplesWithTheGivenClock) {
    // `now` is static so the lambda, which captures nothing, can read it, and each assignment
    // changes what the clock returns.
    static WallTime now;
    auto clock = [] { return now; };
    agent.wireless.throughput[0] = {100, 0, 1000, 0};
    counters(0, "257000\n", "0\n", "1\n", "1\n");
    now = {102, 0};
    // Slot 0 goes from 1000 bytes at 100 s to 257000 at 102 s: 256000 bytes in 2000 ms, which is
    // 128 bytes/ms and gives "1000.000 Kbps".
    EXPECT_EQ(traffic_text(agent, 0, clock),
              "<TXBYTES>257000\n</TXBYTES><RXBYTES>0\n</RXBYTES><TXPKTS>1\n</TXPKTS><RXPKTS>1\n</RXPKTS>"
              "<TXTHPUT>1000.000 Kbps</TXTHPUT><RXTHPUT>0.000 Kbps</RXTHPUT>");
    output("ifconfig ath0", ifconfig("0", "385000"));
    now = {103, 0};
    // The station read-out samples the same slot. From 257000 to 385000 in 1000 ms is again 128
    // bytes/ms.
    EXPECT_EQ(station_rate_text(agent, 0, true, "70", clock),
              rates("70", "0Mbps", "0Mbps", "1000.000 Kbps", "0.000 Kbps"));
    // When not active, the station read-out returns the text kept by the last active call.
    EXPECT_EQ(station_rate_text(agent, 0, false, "", clock), agent.wireless.station_rate_text);
}

} // namespace
