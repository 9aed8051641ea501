#include "core/reply.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/helpers.h"

void Reply::send(int fd) const { write_all(fd, buf_.data(), len_); }

void Reply::send_once(int fd) const {
    ssize_t n = ::send(fd, buf_.data(), len_, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, buf_.data(), len_);
    (void)n;
}
