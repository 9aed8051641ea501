// Request routing and the result envelope.
#include "core/router.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/agent.h"
#include "core/connection.h"
#include "platform/helpers.h"

namespace {

// Indexed by ResultCode, so kMessages[kFormatError] is "FORMAT ERROR".
const char* const kMessages[] = {"OK", "NO SERVICE", "NOT SUPPORT SERVICE", "FORMAT ERROR",
                                 "NOT SUPPORT OPERATE"};

// Exact name match: the request's service name is `len` bytes at `name`.
template <class Row>
const Row* find_service(std::span<const Row> table, const char* name, size_t len) {
    // Comparing lengths first means a request name that is only a prefix of a row's name, or
    // longer than it, does not match. Rows with a null name are skipped.
    for (const Row& row : table)
        if (row.name && std::strlen(row.name) == len && std::strncmp(row.name, name, len) == 0)
            return &row;
    return nullptr;
}

// The service name starts after the first "/" at or after the first "route"; null when the route
// has no "/" at all (no service name: answered "NO SERVICE").
char* service_start(char* route) {
    char* slash = std::strchr(route, '/');
    return slash ? slash + 1 : nullptr;
}

} // namespace

const char* result_message(int code) {
    // Codes outside 0..4 get an empty message.
    return code >= 0 && code <= 4 ? kMessages[code] : "";
}

int send_result(int fd, int code, const char* message) {
    char buf[512] = {};
    int n = std::snprintf(buf, sizeof buf,
                          "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>%d</CODE>"
                          "<MESSAGE>%s</MESSAGE></RESULT>",
                          code, message);
    // snprintf returns the untruncated length, so it is clamped to what the buffer holds. A
    // negative result sends nothing.
    size_t len = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1);
    send_once(fd, buf, len);
    return code;
}

void dispatch_request(Agent& agent, const Routes& routes, int fd, ClientConnection& conn, int len) {
    uci::PackageCache::Scope reads(agent.dev.config_cache.get());
    char* text = conn.buffer;
    // len excludes the final "\n\n", so this NUL overwrites the first of those two line feeds.
    text[len] = '\0';
    std::fwrite(text, 1, std::strlen(text), stderr);

    // Read or change is decided on the request line alone, so a change whose body happens to
    // hold the letters GET (an SSID, a note) is still a change.
    char* line_end = std::strchr(text, '\n');
    // With no line feed left (a one-line request whose ending was cut above), the whole text
    // counts as the request line.
    auto in_line = [&](const char* word) {
        char* hit = std::strstr(text, word);
        return hit && (!line_end || hit < line_end);
    };

    if (in_line("GET")) {
        if (char* route = std::strstr(text, "route")) {
            char* service = service_start(route);
            if (!service) {
                send_result(fd, kNoService, result_message(kNoService));
                return;
            }
            // For "route/wan/dns", service is "wan/dns" and sub is "/dns". Searching from service
            // + 1 keeps the sub-path from starting at the name's first byte. The *service test
            // avoids reading past the NUL.
            char* sub = *service ? std::strchr(service + 1, '/') : nullptr;
            dispatch_get(agent, routes, fd, service, sub);
        } else if (char* opcode = std::strstr(text, "opcode")) {
            // Without a route, a GET holding "opcode" goes to quick setup when one is registered;
            // otherwise nothing is sent.
            if (routes.quick_setup) routes.quick_setup(agent, fd, opcode);
        }
        return;
    }
    if (in_line("POST")) {
        char* route = std::strstr(text, "route");
        // A POST without "route" gets no reply at all.
        if (!route) return;
        char* service = service_start(route);
        if (!service) {
            send_result(fd, kNoService, result_message(kNoService));
            return;
        }
        char* newline = *service ? std::strchr(service + 1, '\n') : nullptr;
        // The route line needs a line feed after it. "POST route/lan" as the only line, whose line
        // feed was overwritten by the NUL above, is answered FORMAT ERROR.
        if (!newline) {
            send_result(fd, kFormatError, result_message(kFormatError));
            return;
        }
        dispatch_post(agent, routes, fd, service, newline, text + len);
        return;
    }
    send_result(fd, kNotSupportService, result_message(kNotSupportService));
}

int dispatch_get(Agent& agent, const Routes& routes, int fd, char* service, char* slash) {
    char* param = nullptr;
    // Splits the sub-path at its next "/": "/wifi/2" becomes sub-path "/wifi" and param "2". The
    // NUL written into the request buffer ends the sub-path the handler sees.
    if (slash && slash[0]) {
        if (char* cut = std::strchr(slash + 1, '/')) {
            *cut = '\0';
            param = cut + 1;
        }
    }
    size_t name_len = slash ? static_cast<size_t>(slash - service) : std::strlen(service);
    const GetService* row = find_service(routes.get, service, name_len);
    if (!row) return send_result(fd, kNoService, result_message(kNoService));
    // Measured after that cut, so the length covers the sub-path alone.
    int sub_len = slash ? static_cast<int>(std::strlen(slash)) : 0;
    return row->handler(agent, fd, slash, sub_len, param);
}

int dispatch_post(Agent& agent, const Routes& routes, int fd, char* service, char* newline,
                  char* end) {
    char* sub = std::strchr(service + 1, '/');
    // A slash past the route line's end lies in the body, so the request has no sub-path.
    if (sub && sub > newline) sub = nullptr;
    // "wan/dns\n" and "wan\n" both give the 3-byte name "wan".
    size_t name_len = static_cast<size_t>((sub ? sub : newline) - service);
    const PostService* row = find_service(routes.post, service, name_len);
    if (!row) return send_result(fd, kNoService, result_message(kNoService));
    // The length runs from the route line's line feed up to the NUL that replaced the first final
    // line feed.
    int rc = row->handler(agent, fd, newline, static_cast<int>(end - newline), sub);
    if (rc == 0) send_result(fd, kOk, result_message(kOk));
    return rc;
}
