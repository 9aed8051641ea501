// The whole agent against a minimal libevent server, inside the device simulator (make bench).
//
// Starts benchmarks/minimal_server on its own socket, finds the agent's serving process (the child
// of the supervisor that listens on /tmp/route) and, for each request kind, sends alternating
// blocks of requests to the two servers in the same run, so that noise on this shared machine hits
// both. Every figure is reported as a ratio to the minimal server's figure for the same kind:
//   round trip   connect, send the request and "\n\n", read until the server closes;
//   CPU          /proc/PID/schedstat (ns on CPU) of the serving process across a block, per request;
//                the median over the blocks (the mean beside it);
//   RSS          VmRSS of the serving process, idle (before its first request) and after a burst
//                of mixed requests; also RssAnon (heap, stack, data), since the agent's serving
//                process is forked and its VmRSS holds only the library pages touched since the
//                fork, while the minimal server's holds every page touched since exec.
// network/lan runs the switch's port queries as separate processes: the serving-process CPU leaves
// them out, the round trip includes them; their CPU is shown apart (children's CPU, 10 ms ticks).
// The client and both servers share one CPU while measuring (see pin).
//
// Then the VAP read-out against the shell alternative: GET route/wireless/vap (all eight VAPs)
// against reading the same configuration values with one `uci get` process per value, through the
// device's shell, in alternating rounds; ratio shell / agent, and the serving process's peak RSS.
//
//   route_bench [--rounds N] [--block N] [--lan-block N] [--vap-rounds N] [--vap-block N]
//               [--minimal PATH] [--no-pin]
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kAgentSocket = "/tmp/route";
constexpr const char* kMinimalSocket = "/tmp/minimal.sock";
constexpr const char* kCommandLog = "/devsim/log/commands";
constexpr const char* kNoServiceEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>1</CODE>"
    "<MESSAGE>NO SERVICE</MESSAGE></RESULT>";

// ------------------------------------------------------------------ /proc
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream f(path);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Inode of the listening Unix socket bound to path in this network namespace, 0 if none.
unsigned long listening_inode(const char* path) {
    std::ifstream f("/proc/net/unix");
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream in(line);
        std::string num, refs, proto, flags, type, st, name;
        unsigned long inode = 0;
        in >> num >> refs >> proto >> flags >> type >> st >> inode >> name;
        bool listening = (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) != 0;  // __SO_ACCEPTCON
        if (listening && name == path) return inode;
    }
    return 0;
}

std::vector<int> pids() {
    std::vector<int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (int pid = std::atoi(e->d_name); pid > 0) out.push_back(pid);
    closedir(d);
    return out;
}

bool holds_socket(int pid, unsigned long inode) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string want = "socket:[" + std::to_string(inode) + "]";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    char target[64];
    while (dirent* e = readdir(d)) {
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == want) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// The fields of /proc/PID/stat after the command name: [0] state, [1] ppid, ... [13] cutime,
// [14] cstime.
std::vector<std::string> stat_fields(int pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> out;
    if (!text) return out;
    size_t close = text->rfind(')');
    if (close == std::string::npos) return out;
    std::istringstream in(text->substr(close + 1));
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

std::string exe_of(int pid) {
    char buf[512];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The agent's serving process: holds the listener on /tmp/route and is the child of a process of
// the same program (the supervisor). A command child between fork and exec holds the listener too,
// but its parent is the serving process, not the supervisor; so more than one match waits a moment.
int find_serving_process(int& supervisor) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long inode = listening_inode(kAgentSocket);
        std::vector<int> found;
        if (inode) {
            for (int pid : pids()) {
                if (!holds_socket(pid, inode)) continue;
                auto f = stat_fields(pid);
                if (f.size() < 2) continue;
                int ppid = std::atoi(f[1].c_str());
                std::string exe = exe_of(pid);
                if (!exe.empty() && exe == exe_of(ppid) && !holds_socket(ppid, inode)) {
                    found.push_back(pid);
                    supervisor = ppid;
                }
            }
        }
        if (found.size() == 1) return found[0];
        usleep(20000);
    }
    return 0;
}

long long cpu_ns(int pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/schedstat");
    return text ? std::atoll(text->c_str()) : -1;
}

