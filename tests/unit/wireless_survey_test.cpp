// Site survey and signal following against a temp store, the recording runner and a scripted
// wireless library: the formatters' tables, the supplicant's SCAN_RESULTS text (including what the
// air may send: repeated words, over-long words, XML specials, a cut reply), the analysis
// document, the command order of a survey, and follow-signal's station parking and counter.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/xml.h"
#include "services/wireless/wireless.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

// The expected /scan and /followsig replies start with this declaration and root element; each
// test appends its AP elements and "</WIRELESS>".
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><WIRELESS>";

// ---------------------------------------------------------------- a scripted wireless library

struct FakeRadio {
    // The answers of successive scanlist calls; the last one repeats. None: every call fails.
    std::vector<std::pair<int, std::vector<IwinfoScanEntry>>> scans;
    // Channels that freqlist hands back. An empty list makes freqlist fail with -1, which is how
    // the analysis test models a radio with no channels.
    std::vector<IwinfoFreqEntry> freqs;
    // Counts every scanlist call, including failed ones and calls made while scans is empty, so a
    // test can check how often a survey retried.
    int scan_calls = 0;
};

// Backend for one interface. It reads its answers from, and counts calls into, that interface's
// FakeRadio. The channel, txpower, txpower_offset, txpwrlist and assoclist queries always fail.
class FakeBackend : public IwinfoBackend {
public:
    explicit FakeBackend(FakeRadio& r) : r_(r) {}
    int channel(int&) override { return -1; }
    int txpower(int&) override { return -1; }
    int txpower_offset(int&) override { return -1; }
    int freqlist(std::vector<IwinfoFreqEntry>& out) override {
        out = r_.freqs;
        return out.empty() ? -1 : 0;
    }
    int txpwrlist(std::vector<IwinfoTxpwrEntry>&) override { return -1; }
    int assoclist(std::vector<IwinfoAssocEntry>&) override { return -1; }
    int scanlist(std::vector<IwinfoScanEntry>& out) override {
        // The counter is taken before the empty check, so a radio with no scripted answers still
        // records each attempt.
        int call = r_.scan_calls++;
        if (r_.scans.empty()) return -1;
        // Clamps the index to the last answer. With {{-1, {}}, {0, list}}, call 0 fails and calls
        // 1, 2 and later all return list.
        const auto& answer = r_.scans[std::min<size_t>(static_cast<size_t>(call), r_.scans.size() - 1)];
        out = answer.second;
        return answer.first;
    }

private:
    // Refers into FakeIwinfo::radios. std::map keeps element addresses fixed when other radios are
    // inserted.
    FakeRadio& r_;
};

class FakeIwinfo : public Iwinfo {
public:
    // Keyed by interface name; only names present here get a backend.
    std::map<std::string, FakeRadio> radios;
    // Every interface name requested, in order, whether found or not.
    std::vector<std::string> asked;
    // Counts iwinfo_finish calls; the survey tests expect one per request.
    int finished = 0;
    std::unique_ptr<IwinfoBackend> iwinfo_backend(const std::string& ifname) override {
        asked.push_back(ifname);
        auto it = radios.find(ifname);
        // An unknown interface yields nullptr, and the tests below expect such a radio to add
        // nothing to the reply.
        if (it == radios.end()) return nullptr;
        return std::make_unique<FakeBackend>(it->second);
    }
    void iwinfo_finish() override { ++finished; }
};

// Builds a scan entry. The BSSID text is parsed into six bytes and at most 32 SSID bytes are
// copied. Quality is fixed at 50 of 70, which is where QUALITY 50/70 comes from below. Crypto is
// enabled with group and pairwise 16; the defaults wpa 2 and suites 4 format as "WPA2 PSK (CCMP)",
// code 8.
IwinfoScanEntry entry(const char* bssid, const char* ssid, uint8_t channel, uint8_t signal, uint8_t wpa = 2,
                      uint8_t suites = 4) {
    IwinfoScanEntry e;
    std::sscanf(bssid, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &e.bssid[0], &e.bssid[1], &e.bssid[2], &e.bssid[3],
                &e.bssid[4], &e.bssid[5]);
    std::strncpy(e.ssid, ssid, 32);
    e.channel = channel;
    e.signal = signal;
    e.quality = 50;
    e.quality_max = 70;
    e.crypto = {1, wpa, 16, 16, suites, 0};
    return e;
}

// ---------------------------------------------------------------- formatters

TEST(SurveyFormat, SignalToDbm) {
    // Raw readings and their dBm, including 0, 255 and the jump between 120 (-20) and 121 (-135).
    const std::pair<int, int> cases[] = {{0, -10}, {60, -15}, {120, -20}, {121, -135}, {200, -56}, {255, -1}};
    // The raw value in the failure message names the failing case.
    for (auto [raw, dbm] : cases) EXPECT_EQ(signal_to_dbm(static_cast<uint8_t>(raw)), dbm) << raw;
}

