// The value formatters of the live wireless read-outs (clients, links, survey, channel lists).
#include <cstdio>
#include <string>

#include "services/wireless/wireless.h"

namespace {

// printf into a text of at most width characters.
template <class... Args>
std::string bounded(size_t width, const char* fmt, Args... args) {
    // snprintf needs a byte for its terminator, so the buffer holds width + 1; it returns the
    // length the whole text would have had, which may exceed width.
    std::string out(width + 1, '\0');
    int n = std::snprintf(out.data(), out.size(), fmt, args...);
    // Keeping min(n, width) drops the terminator and any overflow: width 7 with 123456789 gives
    // "1234567"; a negative return gives an empty text.
    out.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), width));
    return out;
}

} // namespace

std::string format_channel(int channel) { return channel > 0 ? bounded(7, "%d", channel) : "unknown"; }

std::string format_frequency(int mhz) {
    // 2412 MHz reads "2.412 GHz", exactly the nine characters allowed.
    return mhz > 0 ? bounded(9, "%.3f GHz", static_cast<float>(mhz) / 1000) : "unknown";
}

std::string format_dbm(int dbm) { return dbm != 0 ? bounded(9, "%d dBm", dbm) : "unknown"; }

std::string format_bitrate(unsigned kbps) {
    if (kbps == 0) return "unknown";
    // Tenths are truncated, not rounded: 54321 kbps gives "54.3 MBit/s".
    return bounded(13, "%d.%d MBit/s", static_cast<int>(kbps / 1000), static_cast<int>((kbps % 1000) / 100));
}

std::string format_rate_info(const IwinfoRateEntry& rate) {
    if (rate.rate == 0) return "unknown";
    std::string out = format_bitrate(rate.rate);
    if (rate.mcs >= 0) out += bounded(39, ", MCS %d, %dMHz", rate.mcs, rate.is_40mhz ? 40 : 20);
    if (rate.is_short_gi) out += ", short GI";
    return out.substr(0, 39);
}

std::string format_mac(const uint8_t mac[6]) {
    return bounded(17, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Zero is a real quality here; only a negative one reads "unknown".
std::string format_quality(int quality) { return quality >= 0 ? bounded(7, "%d", quality) : "unknown"; }
