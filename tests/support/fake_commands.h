// Recording command runner for unit tests: keeps every command line in order and answers reads
// from canned output. Commands given to `passthrough` prefixes really run (e.g. the uci stand-in
// against a temp store), so the store changes as on the device.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/commands.h"

class RecordingRunner : public CommandRunner {
public:
    std::vector<std::string> commands;
    std::map<std::string, std::string> outputs;  // exact command line -> its standard output
    std::vector<std::string> passthrough;         // command prefixes to run for real
    std::string shell_prefix;                     // prepended to passed-through commands
    std::string tmp_root;                         // passed-through ">/tmp/..." writes go below it

    void run(const std::string& command) override {
        commands.push_back(command);
        if (passes(command)) real_.run(shell_prefix + local(command));
    }
    std::optional<std::string> read(const std::string& command) override {
        commands.push_back(command);
        if (passes(command)) return real_.read(shell_prefix + local(command));
        auto it = outputs.find(command);
        if (it == outputs.end()) return std::nullopt;
        return it->second;
    }
    void clear() { commands.clear(); }

private:
    // "/sbin/uci ..." is the same tool as "uci ..." (the shell function of shell_prefix).
    std::string local(std::string command) const {
        if (command.rfind("/sbin/uci ", 0) == 0) command.erase(0, 6);
        size_t redirect = command.find(">/tmp/");
        if (!tmp_root.empty() && redirect != std::string::npos) command.insert(redirect + 1, tmp_root);
        return command;
    }
    bool passes(const std::string& command) const {
        for (const auto& p : passthrough)
            if (command.rfind(p, 0) == 0) return true;
        return false;
    }
    ShellRunner real_;
};