// Both tables against their rules: every frequency from 2000 to 6500 MHz.
TEST(SurveyFormat, FreqToChannelFollowsBothTables) {
    // low holds rows at or below 4000 MHz and high holds rows above it. Each row is (MHz,
    // channel), and the first row with a matching frequency wins.
    std::vector<std::pair<int, int>> low, high;
    // Frequencies 2312 to 2402 in 5 MHz steps map to 32 to 50, except 2347 (k = 7), which maps to
    // 38 instead of 39.
    for (int k = 0; k <= 18; ++k) low.push_back({2312 + 5 * k, k == 7 ? 38 : 32 + k});
    low.push_back({2407, 0});
    for (int k = 0; k <= 14; ++k) low.push_back({2412 + 5 * k, 1 + k});
    low.push_back({2487, 218});
    low.push_back({2497, 219});
    // Frequencies 2532 to 2732 in 20 MHz steps map to channels 16 to 26.
    for (int k = 0; k <= 10; ++k) low.push_back({2532 + 20 * k, 16 + k});
    for (int k = 0; k <= 7; ++k) high.push_back({5020 + 20 * k, 4 + 4 * k});
    // 5140 already appears as 5020 + 20 × 6 → 28, so this row is never reached and 5140 gives 28,
    // as checked below.
    high.push_back({5140, 34});
    for (int k = 0; k <= 9; ++k) high.push_back({5180 + 20 * k, 36 + 4 * k});
    high.push_back({5380, 76});
    // 5380 → 76 comes first, so this row with 78 is shadowed as well.
    high.push_back({5380, 78});
    for (int k = 0; k <= 17; ++k) high.push_back({5400 + 20 * k, 80 + 4 * k});
    for (int k = 0; k <= 6; ++k) high.push_back({5745 + 20 * k, 149 + 4 * k});
    for (int k = 0; k <= 6; ++k) high.push_back({5760 + 20 * k, 152 + 4 * k});
    // Lookup is by value, so the out-of-order rows only matter where frequencies repeat.
    for (auto row : {std::pair{5875, 175}, {5895, 179}, {5905, 181}, {5900, 180}}) high.push_back(row);
    for (int k = 0; k <= 9; ++k) high.push_back({5920 + 20 * k, 184 + 4 * k});
    // Guards the construction: 19+1+15+1+1+11 = 48 low rows and 8+1+10+1+1+18+7+7+4+10 = 67 high
    // rows.
    ASSERT_EQ(low.size(), 48u);
    ASSERT_EQ(high.size(), 67u);
    // Returns the first matching row's channel, else the table's first channel. Any unlisted
    // frequency therefore gives 32 at or below 4000 MHz and 4 above it.
    auto expected = [](const std::vector<std::pair<int, int>>& table, int mhz) {
        for (auto [f, ch] : table)
            if (f == mhz) return ch;
        return table[0].second;
    };
    // Every MHz is checked, so unlisted values such as 2413 must fall back too.
    for (int mhz = 2000; mhz <= 6500; ++mhz)
        ASSERT_EQ(freq_to_channel(mhz), expected(mhz <= 4000 ? low : high, mhz)) << mhz;
    // The cases that read oddly.
    EXPECT_EQ(freq_to_channel(2484), 32);
    // 2484 lies between rows (2482 is channel 14) and falls back to 32. 2347 is the k = 7
    // exception.
    EXPECT_EQ(freq_to_channel(2347), 38);
    EXPECT_EQ(freq_to_channel(5140), 28);
    EXPECT_EQ(freq_to_channel(5380), 76);
    EXPECT_EQ(freq_to_channel(5825), 165);
    // 4001 is the first high-side frequency and unlisted, so it falls back to 4. 0 falls back to
    // 32 on the low side.
    EXPECT_EQ(freq_to_channel(4001), 4);
    EXPECT_EQ(freq_to_channel(0), 32);
}

TEST(SurveyFormat, CiphersAndSuites) {
    // 16 alone is CCMP, 20 = 4 + 16 lists TKIP before CCMP, and 34 = 2 + 32 gives both WEP sizes.
    // 0 and 1 both print NONE, and 255 shows the whole order with NONE last.
    const std::pair<int, const char*> ciphers[] = {
        {0, "NONE"}, {1, "NONE"}, {16, "CCMP"}, {20, "TKIP, CCMP"}, {34, "WEP-40, WEP-104"},
        {255, "WEP-40, WEP-104, TKIP, CCMP, WRAP, AES-OCB, CKIP, NONE"}};
    for (auto [flags, text] : ciphers) EXPECT_EQ(format_ciphers(static_cast<uint8_t>(flags)), text) << flags;
    // Suites are joined with '/' with PSK first: 4 is PSK, 2 is 802.1X, 6 is both. 8 is outside
    // the known bits and prints unknown.
    const std::pair<int, const char*> suites[] = {
        {0, "NONE"}, {1, "NONE"}, {4, "PSK"}, {2, "802.1X"}, {6, "PSK/802.1X"}, {7, "PSK/802.1X/NONE"}, {8, "unknown"}};
    for (auto [flags, text] : suites) EXPECT_EQ(format_suites(static_cast<uint8_t>(flags)), text) << flags;
}

