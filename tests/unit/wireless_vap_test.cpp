// VAP settings against a temp store, the recording runner and a fake wireless library: refused
// changes write nothing and leave nothing staged, accepted changes store in the documented order
// and apply with the wireless restart, and the VAP documents are exact and always whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/iwinfo.h"
#include "services/wireless/wireless.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// The four commits that end every accepted change, in this order. The expected command lists are
// compared exactly, so a change in order fails ChangesStoreInOrder.
const Commands kCommits = {"uci commit system", "uci commit wireless", "uci commit network", "uci commit dhcp"};
// The restart pair that follows the commits. Per ActiveAndModeSwitchCommitWithoutRestarting, it is
// left out when ACTIVE is 1 or a mode switch is set.
const Commands kRestart = {"/sbin/wifi restart", "/etc/init.d/dnsmasq restart"};

// What the fake library knows of one interface.
struct FakeRadio {
    // What freqlist hands back. In CurrentChannelFromTheLibrary, an empty list makes the document
    // fall back to the configured channel even though channel() would answer.
    std::vector<IwinfoFreqEntry> freqs;
    // The value channel() writes to its out parameter when it succeeds.
    int channel = 0;
    // When set, channel() returns 1 and leaves out untouched. The document then shows -1 for that
    // radio.
    bool channel_fails = false;
};

class FakeIwinfo : public Iwinfo {
public:
    std::map<std::string, FakeRadio> radios;  // interfaces without an entry have no backend

    // An unknown name yields null, which is the "no backend" path. Each call copies the FakeRadio
    // into a new Backend, so later edits to radios do not reach a backend that was already
    // returned.
    std::unique_ptr<IwinfoBackend> iwinfo_backend(const std::string& ifname) override {
        auto it = radios.find(ifname);
        if (it == radios.end()) return nullptr;
        return std::make_unique<Backend>(it->second);
    }

private:
    // Return codes follow 0 for success and nonzero for failure. The power, association and scan
    // queries always return 1 and never fill their outputs.
    struct Backend : IwinfoBackend {
        explicit Backend(FakeRadio r) : radio(std::move(r)) {}
        // On failure the out parameter keeps whatever the caller put in it.
        int channel(int& out) override {
            if (radio.channel_fails) return 1;
            out = radio.channel;
            return 0;
        }
        // Always succeeds, even with an empty list.
        int freqlist(std::vector<IwinfoFreqEntry>& out) override {
            out = radio.freqs;
            return 0;
        }
        int txpower(int&) override { return 1; }
        int txpower_offset(int&) override { return 1; }
        int txpwrlist(std::vector<IwinfoTxpwrEntry>&) override { return 1; }
        int assoclist(std::vector<IwinfoAssocEntry>&) override { return 1; }
        int scanlist(std::vector<IwinfoScanEntry>&) override { return 1; }
        // The backend's own copy of the radio, taken when the backend was made.
        FakeRadio radio;
    };
};

// The VAP IDs by index; the last VAP has none (the device never named it).
const char* const kIds[] = {"00", "01", "02", "03", "10", "11", "12", ""};

// The wireless package: both radios and the eight VAPs, with extra option lines per VAP index.
std::string wireless_package(const std::map<int, std::string>& extra = {}) {
    // Radio 0 is configured on channel 6 and radio 1 on 149. These are the CUR_CHANNEL values a
    // document shows when the library gives nothing.
    std::string text = "config wifi-device 'wifi0'\n\toption channel '6'\n\n"
                       "config wifi-device 'wifi1'\n\toption channel '149'\n";
    // Eight anonymous wifi-iface sections. The device is i / 4, so indices 0-3 sit on wifi0 and
    // 4-7 on wifi1; for example, i = 5 gives wifi1.
    for (int i = 0; i < 8; ++i) {
        text += "\nconfig wifi-iface\n\toption device 'wifi" + std::to_string(i / 4) + "'\n";
        // Index 7 has an empty ID, so it gets no id option at all.
        if (kIds[i][0]) text += std::string("\toption id '") + kIds[i] + "'\n";
        // Extra lines go after the id line, so they become options of section i.
        auto it = extra.find(i);
        if (it != extra.end()) text += it->second;
    }
    return text;
}

// Builds the exact command string a write is expected to run, such as uci set
// wireless.@wifi-iface[1].ssid="Guest". The value is quoted but not escaped, so expected values
// must already carry any shell escaping, as "p\\$w" does.
std::string set(int index, const std::string& option, const std::string& value) {
    return "uci set wireless.@wifi-iface[" + std::to_string(index) + "]." + option + "=\"" + value + "\"";
}

// Flattens the lists in the order given, which is the order the commands must run in.
Commands concat(std::initializer_list<Commands> parts) {
    Commands out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string doc(const std::string& vaps) { return "<WIRELESS>" + vaps + "</WIRELESS>"; }

// `inner` follows ENCRYPTION inside SECURITY, so it can carry KEY and KEY1 to KEY4.
std::string security(const std::string& code, const std::string& inner = "") {
    return "<SECURITY><ENCRYPTION>" + code + "</ENCRYPTION>" + inner + "</SECURITY>";
}

// Code 4 is psk+ccmp in the encryption table. `hex` is the key as the request carries it.
std::string psk(const std::string& hex, const std::string& code = "4") {
    return security(code, "<KEY>" + hex + "</KEY>");
}

// Encryption code 0 with no key children at all.
const std::string kOpen = security("0");

// A VAP element with the required parts: the ID, an SSID, the mode and the security, then `rest`.
std::string vap(const std::string& id, const std::string& rest = "", const std::string& sec = kOpen,
                const std::string& mode = "ap", const std::string& ssid = "Net") {
    // Parts follow in the order ID, SSID, MODE, SECURITY, then `rest`. The defaults give an open
    // access point named Net.
    return "<VAP><ID>" + id + "</ID><SSID>" + ssid + "</SSID><MODE>" + mode + "</MODE>" + sec + rest + "</VAP>";
}

// An enabled access list with the given children, and one that denies the given MACs.
std::string acl(const std::string& inner) { return "<ACL><DISABLE>0</DISABLE>" + inner + "</ACL>"; }
// Enabled, in deny mode, followed by the given MAC elements.
std::string deny(const std::string& macs) { return acl("<MODE>deny</MODE>" + macs); }

// Two uppercase digits per byte, high nibble first; for example, "12" becomes "3132". Each byte is
// read as unsigned char, so bytes from 0x80 up index the table correctly.
std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// The last two octets come from n; for example, n = 300 gives 00:0C:43:00:01:2C. The result is 17
// characters plus the terminator, which fills buf exactly for n below 65536.
std::string mac(int n) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "00:0C:43:00:%02X:%02X", n / 256, n % 256);
    return buf;
}

