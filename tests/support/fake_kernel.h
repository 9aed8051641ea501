// A kernel with made-up interfaces for unit tests: interface ioctls answer from a table, so no test
// depends on (or touches) this machine's interfaces.
#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <map>
#include <string>

#include "platform/kernel.h"

struct FakeInterface {
    unsigned char mac[6] = {};
    std::string ip, netmask, broadcast;  // empty ip: the interface has no IPv4 address
};

class FakeKernel : public Kernel {
public:
    std::map<std::string, FakeInterface> interfaces;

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
};