TEST(SurveyFormat, Encryption) {
    // Each case pairs a crypto entry with the expected text and the code written through the out
    // parameter.
    struct Case {
        IwinfoCryptoEntry crypto;  // enabled, wpa_version, group, pairwise, suites, auth_algs
        const char* text;
        int code;
    } cases[] = {
        {{0, 2, 16, 16, 4, 0}, "none", 0},
        {{1, 0, 2, 2, 0, 1}, "WEP Open System (WEP-40)", 1},
        {{1, 0, 32, 32, 0, 2}, "WEP Shared Auth (WEP-104)", 2},
        {{1, 0, 2, 2, 0, 3}, "WEP Open/Shared (WEP-40)", 2},
        {{1, 0, 0, 0, 0, 0}, "wep", 1},
        {{1, 0, 2, 2, 0, 4}, "wep", 1},  // an authentication the library does not produce
        {{1, 1, 4, 4, 4, 0}, "WPA PSK (TKIP)", 5},
        {{1, 2, 16, 16, 4, 0}, "WPA2 PSK (CCMP)", 8},
        {{1, 2, 16, 16, 2, 0}, "WPA2 802.1X (CCMP)", 20},
        {{1, 3, 4, 16, 4, 0}, "mixed WPA/WPA2 PSK (TKIP, CCMP)", 11},
        {{1, 3, 4, 16, 6, 0}, "mixed WPA/WPA2 PSK/802.1X (TKIP, CCMP)", 20},
        {{1, 4, 16, 16, 4, 0}, "unknown", 0},
    };
    // code starts at -1, so any path that never writes it fails the check.
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_EQ(format_encryption(&c.crypto, code), c.text);
        EXPECT_EQ(code, c.code) << c.text;
    }
    // A null crypto entry reads as unknown with code 0.
    int code = -1;
    EXPECT_EQ(format_encryption(nullptr, code), "unknown");
    EXPECT_EQ(code, 0);
}

TEST(SurveyFormat, SsidConvertsGb2312IntoItsOwnBuffer) {
    // Builds an entry whose SSID field holds the given bytes, copying at most 33.
    auto field = [](const std::string& bytes) {
        IwinfoScanEntry e;
        std::memcpy(e.ssid, bytes.data(), std::min<size_t>(bytes.size(), 33));
        return e;
    };
    EXPECT_EQ(format_ssid(field("Home <Net>").ssid), "Home <Net>");  // escaped where it enters a document
    EXPECT_EQ(format_ssid(field("").ssid), "unknown");
    // A GB2312 byte sequence must come out as the given UTF-8 bytes.
    EXPECT_EQ(format_ssid(field("\xb0\xec\xb9\xab\xca\xd2").ssid), "\xe5\x8a\x9e\xe5\x85\xac\xe5\xae\xa4");
    // 32 bytes of GB2312 become 48 bytes of UTF-8, every one of them kept.
    std::string gb, utf8;
    // Each two-byte character becomes three bytes: 16 × 2 = 32 bytes in and 16 × 3 = 48 out, so
    // the result must not be capped at the field's size.
    for (int i = 0; i < 16; ++i) gb += "\xb0\xec", utf8 += "\xe5\x8a\x9e";
    EXPECT_EQ(format_ssid(field(gb).ssid), utf8);
    // A full field without its terminator is read to its 32 bytes only.
    IwinfoScanEntry full;
    // Fills the whole field, including any byte after the 32nd, so nothing terminates the SSID.
    std::memset(full.ssid, 'A', sizeof full.ssid);
    EXPECT_EQ(format_ssid(full.ssid), std::string(32, 'A'));
}

// ---------------------------------------------------------------- SCAN_RESULTS

const std::string kResultsHeader = "bssid / frequency / signal level / flags / ssid\n";

// Element built from SCAN_RESULTS text. QUALITY is always "/", ENCRYPTION is the raw flags word,
// and signal and channel are numbers.
std::string supplicant_ap(const std::string& band, const std::string& ssid, const std::string& bssid, int signal,
                          const std::string& flags, int code, int channel) {
    return "<AP><BAND>" + band + "</BAND><SSID>" + ssid + "</SSID><BSSID>" + bssid + "</BSSID><SIGNAL>" +
           std::to_string(signal) + "</SIGNAL><QUALITY>/</QUALITY><ENCRYPTION>" + flags + "</ENCRYPTION><ENC_CODE>" +
           std::to_string(code) + "</ENC_CODE><CHANNEL>" + std::to_string(channel) + "</CHANNEL></AP>";
}

// Appends to a prefixed string, which proves that parse_scan_results appends rather than replaces
// and that its return value equals the bytes added. The capacity defaults to 1 MiB.
std::string parse(std::string_view text, int radio = 0, size_t capacity = 1 << 20) {
    std::string out = "prefix:";
    size_t n = parse_scan_results(out, capacity, text, radio);
    EXPECT_EQ(n, out.size() - 7);
    return out.substr(7);
}

