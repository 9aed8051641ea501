// Clients and links: the clients associated with each VAP (from the wireless library's association
// lists), and the link of each radio's primary VAP, as an access point with its traffic counters
// and throughput or as a station with its link quality, rates and throughput. The link data comes
// from "iwconfig athX", "ifconfig athX", "wlanconfig athX list" and the interface statistics
// files; reads wireless.@wifi-iface[N].{id,mode,disabled,ssid,nawds_mode,nawds_add_repeater},
// system.@system[0].{sys_mode,hardver,submode}, /proc/net/arp and /tmp/keyerr.
//
// Every text taken from a tool's output is cut at its width and escaped where it enters a
// document; output that says nothing usable gives the empty, "0" or "0Mbps" values. The throughput
// sampler and the last station texts live in the agent's WirelessState: both link read-outs of a
// radio feed the same sampler slot.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent.h"
#include "core/reply.h"
#include "core/service_kit.h"
#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/iwinfo.h"
#include "services/wireless/wireless.h"

namespace {

constexpr const char* kEmptyLinks = "<WIRELESS></WIRELESS>";

// Widths (characters) of the texts read from configuration and tools.
constexpr size_t kSsidWidth = 255;       // the client list's SSID
constexpr size_t kLinkSsidWidth = 127;   // the link documents' ESSID
constexpr size_t kModeWidth = 63;
constexpr size_t kRepeatersWidth = 127;
constexpr size_t kIdWidth = 3;
constexpr size_t kLinkTextWidth = 31;    // iwconfig's access point, signal and rate texts
constexpr size_t kToolLine = 256;        // lines of iwconfig and ifconfig, as fgets reads them
constexpr size_t kCounterLine = 128;     // the first line of a statistics file
constexpr size_t kRateLine = 64;         // wlanconfig's rate text
constexpr size_t kByteCountWidth = 31;   // ifconfig's "RX bytes:" and "TX bytes:" texts

const char* const kRadioIds[] = {"00", "10"};
const char* primary_ifname(int radio) { return radio ? "ath1" : "ath0"; }

std::string config_text(const Device& dev, const std::string& path, size_t width) {
    std::vector<char> buf(width + 1, '\0');
    return config_get(dev, path.c_str(), buf.data(), static_cast<int>(buf.size()));
}

// A tool's output as the C library would see it: text ends at the first NUL byte.
std::string output_text(const std::optional<std::string>& out) {
    if (!out) return {};
    return out->substr(0, out->find('\0'));
}

std::string without_line_end(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The text of line from `from` up to (not including) the first `stop` or the line end, at most
// width characters.
std::string text_until(std::string_view line, size_t from, char stop, size_t width) {
    if (from > line.size()) return {};
    std::string_view rest = line.substr(from);
    return std::string(rest.substr(0, std::min({rest.find(stop), rest.find('\n'), width})));
}

// The leading decimal digits at from (at most 10, so products stay exact); 0 when there are none.
uint64_t leading_number(std::string_view text, size_t from) {
    uint64_t n = 0;
    for (size_t i = from, digits = 0; i < text.size() && digits < 10 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    return n;
}

// The primary VAP of the radio qualifies for a link read-out in that mode ("ap" or "sta") when it
// is in that mode and not disabled.
bool link_radio(const Device& dev, int radio, const char* mode) {
    int p = primary_vap(radio);
    return config_text(dev, vap_path(p, "mode"), kModeWidth) == mode &&
           config_text(dev, vap_path(p, "disabled"), kModeWidth).rfind('1', 0) != 0;
}

// The offload radio keeps its statistics only once asked to.
void enable_offload_stats(const Device& dev, int radio) {
    Board board = read_board(dev);
    if ((radio == 0 && board.single5g()) || (radio == 1 && !board.single_band()))
        dev.run("iwpriv wifi1 enable_ol_stats 1");
}

IwconfigLink read_iwconfig(const Device& dev, int radio, bool key_error_test) {
    const char* ifname = primary_ifname(radio);
    std::string output = output_text(dev.read(std::string("iwconfig ") + ifname));
    return parse_iwconfig(dev, ifname, output, key_error_test);
}

// One counter of a sample: the throughput since the stored count, which it then replaces.
std::string counter_throughput(uint64_t count, uint64_t& stored, int32_t elapsed_ms) {
    if (count < stored) stored = count;  // the interface was reset: start again from here
    uint64_t delta = count - stored;
    if (delta == 0) return format_throughput(0);
    stored = count;
    // The divisor as C converts a 32-bit signed number for a 64-bit unsigned division.
    uint64_t per_ms = delta / static_cast<uint64_t>(static_cast<int64_t>(elapsed_ms));
    return format_throughput(static_cast<uint32_t>(per_ms * 8000));
}

// A statistics file's line as the traffic text shows it: the decimal count with its line end, or
// "0" for anything else (nothing, an empty line, text that is not a count).
std::string counter_value(const std::optional<std::string>& line) {
    if (!line || line->empty()) return "0";
    std::string_view digits = *line;
    if (digits.back() == '\n') digits.remove_suffix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return "0";
    return *line;
}

// wlanconfig's rate text, or "0Mbps" when it printed no line or one without an "M".
std::string rate_value(const std::optional<std::string>& out) {
    std::string line = first_line(output_text(out), kRateLine);
    return line.find('M') == std::string::npos ? "0Mbps" : line;
}

// The SSID of a VAP as the client list shows it: GB2312 text in UTF-8 (as stored when it does not
// convert).
std::string client_ssid(const Device& dev, int index) {
    std::string ssid = config_text(dev, vap_path(index, "ssid"), kSsidWidth);
    if (!looks_like_gb2312(ssid.data(), ssid.size())) return ssid;
    char utf8[kSsidWidth * 3 / 2 + 2] = {};  // any 255 GB2312 bytes, and the NUL
    if (gb2312_to_utf8(ssid.data(), ssid.size(), utf8, sizeof utf8 - 1) == 0) ssid = utf8;
    return ssid;
}

// The case of a MAC text is not significant: a repeater stored in lower case is still a repeater.
bool lists_mac(const std::string& list, const std::string& mac) {
    return strcasestr(list.c_str(), mac.c_str()) != nullptr;
}

// The VAP element of the link documents; the last part is a fragment built here (already escaped).
std::string link_element(int radio, const std::string& essid, const char* link, const IwconfigLink& l,
                         const std::string& fragment) {
    // Every value is bounded (ESSID 127, the iwconfig texts 31 each), so the element is never cut.
    Reply vap(fragment.size() + 6 * (kLinkSsidWidth + 4 * kLinkTextWidth) + 256);
    vap.fill("<VAP><ID>%s</ID><ESSID>%s</ESSID><LINK>%s</LINK><MAC>%s</MAC><CHANNEL>%s</CHANNEL>"
             "<SIGNAL>%s dBm</SIGNAL><RATE>%s</RATE>%s</VAP>",
             {kRadioIds[radio], essid, link, l.peer, l.channel, l.signal, l.rate, Raw{fragment}});
    return std::string(vap.view());
}

void send_links(int fd, const std::vector<std::string>& vaps) {
    size_t size = std::strlen(kXmlDecl) + std::strlen(kEmptyLinks) + 1;
    for (const std::string& v : vaps) size += v.size();
    Reply doc(size);
    doc.append(kXmlDecl).append("<WIRELESS>");
    for (const std::string& v : vaps) doc.append(v);
    doc.append("</WIRELESS>");
    doc.send(fd);
}

} // namespace

IwconfigLink parse_iwconfig(const Device& dev, const char* ifname, const std::string& output, bool key_error_test) {
    static constexpr std::string_view kAccessPoint = "Access Point:", kSignal = "Signal level=",
                                      kRate = "Bit Rate:", kQuality = "Link Quality=";
    IwconfigLink link;
    for (const std::string& piece : output_lines(output.substr(0, output.find('\0')), kToolLine)) {
        std::string line = without_line_end(piece);
        size_t at = line.find(kAccessPoint);
        if (at != std::string::npos) {
            if (key_error_test && access(dev.path("/tmp/keyerr").c_str(), F_OK) == 0) {
                link.state = 2;
                break;
            }
            size_t from = at + kAccessPoint.size();
            if (from < line.size() && line[from] == ' ') ++from;  // the one space after the label
            link.peer = line.substr(from, kLinkTextWidth);
            if (link.peer.find("Not-Associated") != std::string::npos) {
                link.state = 0;
                break;
            }
            link.state = 1;
            char channel[32] = {};
            current_channel(dev, ifname, channel);
            link.channel = channel;
        }
        if ((at = line.find(kSignal)) != std::string::npos)
            link.signal = text_until(line, at + kSignal.size(), ' ', kLinkTextWidth);
        if ((at = line.find(kRate)) != std::string::npos) {
            std::string rate = text_until(line, at + kRate.size(), '\n', kLinkTextWidth);
            size_t s = rate.find('s');
            link.rate = s == std::string::npos ? rate : rate.substr(0, s + 1);
        }
        if ((at = line.find(kQuality)) != std::string::npos) {
            size_t from = at + kQuality.size();
            uint64_t a = leading_number(line, from);
            size_t slash = line.find('/', from);
            uint64_t b = slash == std::string::npos ? 0 : leading_number(line, slash + 1);
            if (b == 0) b = 94;
            link.quality = std::to_string(a * 100 / b);
        }
    }
    return link;
}

std::string format_throughput(uint32_t bits_per_second) {
    char text[128];
    if (bits_per_second < 1048576)
        std::snprintf(text, sizeof text, "%u.%03d Kbps", bits_per_second >> 10, static_cast<int>(bits_per_second & 1023));
    else
        std::snprintf(text, sizeof text, "%u.%03d Mbps", bits_per_second >> 20,
                      static_cast<int>((bits_per_second >> 10) & 1023));
    return text;
}

WallTime wall_clock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return {static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec)};
}

