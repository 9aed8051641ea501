// Reader for package files and change files. Both use shell-like words: single quotes are
// literal, a backslash keeps the next character (or joins lines), quotes may span lines.
// Positions in parse errors count from the start of the logical line, as the device reports them.
#include "platform/uci/store.h"

#include <cstdlib>

namespace uci {
namespace {

// Matches the characters std::isspace accepts in the "C" locale, without depending on the current
// locale.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks the text one logical line at a time. A logical line is one or more physical lines, joined
// by a backslash at a line end or by a quote left open. The span [start, end) grows as getln()
// adds lines, and p moves through it.
struct Lexer {
    std::string_view src;
    std::size_t next = 0;     // first unread physical line
    std::size_t start = 0;    // start of the logical line
    std::size_t end = 0;      // end of what is readable of it (a comment cuts it short)
    std::size_t p = 0;        // cursor
    std::size_t removed = 0;  // line-continuation characters dropped before the cursor
    int line = 0;             // newlines read so far
    bool stop = false;        // a ';' ended the current command
    Error err;
    std::string scratch;

    explicit Lexer(std::string_view s) : src(s) {}

    // Column for error reports, with joined line ends left out. For example, with start 10, p 25
    // and 2 characters removed, this gives 13.
    std::size_t byte() const { return p - start - removed; }

    // Records a parse error at the cursor and returns false, so callers can write `return
    // fail(...)`.
    bool fail(const char* reason)
    {
        err = Error{Err::parse, reason, line, byte()};
        return false;
    }

    // Appends the next physical line to the logical one.
    bool getln()
    {
        // Returns false when no physical line is left. Otherwise it moves end past the next
        // newline, or to the end of the text if the last line has none. `line` counts only the
        // newlines that were actually read.
        if (next >= src.size())
            return false;
        std::size_t nl = src.find('\n', next);
        if (nl == std::string_view::npos) {
            end = src.size();
        } else {
            end = nl + 1;
            ++line;
        }
        next = end;
        return true;
    }

    // Starts a fresh logical line at the first unread physical line, clearing the column offset
    // and any ';' stop left from the line before.
    bool begin_line()
    {
        if (next >= src.size())
            return false;
        start = p = end = next;
        removed = 0;
        stop = false;
        return getln();
    }

    void skip_ws()
    {
        while (p < end && is_space(src[p]))
            ++p;
    }

    // At a backslash. False when it joined the next line (nothing to add).
    bool backslash()
    {
        // Steps past the backslash. If nothing follows it on this line, or only "\n" or a final
        // "\r\n", the line end is counted into `removed`, skipped, and the next physical line is
        // appended. Otherwise p stays on the escaped character, and the caller takes it literally.
        ++p;
        if (p >= end || src[p] == '\n' ||
            (src[p] == '\r' && p + 2 == end && src[p + 1] == '\n')) {
            removed += end - p;
            p = end;
            getln();
            return false;
        }
        return true;
    }

    // No escapes apply inside single quotes. If no closing quote lies before end, the rest of the
    // line, newline included, goes into the word and the next physical line is pulled in. Running
    // out of text is an error.
    bool single_quote(std::string& out)
    {
        for (;;) {
            std::size_t q = src.find('\'', p);
            if (q == std::string_view::npos || q >= end) {
                out.append(src.substr(p, end - p));
                p = end;
                if (!getln())
                    return fail("EOF with unterminated '");
                continue;
            }
            out.append(src.substr(p, q - p));
            p = q + 1;
            return true;
        }
    }

    // A backslash keeps the next character, and a backslash at a line end joins lines without
    // adding anything. A bare newline inside the quotes is kept in the word.
    bool double_quote(std::string& out)
    {
        for (;;) {
            if (p >= end) {
                if (!getln())
                    return fail("EOF with unterminated \"");
                continue;
            }
            char c = src[p];
            if (c == '"') {
                ++p;
                return true;
            }
            if (c == '\\') {
                if (!backslash())
                    continue;
                if (p >= end)
                    continue;
                c = src[p];
            }
            out += c;
            ++p;
        }
    }

