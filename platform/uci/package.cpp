// Package model, paths, edits and the written forms (file export, change lines).
#include "platform/uci/store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace uci {

std::string error_text(const Error& e)
{
    static const char* const texts[] = {
        "Success",    "Out of memory", "Invalid argument", "Entry not found",
        "I/O error",  "Parse error",   "Duplicate entry",  "Unknown error",
    };
    int code = static_cast<int>(e.code);
    if (code < 0 || code > 7)
        code = 7;
    std::string out = texts[code];
    if (e.code == Err::parse && e.reason) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ") at line %d, byte %zu", e.line, e.byte);
        out += " (";
        out += e.reason;
        out += buf;
    }
    return out;
}

// ---- names ---------------------------------------------------------------------------------

namespace {

// Locale-free: names are ASCII whatever the environment says.
bool is_name_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// ASCII letters, digits and '_' only; an empty name fails.
bool valid_name(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!is_name_char(c))
            return false;
    return true;
}

// Same as valid_name, but '-' is allowed too.
bool valid_package_name(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!is_name_char(c) && c != '-')
            return false;
    return true;
}

// Any printable ASCII except space (33..126); an empty type fails.
bool valid_type(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (c < 33 || c > 126)
            return false;
    return true;
}

// An empty value is allowed; control bytes other than tab, LF and CR are refused.
bool valid_value(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 32 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// A linear search that returns the first section with this name, so when two sections share a
// name, the later one cannot be reached by name.
int find_section(const Package& p, std::string_view name)
{
    for (std::size_t i = 0; i < p.sections.size(); ++i)
        if (p.sections[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int find_option(const Section& s, std::string_view name)
{
    for (std::size_t i = 0; i < s.options.size(); ++i)
        if (s.options[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::uint16_t type_hash(std::string_view type)
{
    // h = h * 33 + c, starting at 5381, with the low 16 bits kept. Sign extension only changes
    // bytes above 127.
    std::uint32_t h = 5381;
    for (char c : type)  // the device hashes signed chars; types are ASCII so this is the same
        h = h * 33 + static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    return static_cast<std::uint16_t>(h & 0xffff);
}

std::string anonymous_name(unsigned counter, std::string_view type)
{
    char buf[32];
    // %02x is only a minimum width: counter 1 gives "cfg01" followed by four hash digits, while a
    // counter above 255 makes the name longer.
    std::snprintf(buf, sizeof buf, "cfg%02x%04x", counter, static_cast<unsigned>(type_hash(type)));
    return buf;
}

// ---- paths ---------------------------------------------------------------------------------

Error parse_path(std::string_view text, Path& out)
{
    // Everything after the first '=' is the value, dots and '=' included. For example,
    // "wireless.@wifi-iface[0].ssid=My.Net" gives package wireless, section "@wifi-iface[0]",
    // option ssid and value "My.Net".
    out = Path{};
    std::size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
        out.value.assign(text.substr(eq + 1));
        out.has_value = true;
        text = text.substr(0, eq);
    }
    std::string_view parts[3];
    int n = 0;
    for (;;) {
        std::size_t dot = text.find('.');
        // The count is checked before a part is stored, so a fourth dot-separated part is a parse
        // error.
        if (n == 3)
            return make_error(Err::parse);
        parts[n++] = text.substr(0, dot);
        if (dot == std::string_view::npos)
            break;
        text = text.substr(dot + 1);
    }
    out.package.assign(parts[0]);
    if (n > 1) {
        out.section.assign(parts[1]);
        out.has_section = true;
    }
    if (n > 2) {
        out.option.assign(parts[2]);
        out.has_option = true;
    }
    if (!valid_package_name(out.package))
        return make_error(Err::parse);
    // A section that is not a plain name is not refused but marked extended; resolve decides
    // whether that form is allowed.
    if (out.has_section && !valid_name(out.section))
        out.extended = true;
    if (out.has_option && !valid_name(out.option))
        return make_error(Err::parse);
    if (out.has_value && !valid_value(out.value))
        return make_error(Err::parse);
    return {};
}

namespace {

// @type[N] / @[N], N negative counts from the end. Sets *index to -1 when there is no such section.
Error find_extended(const Package& p, std::string_view sec, int* index)
{
    *index = -1;
    if (sec.empty() || sec[0] != '@')
        return make_error(Err::inval);
    std::size_t open = sec.find('[', 1);
    if (open == std::string_view::npos)
        return make_error(Err::inval);
    std::size_t close = sec.find(']', open + 1);
    if (close == std::string_view::npos || close + 1 != sec.size())
        return make_error(Err::inval);
    std::string_view type = sec.substr(1, open - 1);
    std::string num(sec.substr(open + 1, close - open - 1));
    char* endp = nullptr;
    errno = 0;
    // The end-pointer check refuses an index with trailing text, such as "@t[1x]".
    long idx = std::strtol(num.c_str(), &endp, 10);
    if (*endp != '\0')
        return make_error(Err::inval);
    if (!type.empty() && !valid_type(type))
        return make_error(Err::inval);

    // A negative index counts from the end: with three matching sections, [-1] becomes 2, the last
    // one. Below -count it stays negative and matches nothing.
    if (idx < 0) {
        long count = 0;
        for (const Section& s : p.sections)
            if (type.empty() || s.type == type)
                ++count;
        idx += count;
    }
    long c = 0;
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
        if (!type.empty() && p.sections[i].type != type)
            continue;
        if (c == idx) {
            *index = static_cast<int>(i);
            return {};
        }
        ++c;
    }
    // A well-formed reference with no matching section is not an error; *index stays -1.
    return {};
}

}  // namespace

Error resolve(const Package& p, Path& path, Target& t, bool allow_extended)
{
    t = Target{};
    if (!path.has_section) {
        t.complete = true;
        return {};
    }
    if (path.extended) {
        // replay passes false, so change lines that still hold an @type[N] form are refused with
        // inval.
        if (!allow_extended)
            return make_error(Err::inval);
        if (Error e = find_extended(p, path.section, &t.section))
            return e;
        if (t.section < 0)
            return {};
        // The path now names the real section, so any change recorded from it carries the name,
        // not the @type[N] form.
        path.section = p.sections[t.section].name;
        path.extended = false;
    } else {
        t.section = find_section(p, path.section);
        if (t.section < 0)
            return {};
    }
    if (path.has_option) {
        t.option = find_option(p.sections[t.section], path.option);
        if (t.option < 0)
            return {};
    }
    t.complete = true;
    return {};
}

// ---- edits ---------------------------------------------------------------------------------

namespace {

// Copies the path's section and optional option and value; with no log nothing is recorded.
void record(ChangeLog* log, ChangeKind kind, const Path& path, const std::string* value)
{
    if (!log)
        return;
    Change c;
    c.kind = kind;
    c.section = path.section;
    if (path.has_option) {
        c.option = path.option;
        c.has_option = true;
    }
    if (value) {
        c.value = *value;
        c.has_value = true;
    }
    log->push_back(std::move(c));
}

// sscanf("%d") as the device's tool uses it: leading blanks, sign, digits; false without digits.
bool scan_int(const std::string& s, long* out)
{
    const char* p = s.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!((*p >= '0' && *p <= '9') ||
          ((*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9')))
        return false;
    *out = std::strtol(p, nullptr, 10);
    return true;
}

}  // namespace

// With a value on a list option, removes one item by index: "network.lan.dns=1" removes the second
// item. A non-numeric or out-of-range index succeeds but changes and records nothing.
Error apply_delete(Package& p, Path& path, Target& t, ChangeLog* log)
{
    if (!t.complete)
        return make_error(Err::notfound);
    if (t.section < 0)
        return make_error(Err::inval);
    Section& s = p.sections[t.section];
    // A value on a plain option, or an empty value, falls through and deletes the whole option.
    if (t.option >= 0 && s.options[t.option].is_list && path.has_value && !path.value.empty()) {
        long index = 0;
        if (!scan_int(path.value, &index))
            return {};
        auto& items = s.options[t.option].items;
        if (index < 0 || static_cast<std::size_t>(index) >= items.size())
            return {};
        record(log, ChangeKind::remove, path, &path.value);
        items.erase(items.begin() + index);
        return {};
    }
    // The change is recorded before the erase, while path and t still describe what is being
    // removed. Afterwards t is reset, so callers are not left holding stale indices.
    record(log, ChangeKind::remove, path, nullptr);
    if (t.option >= 0) {
        s.options.erase(s.options.begin() + t.option);
        t.option = -1;
    } else {
        p.sections.erase(p.sections.begin() + t.section);
        t.section = -1;
    }
    t.complete = false;
    return {};
}

// A non-empty value sets an option, changes a section's type, or creates a section with that type;
// an empty value deletes the target if it exists. A set that matches the current value records
// nothing.
Error apply_set(Package& p, Path& path, Target& t, ChangeLog* log)
{
    if (!path.has_value)
        return make_error(Err::inval);
    // An option can only be set in a section that exists, and a path naming only the package
    // cannot be set.
    if (t.section < 0 && (path.has_option || !path.has_section))
        return make_error(Err::inval);
    // At section level the value is the section type, so it must pass valid_type.
    if (!path.has_option && !path.value.empty() && !valid_type(path.value))
        return make_error(Err::inval);

    if (path.value.empty()) {
        if (!t.complete)
            return {};
        return apply_delete(p, path, t, log);
    }
    if (path.has_option) {
        Section& s = p.sections[t.section];
        if (t.option < 0) {
            Option o;
            o.name = path.option;
            o.value = path.value;
            s.options.push_back(std::move(o));
            t.option = static_cast<int>(s.options.size()) - 1;
        } else {
            Option& o = s.options[t.option];
            // A list option becomes a plain option even when the new text equals an old item.
            if (!o.is_list && o.value == path.value)
                return {};
            o.is_list = false;
            o.items.clear();
            o.value = path.value;
        }
    } else if (t.section < 0) {
        // An @type[N] naming no section creates one literally named so, as the device's tool
        // does; its change line is skipped when read back, so it lasts only for this process.
        Section s;
        s.name = path.section;
        s.type = path.value;
        p.sections.push_back(std::move(s));
        // The counter also advances for named sections, so later anonymous names move on.
        ++p.counter;
        t.section = static_cast<int>(p.sections.size()) - 1;
    } else {
        Section& s = p.sections[t.section];
        if (s.type == path.value)
            return {};
        s.type = path.value;
    }
    t.complete = true;
    record(log, ChangeKind::set, path, &path.value);
    return {};
}

Error apply_add_section(Package& p, std::string_view type, std::string* name, ChangeLog* log)
{
    // Any type text is taken, as by the device's tool (keeping bad types out is the caller's
    // job); a type that is not one word makes the change line fail when read back.
    ++p.counter;
    Section s;
    s.name = anonymous_name(p.counter, type);
    s.type.assign(type);
    s.anonymous = true;
    if (log) {
        Change c;
        c.kind = ChangeKind::add;
        c.section = s.name;
        c.value = s.type;
        c.has_value = true;
        log->push_back(std::move(c));
    }
    if (name)
        *name = s.name;
    p.sections.push_back(std::move(s));
    return {};
}

Error apply_add_list(Package& p, Path& path, Target& t, ChangeLog* log)
{
    if (t.section < 0 || !path.has_value)
        return make_error(Err::inval);
    if (!path.has_option) {
        // Taken and recorded by the device's tool; changes nothing, and is skipped when read back.
        record(log, ChangeKind::list_add, path, &path.value);
        return {};
    }
    Section& s = p.sections[t.section];
    if (t.option >= 0) {
        Option& o = s.options[t.option];
        if (!o.is_list) {
            o.is_list = true;
            o.items.clear();
            o.items.push_back(std::move(o.value));
            o.value.clear();
        }
        o.items.push_back(path.value);
    } else {
        Option o;
        o.name = path.option;
        o.is_list = true;
        o.items.push_back(path.value);
        s.options.push_back(std::move(o));
        t.option = static_cast<int>(s.options.size()) - 1;
    }
    t.complete = true;
    record(log, ChangeKind::list_add, path, &path.value);
    return {};
}

Error apply_del_list(Package& p, Path& path, Target& t, ChangeLog* log)
{
    if (t.section < 0 || !path.has_value)
        return make_error(Err::inval);
    if (!path.has_option || t.option < 0)
        return {};
    Option& o = p.sections[t.section].options[t.option];
    if (!o.is_list)
        return {};
    // Recorded even when no item matches; then every item equal to the value is removed.
    record(log, ChangeKind::list_del, path, &path.value);
    o.items.erase(std::remove(o.items.begin(), o.items.end(), path.value), o.items.end());
    return {};
}

Error apply_rename(Package& p, Path& path, Target& t, ChangeLog* log)
{
    if (!t.complete)
        return make_error(Err::notfound);
    if (t.section < 0 || !path.has_value)
        return make_error(Err::inval);
    // Any name is taken, as by the device's tool, even one a sibling has or one that does not
    // parse (its change line is then skipped when read back): keeping bad names out is the
    // caller's job.
    Section& s = p.sections[t.section];
    // Recorded before the rename, so the change line holds the old path and the new name. The path
    // is then updated so later steps in this call address the renamed entry.
    record(log, ChangeKind::rename, path, &path.value);
    if (t.option >= 0) {
        s.options[t.option].name = path.value;
        path.option = path.value;
    } else {
        s.name = path.value;
        // A renamed section is no longer anonymous, so the export always writes its name.
        s.anonymous = false;
        path.section = path.value;
    }
    return {};
}

Error apply_reorder(Package& p, int section, int pos, ChangeLog* log)
{
    if (section < 0 || static_cast<std::size_t>(section) >= p.sections.size())
        return make_error(Err::notfound);
    // pos is clamped to 0..size-1, with size counted before the erase. For example, with 3
    // sections, moving section 0 to pos 10 gives at 2, which is the end after the erase. The log
    // keeps the unclamped pos.
    std::size_t at = pos <= 0 ? 0 : std::min(static_cast<std::size_t>(pos), p.sections.size() - 1);
    if (at == static_cast<std::size_t>(section))
        return {};  // already there: nothing moves and nothing is recorded
    Section s = std::move(p.sections[section]);
    p.sections.erase(p.sections.begin() + section);
    if (log) {
        Change c;
        c.kind = ChangeKind::reorder;
        c.section = s.name;
        c.value = std::to_string(pos);
        c.has_value = true;
        log->push_back(std::move(c));
    }
    p.sections.insert(p.sections.begin() + static_cast<long>(at), std::move(s));
    return {};
}

// Builds a path from one change line and runs the matching apply_* step with no log, so replaying
// records nothing again.
Error replay(Package& p, const Change& c)
{
    Path path;
    path.package = p.name;
    path.section = c.section;
    path.has_section = true;
    if (c.has_option) {
        path.option = c.option;
        path.has_option = true;
    }
    if (c.has_value) {
        path.value = c.value;
        path.has_value = true;
    }
    Target t;
    if (Error e = resolve(p, path, t, false))
        return e;
    switch (c.kind) {
    case ChangeKind::reorder:
        if (!t.complete)
            return make_error(Err::notfound);
        // The recorded position is read back as an unsigned decimal and narrowed to int.
        return apply_reorder(p, t.section, static_cast<int>(std::strtoul(c.value.c_str(), nullptr, 10)),
                             nullptr);
    case ChangeKind::rename:
        return apply_rename(p, path, t, nullptr);
    case ChangeKind::remove:
        return apply_delete(p, path, t, nullptr);
    case ChangeKind::list_add:
        return apply_add_list(p, path, t, nullptr);
    case ChangeKind::list_del:
        return apply_del_list(p, path, t, nullptr);
    case ChangeKind::add:
    case ChangeKind::set: {
        Error e = apply_set(p, path, t, nullptr);
        // The section made by an add line is marked anonymous again, so the export leaves its
        // generated name out unless asked for it.
        if (!e && c.kind == ChangeKind::add && !c.has_option && t.section >= 0)
            p.sections[t.section].anonymous = true;
        return e;
    }
    }
    // Reached only for a kind value outside the enumerators handled above.
    return make_error(Err::unknown);
}

// ---- written forms -------------------------------------------------------------------------

namespace {

// Shell-style quoting inside single quotes: each ' becomes '\'' (close the quote, an escaped
// quote, reopen). For example, it's becomes it'\''s.
void append_escaped(std::string& out, std::string_view v)
{
    std::size_t from = 0;
    for (;;) {
        std::size_t q = v.find('\'', from);
        if (q == std::string_view::npos) {
            out.append(v.substr(from));
            return;
        }
        out.append(v.substr(from, q - from));
        out += "'\\''";
        from = q + 1;
    }
}

}  // namespace

// Writes an optional "package" line, then each section after a blank line, with anonymous names
// left out unless name_anonymous is set. A list is written one line per item, so an empty list
// writes nothing. Option names go out bare.
void export_package(const Package& p, bool header, bool name_anonymous, std::string& out)
{
    if (header) {
        out += "package ";
        append_escaped(out, p.name);
        out += '\n';
    }
    for (const Section& s : p.sections) {
        out += "\nconfig ";
        // Types go out bare, as on the device; one that would not read back bare is quoted.
        if (s.type.find_first_of("'\"\\#;") == std::string::npos) {
            out += s.type;
        } else {
            out += '\'';
            append_escaped(out, s.type);
            out += '\'';
        }
        if (!s.anonymous || name_anonymous) {
            out += " '";
            append_escaped(out, s.name);
            out += '\'';
        }
        out += '\n';
        for (const Option& o : s.options) {
            if (!o.is_list) {
                out += "\toption ";
                out += o.name;
                out += " '";
                append_escaped(out, o.value);
                out += "'\n";
                continue;
            }
            for (const std::string& item : o.items) {
                out += "\tlist ";
                out += o.name;
                out += " '";
                append_escaped(out, item);
                out += "'\n";
            }
        }
    }
    out += '\n';
}

// One line per change: a prefix for the kind (none for set), then
// package.section[.option]='value'. For example, a set gives "wireless.radio0.channel='6'", and a
// whole-entry remove gives "-network.wan".
void format_change(std::string_view package, const Change& c, std::string& out)
{
    switch (c.kind) {
    case ChangeKind::remove: out += '-'; break;
    case ChangeKind::rename: out += '@'; break;
    case ChangeKind::add: out += '+'; break;
    case ChangeKind::reorder: out += '^'; break;
    case ChangeKind::list_add: out += '|'; break;
    case ChangeKind::list_del: out += '~'; break;
    case ChangeKind::set: break;
    }
    out += package;
    out += '.';
    out += c.section;
    if (c.has_option) {
        out += '.';
        out += c.option;
    }
    // A remove that carries a list index keeps its ='N' part.
    if (c.kind == ChangeKind::remove && !c.has_value) {
        out += '\n';
        return;
    }
    out += "='";
    append_escaped(out, c.value);
    out += "'\n";
}

}  // namespace uci
