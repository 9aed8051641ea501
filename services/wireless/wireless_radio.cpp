// Radio settings (being written).
#include "core/router.h"
#include "core/service_kit.h"
#include "services/wireless/wireless.h"

int get_radio_config(Request& req) { return send_result(req.fd, kNoService, result_message(kNoService)); }
int set_radio_config(Request& req) { return send_result(req.fd, kNoService, result_message(kNoService)); }
int radio_disabled(const Device&, int) { return 0; }
unsigned nawds_caps(const char*, const char*, int) { return 4; }
