// The wireless library's own helper, shared by both backends.
#include "platform/iwinfo.h"

#include <climits>

int iwinfo_dbm2mw(int dbm) {
    constexpr double kPerDbm = 1.25892541179;  // 10^(1/10)
    double mw = 1.0;
    // A negative dBm runs neither loop. Stop at INT_MAX: txpwrlist entries go up to 255 dBm.
    for (int k = 0; k < dbm / 10 && mw < INT_MAX; ++k) mw *= 10;
    for (int k = 0; k < dbm % 10 && mw < INT_MAX; ++k) mw *= kPerDbm;
    return mw >= INT_MAX ? INT_MAX : static_cast<int>(mw);
}