// CPU of the process's waited-for children (its commands and theirs), in clock ticks.
long long children_ticks(int pid) {
    auto f = stat_fields(pid);
    return f.size() > 14 ? std::atoll(f[13].c_str()) + std::atoll(f[14].c_str()) : 0;
}

long status_kb(int pid, const char* field) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/status");
    if (!text) return -1;
    size_t at = text->find(std::string(field) + ":");
    return at == std::string::npos ? -1 : std::atol(text->c_str() + at + std::strlen(field) + 1);
}

// Waits until the server sleeps in its event loop again, so that its CPU count is complete.
void wait_idle(int pid) {
    for (int i = 0; i < 2000; ++i) {
        auto f = stat_fields(pid);
        if (f.empty() || f[0] == "S") return;
        usleep(50);
    }
}

size_t command_log_lines() {
    auto text = read_file(kCommandLog);
    return text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// ------------------------------------------------------------------ requests
long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One request: connect, send text + "\n\n", read until the server closes. Returns the round trip
// in ns (-1 on failure) and the reply.
long long request(const char* path, const std::string& text, std::string* reply) {
    std::string wire = text + "\n\n";
    long long start = now_ns();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) {
        close(fd);
        return -1;
    }
    char buf[65536];
    if (reply) reply->clear();
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (reply) reply->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    long long elapsed = now_ns() - start;
    close(fd);
    return elapsed;
}

// ------------------------------------------------------------------ the shell alternative
// What a full read-out of the eight VAPs reads from the configuration store.
std::vector<std::string> vap_read_paths() {
    static const char* const options[] = {
        "id",  "disabled", "ssid", "bssid", "bssid_bak", "bssid_en",   "mode",        "hidden",    "wmm",     "maxsta",
        "wds", "extap",    "frag", "rts",   "mcast_rate", "encryption", "key",        "key1",      "key2",    "key3",
        "key4", "auth_secret", "auth_port", "auth_server", "identity", "password", "macfilter", "maclist",
    };
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i)
        for (const char* option : options)
            paths.push_back("wireless.@wifi-iface[" + std::to_string(i) + "]." + option);
    for (const char* p : {"wireless.wifi0.channel", "wireless.wifi1.channel", "dhcp.@snmpd[0].ac_addr",
                          "system.@system[0].submode"})
        paths.push_back(p);
    return paths;
}

struct ShellRun {
    long long wall_ns = -1;  // -1: the shell could not run or failed
    long long cpu_us = 0;    // the shell's and its children's CPU
};

long long children_cpu_us() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

// One read-out as a shell would do it: /bin/sh runs `uci get PATH` once per path, each a process
// of its own. Its output goes to out when given, else to /dev/null; errors (options that are not
// set) always to /dev/null.
ShellRun uci_get_each(const std::vector<std::string>& paths, std::string* out) {
    std::vector<const char*> argv = {"sh", "-c", "for p; do uci get \"$p\"; done", "sh"};
    for (const std::string& p : paths) argv.push_back(p.c_str());
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (out && pipe2(pipefd, O_CLOEXEC) < 0) return {};
    ShellRun run;
    long long cpu0 = children_cpu_us(), start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(out ? pipefd[1] : null, 1);
        dup2(null, 2);
        execv("/bin/sh", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (out) {
        close(pipefd[1]);
        out->clear();
        char buf[4096];
        for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) != 0;) {
            if (n > 0) out->append(buf, static_cast<size_t>(n));
            else if (errno != EINTR) break;
        }
        close(pipefd[0]);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return run;
    run.wall_ns = now_ns() - start;
    run.cpu_us = children_cpu_us() - cpu0;
    return run;
}

// ------------------------------------------------------------------ measurement
struct Server {
    const char* name;
    const char* path;
    int pid;
};