// Gives count MAC elements: distinct addresses from mac(n), or the same `text` repeated when it is
// given.
std::string macs(int count, const std::string& text = "") {
    std::string out;
    for (int n = 0; n < count; ++n) out += "<MAC>" + (text.empty() ? mac(n) : text) + "</MAC>";
    return out;
}

// The search resumes one character past each match, so overlapping matches are counted too.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Runs the wireless handlers against a temporary store whose four packages are written in SetUp.
class VapChanges : public StoreFixture {
protected:
    // The fake library is attached before any call. Board mode is 1 with an empty submode, and the
    // WAN interface is eth0.2.
    void SetUp() override {
        // Tests may point this elsewhere or null it; CurrentChannelFromTheLibrary does both.
        agent.dev.wireless = &iwinfo;
        board("", "1");
        package("wireless", wireless_package());
        package("network", "config interface 'wan'\n\toption ifname 'eth0.2'\n");
        package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.1'\n");
    }
    // Rewrites the whole system package each time. `extra` adds option lines to that same section,
    // as touch_btn does.
    void board(const std::string& submode, const std::string& mode, const std::string& extra = "") {
        package("system", "config system\n\toption hardver 'AP3200-XD'\n\toption submode '" + submode +
                              "'\n\toption sys_mode '" + mode + "'\n" + extra);
    }
    // The runner is cleared first, so runner.commands holds only what this request ran.
    HandlerResult post(const std::string& body) {
        runner.clear();
        return call_post(agent, wireless_set, "/vap", body);
    }
    std::string document(const std::string& param = "") { return call_get(agent, wireless_get, "/vap", param).reply; }
    // The VAP element of that ID in a document.
    static std::string element(const std::string& document, const std::string& id) {
        // Finds the first VAP whose ID matches. An empty id matches "<ID></ID>", the unnamed VAP,
        // and an unknown id gives "".
        size_t at = document.find("<VAP><ID>" + id + "</ID>");
        if (at == std::string::npos) return "";
        // Six is the length of "</VAP>", so the substring ends just after the closing tag.
        return document.substr(at, document.find("</VAP>", at) + 6 - at);
    }
    // True when none of the four packages holds staged changes, that is, when anything written was
    // also committed.
    bool nothing_pending() const {
        for (const char* p : {"system", "wireless", "network", "dhcp"})
            if (!pending(p).empty()) return false;
        return true;
    }

    // Owned by the fixture, so it outlives every handler call that reaches it through
    // agent.dev.wireless.
    FakeIwinfo iwinfo;
};

// ---- changes ----