int throughput_sample(WirelessState& state, int radio, const char* tx, const char* rx, std::string& tx_out,
                      std::string& rx_out, WallTime now) {
    WirelessState::Sample& slot = state.throughput[radio == 1 ? 1 : 0];
    uint64_t tx_count = static_cast<uint64_t>(std::strtoll(tx, nullptr, 10));
    uint64_t rx_count = static_cast<uint64_t>(std::strtoll(rx, nullptr, 10));
    if (now.sec < slot.sec || (now.sec == slot.sec && now.usec < slot.usec)) {
        slot.sec = now.sec;
        slot.usec = now.usec;
        tx_out = rx_out = format_throughput(0);
        return 1;
    }
    // Milliseconds since the last sample, in 32-bit signed arithmetic (the sums wrap as they do on
    // the device; the first sample after start counts from time zero).
    int64_t seconds = static_cast<int64_t>(now.sec) - slot.sec;
    int64_t ms = now.usec >= slot.usec ? seconds * 1000 + (now.usec - slot.usec) / 1000
                                       : (seconds - 1) * 1000 + 1000 - (slot.usec - now.usec) / 1000;
    auto elapsed = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
    if (elapsed == 0) elapsed = 1;
    slot.sec = now.sec;
    slot.usec = now.usec;
    tx_out = counter_throughput(tx_count, slot.tx, elapsed);
    rx_out = counter_throughput(rx_count, slot.rx, elapsed);
    return 0;
}

