// The simulated wireless library: which interfaces have a backend, how each file kind is read
// (good lines, malformed lines skipped), missing and empty files, and iwinfo_dbm2mw.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/config_store.h"
#include "platform/device.h"
#include "platform/iwinfo.h"
#include "platform/iwinfo_sim.h"
#include "tests/support/temp_dir.h"

namespace {

// SimIwinfo answers the wireless-library backend operations from files under
// <root>/etc/wifisim/<interface>/, one file per operation. The channel, txpower and txpower_offset
// files each hold one number, and the list files hold one entry per line. The fixture writes these
// files into a TempDir and gets the ath0 backend through with(). Each test then checks which lines
// are kept, which are skipped, and what an output argument holds after a failure. The last test
// runs the same reader over the device simulator's profiles and compares the results with their
// wireless configuration and station lists.
class SimIwinfoTest : public ::testing::Test {
protected:
    // The backend of ath0 with the given file written into its directory.
    std::unique_ptr<IwinfoBackend> with(const std::string& file, const std::string& content) {
        dir.write("/etc/wifisim/ath0/" + file, content);
        return lib.iwinfo_backend("ath0");
    }

    TempDir dir;
    // This member is declared after dir, and members are built in declaration order, so dir
    // already exists when its path is passed here.
    SimIwinfo lib{dir.path()};
};

std::string mac_text(const uint8_t (&mac)[6]) {
    char buf[18];
    // Lower-case output lets MACs be compared whatever case the file used; 17 characters plus the
    // terminator fill buf.
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// A backend exists only for a name that is a directory directly below etc/wifisim. A plain file,
// an empty name, dot names, a path with a slash and a trailing slash all give nullptr, while ath1
// shows that an otherwise empty directory is enough.
TEST_F(SimIwinfoTest, ABackendOnlyForAnInterfaceDirectory) {
    dir.write("/etc/wifisim/ath0/channel", "6\n");
    dir.write("/etc/wifisim/notadir", "6\n");
    dir.write("/etc/wifisim/ath1/.keep", "");
    EXPECT_NE(lib.iwinfo_backend("ath0"), nullptr);
    EXPECT_NE(lib.iwinfo_backend("ath1"), nullptr);
    for (const char* none : {"ath2", "notadir", "", ".", "..", "../wifisim/ath0", "ath0/"})
        EXPECT_EQ(lib.iwinfo_backend(none), nullptr) << none;
    EXPECT_EQ(SimIwinfo(dir.path() + "/nowhere").iwinfo_backend("ath0"), nullptr);
}

// A directory without files: a backend whose every operation fails; an empty file: a list with no
// entries, but no value for the one-number files.
TEST_F(SimIwinfoTest, MissingFilesFailEmptyFilesGiveNoEntries) {
    // .keep only creates the directory; none of the operation files exist yet.
    dir.write("/etc/wifisim/ath1/.keep", "");
    auto b = lib.iwinfo_backend("ath1");
    ASSERT_NE(b, nullptr);
    // 42 marks the starting value, which a failing one-number operation must leave unchanged.
    int v = 42;
    // Each vector starts with one element, so an empty result after success proves the list is
    // replaced rather than appended to.
    std::vector<IwinfoFreqEntry> freq(1);
    std::vector<IwinfoTxpwrEntry> txpwr(1);
    std::vector<IwinfoAssocEntry> assoc(1);
    std::vector<IwinfoScanEntry> scan(1);
    EXPECT_NE(b->channel(v), 0);
    EXPECT_NE(b->txpower(v), 0);
    EXPECT_NE(b->txpower_offset(v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_NE(b->freqlist(freq), 0);
    EXPECT_NE(b->txpwrlist(txpwr), 0);
    EXPECT_NE(b->assoclist(assoc), 0);
    EXPECT_NE(b->scanlist(scan), 0);

    for (const char* f : {"channel", "txpower", "txpower_offset", "freqlist", "txpwrlist", "assoclist", "scanlist"})
        dir.write(std::string("/etc/wifisim/ath1/") + f, "");
    freq.resize(1), txpwr.resize(1), assoc.resize(1), scan.resize(1);
    EXPECT_EQ(b->freqlist(freq), 0);
    EXPECT_EQ(b->txpwrlist(txpwr), 0);
    EXPECT_EQ(b->assoclist(assoc), 0);
    EXPECT_EQ(b->scanlist(scan), 0);
    EXPECT_TRUE(freq.empty() && txpwr.empty() && assoc.empty() && scan.empty());
    // An empty one-number file holds no value and still fails, unlike an empty list file.
    EXPECT_NE(b->channel(v), 0);
    EXPECT_NE(b->txpower(v), 0);
    EXPECT_NE(b->txpower_offset(v), 0);
}

TEST_F(SimIwinfoTest, OneNumberFiles) {
    struct Case {
        const char* content;
        std::optional<int> expect;  // none: the operation fails
    } cases[] = {
        {"6\n", 6},
        {"11", 11},                 // no line end
        {"  -3\t\r\n", -3},         // blanks around, a CRLF line end
        {"\n\nx\n149\n36\n", 149},  // blank and malformed lines skipped, the first good one counts
        {"-2147483648\n", INT_MIN},
        {"2147483648\n", {}},       // beyond int
        {"6 7\n", {}},              // one field only
        {"+6\n", {}},
        {"0x10\n", {}},
        {"6.5\n", {}},
        {"-\n", {}},
        {"\n  \n", {}},
    };
    using Op = int (IwinfoBackend::*)(int&);
    // All cases run against the three one-number files through member pointers. This shows they
    // share the same rules: a single decimal field with an optional '-', blanks and a CR around it
    // ignored, and the whole int range allowed.
    const std::pair<const char*, Op> files[] = {
        {"channel", &IwinfoBackend::channel},
        {"txpower", &IwinfoBackend::txpower},
        {"txpower_offset", &IwinfoBackend::txpower_offset},
    };
    for (const auto& [file, op] : files) {
        for (const Case& c : cases) {
            // Each case rewrites the file and gets a fresh backend.
            auto b = with(file, c.content);
            int v = 99;
            int rc = ((*b).*op)(v);
            EXPECT_EQ(rc == 0, c.expect.has_value()) << file << ": " << c.content;
            EXPECT_EQ(v, c.expect.value_or(99)) << file << ": " << c.content;  // untouched on failure
        }
    }
}

// Each freqlist entry needs exactly three fields: a channel that fits a byte, a MHz value that
// fits an unsigned 32-bit number, and restricted as 0 or 1. Tabs and repeated blanks separate
// fields, and the last line needs no line end, so 4 of the 12 lines survive.
TEST_F(SimIwinfoTest, Freqlist) {
    auto b = with("freqlist",
                  "1 2412 0\n"
                  "13 2472 1\n"
                  "256 2412 0\n"   // channel beyond a byte
                  "36 5180\n"      // too few fields
                  "40 5200 2\n"    // restricted is 0 or 1
                  "44 5220 0 9\n"  // one field too many
                  "x 5240 0\n"
                  "52 -5260 0\n"
                  "56 4294967296 0\n"
                  "\n"
                  "  149\t5745  0\n"
                  "165 5825 1");  // no line end
    std::vector<IwinfoFreqEntry> out;
    ASSERT_EQ(b->freqlist(out), 0);
    struct {
        int channel, mhz, restricted;
    } expect[] = {{1, 2412, 0}, {13, 2472, 1}, {149, 5745, 0}, {165, 5825, 1}};
    ASSERT_EQ(out.size(), std::size(expect));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].channel, expect[i].channel) << i;
        // mhz is held as uint32_t, so the expected int is cast before comparing.
        EXPECT_EQ(out[i].mhz, static_cast<uint32_t>(expect[i].mhz)) << i;
        EXPECT_EQ(out[i].restricted, expect[i].restricted) << i;
    }
}

TEST_F(SimIwinfoTest, TxpwrlistDerivesMilliwatts) {
    // Only single fields from 0 to 255 are kept; -1, 256, abc and "20 1" are skipped.
    auto b = with("txpwrlist", "0\n17\n20\n23\n-1\n256\nabc\n20 1\n255\n");
    std::vector<IwinfoTxpwrEntry> out;
    ASSERT_EQ(b->txpwrlist(out), 0);
    struct {
        int dbm, mw;
    } expect[] = {{0, 1}, {17, 50}, {20, 100}, {23, 199}, {255, 65535}};  // mW held in 16 bits
    // mw matches iwinfo_dbm2mw for the same dBm (see the cases below), except at 255, where the
    // 16-bit value kept is 65535.
    ASSERT_EQ(out.size(), std::size(expect));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].dbm, expect[i].dbm) << i;
        EXPECT_EQ(out[i].mw, expect[i].mw) << i;
    }
}

