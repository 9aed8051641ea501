// Files of the store: package files in the config directory, change files in the save and
// overlay directories. Writers of one package serialise on its change file's lock; readers take
// it shared, so they never see a committed file together with the changes already in it.
#include "platform/uci/store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace uci {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kChangeMode = 0644;  // change files, as the device's tool makes them (umask applies)
constexpr mode_t kDirMode = 0700;

std::string join(std::string_view dir, std::string_view name)
{
    std::string s;
    s.reserve(dir.size() + 1 + name.size());
    s.append(dir);
    s += '/';
    s.append(name);
    return s;
}

int lock(int fd, int how)
{
    int r;
    do
        r = ::flock(fd, how);
    while (r < 0 && errno == EINTR);
    return r;
}

// Whole file from offset 0.
bool read_fd(int fd, std::string& out)
{
    out.clear();
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == out.size())
            out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
        ssize_t n = ::pread(fd, &out[have], out.size() - have, static_cast<off_t>(have));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return true;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

// `stamps`, when given, gets the stat of the descriptor read, taken before reading: a change made
// while we read leaves the file unlike its stamp.
Error read_package_file(const Context& ctx, std::string_view name, std::string& text,
                        LoadStamps* stamps)
{
    if (!valid_package_name(name))
        return make_error(Err::inval);
    std::string path = join(ctx.confdir, name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        bool gone = absent(errno);
        if (stamps && !gone)
            stamps->known = false;
        return make_error(gone ? Err::notfound : Err::io);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        if (stamps)
            stamps->known = false;
        return make_error(Err::io);
    }
    if (stamps)
        stamps->package = stamp_of(st);
    if (!S_ISREG(st.st_mode))
        return make_error(Err::io);
    if (!read_fd(fd.get(), text))
        return make_error(Err::io);
    return {};
}

// Replays a change file; returns how many changes applied.
int apply_changes(Package& p, std::string_view text, std::vector<Change>* seen)
{
    std::vector<ChangeEntry> entries;
    parse_changes(text, p.name, entries);
    int applied = 0;
    for (ChangeEntry& e : entries) {
        if (!e.ok)
            continue;
        if (!replay(p, e.change))
            ++applied;
        if (seen)
            seen->push_back(std::move(e.change));
    }
    return applied;
}

// Loads with the save directory's change file read through `change_fd` (already locked by the
// caller), or opened and locked shared here when change_fd is -1. `only` (a lookup's path) lets
// the parse skip options nobody will read, when there are no changes that could move them.
// `stamps` records the package file and the save directory's change file as read.
Error load_with(const Context& ctx, std::string_view name, const Options& o, Package& out,
                int change_fd, std::vector<Change>* seen, int* applied, LoadStamps* stamps,
                const Path* only = nullptr)
{
    if (applied)
        *applied = 0;
    if (stamps)
        *stamps = LoadStamps{};
    if (!valid_package_name(name))
        return make_error(Err::inval);
    UniqueFd own;
    if (change_fd < 0) {
        std::string cpath = join(ctx.savedir, name);
        own = UniqueFd(::open(cpath.c_str(), O_RDONLY | O_CLOEXEC));
        if (own.ok())
            lock(own.get(), LOCK_SH);
        else if (stamps && !absent(errno))
            stamps->known = false;
        change_fd = own.get();
    }
    if (stamps && change_fd >= 0) {
        struct stat st;
        if (::fstat(change_fd, &st) == 0)
            stamps->changes = stamp_of(st);
        else
            stamps->known = false;
    }

    // Change files first: the package file is read while their lock is held.
    std::vector<std::string> overlays;
    std::vector<std::string_view> seen_dirs;
    bool pending = false;
    for (const std::string& dir : ctx.overlay_dirs) {
        // A directory given twice, or the save directory itself, would replay the same changes again.
        if (dir == ctx.savedir || std::find(seen_dirs.begin(), seen_dirs.end(), dir) != seen_dirs.end())
            continue;
        seen_dirs.push_back(dir);
        std::string opath = join(dir, name);
        UniqueFd ofd(::open(opath.c_str(), O_RDONLY | O_CLOEXEC));
        std::string text;
        if (!ofd.ok() || !read_fd(ofd.get(), text))
            continue;
        pending = pending || !text.empty();
        overlays.push_back(std::move(text));
    }
    std::string changes;
    if (change_fd >= 0 && !read_fd(change_fd, changes))
        changes.clear();
    pending = pending || !changes.empty();

    std::string text;
    if (Error e = read_package_file(ctx, name, text, stamps))
        return e;
    ParseOptions po;
    po.strict = o.strict;
    po.warn = o.warn;
    if (!pending)
        po.only = only;
    if (Error e = parse_package(text, name, po, out))
        return e;
    for (const std::string& overlay : overlays)
        apply_changes(out, overlay, seen);
    int n = apply_changes(out, changes, seen);
    if (applied)
        *applied = n;
    return {};
}