struct Kind {
    const char* label;
    const char* text;
    const char* expect;  // a piece of the agent's reply that shows the right handler answered
    bool runs_commands;
    int block;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Figures {
    std::vector<double> rtt_us;
    std::vector<double> block_cpu_us;  // per request, one value per block
    long long cpu_ns = 0;
    long long child_ticks = 0;
    size_t commands = 0;
    int count = 0;
    int failures = 0;

    // Median over the blocks: a block that a busy moment of the machine hit does not move it.
    double cpu_us() const { return median(block_cpu_us); }
    double cpu_mean_us() const { return count ? cpu_ns / 1e3 / count : 0; }
    double mean_us() const {
        double s = 0;
        for (double v : rtt_us) s += v;
        return rtt_us.empty() ? 0 : s / static_cast<double>(rtt_us.size());
    }
    double median_us() const { return median(rtt_us); }
};

bool alive(int pid) { return kill(pid, 0) == 0; }

void run_block(const Server& s, const Kind& k, Figures& fig) {
    wait_idle(s.pid);
    size_t log0 = k.runs_commands ? command_log_lines() : 0;
    long long cpu0 = cpu_ns(s.pid), ticks0 = children_ticks(s.pid);
    for (int i = 0; i < k.block; ++i) {
        long long rtt = request(s.path, k.text, nullptr);
        if (rtt < 0) {
            ++fig.failures;
            continue;
        }
        fig.rtt_us.push_back(rtt / 1e3);
    }
    wait_idle(s.pid);
    long long used = cpu_ns(s.pid) - cpu0;
    fig.cpu_ns += used;
    fig.block_cpu_us.push_back(used / 1e3 / k.block);
    fig.child_ticks += children_ticks(s.pid) - ticks0;
    if (k.runs_commands) fig.commands += command_log_lines() - log0;
    fig.count += k.block;
}

double ratio(double agent, double minimal) { return minimal > 0 ? agent / minimal : 0; }

int parse_count(const char* arg, const char* option) {
    int n = arg ? std::atoi(arg) : 0;
    if (n <= 0) {
        std::fprintf(stderr, "route_bench: %s needs a positive count\n", option);
        std::exit(2);
    }
    return n;
}

std::string own_directory() {
    std::string exe = exe_of(getpid());
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// Everything measured shares one CPU: the device has one, and a wakeup that crosses CPUs costs a
// varying amount (more so on a virtual machine), which would be noise in the CPU figures.
bool pin(int pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// The reference server, started by this process and ended with it.
class MinimalServer {
public:
    explicit MinimalServer(const std::string& binary) {
        pid_ = fork();
        if (pid_ == 0) {
            execl(binary.c_str(), binary.c_str(), kMinimalSocket, static_cast<char*>(nullptr));
            std::perror(binary.c_str());
            _exit(127);
        }
        for (int i = 0; pid_ > 0 && i < 500; ++i) {
            if (listening_inode(kMinimalSocket)) {
                listening_ = true;
                return;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            usleep(10000);
        }
    }
    ~MinimalServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        unlink(kMinimalSocket);
    }
    MinimalServer(const MinimalServer&) = delete;
    MinimalServer& operator=(const MinimalServer&) = delete;

    int pid() const { return listening_ ? pid_ : 0; }

private:
    pid_t pid_ = 0;
    bool listening_ = false;
};

// Gives the agent's serving process its own CPU affinity back at the end.
class AffinityRestore {
public:
    explicit AffinityRestore(int pid) : pid_(pid) {
        CPU_ZERO(&saved_);
        ok_ = sched_getaffinity(pid, sizeof saved_, &saved_) == 0;
    }
    ~AffinityRestore() {
        if (ok_) sched_setaffinity(pid_, sizeof saved_, &saved_);
    }
    AffinityRestore(const AffinityRestore&) = delete;
    AffinityRestore& operator=(const AffinityRestore&) = delete;

private:
    int pid_;
    cpu_set_t saved_;
    bool ok_ = false;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = 20, block = 200, lan_block = 5, vap_rounds = 8, vap_block = 10;
    bool pinned = true;
    std::string minimal_binary = own_directory() + "/minimal_server";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--rounds") rounds = parse_count(v, "--rounds"), ++i;
        else if (a == "--block") block = parse_count(v, "--block"), ++i;
        else if (a == "--lan-block") lan_block = parse_count(v, "--lan-block"), ++i;
        else if (a == "--vap-rounds") vap_rounds = parse_count(v, "--vap-rounds"), ++i;
        else if (a == "--vap-block") vap_block = parse_count(v, "--vap-block"), ++i;
        else if (a == "--minimal" && v) minimal_binary = v, ++i;
        else if (a == "--no-pin") pinned = false;
        else {
            std::fprintf(stderr, "usage: route_bench [--rounds N] [--block N] [--lan-block N] [--vap-rounds N] "
                                 "[--vap-block N] [--minimal PATH] [--no-pin]\n");
            return 2;
        }
    }

    // The agent is never measured on a real machine: only the simulated device has this.
    auto init = read_file("/proc/1/cmdline");
    if (access(kCommandLog, F_OK) != 0 || !init || init->find("/devsim/") == std::string::npos) {
        std::fprintf(stderr, "route_bench: runs only inside the device simulator (make bench)\n");
        return 2;
    }

    int supervisor = 0;
    int agent_pid = find_serving_process(supervisor);
    if (!agent_pid) {
        std::fprintf(stderr, "route_bench: no serving process of the agent listens on %s\n", kAgentSocket);
        return 1;
    }
    // Idle: before the first request (the simulator's readiness check does not connect).
    long agent_rss_idle = status_kb(agent_pid, "VmRSS"), agent_anon_idle = status_kb(agent_pid, "RssAnon");

    AffinityRestore agent_affinity(agent_pid);
    int cpu = sched_getcpu();
    if (pinned && !(pin(0, cpu) && pin(agent_pid, cpu))) {
        std::perror("route_bench: sched_setaffinity");
        return 1;
    }

    MinimalServer minimal(minimal_binary);  // on the same CPU as this process
    int minimal_pid = minimal.pid();
    if (!minimal_pid) {
        std::fprintf(stderr, "route_bench: the minimal server (%s) did not start\n", minimal_binary.c_str());
        return 1;
    }
    long minimal_rss_idle = status_kb(minimal_pid, "VmRSS"), minimal_anon_idle = status_kb(minimal_pid, "RssAnon");

    Server servers[2] = {{"minimal", kMinimalSocket, minimal_pid}, {"agent", kAgentSocket, agent_pid}};
    const Kind kinds[] = {
        {"route/nosuch", "GET route/nosuch", kNoServiceEnvelope, false, block},
        {"route/network/snmp", "GET route/network/snmp", "<SNMP>", false, block},
        {"route/network/lan", "GET route/network/lan", "<SWITCH>", true, lan_block},
    };
    constexpr int kKinds = sizeof kinds / sizeof kinds[0];

    int status = 0;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "route_bench: %s\n", what.c_str());
        status = 1;
    };