TEST_F(VapChanges, RefusedChangesAnswerAndChangeNothing) {
    // long63 sits at the 63-character bound for keys, EAP fields, the ACL mode and the BSSID;
    // long64 is one character past it.
    const std::string long63(63, 'k'), long64(64, 'k');
    // Code 20 is 802.1X, which needs an EAP element in the VAP.
    const std::string eap_ap = security("20");
    std::string han128;  // 128 Han characters: 256 bytes in GB2312
    // The request carries 384 UTF-8 bytes. The case is refused only because the GB2312 form passes
    // 255, so the SSID length is judged after conversion.
    for (int i = 0; i < 128; ++i) han128 += "\xE4\xB8\xAD";
    struct Case {
        const char* why;
        std::string body;
    } cases[] = {
        {"not a document", "<WIRELESS><VAP>"},
        {"no VAP", doc("<CONFIG/>")},
        {"no ID", doc("<VAP><SSID>a</SSID><MODE>ap</MODE>" + kOpen + "</VAP>")},
        {"no SSID", doc("<VAP><ID>01</ID><MODE>ap</MODE>" + kOpen + "</VAP>")},
        {"no MODE", doc("<VAP><ID>01</ID><SSID>a</SSID>" + kOpen + "</VAP>")},
        {"no SECURITY", doc("<VAP><ID>01</ID><SSID>a</SSID><MODE>ap</MODE></VAP>")},
        {"unknown ID", doc(vap("99"))},
        {"empty ID: names no VAP, not the unnamed one", doc(vap(""))},
        {"a later VAP refused: the earlier one is not stored either", doc(vap("01") + vap("04"))},
        {"mode", doc(vap("01", "", kOpen, "AP"))},
        {"mode", doc(vap("01", "", kOpen, "wds"))},
        {"no ENCRYPTION", doc(vap("01", "", "<SECURITY><KEY>1</KEY></SECURITY>"))},
        {"code 12", doc(vap("01", "", psk("3132333435363738", "12")))},
        {"code -1", doc(vap("01", "", psk("3132333435363738", "-1")))},
        {"code 21", doc(vap("01", "", psk("3132333435363738", "21")))},
        {"psk without KEY", doc(vap("01", "", security("7")))},
        {"psk of 7 bytes", doc(vap("01", "", psk("31323334353637")))},
        {"psk of 64 bytes", doc(vap("01", "", psk(hex_of(std::string(64, 'a')))))},
        {"psk of odd length", doc(vap("01", "", psk("31323334353637383")))},
        {"psk not hexadecimal", doc(vap("01", "", psk("3132333435363G38")))},
        {"psk with a 00 byte", doc(vap("01", "", psk("3132333400353637")))},
        {"psk with a line feed", doc(vap("01", "", psk("313233340A353637")))},
        {"802.1X without EAP", doc(vap("01", "", eap_ap))},
        {"WEP KEY1 over 63", doc(vap("01", "", security("1", "<KEY1>" + long64 + "</KEY1>")))},
        {"WEP KEY4 over 63", doc(vap("01", "", security("2", "<KEY4>" + long64 + "</KEY4>")))},
        {"KEY1 over 63", doc(vap("01", "", security("0", "<KEY1>" + long64 + "</KEY1>")))},
        {"KEY1 with a line feed", doc(vap("01", "", security("0", "<KEY1>a&#10;b</KEY1>")))},
        {"SSID with a line feed", doc(vap("00", "", kOpen, "ap", "a&#10;b"))},
        {"SSID with a control character", doc(vap("01", "", kOpen, "ap", "a&#1;b"))},
        {"SSID over 255", doc(vap("00", "", kOpen, "ap", std::string(256, 's')))},
        {"SSID over 255 in GB2312", doc(vap("01", "", kOpen, "ap", han128))},
        {"EAP secret with a line feed", doc(vap("01", "<EAP><AUTH_SECRET>s&#10;t</AUTH_SECRET></EAP>", eap_ap))},
        {"EAP server over 63", doc(vap("10", "<EAP><AUTH_SERVER>" + long64 + "</AUTH_SERVER></EAP>", eap_ap))},
        {"EAP port with a tab", doc(vap("10", "<EAP><AUTH_PORT>18&#9;12</AUTH_PORT></EAP>", eap_ap))},
        {"EAP user over 63", doc(vap("00", "<EAP><USER>" + long64 + "</USER></EAP>", eap_ap, "sta"))},
        {"EAP password with a control character",
         doc(vap("10", "<EAP><PASSWORD>p&#27;</PASSWORD></EAP>", eap_ap, "sta"))},
        {"ACL without MODE", doc(vap("00", acl(macs(1))))},
        {"ACL without MAC", doc(vap("00", acl("<MODE>deny</MODE>")))},
        {"ACL MODE over 63", doc(vap("00", acl("<MODE>" + long64 + "</MODE>" + macs(1))))},
        {"ACL MAC holding a space", doc(vap("10", deny("<MAC>00:0C 43</MAC>")))},
        {"ACL MAC with a line feed", doc(vap("10", deny("<MAC>a&#10;b</MAC>")))},
        {"ACL of 115 entries", doc(vap("00", deny(macs(115, "1"))))},
        {"ACL of 114 MACs: 2052 characters", doc(vap("00", deny(macs(114))))},
        {"ACL escaped for the shell over 2047", doc(vap("00", deny(macs(100, std::string(17, '$')))))},
        {"HIDDEN over 3", doc(vap("01", "<HIDDEN>0000</HIDDEN>"))},
        {"MAXASSOC over 3", doc(vap("01", "<MAXASSOC>1000</MAXASSOC>"))},
        {"RTS over 7", doc(vap("01", "<RTS>23470000</RTS>"))},
        {"DISABLE with a line feed", doc(vap("01", "<DISABLE>0&#10;</DISABLE>"))},
        {"station BSSID over 63", doc(vap("01", "<BSSID_EN>1</BSSID_EN><BSSID>" + long64 + "</BSSID>", kOpen, "sta"))},
    };
    // Every refusal must give rc 3 with the FORMAT ERROR envelope, run no command and leave all
    // four packages unstaged, even when an earlier VAP in the request was valid.
    for (const Case& c : cases) {
        HandlerResult r = post(c.body);
        EXPECT_EQ(r.rc, 3) << c.why;
        EXPECT_EQ(r.reply, result_envelope(3, "FORMAT ERROR")) << c.why;
        // The message after << is built only when the expectation fails, so front() is reached
        // only when commands is non-empty.
        EXPECT_TRUE(runner.commands.empty()) << c.why << ": ran " << runner.commands.front();
        EXPECT_TRUE(nothing_pending()) << c.why;
    }

    // The same texts within their bounds are stored.
    EXPECT_EQ(post(doc(vap("01", "", security("1", "<KEY1>" + long63 + "</KEY1>")))).rc, 0);
    // A key of exactly 63 characters is stored unchanged.
    EXPECT_EQ(get("wireless.@wifi-iface[1].key1"), long63);
    // 114 one-character entries pass while 115 are refused, so the entry limit is 114. The 114
    // real MACs above fail on length instead: 114 × 18 = 2052 characters.
    EXPECT_EQ(post(doc(vap("00", deny(macs(114, "1"))))).rc, 0);
    // 113 MACs take 113 × 18 = 2034 characters, each address with its trailing space, which is
    // within 2047.
    EXPECT_EQ(post(doc(vap("00", deny(macs(113))))).rc, 0);
    // Read from index 3 because the ACL of VAP 00 is written to all four VAPs of radio 0, as
    // acl_on_radio shows.
    EXPECT_EQ(get("wireless.@wifi-iface[3].maclist", 4096).size(), 113u * 18);
    // A 63-byte pre-shared key is accepted; the 64-byte one above was refused.
    EXPECT_EQ(post(doc(vap("01", "", psk(hex_of(std::string(63, '~')))))).rc, 0);
}

