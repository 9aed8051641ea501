// The kernel calls the agent makes in process: interface ioctls, and the whole-device calls of the
// system actions (restart, power-off, a signal to every process). The device gets the real ones;
// unit tests give a fake that records them, so nothing a test does reaches this machine.
#pragma once
#include <net/if.h>

#include "platform/unique_fd.h"

class Kernel {
public:
    virtual ~Kernel() = default;
    // One interface request (SIOCGIFHWADDR, SIOCGIFADDR, SIOCGIFNETMASK, SIOCGIFBRDADDR) on
    // req.ifr_name: 0, or the system error number.
    virtual int interface_ioctl(unsigned long request, ifreq& req) = 0;
    // The reboot system call with cmd (RB_AUTOBOOT restarts, RB_POWER_OFF powers off). The real
    // one does not return when it succeeds; the system error number when it fails.
    virtual int reboot(int cmd) = 0;
    // kill(-1, sig): every process the caller may signal except itself (and init). 0, or the
    // system error number.
    virtual int kill_all(int sig) = 0;
};

class LinuxKernel final : public Kernel {
public:
    int interface_ioctl(unsigned long request, ifreq& req) override;
    // Flushes the file systems first, so what was just written (a restored configuration, an
    // erased overlay) is on the flash when the device stops.
    int reboot(int cmd) override;
    int kill_all(int sig) override;

private:
    UniqueFd socket_;  // an IPv4 datagram socket, opened on first use
};
