// Client of the station supplicant's control socket (see wpa_ctrl.h). Failures are reported by
// results only; nothing is logged here.
#include "services/wireless/wpa_ctrl.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is readable: 1 readable, 0 timed out, negative: the wait failed.
int wait_readable(int sock, std::chrono::milliseconds timeout) {
    pollfd p{sock, POLLIN, 0};
    long ms = timeout.count() < 0 ? 0 : timeout.count();
    return poll(&p, 1, static_cast<int>(ms));
}

} // namespace

void wpa_ctrl_close(WpaCtrl* ctrl) {
    if (!ctrl) return;
    int saved = errno;  // a failed open's caller reports why it failed
    if (ctrl->local.sun_path[0]) unlink(ctrl->local.sun_path);
    if (ctrl->sock >= 0) close(ctrl->sock);
    delete ctrl;
    errno = saved;
}

WpaCtrlPtr wpa_ctrl_open(const char* ctrl_path, unsigned& counter) {
    WpaCtrlPtr ctrl(new (std::nothrow) WpaCtrl);
    if (!ctrl) return nullptr;
    // Close-on-exec: the commands the service runs must not inherit the connection.
    ctrl->sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ctrl->sock < 0) return nullptr;

    ctrl->local.sun_family = AF_UNIX;
    ++counter;
    int n = std::snprintf(ctrl->local.sun_path, sizeof ctrl->local.sun_path, "/tmp/wpa_ctrl_%d-%u",
                          static_cast<int>(getpid()), counter);
    if (n < 0 || static_cast<size_t>(n) >= sizeof ctrl->local.sun_path) {
        ctrl->local.sun_path[0] = '\0';  // nothing of ours to remove
        return nullptr;
    }
    bool retried = false;
    while (bind(ctrl->sock, reinterpret_cast<sockaddr*>(&ctrl->local), sizeof ctrl->local) < 0) {
        if (errno == EADDRINUSE && !retried) {
            // A stale file of an earlier process with the same pid and number.
            unlink(ctrl->local.sun_path);
            retried = true;
            continue;
        }
        ctrl->local.sun_path[0] = '\0';  // not ours: leave it
        return nullptr;
    }

    // The local file is bound from here on, so every failure below removes it (the closer).
    ctrl->dest.sun_family = AF_UNIX;
    if (std::strlen(ctrl_path) >= sizeof ctrl->dest.sun_path) return nullptr;
    std::strcpy(ctrl->dest.sun_path, ctrl_path);
    if (connect(ctrl->sock, reinterpret_cast<sockaddr*>(&ctrl->dest), sizeof ctrl->dest) < 0) return nullptr;
    return ctrl;
}

int wpa_ctrl_request(WpaCtrl& ctrl, const char* cmd, size_t cmd_len, char* reply, size_t& reply_len,
                     const WpaCtrlEvent& on_event, std::chrono::milliseconds timeout) {
    if (send(ctrl.sock, cmd, cmd_len, 0) < 0) return -1;
    // Each event restarts the wait; an endless stream of them still ends the exchange here.
    const Clock::time_point give_up = Clock::now() + 2 * timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        int ready = wait_readable(ctrl.sock, std::min(timeout, left));
        if (ready < 0) return ready;
        if (ready == 0) return -2;
        ssize_t n = recv(ctrl.sock, reply, reply_len, 0);
        if (n < 0) return static_cast<int>(n);
        size_t len = static_cast<size_t>(n);
        if (len > 0 && reply[0] == '<') {
            if (on_event) {
                size_t end = len < reply_len ? len : len - 1;
                reply[end] = '\0';
                on_event(reply, end);
            }
            continue;
        }
        reply_len = len;
        return 0;
    }
}

namespace {

int simple_command(WpaCtrl& ctrl, const char* cmd, std::chrono::milliseconds timeout) {
    char buf[10];
    size_t len = sizeof buf;
    int r = wpa_ctrl_request(ctrl, cmd, std::strlen(cmd), buf, len, nullptr, timeout);
    if (r < 0) return r;
    return len == 3 && std::memcmp(buf, "OK\n", 3) == 0 ? 0 : -1;
}

} // namespace

int wpa_ctrl_attach(WpaCtrl& ctrl, std::chrono::milliseconds timeout) {
    return simple_command(ctrl, "ATTACH", timeout);
}

int wpa_ctrl_detach(WpaCtrl& ctrl, std::chrono::milliseconds timeout) {
    return simple_command(ctrl, "DETACH", timeout);
}

int wpa_ctrl_recv(WpaCtrl& ctrl, char* reply, size_t& len) {
    ssize_t n = recv(ctrl.sock, reply, len, 0);
    if (n < 0) return static_cast<int>(n);
    len = static_cast<size_t>(n);
    return 0;
}

int wpa_ctrl_pending(WpaCtrl& ctrl) { return wait_readable(ctrl.sock, std::chrono::milliseconds(0)) > 0 ? 1 : 0; }
