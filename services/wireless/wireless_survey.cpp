// Site survey and signal following: the access points around the radios ("/scan"), the channels
// they occupy ("/analysis"), and one access point by its BSSID ("/followsig"). Reads each primary
// VAP's mode, disabled and ssid, the auxiliary interfaces' carrier; asks the wireless library for
// scan and frequency lists, or the station supplicant over its control socket; brings interfaces up
// and down with "/sbin/ifconfig", parks and restores a station with "iwconfig", and writes the
// follow-signal count to /var/state/sig_follow.
//
// Everything a scan reports comes from the air: every SSID, BSSID and flags word is bounded and
// escaped where it enters a document, and elements go into a document whole or not at all, with
// room kept for its closing tag, so the answer stays well-formed however much the air gives.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/reply.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/iwinfo.h"
#include "platform/xml.h"
#include "services/wireless/wireless.h"
#include "services/wireless/wpa_ctrl.h"

namespace {

constexpr const char* kSurveyHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><WIRELESS>";
constexpr const char* kSurveyTail = "</WIRELESS>";
constexpr const char* kAnalysisHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><datas>";
constexpr const char* kAnalysisTail = "</datas>";
constexpr const char* const kBands[] = {"2G", "5G"};
constexpr const char* const kAuxIfnames[] = {"ath04", "ath14"};
constexpr const char* const kControlPaths[] = {"/var/run/wpa_supplicant-ath0/ath0",
                                               "/var/run/wpa_supplicant-ath1/ath1"};

// Sizes of the documents (a document built in N bytes holds at most N - 1).
constexpr size_t kSurveySize = 2 * 1024 * 1024;
constexpr size_t kAnalysisSize = 1024 * 1024;
constexpr size_t kFollowSize = 1024;
constexpr size_t kSupplicantReplySize = 2 * 1024 * 1024;
// One element of any of the documents, every value at its bound and fully escaped, fits here.
constexpr size_t kElementSize = 8192;

// Bounds of the words of a SCAN_RESULTS line and of a requested BSSID.
constexpr size_t kBssidWidth = 31;
constexpr size_t kNumberWidth = 15;
constexpr size_t kFlagsWidth = 255;
constexpr size_t kSsidWidth = 255;

// Given to a station while a follow-signal scan runs, so that it leaves its association.
constexpr const char* kParkingEssid = "abcdefgh12345678igklmnop1234567";

constexpr const char* kApElement =
    "<AP><BAND>%s</BAND><SSID>%s</SSID><BSSID>%s</BSSID><SIGNAL>%s</SIGNAL><QUALITY>%s/%s</QUALITY>"
    "<ENCRYPTION>%s</ENCRYPTION><ENC_CODE>%d</ENC_CODE><CHANNEL>%s</CHANNEL></AP>";

// Appends piece when out then still holds at most `limit` bytes; false (nothing appended) else.
bool append_whole(std::string& out, size_t limit, std::string_view piece) {
    if (out.size() + piece.size() > limit) return false;
    out.append(piece);
    return true;
}

std::string vap_value(const Device& dev, int index, const char* option, size_t width) {
    std::vector<char> buf(width + 1, '\0');
    return config_get(dev, vap_path(index, option).c_str(), buf.data(), static_cast<int>(buf.size()));
}

void ifconfig(const Device& dev, const char* ifname, const char* updown) {
    dev.run(std::string("/sbin/ifconfig ") + ifname + " " + updown);
}

// 1 when the first line of the auxiliary interface's carrier file begins with "1".
bool aux_carrier_up(const Device& dev, int radio) {
    std::string path = std::string("/sys/class/net/") + kAuxIfnames[radio] + "/carrier";
    char line[16];
    return read_first_line(dev, path.c_str(), line, sizeof line) && line[0] == '1';
}

// The AP element of a scan entry of the wireless library.
std::string ap_element(const IwinfoScanEntry& e, int radio) {
    int code = 0;
    std::string encryption = format_encryption(&e.crypto, code);
    Reply el(kElementSize);
    el.fill(kApElement, {Raw{kBands[radio]}, format_ssid(e.ssid), format_mac(e.bssid),
                         format_dbm(signal_to_dbm(e.signal)), format_quality(e.quality),
                         format_quality(e.quality_max), encryption, code, format_channel(e.channel)});
    return std::string(el.view());
}

Iwinfo* library(const Device& dev) { return dev.wireless; }

void finish(const Device& dev) {
    if (Iwinfo* lib = library(dev)) lib->iwinfo_finish();
}

// ---- the supplicant's lines

// The next white-space-separated word of line from pos (empty at the end); pos moves past it.
std::string_view next_word(std::string_view line, size_t& pos, size_t* start = nullptr) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (pos < line.size() && blank(line[pos])) ++pos;
    size_t from = pos;
    while (pos < line.size() && !blank(line[pos])) ++pos;
    if (start) *start = from;
    return line.substr(from, pos - from);
}

