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

#include <algorithm>
#include <string>

#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/device.h"
#include "platform/kernel.h"
#include "platform/unique_fd.h"

long send_once(int fd, const char* data, size_t len) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; when fd is not a socket, send fails
    // with ENOTSOCK and plain write serves files and pipes.
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, len);
    return static_cast<long>(n);
}

long write_all(int fd, const char* data, size_t len) {
    size_t done = 0;
    // Loops until every byte is out: EINTR retries at once, EAGAIN or EWOULDBLOCK waits and
    // retries, and any other error stops with the count sent so far.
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
        // select with no descriptors serves as a 10 ms sleep.
        select(0, nullptr, nullptr, nullptr, &tv);
    }
    return static_cast<long>(done);
}

size_t xml_escape(char* dst, size_t dst_size, const char* src, size_t len) {
    if (dst_size == 0) return 0;
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        const char* rep;
        size_t n;
        switch (src[i]) {
        case '"': rep = "&quot;"; n = 6; break;
        case '&': rep = "&amp;"; n = 5; break;
        case '\'': rep = "&apos;"; n = 6; break;
        case '<': rep = "&lt;"; n = 4; break;
        case '>': rep = "&gt;"; n = 4; break;
        default: rep = src + i; n = 1; break;
        }
        // Each character goes out whole or not at all; with dst_size 6 and src "a&b", "&amp;"
        // would need 6 bytes beyond the 5 usable, so dst holds "a" and 1 is returned.
        if (out + n > dst_size - 1) break;
        std::memcpy(dst + out, rep, n);
        out += n;
    }
    dst[out] = '\0';
    return out;
}

namespace {

char* wan_read(const Device& dev, const char* what, char* buf, int size) {
    // The shell sources the network functions, the helper named by what stores the wan value in
    // ip, and echo prints it as one line.
    auto out = dev.read(std::string(". /lib/functions/network.sh; ") + what + " ip wan; echo $ip");
    // On a failed command or empty output buf is left as it was.
    if (!out || out->empty() || size <= 0) return buf;
    std::string line = first_line(out, static_cast<size_t>(size));
    // first_line cuts to size - 1 bytes, so the line and its terminator fit in buf.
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

bool is_mac_address(const char* text, const char* separators) {
    // The separator is whatever sits at index 2, checked against the allowed set, and every later
    // one must equal it: "aa:bb:cc:dd:ee:ff" passes with ":", "aa:bb-cc:dd:ee:ff" fails.
    if (std::strlen(text) != 17 || !std::strchr(separators, text[2])) return false;
    for (int i = 0; i < 17; ++i) {
        bool ok = i % 3 == 2 ? text[i] == text[2] : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!ok) return false;
    }
    return true;
}

int is_valid_netmask(const char* text) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return 0;
    uint32_t v = ntohl(a.s_addr);
    return ((v - 1) | v) == 0xFFFFFFFFu ? 1 : 0;
}

int iface_addrs(const Device& dev, const char* name, IfaceAddrs& out) {
    // ENODEV without a kernel, so callers see the interface as absent.
    if (!dev.kernel) return ENODEV;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);

    // The same ifreq, still holding the name, serves every ioctl; the first error is returned and
    // later fields stay as they were.
    if (int err = dev.kernel->interface_ioctl(SIOCGIFHWADDR, req)) return err;
    auto* hw = reinterpret_cast<unsigned char*>(req.ifr_hwaddr.sa_data);
    std::snprintf(out.mac, sizeof out.mac, "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2],
                  hw[3], hw[4], hw[5]);

    const struct {
        unsigned long request;
        char* field;
    } kAddresses[] = {{SIOCGIFADDR, out.ip}, {SIOCGIFNETMASK, out.netmask}, {SIOCGIFBRDADDR, out.broadcast}};
    for (const auto& a : kAddresses) {
        if (int err = dev.kernel->interface_ioctl(a.request, req)) return err;
        auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
        // inet_ntop writes at most 16 bytes, the longest dotted quad plus its terminator.
        inet_ntop(AF_INET, &sin->sin_addr, a.field, 16);
    }
    return 0;
}

