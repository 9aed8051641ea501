// Radio settings against a temp store and the recording runner: the CONFIG documents byte for
// byte, every refused change leaves nothing staged and writes nothing, accepted changes store in
// order and apply with the wireless restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/wireless/wireless.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// Exactly these four reverts, in this order, are all a refused change may leave in the runner once
// a CONFIG element was seen.
const Commands kReverts = {"/sbin/uci revert system", "/sbin/uci revert wireless", "/sbin/uci revert network",
                           "/sbin/uci revert dhcp"};
// The last two commands of an accepted change, after the commits; a change made under ACTIVE or a
// mode switch ends without them.
const Commands kRestart = {"/sbin/wifi restart", "/etc/init.d/dnsmasq restart"};

// Builds wifi0 (2.4 GHz values, enabled) and wifi1 (5 GHz values, disabled), then eight anonymous
// VAP sections; primary_extra is appended to the first VAP of each radio, from which the document
// reads its WDS values.
std::string wireless_package(const std::string& primary_extra = "") {
    std::string text =
        "config wifi-device 'wifi0'\n\toption channel '6'\n\toption txpower '20'\n\toption hwmode '11ng'\n"
        "\toption htmode 'HT20'\n\toption country 'CN'\n\toption disabled '0'\n\n"
        "config wifi-device 'wifi1'\n\toption channel '149'\n\toption txpower '23'\n\toption hwmode '11ac'\n"
        "\toption htmode 'HT80'\n\toption dfs_off '1'\n\toption disabled '1'\n";
    // i / 4 picks the radio, so VAPs 0–3 belong to wifi0 and 4–7 to wifi1, and the id is radio
    // then slot digit, e.g. i = 5 gives device 'wifi1' and id '11'; the @wifi-iface[n] indices in
    // the expected commands rely on this order.
    for (int i = 0; i < 8; ++i) {
        text += "\nconfig wifi-iface\n\toption device 'wifi" + std::to_string(i / 4) + "'\n\toption id '" +
                std::to_string(i / 4) + std::to_string(i % 4) + "'\n\toption mode 'ap'\n\toption bintval '100'\n";
        if (i % 4 == 0) text += primary_extra;
    }
    return text;
}

class WirelessRadio : public StoreFixture {
protected:
    // The default board has no submode and sys_mode 1, so WDS settings only switch WDS off; the
    // MAC files end in a newline, which the document keeps inside <MAC>.
    void SetUp() override {
        board("AP3200-XD", "", "1");
        package("wireless", wireless_package());
        package("network", "config interface 'lan'\n\toption proto 'static'\n");
        package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.1'\n");
        root.write("/sys/class/net/wifi0/address", "00:0c:43:e1:76:28\n");
        root.write("/sys/class/net/wifi1/address", "00:0c:43:e1:76:29\n");
    }
    // Rewrites the whole system package, so each call replaces every earlier board option; extra
    // carries options such as touch_btn or onekey_wds_enable.
    void board(const std::string& hardver, const std::string& submode, const std::string& mode,
               const std::string& extra = "") {
        package("system", "config system\n\toption hardver '" + hardver + "'\n\toption submode '" + submode +
                              "'\n\toption sys_mode '" + mode + "'\n" + extra);
    }
    // The runner is cleared first so each check sees only the commands of this one call.
    HandlerResult post(const std::string& doc, const std::string& sub = "/config") {
        runner.clear();
        return call_post(agent, wireless_set, sub, doc);
    }
    std::string document() { return call_get(agent, wireless_get, "/config").reply; }
    // Staged but uncommitted changes in any of the four packages count as pending; every path,
    // accepted or refused, must leave none.
    bool nothing_pending() const {
        for (const char* p : {"wireless", "system", "network", "dhcp"})
            if (!pending(p).empty()) return false;
        return true;
    }
    // Keeps only the commands that stage a value, dropping commits, reverts and restarts, which
    // start with "/sbin/uci" or another program.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& c : runner.commands)
            if (c.rfind("uci set ", 0) == 0 || c.rfind("uci add_list ", 0) == 0 || c.rfind("uci delete ", 0) == 0)
                out.push_back(c);
        return out;
    }
};

