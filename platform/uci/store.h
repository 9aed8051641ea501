// The configuration store: package model, file and change-file formats, and the operations the
// `uci` tool is built from. uci_store.h is the small part of this the agent itself uses.
#pragma once

#include "platform/uci/uci_store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace uci {

// Numbered as the device's library numbers them: `uci add` exits with these values.
enum class Err : int { ok = 0, mem = 1, inval = 2, notfound = 3, io = 4, parse = 5, duplicate = 6, unknown = 7 };

struct Error {
    Err code = Err::ok;
    const char* reason = nullptr;  // set for parse errors inside a file, together with line and byte
    int line = 0;
    std::size_t byte = 0;
    explicit operator bool() const { return code != Err::ok; }
};

inline Error make_error(Err code) { return Error{code}; }

// "Entry not found", "Parse error (invalid command) at line 2, byte 0", ...
std::string error_text(const Error& e);

// ---- package model -------------------------------------------------------------------------

struct Option {
    std::string name;
    bool is_list = false;
    std::string value;               // when !is_list
    std::vector<std::string> items;  // when is_list
};

struct Section {
    std::string name;
    std::string type;
    bool anonymous = false;
    std::vector<Option> options;
};

struct Package {
    std::string name;
    std::vector<Section> sections;
    unsigned counter = 0;  // sections created so far while loading; numbers anonymous names
};

int find_section(const Package& p, std::string_view name);
int find_option(const Section& s, std::string_view name);

std::uint16_t type_hash(std::string_view type);
std::string anonymous_name(unsigned counter, std::string_view type);

bool valid_name(std::string_view s);          // section and option names
bool valid_package_name(std::string_view s);
bool valid_type(std::string_view s);          // section types
bool valid_value(std::string_view s);

// ---- pending changes -----------------------------------------------------------------------

enum class ChangeKind { set, add, remove, rename, reorder, list_add, list_del };

struct Change {
    ChangeKind kind = ChangeKind::set;
    std::string section;  // always the real section name
    std::string option;
    std::string value;
    bool has_option = false;
    bool has_value = false;
};

using ChangeLog = std::vector<Change>;

// One change-file line, newline included.
void format_change(std::string_view package, const Change& c, std::string& out);

struct ChangeEntry {
    Change change;
    bool ok = false;          // parsed and names this package
    bool malformed = false;   // not a change line at all (blank and comment lines are not this)
    std::size_t begin = 0;    // raw text span in the change file (whole lines)
    std::size_t end = 0;
};

void parse_changes(std::string_view text, std::string_view package, std::vector<ChangeEntry>& out);

// ---- paths and edits -----------------------------------------------------------------------

struct Path {
    std::string package, section, option, value;
    bool has_section = false, has_option = false, has_value = false;
    bool extended = false;  // section is an @type[N] form
};

// pkg[.sec[.opt]][=value]; Err::parse on a malformed path.
Error parse_path(std::string_view text, Path& out);

struct Target {
    int section = -1;
    int option = -1;
    bool complete = false;  // everything the path names exists
};

// Finds what the path names. An @type[N] section that exists is rewritten to its real name.
Error resolve(const Package& p, Path& path, Target& t, bool allow_extended = true);

// Edits with the device library's semantics; each records what it did in `log` when given.
Error apply_set(Package& p, Path& path, Target& t, ChangeLog* log);
Error apply_add_section(Package& p, std::string_view type, std::string* name, ChangeLog* log);
Error apply_add_list(Package& p, Path& path, Target& t, ChangeLog* log);
Error apply_del_list(Package& p, Path& path, Target& t, ChangeLog* log);
Error apply_delete(Package& p, Path& path, Target& t, ChangeLog* log);
Error apply_rename(Package& p, Path& path, Target& t, ChangeLog* log);
Error apply_reorder(Package& p, int section, int pos, ChangeLog* log);
Error replay(Package& p, const Change& c);

// ---- file format ---------------------------------------------------------------------------

struct Path;

struct ParseOptions {
    bool strict = true;
    std::function<void(const Error&)> warn;  // non-strict: called for each skipped line
    // When set, options are kept only for the sections this path can name (a read of one value
    // needs no others). Every line is still checked, so what parses is unchanged.
    const Path* only = nullptr;
};

Error parse_package(std::string_view text, std::string_view name, const ParseOptions& o, Package& out);

// `uci import`: with a name the input is one package (package lines ignored); without, `package`
// lines start packages. With `merge` the single package is parsed onto merge->pkg and the edits
// are recorded in merge->log.
struct Merge {
    Package* pkg;
    ChangeLog* log;
};
Error parse_import(std::string_view text, const std::string* name, const ParseOptions& o,
                   std::vector<Package>& out, Merge* merge);

void export_package(const Package& p, bool header, bool name_anonymous, std::string& out);

// `uci batch` input: the words of each line, up to the first empty word; blank lines give none.
void split_batch(std::string_view text, std::vector<std::vector<std::string>>& out);

// ---- store ---------------------------------------------------------------------------------

struct Options {
    bool strict = true;
    bool export_names = false;               // -n: anonymous sections keep their names on write
    std::function<void(const Error&)> warn;  // non-strict parse warnings
};

// What stat tells of a file that shows it changed: identity, size and both timestamps.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

FileStamp stamp_of(const struct stat& st);
bool same_stamp(const FileStamp& a, const FileStamp& b);

// The package file and the save directory's change file as a load read them: fstat of the
// descriptors read, the change file's under its lock. Overlay files are not recorded.
struct LoadStamps {
    FileStamp package;
    FileStamp changes;
    bool known = true;  // false when a file could not be opened or stat'ed, though it may be there
};

// Package file plus overlay and pending changes. `seen` collects the changes that name the
// package (whether they applied or not), as `uci changes` lists them.
Error load(const Context& ctx, std::string_view name, const Options& o, Package& out,
           std::vector<Change>* seen = nullptr, LoadStamps* stamps = nullptr);

// Loads the package under the change file's lock, runs `op`, appends what it logged.
using Mutation = std::function<Error(Package&, ChangeLog&)>;
Error mutate(const Context& ctx, std::string_view name, const Options& o, const Mutation& op);

Error commit(const Context& ctx, std::string_view name, const Options& o);
// Drops pending changes of the package, or of one section or option of it.
Error revert(const Context& ctx, std::string_view name, const std::string* section,
             const std::string* option);
// Replaces the package file with `p` (import).
Error write_package(const Context& ctx, const Package& p, const Options& o);
// Package files in the config directory, sorted.
Error list_packages(const Context& ctx, std::vector<std::string>& out);

// What lookup() gives for `path` in an already loaded package; rewrites an @type[N] section of
// `path` to its real name.
bool find_element(const Package& pkg, Path& path, Element& out);

}  // namespace uci
