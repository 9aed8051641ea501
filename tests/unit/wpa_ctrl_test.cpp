// The supplicant control client against a stand-in control socket in a temp dir: the peer queues
// its answers (and events) on the client's local socket, so most cases need no second thread.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "services/wireless/wpa_ctrl.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

bool is_socket(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string local_path(unsigned n) { return "/tmp/wpa_ctrl_" + std::to_string(getpid()) + "-" + std::to_string(n); }

class WpaCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("/ctrl");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        peer = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(bind(peer.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    WpaCtrlPtr open() { return wpa_ctrl_open(path.c_str(), counter); }
    // The supplicant's side: a message to the client's local socket.
    void say(const WpaCtrl& ctrl, const std::string& text) {
        ASSERT_EQ(sendto(peer.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&ctrl.local),
                         sizeof ctrl.local),
                  static_cast<ssize_t>(text.size()));
    }
    // What the client sent, one datagram (empty when none is waiting).
    std::string heard() {
        char buf[256];
        ssize_t n = recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

    TempDir dir;
    std::string path;
    UniqueFd peer;
    unsigned counter = 0;
};

TEST_F(WpaCtrlTest, EachOpenBindsItsOwnNumberedPathAndCloseRemovesIt) {
    WpaCtrlPtr a = open(), b = open();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(std::string(a->local.sun_path), local_path(1));
    EXPECT_EQ(std::string(b->local.sun_path), local_path(2));
    EXPECT_TRUE(is_socket(local_path(1)));
    EXPECT_TRUE(is_socket(local_path(2)));
    a.reset();
    EXPECT_FALSE(is_socket(local_path(1)));
    EXPECT_TRUE(is_socket(local_path(2)));
    wpa_ctrl_close(nullptr);  // accepted and ignored
}

TEST_F(WpaCtrlTest, FailedOpensLeaveNoLocalFile) {
    // 108 characters do not fit the address; a path that fits but has no socket cannot connect.
    std::string too_long = dir.path() + "/" + std::string(108 - dir.path().size() - 1, 'x');
    ASSERT_EQ(too_long.size(), 108u);
    EXPECT_EQ(wpa_ctrl_open(too_long.c_str(), counter), nullptr);
    EXPECT_EQ(counter, 1u);
    EXPECT_FALSE(is_socket(local_path(1)));
    too_long.pop_back();
    EXPECT_EQ(wpa_ctrl_open(too_long.c_str(), counter), nullptr);
    EXPECT_EQ(counter, 2u);
    EXPECT_FALSE(is_socket(local_path(2)));
}

TEST_F(WpaCtrlTest, AStaleLocalFileIsReplaced) {
    std::string stale = local_path(counter + 1);
    { std::ofstream(stale) << "left by an earlier process"; }
    WpaCtrlPtr ctrl = open();
    ASSERT_TRUE(ctrl);
    EXPECT_TRUE(is_socket(stale));
}

TEST_F(WpaCtrlTest, RequestPassesEventsToTheCallbackAndReturnsTheReply) {
    WpaCtrlPtr ctrl = open();
    ASSERT_TRUE(ctrl);
    say(*ctrl, "<2>CTRL-EVENT-BSS-ADDED 0 02:00:00:00:00:01");
    say(*ctrl, "<3>CTRL-EVENT-ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // fills the 32-byte buffer
    say(*ctrl, "PONG\n");
    std::vector<std::string> events;
    char reply[32];
    size_t len = sizeof reply;
    int r = wpa_ctrl_request(*ctrl, "PING", 4, reply, len, [&](char* msg, size_t n) {
        EXPECT_EQ(msg[n], '\0');
        events.emplace_back(msg, n);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::string(reply, len), "PONG\n");
    EXPECT_EQ(heard(), "PING");
    EXPECT_EQ(events, (std::vector<std::string>{"<2>CTRL-EVENT-BSS-ADDED 0 02:00", "<3>CTRL-EVENT-ABCDEFGHIJKLMNOPQ"}));

    // Without a callback the events are dropped.
    say(*ctrl, "<2>CTRL-EVENT-SCAN-RESULTS ");
    say(*ctrl, "OK\n");
    len = sizeof reply;
    EXPECT_EQ(wpa_ctrl_request(*ctrl, "SCAN", 4, reply, len), 0);
    EXPECT_EQ(std::string(reply, len), "OK\n");
}

TEST_F(WpaCtrlTest, AttachAndDetachWantExactlyOk) {
    struct Case {
        const char* answer;  // null: none
        int result;
    } cases[] = {{"OK\n", 0}, {"FAIL\n", -1}, {"OK", -1}, {"OK\nOK\n", -1}, {nullptr, -2}};
    WpaCtrlPtr ctrl = open();
    ASSERT_TRUE(ctrl);
    for (const Case& c : cases) {
        if (c.answer) say(*ctrl, c.answer);
        EXPECT_EQ(wpa_ctrl_attach(*ctrl, 50ms), c.result) << (c.answer ? c.answer : "(none)");
        EXPECT_EQ(heard(), "ATTACH");
        if (c.answer) say(*ctrl, c.answer);
        EXPECT_EQ(wpa_ctrl_detach(*ctrl, 50ms), c.result) << (c.answer ? c.answer : "(none)");
        EXPECT_EQ(heard(), "DETACH");
    }
}

TEST_F(WpaCtrlTest, PendingAndRecv) {
    WpaCtrlPtr ctrl = open();
    ASSERT_TRUE(ctrl);
    EXPECT_EQ(wpa_ctrl_pending(*ctrl), 0);
    say(*ctrl, "<2>CTRL-EVENT-SCAN-RESULTS ");
    EXPECT_EQ(wpa_ctrl_pending(*ctrl), 1);
    char buf[64];
    size_t len = sizeof buf;
    EXPECT_EQ(wpa_ctrl_recv(*ctrl, buf, len), 0);
    EXPECT_EQ(std::string(buf, len), "<2>CTRL-EVENT-SCAN-RESULTS ");
    EXPECT_EQ(wpa_ctrl_pending(*ctrl), 0);
}

// Events sent by a second thread while the client waits.
class Chatter {
public:
    Chatter(const WpaCtrl& ctrl, int peer, std::chrono::milliseconds every, int events, const char* reply)
        : thread_([=, this, to = ctrl.local] {
              for (int i = 0; (events < 0 || i < events) && !stop_; ++i) {
                  std::this_thread::sleep_for(every);
                  send(peer, to, "<3>CTRL-EVENT-BSS-ADDED");
              }
              if (reply && !stop_) {
                  std::this_thread::sleep_for(every);
                  send(peer, to, reply);
              }
          }) {}
    ~Chatter() {
        stop_ = true;
        thread_.join();
    }

private:
    static void send(int peer, const sockaddr_un& to, const char* text) {
        sendto(peer, text, std::strlen(text), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(WpaCtrlTest, EveryEventRestartsTheWaitButAFloodStillEnds) {
    WpaCtrlPtr ctrl = open();
    ASSERT_TRUE(ctrl);
    char reply[64];
    size_t len = sizeof reply;
    {
        // Nothing at all: the wait ends.
        EXPECT_EQ(wpa_ctrl_request(*ctrl, "SCAN", 4, reply, len, nullptr, 100ms), -2);
    }
    {
        // Two events 300 ms apart, then the reply: 900 ms in all, each gap within the 500 ms wait.
        Chatter chatter(*ctrl, peer.get(), 300ms, 2, "OK\n");
        int events = 0;
        len = sizeof reply;
        EXPECT_EQ(wpa_ctrl_request(*ctrl, "SCAN", 4, reply, len, [&](char*, size_t) { ++events; }, 500ms), 0);
        EXPECT_EQ(std::string(reply, len), "OK\n");
        EXPECT_EQ(events, 2);
    }
    {
        // An endless stream of events without a reply gives up like a silent supplicant.
        Chatter flood(*ctrl, peer.get(), 5ms, -1, nullptr);
        len = sizeof reply;
        EXPECT_EQ(wpa_ctrl_request(*ctrl, "SCAN", 4, reply, len, nullptr, 100ms), -2);
    }
}

} // namespace