std::optional<std::string> read_iface_counter(const Device& dev, int radio, const char* counter) {
    auto out = dev.read(std::string("cat /sys/class/net/") + primary_ifname(radio) + "/statistics/" + counter);
    if (!out) return std::nullopt;
    std::vector<std::string> lines = output_lines(output_text(out), kCounterLine);
    return lines.empty() ? std::string() : lines.front();
}

std::string traffic_text(Agent& agent, int radio, WallClock clock) {
    const char* const kCounters[] = {"tx_bytes", "rx_bytes", "tx_packets", "rx_packets"};
    std::string values[4];
    for (int i = 0; i < 4; ++i) values[i] = counter_value(read_iface_counter(agent.dev, radio, kCounters[i]));
    std::string tx_thput, rx_thput;
    throughput_sample(agent.wireless, radio, values[0].c_str(), values[1].c_str(), tx_thput, rx_thput, clock());
    Reply text(6 * 4 * kCounterLine + 512);
    text.fill("<TXBYTES>%s</TXBYTES><RXBYTES>%s</RXBYTES><TXPKTS>%s</TXPKTS><RXPKTS>%s</RXPKTS>"
              "<TXTHPUT>%s</TXTHPUT><RXTHPUT>%s</RXTHPUT>",
              {values[0], values[1], values[2], values[3], tx_thput, rx_thput});
    return std::string(text.view());
}

