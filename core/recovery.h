// What the supervisor clears up after a serving process before it starts the next one.
#pragma once

struct Device;

// The configuration packages the agent writes and commits within a request, in the order they are
// looked at. `wmcloud` is not one: the cloud agent's settings stay staged on purpose and are read
// from there, so reverting them would lose them.
inline constexpr const char* kAgentPackages[] = {
    "network", "wireless", "dhcp", "system", "firewall", "ddns", "wifidog", "samba", "ver_config",
};

// A serving process never ends normally, so changes it had staged in the uci change store belong
// to a request that did not finish; left there, the next handler that commits the package would
// commit them too. For each agent package whose change file in dev.save_dir exists and is not
// empty: runs "uci revert <package>" through the device's commands and prints one line on standard
// output. Returns how many packages were reverted.
int revert_abandoned_changes(const Device& dev);
