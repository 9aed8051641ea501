// A kernel with made-up interfaces for unit tests: interface ioctls answer from a table, so no test
// depends on (or touches) this machine's interfaces; restart, power-off and signal-everyone requests are
// only recorded, never made.
#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel.h"

struct FakeInterface {
    unsigned char mac[6] = {};
    std::string ip, netmask, broadcast;  // empty ip: the interface has no IPv4 address
};

class FakeKernel : public Kernel {
public:
    std::map<std::string, FakeInterface> interfaces;
    // Each whole-device call, as "reboot(0x01234567)" or "kill_all(15)", in order. When `log` is
    // set the same lines also go there (a test points it at the runner's command list, so one
    // list shows commands and system calls in the order they were made).
    std::vector<std::string> calls;
    std::vector<std::string>* log = nullptr;
    int reboot_error = 0;  // what reboot() answers: 0 stands for a restart under way

    int reboot(int cmd) override {
        char text[32];
        std::snprintf(text, sizeof text, "reboot(0x%08X)", static_cast<unsigned>(cmd));
        record(text);
        return reboot_error;
    }
    int kill_all(int sig) override {
        record("kill_all(" + std::to_string(sig) + ")");
        return 0;
    }

    int interface_ioctl(unsigned long request, ifreq& req) override {
        auto it = interfaces.find(req.ifr_name);
        if (it == interfaces.end()) return ENODEV;
        const FakeInterface& i = it->second;
        if (request == SIOCGIFHWADDR) {
            std::memcpy(req.ifr_hwaddr.sa_data, i.mac, 6);
            return 0;
        }
        if (i.ip.empty()) return EADDRNOTAVAIL;
        const std::string& text = request == SIOCGIFADDR      ? i.ip
                                  : request == SIOCGIFNETMASK ? i.netmask
                                                              : i.broadcast;
        auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, text.c_str(), &sin->sin_addr);
        return 0;
    }

private:
    void record(const std::string& call) {
        calls.push_back(call);
        if (log) log->push_back(call);
    }
};