std::string station_rate_text(Agent& agent, int radio, bool linked, const std::string& quality, WallClock clock) {
    WirelessState& state = agent.wireless;
    if (!linked) return state.station_rate_text;
    const Device& dev = agent.dev;
    const char* ifname = primary_ifname(radio);

    std::string ifconfig = output_text(dev.read(std::string("ifconfig ") + ifname));
    for (const std::string& piece : output_lines(ifconfig, kToolLine)) {
        static constexpr std::string_view kRx = "RX bytes:", kTx = "TX bytes:";
        size_t rx = piece.find(kRx), tx = piece.find(kTx);
        if (rx == std::string::npos || tx == std::string::npos) continue;
        std::string rx_text = text_until(piece, rx + kRx.size(), ' ', kByteCountWidth);
        std::string tx_text = text_until(piece, tx + kTx.size(), ' ', kByteCountWidth);
        throughput_sample(state, radio, tx_text.c_str(), rx_text.c_str(), state.station_tx_thput,
                          state.station_rx_thput, clock());
        break;
    }

    std::string list = std::string("wlanconfig ") + ifname + " list |  awk 'NR==2 {print ";
    std::string tx_rate = rate_value(dev.read(list + "$4}'"));
    std::string rx_rate = rate_value(dev.read(list + "$5}'"));

    // Whole, never cut: each value is bounded (rates 63 characters), escaped it may outgrow the
    // device's 256 bytes.
    Reply text(6 * (2 * kRateLine + quality.size() + state.station_tx_thput.size() + state.station_rx_thput.size()) + 128);
    text.fill("<LINKQ>%s</LINKQ><TXRATE>%s</TXRATE><RXRATE>%s</RXRATE><TXTHPUT>%s</TXTHPUT><RXTHPUT>%s</RXTHPUT>",
              {quality, tx_rate, rx_rate, state.station_tx_thput, state.station_rx_thput});
    state.station_rate_text = text.view();
    return state.station_rate_text;
}

int get_station_link_info(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    std::vector<std::string> vaps;
    for (int radio = 0; radio < 2; ++radio) {
        if (!link_radio(dev, radio, "sta")) continue;
        enable_offload_stats(dev, radio);
        IwconfigLink link = read_iwconfig(dev, radio, true);
        std::string essid = config_text(dev, vap_path(primary_vap(radio), "ssid"), kLinkSsidWidth);
        if (link.state == 1) {
            vaps.push_back(link_element(radio, essid, "1", link, station_rate_text(agent, radio, true, link.quality)));
        } else if (link.state == 2) {
            vaps.push_back(link_element(radio, essid, "2", link, station_rate_text(agent, radio, false, "")));
        } else {
            vaps.push_back(link_element(radio, essid, "0", IwconfigLink{}, station_rate_text(agent, radio, false, "")));
        }
        break;  // only the first station radio is reported
    }
    send_links(req.fd, vaps);
    return 0;
}

