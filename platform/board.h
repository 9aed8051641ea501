// What the board is: its hardware version and sub-mode (system.@system[0]), and the operating
// mode. Every board test of the agent reads through here, so they all agree on widths and words.
#pragma once
#include <cstring>

struct Device;

struct Board {
    char hardver[128] = {};
    char submode[32] = {};

    bool has(const char* word) const;
    // "9531", "9344" or "9341" in the hardware version: two Ethernet ports, no eth0.N VLANs.
    bool group_9531() const { return has("9531") || has("9344") || has("9341"); }
    bool xd() const { return has("XD"); }
    bool sr() const { return has("SR"); }
    // A 3200/4200 XD board (its uplink is port 3).
    bool xd_3200() const { return (has("3200") || has("4200")) && xd(); }
    // Only the 5 GHz radio is offered.
    bool single5g() const;
    // A one-radio board: "9531" or "9341" in the hardware version, "DUAL" not in the sub-mode.
    bool single_band() const { return (has("9531") || has("9341")) && !std::strstr(submode, "DUAL"); }
};

Board read_board(const Device& dev);

// system.@system[0].sys_mode as a number (0 when absent or not a number).
int operating_mode(const Device& dev);