const char* kConfigHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><WIRELESS>";

// The WDS block of a VAP without WDS options: modes 0, key index 1 and every key, comment and MAC
// empty.
std::string empty_wds() {
    return "<WDS><WDSMODE>0</WDSMODE><ENCMODE>0</ENCMODE><KEY1></KEY1><KEY2></KEY2><KEY3></KEY3><KEY4></KEY4>"
           "<KEYIDX>1</KEYIDX><COMMENT1></COMMENT1><COMMENT2></COMMENT2><COMMENT3></COMMENT3><COMMENT4></COMMENT4>"
           "<MAC1></MAC1><MAC2></MAC2><MAC3></MAC3><MAC4></MAC4></WDS>";
}

// HTMODE reads AUTO although the package stores HT20 and HT80, because the primary VAP has no
// disablecoext '1'; COUNTRY of radio 1 is empty since wifi1 has no country option, and its dfs_off
// '1' shows as DFS_ENABLED 0.
TEST_F(WirelessRadio, DocumentOfBothRadios) {
    std::string expected = std::string(kConfigHead) +
        "<CONFIG><BAND>2G</BAND><MAC>00:0C:43:E1:76:28\n</MAC><DISABLE>0</DISABLE><BASE><CHANNEL>6</CHANNEL>"
        "<TXPOWER>20</TXPOWER></BASE><ADVANCE><MODE>11ng</MODE><HTMODE>AUTO</HTMODE><COUNTRY>CN</COUNTRY>"
        "<RSSI_THRES></RSSI_THRES><AMPDU></AMPDU><ACKTIMEOUT></ACKTIMEOUT><DISTANCE></DISTANCE>"
        "<BINTVAL>100</BINTVAL><SHORTGI></SHORTGI><ISOLATE></ISOLATE><FRAG></FRAG><RTS></RTS><MAXSTA></MAXSTA>"
        "<LEDSTATUS></LEDSTATUS><DFS_ENABLED>0</DFS_ENABLED><WDSONEKEY>0</WDSONEKEY></ADVANCE>" + empty_wds() +
        "</CONFIG>"
        "<CONFIG><BAND>5G</BAND><MAC>00:0C:43:E1:76:29\n</MAC><DISABLE>1</DISABLE><BASE><CHANNEL>149</CHANNEL>"
        "<TXPOWER>23</TXPOWER></BASE><ADVANCE><MODE>11ac</MODE><HTMODE>AUTO</HTMODE><COUNTRY></COUNTRY>"
        "<RSSI_THRES></RSSI_THRES><AMPDU></AMPDU><ACKTIMEOUT></ACKTIMEOUT><DISTANCE></DISTANCE>"
        "<BINTVAL>100</BINTVAL><SHORTGI></SHORTGI><ISOLATE></ISOLATE><FRAG></FRAG><RTS></RTS><MAXSTA></MAXSTA>"
        "<LEDSTATUS></LEDSTATUS><DFS_ENABLED>0</DFS_ENABLED><WDSONEKEY>0</WDSONEKEY></ADVANCE>" + empty_wds() +
        "</CONFIG></WIRELESS>";
    EXPECT_EQ(document(), expected);
    // A GET without a sub-path is the same read-out; the MAC texts are read once per process.
    root.write("/sys/class/net/wifi0/address", "11:11:11:11:11:11\n");
    // The changed address file is ignored and the first text is still shown.
    EXPECT_EQ(call_get(agent, wireless_get, "").reply, expected);

    // A single-5G unit has only the 5 GHz radio.
    board("AP3200-XD", "SINGLE5G", "1");
    // Both radios stay in the package; only the SINGLE5G submode drops the 2G block.
    std::string single = document();
    EXPECT_EQ(single.find("<BAND>2G</BAND>"), std::string::npos);
    EXPECT_NE(single.find("<CONFIG><BAND>5G</BAND>"), std::string::npos);
}

