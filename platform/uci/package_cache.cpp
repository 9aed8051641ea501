// The package cache: entries keyed by both directories and the package name, the check of both
// files before each use, and the racy-load rule.
#include "platform/uci/package_cache.h"

#include <cerrno>

#include <sys/stat.h>

#include "platform/uci/store.h"

namespace uci {

struct PackageCache::Entry {
    std::string confdir, savedir, name;
    std::string package_path, change_path;
    LoadStamps stamps;
    bool racy = true;  // serve no further read without loading again
    bool found = false;
    Package pkg;
    unsigned long checked_epoch = 0;  // when the files were last compared (or read)
    long long checked_at = 0;         // ... on the monotonic clock
};

namespace {

timespec realtime()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

long long nanoseconds(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// False when the file is not as stamped, or stat cannot tell.
bool unchanged(const std::string& path, const FileStamp& was)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return !was.exists && (errno == ENOENT || errno == ENOTDIR);
    return same_stamp(stamp_of(st), was);
}

bool recent(const FileStamp& s, long long since)
{
    return s.exists && (nanoseconds(s.mtime) > since || nanoseconds(s.ctime) > since);
}

timespec steady()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

}  // namespace

PackageCache::PackageCache() : clock(realtime), monotonic(steady) {}

PackageCache::Scope::Scope(PackageCache* cache) : cache_(cache)
{
    if (!cache_)
        return;
    ++cache_->scopes_;
    cache_->changed();  // a new request compares every package again
}

PackageCache::Scope::~Scope()
{
    if (cache_)
        --cache_->scopes_;
}

PackageCache::~PackageCache() = default;

const Package* PackageCache::package(const std::string& confdir, const std::string& savedir,
                                     std::string_view name)
{
    key_.assign(confdir);
    key_ += '\0';
    key_ += savedir;
    key_ += '\0';
    key_ += name;
    auto it = entries_.find(key_);
    if (it == entries_.end()) {
        auto e = std::make_unique<Entry>();
        e->confdir = confdir;
        e->savedir = savedir;
        e->name = name;
        e->package_path = confdir + '/' + e->name;
        e->change_path = savedir + '/' + e->name;
        it = entries_.emplace(key_, std::move(e)).first;
    }
    Entry& e = *it->second;
    long long mono = nanoseconds(monotonic());
    if (scopes_ > 0 && !e.racy && e.checked_epoch == epoch_ && mono - e.checked_at < scope_check_age.count())
        return e.found ? &e.pkg : nullptr;
    e.checked_epoch = epoch_;
    e.checked_at = mono;
    ++checks_;
    // The package file first: commit replaces it before it empties the change file, so two
    // matches mean both files were as stamped when the package file was looked at.
    if (!e.racy && unchanged(e.package_path, e.stamps.package) &&
        unchanged(e.change_path, e.stamps.changes))
        return e.found ? &e.pkg : nullptr;

    // Taken before the files are read: an earlier load time only makes more loads racy.
    long long now = nanoseconds(clock());
    Context ctx;
    ctx.confdir = e.confdir;
    ctx.savedir = e.savedir;
    Package pkg;
    e.found = !load(ctx, e.name, Options{}, pkg, nullptr, &e.stamps);
    e.pkg = e.found ? std::move(pkg) : Package{};
    ++loads_;
    long long since = now - racy_window.count();
    e.racy = !e.stamps.known || recent(e.stamps.package, since) || recent(e.stamps.changes, since);
    return e.found ? &e.pkg : nullptr;
}

bool lookup(PackageCache& cache, const std::string& confdir, const std::string& savedir,
            std::string_view path, Element& out)
{
    out = Element{};
    Path p;
    if (parse_path(path, p) || !p.has_section || p.has_value)
        return false;
    const Package* pkg = cache.package(confdir, savedir, p.package);
    return pkg && find_element(*pkg, p, out);
}

}  // namespace uci
