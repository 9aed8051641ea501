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

int network_get(Agent& a, int fd, char* sub, int len, char* param) { return serve_get(kNetwork, a, fd, sub, len, param); }
int network_post(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kNetwork, a, fd, body, len, sub); }
