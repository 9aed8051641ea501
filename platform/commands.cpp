// The shell seam: every device tool, init script and `uci` command goes through here.
#include "platform/commands.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include "platform/unique_fd.h"

namespace {

// Owns a forked child until it has been waited for.
class ChildProcess {
public:
    // pid_ comes straight from fork: positive for a child, -1 when the fork failed.
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    // Waiting in the destructor reaps the child on every return path once a ChildProcess leaves
    // scope.
    ~ChildProcess() { wait(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool started() const { return pid_ > 0; }
    void wait() {
        if (pid_ <= 0) return;
        int status;
        // waitpid is retried only when a signal interrupts it; any other error ends the wait, and
        // clearing pid_ makes a second wait do nothing.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// Forks /bin/sh -c command; in the child, stdout becomes out_fd when it is given.
pid_t spawn_shell(const std::string& command, int out_fd, int close_fd) {
    // argv is built before fork so the child needs no allocation.
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (out_fd >= 0) {
            if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
            // The original descriptor is closed after dup2 unless it already was stdout, leaving a
            // single copy.
            if (out_fd != STDOUT_FILENO) close(out_fd);
        }
        // In read() this is the pipe's read end, which the child has no use for.
        if (close_fd >= 0) close(close_fd);
        execv("/bin/sh", const_cast<char* const*>(argv));
        // Reached only when execv fails; 127 is the shell's status for a command that could not
        // run, and _exit skips the parent's atexit handlers and stdio flush.
        _exit(127);
    }
    return pid;
}

} // namespace

void ShellRunner::run(const std::string& command) {
    // The ChildProcess destructor waits at the end of this function, so run returns only after the
    // command has ended.
    ChildProcess child(spawn_shell(command, -1, -1));
}

std::optional<std::string> ShellRunner::read(const std::string& command) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd shell; dup2 gives the child's stdout copy
    // without the flag.
    if (pipe2(fds, O_CLOEXEC) < 0) return std::nullopt;
    UniqueFd rd(fds[0]), wr(fds[1]);
    ChildProcess child(spawn_shell(command, wr.get(), rd.get()));
    // The parent closes its write end before reading, so read sees end-of-file once the child side
    // has closed; otherwise the loop would never end.
    wr.reset();
    // A failed fork gives nullopt, distinct from a command that printed nothing.
    if (!child.started()) return std::nullopt;
    std::string out;
    char buf[4096];
    // Reads to end-of-file; EINTR retries, and any other error ends the loop with what was read so
    // far.
    for (;;) {
        ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return out;
}

// Each piece is at most width - 1 bytes; "abcdef\n" with width 4 gives "abc", "def" and "\n".
std::vector<std::string> output_lines(const std::string& output, size_t width) {
    std::vector<std::string> lines;
    // Width 0 or 1 leaves no room for a byte beside fgets' terminator, so no lines are returned.
    if (width < 2) return lines;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t nl = output.find('\n', pos);
        size_t end = nl == std::string::npos ? output.size() : nl + 1;
        size_t take = std::min(end - pos, width - 1);
        lines.push_back(output.substr(pos, take));
        pos += take;
    }
    return lines;
}

std::string first_line(const std::optional<std::string>& output, size_t width) {
    if (!output) return {};
    auto lines = output_lines(*output, width);
    if (lines.empty()) return {};
    std::string line = std::move(lines.front());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// For example, "a b" becomes 'a b' and it's becomes 'it'\''s'.
std::string shell_quote(std::string_view value) {
    auto ordinary = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._-:/@+,=%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    bool plain = true;
    for (unsigned char c : value) plain = plain && ordinary(c);
    if (plain) return std::string(value);
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string dquote_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // For example, a$b becomes a\$b, which the shell turns back into a$b inside double quotes.
        if (c == '`' || c == '$' || c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}
