// The operating-mode switch over a temp store: what each mode stores (read back after the
// commit), the exact command list of one switch, the boards' interface ranges and base VLANs,
// NAWDS on mode 5, the bounded removal of extra switch VLANs with ids a shell or a store path
// would misread, and that a switch restarts nothing and raises the mode-switch flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/startup.h"
#include "services/base/base.h"
#include "tests/support/store_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Builds the wireless package with two radios: wifi0 takes the given hwmode (the NAWDS test passes
// '11ac') and wifi1 is fixed at '11ac'. It then adds eight station interfaces, all enabled and
// without WDS, so every option a switch sets shows up as a change.
std::string vap_sections(const char* hwmode0 = "11ng") {
    std::string text = std::string("config wifi-device 'wifi0'\n\toption hwmode '") + hwmode0 +
                       "'\n\nconfig wifi-device 'wifi1'\n\toption hwmode '11ac'\n\n";
    // Four ids per radio: index n 0..3 sits on wifi0 and 4..7 on wifi1, so the first interface of
    // each radio is index 0 (id '00') or 4 (id '10').
    const char* ids[] = {"00", "01", "02", "03", "10", "11", "12", "13"};
    for (int n = 0; n < 8; ++n)
        text += std::string("config wifi-iface\n\toption id '") + ids[n] + "'\n\toption device 'wifi" +
                (n < 4 ? "0" : "1") + "'\n\toption mode 'sta'\n\toption wds '0'\n\toption disabled '0'\n\n";
    return text;
}

// A switch_vlan section on switch0 with the given vid; the tests put vid 1 and 2 first and any
// extra ids after them.
std::string vlan(int vid) {
    return "config switch_vlan\n\toption device 'switch0'\n\toption vid '" + std::to_string(vid) + "'\n\n";
}

class Modes : public StoreFixture {
protected:
    void SetUp() override { board("AP3200-XD V1.0", "DUALBAND", 1); }
    void board(const std::string& hardver, const std::string& submode, int mode, const std::string& vlans = "",
               const char* vantrel = "192.168.1.250") {
        package("system", "config system\n\toption hardver '" + hardver + "'\n\toption submode '" + submode +
                              "'\n\toption sys_mode '" + std::to_string(mode) + "'\n");
        package("network", std::string("config interface 'lan'\n\toption ifname 'eth0.1'\n\toption proto 'static'\n"
                                       "\toption ipaddr '192.168.1.1'\n\toption vantrel_ipaddr '") +
                               vantrel + "'\n\nconfig interface 'wan'\n\toption ifname 'eth0.2'\n\n"
                               "config qos 'qos'\n\toption disable '0'\n\n" + vlans);
        package("dhcp", "config dhcp 'lan'\n\toption interface 'lan'\n\toption ignore '0'\n");
        package("wireless", vap_sections());
        // Runs after the packages are written, because the names differ per board: the WA9344-SR
        // test expects a LAN of 'eth0 eth1' where AP3200-XD gets 'eth0.1 eth0.2'.
        choose_interface_names(agent);
        // Drops what setup ran, so each test sees only the commands of the call it makes.
        runner.clear();
    }
    // Reads one option of the n-th anonymous wifi-iface; an option that was never set reads back
    // as an empty string.
    std::string vap(int n, const char* option) {
        return get(("wireless.@wifi-iface[" + std::to_string(n) + "]." + option).c_str());
    }
    // Called after a switch: every touched package must have been committed, leaving nothing
    // staged.
    void expect_committed(const std::string& why) {
        for (const char* p : {"system", "network", "dhcp", "wireless"}) EXPECT_EQ(pending(p), "") << why << " " << p;
        // Nothing is restarted by the switch itself.
        EXPECT_TRUE(non_uci_commands().empty()) << why;
        EXPECT_TRUE(kernel.calls.empty()) << why;
    }
};

