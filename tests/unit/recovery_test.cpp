// The supervisor's clean-up after a serving process ended: changes it left staged in the uci
// change store are reverted, for the agent's packages only, through the command seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/recovery.h"
#include "tests/support/store_fixture.h"

namespace {

using Recovery = StoreFixture;

std::string reverted_line(const std::string& package) {
    return "supervisor: reverted uncommitted changes of " + package + "\n";
}

TEST_F(Recovery, RevertsTheAgentPackagesWithStagedChangesOnly) {
    const std::string network = "config interface 'wan'\n\toption proto 'dhcp'\n";
    package("network", network);
    package("dhcp", "config dnsmasq\n\toption domain 'lan'\n");
    package("wireless", "config wifi-device 'wifi0'\n");
    package("other", "config thing 'x'\n");
    // As a serving process killed in the middle of a POST leaves them.
    runner.run("uci set network.wan.username=x");
    runner.run("uci set dhcp.@dnsmasq[0].domain=home");
    runner.run("uci set other.x.y=1");    // not a package of the agent: left alone
    package("wmcloud", "config cloud\n\toption url 'a'\n");
    runner.run("uci set wmcloud.@cloud[0].url=b");  // kept staged on purpose: left alone
    root.write("/tmp/.uci/wireless", "");  // an empty change file has nothing to revert
    root.write("/tmp/.uci/system/.keep", "");  // nor has anything but a file
    ASSERT_NE(pending("network"), "");
    runner.clear();

    testing::internal::CaptureStdout();
    int reverted = revert_abandoned_changes(agent.dev);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(reverted, 2);
    EXPECT_EQ(runner.commands, (std::vector<std::string>{"uci revert network", "uci revert dhcp"}));
    EXPECT_EQ(out, reverted_line("network") + reverted_line("dhcp"));
    EXPECT_EQ(pending("network"), "");
    EXPECT_EQ(pending("dhcp"), "");
    EXPECT_NE(pending("other"), "");
    EXPECT_EQ(get("wmcloud.@cloud[0].url"), "b");
    EXPECT_EQ(get("network.wan.username"), "");
    EXPECT_EQ(get("dhcp.@dnsmasq[0].domain"), "lan");
    EXPECT_EQ(committed("network"), network);

    // Nothing staged any more (or no save dir at all): nothing runs, nothing is printed.
    for (const std::string& save_dir : {agent.dev.save_dir, root.file("/no/such/dir")}) {
        agent.dev.save_dir = save_dir;
        runner.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(revert_abandoned_changes(agent.dev), 0) << save_dir;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << save_dir;
        EXPECT_TRUE(runner.commands.empty()) << save_dir;
    }
}

} // namespace
