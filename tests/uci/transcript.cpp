// Runs `uci` transcripts: each case gets a fresh directory with config/ and changes/, and `uci`
// is a shell function that always passes -c and -t into it, so no case can reach /etc/config or
// /tmp/.uci. Format (see *.t):
//   ### name            starts a case
//   <<< path            writes the following "| " lines to path
//   >>> path            the file must hold exactly the following "| " lines
//   --- path            the file must not exist
//   $ command           runs in sh; "> " lines continue it (here-documents)
//   | text  /  ! text   expected stdout / stderr lines ("|" / "!" alone: empty line)
//   [N]                 expected exit status (0 when absent)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Absolute path of the uci binary, set once in main before any case runs; every Case links its
// bin/uci to it, and the absolute path keeps that link valid from inside the temp directory.
std::string g_uci;
int g_failures = 0;

struct Line {
    int number;
    std::string text;
};

// rfind starting at position 0 can only match at the very start, so this is a prefix test that
// never scans the rest of s.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Sets *exists from whether the open succeeded and returns "" for a missing file, so callers need
// *exists to tell a missing file from an empty one.
std::string read_file(const std::string& path, bool* exists)
{
    std::ifstream f(path, std::ios::binary);
    *exists = static_cast<bool>(f);
    std::stringstream ss;
    if (f)
        ss << f.rdbuf();
    return ss.str();
}

// Creates every parent directory of path but not the last component, which is the file itself. For
// "/tmp/d/a/b/f" it tries /tmp, /tmp/d, /tmp/d/a and /tmp/d/a/b; errors such as EEXIST are
// ignored.
void mkdirs(const std::string& path)
{
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// Forks /bin/rm -rf and waits for it. The "--" keeps a directory name beginning with '-' from
// being read as an option, and 127 marks a failed exec.
void remove_tree(const std::string& dir)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/rm", "rm", "-rf", "--", dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int st;
    ::waitpid(pid, &st, 0);
}

// Indents each line as "    |text" and flags a missing final newline. For example, "a\nb" gives "
// |a", "    |b", "    (no newline at end)", so contents that differ only in the last newline still
// show up as different.
std::string show(const std::string& s)
{
    std::string o;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        o += "    |" + l + "\n";
    if (!s.empty() && s.back() != '\n')
        o += "    (no newline at end)\n";
    return o;
}

// One transcript case with its own directory. Checks record failures through fail and keep going,
// and the destructor removes the directory when the case ends.
class Case {
public:
    Case(std::string file, std::string name) : file_(std::move(file)), name_(std::move(name))
    {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/uci-transcript-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::mkdir((dir_ + "/bin").c_str(), 0755);
        ::mkdir((dir_ + "/config").c_str(), 0755);
        // run puts $T/bin first on PATH, so `command uci` in the script resolves to this link.
        if (::symlink(g_uci.c_str(), (dir_ + "/bin/uci").c_str()) != 0)
            fail(0, "cannot link the uci binary");
    }
    ~Case()
    {
        // Setting UCI_TRANSCRIPT_KEEP leaves the directory in place and prints its path, so a
        // failed case can be inspected.
        if (!std::getenv("UCI_TRANSCRIPT_KEEP"))
            remove_tree(dir_);
        else
            std::cerr << "kept " << dir_ << "\n";
    }

    void fail(int line, const std::string& what)
    {
        ++g_failures;
        failed_ = true;
        std::cerr << file_ << ":" << line << ": [" << name_ << "] " << what << "\n";
    }

    void write(int line, const std::string& path, const std::string& content)
    {
        std::string full = dir_ + "/" + path;
        // Creates only the missing parents; the ofstream below creates the file itself, truncating
        // any earlier content.
        mkdirs(full);
        std::ofstream f(full, std::ios::binary | std::ios::trunc);
        f << content;
        if (!f)
            fail(line, "cannot write " + path);
    }

    // Compares byte for byte. Expected content comes from collect, which ends every line with
    // "\n", so it is either empty or ends in a newline.
    void expect_file(int line, const std::string& path, const std::string& content)
    {
        bool exists;
        std::string got = read_file(dir_ + "/" + path, &exists);
        if (!exists)
            fail(line, path + " does not exist");
        else if (got != content)
            fail(line, path + " differs\n  expected:\n" + show(content) + "  got:\n" + show(got));
    }

    void expect_absent(int line, const std::string& path)
    {
        // lstat rather than stat, so a dangling symlink still counts as existing.
        struct stat st;
        if (::lstat((dir_ + "/" + path).c_str(), &st) == 0)
            fail(line, path + " exists");
    }