TEST(ScanResults, LinesBecomeApElements) {
    std::string text = kResultsHeader +
        "aa:bb:cc:dd:ee:ff\t2437\t40\t[WPA2-PSK-CCMP][ESS]\tMy Home Net\n"
        "11:22:33:44:55:66\t2412\t30\t[WPA2-PSK-CCMP][ESS]\t\n"               // no SSID: skipped
        "c8:3a:35:10:20:30\t2484\t50\t[WPA-EAP-TKIP][ESS]\tHome Home\n"      // the SSID's words repeat
        "00:0c:43:12:34:56 5825 10 [WEP][ESS] Cafe\n"
        "00:0c:43:12:34:57\t5180\t10\t[WPA-PSK-TKIP]\tA\n"
        "00:0c:43:12:34:58\t5180\t10\t[ESS]\t<b>&\"'\n"
        "00:0c:43:12:34:59\t2412\t40\t[ESS]\tLast line without its end";
    // Signal 40 → -55, 50 → -45, 10 → -85. Frequency 2437 → 6, 2484 → 32, 5825 → 165, 5180 → 36.
    // Radio 0 labels every element 2G, even at 5 GHz. A line with no SSID and a last line without
    // its line feed produce nothing. Space-separated fields read like tabbed ones. The flags give
    // codes 8, 20, 2, 5 and 0.
    EXPECT_EQ(parse(text),
              supplicant_ap("2G", "My Home Net", "AA:BB:CC:DD:EE:FF", -55, "[WPA2-PSK-CCMP][ESS]", 8, 6) +
              supplicant_ap("2G", "Home Home", "C8:3A:35:10:20:30", -45, "[WPA-EAP-TKIP][ESS]", 20, 32) +
              supplicant_ap("2G", "Cafe", "00:0C:43:12:34:56", -85, "[WEP][ESS]", 2, 165) +
              supplicant_ap("2G", "A", "00:0C:43:12:34:57", -85, "[WPA-PSK-TKIP]", 5, 36) +
              supplicant_ap("2G", "&lt;b&gt;&amp;&quot;&apos;", "00:0C:43:12:34:58", -85, "[ESS]", 0, 36));
    // Radio 1 labels the element 5G, and 5745 MHz gives channel 149.
    EXPECT_EQ(parse(kResultsHeader + "aa:bb:cc:dd:ee:ff\t5745\t40\t[WPA2-PSK-CCMP][ESS]\tX\n", 1),
              supplicant_ap("5G", "X", "AA:BB:CC:DD:EE:FF", -55, "[WPA2-PSK-CCMP][ESS]", 8, 149));
    // Empty text, text without any line feed, and the header alone all give nothing.
    EXPECT_EQ(parse(""), "");
    EXPECT_EQ(parse("no line end at all"), "");
    EXPECT_EQ(parse(kResultsHeader), "");
}

TEST(ScanResults, WordsFromTheAirAreBoundedAndEscaped) {
    // Words far beyond any sane size: a 100000-byte SSID, a 3000-byte BSSID, 3000 '<' as flags,
    // and numbers past any integer range.
    std::string ssid(100000, 'S'), bssid(3000, 'b'), flags(3000, '<');
    std::string out = parse(kResultsHeader + bssid + "\t99999999999999999999\t-99999999999999999999\t" + flags +
                            "\t" + ssid + "\n");
    std::string expected_flags;
    for (int i = 0; i < 255; ++i) expected_flags += "&lt;";
    // The SSID is kept to 255 bytes, the BSSID to 31 upper-cased bytes, and the flags to 255
    // characters, each escaped as &lt;. The channel is 4, the value freq_to_channel gives any
    // unlisted frequency above 4000 MHz.
    EXPECT_EQ(out, supplicant_ap("2G", std::string(255, 'S'), std::string(31, 'B'), -1000095, expected_flags, 0, 4));
    // A line of blanks only, and a line cut in its second word.
    EXPECT_EQ(parse(kResultsHeader + "   \t \naa:bb\n"), "");
}

TEST(ScanResults, OnlyTheBytesReceivedAndOnlyWholeElements) {
    std::string one = "aa:bb:cc:dd:ee:01\t2412\t40\t[ESS]\tOne\n";
    std::string two = "aa:bb:cc:dd:ee:02\t2412\t40\t[ESS]\tTwo\n";
    // The element for line One: signal 40 → -55, 2412 MHz → channel 1, flags [ESS] → code 0.
    std::string element = supplicant_ap("2G", "One", "AA:BB:CC:DD:EE:01", -55, "[ESS]", 0, 1);
    // A reused buffer still holds an earlier, longer text after the reply's length.
    std::string buffer = kResultsHeader + one + two;
    // The view ends after line One though the buffer goes on, so Two must not appear.
    EXPECT_EQ(parse(std::string_view(buffer).substr(0, kResultsHeader.size() + one.size())), element);
    // A reply that filled the buffer ends in a cut line, which is left out.
    EXPECT_EQ(parse(std::string_view(buffer).substr(0, buffer.size() - 5)), element);
    // The capacity takes whole elements only.
    EXPECT_EQ(parse(buffer, 0, element.size() + 10), element);
    // Room for one element plus 10 bytes keeps One; one byte short keeps nothing, so a partial
    // element never appears.
    EXPECT_EQ(parse(buffer, 0, element.size() - 1), "");
}

// ---------------------------------------------------------------- the handlers

std::string wireless_package(const std::string& radio0 = "", const std::string& radio1 = "") {
    // Eight wifi-iface sections: 0 to 3 on wifi0 and 4 to 7 on wifi1. radio0's extra options go
    // into section 0 only and radio1's into section 4 only.
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += "config wifi-iface\n\toption device 'wifi" + std::to_string(i / 4) + "'\n";
        if (i == 0) text += radio0;
        if (i == 4) text += radio1;
        text += "\n";
    }
    return text;
}

class Survey : public StoreFixture {
protected:
    void SetUp() override {
        // Handlers reach the scripted library through agent.dev.wireless, so iwinfo must outlive
        // every call.
        agent.dev.wireless = &iwinfo;
        package("wireless", wireless_package("\toption mode 'ap'\n", "\toption mode 'ap'\n"));
        // Both ath04 and ath14 carriers are up by default, which makes them the scan interfaces.
        carrier("ath04", true);
        carrier("ath14", true);
    }
    void carrier(const std::string& ifname, bool up) {
        // Carrier files live under the temp root: "1\n" means up, "0\n" means down.
        root.write("/sys/class/net/" + ifname + "/carrier", up ? "1\n" : "0\n");
    }
    HandlerResult get(const std::string& sub, const std::string& param) {
        // Clearing first leaves runner.commands holding only this request's commands.
        runner.clear();
        return call_get(agent, wireless_get, sub, param);
    }
    FakeIwinfo iwinfo;
};