// Under sys_mode 5 the primary VAP's nawds_mode sets WDSMODE, key text is XML-escaped, and of the
// repeater list the 16-character entry is skipped and only the first four of the five remaining
// ones fill MAC1 to MAC4.
TEST_F(WirelessRadio, DocumentValuesFollowTheirRules) {
    package("wireless", wireless_package(
        "\toption disablecoext '1'\n\toption nawds_mode '1'\n\toption key2 'k<2>'\n\toption comment1 'roof'\n"
        "\tlist nawds_add_repeater '00:11:22:33:44:5'\n"  // 16 characters: skipped
        "\tlist nawds_add_repeater 'AA:00:00:00:00:01'\n\tlist nawds_add_repeater 'AA:00:00:00:00:02'\n"
        "\tlist nawds_add_repeater 'AA:00:00:00:00:03'\n\tlist nawds_add_repeater 'AA:00:00:00:00:04'\n"
        "\tlist nawds_add_repeater 'AA:00:00:00:00:05'\n"));
    board("AP3200-XD", "", "5", "\toption onekey_wds_enable '1'\n");
    std::string doc = document();
    EXPECT_NE(doc.find("<MODE>11ng</MODE><HTMODE>HT20</HTMODE>"), std::string::npos);  // disablecoext 1
    EXPECT_NE(doc.find("<WDSONEKEY>1</WDSONEKEY>"), std::string::npos);
    EXPECT_NE(doc.find("<WDS><WDSMODE>1</WDSMODE><ENCMODE>0</ENCMODE><KEY1></KEY1><KEY2>k&lt;2&gt;</KEY2>"),
              std::string::npos);
    EXPECT_NE(doc.find("<COMMENT1>roof</COMMENT1>"), std::string::npos);
    EXPECT_NE(doc.find("<MAC1>AA:00:00:00:00:01</MAC1><MAC2>AA:00:00:00:00:02</MAC2>"
                       "<MAC3>AA:00:00:00:00:03</MAC3><MAC4>AA:00:00:00:00:04</MAC4></WDS>"),
              std::string::npos);

    // DFS of radio 1: dfs_off empty or "1..." reads as 0, anything else as 1.
    for (auto [dfs_off, shown] : {std::pair{"", "0"}, {"1", "0"}, {"0", "1"}}) {
        std::string text = wireless_package();
        // The replaced text "\toption dfs_off '1'\n" is exactly 20 characters long.
        text.replace(text.find("\toption dfs_off '1'\n"), 20, std::string("\toption dfs_off '") + dfs_off + "'\n");
        package("wireless", text);
        std::string d = document();
        EXPECT_NE(d.find(std::string("<BAND>5G</BAND>")), std::string::npos);
        // rfind finds the last DFS_ENABLED, which belongs to the 5G block; the next check also
        // places it after "<BAND>5G", so radio 0's value cannot satisfy the case.
        EXPECT_NE(d.rfind(std::string("<DFS_ENABLED>") + shown + "</DFS_ENABLED>"), std::string::npos) << dfs_off;
        EXPECT_GT(d.rfind(std::string("<DFS_ENABLED>") + shown), d.find("<BAND>5G")) << dfs_off;
    }
}

// With the touch button the LED switch file decides whether a radio is off.
TEST_F(WirelessRadio, RadioDisabledFollowsTheLedSwitchOnTouchButtonBoards) {
    // touch is the touch_btn option and radio0 and radio1 the expected results for the arguments 0
    // and 5: without the button the package's disabled values count, with it a missing file reads
    // as off, "led: up" as on and "led: down" as off.
    struct Case {
        const char* touch;
        const char* led;  // null: no file
        int radio0, radio1;
    } cases[] = {
        {"0", nullptr, 0, 1},  // wifi0 disabled '0', wifi1 '1'
        {"1", nullptr, 1, 1},
        {"1", "led: up\n", 0, 0},
        {"1", "led: down\n", 1, 1},
    };
    for (const Case& c : cases) {
        board("AP3200-XD", "", "1", std::string("\toption touch_btn '") + c.touch + "'\n");
        // Removing the file first keeps one case's LED state from reaching the next.
        std::remove(root.file("/tmp/led-switch").c_str());
        if (c.led) root.write("/tmp/led-switch", c.led);
        EXPECT_EQ(radio_disabled(agent.dev, 0), c.radio0) << c.touch << (c.led ? c.led : "(none)");
        EXPECT_EQ(radio_disabled(agent.dev, 5), c.radio1) << c.touch << (c.led ? c.led : "(none)");
    }
}

