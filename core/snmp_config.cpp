// The SNMP agent's configuration file and the signal that makes the agent read it again.
#include "core/snmp_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent.h"
#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"

namespace {

constexpr const char* kSnmpConf = "/var/run/snmpd.conf";
constexpr const char* kSnmpPid = "/var/run/snmpd.pid";
constexpr const char* kDefaultEnterprise = "47219";
constexpr const char* kDefaultCommunity = "m4tq8wz2ke7r";

} // namespace

// Builds one echo whose double-quoted text becomes the file; dquote_escape keeps the shell's
// expansion from changing any value, and snprintf cuts the command at 2047 bytes.
std::string snmp_config_command(const char* enterprise, const char* rwcommunity,
                                const char* rocommunity, const char* trap_sink) {
    char cmd[2048] = {};
    std::snprintf(cmd, sizeof cmd,
                  "echo \"sysobjectid .1.3.6.1.4.1.%s.100.1.1.1.1.10\nagentAddress udp:161\n"
                  "sysservices 72\nrwcommunity %s\nrocommunity %s\ntrapcommunity public\n"
                  "trap2sink %s\" > %s",
                  dquote_escape(enterprise).c_str(), dquote_escape(rwcommunity).c_str(),
                  dquote_escape(rocommunity).c_str(), dquote_escape(trap_sink).c_str(), kSnmpConf);
    return cmd;
}

// The file is written before the signal, so the agent rereads the new text; the shell's backquotes
// read the agent's pid from its pid file when the command runs.
void apply_snmp_config(const Device& dev, const char* enterprise, const char* rwcommunity,
                       const char* rocommunity, const char* trap_sink) {
    dev.run(snmp_config_command(enterprise, rwcommunity, rocommunity, trap_sink));
    char kill_cmd[128];
    std::snprintf(kill_cmd, sizeof kill_cmd, "kill -SIGHUP `cat %s`", kSnmpPid);
    dev.run(kill_cmd);
}

int write_snmp_config(Agent& agent) {
    const Device& dev = agent.dev;
    int m = operating_mode(dev);
    // Only modes 4 and 5 get an SNMP configuration; any other mode, including 0 for an absent
    // sys_mode, returns without writing.
    if (m != 4 && m != 5) return 0;
    char proto[8] = {};
    // Eight bytes hold "static" and its terminator; a longer protocol name is cut and still fails
    // the comparison.
    config_get(dev, "network.lan.proto", proto, sizeof proto);
    if (std::strcmp(proto, "static") != 0) return 0;

    char ac_addr[32] = {}, enterprise[256] = {}, rw[256] = {}, ro[256] = {};
    // ac_addr becomes the trap sink in both branches, and an empty string when the option is
    // absent.
    config_get(dev, "dhcp.snmpd.ac_addr", ac_addr, sizeof ac_addr);
    config_get(dev, "dhcp.snmpd.enterprisesid", enterprise, sizeof enterprise);
    // A configured enterprise id selects the stored communities; without one, the built-in
    // enterprise and one built-in community serve as both read-write and read-only community.
    if (enterprise[0]) {
        config_get(dev, "dhcp.snmpd.rwcommunity", rw, sizeof rw);
        config_get(dev, "dhcp.snmpd.rocommunity", ro, sizeof ro);
        apply_snmp_config(dev, enterprise, rw, ro, ac_addr);
    } else {
        apply_snmp_config(dev, kDefaultEnterprise, kDefaultCommunity, kDefaultCommunity, ac_addr);
    }
    return 0;
}
