/*
 * Passes the Kernel seam's calls straight to Linux system calls and turns a -1 result into the
 * errno value. The interface socket is opened on the first ioctl and reused after that.
 */
#include "platform/kernel.h"

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <unistd.h>

int LinuxKernel::interface_ioctl(unsigned long request, ifreq& req) {
    if (!socket_.ok()) {
        socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket_.ok()) return errno;
    }
    // If opening the socket fails, the next call tries again.
    return ioctl(socket_.get(), request, &req) < 0 ? errno : 0;
}

int LinuxKernel::reboot(int cmd) {
    ::sync();
    return ::reboot(cmd) < 0 ? errno : 0;
}

int LinuxKernel::kill_all(int sig) { return ::kill(-1, sig) < 0 ? errno : 0; }
