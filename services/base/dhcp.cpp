// The `dhcp` service: the LAN DHCP server (dnsmasq's `dhcp` package: on/off, lease time, address
// pool, static hosts) and the clients listed in its leases file. GET "/config" and "/clients"
// (exact); POST without a sub-path. The pool travels as a first and last address and is stored as
// an offset from the LAN network address and a count.
//
// A settings change is also where a LAN change stored with ACTIVE "1" is finally applied
// (Agent::lan_restart_pending); the clients read-out ends a pending operating-mode switch
// (Agent::mode_switch). A change is checked whole before its first write, so a refused one leaves
// nothing staged for the next commit of `dhcp`.
#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"
#include "core/request_form.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "platform/board.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/restarts.h"
#include "services/base/base.h"

namespace {

constexpr const char* kLeasesFile = "/var/dhcp.leases";
constexpr const char* kStopDhcpCheck = "ps|grep dhcpchek.sh|awk '{print $1}'|xargs kill";
// dhcp.lan.start and dhcp.lan.limit are kept in at most 7 digits.
constexpr uint32_t kMaxStoredOffset = 9999999;

// Lease line and field widths (characters).
constexpr size_t kLeaseLineMax = 255;
constexpr size_t kLeaseMacMax = 31;
constexpr size_t kLeaseIpMax = 47;
constexpr size_t kLeaseHostMax = 127;

// A dotted quad in host byte order; a text that does not convert counts as 0.0.0.0.
uint32_t dotted(const char* text) {
    in_addr a{};
    if (inet_pton(AF_INET, text ? text : "", &a) != 1) return 0;
    return ntohl(a.s_addr);
}

std::string dotted_text(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

struct Lan {
    uint32_t addr, mask;
    uint32_t network() const { return addr & mask; }
};

Lan read_lan(const Device& dev) {
    char ip[17] = {}, netmask[17] = {};
    config_get(dev, "network.lan.ipaddr", ip, sizeof ip);
    config_get(dev, "network.lan.netmask", netmask, sizeof netmask);
    return {dotted(ip), dotted(netmask)};
}

// Static host sections: `dhcp.@host[N]` reads the section's type until N runs past the last.
bool host_exists(const Device& dev, int index) {
    char path[32], type[16] = {};
    std::snprintf(path, sizeof path, "dhcp.@host[%d]", index);
    return config_get(dev, path, type, sizeof type)[0] != '\0';
}

int host_count(const Device& dev) {
    int n = 0;
    while (host_exists(dev, n)) ++n;
    return n;
}

std::string host_option(const Device& dev, int index, const char* option, int width) {
    char path[48], value[64] = {};
    std::snprintf(path, sizeof path, "dhcp.@host[%d].%s", index, option);
    return config_get(dev, path, value, width);
}

// ---------------------------------------------------------------- settings read-out

int settings_document(Request& req) {
    const Device& dev = req.agent.dev;
    std::string hosts;
    for (int n = 0; host_exists(dev, n); ++n) {
        Reply host(512);  // MAC (31) and IP (16) escaped fit
        host.fill("<STATIC><MAC>%s</MAC><IP>%s</IP></STATIC>",
                  {host_option(dev, n, "mac", 32), host_option(dev, n, "ip", 17)});
        hosts += host.view();
    }
    char ignore[8] = {}, leasetime[32] = {}, start[32] = {}, limit[32] = {};
    config_get(dev, "dhcp.lan.ignore", ignore, sizeof ignore);
    config_get(dev, "dhcp.lan.leasetime", leasetime, sizeof leasetime);
    config_get(dev, "dhcp.lan.start", start, sizeof start);
    config_get(dev, "dhcp.lan.limit", limit, sizeof limit);

    uint32_t first = read_lan(dev).network() + static_cast<uint32_t>(std::atoi(start));
    uint32_t last = first + static_cast<uint32_t>(std::atoi(limit)) - 1;
    Reply tail(256);
    tail.fill("<LEASETIME>%d</LEASETIME><ADDRPOOL><START>%s</START><END>%s</END></ADDRPOOL>",
              {std::atoi(leasetime), dotted_text(first), dotted_text(last)});

    // Sized for every host, so a long list is never cut inside an element.
    Reply doc(hosts.size() + tail.size() + 256);
    doc.append(kXmlDecl);
    doc.fill("<DHCP><DISABLE>%d</DISABLE>%s%s</DHCP>",
             {std::strcmp(ignore, "1") == 0 ? 1 : 0, Raw{hosts}, Raw{tail.view()}});
    doc.send(req.fd);
    return 0;
}

// ---------------------------------------------------------------- clients read-out

// One lease: "expiry MAC IP hostname [more]", blank-separated.
struct Lease {
    std::string mac, ip, hostname;
    char expiry[64] = {};  // ctime text with its "\n"
};

// A field cut at its width.
std::string field(std::string_view text, size_t width) { return std::string(text.substr(0, width)); }

// The lease of one line (at most kLeaseLineMax bytes), or false for a line that is not one: fewer
// than four fields, an expiry that is not a decimal number ctime can render, or a control
// character inside a field.
bool parse_lease(std::string_view line, Lease& out) {
    std::string_view fields[4];
    size_t count = 0, i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < line.size() && count < 4) {
        while (i < line.size() && blank(line[i])) ++i;
        size_t begin = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > begin) fields[count++] = line.substr(begin, i - begin);
    }
    if (count < 4) return false;
    for (std::string_view f : fields)
        for (unsigned char c : f)
            if (c < 0x20 || c == 0x7F) return false;

