// The `uci` command: reads, changes and commits the configuration store the way the device's
// tool does, including its messages, output forms and exit statuses.
#include "platform/uci/store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>
#include <unistd.h>

namespace {

// Command codes. run_cmd holds them in an int so that -1 can stand for a name missing from its
// table, which ends as status 255.
enum Cmd {
    CMD_GET, CMD_SET, CMD_ADD_LIST, CMD_DEL_LIST, CMD_DEL, CMD_RENAME, CMD_REVERT, CMD_REORDER,
    CMD_SHOW, CMD_CHANGES, CMD_EXPORT, CMD_COMMIT, CMD_IMPORT, CMD_ADD, CMD_HELP,
};

// Settings that main fills from the options before any command runs; every command reads them.
// do_batch sets in_batch so that a batch line cannot start another batch.
struct Cli {
    uci::Context ctx;
    uci::Options opts;
    const char* appname = "uci";
    std::string delimiter = " ";
    FILE* input = stdin;
    bool quiet = false;
    bool show_ext = true;
    bool nocommit = false;  // -P
    bool merge = false;
    bool in_batch = false;
};

Cli cli;

void usage()
{
    std::fprintf(stderr,
        "Usage: %s [<options>] <command> [<arguments>]\n\n"
        "Commands:\n"
        "\tbatch\n"
        "\texport     [<config>]\n"
        "\timport     [<config>]\n"
        "\tchanges    [<config>]\n"
        "\tcommit     [<config>]\n"
        "\tadd        <config> <section-type>\n"
        "\tadd_list   <config>.<section>.<option>=<string>\n"
        "\tdel_list   <config>.<section>.<option>=<string>\n"
        "\tshow       [<config>[.<section>[.<option>]]]\n"
        "\tget        <config>.<section>[.<option>]\n"
        "\tset        <config>.<section>[.<option>]=<value>\n"
        "\tdelete     <config>[.<section>[[.<option>][=<id>]]]\n"
        "\trename     <config>.<section>[.<option>]=<name>\n"
        "\trevert     <config>[.<section>[.<option>]]\n"
        "\treorder    <config>.<section>=<position>\n"
        "\n"
        "Options:\n"
        "\t-c <path>  set the search path for config files (default: /etc/config)\n"
        "\t-C <path>  set the search path for config override files (default: /var/run/uci)\n"
        "\t-d <str>   set the delimiter for list values in uci show\n"
        "\t-f <file>  use <file> as input instead of stdin\n"
        "\t-m         when importing, merge data into an existing package\n"
        "\t-n         name unnamed sections on export (default)\n"
        "\t-N         don't name unnamed sections\n"
        "\t-p <path>  add a search path for config change files\n"
        "\t-P <path>  add a search path for config change files and use as default\n"
        "\t-t <path>  set save path for config change files\n"
        "\t-q         quiet mode (don't print error messages)\n"
        "\t-s         force strict mode (stop on parser errors, default)\n"
        "\t-S         disable strict mode\n"
        "\t-X         do not use extended syntax on 'show'\n"
        "\n",
        cli.appname);
}

void report(const uci::Error& e)
{
    // -q silences only the messages that pass through here. Usage text, option errors and
    // non-strict warnings still print.
    if (cli.quiet)
        return;
    std::fprintf(stderr, "%s: %s\n", cli.appname, uci::error_text(e).c_str());
}

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Shell single quoting: each ' inside becomes '\'' so the result can be pasted back into a shell.
// For example, it's becomes 'it'\''s'.
void append_quoted(std::string& o, const std::string& v)
{
    o += '\'';
    for (char c : v) {
        if (c == '\'')
            o += "'\\''";
        else
            o += c;
    }
    o += '\'';
}

// get passes quote false and show passes true. In both, a list item holding a space, tab, CR or LF
// is quoted, so the delimiter stays unambiguous. For the items a and "b c" with the default
// delimiter, get prints a 'b c' and show prints 'a' 'b c'.
void append_value(std::string& o, const uci::Option& opt, bool quote)
{
    if (!opt.is_list) {
        if (quote)
            append_quoted(o, opt.value);
        else
            o += opt.value;
        o += '\n';
        return;
    }
    bool sep = false;
    for (const std::string& item : opt.items) {
        if (sep)
            o += cli.delimiter;
        if (!quote && item.find_first_of(" \t\r\n") == std::string::npos)
            o += item;
        else
            append_quoted(o, item);
        sep = true;
    }
    o += '\n';
}

void append_option(std::string& o, const uci::Package& p, const std::string& ref, const uci::Option& opt)
{
    o += p.name;
    o += '.';
    o += ref;
    o += '.';
    o += opt.name;
    o += '=';
    append_value(o, opt, true);
}

void append_section(std::string& o, const uci::Package& p, const std::string& ref, const uci::Section& s)
{
    o += p.name;
    o += '.';
    o += ref;
    o += '=';
    o += s.type;
    o += '\n';
    for (const uci::Option& opt : s.options)
        append_option(o, p, ref, opt);
}

// An anonymous section is shown as @type[idx], where idx counts every earlier section of the same
// type, named or not. After one named interface section, the first anonymous interface is
// therefore @interface[1]. With -X its stored name is used instead.
void show_package(const uci::Package& p)
{
    std::string o;
    std::vector<std::pair<std::string, int>> seen_types;  // type -> sections of it so far
    for (const uci::Section& s : p.sections) {
        int idx = 0;
        bool found = false;
        for (auto& [type, count] : seen_types) {
            if (type == s.type) {
                // count++ hands out the current count as this section's index and moves the count
                // on for the next section of the type.
                idx = count++;
                found = true;
                break;
            }
        }
        if (!found)
            seen_types.emplace_back(s.type, 1);
        std::string ref = s.name;
        if (cli.show_ext && s.anonymous)
            ref = "@" + s.type + "[" + std::to_string(idx) + "]";
        append_section(o, p, ref, s);
    }
    out(o);
}

void show_changes(const uci::Package& p, const std::vector<uci::Change>& changes)
{
    std::string o;
    for (const uci::Change& c : changes) {
        // Only deletions are marked; additions, renames and reorders read as plain settings.
        const char* prefix = "";
        const char* op = "=";
        switch (c.kind) {
        case uci::ChangeKind::remove: prefix = "-"; break;
        case uci::ChangeKind::list_add: op = "+="; break;
        case uci::ChangeKind::list_del: op = "-="; break;
        case uci::ChangeKind::rename:
        case uci::ChangeKind::add:
        case uci::ChangeKind::reorder:
        case uci::ChangeKind::set: break;
        }
        o += prefix;
        o += p.name;
        o += '.';
        o += c.section;
        if (c.has_option) {
            o += '.';
            o += c.option;
        }
        // A removal names only its target; every other change carries its value, quoted.
        if (c.kind != uci::ChangeKind::remove) {
            o += op;
            append_quoted(o, c.value);
        }
        o += '\n';
    }
    out(o);
}

// sscanf("%d") result: 1 number, 0 no number, -1 nothing but blanks.
int scan_int(const std::string& s)
{
    const char* p = s.c_str();
    // The blanks skipped are space and \t through \r, the C isspace set. Only the character after
    // an optional sign is looked at, so "  " gives -1, "x" gives 0 and "-7" gives 1.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (!*p)
        return -1;
    if (*p == '-' || *p == '+')
        ++p;
    return (*p >= '0' && *p <= '9') ? 1 : 0;
}

int section_cmd(Cmd cmd, int argc, char** argv)
{
    // argv[0] is the command word and argv[1] the path, so exactly two words are accepted. 255 is
    // the status that main answers with the usage text; inside a batch it is dropped.
    if (argc != 2)
        return 255;
    uci::Path path;
    if (uci::Error e = uci::parse_path(argv[1], path)) {
        report(e);
        return 1;
    }

    // get and revert load the package without changing it, and the path must resolve first.
    // Reverting a path that does not exist is therefore reported the same way as a failed get.
    if (cmd == CMD_GET || cmd == CMD_REVERT) {
        uci::Package p;
        uci::Target t;
        uci::Error e = uci::load(cli.ctx, path.package, cli.opts, p);
        if (!e)
            e = uci::resolve(p, path, t);
        if (e) {
            report(e);
            return 1;
        }
        // A path carrying =value is not a target for get or revert; it fails with status 1 and no
        // message.
        if (path.has_value)
            return 1;
        if (cmd == CMD_REVERT) {
            // The result of revert is not checked; the command succeeds once the path has
            // resolved.
            uci::revert(cli.ctx, path.package, path.has_section ? &path.section : nullptr,
                        path.has_option ? &path.option : nullptr);
            return 0;
        }
        if (!t.complete) {
            report(uci::make_error(uci::Err::notfound));
            return 1;
        }
        // A path that names only the package prints nothing and succeeds.
        if (t.section < 0)
            return 0;
        std::string o;
        const uci::Section& s = p.sections[t.section];
        // A section prints its type. An option prints its value unquoted, with list items joined
        // by the -d delimiter.
        if (t.option < 0) {
            o = s.type;
            o += '\n';
        } else {
            append_value(o, s.options[t.option], false);
        }
        out(o);
        return 0;
    }

    bool silent_failure = false;
    // Every change goes through uci::mutate, which hands the lambda a package and its change log.
    // The path is copied into ptr so that resolve works on the lambda's own copy.
    uci::Error e = uci::mutate(cli.ctx, path.package, cli.opts,
        [&](uci::Package& p, uci::ChangeLog& log) -> uci::Error {
            uci::Path ptr = path;
            uci::Target t;
            if (uci::Error r = uci::resolve(p, ptr, t))
                return r;
            switch (cmd) {
            case CMD_SET:
                return uci::apply_set(p, ptr, t, &log);
            case CMD_ADD_LIST:
                return uci::apply_add_list(p, ptr, t, &log);
            case CMD_DEL_LIST:
                return uci::apply_del_list(p, ptr, t, &log);
            case CMD_RENAME:
                return uci::apply_rename(p, ptr, t, &log);
            case CMD_REORDER:
                // reorder needs a section and a =position. The position is read with strtoul, so a
                // value that is not a number becomes position 0.
                if (t.section < 0 || !ptr.has_value)
                    return uci::make_error(uci::Err::notfound);
                return uci::apply_reorder(p, t.section,
                    static_cast<int>(std::strtoul(ptr.value.c_str(), nullptr, 10)), &log);
            case CMD_DEL:
                // A delete value that does not start with a digit (after blanks and an optional
                // sign) fails with status 1 and no message; silent_failure keeps the code after
                // mutate from reporting it. A blank value, where scan_int returns -1, goes on to
                // apply_delete.
                if (ptr.has_value && scan_int(ptr.value) == 0) {
                    silent_failure = true;
                    return uci::make_error(uci::Err::inval);
                }
                return uci::apply_delete(p, ptr, t, &log);
            default:
                return uci::make_error(uci::Err::unknown);
            }
        });
    if (silent_failure)
        return 1;
    if (e) {
        report(e);
        return 1;
    }
    return 0;
}

int package_cmd(Cmd cmd, const char* tuple)
{
    uci::Path path;
    if (uci::Error e = uci::parse_path(tuple, path)) {
        report(e);
        return 1;
    }
    uci::Package p;
    std::vector<uci::Change> seen;
    uci::Target t;
    // Only changes passes a list, which load fills with the package's changes.
    uci::Error e = uci::load(cli.ctx, path.package, cli.opts, p, cmd == CMD_CHANGES ? &seen : nullptr);
    if (!e)
        e = uci::resolve(p, path, t);
    if (e) {
        report(e);
        return 1;
    }
    switch (cmd) {
    case CMD_CHANGES:
        show_changes(p, seen);
        break;
    case CMD_COMMIT:
        // With -P, commit writes nothing and succeeds.
        if (cli.nocommit)
            return 0;
        if (uci::Error r = uci::commit(cli.ctx, p.name, cli.opts)) {
            report(r);
            return 1;
        }
        break;
    case CMD_EXPORT: {
        std::string o;
        uci::export_package(p, true, cli.opts.export_names, o);
        out(o);
        break;
    }
    case CMD_SHOW: {
        if (!t.complete) {
            report(uci::make_error(uci::Err::notfound));
            return 1;
        }
        if (t.section < 0) {
            show_package(p);
            break;
        }
        const uci::Section& s = p.sections[t.section];
        std::string o;
        // A section or option named directly is shown under its stored name, not as @type[idx] as
        // in a whole-package show.
        if (t.option < 0)
            append_section(o, p, s.name, s);
        else
            append_option(o, p, s.name, s.options[t.option]);
        out(o);
        break;
    }
    default:
        break;
    }
    return 0;
}

int package_cmds(Cmd cmd, int argc, char** argv)
{
    // With no argument the command runs over every package. One argument names a package or path;
    // more is a usage error.
    if (argc > 2)
        return 255;
    if (argc == 2)
        return package_cmd(cmd, argv[1]);
    std::vector<std::string> names;
    if (uci::Error e = uci::list_packages(cli.ctx, names)) {
        report(e);
        return 1;
    }
    // A failure in one package is reported, but the command still returns 0.
    for (const std::string& name : names)
        package_cmd(cmd, name.c_str());
    return 0;
}

int do_add(int argc, char** argv)
{
    if (argc != 3)
        return 255;
    std::string name;
    std::string type = argv[2];
    uci::Error e = uci::mutate(cli.ctx, argv[1], cli.opts,
        [&](uci::Package& p, uci::ChangeLog& log) {
            return uci::apply_add_section(p, type, &name, &log);
        });
    // A package name no file could have is "Entry not found" here, as for a missing package.
    if (e.code == uci::Err::inval)
        e = uci::make_error(uci::Err::notfound);
    if (e) {
        report(e);
        // The exit status is the error's code value itself, not the 1 the other commands return.
        return static_cast<int>(e.code);
    }
    std::printf("%s\n", name.c_str());
    return 0;
}

bool read_input(std::string& text)
{
    char buf[65536];
    size_t n;
    // Reads to EOF in 64 KiB pieces. Only a stream error counts as failure, so empty input gives
    // an empty text.
    while ((n = std::fread(buf, 1, sizeof buf, cli.input)) > 0)
        text.append(buf, n);
    return !std::ferror(cli.input);
}

int do_import(int argc, char** argv)
{
    if (argc > 2)
        return 255;
    std::string name;
    // Without a package name, -m has nothing to merge into, so it is a usage error.
    bool named = argc == 2;
    if (named)
        name = argv[1];
    else if (cli.merge)
        return 255;

    std::string text;
    if (!read_input(text)) {
        report(uci::make_error(uci::Err::io));
        return 1;
    }
    uci::ParseOptions po;
    po.strict = cli.opts.strict;
    po.warn = cli.opts.warn;

    // -m first parses the input into the existing package through its change log. Only a notfound
    // error falls through to a plain import, which writes the input as a new package.
    if (cli.merge) {
        uci::Error e = uci::mutate(cli.ctx, name, cli.opts,
            [&](uci::Package& p, uci::ChangeLog& log) {
                uci::Merge m{&p, &log};
                std::vector<uci::Package> unused;
                return uci::parse_import(text, nullptr, po, unused, &m);
            });
        if (!e)
            return 0;
        // No package to merge into: the input becomes the package.
        if (e.code != uci::Err::notfound) {
            report(e);
            return 1;
        }
    }

    std::vector<uci::Package> packages;
    uci::Error e = uci::parse_import(text, named ? &name : nullptr, po, packages, nullptr);
    // A parse error stops before any package is written. A write error ends the loop, and packages
    // already written stay written.
    for (const uci::Package& p : packages) {
        if (e)
            break;
        e = uci::write_package(cli.ctx, p, cli.opts);
    }
    if (e) {
        report(e);
        return 1;
    }
    return 0;
}

int run_cmd(int argc, char** argv);

int do_batch()
{
    std::string text;
    if (!read_input(text)) {
        report(uci::make_error(uci::Err::io));
        return 1;
    }
    std::vector<std::vector<std::string>> lines;
    uci::split_batch(text, lines);
    // With in_batch set, a line whose command is batch skips the early return in run_cmd; since
    // batch is not in the table, it ends as 255.
    cli.in_batch = true;
    for (std::vector<std::string>& words : lines) {
        if (words.empty())
            continue;
        // exit, in any letter case, ends the batch. The commands' statuses are not collected, and
        // the batch returns 0.
        if (strcasecmp(words[0].c_str(), "exit") == 0)
            break;
        std::vector<char*> args;
        for (std::string& w : words)
            args.push_back(w.data());
        // args ends with a null like a real argv. Its pointers refer into words, which outlives
        // the call.
        args.push_back(nullptr);
        run_cmd(static_cast<int>(words.size()), args.data());
        // Flushing after each command keeps stdout in command order, with the stderr messages
        // between the outputs.
        std::fflush(stdout);
    }
    cli.in_batch = false;
    return 0;
}

int run_cmd(int argc, char** argv)
{
    const char* name = argv[0];
    struct Entry {
        const char* name;
        int cmd;
    };
    static const Entry table[] = {
        {"show", CMD_SHOW},       {"changes", CMD_CHANGES}, {"export", CMD_EXPORT},
        {"commit", CMD_COMMIT},   {"get", CMD_GET},         {"set", CMD_SET},
        {"ren", CMD_RENAME},      {"rename", CMD_RENAME},   {"revert", CMD_REVERT},
        {"reorder", CMD_REORDER}, {"del", CMD_DEL},         {"delete", CMD_DEL},
        {"import", CMD_IMPORT},   {"help", CMD_HELP},       {"add", CMD_ADD},
        {"add_list", CMD_ADD_LIST}, {"del_list", CMD_DEL_LIST},
    };
    if (strcasecmp(name, "batch") == 0 && !cli.in_batch)
        return do_batch();
    int cmd = -1;
    for (const Entry& e : table) {
        // Command names match in any letter case; ren and rename are aliases, and so are del and
        // delete.
        if (strcasecmp(name, e.name) == 0) {
            cmd = e.cmd;
            break;
        }
    }
    switch (cmd) {
    case CMD_ADD_LIST:
    case CMD_DEL_LIST:
    case CMD_GET:
    case CMD_SET:
    case CMD_DEL:
    case CMD_RENAME:
    case CMD_REVERT:
    case CMD_REORDER:
        return section_cmd(static_cast<Cmd>(cmd), argc, argv);
    case CMD_SHOW:
    case CMD_EXPORT:
    case CMD_COMMIT:
    case CMD_CHANGES:
        return package_cmds(static_cast<Cmd>(cmd), argc, argv);
    case CMD_IMPORT:
        return do_import(argc, argv);
    case CMD_ADD:
        return do_add(argc, argv);
    case CMD_HELP:
        usage();
        return 0;
    default:
        return 255;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    cli.appname = argv[0] ? argv[0] : "uci";
    // getopt prints nothing itself. The : at the start of the option string makes a missing
    // argument return ':' instead of '?', so both option messages below come from this code.
    opterr = 0;
    int c;
    // '+': options end at the command, as on the device (musl's getopt does not permute).
    while ((c = getopt(argc, argv, "+:c:d:f:mnNp:P:qsSt:X")) != -1) {
        switch (c) {
        case 'c':
            cli.ctx.confdir = optarg;
            break;
        case 'd':
            cli.delimiter = optarg;
            break;
        case 'f':
            if (cli.input != stdin) {
                std::perror("uci");
                return 1;
            }
            cli.input = std::fopen(optarg, "r");
            if (!cli.input) {
                // The device's tool prints this one without a newline.
                std::fprintf(stderr, "uci: %s", std::strerror(errno));
                return 1;
            }
            break;
        case 'm':
            cli.merge = true;
            break;
        case 'n':
            cli.opts.export_names = true;
            break;
        case 'N':
            cli.opts.export_names = false;
            break;
        case 'p':
            cli.ctx.overlay_dirs.emplace_back(optarg);
            break;
        case 'P':
            // -P keeps the previous save directory as one more search path, makes the new path the
            // save directory, and turns commit into a no-op.
            cli.ctx.overlay_dirs.push_back(cli.ctx.savedir);
            cli.ctx.savedir = optarg;
            cli.nocommit = true;
            break;
        case 'q':
            cli.quiet = true;
            break;
        case 's':
            cli.opts.strict = true;
            break;
        case 'S':
            cli.opts.strict = false;
            // Non-strict mode prints parse errors as warnings on stderr, even with -q.
            cli.opts.warn = [](const uci::Error& e) {
                std::fprintf(stderr, "%s\n", uci::error_text(e).c_str());
            };
            break;
        case 't':
            cli.ctx.savedir = optarg;
            break;
        case 'X':
            cli.show_ext = false;
            break;
        case ':':
            std::fprintf(stderr, "%s: option requires an argument: %c\n", cli.appname, optopt);
            usage();
            // Option errors print the usage text but still exit with 0.
            return 0;
        default:
            std::fprintf(stderr, "%s: unrecognized option: %c\n", cli.appname, optopt);
            usage();
            return 0;
        }
    }
    // After this, argv[0] is the command word, as run_cmd and the command handlers expect.
    argc -= optind;
    argv += optind;
    if (argc < 1) {
        usage();
        return 0;
    }
    int ret = run_cmd(argc, argv);
    if (cli.input != stdin)
        std::fclose(cli.input);
    // A status of 255 from the command means bad arguments or an unknown command. It adds the
    // usage text and is also the exit status.
    if (ret == 255)
        usage();
    return ret;
}
