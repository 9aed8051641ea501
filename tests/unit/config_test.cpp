// Configuration access: reads through the store library, writes as uci command lines.
#include <gtest/gtest.h>

#include <string>

#include "platform/config_store.h"
#include "tests/support/store_fixture.h"

namespace {

using ConfigStore = StoreFixture;

// Each case reads a path through get with a buffer of the given size. A missing package, section
// or option, or an index past the last section, reads as an empty string. A path that names only a
// section gives its type, and index -1 picks the last section of that type.
TEST_F(ConfigStore, ReadsValuesListsTypesAndNothing) {
    package("wireless",
            "config wifi-device 'wifi0'\n\toption channel '6'\n\n"
            "config wifi-iface\n\toption device 'wifi0'\n\toption ssid 'Office'\n"
            "\tlist maclist 'a'\n\tlist maclist 'b'\n\tlist maclist 'c'\n");
    // size is the buffer handed to get, so text is cut to size - 1 bytes: with 4, "Office" reads
    // "Off" and the list "a b c", whose items are joined by single spaces, reads "a b".
    struct Case {
        const char* path;
        int size;
        const char* value;
    } cases[] = {
        {"wireless.wifi0.channel", 256, "6"},
        {"wireless.@wifi-iface[0].ssid", 256, "Office"},
        {"wireless.@wifi-iface[0]", 256, "wifi-iface"},
        {"wireless.@wifi-iface[-1].device", 256, "wifi0"},
        {"wireless.@wifi-iface[0].maclist", 256, "a b c"},
        {"wireless.@wifi-iface[0].maclist", 4, "a b"},
        {"wireless.@wifi-iface[0].ssid", 4, "Off"},
        {"wireless.@wifi-iface[1].ssid", 256, ""},
        {"wireless.wifi0.nosuch", 256, ""},
        {"wireless.nosuch", 256, ""},
        {"nosuchpkg.a.b", 256, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(get(c.path, c.size), c.value) << c.path << " in " << c.size;
}

// Per the cases, config_flag is false only for an absent option or text starting with '0' ("007"
// too), and true even for "no" and "abc". config_int takes the leading digits ("12ab" gives 12,
// "abc" gives 0) and returns 1 whenever the option exists.
TEST_F(ConfigStore, TypedReads) {
    package("t", "config s 'x'\n\toption one '1'\n\toption zero '0'\n\toption zeroes '007'\n"
                 "\toption no 'no'\n\toption mixed '12ab'\n\toption word 'abc'\n");
    struct Case {
        const char* path;
        bool flag;
        int has, value;
    } cases[] = {
        {"t.x.one", true, 1, 1},    {"t.x.zero", false, 1, 0},   {"t.x.zeroes", false, 1, 7},
        {"t.x.no", true, 1, 0},     {"t.x.mixed", true, 1, 12},  {"t.x.word", true, 1, 0},
        {"t.x.absent", false, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config_flag(agent.dev, c.path), c.flag) << c.path;
        // Starting at -1 shows that config_int writes 0 even when the option is absent and it
        // returns 0.
        int v = -1;
        EXPECT_EQ(config_int(agent.dev, c.path, &v), c.has) << c.path;
        EXPECT_EQ(v, c.value) << c.path;
    }
}

// Each value is wrapped in double quotes with ", \, $ and ` escaped by a backslash, while a single
// quote passes unchanged; an empty value becomes a bare pair of quotes.
TEST_F(ConfigStore, WritesAreCommandLinesAndVisibleBeforeCommit) {
    package("network", "config interface 'lan'\n\toption proto 'static'\n");
    config_set(agent.dev, "network.lan.ipaddr", "192.168.1.1");
    config_set(agent.dev, "network.lan.note", "a\"b\\c$d`e'f");
    config_add_list(agent.dev, "network.lan.dns", "x$(id)`id`\"");
    config_set(agent.dev, "network.lan.mtu", "");
    config_delete(agent.dev, "network.lan.proto");
    EXPECT_EQ(runner.commands, (std::vector<std::string>{
                                   "uci set network.lan.ipaddr=\"192.168.1.1\"",
                                   "uci set network.lan.note=\"a\\\"b\\\\c\\$d\\`e'f\"",
                                   "uci add_list network.lan.dns=\"x\\$(id)\\`id\\`\\\"\"",
                                   "uci set network.lan.mtu=\"\"",
                                   "uci delete network.lan.proto",
                               }));
    // Pending changes are visible to reads, and the values arrive unchanged.
    EXPECT_EQ(get("network.lan.ipaddr"), "192.168.1.1");
    EXPECT_EQ(get("network.lan.note"), "a\"b\\c$d`e'f");
    EXPECT_EQ(get("network.lan.dns"), "x$(id)`id`\"");
    EXPECT_EQ(get("network.lan.proto"), "");
    EXPECT_EQ(committed("network"), "config interface 'lan'\n\toption proto 'static'\n");

    // Clearing the runner leaves only the commit's own command to compare.
    runner.clear();
    config_commit(agent.dev, "network");
    EXPECT_EQ(runner.commands, std::vector<std::string>{"uci commit network"});
    EXPECT_EQ(get("network.lan.ipaddr"), "192.168.1.1");
    EXPECT_NE(committed("network").find("option ipaddr '192.168.1.1'"), std::string::npos);
}

// The limit applies after escaping: 2047 plain bytes pass, 2048 do not, and 1024 '$' grow to 2048
// and are refused. A refused write returns -1 and runs no command, so only the first call reaches
// the runner.
TEST_F(ConfigStore, RefusesAValueTooLongToStoreWhole) {
    std::string fits(2047, 'a');
    std::string too_long(2048, 'a');
    std::string escapes_over(1024, '$');  // 2048 bytes once escaped
    EXPECT_EQ(config_set(agent.dev, "t.x.a", fits.c_str()), 0);
    EXPECT_EQ(config_set(agent.dev, "t.x.b", too_long.c_str()), -1);
    EXPECT_EQ(config_add_list(agent.dev, "t.x.c", escapes_over.c_str()), -1);
    ASSERT_EQ(runner.commands.size(), 1u);
    EXPECT_EQ(runner.commands[0], "uci set t.x.a=\"" + fits + "\"");
}

} // namespace