// atoi of a word, without its overflow: the value is clamped to a range every caller can use.
int word_to_int(std::string_view word) {
    std::string text(word.substr(0, kNumberWidth));
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > 1000000) v = 1000000;
    if (v < -1000000) v = -1000000;
    return static_cast<int>(v);
}

int flags_code(std::string_view flags) {
    auto has = [&](const char* s) { return flags.find(s) != std::string_view::npos; };
    if (has("WPA2-EAP") || has("WPA-EAP")) return 20;
    if (has("WPA2")) return 8;
    if (has("WPA")) return 5;
    if (has("WEP")) return 2;
    return 0;
}

// One SCAN_RESULTS line (without its line end) as an AP element; empty when it names no SSID.
std::string scan_result_element(std::string_view line, int radio) {
    size_t pos = 0, ssid_start = 0;
    std::string_view bssid = next_word(line, pos);
    std::string_view freq = next_word(line, pos);
    std::string_view signal = next_word(line, pos);
    std::string_view flags = next_word(line, pos);
    if (next_word(line, pos, &ssid_start).empty()) return {};
    // The SSID is the rest of the line from its first word: blanks and repeated words inside kept.
    std::string_view ssid = line.substr(ssid_start).substr(0, kSsidWidth);
    std::string upper(bssid.substr(0, kBssidWidth));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    flags = flags.substr(0, kFlagsWidth);

    Reply el(kElementSize);
    el.fill("<AP><BAND>%s</BAND><SSID>%s</SSID><BSSID>%s</BSSID><SIGNAL>%d</SIGNAL><QUALITY>/</QUALITY>"
            "<ENCRYPTION>%s</ENCRYPTION><ENC_CODE>%d</ENC_CODE><CHANNEL>%d</CHANNEL></AP>",
            {Raw{kBands[radio]}, ssid, upper, word_to_int(signal) - 95, flags, flags_code(flags),
             freq_to_channel(word_to_int(freq))});
    return std::string(el.view());
}

// ---- the survey of one radio

void survey_radio(Agent& agent, std::string& doc, size_t limit, int radio) {
    const Device& dev = agent.dev;
    int p = primary_vap(radio);
    const char* primary = vap_ifname(p);
    const char* aux = kAuxIfnames[radio];
    bool disabled = vap_value(dev, p, "disabled", 7) == "1";
    bool station = vap_value(dev, p, "mode", 7) == "sta";

    ifconfig(dev, aux, "up");
    bool carrier = aux_carrier_up(dev, radio);
    if (station && !carrier) {
        supplicant_scan(agent, doc, limit - doc.size(), radio);
        return;
    }
    // The scan interface is known only once the auxiliary carrier has been read; a disabled
    // primary VAP's scan interface is brought up for the scan and down again after it.
    const char* scan_if = carrier ? aux : primary;
    if (disabled) ifconfig(dev, scan_if, "up");
    std::unique_ptr<IwinfoBackend> backend = library(dev) ? library(dev)->iwinfo_backend(scan_if) : nullptr;
    if (backend) {
        std::vector<IwinfoScanEntry> entries;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<IwinfoScanEntry> got;
            if (backend->scanlist(got) != 0) continue;
            entries = std::move(got);
            if (!entries.empty()) break;
        }
        for (const IwinfoScanEntry& e : entries) append_whole(doc, limit, ap_element(e, radio));
    }
    if (disabled) ifconfig(dev, scan_if, "down");
    if (carrier) ifconfig(dev, aux, "down");
}

// "iwconfig IF essid '<ssid>'": an ordinary SSID reads exactly so; any other is one quoted word
// (a quote, "$(...)" or a line feed inside stays text, never a second command).
std::string essid_argument(const std::string& ssid) {
    std::string quoted = shell_quote(ssid);
    return quoted == ssid ? "'" + ssid + "'" : quoted;
}

} // namespace

// ---------------------------------------------------------------- formatters

std::string format_ssid(const char (&ssid)[33]) {
    size_t len = strnlen(ssid, 32);
    std::string text(ssid, len);
    if (looks_like_gb2312(ssid, len)) {
        // 32 bytes of GB2312 grow to 48 of UTF-8: converted into a buffer of its own.
        char utf8[128] = {};
        if (gb2312_to_utf8(ssid, len, utf8, sizeof utf8 - 1) == 0) text = utf8;
    }
    return text.empty() ? "unknown" : text;
}