    // Builds one word from adjacent quoted and unquoted pieces. For example, ab'c d'"e" gives "abc
    // de". Reading stops at a blank, a ';' or a '#'.
    bool parse_str(std::string& out)
    {
        do {
            if (p >= end)
                break;
            char c = src[p];
            if (c == '\'') {
                ++p;
                if (!single_quote(out))
                    return false;
                continue;
            }
            if (c == '"') {
                ++p;
                if (!double_quote(out))
                    return false;
                continue;
            }
            if (c == '#') {
                // Cuts the logical line at the comment, so the rest of the line is never read,
                // even by later arguments.
                end = p;
                break;
            }
            if (c == ';')  // ends the word, quoted or not: a new statement may follow
                break;
            if (c == '\\') {
                if (!backslash())
                    continue;
                c = src[p];
            }
            // Plain run: take it in one go.
            std::size_t q = p + 1;
            while (q < end) {
                char d = src[q];
                if (is_space(d) || d == '\'' || d == '"' || d == '#' || d == '\\' || d == ';')
                    break;
                ++q;
            }
            out += c;
            out.append(src.substr(p + 1, q - p - 1));
            p = q;
        } while (p < end && !is_space(src[p]));
        // Consumes the single blank after the word. A ';' is left in place so next_arg can see it
        // and end the command.
        if (p < end && src[p] != ';')
            ++p;
        return true;
    }

    // After a ';' every further argument comes back empty, which makes a later required argument
    // fail. An empty quoted word ('') also counts as missing when `required` is set.
    bool next_arg(std::string& out, bool required, bool name, bool package)
    {
        out.clear();
        if (!stop) {
            skip_ws();
            if (p < end && src[p] == ';') {
                ++p;
                stop = true;
            } else if (!parse_str(out)) {
                return false;
            }
        }
        if (required && out.empty())
            return fail("insufficient arguments");
        if (name && !out.empty() && !(package ? valid_package_name(out) : valid_name(out)))
            return fail("invalid character in name field");
        return true;
    }

    // Reads one more word. Extra words are an error only when `strict` is set; otherwise they are
    // dropped without notice.
    bool assert_eol(bool strict)
    {
        if (!next_arg(scratch, false, false, false))
            return false;
        if (!scratch.empty() && strict)
            return fail("too many arguments");
        return true;
    }
};

// Runs the commands of a package file against `pkg`. Which sections keep their options is decided
// in note_section, from ParseOptions::only.
struct FileParser {
    Lexer lx;
    const ParseOptions& opt;
    // False when `package` commands define the packages into `many`. When true, the package name
    // is only validated.
    bool single = true;
    std::vector<Package>* many = nullptr;  // import without a name
    Package* pkg = nullptr;
    // Index in pkg->sections that option and list commands write to, or -1 before the first config
    // command.
    int section = -1;
    ChangeLog* log = nullptr;  // merge import records its edits
    std::string a, b;
    std::size_t word_end = 0;

    // ParseOptions::only, taken apart once.
    std::vector<char> keep;  // per section: store its options
    std::string_view want_name, want_type;
    bool want_any_type = false, want_by_name = false, want_nothing = false;
    long want_index = 0;
    long type_count = 0;

