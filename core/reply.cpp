#include "core/reply.h"

#include "platform/helpers.h"

void Reply::send(int fd) const { write_all(fd, buf_.data(), len_); }

void Reply::send_once(int fd) const { ::send_once(fd, buf_.data(), len_); }
