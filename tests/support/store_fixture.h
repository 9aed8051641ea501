// A configuration store in a temp dir, wired as the device's: config_get reads it in process and
// `uci` commands run by the agent (also as /sbin/uci) go to the real uci tool against it, so writes, pending changes
// and commits behave as on the device. Every command is also recorded; interfaces are a fake
// kernel's (none until a test adds them).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/agent.h"
#include "tests/support/fake_commands.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/temp_dir.h"

class StoreFixture : public ::testing::Test {
protected:
    StoreFixture() {
        agent.dev.commands = &runner;
        agent.dev.kernel = &kernel;
        agent.dev.root = root.path();
        agent.dev.config_dir = root.file("/etc/config");
        agent.dev.save_dir = root.file("/tmp/.uci");
        root.write("/etc/config/.keep", "");
        root.write("/tmp/.uci/.keep", "");
        runner.passthrough = {"uci ", "/sbin/uci "};
        runner.tmp_root = root.path();
        runner.shell_prefix = std::string("uci() { ") + UCI_TOOL + " -c '" + agent.dev.config_dir +
                              "' -t '" + agent.dev.save_dir + "' \"$@\"; }; ";
    }

    // Writes a package file.
    void package(const std::string& name, const std::string& content) {
        root.write("/etc/config/" + name, content);
    }
    std::string committed(const std::string& name) const { return root.read("/etc/config/" + name); }
    std::string pending(const std::string& name) const { return root.read("/tmp/.uci/" + name); }
    // Reads a value through the agent's own read path.
    std::string get(const char* path, int size = 256) const;
    // Commands run since the last clear, without the uci writes (the restart sequence).
    std::vector<std::string> non_uci_commands() const {
        std::vector<std::string> out;
        for (const auto& c : runner.commands)
            if (c.rfind("uci ", 0) != 0) out.push_back(c);
        return out;
    }

    TempDir root;
    RecordingRunner runner;
    FakeKernel kernel;
    Agent agent;
};
