// Helpers shared by the service handlers.
#include "platform/helpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/device.h"
#include "platform/unique_fd.h"

long send_once(int fd, const char* data, size_t len) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, len);
    return static_cast<long>(n);
}

long write_all(int fd, const char* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        long n = send_once(fd, data + done, len - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        std::printf("Write error\n");
        timeval tv{0, 10000};
        select(0, nullptr, nullptr, nullptr, &tv);
    }
    return static_cast<long>(done);
}

size_t xml_escape(char* dst, const char* src, size_t len) {
    char* out = dst;
    for (size_t i = 0; i < len; ++i) {
        const char* rep = nullptr;
        switch (src[i]) {
        case '"': rep = "&quot;"; break;
        case '&': rep = "&amp;"; break;
        case '\'': rep = "&apos;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        default: *out++ = src[i]; continue;
        }
        size_t n = std::strlen(rep);
        std::memcpy(out, rep, n);
        out += n;
    }
    *out = '\0';
    return static_cast<size_t>(out - dst);
}

namespace {

char* wan_read(const Device& dev, const char* what, char* buf, int size) {
    auto out = dev.read(std::string(". /lib/functions/network.sh; ") + what + " ip wan; echo $ip");
    if (!out || out->empty() || size <= 0) return buf;
    std::string line = first_line(out, static_cast<size_t>(size));
    std::memcpy(buf, line.c_str(), line.size() + 1);
    return buf;
}

} // namespace

char* wan_ipaddr(const Device& dev, char* buf, int size) {
    return wan_read(dev, "network_get_ipaddr", buf, size);
}
char* wan_gateway(const Device& dev, char* buf, int size) {
    return wan_read(dev, "network_get_gateway", buf, size);
}
char* wan_dns(const Device& dev, char* buf, int size) {
    return wan_read(dev, "network_get_dnsserver", buf, size);
}

int is_valid_ipv4(const char* text) {
    in_addr a;
    return inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int is_valid_netmask(const char* text) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return 0;
    uint32_t v = ntohl(a.s_addr);
    return ((v - 1) | v) == 0xFFFFFFFFu ? 1 : 0;
}

int iface_addrs(const char* name, char* buf) {
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok()) return errno;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);

    if (ioctl(sock.get(), SIOCGIFHWADDR, &req) < 0) return errno;
    auto* hw = reinterpret_cast<unsigned char*>(req.ifr_hwaddr.sa_data);
    std::snprintf(buf, 32, "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4],
                  hw[5]);

    const unsigned long requests[] = {SIOCGIFADDR, SIOCGIFNETMASK, SIOCGIFBRDADDR};
    for (int i = 0; i < 3; ++i) {
        if (ioctl(sock.get(), requests[i], &req) < 0) return errno;
        auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
        inet_ntop(AF_INET, &sin->sin_addr, buf + 32 * (i + 1), 16);
    }
    return 0;
}

ArpEntry* arp_table_read(const Device& dev) {
    FILE* f = std::fopen(dev.path("/proc/net/arp").c_str(), "r");
    if (!f) return nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, &std::fclose);
    char line[128];
    if (!std::fgets(line, sizeof line, f)) return nullptr;
    ArpTable head;
    ArpEntry* tail = nullptr;
    while (std::fgets(line, sizeof line, f)) {
        auto* e = static_cast<ArpEntry*>(std::calloc(1, sizeof(ArpEntry)));
        if (!e) break;
        if (tail) tail->next = e;
        else head.reset(e);
        tail = e;
        // Widths keep every field inside its 128 bytes whatever the line holds.
        std::sscanf(line, "%127s 0x%x 0x%x %127s %127s %127s\n", e->ip, &e->hw_type, &e->flags,
                    e->mac, e->mask, e->device);
        for (char* p = e->mac; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return head.release();
}

void arp_table_free(ArpEntry* first) {
    while (first) {
        ArpEntry* next = first->next;
        std::free(first);
        first = next;
    }
}

const char* arp_lookup(ArpEntry* first, const char* mac) {
    for (ArpEntry* e = first; e; e = e->next)
        if (strcasecmp(e->mac, mac) == 0) return e->ip;
    return nullptr;
}

namespace {

int convert(const char* to, const char* from, const char* in, size_t in_len, char* out,
            size_t out_size) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char* src = const_cast<char*>(in);
    size_t src_left = in_len, dst_left = out_size;
    size_t r = iconv(cd, &src, &src_left, &out, &dst_left);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? -1 : 0;
}

} // namespace

int utf8_to_gb2312(const char* in, size_t in_len, char* out, size_t out_size) {
    return convert("GB2312", "UTF-8", in, in_len, out, out_size);
}

int gb2312_to_utf8(const char* in, size_t in_len, char* out, size_t out_size) {
    return convert("UTF-8", "GB2312", in, in_len, out, out_size);
}

bool looks_like_gb2312(const char* text, size_t len) {
    int gb = 0, other = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < len) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        unsigned char second = i + 1 < len ? p[i + 1] : 0;
        if (p[i] >= 0xB0 && p[i] <= 0xF7 && second >= 0xA0 && second <= 0xFE) ++gb;
        else ++other;
        i += 2;
    }
    std::printf("%d %d\n", gb, other);
    return other < gb;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char* bytes_to_hex(const unsigned char* bytes, size_t count, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    std::memset(out, 0, 2 * count);
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
    return out;
}

char* hex_to_bytes(const char* text, char* out) {
    size_t len = std::strlen(text);
    for (size_t i = 0; i + 1 <= len; i += 2) {
        // An odd final digit pairs with the terminating NUL, as the device always did.
        int hi = hex_digit_value(text[i]);
        int lo = hex_digit_value(text[i + 1]);
        out[i / 2] = static_cast<char>(hi * 16 + lo);
    }
    out[len / 2] = '\0';
    return out;
}

char* vap_option_path(int index, char* buf, size_t size, const char* option) {
    std::snprintf(buf, size, "wireless.@wifi-iface[%d].%s", index, option);
    return buf;
}

bool is_9531_group(const char* hardver) {
    return std::strstr(hardver, "9531") || std::strstr(hardver, "9344") || std::strstr(hardver, "9341");
}

int is_single5g_submode(const Device& dev) {
    char buf[32] = {};
    config_get(dev, "system.@system[0].submode", buf, sizeof buf);
    return std::strstr(buf, "SINGLE5G") ? 1 : 0;
}
