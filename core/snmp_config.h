// The SNMP agent's configuration: written at start-up in the managed modes, and again by the
// network service when its SNMP settings change.
#pragma once
#include <string>

struct Agent;
struct Device;

// Writes /var/run/snmpd.conf and signals the SNMP agent, in modes 4 and 5 with a static LAN.
// Reads system.@system[0].sys_mode, network.lan.proto and the dhcp.snmpd section. Returns 0.
int write_snmp_config(Agent& agent);

// The shell command that writes the SNMP agent's seven-line configuration. Values are escaped for
// the double-quoted shell text, so a community holding " $ ` or \ is written as it is.
std::string snmp_config_command(const char* enterprise, const char* rwcommunity,
                                const char* rocommunity, const char* trap_sink);
// Writes the configuration with the values given and sends the agent SIGHUP.
void apply_snmp_config(const Device& dev, const char* enterprise, const char* rwcommunity,
                       const char* rocommunity, const char* trap_sink);