// Each case starts from its own mode and switches once. It then checks every value the target mode
// writes, read back from the committed store rather than from the command list.
TEST_F(Modes, EachModeStoresItsTable) {
    const struct {
        int from, to;
        const char *wan, *lan, *proto, *ipaddr, *ignore, *qos, *wds;
    } cases[] = {
        {2, 1, "eth0.2", "eth0.1", "static", "192.168.1.1", "0", "0", "1"},
        {1, 2, "", "eth0.1 eth0.2", "static", "192.168.1.1", "0", "1", "1"},
        {1, 3, "", "eth0.1 eth0.2", "static", "192.168.1.1", "1", "1", "0"},
        {1, 4, "", "eth0.1 eth0.2", "dhcp", "192.168.1.250", "1", "1", "1"},
        {1, 5, "", "eth0.1 eth0.2", "dhcp", "192.168.1.250", "1", "1", "1"},
    };
    // board() rewrites the store on every iteration, so one case's switch never carries into the
    // next.
    for (const auto& c : cases) {
        board("AP3200-XD V1.0", "DUALBAND", c.from);
        std::string why = std::to_string(c.from) + "->" + std::to_string(c.to);
        EXPECT_EQ(switch_mode(agent, c.to), 0);
        // The flag holds the target mode itself, not just a yes or no.
        EXPECT_EQ(agent.mode_switch, c.to) << why;
        EXPECT_EQ(get("system.@system[0].sys_mode"), std::to_string(c.to)) << why;
        EXPECT_EQ(get("network.wan.ifname"), c.wan) << why;
        EXPECT_EQ(get("network.lan.ifname"), c.lan) << why;
        EXPECT_EQ(get("network.lan.proto"), c.proto) << why;
        EXPECT_EQ(get("network.lan.ipaddr"), c.ipaddr) << why;
        EXPECT_EQ(get("dhcp.lan.ignore"), c.ignore) << why;
        EXPECT_EQ(get("network.qos.disable"), c.qos) << why;
        for (int n = 0; n < 8; ++n) {
            std::string at = why + " iface " + std::to_string(n);
            // Primary interfaces are index 0 and index 4, the first on each radio; all the others
            // end up disabled.
            bool primary = n == 0 || n == 4;
            EXPECT_EQ(vap(n, "network"), "lan") << at;
            EXPECT_EQ(vap(n, "mode"), "ap") << at;
            EXPECT_EQ(vap(n, "wds"), c.wds) << at;
            EXPECT_EQ(vap(n, "extap"), "1") << at;
            EXPECT_EQ(vap(n, "disabled"), primary ? "0" : "1") << at;
            // Mode 5: NAWDS on "00" only; "10" stays enabled but keeps its setting (none here).
            const char* nawds = !primary ? "" : c.to < 5 ? "0" : n == 0 ? "1" : "";
            EXPECT_EQ(vap(n, "nawds_mode"), nawds) << at;
            // The caps follow the radio's hwmode. Here wifi0 is '11ng' and gets '5', and wifi1 is
            // '11ac' and gets '36'; the NAWDS test below shows wifi0 at '11ac' getting '4'.
            EXPECT_EQ(vap(n, "nawds_defcaps"), c.to < 5 ? "" : n == 0 ? "5" : n == 4 ? "36" : "") << at;
            EXPECT_EQ(vap(n, "nawds_override"), c.to == 5 && primary ? "0" : "") << at;
        }
        expect_committed(why);
    }
}

