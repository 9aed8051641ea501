// The kernel calls the agent makes in process (today: interface ioctls). The device gets the real
// ones; unit tests give a fake, so nothing they do reaches this machine's interfaces.
#pragma once
#include <net/if.h>

#include "platform/unique_fd.h"

class Kernel {
public:
    virtual ~Kernel() = default;
    // One interface request (SIOCGIFHWADDR, SIOCGIFADDR, SIOCGIFNETMASK, SIOCGIFBRDADDR) on
    // req.ifr_name: 0, or the system error number.
    virtual int interface_ioctl(unsigned long request, ifreq& req) = 0;
};

class LinuxKernel final : public Kernel {
public:
    int interface_ioctl(unsigned long request, ifreq& req) override;

private:
    UniqueFd socket_;  // an IPv4 datagram socket, opened on first use
};