// Each case is one whole request: the exact writes in order, then the commits and the restart.
TEST_F(VapChanges, ChangesStoreInOrder) {
    // A stored list joins the addresses with spaces and keeps a trailing space after the last one.
    const std::string macs3 = "00:0C:43:00:00:01 00:0C:43:00:00:02 00:0C:43:00:00:03 ";
    // Writes macfilter then maclist for each of the four VAPs starting at `primary`; for example,
    // primary 4 covers indices 4 to 7.
    auto acl_on_radio = [](int primary, const std::string& mode, const std::string& list) {
        Commands out;
        for (int i = primary; i < primary + 4; ++i)
            out.insert(out.end(), {set(i, "macfilter", mode), set(i, "maclist", list)});
        return out;
    };
    // Every VAP first goes to lan, then the chosen one to wan, then network.wan.ifname takes the
    // station's interface; for example, index 5 gives ath1.
    auto network_moves = [](int index, const char* ifname) {
        Commands out;
        for (int i = 0; i < 8; ++i) out.push_back(set(i, "network", "lan"));
        out.push_back(set(index, "network", "wan"));
        out.push_back(std::string("uci set network.wan.ifname=\"") + ifname + "\"");
        return out;
    };
    // Tuning options that the request leaves out are written empty.
    auto untuned = [](int index) {
        return Commands{set(index, "rts", ""), set(index, "frag", ""), set(index, "maxsta", "")};
    };
    // This clear precedes the station's own BSSID writes, so those three options are written
    // twice.
    auto bssid_cleared = [](int index) {
        return Commands{set(index, "bssid", ""), set(index, "bssid_bak", ""), set(index, "bssid_en", "")};
    };
    // Defaults when HIDDEN, DISABLE, WMM and MCAST_RATE are absent. Case 1 shows the sent values
    // instead, with MCAST_RATE 1 stored as 54000.
    auto tail = [](int index) {
        return Commands{set(index, "hidden", "0"), set(index, "disabled", "0"), set(index, "wmm", "0"),
                        set(index, "mcast_rate", "")};
    };
    struct Case {
        const char* why;
        const char* sys_mode;
        std::string body;
        // Only the VAP writes; the commits and the restart are appended when the case is checked.
        Commands writes;
    } cases[] = {
        {"pre-shared key on a secondary access point, every tuning element; its ACL is not its own", "1",
         doc(vap("01", "<DISABLE>1</DISABLE><HIDDEN>1</HIDDEN><WMM>1</WMM><MAXASSOC>32</MAXASSOC><FRAG>2346</FRAG>"
                       "<RTS>2347</RTS><WDS>0</WDS><MCAST_RATE>1</MCAST_RATE><BSSID>00:11:22:33:44:55</BSSID>"
                       "<ACL><DISABLE>0</DISABLE><MODE>deny</MODE><MAC>x y</MAC></ACL>",
                 "<SECURITY><ENCRYPTION>7</ENCRYPTION><KEY>3132333435363738</KEY><KEY1>x</KEY1></SECURITY>", "ap",
                 "Guest")),
         {set(1, "ssid", "Guest"), set(1, "mode", "ap"), set(1, "key1", "x"), set(1, "encryption", "psk2+ccmp"),
          set(1, "key", "12345678"), set(1, "rts", "2347"), set(1, "frag", "2346"), set(1, "maxsta", "32"),
          set(1, "extap", "1"), set(1, "wds", "1"), set(1, "hidden", "1"), set(1, "disabled", "1"),
          set(1, "wmm", "1"), set(1, "mcast_rate", "54000")}},
        {"station on VAP 0 in mode 2: the WAN moves, 802.1X account, BSSID locked, ACL on the radio", "2",
         doc(vap("00", "<EAP><USER>alice</USER><PASSWORD>p$w</PASSWORD><AUTH_SERVER>unused</AUTH_SERVER></EAP>"
                       "<BSSID_EN>1</BSSID_EN><BSSID>00:11:22:33:44:55</BSSID><ACL><DISABLE>0</DISABLE>"
                       "<MODE>allow</MODE><MAC>00:0C:43:00:00:01</MAC><MAC>00:0C:43:00:00:02</MAC>"
                       "<MAC>00:0C:43:00:00:03</MAC></ACL>",
                 "<SECURITY><ENCRYPTION>20</ENCRYPTION></SECURITY>", "sta", "Uplink")),
         concat({{set(0, "ssid", "Uplink"), set(0, "mode", "sta")}, network_moves(0, "ath0"),
                 {set(0, "encryption", "wpa"), set(0, "identity", "alice"), set(0, "password", "p\\$w"),
                  set(0, "auth_server", ""), set(0, "auth_secret", ""), set(0, "auth_port", ""),
                  set(0, "auth", "MSCHAPV2"), set(0, "eap_type", "peap")},
                 acl_on_radio(0, "allow", macs3), untuned(0), bssid_cleared(0),
                 {set(0, "bssid", "00:11:22:33:44:55"), set(0, "bssid_bak", ""), set(0, "bssid_en", "1"),
                  set(0, "extap", "1"), set(0, "wds", "1")},
                 tail(0)})},
        {"access point on VAP 4 in mode 3 with WDS: RADIUS server, ACL cleared on radio 1", "3",
         doc(vap("10", "<WDS>1</WDS><EAP><AUTH_SERVER>10.0.0.9</AUTH_SERVER><AUTH_SECRET>s3</AUTH_SECRET>"
                       "<USER>unused</USER></EAP><ACL><DISABLE>1</DISABLE><MODE>x</MODE></ACL>",
                 "<SECURITY><ENCRYPTION>20</ENCRYPTION></SECURITY>", "ap", "Corp")),
         concat({{set(4, "ssid", "Corp"), set(4, "mode", "ap"), set(4, "encryption", "wpa"),
                  set(4, "auth_server", "10.0.0.9"), set(4, "auth_secret", "s3"), set(4, "identity", ""),
                  set(4, "password", ""), set(4, "auth", ""), set(4, "eap_type", "")},
                 acl_on_radio(4, "", ""), untuned(4), {set(4, "wds", "1"), set(4, "extap", "0")}, tail(4)})},
        {"station on a secondary VAP in mode 3 without WDS: WEP, BSSID kept unlocked", "3",
         doc(vap("12", "<BSSID_EN>0</BSSID_EN><BSSID>66:55:44:33:22:11</BSSID><WDS>0</WDS>",
                 "<SECURITY><ENCRYPTION>2</ENCRYPTION><KEY>5</KEY><KEY1>abcde</KEY1><KEY2></KEY2>"
                 "<KEY3>0123456789</KEY3></SECURITY>",
                 "sta", "Bridge")),
         concat({{set(6, "ssid", "Bridge"), set(6, "mode", "sta"), set(6, "key1", "abcde"),
                  set(6, "encryption", "wep-shared"), set(6, "key", "1"), set(6, "key1", "abcde"),
                  set(6, "key3", "0123456789")},
                 untuned(6), bssid_cleared(6),
                 {set(6, "bssid", ""), set(6, "bssid_bak", "66:55:44:33:22:11"), set(6, "bssid_en", "0"),
                  set(6, "wds", "0"), set(6, "extap", "1")},
                 tail(6)})},
        {"station on a secondary VAP in mode 2: RADIUS settings, WAN on ath1, no BSSID without BSSID_EN", "2",
         doc(vap("11", "<BSSID>66:55:44:33:22:11</BSSID><EAP><AUTH_PORT>1813</AUTH_PORT></EAP>",
                 "<SECURITY><ENCRYPTION>20</ENCRYPTION><KEY1>k</KEY1></SECURITY>", "sta", "Up5")),
         concat({{set(5, "ssid", "Up5"), set(5, "mode", "sta")}, network_moves(5, "ath1"),
                 {set(5, "key1", "k"), set(5, "encryption", "wpa"), set(5, "auth_port", "1813"),
                  set(5, "identity", ""), set(5, "password", ""), set(5, "auth", ""), set(5, "eap_type", "")},
                 untuned(5), bssid_cleared(5), {set(5, "extap", "1"), set(5, "wds", "1")}, tail(5)})},
        {"two VAPs in mode 5: no WDS writes; WEP key index kept, empty keys left", "5",
         doc(vap("02", "<WDS>1</WDS>", "<SECURITY><ENCRYPTION>1</ENCRYPTION><KEY>3</KEY><KEY2>k2</KEY2></SECURITY>") +
             vap("03", "<HIDDEN></HIDDEN><MCAST_RATE>0</MCAST_RATE>")),
         concat({{set(2, "ssid", "Net"), set(2, "mode", "ap"), set(2, "encryption", "wep-open"), set(2, "key", "3"),
                  set(2, "key2", "k2")},
                 untuned(2), tail(2),
                 {set(3, "ssid", "Net"), set(3, "mode", "ap"), set(3, "encryption", "none")}, untuned(3),
                 {set(3, "hidden", ""), set(3, "disabled", "0"), set(3, "wmm", "0"), set(3, "mcast_rate", "")}})},
    };
    // The cases share one store and run in order, so the checks after the loop see their combined
    // result. The board is rewritten before each post because sys_mode decides which WDS, network
    // and ACL writes happen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        board("", c.sys_mode);
        HandlerResult r = post(c.body);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.reply, "");
        // The whole sequence must match exactly: the writes, then the four commits, then the
        // restart.
        EXPECT_EQ(runner.commands, concat({c.writes, kCommits, kRestart}));
        EXPECT_TRUE(nothing_pending());
    }
    // What the store holds after them, as the document reads it.
    EXPECT_EQ(get("wireless.@wifi-iface[0].password"), "p$w");
    // Case 2 spread this list over radio 0, and no later case touched maclist at index 3.
    EXPECT_EQ(get("wireless.@wifi-iface[3].maclist"), macs3);
    // Case 5 was the last to move the WAN, onto ath1.
    EXPECT_EQ(get("network.wan.ifname"), "ath1");
    EXPECT_EQ(get("wireless.@wifi-iface[5].network"), "wan");
    EXPECT_EQ(get("wireless.@wifi-iface[1].key"), "12345678");
    // VAP 00 shows BSSID before BSSID_EN, and its stored list comes back split into one MAC
    // element per address.
    std::string ap = element(document(), "00");
    EXPECT_NE(ap.find("<BSSID>00:11:22:33:44:55</BSSID><BSSID_EN>1</BSSID_EN>"), std::string::npos) << ap;
    EXPECT_NE(ap.find("<ACL><DISABLE>0</DISABLE><MODE>allow</MODE><MAC>00:0C:43:00:00:01</MAC>"
                      "<MAC>00:0C:43:00:00:02</MAC><MAC>00:0C:43:00:00:03</MAC></ACL>"),
              std::string::npos) << ap;
}

