// The socket server, framing and routing, over a real socket with the real event loop in a forked
// serving process.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/agent.h"
#include "core/router.h"
#include "core/server.h"
#include "services/registry.h"
#include "tests/support/fake_commands.h"
#include "tests/support/socket_client.h"

namespace {

// Handlers that describe what they were given, so routing is visible in the reply.
int echo_get(Agent&, int fd, char* sub, int len, char* param) {
    std::string s = "GET sub=" + std::string(sub ? sub : "(none)") + " len=" + std::to_string(len) +
                    " param=" + std::string(param ? param : "(none)");
    send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    return 0;
}
int echo_post(Agent&, int fd, char* body, int len, char* sub) {
    std::string s = "POST sub=" + (sub ? std::string(sub, static_cast<size_t>(body - sub)) : "(none)") +
                    " body=" + std::string(body, static_cast<size_t>(len)) + "|";
    send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    return std::string(body, static_cast<size_t>(len)).find("fail") == std::string::npos ? 0 : 5;
}
int pid_get(Agent&, int fd, char*, int, char*) {
    std::string s = std::to_string(getpid());
    send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    return 0;
}
void echo_quick(Agent&, int fd, char* opcode) {
    std::string s = std::string("QUICK ") + opcode;
    send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

const GetService kTestGet[] = {{"network", echo_get}, {"wireless", echo_get}, {"pid", pid_get}};
const PostService kTestPost[] = {{"network", echo_post}, {"login", echo_post}};
const Routes kTestRoutes{kTestGet, kTestPost, echo_quick};

std::string envelope(int code, const std::string& msg) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>" + std::to_string(code) +
           "</CODE><MESSAGE>" + msg + "</MESSAGE></RESULT>";
}

// A serving process (or a whole supervisor) on a socket in a temp dir, in its own process group.
class ServerFixture : public ::testing::Test {
protected:
    void start(const Routes& routes, bool supervised = false) {
        char tmpl[] = "/tmp/apagent-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/route";
        runner_.outputs.clear();
        agent_.dev.commands = &runner_;
        // The store in the temp dir too, with `uci` run for real against it.
        agent_.dev.config_dir = dir_ + "/config";
        agent_.dev.save_dir = dir_ + "/.uci";
        std::filesystem::create_directories(agent_.dev.config_dir);
        std::filesystem::create_directories(agent_.dev.save_dir);
        runner_.passthrough = {"uci "};
        runner_.shell_prefix = std::string("uci() { ") + UCI_TOOL + " -c '" + agent_.dev.config_dir +
                               "' -t '" + agent_.dev.save_dir + "' \"$@\"; }; ";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setpgid(0, 0);
            if (supervised) supervise(agent_, routes, path_.c_str());
            run_server(agent_, routes, path_.c_str());
            _exit(1);
        }
        setpgid(pid_, pid_);
        ASSERT_TRUE(wait_for_socket(path_));
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    RecordingRunner runner_;
    Agent agent_;
    pid_t pid_ = -1;
    std::string dir_, path_;
};

TEST_F(ServerFixture, RoutesRequestsToExactReplies) {
    start(kTestRoutes);
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {"GET route/network/lan\n\n", "GET sub=/lan len=4 param=(none)"},
        {"GET route/network\n\n", "GET sub=(none) len=0 param=(none)"},
        {"GET route/wireless/stainfo/ath0/2\n\n", "GET sub=/stainfo len=8 param=ath0/2"},
        {"GET /cgi-bin/route/network/wan\n\n", "GET sub=/wan len=4 param=(none)"},
        // exact names only: a prefix or an extension of a table name is no service
        {"GET route/networ/lan\n\n", envelope(1, "NO SERVICE")},
        {"GET route/networks/lan\n\n", envelope(1, "NO SERVICE")},
        {"GET route/login\n\n", envelope(1, "NO SERVICE")},
        {"GET route\n\n", envelope(1, "NO SERVICE")},
        {"GET x?opcode=1&a=b\n\n", "QUICK opcode=1&a=b"},
        {"PUT route/network/lan\n\n", envelope(2, "NOT SUPPORT SERVICE")},
        {"\n\n", envelope(2, "NOT SUPPORT SERVICE")},
        {"POST route/network/lan\n<A>1</A>\n\n", "POST sub=/lan body=\n<A>1</A>|" + envelope(0, "OK")},
        {"POST route/login\n<U/>\n\n", "POST sub=(none) body=\n<U/>|" + envelope(0, "OK")},
        {"POST route/network/wan\nfail\n\n", "POST sub=/wan body=\nfail|"},
        // a change whose body holds the letters GET is still a change
        {"POST route/network/wan\n<SSID>GETnet</SSID>\n\n",
         "POST sub=/wan body=\n<SSID>GETnet</SSID>|" + envelope(0, "OK")},
        {"POST route/uplink\n<A/>\n\n", envelope(1, "NO SERVICE")},
        {"POST route/network/lan", envelope(3, "FORMAT ERROR")},
        // no route or opcode: closed without a reply
        {"GET /index.html\n\n", ""},
        {"POST /network\n<A/>\n\n", ""},
    };
    for (const Case& c : cases) {
        std::string req = c.request;
        if (req.size() < 2 || req.substr(req.size() - 2) != "\n\n") req += "\n\n";
        EXPECT_EQ(request(path_, req), c.reply) << "request: " << c.request;
    }
}