    // Each handler must answer as expected, or the figures measure something else.
    for (const Kind& k : kinds) {
        std::string agent_reply, minimal_reply;
        request(kAgentSocket, k.text, &agent_reply);
        request(kMinimalSocket, k.text, &minimal_reply);
        if (agent_reply.find(k.expect) == std::string::npos)
            fail(std::string("the agent's reply to ") + k.text + " lacks " + k.expect + ": " + agent_reply);
        if (minimal_reply != kNoServiceEnvelope) fail("the minimal server's reply is wrong: " + minimal_reply);
        for (int i = 0; i < 2; ++i) {  // warm-up
            request(kAgentSocket, k.text, nullptr);
            request(kMinimalSocket, k.text, nullptr);
        }
    }
    if (status) return status;
    // The device laid its configuration files down at boot, and a package whose files changed
    // within the last second is loaded again on every read (docs/config-cache.md): measure the
    // steady state, once that second has passed.
    usleep(1200000);

    auto supervisor_stat = stat_fields(supervisor);
    std::printf("route_bench: agent serving process %d (supervisor %d, whose parent is %s), minimal server %d\n",
                agent_pid, supervisor, supervisor_stat.size() > 1 ? supervisor_stat[1].c_str() : "?", minimal_pid);
    std::printf("  %d rounds per kind; each round one block to each server, order alternating; %s\n", rounds,
                pinned ? ("servers and client on CPU " + std::to_string(cpu)).c_str() : "not pinned");

    Figures figs[kKinds][2];
    for (int k = 0; k < kKinds; ++k) {
        for (int r = 0; r < rounds; ++r) {
            for (int j = 0; j < 2; ++j) {
                int s = (r % 2) ? 1 - j : j;
                run_block(servers[s], kinds[k], figs[k][s]);
            }
            if (!alive(agent_pid) || !alive(minimal_pid)) {
                fail(std::string("a serving process ended during ") + kinds[k].label);
                return status;
            }
        }
    }