TEST_F(VapChanges, ActiveAndModeSwitchCommitWithoutRestarting) {
    struct Case {
        const char* active;  // null: no ACTIVE element
        int mode_switch;
        bool restarts;
    } cases[] = {{nullptr, 0, true}, {"0", 0, true}, {"1", 0, false}, {nullptr, 5, false}, {"1", 3, false}};
    for (const Case& c : cases) {
        // Set on every case, so no value carries over from the one before.
        agent.mode_switch = c.mode_switch;
        std::string active = c.active ? std::string("<ACTIVE>") + c.active + "</ACTIVE>" : "";
        HandlerResult r = post(doc(vap("01") + active));
        EXPECT_EQ(r.rc, 0);
        // The expected end of the run: the commits, plus the restart only when this case restarts.
        Commands ending = concat({kCommits, c.restarts ? kRestart : Commands{}});
        // Requires more commands than the ending, so the iterator arithmetic below stays inside
        // the vector and some writes came first.
        ASSERT_GT(runner.commands.size(), ending.size());
        // Only the tail is compared; the writes before it belong to other tests.
        EXPECT_EQ(Commands(runner.commands.end() - static_cast<long>(ending.size()), runner.commands.end()), ending)
            << (c.active ? c.active : "-") << " " << c.mode_switch;
        EXPECT_TRUE(nothing_pending());
    }
}

// On touch-button boards a radio switched off by the button keeps its VAPs' disabled as they are.
TEST_F(VapChanges, TouchButtonRadioOffKeepsDisabled) {
    struct Case {
        const char* touch;
        const char* led;  // null: no file (the radio reads as off)
        bool stored;
    } cases[] = {{"0", nullptr, true}, {"1", nullptr, false}, {"1", "led: down\n", false}, {"1", "led: up\n", true}};
    for (const Case& c : cases) {
        // Rewriting the board replaces touch_btn from the case before.
        board("", "1", std::string("\toption touch_btn '") + c.touch + "'\n");
        // Clears the file left by the case before. std::remove on a missing file just fails, and
        // that result is ignored.
        std::remove(root.file("/tmp/led-switch").c_str());
        if (c.led) root.write("/tmp/led-switch", c.led);
        // VAP 11 is index 5, on radio 1.
        EXPECT_EQ(post(doc(vap("11", "<DISABLE>1</DISABLE>"))).rc, 0);
        // Looks for the exact write, so a write of disabled with any other value does not count.
        bool stored = std::find(runner.commands.begin(), runner.commands.end(), set(5, "disabled", "1")) !=
                      runner.commands.end();
        EXPECT_EQ(stored, c.stored) << c.touch << (c.led ? c.led : " no file");
        // Without DISABLE the VAP is enabled whatever the button says.
        EXPECT_EQ(post(doc(vap("11"))).rc, 0);
        EXPECT_NE(std::find(runner.commands.begin(), runner.commands.end(), set(5, "disabled", "0")),
                  runner.commands.end());
    }
}

// Every row of the table both ways: a code stored as its name, the name read back as its code.
TEST_F(VapChanges, EncryptionCodesBothWays) {
    // The codes the handlers accept: 0 to 11 and 20. Codes 12, 21 and -1 are refused in the first
    // test.
    struct Row {
        int code;
        const char* name;
    } rows[] = {{0, "none"},           {1, "wep-open"},        {2, "wep-shared"},    {3, "psk+tkip"},
                {4, "psk+ccmp"},       {5, "psk+tkip+ccmp"},   {6, "psk2+tkip"},     {7, "psk2+ccmp"},
                {8, "psk2+tkip+ccmp"}, {9, "psk-mixed+tkip"},  {10, "psk-mixed+ccmp"}, {11, "psk-mixed+tkip+ccmp"},
                {20, "wpa"}};
    for (const Row& row : rows) {
        std::string code = std::to_string(row.code);
        // A valid eight-byte KEY is sent for every code, even open and WEP, and it must not cause
        // a refusal.
        std::string security = "<SECURITY><ENCRYPTION>" + code + "</ENCRYPTION><KEY>3132333435363738</KEY></SECURITY>";
        // Code 20 also needs an EAP element; an empty one is enough, while none at all is refused.
        EXPECT_EQ(post(doc(vap("01", row.code == 20 ? "<EAP/>" : "", security))).rc, 0) << row.name;
        EXPECT_EQ(get("wireless.@wifi-iface[1].encryption"), row.name);
        // "2g" limits the document to radio 0, which holds VAP 01.
        std::string shown = element(document("2g"), "01");
        EXPECT_NE(shown.find("<SECURITY><ENCRYPTION>" + code + "</ENCRYPTION>"), std::string::npos) << shown;
        // KEY2 appears only for the WEP codes 1 and 2; other codes show KEY and KEY1 only.
        EXPECT_EQ(shown.find("<KEY2>") != std::string::npos, row.code == 1 || row.code == 2) << row.name;
    }

    // Names outside the table read as -1; an absent option is an open VAP.
    struct Stored {
        // A name written straight into the store, bypassing the table.
        const char* name;
        // What SECURITY must read as. Names outside the table show -1; psk-style ones show the key
        // as hex, while "wep" shows it raw with KEY1 to KEY4.
        const char* security;
    } stored[] = {
        {"wpa2", "<SECURITY><ENCRYPTION>-1</ENCRYPTION><KEY>3132</KEY><KEY1></KEY1></SECURITY>"},
        {"psk", "<SECURITY><ENCRYPTION>-1</ENCRYPTION><KEY>3132</KEY><KEY1></KEY1></SECURITY>"},
        {"sae", "<SECURITY><ENCRYPTION>-1</ENCRYPTION><KEY>3132</KEY><KEY1></KEY1></SECURITY>"},
        {"wep", "<SECURITY><ENCRYPTION>-1</ENCRYPTION><KEY>12</KEY><KEY1></KEY1><KEY2></KEY2><KEY3></KEY3>"
                "<KEY4></KEY4></SECURITY>"},
        {"", "<SECURITY><ENCRYPTION>0</ENCRYPTION><KEY>3132</KEY><KEY1></KEY1></SECURITY>"},
    };
    // Each case installs key '12' and the name on index 1 directly, then checks that SECURITY is
    // followed at once by EAP.
    for (const Stored& s : stored) {
        std::string options = std::string("\toption key '12'\n\toption encryption '") + s.name + "'\n";
        package("wireless", wireless_package({{1, options}}));
        EXPECT_NE(element(document(), "01").find(std::string(s.security) + "<EAP>"), std::string::npos) << s.name;
    }
}

