// The `system` service's read side: "/basic" (identity, clock, uptime, memory and CPU counters,
// mode, rights, reset button, radio in use), "/traffic" (per-interface counters) and "/backup"
// (an archive of /etc offered as /www/bakfile.bin). Reads system.@system[0].*,
// wireless.@wifi-iface[N].disabled, /etc/lsb-version and /proc/{uptime,meminfo,stat,net/dev}
// below the device root; runs find, tar and ln for the backup.
//
// The /proc files are read line by line within a bound: the rest of an over-long line is dropped,
// never read as a line of its own, and a line that does not have the expected fields is skipped
// or gives an empty value. Counters are unsigned 64-bit and printed in full.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "services/base/base.h"

namespace {


const SubPath kSubPaths[] = {
    {"/traffic", system_traffic_document, nullptr},
    {"/basic", system_basic_document, nullptr},
    {"/backup", system_backup, nullptr},
};
const ServiceTable kSystem{kSubPaths};

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open_file(const std::string& path) { return File(std::fopen(path.c_str(), "r"), &std::fclose); }

// Reads the next line, without its "\n", keeping at most width - 1 bytes of it; the rest of an
// over-long line is consumed and dropped (`whole` is then false). False at the end of the file.
bool next_line(FILE* f, size_t width, std::string& line, bool& whole) {
    line.clear();
    whole = true;
    int c = std::getc(f);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(f)) {
        if (line.size() + 1 < width) line.push_back(static_cast<char>(c));
        else whole = false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Blank-separated fields of a line.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && is_blank(line[pos])) ++pos;
        size_t end = pos;
        while (end < line.size() && !is_blank(line[end])) ++end;
        if (end > pos) out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// A decimal counter that fits 64 bits: digits only, nothing else.
bool parse_counter(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool all_digits(std::string_view text) {
    uint64_t ignored;
    return parse_counter(text, ignored);
}

std::string counter_text(uint64_t v) { return std::to_string(v); }

// ------------------------------------------------------------------ /basic

// Whole seconds of the first field of /proc/uptime; empty when it is not a number.
std::string read_uptime(const Device& dev) {
    File f = open_file(dev.path("/proc/uptime"));
    std::string line;
    bool whole;
    if (!f || !next_line(f.get(), 128, line, whole)) return {};
    auto tokens = fields(line);
    if (tokens.empty()) return {};
    std::string_view seconds = tokens[0].substr(0, tokens[0].find('.'));
    return all_digits(seconds) ? std::string(seconds) : std::string();
}

struct MemInfo {
    std::string total, free, buffers, cached;
};

// The kB figures of MemTotal, MemFree, Buffers and Cached, by name: since Linux 3.14 the third
// line is MemAvailable, so the lines' order says nothing. A figure that is not a number is empty.
MemInfo read_meminfo(const Device& dev) {
    MemInfo m;
    File f = open_file(dev.path("/proc/meminfo"));
    if (!f) return m;
    const struct {
        const char* key;
        std::string MemInfo::*field;
    } kKeys[] = {{"MemTotal:", &MemInfo::total},
                 {"MemFree:", &MemInfo::free},
                 {"Buffers:", &MemInfo::buffers},
                 {"Cached:", &MemInfo::cached}};
    std::string line;
    bool whole;
    while (next_line(f.get(), 128, line, whole)) {
        auto tokens = fields(line);
        if (tokens.size() < 2) continue;
        for (const auto& k : kKeys)
            if (tokens[0] == k.key && (m.*k.field).empty() && all_digits(tokens[1]))
                m.*k.field = std::string(tokens[1]);
    }
    return m;
}

// user, nice, system, idle, iowait, irq, softirq of the "cpu" line; missing ones read 0.
struct CpuTimes {
    uint64_t value[7] = {};
};

CpuTimes read_cpu_times(const Device& dev) {
    CpuTimes t;
    File f = open_file(dev.path("/proc/stat"));
    std::string line;
    bool whole;
    if (!f || !next_line(f.get(), 256, line, whole)) return t;
    auto tokens = fields(line);
    if (tokens.empty() || tokens[0] != "cpu") return t;
    for (size_t i = 0; i < 7 && i + 1 < tokens.size(); ++i)
        if (!parse_counter(tokens[i + 1], t.value[i])) break;
    return t;
}

// ------------------------------------------------------------------ /traffic

struct InterfaceTraffic {
    std::string name;
    uint64_t recv_bytes, recv_pkts, send_bytes, send_pkts;
};

// One interface line of /proc/net/dev: "name:" and 16 counters. The name ends at the colon, which
// a wide first counter may follow without a blank ("eth0:123456789"); interface names never hold
// one. False for anything else.
bool parse_dev_line(std::string_view line, InterfaceTraffic& out) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7F) return false;
    auto tokens = fields(line.substr(colon + 1));
    if (tokens.size() < 16) return false;
    uint64_t counters[16];
    for (size_t i = 0; i < 16; ++i)
        if (!parse_counter(tokens[i], counters[i])) return false;
    out.name = std::string(name);
    out.recv_bytes = counters[0];
    out.recv_pkts = counters[1];
    out.send_bytes = counters[8];
    out.send_pkts = counters[9];
    return true;
}

