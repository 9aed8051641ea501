// Client of the station supplicant's control socket: text commands as datagrams over a local
// datagram socket, one datagram of text per reply, and unsolicited event messages (first byte "<")
// that the supplicant sends to attached clients, also while a reply is awaited.
//
// A connection binds its own path "/tmp/wpa_ctrl_<pid>-<n>", n being the caller's counter after
// incrementing it (the Agent's wireless.wpa_ctrl_count), so successive connections of one process
// never share a path. WpaCtrlPtr owns the connection: the socket and the local file go with it on
// every path.
#pragma once
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

struct WpaCtrl {
    int sock = -1;
    sockaddr_un local{};  // our bound path
    sockaddr_un dest{};   // the supplicant's control socket
};

// Removes the local socket file, closes the socket (when open) and frees the record; null is
// ignored.
void wpa_ctrl_close(WpaCtrl* ctrl);

struct WpaCtrlCloser {
    void operator()(WpaCtrl* ctrl) const { wpa_ctrl_close(ctrl); }
};
using WpaCtrlPtr = std::unique_ptr<WpaCtrl, WpaCtrlCloser>;

// How long a request waits for the next message; every event received restarts the wait.
inline constexpr std::chrono::milliseconds kWpaCtrlTimeout{10000};

// Opens a connection to the control socket at ctrl_path; none on any failure (a path of 108
// characters or more among them). A stale local file of an earlier process with the same pid and
// number is removed and the bind tried once more.
WpaCtrlPtr wpa_ctrl_open(const char* ctrl_path, unsigned& counter);

// Called with each event message received during a request, NUL-terminated (at its length, or one
// byte earlier when it filled the buffer), and that length.
using WpaCtrlEvent = std::function<void(char* message, size_t len)>;

// Sends cmd and receives its reply into reply (at most reply_len bytes; reply_len is then the
// reply's length; the reply is not NUL-terminated). Events received meanwhile go to on_event (or
// are dropped) and restart the wait of `timeout`; however many arrive, the exchange ends after
// twice `timeout`. 0 on success, -1 when sending fails, -2 on timeout, the negative result of a
// failing wait or receive otherwise.
int wpa_ctrl_request(WpaCtrl& ctrl, const char* cmd, size_t cmd_len, char* reply, size_t& reply_len,
                     const WpaCtrlEvent& on_event = nullptr, std::chrono::milliseconds timeout = kWpaCtrlTimeout);

// "ATTACH" / "DETACH": 0 when the supplicant answered "OK\n", -1 on any other answer, the negative
// result of wpa_ctrl_request when the exchange failed.
int wpa_ctrl_attach(WpaCtrl& ctrl, std::chrono::milliseconds timeout = kWpaCtrlTimeout);
int wpa_ctrl_detach(WpaCtrl& ctrl, std::chrono::milliseconds timeout = kWpaCtrlTimeout);

// Receives one message (at most len bytes; len is then its length): 0, or the negative receive
// result.
int wpa_ctrl_recv(WpaCtrl& ctrl, char* reply, size_t& len);

// 1 when a message can be received now, else 0.
int wpa_ctrl_pending(WpaCtrl& ctrl);
