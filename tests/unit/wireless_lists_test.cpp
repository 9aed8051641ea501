// Channel and transmit-power lists from the simulated wireless library over a temp tree.
#include <gtest/gtest.h>

#include <string>

#include "platform/iwinfo_sim.h"
#include "services/wireless/wireless.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><WIRELESS>";

class WirelessLists : public StoreFixture {
protected:
    void SetUp() override {
        agent.dev.wireless = &wireless;
        radio("ath0", "channel", "6\n");
        radio("ath0", "freqlist", "1 2412 0\n6 2437 0\n0 2400 0\n11 2462 0\n");
        radio("ath0", "txpower", "17\n");
        radio("ath0", "txpower_offset", "3\n");
        radio("ath0", "txpwrlist", "0\n17\n");
        radio("ath1", "channel", "garbage\n");  // the current channel cannot be read
        radio("ath1", "freqlist", "36 5180 0\n52 5260 1\n");
        radio("ath1", "txpwrlist", "");  // no powers: the radio is left out of that list
    }
    void radio(const std::string& ifname, const std::string& file, const std::string& text) {
        root.write("/etc/wifisim/" + ifname + "/" + file, text);
    }
    std::string get(const char* sub, const char* param = "") {
        return call_get(agent, wireless_get, sub, param).reply;
    }
    SimIwinfo wireless{root.path()};
};

TEST_F(WirelessLists, ChannelsMarkTheOneInUse) {
    const std::string radio0 =
        "<INTERFACE><BAND>2G</BAND><CHANNEL channel=\"auto\">auto</CHANNEL>"
        "<CHANNEL channel=\"1\">  2.412 GHz (Channel 1)</CHANNEL><CHANNEL channel=\"6\">* 2.437 GHz (Channel 6)"
        "</CHANNEL><CHANNEL channel=\"11\">  2.462 GHz (Channel 11)</CHANNEL></INTERFACE>";
    const std::string radio1 =
        "<INTERFACE><BAND>5G</BAND><CHANNEL channel=\"auto\">auto</CHANNEL>"
        "<CHANNEL channel=\"36\">  5.180 GHz (Channel 36)</CHANNEL>"
        "<CHANNEL channel=\"52\">  5.260 GHz (Channel 52) [restricted]</CHANNEL></INTERFACE>";
    EXPECT_EQ(get("/channel"), kHead + radio0 + radio1 + "</WIRELESS>");
    EXPECT_EQ(get("/channel", "2G"), kHead + radio0 + radio1 + "</WIRELESS>");  // upper case: both
    EXPECT_EQ(get("/channel", "2g"), kHead + radio0 + "</WIRELESS>");
    EXPECT_EQ(get("/channel", "5g"), kHead + radio1 + "</WIRELESS>");

    // A radio without a backend, or whose list fails or is empty, is left out.
    root.write("/etc/wifisim/ath0/freqlist", "");
    std::remove(root.file("/etc/wifisim/ath1/freqlist").c_str());
    EXPECT_EQ(get("/channel"), kHead + "</WIRELESS>");
    agent.dev.wireless = nullptr;
    EXPECT_EQ(get("/channel"), kHead + "</WIRELESS>");
}

TEST_F(WirelessLists, PowersWithTheOffsetAndTheirMilliwatts) {
    EXPECT_EQ(get("/txpower"), kHead +
                                   "<INTERFACE><BAND>2G</BAND><TXPOWER>   3 dBm (   1 mW)</TXPOWER>"
                                   "<TXPOWER>* 20 dBm ( 100 mW)</TXPOWER></INTERFACE></WIRELESS>");
    // Without a readable power nothing is marked; without an offset the entries are shown as listed.
    std::remove(root.file("/etc/wifisim/ath0/txpower").c_str());
    std::remove(root.file("/etc/wifisim/ath0/txpower_offset").c_str());
    radio("ath1", "txpwrlist", "20\n");
    EXPECT_EQ(get("/txpower"), kHead +
                                   "<INTERFACE><BAND>2G</BAND><TXPOWER>   0 dBm (   1 mW)</TXPOWER>"
                                   "<TXPOWER>  17 dBm (  50 mW)</TXPOWER></INTERFACE>"
                                   "<INTERFACE><BAND>5G</BAND><TXPOWER>  20 dBm ( 100 mW)</TXPOWER></INTERFACE>"
                                   "</WIRELESS>");
}

} // namespace