    // RSS after the largest replies: a burst of mixed requests to both.
    const char* burst[] = {"GET route/nosuch", "GET route/network/snmp", "GET route/network/lan",
                           "GET route/network/wan", "GET route/network/arp"};
    for (int i = 0; i < 4; ++i)
        for (const char* text : burst)
            for (const Server& s : servers) request(s.path, text, nullptr);
    wait_idle(agent_pid);
    long agent_rss = status_kb(agent_pid, "VmRSS"), agent_hwm = status_kb(agent_pid, "VmHWM");
    long minimal_rss = status_kb(minimal_pid, "VmRSS"), minimal_hwm = status_kb(minimal_pid, "VmHWM");
    long agent_anon = status_kb(agent_pid, "RssAnon"), minimal_anon = status_kb(minimal_pid, "RssAnon");

    std::printf("\n  %-20s %-8s %6s %26s %26s\n", "", "", "", "CPU per request (us)", "round trip (us)");
    std::printf("  %-20s %-8s %6s %12s %13s %12s %13s\n", "kind", "server", "count", "median", "mean",
                "median", "mean");
    for (int k = 0; k < kKinds; ++k) {
        for (int s = 0; s < 2; ++s) {
            const Figures& f = figs[k][s];
            std::printf("  %-20s %-8s %6d %12.1f %13.1f %12.1f %13.1f\n", s ? "" : kinds[k].label,
                        servers[s].name, f.count, f.cpu_us(), f.cpu_mean_us(), f.median_us(), f.mean_us());
            if (f.failures) fail(std::to_string(f.failures) + " failed requests to the " + servers[s].name + " for " + kinds[k].label);
        }
        const Figures& a = figs[k][1];
        if (kinds[k].runs_commands && a.count)
            std::printf("  %-20s %-8s %6s the agent's commands: %.1f per request (command log), "
                        "%.1f ms CPU per request (children's CPU, 10 ms ticks)\n",
                        "", "", "", static_cast<double>(a.commands) / a.count,
                        a.child_ticks * 1000.0 / sysconf(_SC_CLK_TCK) / a.count);
    }
    std::printf("  %-20s agent %ld kB (anonymous %ld), minimal %ld kB (anonymous %ld)\n", "RSS idle",
                agent_rss_idle, agent_anon_idle, minimal_rss_idle, minimal_anon_idle);
    std::printf("  %-20s agent %ld kB (anonymous %ld, peak %ld), minimal %ld kB (anonymous %ld, peak %ld)\n",
                "RSS after burst", agent_rss, agent_anon, agent_hwm, minimal_rss, minimal_anon, minimal_hwm);

    std::printf("\nratios, agent / minimal server (same run):\n");
    for (int k = 0; k < kKinds; ++k) {
        const Figures& a = figs[k][1];
        const Figures& m = figs[k][0];
        if (kinds[k].runs_commands)
            std::printf("  %-20s serving-process CPU %.1fx (mean %.1fx; its commands run as separate "
                        "processes, not counted); round trip %.0fx median, %.0fx mean (includes the commands)\n",
                        kinds[k].label, ratio(a.cpu_us(), m.cpu_us()), ratio(a.cpu_mean_us(), m.cpu_mean_us()),
                        ratio(a.median_us(), m.median_us()), ratio(a.mean_us(), m.mean_us()));
        else
            std::printf("  %-20s CPU %.2fx (mean %.2fx), round trip %.2fx median, %.2fx mean\n", kinds[k].label,
                        ratio(a.cpu_us(), m.cpu_us()), ratio(a.cpu_mean_us(), m.cpu_mean_us()),
                        ratio(a.median_us(), m.median_us()), ratio(a.mean_us(), m.mean_us()));
    }
    std::printf("  %-20s RSS %.1fx idle, %.1fx after the burst (nosuch, snmp, lan, wan, arp); anonymous "
                "%.1fx idle, %.1fx after (the agent's RSS leaves out library pages not touched since its fork)\n",
                "memory", ratio(agent_rss_idle, minimal_rss_idle), ratio(agent_rss, minimal_rss),
                ratio(agent_anon_idle, minimal_anon_idle), ratio(agent_anon, minimal_anon));

