// Stand-in for the station supplicant (wpa_supplicant) of the simulated device: one process that
// listens on the control socket of each station interface, RUN/wpa_supplicant-IF/IF, and speaks the
// part of the control protocol the agent uses:
//
//   ATTACH, DETACH   "OK\n"; an attached client gets the event messages
//   SCAN             "OK\n", then "<2>CTRL-EVENT-SCAN-RESULTS " to every attached client
//   SCAN_RESULTS     the text of STATE/IF/scan_results as it is (missing: the header line only)
//   PING             "PONG\n"; anything else "UNKNOWN COMMAND\n"
//
// STATE/IF/mode, read at every command, switches the behaviour: "answer" (the default), "silent"
// (commands are taken and never answered, no events), or "noisy" (an unrelated event goes to the
// attached clients before every reply and before the scan-results event). Every command received
// is appended to STATE/IF/commands, one a line.
//
//   fake_supplicant [--state DIR] [--run DIR] [IFNAME...]
//   defaults: --state /devsim/state/supplicant --run /var/run, interfaces ath0 ath1
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kHeader = "bssid / frequency / signal level / flags / ssid\n";
constexpr size_t kMaxAttached = 16;

struct Interface {
    std::string name;
    std::string state_dir;
    int sock = -1;
    std::vector<sockaddr_un> attached;
};

bool same(const sockaddr_un& a, const sockaddr_un& b) { return std::strcmp(a.sun_path, b.sun_path) == 0; }

std::string read_file(const std::string& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found) *found = static_cast<bool>(in);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string mode_of(const Interface& i) {
    std::string mode = read_file(i.state_dir + "/mode");
    mode.erase(std::find_if(mode.begin(), mode.end(), [](char c) { return c == '\n' || c == '\r' || c == ' '; }),
               mode.end());
    return mode.empty() ? "answer" : mode;
}

void log_command(const Interface& i, const std::string& cmd) {
    mkdir(i.state_dir.c_str(), 0755);
    std::ofstream(i.state_dir + "/commands", std::ios::app) << cmd << "\n";
}

void send_to(Interface& i, const sockaddr_un& to, const std::string& text) {
    sendto(i.sock, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// An event to every attached client; clients whose socket is gone are forgotten.
void broadcast(Interface& i, const std::string& event) {
    std::vector<sockaddr_un> kept;
    for (const sockaddr_un& to : i.attached) {
        ssize_t n = sendto(i.sock, event.data(), event.size(), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) kept.push_back(to);
    }
    i.attached = kept;
}

void serve(Interface& i) {
    std::vector<char> buf(4096);
    sockaddr_un from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(i.sock, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) return;
    std::string cmd(buf.data(), static_cast<size_t>(n));
    log_command(i, cmd);
    std::string mode = mode_of(i);
    if (mode == "silent") return;
    bool noisy = mode == "noisy";
    if (from_len <= sizeof(sa_family_t) || from.sun_path[0] == '\0') return;  // no address to answer

    if (noisy) broadcast(i, "<3>CTRL-EVENT-BSS-ADDED 0 02:00:00:00:00:01");
    if (cmd == "ATTACH") {
        auto it = std::find_if(i.attached.begin(), i.attached.end(), [&](const sockaddr_un& a) { return same(a, from); });
        if (it == i.attached.end()) {
            if (i.attached.size() == kMaxAttached) i.attached.erase(i.attached.begin());
            i.attached.push_back(from);
        }
        send_to(i, from, "OK\n");
    } else if (cmd == "DETACH") {
        i.attached.erase(std::remove_if(i.attached.begin(), i.attached.end(),
                                        [&](const sockaddr_un& a) { return same(a, from); }),
                         i.attached.end());
        send_to(i, from, "OK\n");
    } else if (cmd == "SCAN") {
        send_to(i, from, "OK\n");
        if (noisy) broadcast(i, "<3>CTRL-EVENT-BSS-ADDED 1 02:00:00:00:00:02");
        broadcast(i, "<2>CTRL-EVENT-SCAN-RESULTS ");
    } else if (cmd == "SCAN_RESULTS") {
        bool found = false;
        std::string text = read_file(i.state_dir + "/scan_results", &found);
        send_to(i, from, found ? text : kHeader);
    } else if (cmd == "PING") {
        send_to(i, from, "PONG\n");
    } else {
        send_to(i, from, "UNKNOWN COMMAND\n");
    }
}

bool open_socket(Interface& i, const std::string& run_dir) {
    std::string dir = run_dir + "/wpa_supplicant-" + i.name;
    mkdir(dir.c_str(), 0755);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/" + i.name;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path.c_str());
    i.sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (i.sock < 0) return false;
    // Large scan results go out as one datagram.
    int size = 4 * 1024 * 1024;
    setsockopt(i.sock, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    unlink(path.c_str());
    return bind(i.sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string state_dir = "/devsim/state/supplicant", run_dir = "/var/run";
    std::vector<Interface> interfaces;
    for (int a = 1; a < argc; ++a) {
        std::string arg = argv[a];
        if ((arg == "--state" || arg == "--run") && a + 1 < argc) {
            (arg == "--state" ? state_dir : run_dir) = argv[++a];
        } else if (!arg.empty() && arg[0] != '-') {
            interfaces.push_back(Interface{arg, "", -1, {}});
        } else {
            std::fprintf(stderr, "usage: fake_supplicant [--state DIR] [--run DIR] [IFNAME...]\n");
            return 2;
        }
    }
    if (interfaces.empty()) interfaces = {Interface{"ath0", "", -1, {}}, Interface{"ath1", "", -1, {}}};
    mkdir(state_dir.c_str(), 0755);
    mkdir(run_dir.c_str(), 0755);
    std::vector<pollfd> fds;
    for (Interface& i : interfaces) {
        i.state_dir = state_dir + "/" + i.name;
        if (!open_socket(i, run_dir)) {
            std::fprintf(stderr, "fake_supplicant: %s: %s\n", i.name.c_str(), std::strerror(errno));
            return 1;
        }
        fds.push_back(pollfd{i.sock, POLLIN, 0});
    }
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (size_t k = 0; k < fds.size(); ++k)
            if (fds[k].revents & POLLIN) serve(interfaces[k]);
    }
}
