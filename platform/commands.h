// Running the device's tools through its shell. Two ways, as every caller relies on them:
// "run" waits for the command and ignores its status and output (output goes to our stdout);
// "read" captures the command's standard output. Tests swap in a recording fake.
#pragma once
#include <optional>
#include <string>
#include <vector>

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs the command line through /bin/sh -c and waits for it to end.
    virtual void run(const std::string& command) = 0;
    // Runs the command line through /bin/sh -c and returns its whole standard output,
    // or nothing when the command could not be started.
    virtual std::optional<std::string> read(const std::string& command) = 0;
};

// The real runner: fork, exec /bin/sh -c, wait. Children get default signal dispositions.
class ShellRunner final : public CommandRunner {
public:
    void run(const std::string& command) override;
    std::optional<std::string> read(const std::string& command) override;
};

// First line of a command's output without its "\n", cut to width - 1 bytes (as fgets into a
// buffer of that width would give it). Empty when there is no output.
std::string first_line(const std::optional<std::string>& output, size_t width);

// Splits output into lines as successive fgets calls into a buffer of `width` bytes would:
// a line longer than width - 1 arrives in pieces. Each piece keeps its "\n" if it had one.
std::vector<std::string> output_lines(const std::string& output, size_t width);

// Quotes a request value for a command line. A value made only of ordinary characters (letters,
// digits and . _ - : / @ + , = %, or nothing at all) is returned unchanged, so the command reads
// exactly as the device's documented command; anything else is wrapped in single quotes with '
// written as '\'' so the shell sees one literal word.
std::string shell_quote(std::string_view value);

// Escapes a value for a double-quoted shell word: a backslash before each of ` $ \ and ".
std::string dquote_escape(std::string_view value);