// The pre-shared key travels as hexadecimal text and is stored as its bytes.
TEST_F(VapChanges, PreSharedKeyTravelsAsHex) {
    // `read` is the hex the document shows, always uppercase, whatever case `sent` used.
    struct Case {
        std::string sent;
        std::string stored;
        std::string read;
    } cases[] = {
        {"3132333435363738", "12345678", "3132333435363738"},
        {"7a7a7a7a7a7A7a7a", "zzzzzzzz", "7A7A7A7A7A7A7A7A"},
        {hex_of("a\"b$c`d\\e'f<g>&"), "a\"b$c`d\\e'f<g>&", hex_of("a\"b$c`d\\e'f<g>&")},
        {hex_of(std::string(63, 'x')), std::string(63, 'x'), hex_of(std::string(63, 'x'))},
    };
    for (const Case& c : cases) {
        // Code 11 is psk-mixed+tkip+ccmp, one of the pre-shared-key codes.
        EXPECT_EQ(post(doc(vap("01", "", psk(c.sent, "11")))).rc, 0) << c.sent;
        EXPECT_EQ(get("wireless.@wifi-iface[1].key"), c.stored);
        EXPECT_NE(element(document(), "01").find("<SECURITY><ENCRYPTION>11</ENCRYPTION><KEY>" + c.read + "</KEY>"),
                  std::string::npos) << c.sent;
    }
}

// ---- documents ----

class VapDocuments : public VapChanges {};

// Each document starts with this declaration.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The defaults are what an unset VAP shows: placeholder texts for secret, user and password, port
// 1812, and the dhcp ac_addr as server. With no ac_addr the server is empty, as in the 5g check.
std::string eap(const std::string& secret = "please enter key", const std::string& port = "1812",
                const std::string& server = "10.0.0.1", const std::string& user = "please enter user",
                const std::string& password = "please enter password") {
    return "<EAP><AUTH_SECRET>" + secret + "</AUTH_SECRET><AUTH_PORT>" + port + "</AUTH_PORT><AUTH_SERVER>" + server +
           "</AUTH_SERVER><USER>" + user + "</USER><PASSWORD>" + password + "</PASSWORD><EAP_TYPE></EAP_TYPE></EAP>";
}

// A secondary VAP element whose tuning options are all empty.
std::string plain_vap(const std::string& id, const std::string& ssid, const std::string& channel,
                      const std::string& security_and_eap) {
    // The element order every VAP follows. A plain VAP carries no ACL, unlike the primary ones 00
    // and 10.
    return "<VAP><ID>" + id + "</ID><DISABLE></DISABLE><SSID>" + ssid + "</SSID><BSSID></BSSID><BSSID_EN></BSSID_EN>"
           "<CUR_CHANNEL>" + channel + "</CUR_CHANNEL><MODE></MODE><HIDDEN></HIDDEN><WMM></WMM><MAXASSOC></MAXASSOC>"
           "<WDS></WDS><EXTAP></EXTAP><FRAG></FRAG><RTS></RTS><MCAST_RATE></MCAST_RATE>" + security_and_eap + "</VAP>";
}

// An open VAP with no key options still shows empty KEY and KEY1.
const std::string kOpenSecurity = "<SECURITY><ENCRYPTION>0</ENCRYPTION><KEY></KEY><KEY1></KEY1></SECURITY>";

