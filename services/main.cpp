// apagent: the device's management agent. Runs the start-up tasks, detaches unless given any
// argument, then keeps one serving process alive on the route socket. The one place that wires
// the core to the service tables: core/ knows no service.
#include <cstdio>
#include <unistd.h>

#include "core/agent.h"
#include "core/server.h"
#include "core/snmp_config.h"
#include "core/startup.h"
#include "platform/kernel.h"
#include "platform/iwinfo_sim.h"
#include "services/registry.h"

int main(int argc, char** argv) {
    (void)argv;
    setvbuf(stdout, nullptr, _IONBF, 0);

    static ShellRunner shell;
    static LinuxKernel kernel;
    Agent agent;
    agent.dev.commands = &shell;
    agent.dev.kernel = &kernel;
    // The wireless library: the simulated backend, reading /etc/wifisim below the device's root.
    static SimIwinfo wireless(agent.dev.root);
    agent.dev.wireless = &wireless;

    choose_interface_names(agent);
    session_area_create(agent);
    write_snmp_config(agent);

    if (argc < 2 && daemon(0, 0) < 0) perror("daemon");
    supervise(agent, agent_routes(), kRouteSocket);
}
