// The wireless service's sub-paths. GET: "/config" (also a GET without a sub-path), "/vap" and the
// live read-outs, exact; POST: "/vap" then "/config", a leading part of a name selecting it.
#include "services/wireless/wireless.h"

#include "core/router.h"
#include "core/service_kit.h"
#include "platform/helpers.h"

namespace {

const SubPath kSubPaths[] = {
    {"/vap", get_vap_config, set_vap_config},
    {"/config", get_radio_config, set_radio_config, Match::default_read},
    {"/associate", get_associations, nullptr},
    {"/scan", [](Request& req) { return site_survey(req, false); }, nullptr},
    {"/analysis", [](Request& req) { return site_survey(req, true); }, nullptr},
    {"/channel", get_channel_list, nullptr},
    {"/txpower", get_txpower_list, nullptr},
    {"/stainfo?active=1", get_station_link_info, nullptr},
    {"/nonstainfo?active=1", get_ap_link_info, nullptr},
    {"/stainfo", get_station_link_info, nullptr},
    {"/followsig", follow_signal, nullptr},
};
const ServiceTable kWireless{kSubPaths};

} // namespace

int wireless_get(Agent& a, int fd, char* sub, int len, char* param) { return serve_get(kWireless, a, fd, sub, len, param); }
int wireless_set(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kWireless, a, fd, body, len, sub); }

const char* vap_ifname(int vap_index) {
    static const char* const kNames[] = {"ath0", "ath01", "ath02", "ath03", "ath1", "ath11", "ath12", "ath13"};
    return vap_index >= 0 && vap_index < 8 ? kNames[vap_index] : "";
}

std::string vap_path(int vap_index, const char* option) {
    char buf[128];
    return vap_option_path(vap_index, buf, sizeof buf, option);
}