// True whenever the file opens, even when it is empty and out holds ""; fgets keeps the line's
// "\n", and dev.path puts the test root in front.
bool read_first_line(const Device& dev, const char* path, char* out, int width) {
    out[0] = '\0';
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(dev.path(path).c_str(), "r"), &std::fclose);
    if (!f) return false;
    if (!std::fgets(out, width, f.get())) out[0] = '\0';
    return true;
}

ArpEntry* arp_table_read(const Device& dev) {
    FILE* f = std::fopen(dev.path("/proc/net/arp").c_str(), "r");
    if (!f) return nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, &std::fclose);
    char line[128];
    // The first line is the column header and is skipped; a file without it gives null, as a
    // missing file does.
    if (!std::fgets(line, sizeof line, f)) return nullptr;
    ArpTable head;
    ArpEntry* tail = nullptr;
    // Each later line becomes one zeroed entry appended at the tail, keeping file order; head
    // holds the first entry until release hands the list to the caller, who frees it with
    // arp_table_free.
    while (std::fgets(line, sizeof line, f)) {
        auto* e = static_cast<ArpEntry*>(std::calloc(1, sizeof(ArpEntry)));
        // An allocation failure stops reading, and the list keeps the entries made so far.
        if (!e) break;
        if (tail) tail->next = e;
        else head.reset(e);
        tail = e;
        // Widths keep every field inside its 128 bytes whatever the line holds.
        std::sscanf(line, "%127s 0x%x 0x%x %127s %127s %127s\n", e->ip, &e->hw_type, &e->flags,
                    e->mac, e->mask, e->device);
        // MACs are upper-cased to read as iface_addrs prints them; arp_lookup compares without
        // case either way.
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

// The first entry whose MAC matches, case ignored; null when none does.
const char* arp_lookup(ArpEntry* first, const char* mac) {
    for (ArpEntry* e = first; e; e = e->next)
        if (strcasecmp(e->mac, mac) == 0) return e->ip;
    return nullptr;
}

namespace {

int convert(const char* to, const char* from, const char* in, size_t in_len, char* out,
            size_t out_size) {
    // A new descriptor for every call; a charset pair iconv does not know gives -1.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char* src = const_cast<char*>(in);
    size_t src_left = in_len, dst_left = out_size;
    // out is not terminated here; -1 when the input is invalid or incomplete or does not fit in
    // out_size.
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

// Counts byte pairs; bytes B0 A1 C8 41 give gb 1 for B0 A1 and other 1 for C8 41, whose trail is
// below 0xA0, so the result is false; text with no high bytes gives 0 and 0 and is also false.
bool looks_like_gb2312(const char* text, size_t len) {
    int gb = 0, other = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < len) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // A high byte at the very end has no trail and counts as other.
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
    // -1 for any character that is not a hex digit.
    return -1;
}

char* bytes_to_hex(const unsigned char* bytes, size_t count, char* out, size_t out_size) {
    static const char digits[] = "0123456789ABCDEF";
    if (out_size == 0) return out;
    // Two digits per byte plus a terminator; bytes that do not fit are dropped, so out_size 7
    // takes three bytes as six digits.
    count = std::min(count, (out_size - 1) / 2);
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
    return out;
}

char* hex_to_bytes(const char* text, char* out, size_t out_size) {
    if (out_size == 0) return out;
    // An odd final digit gives no byte: the terminator takes its place.
    size_t count = std::min(std::strlen(text) / 2, out_size - 1);
    // High digit first, so "4a" gives 0x4A; count also stops at out_size - 1 bytes.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<char>(hex_digit_value(text[2 * i]) * 16 + hex_digit_value(text[2 * i + 1]));
    out[count] = '\0';
    return out;
}

char* vap_option_path(int index, char* buf, size_t size, const char* option) {
    // Index 2 and "ssid" give "wireless.@wifi-iface[2].ssid"; snprintf cuts a longer result to
    // size - 1 bytes.
    std::snprintf(buf, size, "wireless.@wifi-iface[%d].%s", index, option);
    return buf;
}

// Reads the board afresh on each call and gives its sub-mode test as 1 or 0.
int is_single5g_submode(const Device& dev) { return read_board(dev).single5g() ? 1 : 0; }