TEST_F(VapDocuments, DocumentOfTheFirstRadioIsExact) {
    // ath0 reports channel 11, so all four VAPs of radio 0 show 11 instead of the configured 6.
    iwinfo.radios["ath0"] = {{{11, 2462, 0}}, 11, false};
    package("wireless", wireless_package({
        {0, "\toption ssid 'Office'\n\toption disabled '0'\n\toption mode 'ap'\n\toption hidden '0'\n\toption wmm '1'\n"
            "\toption maxsta '64'\n\toption wds '1'\n\toption extap '1'\n\toption frag '2346'\n\toption rts '2347'\n"
            "\toption bssid 'AA:BB:CC:00:00:01'\n\toption bssid_bak 'AA:BB:CC:00:00:02'\n\toption bssid_en '1'\n"
            "\toption mcast_rate '54000'\n\toption encryption 'psk2+ccmp'\n\toption key 'secret12'\n"
            "\toption macfilter 'deny'\n\toption maclist '00:0C:43:00:00:01 00:0C:43:00:00:02 00:0C:43:00:00:0F'\n"},
        {1, "\toption ssid 'Guest'\n\toption encryption 'wep-open'\n\toption key '2'\n\toption key1 'abcde'\n"
            "\toption key3 '0123456789abcdef0123456789abcdef'\n"},
        {2, "\toption encryption 'wpa'\n\toption auth_server '10.0.0.9'\n\toption auth_secret 'radius'\n"
            "\toption auth_port '1813'\n\toption identity 'bob'\n\toption password 'pw'\n"},
    }));
    std::string expected =
        kDecl + "<WIRELESS>"
        "<VAP><ID>00</ID><DISABLE>0</DISABLE><SSID>Office</SSID><BSSID>AA:BB:CC:00:00:01</BSSID><BSSID_EN>1</BSSID_EN>"
        "<CUR_CHANNEL>11</CUR_CHANNEL><MODE>ap</MODE><HIDDEN>0</HIDDEN><WMM>1</WMM><MAXASSOC>64</MAXASSOC><WDS>1</WDS>"
        "<EXTAP>1</EXTAP><FRAG>2346</FRAG><RTS>2347</RTS><MCAST_RATE>1</MCAST_RATE>"
        "<SECURITY><ENCRYPTION>7</ENCRYPTION><KEY>7365637265743132</KEY><KEY1></KEY1></SECURITY>" + eap() +
        "<ACL><DISABLE>0</DISABLE><MODE>deny</MODE><MAC>00:0C:43:00:00:01</MAC><MAC>00:0C:43:00:00:02</MAC></ACL>"
        "</VAP>" +
        plain_vap("01", "Guest", "11",
                  "<SECURITY><ENCRYPTION>1</ENCRYPTION><KEY>2</KEY><KEY1>abcde</KEY1><KEY2></KEY2>"
                  "<KEY3>0123456789abcdef0123456789abcdef</KEY3><KEY4></KEY4></SECURITY>" + eap()) +
        plain_vap("02", "", "11",
                  "<SECURITY><ENCRYPTION>20</ENCRYPTION><KEY></KEY><KEY1></KEY1></SECURITY>" +
                      eap("radius", "1813", "10.0.0.9", "bob", "pw")) +
        plain_vap("03", "", "11", kOpenSecurity + eap()) + "</WIRELESS>";
    // Compared whole, so any change in element order, escaping or defaults fails here.
    EXPECT_EQ(document("2g"), expected);

    // The second radio alone: its primary VAP has its own BSSID and ACL texts.
    package("wireless", wireless_package({{4, "\toption bssid_en '0'\n\toption bssid 'X'\n\toption bssid_bak 'Y'\n"}}));
    package("dhcp", "config snmpd 'snmpd'\n");
    // ath1 has no backend in the fake, so radio 1 shows the configured 149.
    std::string radio1 = document("5g");
    // Compared up to VAP 11. VAP 10 shows bssid_bak when bssid_en is 0, and an ACL with DISABLE 1
    // when no filter is stored.
    EXPECT_EQ(radio1.substr(0, radio1.find("<VAP><ID>11</ID>")),
              kDecl + "<WIRELESS><VAP><ID>10</ID><DISABLE></DISABLE><SSID></SSID><BSSID>Y</BSSID><BSSID_EN>0</BSSID_EN>"
              "<CUR_CHANNEL>149</CUR_CHANNEL><MODE></MODE><HIDDEN></HIDDEN><WMM></WMM><MAXASSOC></MAXASSOC><WDS></WDS>"
              "<EXTAP></EXTAP><FRAG></FRAG><RTS></RTS><MCAST_RATE></MCAST_RATE>" + kOpenSecurity +
              eap("please enter key", "1812", "") + "<ACL><DISABLE>1</DISABLE></ACL></VAP>");
    // The unnamed VAP is still sent, with an empty ID and the plain layout.
    EXPECT_EQ(element(radio1, ""), plain_vap("", "", "149", kOpenSecurity + eap("please enter key", "1812", "")));
}

TEST_F(VapDocuments, RangeByParameterAndBoard) {
    struct Case {
        const char* submode;
        const char* param;
        // IDs are joined with spaces, so the unnamed VAP adds a second trailing space.
        const char* ids;
    } cases[] = {
        {"", "", "00 01 02 03 10 11 12  "},       {"", "2g", "00 01 02 03 "},
        {"", "5g", "10 11 12  "},                 {"", "2G", "00 01 02 03 10 11 12  "},
        {"SINGLE5G", "", "10 11 12  "},           {"SINGLE5G", "2g", "00 01 02 03 "},
        {"SINGLE5G", "x", "10 11 12  "},          {"DUAL", "", "00 01 02 03 10 11 12  "},
    };  // the last VAP has an empty ID
    // The parameter is case-sensitive: "2G" gives both radios. On SINGLE5G, no parameter or an
    // unknown one gives radio 1 only, while "2g" still gives radio 0.
    for (const Case& c : cases) {
        board(c.submode, "1");
        std::string d = document(c.param), ids;
        // Takes the text from just after <ID> up to the next '<'. The 4 skips the tag itself.
        for (size_t p = d.find("<ID>"); p != std::string::npos; p = d.find("<ID>", p + 1))
            ids += d.substr(p + 4, d.find('<', p + 4) - p - 4) + " ";
        EXPECT_EQ(ids, c.ids) << c.submode << "/" << c.param;
        // The last 17 characters must close the final VAP and the document, so nothing is cut off.
        EXPECT_EQ(d.substr(d.size() - 17), "</VAP></WIRELESS>");
    }
}

// The radio's current channel from the wireless library, else the configured one.
TEST_F(VapDocuments, CurrentChannelFromTheLibrary) {
    struct Case {
        const char* why;
        bool library;
        std::map<std::string, FakeRadio> radios;
        const char* channel0;
        const char* channel1;
    } cases[] = {
        {"no library", false, {}, "6", "149"},
        {"no backend", true, {}, "6", "149"},
        {"both answer", true,
         {{"ath0", {{{1, 2412, 0}}, 1, false}}, {"ath1", {{{36, 5180, 0}}, 36, false}}}, "1", "36"},
        {"channel fails", true, {{"ath0", {{{1, 2412, 0}}, 1, true}}}, "-1", "149"},
        {"empty frequency list", true, {{"ath1", {{}, 36, false}}}, "6", "149"},
    };
    for (const Case& c : cases) {
        // Assigning copies the case's radios, so no backend survives from an earlier case.
        iwinfo.radios = c.radios;
        agent.dev.wireless = c.library ? &iwinfo : nullptr;
        std::string d = document();
        // VAP 01 is on radio 0 and VAP 12 on radio 1, so each check covers one radio.
        EXPECT_NE(element(d, "01").find(std::string("<CUR_CHANNEL>") + c.channel0 + "<"), std::string::npos) << c.why;
        EXPECT_NE(element(d, "12").find(std::string("<CUR_CHANNEL>") + c.channel1 + "<"), std::string::npos) << c.why;
    }
    // current_channel is expected to leave the buffer unchanged when the frequency list is empty,
    // though channel() would answer 3.
    char out[32] = "kept";
    agent.dev.wireless = &iwinfo;
    iwinfo.radios = {{"ath0", {{}, 3, false}}};
    current_channel(agent.dev, "ath0", out);
    EXPECT_STREQ(out, "kept");
}

