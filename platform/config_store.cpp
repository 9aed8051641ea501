// Configuration store access for every service.
#include "platform/config_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/commands.h"
#include "platform/device.h"
#include "platform/uci/package_cache.h"

namespace {

// The limit is on the escaped length, so a value full of quote characters can be refused though
// its raw text is shorter.
constexpr size_t kEscapeLimit = 2047;  // escaped value must fit a 2048-byte buffer

constexpr const char* kMasked = "***";  // what the printed line shows of a secret

// The shell expands $ and backquote inside double quotes, so add_list escapes them as set does.
// A secret is printed masked, sizes included, so neither its text nor its length reaches a log.
int run_uci_write(const Device& dev, const char* verb, const char* path, const char* value,
                  bool secret = false) {
    // Escaping comes first because the limit applies to what goes on the command line.
    std::string escaped = dquote_escape(value);
    if (escaped.size() > kEscapeLimit) {
        std::printf("refused: value for %s longer than %zu bytes escaped\n", path, kEscapeLimit);
        return -1;
    }
    std::string head = std::string("uci ") + verb + " " + path + "=\"";
    std::string cmd = head + escaped + "\"";
    // shown is only printed; cmd, with the real value, is what runs.
    std::string shown = secret ? head + kMasked + "\"" : cmd;
    // For a plain value the two numbers are the printed command's length and the escaped value's
    // length.
    std::printf("cmd %s %d %d\n", shown.c_str(), static_cast<int>(shown.size()),
                static_cast<int>(secret ? std::strlen(kMasked) : escaped.size()));
    dev.run(cmd);
    return 0;
}

} // namespace

char* config_get(const Device& dev, const char* path, char* buf, int size) {
    // A size of 0 or less returns buf untouched, not even terminated.
    if (size <= 0) return buf;
    buf[0] = '\0';
    uci::Element el;
    bool found;
    // With a cache the lookup goes through it; without one, a fresh context on the same
    // directories loads the package for this call alone.
    if (dev.config_cache) {
        found = uci::lookup(*dev.config_cache, dev.config_dir, dev.save_dir, path, el);
    } else {
        uci::Context ctx;
        ctx.confdir = dev.config_dir;
        ctx.savedir = dev.save_dir;
        found = uci::lookup(ctx, path, el);
    }
    if (!found) return buf;

    std::string text;
    switch (el.kind) {
    case uci::ElementKind::section:
    case uci::ElementKind::option:
        text = std::move(el.value);
        break;
    case uci::ElementKind::list:
        // Joining stops once text reaches size - 1 bytes, since snprintf would cut the rest; size
        // 8 with items "ab", "cde", "fg" stops at 9 bytes and buf gets "ab cde ".
        for (size_t i = 0; i < el.items.size(); ++i) {
            if (i) text += ' ';
            text += el.items[i];
            if (text.size() >= static_cast<size_t>(size - 1)) break;
        }
        break;
    case uci::ElementKind::none:
        break;
    }
    // snprintf cuts to size - 1 bytes and always terminates.
    std::snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
    return buf;
}

bool config_flag(const Device& dev, const char* path) {
    char buf[32];
    config_get(dev, path, buf, sizeof buf);
    // So "0", "00" and "0x1" are false, while "no" or "false" count as true.
    return buf[0] != '\0' && buf[0] != '0';
}

int config_int(const Device& dev, const char* path, int* out) {
    char buf[32];
    config_get(dev, path, buf, sizeof buf);
    *out = 0;
    // An empty value gives 0 with *out 0; a non-numeric value still returns 1, with atoi's 0 in
    // *out.
    if (buf[0] == '\0') return 0;
    *out = std::atoi(buf);
    return 1;
}

int config_set(const Device& dev, const char* path, const char* value) {
    return run_uci_write(dev, "set", path, value);
}

int config_set_secret(const Device& dev, const char* path, const char* value) {
    return run_uci_write(dev, "set", path, value, true);
}

int config_add_list(const Device& dev, const char* path, const char* value) {
    return run_uci_write(dev, "add_list", path, value);
}

int config_delete(const Device& dev, const char* path) {
    std::string cmd = std::string("uci delete ") + path;
    // The last number is 0 because a delete carries no value.
    std::printf("cmd %s %d %d\n", cmd.c_str(), static_cast<int>(cmd.size()), 0);
    dev.run(cmd);
    return 0;
}

int config_commit(const Device& dev, const char* package) {
    char cmd[128] = {};
    std::snprintf(cmd, sizeof cmd, "uci commit %s", package);
    // Device::run marks the package cache changed, so reads after the commit compare against the
    // files again.
    dev.run(cmd);
    return 0;
}
