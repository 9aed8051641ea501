// The operating-mode switch behind the system service's "Mode" action. A switch rewrites what
// makes the mode (WAN/LAN interfaces, LAN addressing, the DHCP server, QoS, every wireless
// interface's role, the extra switch VLANs) and commits it, but restarts nothing: the new mode
// takes effect at the next restart, and until the DHCP clients read-out the other settings
// handlers only commit too (Agent::mode_switch).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/agent.h"
#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "services/base/base.h"

namespace {

// Shown as the LAN address while the LAN is a DHCP client and no management address is stored.
constexpr const char* kDefaultManagementAddress = "854.992.006.967";
constexpr int kMaxExtraVlans = 16;

// What one mode stores, by the table of modes.
struct ModeValues {
    bool routed_wan_port;  // mode 1: the board's WAN and LAN interfaces; else both in the LAN
    const char* lan_proto;
    bool management_address;  // the LAN address becomes the management address
    const char* dhcp_ignore;
    const char* wds;
    bool nawds;  // mode 5: NAWDS on the interface "00"
};

const ModeValues kModes[] = {
    {true, "static", false, "0", "1", false},   // 1
    {false, "static", false, "0", "1", false},  // 2
    {false, "static", false, "1", "0", false},  // 3
    {false, "dhcp", true, "1", "1", false},     // 4
    {false, "dhcp", true, "1", "1", true},      // 5
};

void set_vap(const Device& dev, int index, const char* option, const char* value) {
    char path[64];
    config_set(dev, vap_option_path(index, path, sizeof path, option), value);
}

void store_interfaces(Agent& agent, const ModeValues& m) {
    const Device& dev = agent.dev;
    if (m.routed_wan_port) {
        config_set(dev, "network.wan.ifname", agent.ifnames.wan_ifname.c_str());
        config_set(dev, "network.lan.ifname", agent.ifnames.lan_ifname.c_str());
        config_set(dev, "network.lan.proto", m.lan_proto);
        config_set(dev, "dhcp.lan.ignore", m.dhcp_ignore);
        return;
    }
    config_set(dev, "network.wan.ifname", "");
    config_set(dev, "network.lan.ifname", agent.ifnames.lan_bridge_ifnames.c_str());
    config_set(dev, "network.lan.proto", m.lan_proto);
    if (m.management_address) {
        char address[256] = {};
        config_get(dev, "network.lan.vantrel_ipaddr", address, sizeof address);
        config_set(dev, "network.lan.ipaddr", address[0] ? address : kDefaultManagementAddress);
    }
    config_set(dev, "dhcp.lan.ignore", m.dhcp_ignore);
    config_set(dev, "network.qos.disable", "1");
}

void store_wireless_roles(const Device& dev, const ModeValues& m) {
    int first = is_single5g_submode(dev) ? 4 : 0;
    for (int n = first; n < 8; ++n) {
        char path[64], id[16] = {};
        config_get(dev, vap_option_path(n, path, sizeof path, "id"), id, sizeof id);
        bool primary = std::strcmp(id, "00") == 0 || std::strcmp(id, "10") == 0;
        set_vap(dev, n, "network", "lan");
        set_vap(dev, n, "mode", "ap");
        set_vap(dev, n, "wds", m.wds);
        set_vap(dev, n, "extap", "1");
        set_vap(dev, n, "disabled", primary ? "0" : "1");
        if (m.nawds) {
            if (std::strcmp(id, "00") == 0) set_vap(dev, n, "nawds_mode", "1");
        } else if (primary) {
            set_vap(dev, n, "nawds_mode", "0");
        }
    }
}

// A VLAN id that can name an interface section: what the store allows in a section name
// ([A-Za-z0-9_]), and nothing a shell or a store path would read as more than a name.
bool is_section_name_part(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

} // namespace

void remove_extra_vlans(const Device& dev) {
    // The same board test that chose the interface names, so the base VLANs kept are the ones
    // those names use.
    int first = read_board(dev).group_9531() ? 0 : 2;
    char path[48];
    std::snprintf(path, sizeof path, "network.@switch_vlan[%d].vid", first);
    for (int n = 0; n < kMaxExtraVlans; ++n) {
        char vid[16] = {};
        if (!config_get(dev, path, vid, sizeof vid)[0]) break;
        // The next section moves into this index.
        dev.run("uci delete network.@switch_vlan[" + std::to_string(first) + "]");
        // A vid that cannot be part of a section name has no interface of its own to delete.
        if (is_section_name_part(vid)) dev.run("uci delete " + shell_quote(std::string("network.vlan") + vid));
    }
}

void set_nawds_caps(const Device& dev, int radio) {
    char hwmode[32] = {};
    config_get(dev, radio == 1 ? "wireless.wifi1.hwmode" : "wireless.wifi0.hwmode", hwmode, sizeof hwmode);
    int base = radio == 1 ? 0x20 : (std::strstr(hwmode, "ac") ? 0 : 1);
    set_vap(dev, 4 * radio, "nawds_defcaps", std::to_string(base | 4).c_str());
    set_vap(dev, 4 * radio, "nawds_override", "0");
}

int switch_mode(Agent& agent, int mode) {
    if (mode < 1 || mode > 5) return 0;
    const Device& dev = agent.dev;
    char current[16] = {};
    config_get(dev, "system.@system[0].sys_mode", current, sizeof current);
    if (std::atoi(current) == mode) return 0;

    const ModeValues& m = kModes[mode - 1];
    agent.mode_switch = mode;
    config_set(dev, "system.@system[0].sys_mode", std::to_string(mode).c_str());
    store_interfaces(agent, m);
    store_wireless_roles(dev, m);
    if (m.nawds) {
        set_nawds_caps(dev, 0);
        set_nawds_caps(dev, 1);
    }
    remove_extra_vlans(dev);
    for (const char* package : {"system", "network", "dhcp", "wireless"}) config_commit(dev, package);
    return 0;
}
