// Placeholder until the store library lands.
#pragma once
#include <string>
#include <string_view>
#include <vector>
namespace uci {
struct Context {
    std::string confdir = "/etc/config";
    std::string savedir = "/tmp/.uci";
    std::vector<std::string> overlay_dirs;
};
enum class ElementKind { none, section, option, list };
struct Element {
    ElementKind kind = ElementKind::none;
    std::string value;
    std::vector<std::string> items;
};
bool lookup(const Context& ctx, std::string_view path, Element& out);
}