TEST_F(ServerFixture, ServiceTablesAnswerNoServiceUntilBuilt) {
    start(agent_routes());
    EXPECT_EQ(request(path_, "GET route/wireless/radio\n\n"), envelope(1, "NO SERVICE"));
    EXPECT_EQ(request(path_, "GET route/network/nosuch\n\n"), envelope(1, "NO SERVICE"));
    EXPECT_EQ(request(path_, "POST route/uplink\n<A/>\n\n"), envelope(1, "NO SERVICE"));
    EXPECT_EQ(request(path_, "HEAD route/network\n\n"), envelope(2, "NOT SUPPORT SERVICE"));
}

TEST_F(ServerFixture, FramesOneRequestPerConnection) {
    start(kTestRoutes);
    {   // byte by byte: routed only after the final "\n\n"
        UniqueFd fd = connect_route(path_);
        std::string req = "GET route/network/lan\n\n";
        for (size_t i = 0; i + 1 < req.size(); ++i) {
            ASSERT_TRUE(send_bytes(fd.get(), req.substr(i, 1)));
            usleep(1000);
        }
        bool closed = false;
        EXPECT_EQ(read_reply(fd.get(), 100, &closed), "");
        EXPECT_FALSE(closed);
        ASSERT_TRUE(send_bytes(fd.get(), "\n"));
        EXPECT_EQ(read_reply(fd.get()), "GET sub=/lan len=4 param=(none)");
    }
    {   // "\n\n" inside an arrival with more bytes after it is not the end
        UniqueFd fd = connect_route(path_);
        ASSERT_TRUE(send_bytes(fd.get(), "GET route/network/lan\n\nxyz"));
        bool closed = false;
        EXPECT_EQ(read_reply(fd.get(), 100, &closed), "");
        EXPECT_FALSE(closed);
        ASSERT_TRUE(send_bytes(fd.get(), "\n\n"));
        EXPECT_EQ(read_reply(fd.get()), "GET sub=/lan\n\nxyz len=9 param=(none)");
    }
    {   // a lone "\n" is not a request
        UniqueFd fd = connect_route(path_);
        ASSERT_TRUE(send_bytes(fd.get(), "\n"));
        bool closed = false;
        EXPECT_EQ(read_reply(fd.get(), 100, &closed), "");
        EXPECT_FALSE(closed);
    }
    {   // a full buffer without "\n\n" is dropped with no reply
        UniqueFd fd = connect_route(path_);
        std::string big(16384, 'a');
        big.replace(0, 4, "GET ");
        ASSERT_TRUE(send_bytes(fd.get(), big));
        bool closed = false;
        EXPECT_EQ(read_reply(fd.get(), 5000, &closed), "");
        EXPECT_TRUE(closed);
    }
    {   // a request that fills the buffer exactly, ending in "\n\n", is served
        UniqueFd fd = connect_route(path_);
        std::string req = "GET route/network/x";
        req += std::string(16384 - req.size() - 2, 'y') + "\n\n";
        ASSERT_TRUE(send_bytes(fd.get(), req));
        EXPECT_EQ(read_reply(fd.get()).substr(0, 14), "GET sub=/xyyyy");
    }
    {   // a client that leaves early causes nothing, and the server keeps serving
        UniqueFd fd = connect_route(path_);
        ASSERT_TRUE(send_bytes(fd.get(), "POST route/network/lan\n<A>"));
    }
    EXPECT_EQ(request(path_, "GET route/network/arp\n\n"), "GET sub=/arp len=4 param=(none)");
}

