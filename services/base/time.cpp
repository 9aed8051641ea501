// The `time` service: the device clock with its time zone and NTP settings. GET and POST without a
// sub-path. A change sets the clock with the device's `date`, stores the NTP server, the time zone
// and the settings page's "custom" flag in `system`, writes the zone to /tmp/TZ and restarts the
// NTP client. Reads system.@system[0].{timezone,zonename,custom} and system.ntp.server.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/reply.h"
#include "core/request_form.h"
#include "core/service_kit.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "services/base/base.h"

namespace {

// The stored values and their read widths (characters). A change longer than its width would be
// stored whole but read back cut, so it is refused.
constexpr size_t kZoneWidth = 31, kZoneNameWidth = 63, kServerWidth = 127, kCustomWidth = 3;
constexpr size_t kClockTextMax = 127;

// The clock text of "date %s": only what busybox date reads (YYYYMMDDhhmm.ss,
// MMDDhhmm[[CC]YY][.ss], YYYY-MM-DD hh:mm[:ss], hh:mm[:ss], @seconds), passed as one word.
bool is_clock_text(const Text& t) {
    return t.size() <= kClockTextMax && std::strspn(t, "0123456789-:. @") == t.size();
}

int time_document(Request& req) {
    const Device& dev = req.agent.dev;
    time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char ctime_text[64];
    std::snprintf(ctime_text, sizeof ctime_text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    char zone[kZoneWidth + 1] = {}, zonename[kZoneNameWidth + 1] = {}, server[kServerWidth + 1] = {},
         custom[kCustomWidth + 1] = {};
    config_get(dev, "system.@system[0].timezone", zone, sizeof zone);
    config_get(dev, "system.@system[0].zonename", zonename, sizeof zonename);
    config_get(dev, "system.ntp.server", server, sizeof server);
    config_get(dev, "system.@system[0].custom", custom, sizeof custom);
    if (!custom[0]) std::strcpy(custom, "0");

    // 1024 bytes hold the widest values as stored; escaped they may take up to six times that.
    Reply doc(2048);
    doc.append(kXmlDecl);
    doc.fill("<TIME><CUR_TIME>%d</CUR_TIME><CTIME>%s</CTIME><TIME_ZONE>%s</TIME_ZONE><ZONE_NAME>%s</ZONE_NAME>"
             "<TIME_SERVER>%s</TIME_SERVER><CUSTOM>%s</CUSTOM></TIME>",
             {static_cast<int>(now), ctime_text, zone, zonename, server, custom});
    doc.send_once(req.fd);
    return 0;
}

int time_settings(Request& req) {
    const Device& dev = req.agent.dev;
    RequestForm f(req);
    RequestNode* root = f.root();
    Text clock = f.optional(root, "CUR_TIME");
    f.expect(is_clock_text(clock), "FORMAT ERROR");
    static const struct {
        const char* element;
        const char* path;
        size_t width;
    } kSettings[] = {
        {"TIME_SERVER", "system.ntp.server", kServerWidth},
        {"TIME_ZONE", "system.@system[0].timezone", kZoneWidth},
        {"CUSTOM", "system.@system[0].custom", kCustomWidth},
    };
    Text values[3];
    for (int i = 0; i < 3; ++i) {
        values[i] = f.optional(root, kSettings[i].element);
        f.expect(values[i].size() <= kSettings[i].width, "FORMAT ERROR");
    }
    if (!f.valid()) return f.result();

    if (!clock.empty()) dev.run("date " + shell_quote(clock.c_str()));
    bool stored = false;
    for (int i = 0; i < 3; ++i) {
        if (!values[i].present()) continue;
        config_set(dev, kSettings[i].path, values[i]);
        stored = true;
    }
    if (stored) {
        dev.run("/sbin/uci commit system");
        dev.run("/sbin/uci get system.@system[0].timezone >/tmp/TZ");
        dev.run("/etc/init.d/sysntpd restart");
    }
    return 0;
}

const SubPath kSubPaths[] = {
    {nullptr, time_document, time_settings, Match::none},
};
const ServiceTable kTime{kSubPaths};

} // namespace

int time_get(Agent& a, int fd, char* sub, int len, char* param) { return serve_get(kTime, a, fd, sub, len, param); }
int time_post(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kTime, a, fd, body, len, sub); }