// Secondary VAPs keep their SSID in GB2312 and show it in UTF-8; the primary keeps it as sent.
TEST_F(VapDocuments, Gb2312SsidStoredAndReadBack) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE7\xBD\x91";  // three Han characters
    // The stored form of the three characters above for a secondary VAP: two bytes per character.
    const std::string gb = "\xD6\xD0\xCE\xC4\xCD\xF8";
    // Secondary VAP 02 and primary VAP 00 go in one request with the same UTF-8 text, so only the
    // VAP kind can explain the different stored bytes.
    EXPECT_EQ(post(doc(vap("02", "", kOpen, "ap", utf8) + vap("00", "", kOpen, "ap", utf8))).rc, 0);
    EXPECT_EQ(get("wireless.@wifi-iface[2].ssid"), gb);
    EXPECT_EQ(get("wireless.@wifi-iface[0].ssid"), utf8);
    std::string d = document();
    EXPECT_NE(element(d, "02").find("<SSID>" + utf8 + "</SSID>"), std::string::npos);
    EXPECT_NE(element(d, "00").find("<SSID>" + utf8 + "</SSID>"), std::string::npos);

    // 127 Han characters and one letter: 255 bytes stored, 382 bytes shown, whole.
    std::string long_utf8 = "a", long_gb = "a";
    // 1 + 127 × 2 = 255 bytes stored, the most allowed; 1 + 127 × 3 = 382 bytes shown.
    for (int i = 0; i < 127; ++i) long_utf8 += "\xE4\xB8\xAD", long_gb += "\xD6\xD0";
    EXPECT_EQ(post(doc(vap("03", "", kOpen, "ap", long_utf8))).rc, 0);
    // The stored value is read back byte for byte.
    EXPECT_EQ(get("wireless.@wifi-iface[3].ssid", 512), long_gb);
    EXPECT_NE(element(document(), "03").find("<SSID>" + long_utf8 + "</SSID>"), std::string::npos);

    // Shown as stored: text that does not look like GB2312 (an em dash), GB2312-looking bytes that do
    // not convert, and a primary VAP's SSID whatever it holds.
    const std::string dash = "a\xE2\x80\x94" "b", unassigned = "\xD7\xFA";
    package("wireless", wireless_package({{1, "\toption ssid '" + dash + "'\n"},
                                          {2, "\toption ssid '" + unassigned + "'\n"},
                                          {4, "\toption ssid '" + gb + "'\n"}}));
    // The package replaces the one from the requests, so these SSIDs are read exactly as written.
    d = document();
    EXPECT_NE(element(d, "01").find("<SSID>" + dash + "</SSID>"), std::string::npos);
    EXPECT_NE(element(d, "02").find("<SSID>" + unassigned + "</SSID>"), std::string::npos);
    // Index 4 is VAP 10, a primary, so its GB2312 bytes are shown without conversion.
    EXPECT_NE(element(d, "10").find("<SSID>" + gb + "</SSID>"), std::string::npos);
}

// Stored values are text in the document whatever they hold; a value without specials is unchanged.
TEST_F(VapDocuments, StoredSpecialsAreEscaped) {
    package("wireless", wireless_package({
        {0, "\toption ssid 'a<b>&\"c'\\''d'\n\toption key1 '</KEY1>'\n\toption macfilter 'x&y'\n"
            "\toption maclist '<MAC>evil</MAC> ok '\n\toption bssid_bak 'b\"b'\n\toption auth_secret '&amp;'\n"},
        {1, "\toption ssid '<'\n\toption encryption 'wep-open'\n\toption key2 '\"'\n\toption mode 'a>p'\n"},
    }));
    package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '1.2.3.4\"/>'\n");
    // "2g" keeps the document to radio 0, which holds both VAPs with specials.
    std::string d = document("2g");
    std::string v0 = element(d, "00"), v1 = element(d, "01");
    // The '\'' in the package gives a literal apostrophe, shown as &apos;. A stored "&amp;" is
    // escaped again, and the maclist is split on spaces before each part is escaped.
    for (const char* part : {"<SSID>a&lt;b&gt;&amp;&quot;c&apos;d</SSID><BSSID>b&quot;b</BSSID>",
                             "<KEY1>&lt;/KEY1&gt;</KEY1>", "<AUTH_SECRET>&amp;amp;</AUTH_SECRET>",
                             "<AUTH_SERVER>1.2.3.4&quot;/&gt;</AUTH_SERVER>",
                             "<MODE>x&amp;y</MODE><MAC>&lt;MAC&gt;evil&lt;/MAC&gt;</MAC><MAC>ok</MAC></ACL>"})
        EXPECT_NE(v0.find(part), std::string::npos) << part << "\n" << v0;
    // Specials in the mode and in a WEP key are escaped too.
    for (const char* part : {"<SSID>&lt;</SSID>", "<MODE>a&gt;p</MODE>", "<KEY2>&quot;</KEY2>"})
        EXPECT_NE(v1.find(part), std::string::npos) << part << "\n" << v1;
    // Four opening and four closing tags: no stored text added or closed an element.
    EXPECT_EQ(count(d, "<VAP>"), 4);
    EXPECT_EQ(count(d, "</VAP>"), 4);
}

// Two full access lists, as a change accepts them, are sent whole however long the document.
TEST_F(VapDocuments, DocumentWithTwoFullAccessListsIsWhole) {
    // 113 addresses is the most a change accepts, so both lists are as long as they can be.
    std::string acl = "<ACL><DISABLE>0</DISABLE><MODE>allow</MODE>" + macs(113) + "</ACL>";
    // Stops the test if the change is refused, since nothing below would then mean anything.
    ASSERT_EQ(post(doc(vap("00", acl) + vap("10", acl))).rc, 0);
    std::string d = document();
    // The document passes 10240 bytes, so it must not be cut at that size.
    EXPECT_GT(d.size(), 10240u);
    EXPECT_EQ(count(d, "<MAC>"), 2 * 113);
    // The last address of VAP 10's list is followed directly by the next VAP, so that list arrived
    // complete.
    EXPECT_NE(d.find("<MAC>" + mac(112) + "</MAC></ACL></VAP><VAP><ID>11</ID>"), std::string::npos);
    // The document still ends with its closing tags.
    EXPECT_EQ(d.substr(d.size() - 17), "</VAP></WIRELESS>");
}

} // namespace