int signal_to_dbm(uint8_t raw) {
    if (raw >= 121) return raw - 256;
    return (1210 - 10 * raw) / 121 - 20;
}

std::string format_ciphers(uint8_t flags) {
    static const struct {
        uint8_t flag;
        const char* name;
    } kCiphers[] = {{2, "WEP-40"}, {32, "WEP-104"}, {4, "TKIP"}, {16, "CCMP"}, {8, "WRAP"}, {64, "AES-OCB"},
                    {128, "CKIP"}};
    std::string out;
    for (const auto& c : kCiphers)
        if (flags & c.flag) out.append(c.name).append(", ");
    if (flags == 0 || (flags & 1)) out.append("NONE, ");
    out.resize(out.size() - 2);
    return out;
}

std::string format_suites(uint8_t flags) {
    std::string out;
    auto add = [&](const char* name) { out.append(out.empty() ? "" : "/").append(name); };
    if (flags & 4) add("PSK");
    if (flags & 2) add("802.1X");
    if (flags == 0 || (flags & 1)) add("NONE");
    return out.empty() ? "unknown" : out;  // only flags the library does not produce
}

std::string format_encryption(const IwinfoCryptoEntry* c, int& code) {
    code = 0;
    if (!c) return "unknown";
    if (!c->enabled) return "none";
    if (c->wpa_version == 0) {
        bool open = c->auth_algs & 1, shared = c->auth_algs & 2;
        std::string ciphers = format_ciphers(c->pair_ciphers);
        code = shared ? 2 : 1;  // WEP without a known authentication reads as WEP unspecified
        if (open && shared) return "WEP Open/Shared (" + ciphers + ")";
        if (open) return "WEP Open System (" + ciphers + ")";
        if (shared) return "WEP Shared Auth (" + ciphers + ")";
        return "wep";
    }
    static const struct {
        const char* prefix;
        int code;
    } kVersions[] = {{"WPA ", 5}, {"WPA2 ", 8}, {"mixed WPA/WPA2 ", 11}};
    if (c->wpa_version > 3) return "unknown";
    const auto& v = kVersions[c->wpa_version - 1];
    std::string text = v.prefix + format_suites(c->auth_suites) + " (" +
                       format_ciphers(static_cast<uint8_t>(c->pair_ciphers | c->group_ciphers)) + ")";
    code = text.find("802.1X") != std::string::npos ? 20 : v.code;
    return text.substr(0, 511);
}

namespace {

struct FreqRow {
    int mhz;
    int channel;
};

// Searched in order; the first equal frequency gives the channel, none gives the first row's.
constexpr FreqRow kFreqs24[] = {
    {2312, 32}, {2317, 33}, {2322, 34}, {2327, 35}, {2332, 36}, {2337, 37}, {2342, 38}, {2347, 38},
    {2352, 40}, {2357, 41}, {2362, 42}, {2367, 43}, {2372, 44}, {2377, 45}, {2382, 46}, {2387, 47},
    {2392, 48}, {2397, 49}, {2402, 50}, {2407, 0},  {2412, 1},  {2417, 2},  {2422, 3},  {2427, 4},
    {2432, 5},  {2437, 6},  {2442, 7},  {2447, 8},  {2452, 9},  {2457, 10}, {2462, 11}, {2467, 12},
    {2472, 13}, {2477, 14}, {2482, 15}, {2487, 218}, {2497, 219}, {2532, 16}, {2552, 17}, {2572, 18},
    {2592, 19}, {2612, 20}, {2632, 21}, {2652, 22}, {2672, 23}, {2692, 24}, {2712, 25}, {2732, 26},
};
constexpr FreqRow kFreqs5[] = {
    {5020, 4},   {5040, 8},   {5060, 12},  {5080, 16},  {5100, 20},  {5120, 24},  {5140, 28},  {5160, 32},
    {5140, 34},  {5180, 36},  {5200, 40},  {5220, 44},  {5240, 48},  {5260, 52},  {5280, 56},  {5300, 60},
    {5320, 64},  {5340, 68},  {5360, 72},  {5380, 76},  {5380, 78},  {5400, 80},  {5420, 84},  {5440, 88},
    {5460, 92},  {5480, 96},  {5500, 100}, {5520, 104}, {5540, 108}, {5560, 112}, {5580, 116}, {5600, 120},
    {5620, 124}, {5640, 128}, {5660, 132}, {5680, 136}, {5700, 140}, {5720, 144}, {5740, 148}, {5745, 149},
    {5765, 153}, {5785, 157}, {5805, 161}, {5825, 165}, {5845, 169}, {5865, 173}, {5760, 152}, {5780, 156},
    {5800, 160}, {5820, 164}, {5840, 168}, {5860, 172}, {5880, 176}, {5875, 175}, {5895, 179}, {5905, 181},
    {5900, 180}, {5920, 184}, {5940, 188}, {5960, 192}, {5980, 196}, {6000, 200}, {6020, 204}, {6040, 208},
    {6060, 212}, {6080, 216}, {6100, 220},
};
static_assert(std::size(kFreqs24) == 48 && std::size(kFreqs5) == 67);

} // namespace

