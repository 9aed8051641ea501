// Start-up tasks: the wired interface names (from system.@system[0].hardver) and the session
// area. Start-up also runs the SNMP writer of core/snmp_config.cpp.
#include "core/startup.h"

#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "core/agent.h"
#include "platform/board.h"
#include "platform/config_store.h"
#include "platform/helpers.h"

void choose_interface_names(Agent& agent) {
    // The four names are stored in this order; group_9531 boards use the bare ports eth0 and eth1,
    // all other boards eth0.N VLAN names on eth0.
    if (read_board(agent.dev).group_9531()) agent.ifnames = {"eth0", "eth1", "eth0 eth1", "eth1"};
    else agent.ifnames = {"eth0.2", "eth0.1", "eth0.1 eth0.2", "eth0"};
}

int session_area_create(Agent& agent) {
    int id = shmget(kSessionAreaKey, kSessionAreaSize, IPC_CREAT | 0666);
    if (id < 0) std::exit(1);
    void* area = shmat(id, nullptr, 0);
    if (area == reinterpret_cast<void*>(-1)) std::exit(1);
    // IPC_CREAT reuses a segment that outlived an earlier run, so clearing it here gives every
    // serving process that attaches later a zeroed area.
    std::memset(area, 0, kSessionAreaSize);
    agent.session_area = area;
    return 0;
}

void* session_area_attach() {
    // Without IPC_CREAT this fails unless session_area_create has already made the segment.
    int id = shmget(kSessionAreaKey, kSessionAreaSize, 0600);
    if (id < 0) std::exit(1);
    void* area = shmat(id, nullptr, 0);
    if (area == reinterpret_cast<void*>(-1)) std::exit(1);
    return area;
}

int session_area_detach(void* area) { return shmdt(area); }
