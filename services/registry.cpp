// The GET and POST service tables. A service whose handlers are not part of this build answers
// "NO SERVICE" through a placeholder row, so the tables keep their full order.
#include "services/registry.h"

#include "core/router.h"
#include "services/base/base.h"
#include "services/network/network.h"
#include "services/wireless/wireless.h"

namespace {

// Ignores the agent and request data and answers kNoService with its standard message, returning
// whatever send_result returns so callers see the send outcome.
int no_service_get(Agent&, int fd, char*, int, char*) {
    return send_result(fd, kNoService, result_message(kNoService));
}
int no_service_post(Agent&, int fd, char*, int, char*) {
    return send_result(fd, kNoService, result_message(kNoService));
}
// The quick-setup hook returns void, so send_result's outcome is dropped here, unlike the GET and
// POST placeholders.
void no_quick_setup(Agent&, int fd, char*) {
    send_result(fd, kNoService, result_message(kNoService));
}

// Only superauth has a real handler among the rows after log; the placeholders sit between live
// rows rather than at the end.
const GetService kGetServices[] = {
    {"network", network_get},  {"wireless", wireless_get}, {"dhcp", dhcp_get},
    {"time", time_get},        {"system", system_get},     {"log", log_get},
    {"firewall", no_service_get}, {"vlan", no_service_get},     {"uplink", no_service_get},
    {"storage", no_service_get},  {"mgt", no_service_get},      {"ddns", no_service_get},
    {"wifidog", no_service_get},  {"usb", no_service_get},      {"wmcloud", no_service_get},
    {"changemode", no_service_get}, {"superauth", superauth_get}, {"dbmode", no_service_get},
};

// Unlike the GET table, this one has login and passwd rows and no uplink or usb rows.
const PostService kPostServices[] = {
    {"network", network_post},  {"wireless", wireless_set}, {"dhcp", dhcp_post},
    {"time", time_post},        {"system", system_post},    {"log", log_post},
    {"login", login_post},        {"passwd", passwd_post},   {"firewall", no_service_post},
    {"vlan", no_service_post},     {"storage", no_service_post},  {"mgt", no_service_post},
    {"ddns", no_service_post},     {"wifidog", no_service_post},  {"wmcloud", no_service_post},
    {"changemode", no_service_post}, {"superauth", superauth_post}, {"dbmode", no_service_post},
};

// Has static storage duration inside the unnamed namespace, so the reference handed out below
// never dangles.
const Routes kRoutes{kGetServices, kPostServices, no_quick_setup};

} // namespace

// Every call returns the same object.
const Routes& agent_routes() { return kRoutes; }