    std::string_view expiry = fields[0];
    if (expiry.size() > 18 || expiry.find_first_not_of("0123456789") != std::string_view::npos) return false;
    time_t when = static_cast<time_t>(std::strtoll(std::string(expiry).c_str(), nullptr, 10));
    if (!ctime_r(&when, out.expiry)) return false;

    out.mac = field(fields[1], kLeaseMacMax);
    for (char& c : out.mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.ip = field(fields[2], kLeaseIpMax);
    out.hostname = field(fields[3], kLeaseHostMax);
    return true;
}

// Next line of the file without its "\n", at most kLeaseLineMax bytes: the rest of a longer line
// is passed over, never read as a line of its own. False at the end of the file.
bool next_line(FILE* f, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kLeaseLineMax) line += static_cast<char>(c);
    }
    return any;
}

int clients_document(Request& req) {
    req.agent.mode_switch = 0;
    std::string path = req.agent.dev.path(kLeasesFile);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!f) return send_result(req.fd, 5, std::strerror(errno));

    std::string clients, line;
    int count = 0;
    while (next_line(f.get(), line)) {
        Lease lease;
        if (!parse_lease(line, lease)) continue;
        Reply client(2048);  // every field escaped at its width fits
        client.fill("<CLIENTS><MAC>%s</MAC><IP>%s</IP><HOSTNAME>%s</HOSTNAME><TIME>%s</TIME></CLIENTS>",
                    {lease.mac, lease.ip, lease.hostname, lease.expiry});
        clients += client.view();
        ++count;
    }
    // Sized for every lease, so the document is always whole.
    Reply doc(clients.size() + 128);
    doc.append(kXmlDecl);
    doc.append("<DHCP>");
    doc.append(clients);
    doc.appendf("<CLIENTS_NUM>%d</CLIENTS_NUM></DHCP>", count);
    doc.send(req.fd);
    return 0;
}

// ---------------------------------------------------------------- settings change

// True when the pool element names addresses (false: neither START nor END, or both empty).
bool pool_given(RequestNode* pool) {
    RequestNode* start = pool ? xml_child(pool, "START") : nullptr;
    RequestNode* end = pool ? xml_child(pool, "END") : nullptr;
    if (!start && !end) return false;
    return !(start && end && start->text[0] == '\0' && end->text[0] == '\0');
}