std::string iwinfo_ap(const std::string& band, const std::string& ssid, const std::string& bssid,
                      const std::string& signal, const std::string& encryption, int code, const std::string& channel) {
    // QUALITY is fixed at 50/70 by entry(). Signal and channel are passed as text because the
    // library path prints "-60 dBm" and "unknown".
    return "<AP><BAND>" + band + "</BAND><SSID>" + ssid + "</SSID><BSSID>" + bssid + "</BSSID><SIGNAL>" + signal +
           "</SIGNAL><QUALITY>50/70</QUALITY><ENCRYPTION>" + encryption + "</ENCRYPTION><ENC_CODE>" +
           std::to_string(code) + "</ENC_CODE><CHANNEL>" + channel + "</CHANNEL></AP>";
}

TEST_F(Survey, DocumentOfBothRadiosThroughTheAuxiliaryInterfaces) {
    // ath04 fails once and then answers, which takes two scanlist calls.
    iwinfo.radios["ath04"].scans = {
        {-1, {}},  // a failing scan is repeated
        {0, {entry("c8:3a:35:10:20:30", "Tenda & Co", 1, 196), entry("e0:cb:4e:01:02:03", "", 0, 60, 2, 2)}}};
    // An empty list is retried like a failure, so ath14 takes three calls.
    iwinfo.radios["ath14"].scans = {{0, {}}, {0, {}}, {0, {entry("f4:83:cd:10:20:31", "5G", 149, 194, 3, 4)}}};
    HandlerResult r = get("/scan", "all");
    // Signal 196 → "-60 dBm", 60 → "-15 dBm", 194 → "-62 dBm". Channel 0 and an empty SSID both
    // print unknown, and "&" is escaped. wpa 3 with suites 4 gives the mixed PSK text, code 11.
    EXPECT_EQ(r.reply, kHead +
        iwinfo_ap("2G", "Tenda &amp; Co", "C8:3A:35:10:20:30", "-60 dBm", "WPA2 PSK (CCMP)", 8, "1") +
        iwinfo_ap("2G", "unknown", "E0:CB:4E:01:02:03", "-15 dBm", "WPA2 802.1X (CCMP)", 20, "unknown") +
        iwinfo_ap("5G", "5G", "F4:83:CD:10:20:31", "-62 dBm", "mixed WPA/WPA2 PSK (CCMP)", 11, "149") +
        "</WIRELESS>");
    EXPECT_EQ(iwinfo.radios["ath04"].scan_calls, 2);
    EXPECT_EQ(iwinfo.radios["ath14"].scan_calls, 3);
    // Each radio's scan interface goes up before its scans and down after them, radio 0 first.
    EXPECT_EQ(runner.commands, (Commands{"/sbin/ifconfig ath04 up", "/sbin/ifconfig ath04 down",
                                         "/sbin/ifconfig ath14 up", "/sbin/ifconfig ath14 down"}));
    // A single iwinfo_finish covers the whole request.
    EXPECT_EQ(iwinfo.finished, 1);

    // Three scans at most; a radio whose scans all fail adds nothing.
    iwinfo.radios["ath04"] = FakeRadio{{{-1, {}}}, {}, 0};
    r = get("/scan", "2g");
    EXPECT_EQ(r.reply, kHead + "</WIRELESS>");
    EXPECT_EQ(iwinfo.radios["ath04"].scan_calls, 3);
}

