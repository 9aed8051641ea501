// The system service's write side over a temp store, a recording runner and a fake kernel: the
// device settings and their commit, the sub-path and action dispatch, every action's commands and
// system calls in order (recorded, never made), and the refusals that must leave nothing run,
// nothing signalled and nothing staged: hostile file names, damaged or foreign archives.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "services/base/base.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Entries the fake kernel writes for its restart and power-off calls. They are compared as text
// only.
const std::string kRestart = "reboot(0x01234567)";
const std::string kPowerOff = "reboot(0x4321FEDC)";
// kOk is what post() appends when a handler returns 0.
const std::string kOk = result_envelope(0, "OK");
const std::string kFormatError = result_envelope(3, "FORMAT ERROR");
// The backup name has the form backup_archive_name gives, with no zero padding.
const std::string kBackup = "backup-2026121-22:8:43.tar.gz";

class SystemActions : public StoreFixture {
protected:
    // Pointing the kernel's log at the runner's list puts system calls and commands into one
    // ordered sequence, so expected sequences can mix both.
    SystemActions() { kernel.log = &runner.commands; }
    // Seeds a system package in mode 1 with the reset button enabled, plus a firmware image and a
    // backup archive in the temp /tmp. Tests that need a clean store call it again.
    void SetUp() override {
        package("system", "config system\n\toption hardver 'AP3200-XD V1.0'\n\toption sys_mode '1'\n"
                          "\toption rst_disabled '0'\n\toption sysdevgroup 'default'\n\toption sysdevname 'lobby'\n");
        root.write("/tmp/fw.bin", "image");
        root.write("/tmp/" + kBackup, "archive");
    }
    // Calls the POST handler over the fixture's agent and adds the router's OK for a 0 result.
    HandlerResult post(const std::string& sub, const std::string& doc) {
        HandlerResult r = call_post(agent, system_post, sub, doc);
        // The router's answer to a handler's 0.
        if (r.rc == 0) r.reply += kOk;
        return r;
    }
    // Every action is posted to /active inside a SYSTEM element.
    HandlerResult act(const std::string& inner) { return post("/active", "<SYSTEM>" + inner + "</SYSTEM>"); }
    // A refusal must leave four things untouched: no command, no kernel call, no uncommitted
    // system change and no mode switch.
    void expect_nothing_done(const std::string& why) {
        EXPECT_TRUE(runner.commands.empty()) << why;
        EXPECT_TRUE(kernel.calls.empty()) << why;
        EXPECT_EQ(pending("system"), "") << why;
        EXPECT_EQ(agent.mode_switch, 0) << why;
    }
    // "echo listed" runs only if tar succeeds. A listing whose last line is the mark therefore
    // shows the archive was read to its end.
    std::string listing_command(const std::string& name) { return "/bin/tar -tzf /tmp/" + name + " && echo listed"; }
};

TEST_F(SystemActions, DeviceSettingsAreStoredAndCommitted) {
    // Expected commands, quoted the way the handler stores values.
    const std::string kRst = "uci set system.@system[0].rst_disabled=\"1\"";
    const std::string kGroup = "uci set system.@system[0].sysdevgroup=\"floor2\"";
    const std::string kName = "uci set system.@system[0].sysdevname=\"hall\"";
    const struct {
        const char* doc;
        Lines commands;
    } cases[] = {
        // The reset button alone is committed too, or it would be lost at the next restart.
        {"<RST_BT_DISABLE>1</RST_BT_DISABLE>", {kRst, "echo rst > /tmp/kkk", "uci commit system"}},
        {"<SYSDEVGROUP>floor2</SYSDEVGROUP><SYSDEVNAME>hall</SYSDEVNAME>", {kGroup, kName, "uci commit system"}},
        {"<SYSDEVNAME>hall</SYSDEVNAME><RST_BT_DISABLE>1</RST_BT_DISABLE><SYSDEVGROUP>floor2</SYSDEVGROUP>",
         {kRst, "echo rst > /tmp/kkk", kGroup, kName, "uci commit system"}},
    };
    // SetUp rewrites the store before every case, so each case starts from the seeded values.
    for (const auto& c : cases) {
        SetUp();
        runner.clear();
        // The reset-button setting comes first whatever its place in the document, followed by the
        // marker file. The group and name follow it, and a single commit ends the sequence.
        HandlerResult r = post("/basic", std::string("<SYSTEM>") + c.doc + "</SYSTEM>");
        EXPECT_EQ(r.rc, 0) << c.doc;
        EXPECT_EQ(r.reply, kOk) << c.doc;
        EXPECT_EQ(runner.commands, c.commands) << c.doc;
        EXPECT_EQ(pending("system"), "") << c.doc;
    }
    // These checks see the last case's values, now in the committed store.
    EXPECT_NE(committed("system").find("option rst_disabled '1'"), std::string::npos);
    EXPECT_NE(committed("system").find("option sysdevname 'hall'"), std::string::npos);
    EXPECT_TRUE(kernel.calls.empty());
}