constexpr const char* kInterface =
    "<INTERFACE><NAME>%s</NAME><SEND_BYTES>%s</SEND_BYTES><SEND_PKTS>%s</SEND_PKTS>"
    "<RECV_BYTES>%s</RECV_BYTES><RECV_PKTS>%s</RECV_PKTS></INTERFACE>";

} // namespace

int system_get(Agent& a, int fd, char* sub, int len, char* param) { return serve_get(kSystem, a, fd, sub, len, param); }

void sync_version_once(const Device& dev) {
    char line[128];
    if (!read_first_line(dev, "/etc/lsb-version", line, sizeof line)) return;  // tried again on the next read-out
    // Cut at the newline, and at any other control character, which the store would refuse.
    for (char* p = line; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) {
            *p = '\0';
            break;
        }
    char stored[256] = {};
    config_get(dev, "system.@system[0].version", stored, sizeof stored);
    if (std::strcmp(stored, line) == 0) return;
    config_set(dev, "system.@system[0].version", line);
    config_commit(dev, "system");
}

int radio_in_use(const Device& dev) {
    for (int n = 0; n < 8; ++n) {
        char path[64], disabled[256] = {};
        std::snprintf(path, sizeof path, "wireless.@wifi-iface[%d].disabled", n);
        config_get(dev, path, disabled, sizeof disabled);
        if (disabled[0] == '\0' || disabled[0] == '0') return n / 4;
    }
    return 0;
}

