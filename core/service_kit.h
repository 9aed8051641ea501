// The service kit: what every service is built from.
//
// A service declares one table of sub-paths, each with its GET handler and POST handler, and its
// two service handlers (the rows of the router's tables) hand the request to serve_get/serve_post.
// Change handlers read their document through RequestForm (core/request_form.h) and end with
// commit_then_apply.
#pragma once
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/agent.h"

// One request as a sub-path handler sees it.
struct Request {
    Agent& agent;
    int fd;
    std::string_view subpath;  // from its "/"; empty when the request has none
    char* param = nullptr;     // GET: the text after the sub-path's next "/", or null
    char* body = nullptr;      // POST: the "\n" that ends the route line; the document follows
    int len = 0;               // POST: bytes from that "\n" to the end of the request
};

// 0 or the ResultCode the handler has already sent; a POST answered 0 gets the "OK" envelope.
using SubPathHandler = int (*)(Request&);

// How a row's sub-path is matched.
enum class Match {
    standard,  // GET: exactly; POST: the request's sub-path is a leading part of the row's ("/l" is "/lan")
    exact,     // GET and POST: exactly
    none,      // the request has no sub-path
    default_read,  // as standard, and also a GET without a sub-path (the service's default read-out)
    any,       // every request, whatever its sub-path
};

struct SubPath {
    const char* path;      // with its "/"; null for Match::none and Match::any
    SubPathHandler get;    // null: this row serves no GET
    SubPathHandler post;   // null: this row serves no POST
    Match match = Match::standard;
};

struct ServiceTable {
    std::span<const SubPath> rows;
    // ResultCode 1 with this message when no row matches.
    const char* unknown = "NO SERVICE";
};

// The first row, in table order, that matches and has a handler of the request's kind; its
// handler's result, or ResultCode 1 (table.unknown) when none matches.
int serve_get(const ServiceTable& table, Agent& agent, int fd, char* subpath, int len, char* param);
int serve_post(const ServiceTable& table, Agent& agent, int fd, char* body, int len, char* subpath);

// The row a sub-path selects (null: none). Exposed for tests of the matching rules.
const SubPath* find_subpath(const ServiceTable& table, std::string_view subpath, bool has_subpath,
                            bool post);

// uci commit of each package, in order.
void commit_packages(const Device& dev, std::initializer_list<const char*> packages);

// The ending of every change: commit the packages in order; then, unless an operating-mode switch
// is pending (it restarts everything itself once it is done), apply. Returns 0, the change's result.
template <class Apply>
int commit_then_apply(Agent& agent, std::initializer_list<const char*> packages, Apply&& apply) {
    commit_packages(agent.dev, packages);
    if (agent.mode_switch == 0) apply();
    return 0;
}