    // The VAP read-out against the shell alternative: the same configuration values read with one
    // `uci get` process each. Until the wireless service serves "/vap" the agent answers
    // "NO SERVICE", and the comparison says so.
    const Kind vap{"route/wireless/vap", "GET route/wireless/vap", "<VAP>", true, vap_block};
    std::string vap_reply;
    request(kAgentSocket, vap.text, &vap_reply);
    const char* served = nullptr;
    if (vap_reply.find(vap.expect) != std::string::npos) served = "the wireless/vap handler answered with <VAP>";
    else if (vap_reply == kNoServiceEnvelope) served = "the agent answered NO SERVICE (no wireless/vap handler yet)";
    if (!served) {
        fail("the agent's reply to " + std::string(vap.text) + " is neither a VAP document nor NO SERVICE: " + vap_reply);
        return status;
    }
    const std::vector<std::string> paths = vap_read_paths();
    std::string values;
    ShellRun check = uci_get_each(paths, &values);
    if (check.wall_ns < 0) {
        fail("the shell alternative (sh -c 'for p; do uci get \"$p\"; done') did not run");
        return status;
    }
    size_t with_value = static_cast<size_t>(std::count(values.begin(), values.end(), '\n'));
    if (with_value == 0) {
        fail("uci get gave no value for any of the VAP read-out's paths");
        return status;
    }
    for (int i = 0; i < 2; ++i) request(kAgentSocket, vap.text, nullptr);  // warm-up

    Figures agent_vap;
    std::vector<double> shell_us, shell_cpu_us;
    for (int r = 0; r < vap_rounds; ++r) {
        for (int j = 0; j < 2; ++j) {
            if ((j == 0) == (r % 2 == 0)) {
                run_block(servers[1], vap, agent_vap);
            } else {
                ShellRun run = uci_get_each(paths, nullptr);
                if (run.wall_ns < 0) {
                    fail("the shell alternative failed during the rounds");
                    return status;
                }
                shell_us.push_back(run.wall_ns / 1e3);
                shell_cpu_us.push_back(static_cast<double>(run.cpu_us));
            }
        }
        if (!alive(agent_pid)) {
            fail("the agent's serving process ended during route/wireless/vap");
            return status;
        }
    }
    if (agent_vap.failures) fail(std::to_string(agent_vap.failures) + " failed requests for route/wireless/vap");
    wait_idle(agent_pid);
    long agent_hwm_end = status_kb(agent_pid, "VmHWM");
    double shell_mean = 0, shell_cpu_mean = 0;
    for (double v : shell_us) shell_mean += v / static_cast<double>(shell_us.size());
    for (double v : shell_cpu_us) shell_cpu_mean += v / static_cast<double>(shell_cpu_us.size());
    double agent_cpu_with_commands =
        agent_vap.cpu_us() + (agent_vap.count ? agent_vap.child_ticks * 1e6 / sysconf(_SC_CLK_TCK) / agent_vap.count : 0);

    std::printf("\nwireless/vap against the shell alternative (same run, %d rounds, order alternating): %s\n",
                vap_rounds, served);
    std::printf("  %-8s GET route/wireless/vap, %d per round: round trip median %.1f us, mean %.1f us; "
                "serving-process CPU %.1f us per request; %.1f commands per request (command log)\n",
                "agent", vap_block, agent_vap.median_us(), agent_vap.mean_us(), agent_vap.cpu_us(),
                agent_vap.count ? static_cast<double>(agent_vap.commands) / agent_vap.count : 0.0);
    std::printf("  %-8s one `uci get` process per path, %zu paths (%zu hold a value), one read-out per round: "
                "median %.1f ms, mean %.1f ms; CPU (sh and uci) median %.1f ms, mean %.1f ms\n",
                "shell", paths.size(), with_value, median(shell_us) / 1e3, shell_mean / 1e3, median(shell_cpu_us) / 1e3,
                shell_cpu_mean / 1e3);
    std::printf("  %-20s shell / agent: time %.1fx median, %.1fx mean; CPU %.1fx (the agent's serving process and "
                "its commands' CPU, 10 ms ticks)\n",
                "route/wireless/vap", ratio(median(shell_us), agent_vap.median_us()), ratio(shell_mean, agent_vap.mean_us()),
                ratio(median(shell_cpu_us), agent_cpu_with_commands));
    std::printf("  %-20s agent serving-process peak RSS (VmHWM) %ld kB at the end\n", "memory", agent_hwm_end);
    return status;
}