TEST_F(Survey, ParameterSelectsTheRadios) {
    iwinfo.radios["ath04"].scans = {{0, {entry("00:00:00:00:00:01", "two", 6, 200)}}};
    iwinfo.radios["ath14"].scans = {{0, {entry("00:00:00:00:00:02", "five", 36, 200)}}};
    // "2g5g" and "5g/2g" select 5G only; an unrecognised value such as "x" selects both radios.
    const std::pair<const char*, const char*> cases[] = {
        {"2g", "2G"}, {"5g", "5G"}, {"2g5g", "5G"}, {"5g/2g", "5G"}, {"x", "2G5G"}};
    for (auto [param, bands] : cases) {
        std::string reply = get("/scan", param).reply, seen;
        if (reply.find("<BAND>2G") != std::string::npos) seen += "2G";
        if (reply.find("<BAND>5G") != std::string::npos) seen += "5G";
        EXPECT_EQ(seen, bands) << param;
    }
    // An empty parameter gives the NO SERVICE envelope for /scan and /analysis.
    EXPECT_EQ(get("/scan", "").reply, result_envelope(1, "NO SERVICE"));
    EXPECT_EQ(get("/analysis", "").reply, result_envelope(1, "NO SERVICE"));
    // get cleared the runner, so this checks that the empty /analysis call ran nothing.
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(Survey, ADisabledPrimaryIsScannedUpAndLeftDown) {
    package("wireless", wireless_package("\toption mode 'ap'\n\toption disabled '1'\n",
                                         "\toption mode 'ap'\n\toption disabled '1'\n"));
    carrier("ath04", false);  // scanned through ath0 itself
    std::remove(root.file("/sys/class/net/ath14/carrier").c_str());  // no file: no carrier
    // Only the primary ath0 has scripted scans, so the SSID found must come through ath0.
    iwinfo.radios["ath0"].scans = {{0, {entry("00:00:00:00:00:01", "two", 6, 200)}}};
    // "both" holds neither band word, so both radios are scanned, as "x" was.
    HandlerResult r = get("/scan", "both");
    EXPECT_NE(r.reply.find("<SSID>two</SSID>"), std::string::npos);
    // ath1 has no backend: the radio adds nothing, its interfaces still go back down.
    EXPECT_EQ(runner.commands, (Commands{"/sbin/ifconfig ath04 up", "/sbin/ifconfig ath0 up", "/sbin/ifconfig ath0 down",
                                         "/sbin/ifconfig ath14 up", "/sbin/ifconfig ath1 up",
                                         "/sbin/ifconfig ath1 down"}));
    // With the auxiliary carrier up, the auxiliary interface is the scan interface.
    carrier("ath04", true);
    get("/scan", "2g");
    // Even with only 2g, ath04 is brought up twice before the scan and down twice after it.
    EXPECT_EQ(runner.commands, (Commands{"/sbin/ifconfig ath04 up", "/sbin/ifconfig ath04 up",
                                         "/sbin/ifconfig ath04 down", "/sbin/ifconfig ath04 down"}));
}

TEST_F(Survey, AnalysisOfTheChannelsInUse) {
    // Signals 200, 190 and 60 give values -56, -66 and -15. Channel 0 stays 0 in its data element,
    // and an empty SSID is named unknown.
    iwinfo.radios["ath04"].scans = {{0, {entry("00:00:00:00:00:01", "a&b", 6, 200), entry("00:00:00:00:00:02", "", 0, 190),
                                         entry("00:00:00:00:00:03", "c", 11, 60)}}};
    // ath0 reports channels 1, 6 and 13; ath1 reports 36.
    iwinfo.radios["ath0"].freqs = {{1, 2412, 0}, {6, 2437, 0}, {13, 2472, 0}};
    iwinfo.radios["ath1"].freqs = {{36, 5180, 0}};
    std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?><datas>";
    // The chnel list is the union of scanned channels 6 and 11 with ath0's 1, 6 and 13, ascending,
    // without repeats and without 0.
    EXPECT_EQ(get("/analysis", "2g").reply,
              decl + "<data id=\"0\" channel=\"6\" value=\"-56\" name=\"a&amp;b\"> </data>"
                     "<data id=\"1\" channel=\"0\" value=\"-66\" name=\"unknown\"> </data>"
                     "<data id=\"2\" channel=\"11\" value=\"-15\" name=\"c\"> </data>"
                     "<chnel>1</chnel><chnel>6</chnel><chnel>11</chnel><chnel>13</chnel></datas>");
    // No access point: the channels of ath1.
    EXPECT_EQ(scan_analysis(agent.dev, kHead + "</WIRELESS>"), decl + "<chnel>36</chnel></datas>");
    // With ath1's backend gone, its channel list adds nothing.
    iwinfo.radios.erase("ath1");
    EXPECT_EQ(scan_analysis(agent.dev, kHead + "</WIRELESS>"), decl + "</datas>");
    // Indexed by channel number; 256 entries cover every uint8_t channel.
    bool in_use[256] = {};
    // -1 when the interface has no backend, 0 once its freqlist marks channels 1, 6 and 13.
    EXPECT_EQ(mark_channels(agent.dev, "ath1", in_use), -1);
    EXPECT_EQ(mark_channels(agent.dev, "ath0", in_use), 0);
    EXPECT_TRUE(in_use[1] && in_use[6] && in_use[13] && !in_use[2]);
}

// ---------------------------------------------------------------- the supplicant path

// A station supplicant on the temp root's control socket, answering from a second thread.
class FakeSupplicant {
public:
    // answer replies normally. silent records commands but never replies. noisy also sends
    // unsolicited events around its replies.
    enum class Mode { answer, silent, noisy };
    // The socket is bound before the thread starts, so the control path exists once the
    // constructor returns.
    FakeSupplicant(const std::string& path, Mode mode, std::string results) : mode_(mode), results_(std::move(results)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        sock_ = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // Removes any leftover socket file so bind can claim the path.
        unlink(path.c_str());
        bind(sock_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        thread_ = std::thread([this] { run(); });
    }
    // run sees stop_ within one 20 ms poll timeout, which bounds the join.
    ~FakeSupplicant() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy taken under the lock, since run appends concurrently.
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{sock_.get(), POLLIN, 0};
            // The timeout lets the loop recheck stop_ when no datagram arrives.
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            sockaddr_un from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(sock_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            // Commands are recorded before the mode check, so silent mode still logs them.
            std::string cmd(buf, static_cast<size_t>(n));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(cmd);
            }
            if (mode_ == Mode::silent) continue;
            // An event ahead of every reply; the noisy results below match the answer mode's, so
            // supplicant_scan gets past these lines.
            if (mode_ == Mode::noisy) say(from, "<3>CTRL-EVENT-BSS-ADDED");
            // SCAN_RESULTS gets the scripted text and every other command gets "OK\n". SCAN is
            // also followed by the scan-results event.
            if (cmd == "SCAN_RESULTS") {
                say(from, results_);
            } else {
                say(from, "OK\n");
                if (cmd == "SCAN") {
                    if (mode_ == Mode::noisy) say(from, "<3>CTRL-EVENT-BSS-ADDED");
                    say(from, "<2>CTRL-EVENT-SCAN-RESULTS ");
                }
            }
        }
    }
    void say(const sockaddr_un& to, const std::string& text) {
        // Replies go to the address recvfrom reported for the sender.
        sendto(sock_.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    Mode mode_;
    std::string results_;
    UniqueFd sock_;
    // Atomic because the destructor writes it while run reads it.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

class SupplicantSurvey : public Survey {
protected:
    // Both radios become stations and ath04's carrier goes down. mkdir makes no parents, so each
    // directory level of the control path is created in turn.
    void SetUp() override {
        Survey::SetUp();
        package("wireless", wireless_package("\toption mode 'sta'\n", "\toption mode 'sta'\n"));
        carrier("ath04", false);
        mkdir(root.file("/var").c_str(), 0755);
        mkdir(root.file("/var/run").c_str(), 0755);
        mkdir(root.file("/var/run/wpa_supplicant-ath0").c_str(), 0755);
    }
    // The control socket path the fake supplicant binds under the temp root.
    std::string control() const { return root.file("/var/run/wpa_supplicant-ath0/ath0"); }
    const std::string results = kResultsHeader + "aa:bb:cc:dd:ee:ff\t2437\t40\t[WPA2-PSK-CCMP][ESS]\tMy Home Net\n";
    // The SupplicantTiming these tests pass to supplicant_scan.
    const SupplicantTiming fast{200ms, 5, 20ms};
};

TEST_F(SupplicantSurvey, AStationScansThroughItsSupplicant) {
    // Both modes must give the same element and the same command sequence.
    for (auto mode : {FakeSupplicant::Mode::answer, FakeSupplicant::Mode::noisy}) {
        FakeSupplicant supplicant(control(), mode, results);
        std::string out;
        // Radio 0, appended to an empty string, with the 1 MiB capacity.
        size_t n = supplicant_scan(agent, out, 1 << 20, 0, fast);
        EXPECT_EQ(out, supplicant_ap("2G", "My Home Net", "AA:BB:CC:DD:EE:FF", -55, "[WPA2-PSK-CCMP][ESS]", 8, 6));
        EXPECT_EQ(n, out.size());
        EXPECT_EQ(supplicant.commands(), (Commands{"ATTACH", "SCAN", "DETACH", "SCAN_RESULTS"}));
    }
    // Each connection bound its own local path, and none is left behind.
    EXPECT_EQ(agent.wireless.wpa_ctrl_count, 2u);
    struct stat st;
    // The second connection's local path, named from the pid and counter 2, must be gone after
    // use.
    EXPECT_NE(stat(("/tmp/wpa_ctrl_" + std::to_string(getpid()) + "-2").c_str(), &st), 0);
}

TEST_F(SupplicantSurvey, SilentOrMissingSupplicantAddsNothing) {
    {
        FakeSupplicant supplicant(control(), FakeSupplicant::Mode::silent, results);
        std::string out;
        // Silent mode returns 0 and appends nothing, yet all four commands are still sent in
        // order.
        EXPECT_EQ(supplicant_scan(agent, out, 1 << 20, 0, fast), 0u);
        EXPECT_EQ(out, "");
        EXPECT_EQ(supplicant.commands(), (Commands{"ATTACH", "SCAN", "DETACH", "SCAN_RESULTS"}));
    }
    // No supplicant at all: the survey still answers, with the radio's auxiliary interface left up.
    HandlerResult r = get("/scan", "2g");
    // With no socket file at all, the handler still answers with an empty document.
    EXPECT_EQ(r.reply, kHead + "</WIRELESS>");
    // The auxiliary ath04 is brought up and never brought down.
    EXPECT_EQ(runner.commands, (Commands{"/sbin/ifconfig ath04 up"}));
}

// ---------------------------------------------------------------- follow-signal

// A value as the store's file holds it: single-quoted, a quote as '\'', line feeds as they are.
std::string stored_text(const std::string& value) {
    // Wraps in single quotes and writes each quote as '\'', so "it's" becomes 'it'\''s'.
    std::string out = "'";
    for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class FollowSignal : public Survey {
protected:
    HandlerResult follow(const std::string& param) { return get("/followsig", param); }
};

std::string empty_ap(const std::string& bssid) {
    // Every field is empty except BSSID, which holds the requested text.
    return "<AP><BAND></BAND><SSID></SSID><BSSID>" + bssid +
           "</BSSID><SIGNAL></SIGNAL><QUALITY></QUALITY><ENCRYPTION></ENCRYPTION><ENC_CODE></ENC_CODE><CHANNEL>"
           "</CHANNEL></AP>";
}

TEST_F(FollowSignal, FindsTheBssidAndCountsEachRequest) {
    // ath1 fails once, then answers with two entries, the second being the target.
    iwinfo.radios["ath1"].scans = {{-1, {}}, {0, {entry("00:00:00:00:00:01", "x", 36, 200),
                                                  entry("f4:83:cd:10:20:31", "Tenda", 149, 194)}}};
    // Mixed case in the request still matches the entry, and the reply prints the BSSID
    // upper-cased.
    HandlerResult r = follow("5g/f4:83:CD:10:20:31");
    EXPECT_EQ(r.reply, kHead + iwinfo_ap("5G", "Tenda", "F4:83:CD:10:20:31", "-62 dBm", "WPA2 PSK (CCMP)", 8, "149") +
                           "</WIRELESS>");
    // The counter is written before it grows, so the first request echoes 0. For an ap-mode radio,
    // this echo is the only command run.
    EXPECT_EQ(runner.commands, (Commands{"echo 0 > /var/state/sig_follow "}));
    EXPECT_EQ(iwinfo.finished, 1);

    // Not in range after two scans: the empty element with the requested text.
    iwinfo.radios["ath0"].scans = {{0, {entry("00:00:00:00:00:01", "x", 6, 200)}}};
    r = follow("2g/00:00:00:00:00:09");
    EXPECT_EQ(r.reply, kHead + empty_ap("00:00:00:00:00:09") + "</WIRELESS>");
    // Follow-signal gives up after two scans, where /scan allows three.
    EXPECT_EQ(iwinfo.radios["ath0"].scan_calls, 2);
    EXPECT_EQ(runner.commands, (Commands{"echo 1 > /var/state/sig_follow "}));

    // Without a band prefix: no reply, nothing run, nothing counted.
    for (const char* param : {"", "2g", "aa:bb:cc:dd:ee:ff", "5G/aa:bb:cc:dd:ee:ff"}) {
        // Only a lower-case "2g/" or "5g/" prefix is accepted. Without it, nothing runs and the
        // counter stays put.
        r = follow(param);
        EXPECT_EQ(r.reply, "") << param;
        EXPECT_TRUE(runner.commands.empty()) << param;
    }
    follow("2g/");
    // A prefix with nothing after it still counts, so this echoes 2.
    EXPECT_EQ(runner.commands, (Commands{"echo 2 > /var/state/sig_follow "}));

    // The count wraps to 1, never 0.
    agent.wireless.follow_signal_count = ~0u;
    follow("2g/x");
    EXPECT_EQ(runner.commands, (Commands{"echo 4294967295 > /var/state/sig_follow "}));
    EXPECT_EQ(agent.wireless.follow_signal_count, 1u);
}

TEST_F(FollowSignal, AnOverlongBssidGetsAWellFormedAnswer) {
    std::string bssid(3000, 'a');
    // The '<' falls inside the first 31 bytes, so the truncated text must still be escaped.
    bssid[5] = '<';
    for (int i = 0; i < 2; ++i) {
        HandlerResult r = follow("2g/" + bssid);
        std::string text = r.reply;
        // The reply must parse as XML.
        RequestTree tree(text.data(), text.size());
        ASSERT_FALSE(tree.failed()) << r.reply;
        RequestNode* ap = xml_child(tree.root(), "AP");
        ASSERT_NE(ap, nullptr);
        // The parsed BSSID text equals the first 31 requested bytes, '<' included.
        EXPECT_EQ(std::string(xml_child(ap, "BSSID")->text), bssid.substr(0, 31));
        // Each test gets a fresh fixture, so the echoes are 0 and then 1.
        EXPECT_EQ(runner.commands, (Commands{"echo " + std::to_string(i) + " > /var/state/sig_follow "}));
    }
}

// The station leaves its association for the scan and gets its stored SSID back, which reaches the
// shell as one literal word whatever it holds.
TEST_F(FollowSignal, AStationIsParkedAndRestoredWithItsSsidQuoted) {
    // SSIDs with a hyphen, a space, a quote, command substitution, a line feed, and nothing at
    // all, each with the single-quoted word it must become.
    const std::pair<std::string, std::string> cases[] = {
        {"Home-Net", "'Home-Net'"},
        {"My Home", "'My Home'"},
        {"it's", "'it'\\''s'"},
        {"$(touch /tmp/x)", "'$(touch /tmp/x)'"},
        {"a\nb; touch x", "'a\nb; touch x'"},
        {"", "''"},
    };
    for (const auto& [ssid, word] : cases) {
        package("wireless", wireless_package("\toption mode 'sta'\n\toption ssid " + stored_text(ssid) + "\n"));
        follow("2g/00:00:00:00:00:01");
        // The essid is set to a fixed text, then ap off, then the stored SSID is restored as one
        // quoted word, then ap any. The counter echo comes last, and each iwconfig's output goes
        // to /dev/null.
        EXPECT_EQ(runner.commands, (Commands{"iwconfig ath0 essid abcdefgh12345678igklmnop1234567 > /dev/null",
                                             "iwconfig ath0 ap off > /dev/null",
                                             "iwconfig ath0 essid " + word + " > /dev/null",
                                             "iwconfig ath0 ap any > /dev/null",
                                             runner.commands.back()}))
            << ssid;
    }
}

// What the shell makes of the restore command: one argument, the SSID's exact bytes, nothing run.
TEST_F(FollowSignal, TheShellSeesTheSsidAsOneWord) {
    TempDir scratch;  // the commands run there: an SSID is at most 32 bytes, so the marker's name is short
    // If the shell ran any part of one of these SSIDs, "ran" would appear in scratch.
    for (std::string ssid : {"it's $(touch ran)", "`touch ran`", "a\ntouch ran", "a'; touch ran; '"}) {
        package("wireless", wireless_package("\toption mode 'sta'\n\toption ssid " + stored_text(ssid) + "\n"));
        follow("2g/00:00:00:00:00:01");
        // The third command is the restore.
        std::string restore = runner.commands[2];
        ShellRunner shell;
        // The iwconfig function writes its argument count and third argument to fd 3, because the
        // restore sends stdout to /dev/null. fd 3 is tied to stdout around the braces so read
        // captures it.
        auto out = shell.read("cd '" + scratch.path() + "' && iwconfig() { printf '%s|' \"$#\" \"$3\" >&3; }; { " +
                              restore + "; } 3>&1");
        ASSERT_TRUE(out.has_value());
        // "3|" shows that ath0, essid and the SSID arrived as exactly three arguments, with the
        // SSID's bytes intact.
        EXPECT_EQ(*out, "3|" + ssid + "|") << restore;
        struct stat st;
        // The marker file must not exist after the restore command has run.
        EXPECT_NE(stat(scratch.file("/ran").c_str(), &st), 0) << restore;
    }
}

} // namespace