Error ensure_savedir(const Context& ctx)
{
    struct stat st;
    if (::stat(ctx.savedir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Error{} : make_error(Err::io);
    mode_t mode = kDirMode;
    if (::stat(ctx.confdir.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (::mkdir(ctx.savedir.c_str(), mode) != 0 && errno != EEXIST)
        return make_error(Err::io);
    return {};
}

// Writes `data` to `path` through a temporary file in the same directory, keeping the old
// file's permissions (new files get kFileMode).
Error replace_file(const std::string& path, std::string_view name, std::string_view data)
{
    std::string target;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    } else if (errno == ENOENT) {
        target = path;
    } else {
        return make_error(Err::io);
    }
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));

    struct stat st;
    bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        return make_error(Err::io);

    std::string tmp = join(dir, ".");
    tmp.append(name);
    tmp += ".uci-XXXXXX";
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd.ok())
        return make_error(Err::io);
    bool ok = write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
    if (ok) {
        if (existed) {
            ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0;
            if (ok && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
                ok = false;
        } else {
            ok = ::fchmod(fd.get(), kFileMode) == 0;
        }
    }
    fd.reset();
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return make_error(Err::io);
    }
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.ok())
        ::fsync(dfd.get());
    return {};
}

// Opens a change file for writing and takes its exclusive lock. If the file was removed or
// replaced while we waited for the lock, what we append would be lost: open it again.
UniqueFd open_locked(const std::string& path, bool create)
{
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kChangeMode));
        if (!fd.ok())
            return fd;
        lock(fd.get(), LOCK_EX);
        struct stat held, now;
        if (::fstat(fd.get(), &held) != 0)
            return UniqueFd();
        bool there = ::stat(path.c_str(), &now) == 0;
        if (there && now.st_ino == held.st_ino && now.st_dev == held.st_dev)
            return fd;
        if (!there && !create) {
            errno = ENOENT;
            return UniqueFd();
        }
    }
}

}  // namespace

FileStamp stamp_of(const struct stat& st)
{
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    if (a.exists != b.exists)
        return false;
    return !a.exists ||
           (a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
            a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
            a.ctime.tv_nsec == b.ctime.tv_nsec);
}

Error load(const Context& ctx, std::string_view name, const Options& o, Package& out,
           std::vector<Change>* seen, LoadStamps* stamps)
{
    return load_with(ctx, name, o, out, -1, seen, nullptr, stamps);
}

Error mutate(const Context& ctx, std::string_view name, const Options& o, const Mutation& op)
{
    if (!valid_package_name(name))
        return make_error(Err::inval);
    std::string cpath = join(ctx.savedir, name);
    UniqueFd fd = open_locked(cpath, false);
    for (;;) {
        Package pkg;
        // Without a change file there is nothing to lock yet; read without it, and redo under
        // the lock only when there is something to record.
        if (Error e = load_with(ctx, name, o, pkg, fd.ok() ? fd.get() : -1, nullptr, nullptr, nullptr))
            return e;
        ChangeLog log;
        if (Error e = op(pkg, log))
            return e;
        if (log.empty())
            return {};
        if (!fd.ok()) {
            if (Error e = ensure_savedir(ctx))
                return e;
            fd = open_locked(cpath, true);
            if (!fd.ok())
                return make_error(Err::io);
            continue;
        }
        std::string text;
        for (const Change& c : log)
            format_change(name, c, text);
        // A change file cut short by a crash must not glue our first line onto its last.
        off_t size = ::lseek(fd.get(), 0, SEEK_END);
        if (size > 0) {
            char last = 0;
            if (::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n')
                text.insert(text.begin(), '\n');
        }
        if (size < 0 || !write_all(fd.get(), text))
            return make_error(Err::io);
        return {};
    }
}

// Opens and locks an existing change file for commit or revert. No file (fd not ok, no error)
// means nothing is pending.
Error open_pending(const Context& ctx, std::string_view name, UniqueFd& fd)
{
    if (!valid_package_name(name))
        return make_error(Err::inval);
    fd = open_locked(join(ctx.savedir, name), false);
    if (!fd.ok() && errno != ENOENT && errno != ENOTDIR)
        return make_error(Err::io);
    return {};
}

Error commit(const Context& ctx, std::string_view name, const Options& o)
{
    UniqueFd fd;
    if (Error e = open_pending(ctx, name, fd); e || !fd.ok())
        return e;
    Package pkg;
    int applied = 0;
    if (Error e = load_with(ctx, name, o, pkg, fd.get(), nullptr, &applied, nullptr))
        return e;
    // Nothing that applies: the device's tool leaves both files as they are, the change file's
    // lines included.
    if (applied == 0)
        return {};
    std::string text;
    text.reserve(8192);
    export_package(pkg, false, o.export_names, text);
    std::string path = join(ctx.confdir, name);
    if (Error e = replace_file(path, name, text))
        return e;
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && ::ftruncate(fd.get(), 0) != 0)
        return make_error(Err::io);
    // The emptied change file takes the package file's mode, as on the device.
    struct stat pst;
    if (::stat(path.c_str(), &pst) == 0)
        ::fchmod(fd.get(), pst.st_mode & 07777);
    return {};
}