    // Sets up the section filter. A path with no option keeps nothing. A plain section name keeps
    // that section by name. For "@interface[2]", the filter keeps the third section of type
    // "interface", and "@[-1]" takes any type. A malformed bracket, or trailing junk after the
    // number, keeps nothing.
    FileParser(std::string_view text, const ParseOptions& o) : lx(text), opt(o)
    {
        const Path* only = o.only;
        if (!only)
            return;
        if (!only->has_option) {
            want_nothing = true;
        } else if (!only->extended) {
            want_by_name = true;
            want_name = only->section;
        } else {
            // @type[N]: the same checks resolve() makes; anything it would reject keeps nothing.
            std::string_view sec = only->section;
            std::size_t open = sec.find('[', 1);
            std::size_t close = open == std::string_view::npos ? open : sec.find(']', open + 1);
            std::string num;
            char* endp = nullptr;
            if (sec.empty() || sec[0] != '@' || close == std::string_view::npos ||
                close != sec.size() - 1) {
                want_nothing = true;
                return;
            }
            num.assign(sec.substr(open + 1, close - open - 1));
            want_index = std::strtol(num.c_str(), &endp, 10);
            want_type = sec.substr(1, open - 1);
            want_any_type = want_type.empty();
            if (*endp != '\0')
                want_nothing = true;
        }
    }

    // Called once per section, when it is created.
    void note_section(int index)
    {
        // Normally keep.size() already equals index. During a merge, sections that existed before
        // the parse are filled in as kept.
        keep.resize(index, 1);  // sections there before the parse (merge) keep theirs
        const Section& s = pkg->sections[index];
        if (!opt.only) {
            keep.push_back(1);
            return;
        }
        bool k = false;
        if (want_nothing) {
            k = false;
        } else if (want_by_name) {
            // Positive indices count matching sections in file order. With want_index 1 and
            // section types a, b, a filtered on "a", section 0 is skipped and section 2 is kept.
            k = s.name == want_name;
        } else if (want_any_type || s.type == want_type) {
            // A negative index counts from the end, not known yet: keep every candidate.
            k = want_index < 0 || type_count == want_index;
            ++type_count;
        }
        keep.push_back(k ? 1 : 0);
    }

    // Parses one logical line at a time. A parse error outside strict mode is handed to `warn`,
    // cleared, and parsing goes on with the next line. Any other error, or any error in strict
    // mode, stops the parse.
    Error run()
    {
        while (lx.begin_line()) {
            if (line())
                continue;
            if (lx.err.code != Err::parse || opt.strict)
                return lx.err;
            if (opt.warn)
                opt.warn(lx.err);
            lx.err = Error{};
        }
        return {};
    }

    // Handles one or more ';'-separated commands on a logical line. The command word ends only at
    // a blank or a tab. A '#' in place of a command makes the rest of the line a comment.
    bool line()
    {
        std::string_view src = lx.src;
        for (;;) {
            lx.skip_ws();
            if (lx.p >= lx.end)
                return true;
            std::size_t ws = lx.p, q = ws;
            while (q < lx.end && src[q] != ' ' && src[q] != '\t')
                ++q;
            std::string_view w = src.substr(ws, q - ws);
            if (w[0] == '#')
                return true;
            // Commands check their context with the cursor still on the command word, and skip
            // it (and the blank after it) before reading arguments.
            word_end = q < lx.end ? q + 1 : q;
            lx.stop = false;
            bool ok;
            if (w == "p" || w == "package")
                ok = cmd_package();
            else if (w == "c" || w == "config")
                ok = cmd_config();
            else if (w == "o" || w == "option")
                ok = cmd_option(false);
            else if (w == "l" || w == "list")
                ok = cmd_option(true);
            else
                return lx.fail("invalid command");
            if (!ok)
                return false;
            if (!lx.stop)
                return true;
            // The next statement starts right after the ';': a blank there ends the line, and
            // what follows it is not read.
            if (lx.p >= lx.end || is_space(src[lx.p]))
                return true;
        }
    }

    // In multi-package mode a repeated name is an error. emplace_back can move earlier packages in
    // `many`, so `pkg` is pointed again at the new last one, and the current section is reset.
    bool cmd_package()
    {
        lx.p = word_end;
        if (!lx.next_arg(a, true, true, true) || !lx.assert_eol(opt.strict))
            return false;
        if (single)
            return true;
        for (const Package& other : *many) {
            if (other.name == a) {
                lx.err = make_error(Err::duplicate);
                return false;
            }
        }
        many->emplace_back();
        pkg = &many->back();
        pkg->name = a;
        section = -1;
        return true;
    }

