#include "platform/kernel.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

int LinuxKernel::interface_ioctl(unsigned long request, ifreq& req) {
    if (!socket_.ok()) {
        socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket_.ok()) return errno;
    }
    return ioctl(socket_.get(), request, &req) < 0 ? errno : 0;
}
