// The channels and transmit powers each radio offers, marking the ones in use, from the wireless
// library through each radio's primary interface (ath0, ath1).
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/service_kit.h"
#include "platform/device.h"
#include "platform/iwinfo.h"
#include "services/wireless/wireless.h"

namespace {

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?><WIRELESS>";
const char* const kBandElements[] = {"<BAND>2G</BAND>", "<BAND>5G</BAND>"};
// Room for two radios' full lists (the library gives at most a few dozen entries a radio): the
// document is never cut.
constexpr size_t kListCapacity = 65536;

// "2g" leaves out radio 1, "5g" radio 0; anything else, or none, keeps both.
bool radio_kept(const char* param, int radio) {
    std::string p = param ? param : "";
    return !(p == "2g" && radio == 1) && !(p == "5g" && radio == 0);
}

std::unique_ptr<IwinfoBackend> primary_backend(const Device& dev, int radio) {
    return dev.wireless ? dev.wireless->iwinfo_backend(vap_ifname(primary_vap(radio))) : nullptr;
}

} // namespace

int get_channel_list(Request& req) {
    Reply doc(kListCapacity);
    doc.append(kHeader);
    for (int radio = 0; radio < 2; ++radio) {
        if (!radio_kept(req.param, radio)) continue;
        auto backend = primary_backend(req.agent.dev, radio);
        std::vector<IwinfoFreqEntry> freqs;
        if (!backend || backend->freqlist(freqs) != 0 || freqs.empty()) continue;
        int current = -1;
        if (backend->channel(current) != 0) current = -1;
        doc.append("<INTERFACE>").append(kBandElements[radio]).append("<CHANNEL channel=\"auto\">auto</CHANNEL>");
        for (const IwinfoFreqEntry& f : freqs) {
            if (f.channel == 0) continue;
            std::string channel = format_channel(f.channel);
            doc.appendf("<CHANNEL channel=\"%s\">%s %s (Channel %s)%s</CHANNEL>", channel.c_str(),
                        f.channel == current ? "*" : " ", format_frequency(static_cast<int>(f.mhz)).c_str(),
                        channel.c_str(), f.restricted ? " [restricted]" : "");
        }
        doc.append("</INTERFACE>");
    }
    doc.append("</WIRELESS>");
    doc.send(req.fd);
    return 0;
}

int get_txpower_list(Request& req) {
    Reply doc(kListCapacity);
    doc.append(kHeader);
    for (int radio = 0; radio < 2; ++radio) {
        if (!radio_kept(req.param, radio)) continue;
        auto backend = primary_backend(req.agent.dev, radio);
        std::vector<IwinfoTxpwrEntry> powers;
        if (!backend || backend->txpwrlist(powers) != 0 || powers.empty()) continue;
        int current = -1, offset = 0;
        if (backend->txpower(current) != 0) current = -1;
        if (backend->txpower_offset(offset) != 0) offset = 0;
        doc.append("<INTERFACE>").append(kBandElements[radio]);
        for (const IwinfoTxpwrEntry& p : powers) {
            int shown = p.dbm + offset;
            doc.appendf("<TXPOWER>%s%3d dBm (%4d mW)</TXPOWER>", p.dbm == current ? "*" : " ", shown,
                        iwinfo_dbm2mw(shown));
        }
        doc.append("</INTERFACE>");
    }
    doc.append("</WIRELESS>");
    doc.send(req.fd);
    return 0;
}
