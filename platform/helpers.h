// Small operations the service handlers share: whole replies, XML escaping, the WAN's live
// addresses, address checks, interface addresses, the ARP table, GB2312 and hexadecimal text, and
// two readers of wireless configuration.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

struct Device;

// One write to the client without SIGPIPE (a client that has gone must not end the serving
// process); falls back to write(2) for descriptors that are not sockets. Result as write(2).
long send_once(int fd, const char* data, size_t len);

// Writes all bytes to the client; waits 10 ms and retries while the socket is full (printing
// "Write error"), stops at any other error. Never raises SIGPIPE. Returns the bytes written.
long write_all(int fd, const char* data, size_t len);

// Escapes " & ' < > as entities into dst (dst_size bytes, 6 * len + 1 hold any text), cut before
// the first character or entity that would not fit. Returns bytes written before the NUL.
size_t xml_escape(char* dst, size_t dst_size, const char* src, size_t len);

// The WAN's live address, gateway and DNS servers from the device's network shell library.
char* wan_ipaddr(const Device& dev, char* buf, int size);
char* wan_gateway(const Device& dev, char* buf, int size);
char* wan_dns(const Device& dev, char* buf, int size);

int is_valid_ipv4(const char* text);
// Six pairs of hexadecimal digits (either case) joined by one of `separators`, the same one
// throughout: "aa:bb:cc:dd:ee:ff".
bool is_mac_address(const char* text, const char* separators = ":");
int is_valid_netmask(const char* text);

// Live addresses of an interface: MAC ("%02X:..."), IPv4 address, netmask, broadcast.
struct IfaceAddrs {
    char mac[32] = {};
    char ip[32] = {};
    char netmask[32] = {};
    char broadcast[32] = {};
};
// Fills the record through the device's interface ioctls. 0, or the errno of the failed step;
// fields before the failure keep their new values, the others are untouched.
int iface_addrs(const Device& dev, const char* name, IfaceAddrs& out);

struct ArpEntry {
    ArpEntry* next;
    char ip[128];
    uint32_t hw_type;
    uint32_t flags;
    char mac[128];
    char mask[128];
    char device[128];
};
// The first line of a file below the device's file root, with its line end, at most width - 1
// bytes (as fgets reads it); "" when the file is empty. False, with out "", when it cannot be opened.
bool read_first_line(const Device& dev, const char* path, char* out, int width);

// Reads /proc/net/arp (below the device root), one entry per line after the header.
ArpEntry* arp_table_read(const Device& dev);
void arp_table_free(ArpEntry* first);
const char* arp_lookup(ArpEntry* first, const char* mac);

struct ArpTableDeleter {
    void operator()(ArpEntry* first) const { arp_table_free(first); }
};
using ArpTable = std::unique_ptr<ArpEntry, ArpTableDeleter>;

int utf8_to_gb2312(const char* in, size_t in_len, char* out, size_t out_size);
int gb2312_to_utf8(const char* in, size_t in_len, char* out, size_t out_size);
bool looks_like_gb2312(const char* text, size_t len);

int hex_digit_value(char c);
// Two upper-case digits per byte; out needs 2 * count + 1 bytes (fewer: the pairs that fit).
char* bytes_to_hex(const unsigned char* bytes, size_t count, char* out, size_t out_size);
// Byte per pair of digits, NUL-terminated; out needs strlen(text) / 2 + 1 bytes (fewer: cut).
char* hex_to_bytes(const char* text, char* out, size_t out_size);

char* vap_option_path(int index, char* buf, size_t size, const char* option);
int is_single5g_submode(const Device& dev);