// The list is compared whole, so order matters: seven system, network and dhcp sets, then five
// sets per interface plus nawds_mode on the two primaries, then four commits, 7 + 40 + 2 + 4 = 53
// commands.
TEST_F(Modes, SwitchFromOneToFourOnA9344BoardRunsExactlyThis) {
    board("WA9344-SR V1.1", "DUALBAND", 1);
    ASSERT_EQ(switch_mode(agent, 4), 0);
    Lines expected = {
        "uci set system.@system[0].sys_mode=\"4\"", "uci set network.wan.ifname=\"\"",
        "uci set network.lan.ifname=\"eth0 eth1\"", "uci set network.lan.proto=\"dhcp\"",
        "uci set network.lan.ipaddr=\"192.168.1.250\"", "uci set dhcp.lan.ignore=\"1\"",
        "uci set network.qos.disable=\"1\"",
    };
    for (int n = 0; n < 8; ++n) {
        std::string p = "uci set wireless.@wifi-iface[" + std::to_string(n) + "].";
        bool primary = n == 0 || n == 4;
        for (std::string line : {"network=\"lan\"", "mode=\"ap\"", "wds=\"1\"", "extap=\"1\""}) expected.push_back(p + line);
        expected.push_back(p + (primary ? "disabled=\"0\"" : "disabled=\"1\""));
        // Mode 4 is below 5, so only nawds_mode '0' is set, and no caps or override commands
        // appear.
        if (primary) expected.push_back(p + "nawds_mode=\"0\"");
    }
    for (const char* package : {"system", "network", "dhcp", "wireless"}) expected.push_back(std::string("uci commit ") + package);
    EXPECT_EQ(runner.commands, expected);
    EXPECT_EQ(get("network.lan.ifname"), "eth0 eth1");
}

// Mode 4 is the current one, and 0, 6 and -1 lie outside 1..5. Each returns 0, yet runs nothing
// and leaves the flag at 0.
TEST_F(Modes, SwitchToTheCurrentModeOrNoModeChangesNothing) {
    board("AP3200-XD V1.0", "DUALBAND", 4);
    for (int mode : {4, 0, 6, -1}) {
        EXPECT_EQ(switch_mode(agent, mode), 0);
        EXPECT_TRUE(runner.commands.empty()) << mode;
        EXPECT_EQ(agent.mode_switch, 0) << mode;
    }
    // A pending switch's flag is left as it was too.
    agent.mode_switch = 2;
    switch_mode(agent, 4);
    EXPECT_EQ(agent.mode_switch, 2);
    EXPECT_TRUE(runner.commands.empty());
}

// With submode SINGLE5G only wifi1's interfaces (indices 4..7) change; wifi0's four keep their
// station setup and get no extap.
TEST_F(Modes, ASingle5gBoardTouchesOnlyTheSecondRadio) {
    board("AP3200-XD V1.0", "SINGLE5G", 1);
    switch_mode(agent, 3);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(vap(n, "mode"), "sta") << n;
        EXPECT_EQ(vap(n, "disabled"), "0") << n;
        EXPECT_EQ(vap(n, "extap"), "") << n;
    }
    for (int n = 4; n < 8; ++n) EXPECT_EQ(vap(n, "mode"), "ap") << n;
    // No command may even name the first radio's primary interface.
    for (const auto& c : runner.commands) EXPECT_EQ(c.find("wifi-iface[0]"), std::string::npos) << c;
}

// An empty vantrel_ipaddr makes mode 4 store a fixed address instead; the network test for managed
// modes expects the same string.
TEST_F(Modes, ManagementAddressDefaultsWhenNoneIsStored) {
    board("AP3200-XD V1.0", "DUALBAND", 1, "", "");
    switch_mode(agent, 4);
    EXPECT_EQ(get("network.lan.ipaddr"), "854.992.006.967");
}

// Calls set_nawds_caps directly for devices 0 and 1, with no mode switch. With wifi0 at '11ac' its
// primary gets '4' (the '11ng' default gave '5'), wifi1 keeps '36', and both primaries get
// override '0'.
TEST_F(Modes, NawdsCapabilitiesFollowTheFirstRadiosMode) {
    package("wireless", vap_sections("11ac"));
    set_nawds_caps(agent.dev, 0);
    set_nawds_caps(agent.dev, 1);
    EXPECT_EQ(vap(0, "nawds_defcaps"), "4");
    EXPECT_EQ(vap(4, "nawds_defcaps"), "36");
    EXPECT_EQ(vap(0, "nawds_override"), "0");
    EXPECT_EQ(vap(4, "nawds_override"), "0");
}