// Nothing is stored unless the reset button is given or the group and name come together. Either
// one alone counts as nothing to store: the handler returns 1 and sends no reply.
TEST_F(SystemActions, DeviceSettingsWithNothingToStoreGetNoReply) {
    for (const char* doc : {"<SYSTEM/>", "<SYSTEM><SYSDEVNAME>hall</SYSDEVNAME></SYSTEM>",
                            "<SYSTEM><SYSDEVGROUP>floor2</SYSDEVGROUP></SYSTEM>"}) {
        HandlerResult r = post("/basic", doc);
        EXPECT_EQ(r.rc, 1) << doc;
        EXPECT_EQ(r.reply, "") << doc;
        expect_nothing_done(doc);
    }
    // A value the store could not keep whole is refused before anything is stored.
    HandlerResult r = post("/basic", "<SYSTEM><RST_BT_DISABLE>1&#10;</RST_BT_DISABLE></SYSTEM>");
    // The decoded newline fails the free-text check, so FORMAT ERROR is answered and nothing is
    // stored.
    EXPECT_EQ(r.reply, kFormatError);
    expect_nothing_done("control character");
}

// Unknown sub-paths answer "Invalid service". An unknown, miscased or empty action answers "NO
// SERVICE". A malformed body answers FORMAT ERROR before any sub-path is considered. By POST,
// "/act" selects /active and "/b" selects /basic.
TEST_F(SystemActions, SubPathsAndActionsAreMatchedAsDocumented) {
    const struct {
        const char* sub;
        const char* doc;
        std::string reply;
    } cases[] = {
        {"", "<SYSTEM/>", result_envelope(1, "Invalid service")},
        {"/basicx", "<SYSTEM/>", result_envelope(1, "Invalid service")},
        {"/reboot", "<SYSTEM><ACT>Reboot</ACT></SYSTEM>", result_envelope(1, "Invalid service")},
        // The body is checked before the sub-path.
        {"/reboot", "<SYSTEM><ACT>", kFormatError},
        {"/active", "<SYSTEM><ACT>Reboot", kFormatError},
        {"/active", "<SYSTEM/>", result_envelope(1, "NO SERVICE")},
        {"/active", "<SYSTEM><ACT>reboot</ACT></SYSTEM>", result_envelope(1, "NO SERVICE")},
        {"/active", "<SYSTEM><ACT>Rebootx</ACT></SYSTEM>", result_envelope(1, "NO SERVICE")},
        {"/active", "<SYSTEM><ACT></ACT></SYSTEM>", result_envelope(1, "NO SERVICE")},
        // A leading part of a name selects it.
        {"/act", "<SYSTEM><ACT>Nothing</ACT></SYSTEM>", result_envelope(1, "NO SERVICE")},
        {"/b", "<SYSTEM/>", ""},
    };
    // Every case, whatever it answers, must leave nothing done.
    for (const auto& c : cases) {
        HandlerResult r = post(c.sub, c.doc);
        EXPECT_EQ(r.reply, c.reply) << c.sub << " " << c.doc;
        expect_nothing_done(std::string(c.sub) + " " + c.doc);
    }
}

