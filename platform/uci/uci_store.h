// The narrow seam the agent reads its configuration through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace uci {

struct Context {                    // one per operation (PackageCache keeps packages across them)
    std::string confdir = "/etc/config";
    std::string savedir = "/tmp/.uci";          // pending changes (-t)
    std::vector<std::string> overlay_dirs;      // read-only change dirs (-p), applied before savedir
};

enum class ElementKind { none, section, option, list };

struct Element {
    ElementKind kind = ElementKind::none;
    std::string value;               // option value, or section type for a section
    std::vector<std::string> items;  // list items in stored order
};

// Extended-path lookup (pkg.sec.opt, pkg.@type[N].opt, pkg.@[N], negative N) over the package file
// plus its pending changes. Returns false (kind none) when the package, section or option does not
// exist or the package does not parse.
bool lookup(const Context& ctx, std::string_view path, Element& out);

}  // namespace uci