Error revert(const Context& ctx, std::string_view name, const std::string* section,
             const std::string* option)
{
    UniqueFd fd;
    if (Error e = open_pending(ctx, name, fd); e || !fd.ok())
        return e;
    std::string text;
    if (!read_fd(fd.get(), text))
        return make_error(Err::io);
    std::string kept;
    if (section) {
        std::vector<ChangeEntry> entries;
        parse_changes(text, name, entries);
        // A line that is no change line makes the device's tool keep the file as it is.
        for (const ChangeEntry& e : entries)
            if (e.malformed)
                return {};
        for (const ChangeEntry& e : entries) {
            bool drop = e.ok && e.change.section == *section &&
                        (!option || (e.change.has_option && e.change.option == *option));
            if (drop)
                continue;
            kept.append(text, e.begin, e.end - e.begin);
            if (!kept.empty() && kept.back() != '\n')
                kept += '\n';
        }
    }
    if (kept == text)
        return {};
    if (::ftruncate(fd.get(), 0) != 0)
        return make_error(Err::io);
    if (!kept.empty()) {
        if (::lseek(fd.get(), 0, SEEK_SET) < 0 || !write_all(fd.get(), kept))
            return make_error(Err::io);
    }
    return {};
}

Error write_package(const Context& ctx, const Package& p, const Options& o)
{
    if (!valid_package_name(p.name))
        return make_error(Err::inval);
    std::string text;
    export_package(p, false, o.export_names, text);
    return replace_file(join(ctx.confdir, p.name), p.name, text);
}

Error list_packages(const Context& ctx, std::vector<std::string>& out)
{
    out.clear();
    DIR* d = ::opendir(ctx.confdir.c_str());
    if (!d)
        return make_error(Err::notfound);
    while (dirent* ent = ::readdir(d)) {
        // Names no path could give (dots, blanks, hidden files) are not packages.
        if (!valid_package_name(ent->d_name))
            continue;
        std::string path = join(ctx.confdir, ent->d_name);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        out.emplace_back(ent->d_name);
    }
    ::closedir(d);
    if (out.empty())
        return make_error(Err::notfound);
    std::sort(out.begin(), out.end());
    return {};
}

bool find_element(const Package& pkg, Path& path, Element& out)
{
    out = Element{};
    Target t;
    if (resolve(pkg, path, t, true) || !t.complete)
        return false;
    const Section& s = pkg.sections[t.section];
    if (t.option < 0) {
        out.kind = ElementKind::section;
        out.value = s.type;
        return true;
    }
    const Option& o = s.options[t.option];
    if (o.is_list) {
        out.kind = ElementKind::list;
        for (std::size_t i = 0; i < o.items.size(); ++i) {
            if (i)
                out.value += ' ';
            out.value += o.items[i];
        }
        out.items = o.items;
    } else {
        out.kind = ElementKind::option;
        out.value = o.value;
    }
    return true;
}

bool lookup(const Context& ctx, std::string_view path, Element& out)
{
    out = Element{};
    Path p;
    if (parse_path(path, p) || !p.has_section || p.has_value)
        return false;
    Package pkg;
    if (load_with(ctx, p.package, Options{}, pkg, -1, nullptr, nullptr, nullptr, &p))
        return false;
    return find_element(pkg, p, out);
}

}  // namespace uci
