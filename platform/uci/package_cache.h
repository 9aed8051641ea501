// Parsed packages kept between reads. Every use first compares the package file and its pending
// change file with what was read (stat: identity, size, both timestamps) and reloads on any
// difference, so a read sees the store as it is at that moment. docs/config-cache.md has the rule
// and its limits. One cache per thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <time.h>

#include "platform/uci/uci_store.h"

namespace uci {

struct Package;

class PackageCache {
public:
    PackageCache();
    ~PackageCache();
    PackageCache(const PackageCache&) = delete;
    PackageCache& operator=(const PackageCache&) = delete;

    // A file changed within `racy_window` of a load may change again without its stamp showing
    // it (coarse file system timestamps), so such a load serves one read only. `clock` gives the
    // load time (CLOCK_REALTIME); tests replace both.
    std::function<timespec()> clock;
    std::function<timespec()> monotonic;  // CLOCK_MONOTONIC: how long ago a scope compared
    std::chrono::nanoseconds racy_window = std::chrono::seconds(1);

    // The package with its pending changes as load() gives it, or null when it is absent or does
    // not parse. Valid until the next call.
    const Package* package(const std::string& confdir, const std::string& savedir,
                           std::string_view name);

    // How many times a package was read from its files, and how many times its files were
    // compared with what was read.
    unsigned long loads() const { return loads_; }
    unsigned long checks() const { return checks_; }

    // One request's reads. While a scope is open, a package compared with its files once is not
    // compared again for the rest of the scope: a request reads the store as it was at its first
    // read of each package. Not across a change the agent may have made itself (`changed()`, which
    // running any command calls), nor past `scope_check_age` of a request that waits on something.
    class Scope {
    public:
        explicit Scope(PackageCache* cache);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PackageCache* cache_;
    };
    std::chrono::nanoseconds scope_check_age = std::chrono::milliseconds(10);
    // The store may have changed (a command ran): compare again at the next read.
    void changed() { ++epoch_; }

private:
    struct Entry;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
    std::string key_;  // reused for each look-up of entries_
    unsigned long loads_ = 0;
    unsigned long checks_ = 0;
    unsigned long epoch_ = 1;  // entries checked in this epoch need no check inside a scope
    int scopes_ = 0;
};

// lookup() through the cache, for a context with these two directories and no overlays.
bool lookup(PackageCache& cache, const std::string& confdir, const std::string& savedir,
            std::string_view path, Element& out);

}  // namespace uci