// An assoclist line needs exactly twelve fields: MAC, signal, noise, inactive, then rate, mcs, 40
// MHz flag and short-GI flag for receive, and the same four again for transmit. Signal, noise and
// mcs must fit a signed byte, inactive an unsigned 32-bit value, and the flags must be 0 or 1. The
// MAC must be six colon-separated pairs of hex digits, so only 3 of the 13 lines survive.
TEST_F(SimIwinfoTest, Assoclist) {
    auto b = with("assoclist",
                  "8c:85:90:1a:2b:3c -50 -95 120 270000 15 1 1 300000 -1 0 0\n"
                  "D0:C5:F3:44:55:66 -128 127 4294967295 0 -128 0 1 1 127 1 0\n"
                  "d0:c5:f3:44:55 -50 -95 0 0 0 0 0 0 0 0 0\n"       // five bytes
                  "d0-c5-f3-44-55-66 -50 -95 0 0 0 0 0 0 0 0 0\n"    // not colons
                  "d0:c5:f3:44:55:6g -50 -95 0 0 0 0 0 0 0 0 0\n"    // not hexadecimal
                  "d0:c5:f3:4:455:66 -50 -95 0 0 0 0 0 0 0 0 0\n"    // groups of two digits
                  "d0:c5:f3:44:55:66 -129 -95 0 0 0 0 0 0 0 0 0\n"   // signal beyond a signed byte
                  "d0:c5:f3:44:55:66 -50 -95 -1 0 0 0 0 0 0 0 0\n"   // inactive is unsigned
                  "d0:c5:f3:44:55:66 -50 -95 0 0 128 0 0 0 0 0 0\n"  // mcs beyond a signed byte
                  "d0:c5:f3:44:55:66 -50 -95 0 0 0 2 0 0 0 0 0\n"    // flag 0 or 1
                  "d0:c5:f3:44:55:66 -50 -95 0 0 0 0 0 0 0 0\n"      // 11 fields
                  "d0:c5:f3:44:55:66 -50 -95 0 0 0 0 0 0 0 0 0 0\n"  // 13 fields
                  "3c:22:fb:77:88:99 -61 -92 3000 780000 9 0 1 866000 9 0 1\n");
    std::vector<IwinfoAssocEntry> out;
    ASSERT_EQ(b->assoclist(out), 0);
    ASSERT_EQ(out.size(), 3u);

    const IwinfoAssocEntry& a = out[0];
    EXPECT_EQ(mac_text(a.mac), "8c:85:90:1a:2b:3c");
    EXPECT_EQ(a.signal, -50);
    EXPECT_EQ(a.noise, -95);
    EXPECT_EQ(a.inactive, 120u);
    EXPECT_EQ(a.rx_rate.rate, 270000u);
    EXPECT_EQ(a.rx_rate.mcs, 15);
    EXPECT_EQ(a.rx_rate.is_40mhz, 1);
    EXPECT_EQ(a.rx_rate.is_short_gi, 1);
    EXPECT_EQ(a.tx_rate.rate, 300000u);
    EXPECT_EQ(a.tx_rate.mcs, -1);
    EXPECT_EQ(a.tx_rate.is_40mhz, 0);
    EXPECT_EQ(a.tx_rate.is_short_gi, 0);

    const IwinfoAssocEntry& edge = out[1];  // upper-case MAC, every number at its bound
    // The upper-case input is stored as bytes, so mac_text prints it in lower case.
    EXPECT_EQ(mac_text(edge.mac), "d0:c5:f3:44:55:66");
    EXPECT_EQ(edge.signal, -128);
    EXPECT_EQ(edge.noise, 127);
    EXPECT_EQ(edge.inactive, 4294967295u);
    EXPECT_EQ(edge.rx_rate.mcs, -128);
    EXPECT_EQ(edge.tx_rate.mcs, 127);
    EXPECT_EQ(mac_text(out[2].mac), "3c:22:fb:77:88:99");
}