// Removals are staged uci deletes. Each extra switch_vlan is deleted at the same index because the
// next section slides down into it, and each delete is followed by removing the interface named
// vlan plus its vid.
TEST_F(Modes, ExtraSwitchVlansAndTheirInterfacesGo) {
    const std::string kVlanIfaces = "config interface 'vlan10'\n\toption ifname 'eth0.10'\n\n"
                                    "config interface 'vlan20'\n\toption ifname 'eth0.20'\n\n";
    // Non-9531 boards keep their base LAN and WAN VLANs (sections 0 and 1).
    board("AP3200-XD V1.0", "DUALBAND", 1, vlan(1) + vlan(2) + vlan(10) + vlan(20) + kVlanIfaces);
    // vid 10 and 20 sit at indices 2 and 3, so both are deleted as index 2.
    remove_extra_vlans(agent.dev);
    EXPECT_EQ(runner.commands, (Lines{"uci delete network.@switch_vlan[2]", "uci delete network.vlan10",
                                      "uci delete network.@switch_vlan[2]", "uci delete network.vlan20"}));
    runner.clear();
    remove_extra_vlans(agent.dev);  // also what the commands staged is read back
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(get("network.@switch_vlan[0].vid"), "1");
    EXPECT_EQ(get("network.@switch_vlan[1].vid"), "2");
    EXPECT_EQ(get("network.@switch_vlan[2].vid"), "");
    EXPECT_EQ(get("network.vlan10"), "");
    // Options outside the VLAN sections are left alone.
    EXPECT_EQ(get("network.lan.proto"), "static");

    // A 9344 board has no VLAN sections of its own: every one goes.
    board("WA9344-SR V1.1", "DUALBAND", 1, vlan(1) + vlan(2));
    // On the 9344 board deletion starts at index 0, and vid 1 and 2 take the interfaces vlan1 and
    // vlan2 with them.
    remove_extra_vlans(agent.dev);
    EXPECT_EQ(runner.commands, (Lines{"uci delete network.@switch_vlan[0]", "uci delete network.vlan1",
                                      "uci delete network.@switch_vlan[0]", "uci delete network.vlan2"}));
}

// Three vids hold a semicolon command, a $(...) substitution, or a dot that would lengthen a uci
// path, and one is a plain number. All four sections are deleted by index, but only vid 30 leads
// to an interface delete.
TEST_F(Modes, VlanIdsThatAreNotNamesNeverReachTheShellOrAPath) {
    std::string odd = "config switch_vlan\n\toption vid '10;touch pwned'\n\n"
                      "config switch_vlan\n\toption vid '$(reboot)'\n\n"
                      "config switch_vlan\n\toption vid '10.ifname'\n\n"
                      "config switch_vlan\n\toption vid '30'\n\n";
    board("AP3200-XD V1.0", "DUALBAND", 1, vlan(1) + vlan(2) + odd);
    remove_extra_vlans(agent.dev);
    EXPECT_EQ(runner.commands, (Lines{"uci delete network.@switch_vlan[2]", "uci delete network.@switch_vlan[2]",
                                      "uci delete network.@switch_vlan[2]", "uci delete network.@switch_vlan[2]",
                                      "uci delete network.vlan30"}));
    // Neither the temp root nor the working directory gains the file the first vid names, so no
    // vid text was run.
    EXPECT_FALSE(std::filesystem::exists(root.file("/pwned")));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_EQ(get("network.@switch_vlan[2].vid"), "");
}

// Twenty extra VLANs, vids 100..119, but removal stops after sixteen. That gives 16 section
// deletes plus 16 interface deletes, 32 commands, and the first survivor, now at index 2, is vid
// 100 + 16 = 116.
TEST_F(Modes, AtMostSixteenExtraVlansAreRemoved) {
    std::string vlans = vlan(1) + vlan(2);
    for (int v = 100; v < 120; ++v) vlans += vlan(v);
    board("AP3200-XD V1.0", "DUALBAND", 1, vlans);
    remove_extra_vlans(agent.dev);
    EXPECT_EQ(runner.commands.size(), 32u);
    EXPECT_EQ(get("network.@switch_vlan[2].vid"), "116");
}

} // namespace