// Radio 0 with 11ng gives 6 for HT40 and 5 for HT20, radio 1 gives 132 for 11ac HT80 and 68 or 36
// for 11na HT40 or HT20; any other mix, a null mode or width, or radio 2 leaves only the 4 that
// every result holds.
TEST(NawdsCaps, FlagsPerRadioAndWidth) {
    struct Case {
        const char* htmode;
        const char* mode;
        int radio;
        unsigned caps;
    } cases[] = {
        {"HT40", "11ng", 0, 6}, {"HT20", "11ng", 0, 5}, {"HT40", "11ac", 0, 4}, {"HT80", "11ac", 1, 132},
        {"HT40", "11na", 1, 68}, {"HT20", "11na", 1, 36}, {nullptr, "11ng", 0, 4}, {"HT40", nullptr, 1, 4},
        {"HT40", "11ng", 2, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(nawds_caps(c.htmode, c.mode, c.radio), c.caps) << c.htmode << c.radio;
}

// On an AP9344-SR board AUTO is stored as HT40 even for the 5 GHz radio, and the flow is: WDS off
// on the radio's first VAP, device options, per-VAP options, commits, then the restart.
TEST_F(WirelessRadio, RadioChangeStoresInOrderAndRestarts) {
    board("AP9344-SR", "", "1");
    HandlerResult r = post(
        "<WIRELESS><CONFIG><BAND>5G</BAND><BASE><CHANNEL>44</CHANNEL><TXPOWER>17</TXPOWER></BASE>"
        "<ADVANCE><MODE>11na</MODE><HTMODE>AUTO</HTMODE><COUNTRY>US</COUNTRY><DISTANCE>1000</DISTANCE>"
        "<RTS>2347</RTS><DFS_ENABLED>1</DFS_ENABLED><WDSONEKEY>1</WDSONEKEY></ADVANCE></CONFIG></WIRELESS>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "");
    // DFS_ENABLED 1 is stored inverted as dfs_off "0"; with no WDS element, nawds_mode "0" is
    // still written first because sys_mode is not 5.
    Commands expected = {
        "uci set wireless.@wifi-iface[4].nawds_mode=\"0\"",
        "uci set wireless.wifi1.channel=\"44\"",
        "uci set wireless.wifi1.txpower=\"17\"",
        "uci set wireless.wifi1.htmode=\"HT40\"",  // AUTO on a 9344 board
        "uci set wireless.wifi1.hwmode=\"11na\"",
        "uci set wireless.wifi1.country=\"US\"",
        "uci set wireless.wifi1.distance=\"1000\"",
        "uci set wireless.wifi1.dfs_off=\"0\"",
    };
    // VAPs 4 to 7 are radio 1's; AUTO writes disablecoext "0" on each, RTS goes to every VAP and
    // wmm "1" is always added.
    for (int i = 4; i < 8; ++i) {
        std::string vap = "uci set wireless.@wifi-iface[" + std::to_string(i) + "].";
        expected.insert(expected.end(), {vap + "disablecoext=\"0\"", vap + "rts=\"2347\"", vap + "wmm=\"1\""});
    }
    // Only wireless and system are committed; network and dhcp are untouched by a radio change.
    expected.insert(expected.end(), {"uci commit wireless", "uci commit system"});
    expected.insert(expected.end(), kRestart.begin(), kRestart.end());
    EXPECT_EQ(runner.commands, expected);  // WDSONEKEY: not a single-5G unit, so not stored
    EXPECT_EQ(get("wireless.wifi1.htmode"), "HT40");
    EXPECT_TRUE(nothing_pending());
    // The stored HT40 reads back as AUTO because the VAPs now hold disablecoext "0".
    EXPECT_NE(document().find("<CHANNEL>44</CHANNEL><TXPOWER>17</TXPOWER></BASE><ADVANCE><MODE>11na</MODE>"
                              "<HTMODE>AUTO</HTMODE><COUNTRY>US</COUNTRY>"),
              std::string::npos);

    // The widths: AUTO is HT80 on radio 1 of other boards and HT40 on radio 0; an explicit width
    // is stored with disablecoext "1" on every VAP of the radio.
    struct Case {
        // hardver is the board, band picks radio 0 for 2G and radio 1 otherwise, stored is the
        // htmode kept in the package and coext the disablecoext expected on the radio's VAPs.
        const char* hardver;
        const char* band;
        const char* htmode;
        const char* stored;
        const char* coext;
    } cases[] = {{"AP3200-XD", "5G", "AUTO", "HT80", "0"}, {"AP3200-XD", "2G", "AUTO", "HT40", "0"},
                 {"AP3200-XD", "2G", "HT20", "HT20", "1"}};
    for (const Case& c : cases) {
        board(c.hardver, "", "1");
        std::string n = std::strcmp(c.band, "2G") == 0 ? "0" : "1";
        ASSERT_EQ(post(std::string("<W><CONFIG><BAND>") + c.band + "</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1"
                       "</TXPOWER></BASE><ADVANCE><HTMODE>" + c.htmode + "</HTMODE></ADVANCE></CONFIG></W>").rc, 0);
        EXPECT_EQ(get(("wireless.wifi" + n + ".htmode").c_str()), c.stored) << c.band << c.htmode;
        // VAP 3 or 7 is the last VAP of the radio, so a match shows the value reached beyond the
        // primary VAP.
        EXPECT_EQ(get(("wireless.@wifi-iface[" + std::string(n == "0" ? "3" : "7") + "].disablecoext").c_str()),
                  c.coext);
    }
}

// One-key WDS is stored only for the 2G radio of AP9531 or AP9341-XD boards outside the DUAL
// submode and for the 5G radio of a SINGLE5G AP3200-XD; the value is written unquoted into the
// system package.
TEST_F(WirelessRadio, OneKeyWdsOnlyOnTheBoardsThatHaveIt) {
    struct Case {
        const char* hardver;
        const char* submode;
        const char* band;
        bool stored;
    } cases[] = {
        {"AP9531", "", "2G", true},          {"AP9341-XD", "", "2G", true}, {"AP9531", "DUAL", "2G", false},
        {"AP3200-XD", "SINGLE5G", "5G", true}, {"AP3200-XD", "", "5G", false}, {"AP9531", "", "5G", false},
    };
    for (const Case& c : cases) {
        board(c.hardver, c.submode, "1");
        post(std::string("<W><CONFIG><BAND>") + c.band + "</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER>"
             "</BASE><ADVANCE><HTMODE>AUTO</HTMODE><WDSONEKEY>1</WDSONEKEY></ADVANCE></CONFIG></W>");
        bool ran = std::find(runner.commands.begin(), runner.commands.end(),
                             "uci set system.@system[0].onekey_wds_enable=1") != runner.commands.end();
        EXPECT_EQ(ran, c.stored) << c.hardver << " " << c.submode << " " << c.band;
    }
}

// In sys_mode 5 the encryption, all four keys, key index 1, the capabilities from nawds_caps (HT40
// 11ng on radio 0 gives 6) and a cleared repeater list and comments are written first; then each
// non-empty MAC is added with its comment packed into the next free slot, so MAC1's empty address
// drops "dropped" and MAC2's pair lands in slot 1.
TEST_F(WirelessRadio, WdsRepeatersInWdsModeOnly) {
    const std::string wds = "<WDS><WDSMODE>0</WDSMODE><ENCMODE>2</ENCMODE><KEY1>secret\"$</KEY1>"
                            "<MAC1></MAC1><COMMENT1>dropped</COMMENT1><MAC2>AA:BB:CC:DD:EE:01</MAC2>"
                            "<COMMENT2>b</COMMENT2></WDS>";
    const std::string doc = "<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>6</CHANNEL><TXPOWER>20</TXPOWER></BASE>"
                            "<ADVANCE><MODE>11ng</MODE><HTMODE>HT40</HTMODE></ADVANCE>" + wds + "</CONFIG></W>";
    board("AP3200-XD", "", "5");
    ASSERT_EQ(post(doc).rc, 0);
    Commands w = writes();
    // Key text is escaped for the shell, so secret"$ is staged as secret\"\$, yet reads back
    // unescaped.
    Commands expected_start = {
        "uci set wireless.@wifi-iface[0].nawds_mode=\"1\"", "uci set wireless.@wifi-iface[0].mode=\"ap\"",
        "uci set wireless.@wifi-iface[0].wdsenc=\"2\"", "uci set wireless.@wifi-iface[0].key1=\"secret\\\"\\$\"",
        "uci set wireless.@wifi-iface[0].key2=\"\"", "uci set wireless.@wifi-iface[0].key3=\"\"",
        "uci set wireless.@wifi-iface[0].key4=\"\"", "uci set wireless.@wifi-iface[0].keyindex=\"1\"",
        "uci set wireless.@wifi-iface[0].nawds_defcaps=\"6\"", "uci set wireless.@wifi-iface[0].nawds_override=\"0\"",
        "uci delete wireless.@wifi-iface[0].nawds_add_repeater",
        "uci set wireless.@wifi-iface[0].comment1=\"\"", "uci set wireless.@wifi-iface[0].comment2=\"\"",
        "uci set wireless.@wifi-iface[0].comment3=\"\"", "uci set wireless.@wifi-iface[0].comment4=\"\"",
        "uci add_list wireless.@wifi-iface[0].nawds_add_repeater=\"AA:BB:CC:DD:EE:01\"",
        "uci set wireless.@wifi-iface[0].comment1=\"b\"",
    };
    // Only the leading writes are compared; the device and per-VAP options follow them.
    ASSERT_GE(w.size(), expected_start.size());
    EXPECT_EQ(Commands(w.begin(), w.begin() + static_cast<long>(expected_start.size())), expected_start);
    EXPECT_EQ(get("wireless.@wifi-iface[0].nawds_add_repeater"), "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(get("wireless.@wifi-iface[0].key1"), "secret\"$");
    std::string read_back = document();
    EXPECT_NE(read_back.find("<COMMENT1>b</COMMENT1>"), std::string::npos);
    // The repeater read back fills MAC1, not MAC2 where it was sent, since the slots are packed.
    EXPECT_NE(read_back.find("<MAC1>AA:BB:CC:DD:EE:01</MAC1><MAC2></MAC2>"), std::string::npos);

    // Outside mode 5 the WDS element only switches WDS off.
    board("AP3200-XD", "", "1");
    ASSERT_EQ(post(doc).rc, 0);
    // Outside mode 5 WDS is switched off and no repeater list is deleted or added, whatever the
    // WDS element holds.
    EXPECT_EQ(writes().front(), "uci set wireless.@wifi-iface[0].nawds_mode=\"0\"");
    for (const auto& c : writes()) EXPECT_EQ(c.find("nawds_add_repeater"), std::string::npos) << c;
}

// Both an ACTIVE element set to 1 and a nonzero mode_switch end with the system commit and leave
// out the restart, while the change is still committed.
TEST_F(WirelessRadio, ActiveOrAModeSwitchCommitsWithoutRestarting) {
    const std::string config = "<CONFIG><BAND>2G</BAND><BASE><CHANNEL>11</CHANNEL><TXPOWER>20</TXPOWER></BASE>"
                               "<ADVANCE><HTMODE>AUTO</HTMODE></ADVANCE></CONFIG>";
    ASSERT_EQ(post("<W>" + config + "<ACTIVE>1</ACTIVE></W>").rc, 0);
    EXPECT_EQ(runner.commands.back(), "uci commit system");
    agent.mode_switch = 2;
    ASSERT_EQ(post("<W>" + config + "</W>").rc, 0);
    EXPECT_EQ(runner.commands.back(), "uci commit system");
    EXPECT_EQ(get("wireless.wifi0.channel"), "11");
    EXPECT_TRUE(nothing_pending());
}

// Every refusal answers rc 3 FORMAT ERROR: unparsable XML or no CONFIG runs nothing, while a
// CONFIG missing BAND, BASE or TXPOWER, an unknown band, a value holding a newline, a MAC field
// with two addresses or an over-long comment runs only the reverts.
TEST_F(WirelessRadio, RefusedChangesWriteNothing) {
    const std::string ok = "<CONFIG><BAND>2G</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>20</TXPOWER></BASE>"
                           "<ADVANCE><HTMODE>AUTO</HTMODE></ADVANCE></CONFIG>";
    struct Case {
        std::string doc;
        bool reverted;  // the four packages are reverted once a CONFIG element was there
    } cases[] = {
        {"<W><CONFIG>", false},
        {"<W></W>", false},
        {"<W><CONFIG><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE></CONFIG></W>", true},
        {"<W><CONFIG><BAND>2G</BAND></CONFIG></W>", true},
        {"<W><CONFIG><BAND>6G</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE></CONFIG></W>", true},
        {"<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>1</CHANNEL></BASE></CONFIG></W>", true},
        // the second element is refused: the first is not stored either
        {"<W>" + ok + "<CONFIG><BAND>x</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE></CONFIG></W>", true},
        {"<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>1&#10;</CHANNEL><TXPOWER>1</TXPOWER></BASE></CONFIG></W>", true},
        {"<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE>"
         "<ADVANCE><COUNTRY>CN&#10;x</COUNTRY></ADVANCE></CONFIG></W>", true},
        {"<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE>"
         "<WDS><MAC1>AA:BB:CC:DD:EE:01 AA:BB:CC:DD:EE:02</MAC1></WDS></CONFIG></W>", true},
        {"<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>1</CHANNEL><TXPOWER>1</TXPOWER></BASE>"
         "<WDS><COMMENT1>" + std::string(1100, 'c') + "</COMMENT1></WDS></CONFIG></W>", true},
    };
    // sys_mode 5 makes the WDS cases reach their MAC and comment checks.
    board("AP3200-XD", "", "5");
    for (const Case& c : cases) {
        HandlerResult r = post(c.doc);
        EXPECT_EQ(r.rc, 3) << c.doc;
        EXPECT_EQ(r.reply, result_envelope(3, "FORMAT ERROR")) << c.doc;
        // The exact match shows no set command ran even for an earlier valid CONFIG, so every
        // element is checked before anything is staged.
        EXPECT_EQ(runner.commands, c.reverted ? kReverts : Commands{}) << c.doc;
        EXPECT_TRUE(nothing_pending()) << c.doc;
    }
    // POST accepts only the config sub-path, so an empty sub-path is refused here although a GET
    // without one returns the settings.
    EXPECT_EQ(post(ok, "/x").reply, result_envelope(1, "NO SERVICE"));
    EXPECT_EQ(post(ok, "").reply, result_envelope(1, "NO SERVICE"));
}

TEST_F(WirelessRadio, SubPathsOfTheService) {
    // "/c" selects the radio settings; a survey without a parameter and unknown names answer
    // "NO SERVICE".
    EXPECT_EQ(post("<W><CONFIG><BAND>2G</BAND><BASE><CHANNEL>3</CHANNEL><TXPOWER>1</TXPOWER></BASE>"
                   "<ADVANCE><HTMODE>AUTO</HTMODE></ADVANCE></CONFIG></W>", "/c").rc, 0);
    EXPECT_EQ(get("wireless.wifi0.channel"), "3");
    // "/c" selects the settings for POST, but for GET "/conf" and "/configx" are refused.
    for (const char* sub : {"/scan", "/analysis", "/conf", "/configx"})
        EXPECT_EQ(call_get(agent, wireless_get, sub).reply, result_envelope(1, "NO SERVICE")) << sub;
}

} // namespace
