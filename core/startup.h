// Start-up tasks, run once in the supervisor before it detaches: wired interface names, the
// session area, and the SNMP agent's configuration in the managed modes (core/snmp_config.h).
#pragma once

struct Agent;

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