int dhcp_settings(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    RequestForm f(req);
    RequestNode* root = f.root();

    Text disable = f.optional(root, "DISABLE");
    if (disable.present()) {
        f.expect(!disable.empty(), "Invalid DISABLE arg");
        f.expect(std::atoi(disable) == 0 || std::atoi(disable) == 1, "DISABLE arg 0/1");
    }
    RequestNode* first_static = f.failed() ? nullptr : xml_child(root, "STATIC");
    struct Host {
        Text mac, ip;
    };
    std::vector<Host> hosts;
    for (RequestNode* s = first_static; s && !f.failed(); s = s->next)
        hosts.push_back({f.optional(s, "MAC"), f.optional(s, "IP")});
    f.expect(check_static_hosts(first_static) == 0, "Static List");
    Text leasetime = f.optional(root, "LEASETIME");
    RequestNode* pool = f.failed() ? nullptr : xml_child(root, "ADDRPOOL");
    if (pool) {
        f.optional(pool, "START");
        f.optional(pool, "END");
        f.expect(check_addr_pool(dev, pool) == 0, "Invalid address pool");
    }
    Text active = f.optional(root, "ACTIVE");
    if (!f.valid()) return f.result();

    if (disable.present()) config_set(dev, "dhcp.lan.ignore", std::atoi(disable) == 1 ? "1" : "");
    // Every host section goes, then the request's hosts are added in order. The deletions are
    // bounded by the sections counted first, so a store that refuses them cannot hold us here.
    for (int n = host_count(dev); n > 0 && host_exists(dev, -1); --n) dev.run("/sbin/uci delete dhcp.@host[-1]");
    for (const Host& h : hosts) {
        dev.run("/sbin/uci add dhcp host");
        config_set(dev, "dhcp.@host[-1].mac", h.mac);
        config_set(dev, "dhcp.@host[-1].ip", h.ip);
    }
    if (!leasetime.empty()) config_set(dev, "dhcp.lan.leasetime", leasetime);
    if (pool_given(pool)) {
        uint32_t start = 0, limit = 0;
        pool_to_offsets(dev, pool, &start, &limit);
        config_set(dev, "dhcp.lan.start", std::to_string(start).c_str());
        config_set(dev, "dhcp.lan.limit", std::to_string(limit).c_str());
    }
    config_commit(dev, "dhcp");
    if (std::strcmp(active, "1") == 0) return 0;

    dev.run(kStopDhcpCheck);
    dev.run("killall udhcpc");
    if (agent.lan_restart_pending) {
        agent.lan_restart_pending = 0;
        restart_network(dev);
        restart_firewall(dev);
    }
    dev.run("/etc/init.d/dnsmasq restart");
    if (read_board(dev).sr()) {
        dev.run("/etc/init.d/samba stop");
        dev.run("/etc/init.d/samba start");
    }
    return 0;
}

const SubPath kSubPaths[] = {
    {"/config", settings_document, nullptr, Match::exact},
    {"/clients", clients_document, nullptr, Match::exact},
    {nullptr, nullptr, dhcp_settings, Match::none},
};
const ServiceTable kDhcp{kSubPaths};

} // namespace

int check_static_hosts(RequestNode* first) {
    for (RequestNode* s = first; s; s = s->next) {
        RequestNode* ip = xml_child(s, "IP");
        RequestNode* mac = xml_child(s, "MAC");
        // dnsmasq builds its host entries from the MAC: anything else keeps the server from starting.
        if (!ip || !is_valid_ipv4(ip->text) || !mac || !is_mac_address(mac->text, ":-")) return 1;
    }
    return 0;
}

int check_addr_pool(const Device& dev, RequestNode* pool) {
    RequestNode* start = xml_child(pool, "START");
    RequestNode* end = xml_child(pool, "END");
    if (!start != !end) return 1;
    if (!pool_given(pool)) return 0;
    Lan lan = read_lan(dev);
    uint32_t first = dotted(start->text), last = dotted(end->text);
    if (((lan.addr ^ first) & lan.mask) != 0 || ((lan.addr ^ last) & lan.mask) != 0) return 1;
    // An END below START would store a count of zero or less.
    if (last < first) return 1;
    uint64_t limit = static_cast<uint64_t>(last) - first + 1;
    return first - lan.network() > kMaxStoredOffset || limit > kMaxStoredOffset ? 1 : 0;
}

void pool_to_offsets(const Device& dev, RequestNode* pool, uint32_t* start, uint32_t* limit) {
    uint32_t first = dotted(xml_child(pool, "START")->text);
    uint32_t last = dotted(xml_child(pool, "END")->text);
    *start = first - read_lan(dev).network();
    *limit = last - first + 1;
}

int dhcp_get(Agent& a, int fd, char* sub, int len, char* param) { return serve_get(kDhcp, a, fd, sub, len, param); }
int dhcp_post(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kDhcp, a, fd, body, len, sub); }
