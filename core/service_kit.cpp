// Sub-path dispatch and the common ending of changes.
#include "core/service_kit.h"

#include "core/router.h"
#include "platform/config_store.h"

namespace {

// Decides whether one row accepts the request's sub-path; has_sub tells a missing sub-path from an
// empty one, since sub is empty in both cases.
bool matches(const SubPath& row, std::string_view sub, bool has_sub, bool post) {
    switch (row.match) {
    case Match::any: return true;
    case Match::none: return !has_sub;
    case Match::exact: return has_sub && sub == row.path;
    case Match::default_read:
        // A GET without a sub-path is this row's default read-out; every other request falls
        // through to the standard rules.
        if (!post && !has_sub) return true;
        [[fallthrough]];
    case Match::standard:
        // A change's sub-path selects the first name it is a leading part of.
        if (post) return has_sub && std::string_view(row.path).starts_with(sub);
        // A GET needs the whole name: "/l" selects a POST row "/lan" but no GET row.
        return has_sub && sub == row.path;
    }
    return false;
}

} // namespace

// Rows are tried in table order, and the first that has a handler of the request's kind and
// matches wins, so an any row placed early hides every later row.
const SubPath* find_subpath(const ServiceTable& table, std::string_view subpath, bool has_subpath,
                            bool post) {
    for (const SubPath& row : table.rows)
        if ((post ? row.post : row.get) && matches(row, subpath, has_subpath, post)) return &row;
    return nullptr;
}

int serve_get(const ServiceTable& table, Agent& agent, int fd, char* subpath, int len, char* param) {
    // A null subpath leaves sub empty; subpath != nullptr carries the difference into the
    // matching.
    std::string_view sub = subpath ? std::string_view(subpath, static_cast<size_t>(len)) : std::string_view();
    const SubPath* row = find_subpath(table, sub, subpath != nullptr, false);
    if (!row) return send_result(fd, kNoService, table.unknown);
    Request req{agent, fd, sub, param};
    return row->get(req);
}

int serve_post(const ServiceTable& table, Agent& agent, int fd, char* body, int len, char* subpath) {
    // The sub-path runs from its "/" up to body, the "\n" ending the route line; subpath at offset
    // 5 and body at offset 9 give a four-byte sub-path.
    std::string_view sub = subpath ? std::string_view(subpath, static_cast<size_t>(body - subpath))
                                   : std::string_view();
    const SubPath* row = find_subpath(table, sub, subpath != nullptr, true);
    if (!row) return send_result(fd, kNoService, table.unknown);
    Request req{agent, fd, sub, nullptr, body, len};
    return row->post(req);
}

void commit_packages(const Device& dev, std::initializer_list<const char*> packages) {
    // Packages are committed in the order given; config_commit always returns 0, so nothing stops
    // the later ones.
    for (const char* package : packages) config_commit(dev, package);
}
