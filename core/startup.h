// Start-up tasks, run once in the supervisor before it detaches: wired interface names, the
// session area, and the SNMP agent's configuration in the managed modes.
#pragma once
#include <string>

struct Agent;
struct Device;

inline constexpr int kSessionAreaKey = 3134;
inline constexpr int kSessionAreaSize = 68;

// Sets the four wired interface names from system.@system[0].hardver.
void choose_interface_names(Agent& agent);

// Creates (0666) or reuses the segment, attaches it into agent.session_area and zeroes it.
// Ends the program with status 1 on failure. Returns 0.
int session_area_create(Agent& agent);
// Attaches the existing segment (0600); ends the calling process with status 1 on failure.
void* session_area_attach();
int session_area_detach(void* area);

// Writes /var/run/snmpd.conf and signals the SNMP agent, in modes 4 and 5 with a static LAN.
int write_snmp_config(Agent& agent);

// The shell command that writes the SNMP agent's seven-line configuration. Values are escaped for
// the double-quoted shell text, so a community holding " $ ` or \ is written as it is.
std::string snmp_config_command(const char* enterprise, const char* rwcommunity,
                                const char* rocommunity, const char* trap_sink);
// Writes the configuration with the values given and sends the agent SIGHUP.
void apply_snmp_config(const Device& dev, const char* enterprise, const char* rwcommunity,
                       const char* rocommunity, const char* trap_sink);
