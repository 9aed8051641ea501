// The device as the agent sees it: where its configuration store lives, how commands run, and the
// root below which the agent reads and writes files itself (/proc, /sys, /var, /tmp). On the device
// the root is empty; unit tests point it at a temp tree and give a recording command runner and a
// fake kernel.
#pragma once
#include <string>
#include <string_view>

#include "platform/commands.h"
#include "platform/uci/package_cache.h"

class Iwinfo;
class Kernel;

struct Device {
    CommandRunner* commands = nullptr;
    Kernel* kernel = nullptr;  // interface ioctls; none: every interface reads as absent
    Iwinfo* wireless = nullptr;  // the wireless library; none: no interface has a backend
    std::string config_dir = "/etc/config";
    std::string save_dir = "/tmp/.uci";
    std::string root;
    // Parsed configuration packages (docs/config-cache.md); null: every read loads afresh.
    std::shared_ptr<uci::PackageCache> config_cache = std::make_shared<uci::PackageCache>();

    std::string path(std::string_view absolute) const { return root + std::string(absolute); }
    // Any command may change the store (uci, init scripts), so reads after it compare again.
    void run(const std::string& command) const {
        commands->run(command);
        if (config_cache) config_cache->changed();
    }
    std::optional<std::string> read(const std::string& command) const {
        auto out = commands->read(command);
        if (config_cache) config_cache->changed();
        return out;
    }
};
