// Start-up tasks: interface names by board, the session area, the SNMP agent configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/snmp_config.h"
#include "core/startup.h"
#include "platform/commands.h"
#include "tests/support/store_fixture.h"

namespace {

using Startup = StoreFixture;

// Hardware versions carrying 9344, 9531 or 9341 get the plain eth0/eth1 names. In these cases the
// number sits at the start, in the middle or stands alone. Any other version, the empty one
// included, gets the VLAN names on eth0 with eth0 as the switch device.
TEST_F(Startup, InterfaceNamesFollowTheHardwareVersion) {
    struct Case {
        const char* hardver;
        InterfaceNames names;
    } cases[] = {
        {"AP-9344-V2", {"eth0", "eth1", "eth0 eth1", "eth1"}},
        {"XX9531SR", {"eth0", "eth1", "eth0 eth1", "eth1"}},
        {"9341", {"eth0", "eth1", "eth0 eth1", "eth1"}},
        {"AP3200-XD", {"eth0.2", "eth0.1", "eth0.1 eth0.2", "eth0"}},
        {"", {"eth0.2", "eth0.1", "eth0.1 eth0.2", "eth0"}},
    };
    // Each case rewrites the system package, so no case sees the previous case's version.
    for (const Case& c : cases) {
        package("system", std::string("config system\n\toption hardver '") + c.hardver + "'\n");
        choose_interface_names(agent);
        EXPECT_EQ(agent.ifnames.wan_ifname, c.names.wan_ifname) << c.hardver;
        EXPECT_EQ(agent.ifnames.lan_ifname, c.names.lan_ifname) << c.hardver;
        EXPECT_EQ(agent.ifnames.lan_bridge_ifnames, c.names.lan_bridge_ifnames) << c.hardver;
        EXPECT_EQ(agent.ifnames.switch_device, c.names.switch_device) << c.hardver;
    }
}

// The configuration is written, as two commands, only when sys_mode is 4 or 5 and the LAN protocol
// is static. Modes 1 to 3, a DHCP LAN and an empty protocol all write nothing.
TEST_F(Startup, SnmpConfigOnlyInManagedModesWithStaticLan) {
    struct Case {
        const char* mode;
        const char* proto;
        bool writes;
    } cases[] = {
        {"1", "static", false}, {"2", "static", false}, {"3", "static", false},
        {"4", "dhcp", false},   {"5", "", false},       {"4", "static", true},
        {"5", "static", true},
    };
    package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.9'\n");
    for (const Case& c : cases) {
        package("system", std::string("config system\n\toption sys_mode '") + c.mode + "'\n");
        package("network", std::string("config interface 'lan'\n\toption proto '") + c.proto + "'\n");
        // The runner is cleared per case so the count covers only this call.
        runner.clear();
        // Skipping the write is not an error: the function returns 0 either way.
        EXPECT_EQ(write_snmp_config(agent), 0);
        EXPECT_EQ(runner.commands.size(), c.writes ? 2u : 0u) << c.mode << " " << c.proto;
    }
}

TEST_F(Startup, SnmpConfigTextAndDefaults) {
    package("system", "config system\n\toption sys_mode '4'\n");
    package("network", "config interface 'lan'\n\toption proto 'static'\n");
    // No enterprise number: all three defaults, whatever the communities hold.
    package("dhcp", "config snmpd 'snmpd'\n\toption ac_addr '10.0.0.9'\n"
                    "\toption rwcommunity 'rw'\n\toption rocommunity 'ro'\n");
    // With no enterprisesid, the default object id and both default communities are used, even
    // though rw and ro are stored.
    write_snmp_config(agent);
    ASSERT_EQ(runner.commands.size(), 2u);
    // The first command echoes the whole file into place. The sysobjectid is the enterprise number
    // placed under .1.3.6.1.4.1 with .100.1.1.1.1.10 after it, and trap2sink is the stored
    // ac_addr.
    EXPECT_EQ(runner.commands[0],
              "echo \"sysobjectid .1.3.6.1.4.1.47219.100.1.1.1.1.10\nagentAddress udp:161\n"
              "sysservices 72\nrwcommunity m4tq8wz2ke7r\nrocommunity m4tq8wz2ke7r\n"
              "trapcommunity public\ntrap2sink 10.0.0.9\" > /var/run/snmpd.conf");
    // The second command sends SIGHUP to the process whose id is in the pid file, so a running
    // agent rereads the file.
    EXPECT_EQ(runner.commands[1], "kill -SIGHUP `cat /var/run/snmpd.pid`");

    // Enterprise set, no communities: empty community lines.
    package("dhcp", "config snmpd 'snmpd'\n\toption enterprisesid '1234'\n");
    // The runner is cleared before the second write so only its two commands are checked.
    runner.clear();
    write_snmp_config(agent);
    ASSERT_EQ(runner.commands.size(), 2u);
    // Once an enterprise number is set, the communities are taken as stored, so missing ones give
    // empty lines.
    EXPECT_NE(runner.commands[0].find("\nrwcommunity \nrocommunity \n"), std::string::npos);
    // Enterprise 1234 yields the prefix .1.3.6.1.4.1.1234.100.
    EXPECT_NE(runner.commands[0].find(".1.3.6.1.4.1.1234.100"), std::string::npos);
}

// Community text holding a quote, $, backquotes and a backslash must reach the file exactly as
// given, with no expansion by the shell.
TEST(SnmpConfigCommand, WritesShellSpecialValuesLiterally) {
    TempDir dir;
    // Enterprise "1" yields .1.3.6.1.4.1.1.100.1.1.1.1.10, as the expected file shows.
    std::string cmd = snmp_config_command("1", "a\"b$HOME`id`\\c", "ro", "10.0.0.1");
    // Run it for real with the device's shell (busybox ash, whose echo leaves backslashes alone),
    // the file redirected into the temp dir.
    std::string target = dir.file("/snmpd.conf");
    // Only the redirect target is swapped for the temp file. The rest of the command is run
    // exactly as built.
    cmd.replace(cmd.find("/var/run/snmpd.conf"), std::strlen("/var/run/snmpd.conf"), target);
    // shell_quote passes the whole command as one argument, so the outer shell leaves it alone and
    // only sh -c interprets it.
    ShellRunner().run("busybox sh -c " + shell_quote(cmd));
    EXPECT_EQ(dir.read("/snmpd.conf"),
              "sysobjectid .1.3.6.1.4.1.1.100.1.1.1.1.10\nagentAddress udp:161\nsysservices 72\n"
              "rwcommunity a\"b$HOME`id`\\c\nrocommunity ro\ntrapcommunity public\ntrap2sink 10.0.0.1\n");
}

// The session area lives in SysV shared memory: exercised in a private IPC namespace so the
// host's segment with the same key is never touched.
TEST(SessionArea, CreatedClearedAndAttachable) {
    // The work runs in a forked child so that unshare affects only the child. Each check that
    // fails exits with its own code, 2 to 6, to show which step went wrong.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Creating an IPC namespace needs privilege. Exit code 2 means the test could not isolate
        // itself.
        if (unshare(CLONE_NEWIPC) != 0) _exit(2);
        Agent a;
        session_area_create(a);
        auto* area = static_cast<char*>(a.session_area);
        // Writes 21 bytes, 20 characters and the NUL, into the first area.
        std::memcpy(area, "root0123456789abcdef", 21);
        // A second start clears what the first left.
        Agent b;
        session_area_create(b);
        auto* again = static_cast<char*>(b.session_area);
        // The whole kSessionAreaSize bytes must read zero after the second create.
        for (int i = 0; i < kSessionAreaSize; ++i)
            if (again[i] != 0) _exit(3);
        // A fresh attach maps the same segment again. A write at offset 32 through it must show
        // through b's mapping.
        void* other = session_area_attach();
        std::memcpy(static_cast<char*>(other) + 32, "admin", 5);
        if (std::memcmp(again + 32, "admin", 5) != 0) _exit(4);
        if (session_area_detach(other) != 0) _exit(5);
        // A size of 0 looks up the existing segment by key without creating one.
        int id = shmget(kSessionAreaKey, 0, 0);
        shmid_ds ds;
        // The segment must be exactly kSessionAreaSize bytes with permission bits 0666.
        if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz != kSessionAreaSize ||
            (ds.shm_perm.mode & 0777) != 0666)
            _exit(6);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// session_area_attach ends the process with status 1 when no segment exists. The _exit(0) is
// reached only if the call returns instead.
TEST(SessionArea, AttachWithoutASegmentEndsTheProcess) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A new IPC namespace starts with no segments, so the key cannot be found.
        if (unshare(CLONE_NEWIPC) != 0) _exit(2);
        session_area_attach();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