TEST_F(ServerFixture, ClientThatVanishesDoesNotStopTheServer) {
    start(kTestRoutes);
    for (int i = 0; i < 3; ++i) {
        UniqueFd fd = connect_route(path_);
        ASSERT_TRUE(send_bytes(fd.get(), "GET route/network/lan\n\n"));
        // close before the reply is written
    }
    EXPECT_EQ(request(path_, "GET route/network/lan\n\n"), "GET sub=/lan len=4 param=(none)");
    EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);
}

// The record's owner, driven through do_read directly on a socket pair: every ending closes the
// socket and frees the record with its event (the sanitizer build reports a leak or a double
// free); a wait for more bytes hands all three back to the event loop untouched.
TEST(ConnectionOwnership, EveryEndingReleasesAndAWaitKeeps) {
    struct Case {
        const char* name;
        std::string sent;
        bool peer_closes;
        bool waits;
        std::string reply;
    } cases[] = {
        {"nothing yet", "", false, true, ""},
        {"part of a request", "GET route/network", false, true, ""},
        {"end of stream", "GET route/net", true, false, ""},
        {"complete request", "GET route/network/lan\n\n", false, false, "GET sub=/lan len=4 param=(none)"},
        {"full buffer without the end", std::string(kRequestBufferSize, 'a'), false, false, ""},
    };
    RecordingRunner runner;
    Agent agent;
    agent.dev.commands = &runner;
    std::unique_ptr<event_base, void (*)(event_base*)> base(event_base_new(), event_base_free);
    ASSERT_TRUE(base);
    ServerContext server{base.get(), &agent, &kTestRoutes};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        UniqueFd peer(fds[1]);
        evutil_make_socket_nonblocking(fds[0]);
        ConnectionPtr conn = open_connection(&server, fds[0]);
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->fill, 0);
        ASSERT_TRUE(send_bytes(peer.get(), c.sent));
        if (c.peer_closes) peer.reset();

        ClientConnection* raw = conn.release();  // as do_accept leaves it with the event loop
        do_read(fds[0], EV_READ, raw);
        bool open = fcntl(fds[0], F_GETFD) != -1;
        EXPECT_EQ(open, c.waits);
        if (!open) {
            EXPECT_EQ(errno, EBADF);
        }
        if (c.waits) {
            EXPECT_EQ(raw->fill, static_cast<int>(c.sent.size()));
            conn.reset(raw);  // taken back from the loop: dropping it closes the socket
            conn.reset();
            EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
        }
        if (peer.ok()) {
            bool closed = false;
            EXPECT_EQ(read_reply(peer.get(), 1000, &closed), c.reply);
            EXPECT_TRUE(closed);
        }
    }
}

TEST_F(ServerFixture, SupervisorReplacesTheServingProcessAndRevertsItsStagedChanges) {
    start(kTestRoutes, /*supervised=*/true);
    std::ofstream(agent_.dev.config_dir + "/network") << "config interface 'wan'\n\toption proto 'dhcp'\n";
    ShellRunner().run(runner_.shell_prefix + "uci set network.wan.username=x");
    std::string staged = agent_.dev.save_dir + "/network";
    ASSERT_GT(std::filesystem::file_size(staged), 0u);

    std::string first = request(path_, "GET route/pid\n\n");
    ASSERT_FALSE(first.empty());
    pid_t serving = std::atoi(first.c_str());
    ASSERT_GT(serving, 0);
    ASSERT_EQ(kill(serving, SIGKILL), 0);
    // The replacement removes and re-creates the socket; wait until it answers with a new pid.
    std::string second;
    for (int i = 0; i < 500 && (second.empty() || second == first); ++i) {
        usleep(10000);
        if (wait_for_socket(path_, 100)) second = request(path_, "GET route/pid\n\n");
    }
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // reverted before the replacement was forked
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(staged, ec), 0u);
}

} // namespace