int freq_to_channel(int mhz) {
    auto lookup = [mhz](const auto& table) {
        for (const FreqRow& row : table)
            if (row.mhz == mhz) return row.channel;
        return table[0].channel;
    };
    return mhz <= 4000 ? lookup(kFreqs24) : lookup(kFreqs5);
}

// ---------------------------------------------------------------- the supplicant

size_t parse_scan_results(std::string& out, size_t capacity, std::string_view text, int radio) {
    size_t start = out.size();
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return 0;  // not even a header line
    text.remove_prefix(nl + 1);
    // Only lines ended by "\n": a last line without one may have been cut.
    while ((nl = text.find('\n')) != std::string_view::npos) {
        std::string el = scan_result_element(text.substr(0, nl), radio);
        text.remove_prefix(nl + 1);
        if (!el.empty()) append_whole(out, start + capacity, el);
    }
    return out.size() - start;
}

size_t supplicant_scan(Agent& agent, std::string& out, size_t capacity, int radio, const SupplicantTiming& t) {
    std::string path = agent.dev.path(kControlPaths[radio]);
    WpaCtrlPtr ctrl = wpa_ctrl_open(path.c_str(), agent.wireless.wpa_ctrl_count);
    if (!ctrl) {
        int saved = errno;
        std::fputs("open fail\n", stderr);
        errno = saved;
        std::perror("wpa_ctrl_open fail");
        return 0;
    }
    std::fputs("open scuess\n", stderr);

    // One buffer serves every message; each is read only as far as it was received.
    std::vector<char> buf(kSupplicantReplySize);
    wpa_ctrl_attach(*ctrl, t.reply);
    size_t len = buf.size();
    wpa_ctrl_request(*ctrl, "SCAN", 4, buf.data(), len, nullptr, t.reply);
    for (int attempt = 0; attempt < t.attempts; ++attempt) {
        if (wpa_ctrl_pending(*ctrl) == 1) {
            len = buf.size();
            if (wpa_ctrl_recv(*ctrl, buf.data(), len) == 0) {
                std::fprintf(stderr, "event:%.*s\n", static_cast<int>(len), buf.data());
                if (std::string_view(buf.data(), len).find("CTRL-EVENT-SCAN-RESULTS") != std::string_view::npos)
                    break;
            }
        }
        if (attempt + 1 < t.attempts) std::this_thread::sleep_for(t.pause);
    }
    wpa_ctrl_detach(*ctrl, t.reply);
    len = buf.size();
    int r = wpa_ctrl_request(*ctrl, "SCAN_RESULTS", 12, buf.data(), len, nullptr, t.reply);
    ctrl.reset();
    if (r != 0) return 0;
    return parse_scan_results(out, capacity, std::string_view(buf.data(), len), radio);
}

// ---------------------------------------------------------------- analysis

int mark_channels(const Device& dev, const char* ifname, bool (&in_use)[256]) {
    std::unique_ptr<IwinfoBackend> backend = library(dev) ? library(dev)->iwinfo_backend(ifname) : nullptr;
    if (!backend) return -1;
    std::vector<IwinfoFreqEntry> freqs;
    if (backend->freqlist(freqs) != 0 || freqs.empty()) return -1;
    for (const IwinfoFreqEntry& f : freqs) in_use[f.channel] = true;
    return 0;
}