// A scan line is a BSSID and ten numbers, then the SSID text. The numbers must fit an unsigned
// byte (255 passes, 256 fails), enabled must be 0 or 1, and a wpa_version of 2 is accepted while 4
// is not. A line of ten fields has no SSID and is still refused.
TEST_F(SimIwinfoTest, ScanlistFields) {
    auto b = with("scanlist",
                  "00:11:22:33:44:55 6 190 55 70 1 2 16 16 4 0 Office Net\n"
                  "66:77:88:99:AA:BB 255 0 0 255 0 0 255 255 255 255 x\n"
                  "00:11:22:33:44:55 6 190 55 70 1 4 16 16 4 0 bad wpa version\n"
                  "00:11:22:33:44:55 6 190 55 70 2 2 16 16 4 0 bad enabled\n"
                  "00:11:22:33:44:55 256 190 55 70 1 2 16 16 4 0 bad channel\n"
                  "00:11:22:33:44:55 6 190 55 70 1 2 16 256 4 0 bad ciphers\n"
                  "00:11:22:33:44 6 190 55 70 1 2 16 16 4 0 bad bssid\n"
                  "00:11:22:33:44:55 6 190 55 70 1 2 16 16 4\n");  // ten fields
    std::vector<IwinfoScanEntry> out;
    ASSERT_EQ(b->scanlist(out), 0);
    ASSERT_EQ(out.size(), 2u);
    const IwinfoScanEntry& e = out[0];
    EXPECT_EQ(mac_text(e.bssid), "00:11:22:33:44:55");
    EXPECT_EQ(e.channel, 6);
    // 190 is kept as written and is not read as a negative byte.
    EXPECT_EQ(e.signal, 190);
    EXPECT_EQ(e.quality, 55);
    EXPECT_EQ(e.quality_max, 70);
    EXPECT_EQ(e.crypto.enabled, 1);
    EXPECT_EQ(e.crypto.wpa_version, 2);
    EXPECT_EQ(e.crypto.group_ciphers, 16);
    EXPECT_EQ(e.crypto.pair_ciphers, 16);
    EXPECT_EQ(e.crypto.auth_suites, 4);
    EXPECT_EQ(e.crypto.auth_algs, 0);
    EXPECT_STREQ(e.ssid, "Office Net");
    const IwinfoScanEntry& f = out[1];
    EXPECT_EQ(mac_text(f.bssid), "66:77:88:99:aa:bb");
    EXPECT_EQ(f.channel, 255);
    EXPECT_EQ(f.quality_max, 255);
    EXPECT_EQ(f.crypto.group_ciphers, 255);
    EXPECT_EQ(f.crypto.auth_algs, 255);
}