int get_ap_link_info(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    std::vector<std::string> vaps;
    for (int radio = 0; radio < 2; ++radio) {
        if (!link_radio(dev, radio, "ap")) continue;
        enable_offload_stats(dev, radio);
        IwconfigLink link = read_iwconfig(dev, radio, false);
        std::string essid = config_text(dev, vap_path(primary_vap(radio), "ssid"), kLinkSsidWidth);
        vaps.push_back(link_element(radio, essid, "1", link, traffic_text(agent, radio)));
    }
    send_links(req.fd, vaps);
    return 0;
}

int get_associations(Request& req) {
    const Device& dev = req.agent.dev;
    ArpTable arp(arp_table_read(dev));
    int sys_mode = operating_mode(dev);
    Iwinfo* library = dev.wireless;

    // Built whole: the document grows with the clients and is never cut.
    std::string body;
    int total = 0;
    for (int index = read_board(dev).single5g() ? 4 : 0; index <= 7; ++index) {
        std::string repeaters;
        bool nawds = false;
        if (sys_mode == 5) {
            repeaters = config_text(dev, vap_path(index, "nawds_add_repeater"), kRepeatersWidth);
            nawds = config_flag(dev, vap_path(index, "nawds_mode").c_str());
        }
        if (config_text(dev, vap_path(index, "mode"), kModeWidth) == "sta") continue;

        std::vector<IwinfoAssocEntry> clients;
        std::unique_ptr<IwinfoBackend> backend = library ? library->iwinfo_backend(vap_ifname(index)) : nullptr;
        if (backend && backend->assoclist(clients) == 0 && !clients.empty()) {
            std::string id = config_text(dev, vap_path(index, "id"), kIdWidth);
            std::string ssid = client_ssid(dev, index);
            Reply vap(64 + 6 * kIdWidth);
            vap.fill("<VAP><VAP_ID>%s</VAP_ID>", {id});
            body += vap.view();
            int count = 0;
            for (const IwinfoAssocEntry& e : clients) {
                std::string mac = format_mac(e.mac);
                if (sys_mode == 5 && nawds && lists_mac(repeaters, mac)) continue;  // a WDS peer
                const char* ip = arp_lookup(arp.get(), mac.c_str());
                Reply client(6 * (ssid.size() + 128) + 512);
                client.fill("<CLIENT><SSID>%s</SSID><MAC>%s</MAC><IP>%s</IP><SIGNAL>%s</SIGNAL><NOISE>%s</NOISE>"
                            "<RX_RATE>%s</RX_RATE><TX_RATE>%s</TX_RATE><ASS_TIME>%s</ASS_TIME></CLIENT>",
                            {ssid, mac, ip ? ip : "", format_dbm(e.signal), format_dbm(e.noise),
                             format_rate_info(e.rx_rate), format_rate_info(e.tx_rate), std::to_string(e.inactive)});
                body += client.view();
                ++count;
            }
            body += "<VCLIENTS_NUM>" + std::to_string(count) + "</VCLIENTS_NUM></VAP>";
            total += count;
        }
        backend.reset();
        if (library) library->iwinfo_finish();
    }
    arp.reset();
    body += "<CLIENTS_NUM>" + std::to_string(total) + "</CLIENTS_NUM></WIRELESS>";
    if (library) library->iwinfo_finish();

    Reply doc(std::strlen(kXmlDecl) + std::strlen("<WIRELESS>") + body.size() + 1);
    doc.append(kXmlDecl).append("<WIRELESS>").append(body);
    doc.send(req.fd);
    return 0;
}