std::string scan_analysis(const Device& dev, std::string_view survey) {
    // Room kept for every channel line and the closing tag.
    constexpr size_t kLimit = kAnalysisSize - 1 - 255 * std::char_traits<char>::length("<chnel>255</chnel>") -
                              std::char_traits<char>::length(kAnalysisTail);
    std::string text(survey);  // the parse works in place
    RequestTree tree(text.data(), text.size());
    auto child_text = [](RequestNode* node, const char* name) {
        RequestNode* c = xml_child(node, name);
        return std::string_view(c ? c->text : "");
    };

    std::string out = kAnalysisHead;
    bool in_use[256] = {};
    RequestNode* first = xml_child(tree.root(), "AP");
    int id = 0;
    for (RequestNode* ap = first; ap; ap = ap->next) {
        int channel = word_to_int(child_text(ap, "CHANNEL"));
        if (channel >= 0 && channel < 256) in_use[channel] = true;
        std::string_view signal = child_text(ap, "SIGNAL");
        std::string_view value = signal.substr(0, signal.find(' '));
        Reply el(kElementSize);
        el.fill("<data id=\"%d\" channel=\"%d\" value=\"%s\" name=\"%s\"> </data>",
                {id++, channel, value.substr(0, kSsidWidth), child_text(ap, "SSID").substr(0, kSsidWidth)});
        append_whole(out, kLimit, el.view());
    }
    mark_channels(dev, first && child_text(first, "BAND") == "2G" ? "ath0" : "ath1", in_use);
    for (int ch = 1; ch < 256; ++ch)
        if (in_use[ch]) out += "<chnel>" + std::to_string(ch) + "</chnel>";
    out += kAnalysisTail;
    return out;
}

// ---------------------------------------------------------------- handlers

int site_survey(Request& req, bool analysis) {
    if (!req.param) return send_result(req.fd, kNoService, result_message(kNoService));
    int skip = -1;
    if (std::strstr(req.param, "2g")) skip = 1;
    if (std::strstr(req.param, "5g")) skip = 0;

    constexpr size_t kLimit = kSurveySize - 1 - std::char_traits<char>::length(kSurveyTail);
    std::string doc = kSurveyHead;
    for (int radio = 0; radio < 2; ++radio)
        if (radio != skip) survey_radio(req.agent, doc, kLimit, radio);
    doc += kSurveyTail;
    finish(req.agent.dev);

    if (analysis) doc = scan_analysis(req.agent.dev, doc);
    write_all(req.fd, doc.data(), doc.size());
    return 0;
}

int follow_signal(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    const char* param = req.param;
    if (!param) return 0;
    int radio = std::strstr(param, "2g/") ? 0 : std::strstr(param, "5g/") ? 1 : -1;
    if (radio < 0) return 0;  // no band: no answer at all
    const char* bssid = param + 3;

    int p = primary_vap(radio);
    const char* ifname = vap_ifname(p);
    bool station = vap_value(dev, p, "mode", 7) == "sta";
    std::string ssid;
    if (station) {
        ssid = vap_value(dev, p, "ssid", 32);
        dev.run(std::string("iwconfig ") + ifname + " essid " + kParkingEssid + " > /dev/null");
        dev.run(std::string("iwconfig ") + ifname + " ap off > /dev/null");
    }

    constexpr size_t kLimit = kFollowSize - 1 - std::char_traits<char>::length(kSurveyTail);
    std::string doc = kSurveyHead;
    bool found = false;
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        std::unique_ptr<IwinfoBackend> backend = library(dev) ? library(dev)->iwinfo_backend(ifname) : nullptr;
        std::vector<IwinfoScanEntry> entries;
        if (!backend || backend->scanlist(entries) != 0) continue;
        for (const IwinfoScanEntry& e : entries) {
            if (strcasecmp(format_mac(e.bssid).c_str(), bssid) != 0) continue;
            append_whole(doc, kLimit, ap_element(e, radio));
            found = true;
            break;
        }
    }
    if (!found) {
        // The requested text is echoed cut to a width that always fits the reply.
        Reply el(kElementSize);
        el.fill("<AP><BAND></BAND><SSID></SSID><BSSID>%s</BSSID><SIGNAL></SIGNAL><QUALITY></QUALITY>"
                "<ENCRYPTION></ENCRYPTION><ENC_CODE></ENC_CODE><CHANNEL></CHANNEL></AP>",
                {std::string_view(bssid).substr(0, kBssidWidth)});
        append_whole(doc, kLimit, el.view());
    }
    if (station) {
        dev.run(std::string("iwconfig ") + ifname + " essid " + essid_argument(ssid) + " > /dev/null");
        dev.run(std::string("iwconfig ") + ifname + " ap any > /dev/null");
    }
    doc += kSurveyTail;
    finish(dev);

    unsigned& count = agent.wireless.follow_signal_count;
    dev.run("echo " + std::to_string(count) + " > /var/state/sig_follow ");
    if (++count == 0) count = 1;
    write_all(req.fd, doc.data(), doc.size());
    return 0;
}
