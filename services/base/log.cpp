// The `log` service: the system log ("/syslog", logread) and the kernel log ("/kerlog", dmesg)
// XML-escaped and then Base64-encoded in one MSG element; the remote syslog target ("/config",
// system.@system[0].log_ip and log_port); changes to it and clearing of both logs (POST, any
// sub-path), applied by restarting syslogd.
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/reply.h"
#include "core/request_form.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "services/base/base.h"

namespace {

constexpr const char* kLogHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><LOG><MSG>";
constexpr const char* kLogTail = "</MSG></LOG>";
constexpr size_t kLogBuffer = 34816;  // the whole document: header, encoded text, trailer
constexpr size_t kLineWidth = 1024;   // log lines of up to 1023 characters; longer ones in pieces
constexpr size_t kLineChars = 72;     // Base64 characters per output line
constexpr size_t kLineBytes = 54;     // the data bytes they encode

const SubPath kSubPaths[] = {
    {"/syslog", syslog_document, nullptr, Match::exact},
    {"/kerlog", kerlog_document, nullptr, Match::exact},
    {"/config", log_config_document, nullptr, Match::exact},
    {nullptr, nullptr, log_settings, Match::any},
};
const ServiceTable kLog{kSubPaths};

// The most data bytes whose encoding, newlines included, fits in `room` characters.
size_t base64_capacity(size_t room) {
    size_t lines = room / (kLineChars + 1);
    size_t rest = room - lines * (kLineChars + 1);
    size_t last_chars = rest > 1 ? (rest - 1) / 4 * 4 : 0;
    return lines * kLineBytes + last_chars / 4 * 3;
}

// The command's output, line by line, XML-escaped; cut after the last whole line that fits in
// `limit` bytes, so the encoding of what is kept always fits the reply.
std::string escaped_log(const std::string& output, size_t limit) {
    std::string text;
    char piece[6 * (kLineWidth - 1) + 1];  // any escaped line fits
    for (const std::string& line : output_lines(output, kLineWidth)) {
        size_t n = xml_escape(piece, sizeof piece, line.data(), line.size());
        if (text.size() + n > limit) break;
        text.append(piece, n);
    }
    return text;
}

int log_document(Request& req, const char* command) {
    errno = 0;
    auto output = req.agent.dev.read(command);
    if (!output) {
        int err = errno;
        return send_result(req.fd, 5, std::strerror(err));
    }
    size_t room = kLogBuffer - 1 - std::strlen(kLogHead) - std::strlen(kLogTail);
    std::string text = escaped_log(*output, base64_capacity(room));
    Reply doc(kLogBuffer);
    doc.append(kLogHead);
    doc.append(base64_encode(text.data(), text.size()));
    doc.append(kLogTail);
    doc.send(req.fd);
    return 0;
}

// A remote log host is an IPv4 address or a host name (letters, digits and hyphens in dot-separated
// labels of up to 63 characters, not all digits at the end), within the 31 characters the logger
// restart reads back.
bool valid_log_host(const char* host) {
    size_t len = std::strlen(host);
    if (len == 0 || len > 31) return false;
    if (is_valid_ipv4(host)) return true;
    std::string_view rest(host);
    bool numeric_label = false;
    for (;;) {
        size_t dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        numeric_label = true;
        for (char c : label) {
            bool digit = c >= '0' && c <= '9';
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!digit && !letter && c != '-') return false;
            if (!digit) numeric_label = false;
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return !numeric_label;  // "1.2.3" or "10.0.0.256" is a bad address, not a name
}

// A port number 1..65535.
bool valid_log_port(const char* port) {
    size_t len = std::strlen(port);
    if (len == 0 || len > 5 || std::strspn(port, "0123456789") != len) return false;
    long value = std::strtol(port, nullptr, 10);
    return value >= 1 && value <= 65535;
}

} // namespace

int log_get(Agent& a, int fd, char* sub, int len, char* param) { return serve_get(kLog, a, fd, sub, len, param); }
int log_post(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kLog, a, fd, body, len, sub); }

std::string base64_encode(const char* data, size_t len) {
    std::string out;
    out.reserve((len + kLineBytes - 1) / kLineBytes * (kLineChars + 1));
    unsigned char line[kLineChars + 1];  // EVP_EncodeBlock adds a NUL
    for (size_t pos = 0; pos < len; pos += kLineBytes) {
        int n = static_cast<int>(std::min(kLineBytes, len - pos));
        int chars = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(data) + pos, n);
        out.append(reinterpret_cast<const char*>(line), static_cast<size_t>(chars));
        out += '\n';
    }
    return out;
}

void restart_syslogd(const Device& dev) {
    char host[32] = {}, port[8] = {};
    config_get(dev, "system.@system[0].log_ip", host, sizeof host);
    config_get(dev, "system.@system[0].log_port", port, sizeof port);
    dev.run("/usr/bin/killall syslogd");
    // Stored values may come from elsewhere than a checked request: quoted, they stay one word.
    if (host[0])
        dev.run("/sbin/syslogd -L -R " + shell_quote(host) + ":" + shell_quote(port[0] ? port : "514") +
                " -l 8 -C16");
    else
        dev.run("/sbin/syslogd -L -l 8 -C16");
}

int syslog_document(Request& req) { return log_document(req, "/sbin/logread"); }

int kerlog_document(Request& req) { return log_document(req, "/bin/dmesg|tail -c 16k"); }

int log_config_document(Request& req) {
    const Device& dev = req.agent.dev;
    char host[32] = {}, port[8] = {};
    config_get(dev, "system.@system[0].log_ip", host, sizeof host);
    config_get(dev, "system.@system[0].log_port", port, sizeof port);
    Reply doc(1024);
    doc.append(kXmlDecl);
    doc.fill("<LOG><REMOTE><IP>%s</IP><PORT>%s</PORT></REMOTE></LOG>", {host, port});
    doc.send(req.fd);
    return 0;
}

int log_settings(Request& req) {
    const Device& dev = req.agent.dev;
    RequestForm f(req);
    RequestNode* remote = f.failed() ? nullptr : xml_child(f.root(), "REMOTE");
    // The host and port end up on syslogd's command line: an empty host means no remote target,
    // an empty port the default one.
    Text host = f.optional(remote, "IP");
    Text port = f.optional(remote, "PORT");
    f.expect(host.empty() || valid_log_host(host), "FORMAT ERROR");
    f.expect(port.empty() || valid_log_port(port), "FORMAT ERROR");
    if (!f.valid()) return f.result();

    bool restart = false;
    if (remote) {
        if (host.present()) config_set(dev, "system.@system[0].log_ip", host);
        if (port.present()) config_set(dev, "system.@system[0].log_port", port);
        config_commit(dev, "system");
        restart = true;
    }
    for (RequestNode* act = xml_child(f.root(), "ACT"); act; act = act->next) {
        if (std::strcmp(act->text, "SYS_CLEAN") == 0) restart = true;  // a new logger starts empty
        else if (std::strcmp(act->text, "KERNEL_CLEAN") == 0) dev.run("/bin/dmesg -c >/dev/null");
    }
    if (restart) restart_syslogd(dev);
    return 0;
}