    bool cmd_config()
    {
        // Only possible in multi-package mode, before the first package command.
        if (!pkg)
            return lx.fail("attempting to import a file without a package name");
        lx.p = word_end;
        if (!lx.next_arg(a, true, false, false))
            return false;
        if (!valid_type(a))
            return lx.fail("invalid character in type field");
        if (!lx.next_arg(b, false, true, false) || !lx.assert_eol(opt.strict))
            return false;
        // A config with no name adds an anonymous section at the end, which becomes the current
        // one.
        if (b.empty()) {
            apply_add_section(*pkg, a, nullptr, log);
            section = static_cast<int>(pkg->sections.size()) - 1;
            note_section(static_cast<int>(pkg->sections.size()) - 1);
            return true;
        }
        // A named section is created or retyped through apply_set, with the type as the value. The
        // current section index is then read back from `t`. For an existing section the keep
        // decision from its first appearance stands.
        int i = find_section(*pkg, b);
        if (i >= 0 && opt.strict && pkg->sections[i].type != a)
            return lx.fail("section of different type overwrites prior section with same name");
        Path path;
        path.package = pkg->name;
        path.section = b;
        path.has_section = true;
        path.value = a;
        path.has_value = true;
        Target t;
        t.section = i;
        t.complete = i >= 0;
        apply_set(*pkg, path, t, log);
        section = t.section;
        if (i < 0)
            note_section(static_cast<int>(pkg->sections.size()) - 1);
        return true;
    }

    // The option is fully parsed, so syntax errors are still reported, but it is stored only if
    // its section passes the filter.
    bool cmd_option(bool list)
    {
        if (section < 0)
            return lx.fail("option/list command found before the first section");
        lx.p = word_end;
        if (!lx.next_arg(a, true, true, false) || !lx.next_arg(b, false, false, false) ||
            !lx.assert_eol(opt.strict))
            return false;
        if (static_cast<std::size_t>(section) >= keep.size()) // sections that were there before (merge)
            keep.resize(section + 1, 1);
        if (!keep[section])
            return true;
        Section& s = pkg->sections[section];
        int oi = find_option(s, a);
        if (list) {
            if (log)
                log->push_back(Change{ChangeKind::list_add, s.name, a, b, true, true});
            // Tokens are copied, not moved: the buffers keep their capacity for the next line.
            if (oi >= 0) {
                Option& o = s.options[oi];
                if (!o.is_list) {
                    o.is_list = true;
                    o.items.clear();
                    o.items.push_back(std::move(o.value));
                    o.value.clear();
                }
                o.items.push_back(b);
            } else {
                Option& o = new_option(s);
                o.name = a;
                o.is_list = true;
                o.items.push_back(b);
            }
            return true;
        }
        // An option with an empty value changes nothing and logs nothing.
        if (b.empty())
            return true;
        if (oi >= 0) {
            Option& o = s.options[oi];
            // Setting the same value again leaves the change log untouched. A plain value replaces
            // a list entirely.
            if (!o.is_list && o.value == b)
                return true;
            if (log)
                log->push_back(Change{ChangeKind::set, s.name, a, b, true, true});
            o.is_list = false;
            o.items.clear();
            o.value = b;
            return true;
        }
        if (log)
            log->push_back(Change{ChangeKind::set, s.name, a, b, true, true});
        Option& o = new_option(s);
        o.name = a;
        o.value = b;
        return true;
    }