// Reboot runs the reboot command and then the restart call, while Poweroff makes only the
// power-off call. Reset sends signal 15 to all processes, erases /overlay and restarts. Upgrade
// adds -n only for a SAVE_CFG that reads as 0, so "0" and "00" drop the configuration while a
// missing value or "1" keeps it.
TEST_F(SystemActions, ActionsRunTheirCommandsAndSystemCallsInOrder) {
    const struct {
        std::string inner;
        Lines sequence;
    } cases[] = {
        {"<ACT>Reboot</ACT>", {"/sbin/reboot -n -f", kRestart}},
        {"<ACT>Poweroff</ACT>", {kPowerOff}},
        // Every other process is asked to end before the flash is erased under it.
        {"<ACT>Reset</ACT>", {"kill_all(15)", "/bin/rm -rf /overlay/*", kRestart}},
        {"<ACT>Upgrade</ACT><URL>fw.bin</URL>", {"/sbin/sysupgrade /tmp/fw.bin", kRestart}},
        {"<ACT>Upgrade</ACT><URL>fw.bin</URL><SAVE_CFG>1</SAVE_CFG>", {"/sbin/sysupgrade /tmp/fw.bin", kRestart}},
        {"<ACT>Upgrade</ACT><URL>fw.bin</URL><SAVE_CFG>0</SAVE_CFG>", {"/sbin/sysupgrade -n /tmp/fw.bin", kRestart}},
        {"<ACT>Upgrade</ACT><URL>fw.bin</URL><SAVE_CFG>00</SAVE_CFG>", {"/sbin/sysupgrade -n /tmp/fw.bin", kRestart}},
        // The archive is listed whole before anything is unpacked over the root.
        {"<ACT>Restore</ACT><URL>" + kBackup + "</URL>",
         {listing_command(kBackup), "/bin/tar -C / -xzvf /tmp/" + kBackup, kRestart}},
    };
    // The fake listing ends with the mark and holds only members under etc/, so the restore goes
    // ahead to unpacking.
    runner.outputs[listing_command(kBackup)] = "etc/config/\netc/config/system\netc/config/network\nlisted\n";
    for (const auto& c : cases) {
        runner.clear();
        kernel.calls.clear();
        HandlerResult r = act(c.inner);
        // The device is going down: no reply.
        EXPECT_EQ(r.rc, 1) << c.inner;
        EXPECT_EQ(r.reply, "") << c.inner;
        EXPECT_EQ(runner.commands, c.sequence) << c.inner;
        // No action stages a change in the system package.
        EXPECT_EQ(pending("system"), "") << c.inner;
    }
}