    void run(int line, const std::string& cmd, const std::string& out, const std::string& err, int status)
    {
        // The uci function calls `command uci`, which skips the function itself, so it does not
        // recurse. This makes every uci call in cmd, including those in here-documents and
        // subshells, get -c and -t inside the case directory.
        std::string script =
            "T='" + dir_ + "'\ncd \"$T\" || exit 99\nPATH=\"$T/bin:$PATH\"\n"
            "uci() { command uci -c \"$T/config\" -t \"$T/changes\" \"$@\"; }\n" + cmd + "\n";
        std::string out_path = dir_ + "/.stdout", err_path = dir_ + "/.stderr";
        pid_t pid = ::fork();
        if (pid == 0) {
            // stdin is /dev/null, so a command that reads input gets end of file instead of
            // blocking on the test runner's own stdin.
            int in = ::open("/dev/null", O_RDONLY);
            int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A signal maps to 128 plus its number, as in the shell; for example, SIGKILL (9) reports
        // 137.
        int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        bool exists;
        // The capture files live in the case directory and are removed right after reading, so
        // they do not linger past this command.
        std::string got_out = read_file(out_path, &exists);
        std::string got_err = read_file(err_path, &exists);
        ::unlink(out_path.c_str());
        ::unlink(err_path.c_str());
        // Only the first line of the command heads a failure message, so here-document bodies
        // don't crowd the output.
        std::string head = "$ " + cmd.substr(0, cmd.find('\n'));
        // Stdout, stderr and status are checked independently, so a single command can report up
        // to three failures.
        if (got_out != out)
            fail(line, head + "\n  stdout expected:\n" + show(out) + "  got:\n" + show(got_out));
        if (got_err != err)
            fail(line, head + "\n  stderr expected:\n" + show(err) + "  got:\n" + show(got_err));
        if (code != status)
            fail(line, head + "\n  exit status " + std::to_string(code) + ", expected " +
                           std::to_string(status));
    }

    bool failed() const { return failed_; }

private:
    std::string file_, name_, dir_;
    bool failed_ = false;
};

// Content of a "| " / "! " style line.
std::string body(const std::string& l) { return l.size() > 1 ? l.substr(2) : std::string(); }

// Returns 1 when the file cannot be read, when it has text outside a case, or when any case
// failed. In the text-outside-a-case case, any cases already run are not summarized.
int run_file(const std::string& file)
{
    std::ifstream in(file);
    if (!in) {
        std::cerr << "cannot read " << file << "\n";
        return 1;
    }
    std::vector<Line> lines;
    std::string l;
    int n = 0;
    while (std::getline(in, l))
        lines.push_back({++n, l});

    int cases = 0, failed = 0;
    std::size_t i = 0;
    while (i < lines.size()) {
        // Only lines before the first case reach this branch, because the inner loop consumes
        // everything up to the next "### ". Blank lines and '#' lines are allowed here; a line
        // such as "#x" is a comment, not a case.
        if (!starts(lines[i].text, "### ")) {
            if (!lines[i].text.empty() && !starts(lines[i].text, "#")) {
                std::cerr << file << ":" << lines[i].number << ": text outside a case\n";
                return 1;
            }
            ++i;
            continue;
        }
        // Constructed once per case and destroyed at the end of this iteration, so each case's
        // directory is removed before the next case starts.
        Case c(file, lines[i].text.substr(4));
        ++cases;
        ++i;
        while (i < lines.size() && !starts(lines[i].text, "### ")) {
            const std::string& t = lines[i].text;
            int at = lines[i].number;
            // i moves past the directive first, so collect and the continuation loop start on the
            // line that follows it.
            ++i;
            // Takes consecutive lines that are the mark alone or the mark plus a space. For
            // example, "| a", "|", "| b" yields "a\n\nb\n". A line such as "|x" ends the block and
            // is then reported as an unknown line.
            auto collect = [&](char mark) {
                std::string content;
                while (i < lines.size() && !lines[i].text.empty() && lines[i].text[0] == mark &&
                       (lines[i].text.size() == 1 || lines[i].text[1] == ' ')) {
                    content += body(lines[i].text) + "\n";
                    ++i;
                }
                return content;
            };
            if (starts(t, "<<< ")) {
                c.write(at, t.substr(4), collect('|'));
            } else if (starts(t, ">>> ")) {
                c.expect_file(at, t.substr(4), collect('|'));
            } else if (starts(t, "--- ")) {
                c.expect_absent(at, t.substr(4));
            } else if (starts(t, "$ ")) {
                std::string cmd = t.substr(2);
                // Joins continuation lines with "\n" and drops their "> ", so a here-document
                // reaches sh intact.
                while (i < lines.size() && (starts(lines[i].text, "> ") || lines[i].text == ">")) {
                    cmd += "\n" + body(lines[i].text);
                    ++i;
                }
                std::string out, err;
                int status = 0;
                // Stdout and stderr blocks may alternate; each kind is concatenated in the order
                // it appears. Since the two streams are captured to separate files, their relative
                // order is never checked.
                for (;;) {
                    if (i < lines.size() && !lines[i].text.empty() && lines[i].text[0] == '|' &&
                        (lines[i].text.size() == 1 || lines[i].text[1] == ' '))
                        out += collect('|');
                    else if (i < lines.size() && !lines[i].text.empty() && lines[i].text[0] == '!' &&
                             (lines[i].text.size() == 1 || lines[i].text[1] == ' '))
                        err += collect('!');
                    else
                        break;
                }
                // "[2]" gives 2. atoi reads the digits after '[', so non-numeric text such as
                // "[x]" gives 0. The "[" prefix guarantees the line is non-empty, which makes
                // back() valid.
                if (i < lines.size() && starts(lines[i].text, "[") && lines[i].text.back() == ']') {
                    status = std::atoi(lines[i].text.c_str() + 1);
                    ++i;
                }
                c.run(at, cmd, out, err, status);
            } else if (t.empty() || starts(t, "#")) {
                continue;
            } else {
                // An unknown line fails the case but parsing continues, so later checks in the
                // same case still run.
                c.fail(at, "unknown transcript line: " + t);
            }
        }
        if (c.failed())
            ++failed;
    }
    // Printed for every readable file that contains no text outside a case, whether its cases
    // passed or not.
    std::cout << file << ": " << cases - failed << "/" << cases << " cases passed\n";
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: uci_transcript UCI_BINARY TRANSCRIPT...\n";
        return 2;
    }
    // realpath fails early on a missing binary and gives an absolute target for the per-case
    // symlinks.
    char* real = ::realpath(argv[1], nullptr);
    if (!real) {
        std::cerr << argv[1] << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    g_uci = real;
    std::free(real);
    int rc = 0;
    // Every transcript runs even after one fails; OR-ing the 0/1 results makes the exit status 1
    // if any file failed.
    for (int i = 2; i < argc; ++i)
        rc |= run_file(argv[i]);
    return rc;
}