    // Reserves space on the first option, so a section's early options do not reallocate. The
    // returned reference is valid only until the next option is added.
    static Option& new_option(Section& s)
    {
        if (s.options.empty())
            s.options.reserve(16);
        return s.options.emplace_back();
    }
};

// The first character picks the kind of change, and an argument with no prefix is a set. For
// example, "+pkg.sec=type" adds a section. Extended (@type[N]) paths are rejected, and so are
// paths naming another package. A reorder needs a value and no option, a rename needs a valid new
// name, and list changes need an option.
bool parse_change_tuple(std::string_view arg, std::string_view package, Change& c)
{
    c = Change{};
    switch (arg[0]) {
    case '^': c.kind = ChangeKind::reorder; break;
    case '-': c.kind = ChangeKind::remove; break;
    case '@': c.kind = ChangeKind::rename; break;
    case '+': c.kind = ChangeKind::add; break;
    case '|': c.kind = ChangeKind::list_add; break;
    case '~': c.kind = ChangeKind::list_del; break;
    default: c.kind = ChangeKind::set; break;
    }
    if (c.kind != ChangeKind::set)
        arg.remove_prefix(1);
    Path path;
    if (parse_path(arg, path))
        return false;
    if (!path.has_section || path.extended)
        return false;
    switch (c.kind) {
    case ChangeKind::reorder:
        if (!path.has_value || path.has_option)
            return false;
        break;
    case ChangeKind::rename:
        if (!path.has_value || !valid_name(path.value))
            return false;
        break;
    case ChangeKind::list_add:
    case ChangeKind::list_del:
        if (!path.has_option)
            return false;
        break;
    default:
        break;
    }
    if (path.package != package)
        return false;
    c.section = std::move(path.section);
    c.option = std::move(path.option);
    c.has_option = path.has_option;
    c.value = std::move(path.value);
    c.has_value = path.has_value;
    return true;
}

}  // namespace

// Parses into a fresh package named by the caller. `package` commands in the text are checked but
// do not rename it.
Error parse_package(std::string_view text, std::string_view name, const ParseOptions& o, Package& out)
{
    out = Package{};
    out.name.assign(name);
    FileParser fp(text, o);
    fp.pkg = &out;
    return fp.run();
}

// Has three modes. With `merge`, commands edit an existing package and record each change in its
// log. With `name`, they go into a new package appended to `out`. With neither, `package` commands
// in the text create the packages.
Error parse_import(std::string_view text, const std::string* name, const ParseOptions& o,
                   std::vector<Package>& out, Merge* merge)
{
    FileParser fp(text, o);
    if (merge) {
        fp.pkg = merge->pkg;
        fp.log = merge->log;
    } else if (name) {
        out.emplace_back();
        out.back().name = *name;
        fp.pkg = &out.back();
    } else {
        fp.single = false;
        fp.many = &out;
    }
    return fp.run();
}

// Each logical line becomes one entry, whose [begin, end) offsets span all of its physical lines.
// For a blank or comment-only line, this code sets neither ok nor malformed. A lexer failure, such
// as an unterminated quote, marks the line as malformed and uses up the rest of the text.
void parse_changes(std::string_view text, std::string_view package, std::vector<ChangeEntry>& out)
{
    Lexer lx(text);
    std::string arg;
    while (lx.begin_line()) {
        ChangeEntry e;
        e.begin = lx.start;
        bool ok = lx.next_arg(arg, false, false, false);
        // One word a line: anything after it (another word, a ';', a comment) voids the line.
        bool alone = ok && !lx.stop;
        if (alone) {
            lx.skip_ws();
            alone = lx.p >= lx.end;
        }
        e.end = lx.next;
        if (!ok)
            e.malformed = true;
        if (ok && !arg.empty()) {
            e.ok = alone && parse_change_tuple(arg, package, e.change);
            e.malformed = !alone;
        }
        out.push_back(std::move(e));
    }
}

// Splits the text into the words of each logical line. A line's words end at its first empty word
// or at a ';', and a blank line adds an empty list.
void split_batch(std::string_view text, std::vector<std::vector<std::string>>& out)
{
    Lexer lx(text);
    std::string word;
    while (lx.begin_line()) {
        std::vector<std::string> words;
        while (lx.next_arg(word, false, false, false) && !word.empty())
            words.push_back(word);
        out.push_back(std::move(words));
    }
}

}  // namespace uci