// The SSID is the text after the eleventh field. Blanks at its ends are dropped and inner blanks
// are kept. \xHH, with a lower-case x and two hex digits, gives one byte, and any other backslash
// stays as written. A zero byte ends the text, and at most 32 bytes are kept.
TEST_F(SimIwinfoTest, ScanlistSsidText) {
    const std::string a31(31, 'a');
    struct Case {
        std::string text;  // what follows the eleventh field
        std::string ssid;  // the bytes kept
    } cases[] = {
        {"Cafe  Free WiFi", "Cafe  Free WiFi"},       // inner blanks kept as they are
        {"  padded \t", "padded"},                    // blanks around it are not part of it
        {"\\x20padded\\x20", " padded "},             // ... unless written as \x20
        {"", ""},                                     // nothing after the eleventh field
        {"\\xe4\\xBD\\xa0\\x41", "\xe4\xbd\xa0" "A"},  // either case of hex digit
        {"a\\x4", "a\\x4"},                           // not two hex digits: as written
        {"a\\xg1\\\\b", "a\\xg1\\\\b"},
        {"\\X41", "\\X41"},
        {"hidden\\x00tail", "hidden"},                // a zero byte ends the text
        {std::string(40, 'b'), std::string(32, 'b')},  // 32 bytes kept
        {a31 + "\\xe4\\xbd\\xa0", a31 + "\xe4"},       // \xHH counts one byte toward the 32
    };
    for (const Case& c : cases) {
        // Every number here is in range; enabled 0 together with wpa_version 0 is accepted.
        auto b = with("scanlist", "00:11:22:33:44:55 1 0 0 0 0 0 1 1 1 1 " + c.text + "\n");
        std::vector<IwinfoScanEntry> out;
        ASSERT_EQ(b->scanlist(out), 0) << c.text;
        ASSERT_EQ(out.size(), 1u) << c.text;
        EXPECT_EQ(std::string(out[0].ssid), c.ssid) << c.text;
        // ssid keeps a zero byte after its 32 bytes even when all 32 are used.
        EXPECT_EQ(out[0].ssid[32], '\0') << c.text;
    }
    // The eleventh field alone on its line, with no blank after it: an empty SSID too.
    auto b = with("scanlist", "00:11:22:33:44:55 1 0 0 0 0 0 1 1 1 1");
    std::vector<IwinfoScanEntry> out;
    ASSERT_EQ(b->scanlist(out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].ssid, "");
}