std::string backup_archive_name(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char name[96];
    std::snprintf(name, sizeof name, "backup-%d%d%d-%d:%d:%d.tar.gz", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return name;
}

int system_basic_document(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    sync_version_once(dev);

    static const char* const kTextKeys[] = {
        "system.@system[0].hostname", "system.@system[0].version",     "system.@system[0].mode",
        "system.@system[0].sysdevgroup", "system.@system[0].sysdevname",
    };
    char text[5][256] = {};
    for (int i = 0; i < 5; ++i) config_get(dev, kTextKeys[i], text[i], sizeof text[i]);
    char sys_mode[128] = {};
    config_get(dev, "system.@system[0].sys_mode", sys_mode, sizeof sys_mode);

    std::time_t now = std::time(nullptr);
    char ctime_text[64] = {};
    if (!ctime_r(&now, ctime_text)) ctime_text[0] = '\0';
    std::string uptime = read_uptime(dev);
    MemInfo mem = read_meminfo(dev);
    CpuTimes cpu = read_cpu_times(dev);
    std::string cpu_text[7];
    for (int i = 0; i < 7; ++i) cpu_text[i] = counter_text(cpu.value[i]);
    char rights[2] = {agent.session_rights, '\0'};
    const char* rst = config_flag(dev, "system.@system[0].rst_disabled") ? "1" : "0";
    const char* freq = radio_in_use(dev) ? "1" : "0";

    // Room for the template, the counters and every stored text escaped (an entity is at most
    // six bytes), so long names are never cut.
    size_t texts = std::strlen(sys_mode);
    for (const auto& t : text) texts += std::strlen(t);
    Reply doc(1024 + 6 * texts);
    doc.append(kXmlDecl);
    doc.fill("<SYSTEM><NAME>%s</NAME><VERSION>%s</VERSION><MODEL>%s</MODEL><SYSDEVGROUP>%s</SYSDEVGROUP>"
             "<SYSDEVNAME>%s</SYSDEVNAME><CTIME>%s</CTIME><UPTIME>%s</UPTIME><SYS_MODE>%s</SYS_MODE>"
             "<MEM_INFO><TOTAL>%s</TOTAL><FREE>%s</FREE><CACHED>%s</CACHED><BUFFER>%s</BUFFER></MEM_INFO>"
             "<CPU_INFO><USER>%s</USER><NICE>%s</NICE><SYSTEM>%s</SYSTEM><IDLE>%s</IDLE><IOWAIT>%s</IOWAIT>"
             "<IRQ>%s</IRQ><SOFTIRQ>%s</SOFTIRQ></CPU_INFO><USER_RIGHT>%s</USER_RIGHT>"
             "<RST_BT_DISABLE>%s</RST_BT_DISABLE><FREQ_MODE>%s</FREQ_MODE></SYSTEM>",
             {text[0], text[1], text[2], text[3], text[4], ctime_text, uptime, sys_mode, mem.total, mem.free,
              mem.cached, mem.buffers, Raw{cpu_text[0]}, Raw{cpu_text[1]}, Raw{cpu_text[2]}, Raw{cpu_text[3]},
              Raw{cpu_text[4]}, Raw{cpu_text[5]}, Raw{cpu_text[6]}, rights, rst, freq});
    doc.send_once(req.fd);
    return 0;
}

int system_traffic_document(Request& req) {
    File f = open_file(req.agent.dev.path("/proc/net/dev"));
    if (!f) {
        int err = errno;
        return send_result(req.fd, 5, std::strerror(err));
    }
    // An interface line holds a name and 16 counters of at most 20 digits: well within 512 bytes.
    std::vector<InterfaceTraffic> interfaces;
    std::string line;
    bool whole;
    for (int n = 0; next_line(f.get(), 512, line, whole); ++n) {
        InterfaceTraffic t;
        if (n >= 2 && whole && parse_dev_line(line, t)) interfaces.push_back(std::move(t));
    }

    // Sized for what it holds: the element, its four counters and the escaped name.
    size_t room = 1;
    for (const auto& t : interfaces) room += std::strlen(kInterface) + 4 * 20 + 6 * t.name.size();
    Reply list(room);
    for (const auto& t : interfaces)
        list.fill(kInterface, {t.name, Raw{counter_text(t.send_bytes)}, Raw{counter_text(t.send_pkts)},
                               Raw{counter_text(t.recv_bytes)}, Raw{counter_text(t.recv_pkts)}});
    Reply doc(list.size() + 256);
    doc.append(kXmlDecl);
    doc.fill("<SYSTEM><TRAFFIC>%s</TRAFFIC></SYSTEM>", {Raw{list.view()}});
    doc.send(req.fd);
    return 0;
}

int system_backup(Request& req) {
    const Device& dev = req.agent.dev;
    std::string name = backup_archive_name(std::time(nullptr));
    dev.run("/usr/bin/find /etc -type f ! -name lsb-version |xargs /bin/tar -czvf /tmp/" + name);
    dev.run("/bin/ln -sf /tmp/" + name + " /www/bakfile.bin");
    Reply doc(128);
    doc.append(kXmlDecl);
    doc.append("<SYSTEM><URL>bakfile.bin</URL></SYSTEM>");
    doc.send(req.fd);
    return 0;
}