// A restart refused with EPERM is answered under code 5 with the error's text. This holds for
// every action that restarts, and Reset is among them.
TEST_F(SystemActions, ARefusedRestartIsAnswered) {
    kernel.reboot_error = EPERM;
    runner.outputs[listing_command(kBackup)] = "etc/config/system\nlisted\n";
    for (const char* inner : {"<ACT>Reboot</ACT>", "<ACT>Poweroff</ACT>", "<ACT>Reset</ACT>",
                              "<ACT>Upgrade</ACT><URL>fw.bin</URL>"}) {
        HandlerResult r = act(inner);
        EXPECT_EQ(r.rc, 5) << inner;
        EXPECT_EQ(r.reply, result_envelope(5, "Operation not permitted")) << inner;
    }
    // Without a kernel seam nothing runs at all.
    agent.dev.kernel = nullptr;
    runner.clear();
    HandlerResult r = act("<ACT>Reset</ACT>");
    EXPECT_EQ(r.reply, result_envelope(5, "Function not implemented"));
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(SystemActions, FileNamesOutsideTmpOrForTheShellAreRefusedBeforeAnythingRuns) {
    const std::string kTooLong(256, 'a');
    // A file with the 255-character name exists, so the final upgrade finds it.
    root.write("/tmp/" + std::string(255, 'a'), "image");
    // Each name is refused either because it leaves /tmp or carries a character the shell would
    // act on. "&amp;" and "&#10;" are decoded to "&" and a newline before the name is checked.
    const char* names[] = {"",         "../etc/passwd", "sub/fw.bin", "/tmp/fw.bin", "..",   ".",
                           "fw..bin",  "fw.bin;reboot", "$(reboot)",  "`reboot`",    "a b",  "fw.bin|sh",
                           "fw'.bin",  "fw.bin&amp;",   "*",          "fw\\.bin",    "~root", "fw.bin&#10;"};
    for (const char* action : {"Restore", "Upgrade"}) {
        for (const char* name : names) {
            HandlerResult r = act(std::string("<ACT>") + action + "</ACT><URL>" + name + "</URL>");
            EXPECT_EQ(r.reply, kFormatError) << action << " " << name;
            expect_nothing_done(std::string(action) + " " + name);
        }
        // A missing URL is a format error like a bad one.
        HandlerResult missing = act(std::string("<ACT>") + action + "</ACT>");
        EXPECT_EQ(missing.reply, kFormatError) << action;
        // 256 characters is one past the bound and is refused. 255 is accepted below.
        HandlerResult too_long = act(std::string("<ACT>") + action + "</ACT><URL>" + kTooLong + "</URL>");
        EXPECT_EQ(too_long.reply, kFormatError) << action;
        // A name that is not there (or a directory) is not a file to act on.
        HandlerResult none = act(std::string("<ACT>") + action + "</ACT><URL>none.bin</URL>");
        EXPECT_EQ(none.reply, result_envelope(5, "No such file or directory")) << action;
        root.write("/tmp/dir/x", "");
        HandlerResult dir = act(std::string("<ACT>") + action + "</ACT><URL>dir</URL>");
        EXPECT_EQ(dir.reply, result_envelope(5, "Is a directory")) << action;
        expect_nothing_done(action);
    }
    // The longest name that fits the bound is taken as it is.
    runner.outputs.clear();
    // The 255-character name is taken whole, with no truncation, into the sysupgrade command.
    HandlerResult r = act("<ACT>Upgrade</ACT><URL>" + std::string(255, 'a') + "</URL>");
    EXPECT_EQ(runner.commands, (Lines{"/sbin/sysupgrade /tmp/" + std::string(255, 'a'), kRestart}));
    EXPECT_EQ(r.reply, "");
}

// The cases refuse empty text, words, a leading blank, hex, a sign and a decimal point.
// 12345678901 lies past the 32-bit range and is refused too.
TEST_F(SystemActions, SaveConfigMustBeANumber) {
    // Anything but a number would otherwise read as 0 and throw the configuration away.
    for (const char* save : {"", "no", " 0", "0x1", "-1", "1.0", "12345678901"}) {
        HandlerResult r = act(std::string("<ACT>Upgrade</ACT><URL>fw.bin</URL><SAVE_CFG>") + save + "</SAVE_CFG>");
        EXPECT_EQ(r.reply, kFormatError) << save;
        expect_nothing_done(save);
    }
}

// For each listing the restore stops after the listing command, with "Invalid archive" under code
// 5 and no kernel call. That covers no mark, a mark that is not last, no members, and a member
// outside etc/, holding "..", or absolute.
TEST_F(SystemActions, ARestoreArchiveThatDoesNotListCleanlyIsNotUnpacked) {
    const struct {
        const char* why;
        std::optional<std::string> listing;
    } cases[] = {
        {"tar failed part way (damaged or cut archive)", "etc/config/system\n"},
        {"tar could not be started", std::nullopt},
        {"nothing in it", "listed\n"},
        {"a member outside etc/", "etc/config/system\nusr/sbin/apagent\nlisted\n"},
        {"a member climbing out", "etc/../bin/sh\nlisted\n"},
        {"a member climbing out at the end", "etc/config/..\nlisted\n"},
        {"an absolute member", "/etc/config/system\nlisted\n"},
        {"the mark not last", "listed\netc/config/system\n"},
    };
    for (const auto& c : cases) {
        runner.clear();
        runner.outputs.clear();
        // The case with no listing registers no output for the listing command.
        if (c.listing) runner.outputs[listing_command(kBackup)] = *c.listing;
        HandlerResult r = act("<ACT>Restore</ACT><URL>" + kBackup + "</URL>");
        EXPECT_EQ(r.reply, result_envelope(5, "Invalid archive")) << c.why;
        EXPECT_EQ(runner.commands, Lines{listing_command(kBackup)}) << c.why;
        EXPECT_TRUE(kernel.calls.empty()) << c.why;
    }
}

// A missing MODE is a format error. 0 and 6 lie outside the accepted values and 1 is the mode
// already stored, so each answers OK and changes nothing. 3 is stored and committed and recorded
// in mode_switch, with no kernel call.
TEST_F(SystemActions, ModeNeedsANumberAndIgnoresOthers) {
    HandlerResult missing = act("<ACT>Mode</ACT>");
    EXPECT_EQ(missing.reply, kFormatError);
    for (const char* mode : {"0", "6", "abc", "", "1"}) {
        HandlerResult r = act(std::string("<ACT>Mode</ACT><MODE>") + mode + "</MODE>");
        EXPECT_EQ(r.reply, kOk) << mode;
        expect_nothing_done(mode);
    }
    HandlerResult r = act("<ACT>Mode</ACT><MODE>3</MODE>");
    EXPECT_EQ(r.reply, kOk);
    EXPECT_EQ(agent.mode_switch, 3);
    EXPECT_EQ(get("system.@system[0].sys_mode"), "3");
    EXPECT_EQ(pending("system"), "");
    EXPECT_TRUE(kernel.calls.empty());
}

// Accepted names use letters, digits and . - : + , = @ % _, and may start or end with a dot.
// Refused are the empty name, "." and "..", any "..", slashes, blanks and tabs, shell characters
// and non-ASCII bytes.
TEST(TmpFileName, AcceptsPlainNamesOnly) {
    for (const char* ok : {"fw.bin", "backup-2026121-22:8:43.tar.gz", "a+b,c=d@e%f_g", ".hidden", "x."})
        EXPECT_TRUE(is_tmp_file_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a..b", "a/b", "/a", "a b", "a\tb", "a;b", "a$b", "a'b", "a\"b",
                            "a\\b", "a*b", "a?b", "a~b", "a!b", "a#b", "a(b", "a<b", "a>b", "a&b", "a|b", "\xc3\xa9"})
        EXPECT_FALSE(is_tmp_file_name(bad)) << bad;
}

} // namespace