// The files are the interface's live state: every operation reads them again.
TEST_F(SimIwinfoTest, ReadsTheFilesAtEveryCall) {
    auto b = with("channel", "6\n");
    int v = 0;
    ASSERT_EQ(b->channel(v), 0);
    EXPECT_EQ(v, 6);
    dir.write("/etc/wifisim/ath0/channel", "11\n");
    ASSERT_EQ(b->channel(v), 0);
    EXPECT_EQ(v, 11);
    // With the file gone the next call fails, and v keeps its last value, 11.
    std::filesystem::remove(dir.file("/etc/wifisim/ath0/channel"));
    EXPECT_NE(b->channel(v), 0);
    EXPECT_EQ(v, 11);
}

// The fraction is dropped: 3 dBm is 1.99… and gives 1, and 23 dBm is 199.5… and gives 199, not
// twice 100. The negative cases and 0 give 1, and from 100 dBm up the result stays at INT_MAX.
TEST(IwinfoDbm2mw, TenfoldPerTenDbmThenPerDbmTruncated) {
    struct {
        int dbm, mw;
    } cases[] = {
        {INT_MIN, 1}, {-15, 1}, {-1, 1},    {0, 1},     {1, 1},     {3, 1},           {5, 3},
        {9, 7},       {10, 10}, {17, 50},   {20, 100},  {23, 199},  {27, 501},        {30, 1000},
        {48, 63095},  {90, 1000000000}, {100, INT_MAX}, {255, INT_MAX}, {INT_MAX, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(iwinfo_dbm2mw(c.dbm), c.mw) << c.dbm;
}

// The device simulator's profiles: every VAP of the board has a backend, no line of their files
// is skipped, and the primary interfaces agree with the profile's wireless configuration and with
// the stations its wlanconfig stand-in lists.
TEST(SimIwinfoProfiles, DataParsesAndAgreesWithTheProfile) {
    // Only lines with a character other than blank, tab or CR are counted, so matching these
    // counts to list sizes shows that no data line was skipped.
    auto lines = [](const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
        return out;
    };
    for (const char* profile : {"dualband", "ap9344"}) {
        SCOPED_TRACE(profile);
        const std::string dir = std::string(DEVSIM_PROFILES_DIR) + "/" + profile;
        SimIwinfo lib(dir + "/root");
        TempDir save;
        Device dev;
        // Configuration is read from the profile's own etc/config, saves go to a fresh temporary
        // directory, and no cache is used.
        dev.config_dir = dir + "/root/etc/config";
        dev.save_dir = save.path();
        dev.config_cache = nullptr;

        std::vector<std::string> vaps;
        // Each board line starts with a kind, and only "vap" lines name interfaces to check.
        for (const std::string& line : lines(dir + "/board")) {
            std::istringstream in(line);
            std::string kind, name;
            in >> kind >> name;
            if (kind == "vap") vaps.push_back(name);
        }
        EXPECT_EQ(vaps.size(), 10u);
        for (const std::string& vap : vaps) {
            SCOPED_TRACE(vap);
            auto b = lib.iwinfo_backend(vap);
            ASSERT_NE(b, nullptr);
            const std::string files = dir + "/root/etc/wifisim/" + vap + "/";
            int v = 0;
            EXPECT_EQ(b->channel(v), 0);
            EXPECT_EQ(b->txpower(v), 0);
            EXPECT_EQ(b->txpower_offset(v), 0);
            std::vector<IwinfoFreqEntry> freq;
            std::vector<IwinfoTxpwrEntry> txpwr;
            std::vector<IwinfoAssocEntry> assoc;
            std::vector<IwinfoScanEntry> scan;
            ASSERT_EQ(b->freqlist(freq), 0);
            ASSERT_EQ(b->txpwrlist(txpwr), 0);
            ASSERT_EQ(b->assoclist(assoc), 0);
            ASSERT_EQ(b->scanlist(scan), 0);
            EXPECT_EQ(freq.size(), lines(files + "freqlist").size());
            EXPECT_EQ(txpwr.size(), lines(files + "txpwrlist").size());
            EXPECT_EQ(assoc.size(), lines(files + "assoclist").size());
            EXPECT_EQ(scan.size(), lines(files + "scanlist").size());
        }

        for (int radio = 0; radio < 2; ++radio) {
            const std::string vap = radio ? "ath1" : "ath0";
            SCOPED_TRACE(vap);
            auto b = lib.iwinfo_backend(vap);
            ASSERT_NE(b, nullptr);
            char buf[32];
            const std::string device = radio ? "wireless.wifi1." : "wireless.wifi0.";
            int channel = 0, txpower = 0, offset = 0;
            ASSERT_EQ(b->channel(channel), 0);
            ASSERT_EQ(b->txpower(txpower), 0);
            ASSERT_EQ(b->txpower_offset(offset), 0);
            EXPECT_EQ(std::to_string(channel), config_get(dev, (device + "channel").c_str(), buf, sizeof buf));
            // The configured txpower must equal the backend's txpower plus its offset.
            EXPECT_EQ(std::to_string(txpower + offset), config_get(dev, (device + "txpower").c_str(), buf, sizeof buf));

            std::vector<IwinfoFreqEntry> freq;
            std::vector<IwinfoTxpwrEntry> txpwr;
            std::vector<IwinfoAssocEntry> assoc;
            ASSERT_EQ(b->freqlist(freq), 0);
            ASSERT_EQ(b->txpwrlist(txpwr), 0);
            ASSERT_EQ(b->assoclist(assoc), 0);
            // The configured channel must appear exactly once and unrestricted in freqlist, and
            // the txpower exactly once in txpwrlist.
            EXPECT_EQ(std::count_if(freq.begin(), freq.end(),
                                    [&](const IwinfoFreqEntry& e) { return e.channel == channel && !e.restricted; }),
                      1);
            EXPECT_EQ(std::count_if(txpwr.begin(), txpwr.end(),
                                    [&](const IwinfoTxpwrEntry& e) { return e.dbm == txpower; }),
                      1);
            std::vector<std::string> stations;
            for (const std::string& line : lines(dir + "/state/wireless/" + vap + "/stations"))
                stations.push_back(line.substr(0, 17));
            std::vector<std::string> associated;
            for (const IwinfoAssocEntry& e : assoc) associated.push_back(mac_text(e.mac));
            EXPECT_EQ(associated, stations);
        }
    }
}

} // namespace
