// Virtual access point settings (being written).
#include "core/router.h"
#include "core/service_kit.h"
#include "services/wireless/wireless.h"

int get_vap_config(Request& req) { return send_result(req.fd, kNoService, result_message(kNoService)); }
int set_vap_config(Request& req) { return send_result(req.fd, kNoService, result_message(kNoService)); }
void current_channel(const Device&, const char*, char*) {}
