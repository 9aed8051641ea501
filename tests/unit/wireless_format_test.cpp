// The value formatters of the live wireless read-outs.
#include <gtest/gtest.h>

#include "services/wireless/wireless.h"

namespace {

// Zero marks an unread channel, frequency, signal or bit rate and prints "unknown", while quality
// is unknown only when negative, so 0 prints as "0"; frequencies are MHz over 1000 with three
// decimals (2412 gives 2.412) and bit rates kbit/s over 1000 with one decimal (866700 gives
// 866.7).
TEST(WirelessFormat, ValuesAndTheirUnknowns) {
    EXPECT_EQ(format_channel(6), "6");
    EXPECT_EQ(format_channel(0), "unknown");
    EXPECT_EQ(format_channel(-1), "unknown");
    EXPECT_EQ(format_frequency(2412), "2.412 GHz");
    EXPECT_EQ(format_frequency(5825), "5.825 GHz");
    EXPECT_EQ(format_frequency(0), "unknown");
    EXPECT_EQ(format_dbm(-45), "-45 dBm");
    EXPECT_EQ(format_dbm(0), "unknown");
    EXPECT_EQ(format_dbm(-128), "-128 dBm");
    EXPECT_EQ(format_bitrate(54000), "54.0 MBit/s");
    EXPECT_EQ(format_bitrate(866700), "866.7 MBit/s");
    EXPECT_EQ(format_bitrate(0), "unknown");
    EXPECT_EQ(format_bitrate(4294967295u).size(), 13u);  // cut at its width
    EXPECT_EQ(format_quality(70), "70");
    EXPECT_EQ(format_quality(0), "0");
    EXPECT_EQ(format_quality(-1), "unknown");
    const uint8_t mac[6] = {0x00, 0x0c, 0x43, 0xe1, 0x76, 0x2a};
    EXPECT_EQ(format_mac(mac), "00:0C:43:E1:76:2A");
}

// Each entry is rate, MCS, 40 MHz flag and short-GI flag: a zero rate is "unknown" whatever else
// is set, an MCS of -1 leaves only the rate, and otherwise the width and, when set, short GI
// follow.
TEST(WirelessFormat, RateInfo) {
    struct Case {
        IwinfoRateEntry rate;
        const char* text;
    } cases[] = {
        {{0, 7, 1, 1}, "unknown"},
        {{54000, -1, 0, 0}, "54.0 MBit/s"},
        {{144400, 15, 0, 1}, "144.4 MBit/s, MCS 15, 20MHz, short GI"},
        {{300000, 15, 1, 0}, "300.0 MBit/s, MCS 15, 40MHz"},
        {{1300000, 9, 1, 1}, "1300.0 MBit/s, MCS 9, 40MHz, short GI"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_rate_info(c.rate), c.text) << c.text;
}

} // namespace
