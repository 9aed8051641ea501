// The network service's sub-paths: GET "/lan", "/snmp", "/wan", "/arp" (exact); POST "/lan",
// "/snmp", "/wan" (a leading part of a name selects it).
#include "services/network/network.h"

#include "core/service_kit.h"

namespace {

const SubPath kSubPaths[] = {
    {"/lan", lan_document, lan_settings},
    {"/snmp", snmp_document, snmp_settings},
    {"/wan", wan_document, wan_settings},
    {"/arp", arp_document, nullptr},
};
const ServiceTable kNetwork{kSubPaths};

} // namespace

int network_get(Agent& agent, int fd, char* subpath, int len, char* param) {
    return serve_get(kNetwork, agent, fd, subpath, len, param);
}

int network_post(Agent& agent, int fd, char* body, int len, char* subpath) {
    return serve_post(kNetwork, agent, fd, body, len, subpath);
}
