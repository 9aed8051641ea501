// The agent's context: the device it drives and the few values that live for the whole serving
// process. Handlers get it explicitly; nothing here is a hidden global.
#pragma once
#include <cstdint>
#include <string>

#include "platform/device.h"

// Wired interface names, chosen at start from the hardware version.
struct InterfaceNames {
    std::string wan_ifname;
    std::string lan_ifname;
    std::string lan_bridge_ifnames;
    std::string switch_device;
};

// Front-panel port links (1..5) and the uplink port, computed once per serving process.
struct PortLinks {
    int link[6] = {};
    int uplink_port = 0;
};

// The live wireless read-outs' memory of earlier requests.
struct WirelessState {
    // Throughput samples, one slot per radio: wall-clock time and byte counts of the last sample.
    struct Sample {
        long sec = 0, usec = 0;
        uint64_t tx = 0, rx = 0;
    } throughput[2];
    // The last station rate text and its throughput texts, answered again while not linked.
    std::string station_rate_text, station_tx_thput, station_rx_thput;
    // Supplicant control connections opened so far (their local socket paths are numbered).
    unsigned wpa_ctrl_count = 0;
    // Follow-signal requests served (written to /var/state/sig_follow).
    unsigned follow_signal_count = 0;
};

struct Agent {
    Device dev;
    InterfaceNames ifnames;
    void* session_area = nullptr;  // attached SysV segment, inherited by every serving process

    // Target mode after an operating-mode switch; while non-zero, changes are committed but no
    // service is restarted.
    int mode_switch = 0;
    // A LAN change stored with ACTIVE "1" waits for the next DHCP settings change to restart.
    int lan_restart_pending = 0;
    // Rights of the latest login ('1', '2' or 0).
    char session_rights = 0;
    PortLinks ports;
    WirelessState wireless;
    // The radios' MAC texts, read once per serving process.
    struct {
        bool read = false;
        std::string text[2];
    } radio_macs;
};
