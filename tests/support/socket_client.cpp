#include "tests/support/socket_client.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

UniqueFd connect_route(const std::string& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return UniqueFd();
    return fd;
}

bool send_bytes(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string read_reply(int fd, int timeout_ms, bool* closed) {
    std::string out;
    if (closed) *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r <= 0) return out;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (closed) *closed = true;
        return out;
    }
}

std::string request(const std::string& path, std::string_view data) {
    UniqueFd fd = connect_route(path);
    if (!fd.ok() || !send_bytes(fd.get(), data)) return "<no connection>";
    return read_reply(fd.get());
}

bool wait_for_socket(const std::string& path, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (connect_route(path).ok()) return true;
        timespec ts{0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
    return false;
}
