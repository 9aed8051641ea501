// Virtual access point settings: the VAP document of one radio or both, and changes to the VAPs'
// name, mode, security (keys, the enterprise block), MAC access list, BSSID locking and tuning.
// Reads and writes wireless.@wifi-iface[0..7].* and network.wan.ifname (the station WAN of mode 2);
// reads system.@system[0].sys_mode, touch_btn, submode, wireless.wifiN.channel and
// dhcp.@snmpd[0].ac_addr; asks the wireless library for the radios' current channels. Applies with
// "/sbin/wifi restart" and "/etc/init.d/dnsmasq restart".
//
// A change is checked whole, every VAP element of it, before its first write: a refused request
// runs no `uci` command and leaves nothing staged. Every text stored is one the document reads back
// whole (the widths below), so what a front end sends is what it reads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/request_form.h"
#include "core/service_kit.h"
#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/iwinfo.h"
#include "platform/restarts.h"
#include "services/wireless/wireless.h"

namespace {

constexpr const char* kFormatMessage = "FORMAT ERROR";

// Widths (characters) the VAP document reads each option at; a request text stored into one of
// them must fit it.
constexpr size_t kSsidWidth = 255;
constexpr size_t kTextWidth = 63;     // key1..key4, the EAP options, macfilter, bssid
constexpr size_t kFlagWidth = 3;      // disabled, hidden, wmm, maxsta
constexpr size_t kTuningWidth = 7;    // frag, rts, bssid_en
constexpr size_t kMaclistWidth = 3071;
// The access list: at most this many entries, and its value (escaped for the shell, as the store
// writes it) within the store's 2047 bytes.
constexpr size_t kAclEntries = 114;
constexpr size_t kStoreValueMax = 2047;

// ---- security vocabulary ----

struct EncryptionRow {
    const char* name;
    int code;
};

// Searched in this order. Codes 1 and 2 are WEP, 3 to 11 pre-shared keys, 20 enterprise (802.1X).
constexpr EncryptionRow kEncryptions[] = {
    {"none", 0},           {"wep-open", 1},        {"wep-shared", 2},          {"psk+tkip", 3},
    {"psk+ccmp", 4},       {"psk+tkip+ccmp", 5},   {"psk2+tkip", 6},           {"psk2+ccmp", 7},
    {"psk2+tkip+ccmp", 8}, {"psk-mixed+tkip", 9},  {"psk-mixed+ccmp", 10},     {"psk-mixed+tkip+ccmp", 11},
    {"wpa", 20},
};
constexpr int kEnterprise = 20;

bool is_wep(int code) { return code == 1 || code == 2; }
bool is_psk(int code) { return code >= 3 && code <= 11; }

// The code of an `encryption` name (exact), or -1.
int encryption_code(const char* name) {
    for (const auto& row : kEncryptions)
        if (std::strcmp(name, row.name) == 0) return row.code;
    return -1;
}

// The name of the first row with that code into name (size bytes) and 0; -1 and name untouched
// when no row has it.
int encryption_code(int code, char* name, size_t size) {
    for (const auto& row : kEncryptions) {
        if (row.code != code) continue;
        std::snprintf(name, size, "%s", row.name);
        return 0;
    }
    return -1;
}

std::string vap_value(const Device& dev, int index, const char* option, size_t width) {
    std::vector<char> buf(width + 1, '\0');
    return config_get(dev, vap_path(index, option).c_str(), buf.data(), static_cast<int>(buf.size()));
}

void set_vap_option(const Device& dev, int index, const char* option, const char* value) {
    config_set(dev, vap_path(index, option).c_str(), value);
}

// The VAP's pre-shared key (at most 127 bytes) as hexadecimal text, two upper-case digits a byte.
std::string key_as_hex(const Device& dev, int index) {
    char key[128] = {};
    config_get(dev, vap_path(index, "key").c_str(), key, sizeof key);
    char hex[2 * sizeof key] = {};
    return bytes_to_hex(reinterpret_cast<const unsigned char*>(key), std::strlen(key), hex, sizeof hex);
}

void store_key_from_hex(const Device& dev, int index, const char* text) {
    char key[256] = {};
    hex_to_bytes(text, key, sizeof key);
    set_vap_option(dev, index, "key", key);
}

// A pre-shared key in hexadecimal: 8 to 63 bytes, every digit hexadecimal, and the bytes printable
// text (a 00 byte would cut the stored key short, a control character would not store).
bool valid_key_hex(const char* hex) {
    size_t n = std::strlen(hex);
    if (n % 2 != 0 || n / 2 < 8 || n / 2 > 63) return false;
    for (size_t i = 0; i < n; ++i)
        if (hex_digit_value(hex[i]) < 0) return false;
    char key[64] = {};
    hex_to_bytes(hex, key, sizeof key);
    return std::strlen(key) == n / 2 && is_free_text(key);
}

// 0 when the SECURITY element names a known code and, for the pre-shared codes, carries a usable
// KEY; 1 otherwise.
int check_vap_security(RequestNode* security) {
    RequestNode* encryption = xml_child(security, "ENCRYPTION");
    if (!encryption) return 1;
    int code = std::atoi(encryption->text);
    if (code == 0 || is_wep(code) || code == kEnterprise) return 0;
    if (!is_psk(code)) return 1;
    RequestNode* key = xml_child(security, "KEY");
    return key && valid_key_hex(key->text) ? 0 : 1;
}

// The security of one VAP element, checked.
struct SecurityChange {
    int code = -1;
    Text key;         // hexadecimal key (pre-shared) or the active WEP key index
    Text keys[4];     // KEY1..KEY4; KEY2..KEY4 are taken for WEP only
    Text auth_server, auth_secret, auth_port, user, password;
};

// An optional text no longer than max characters.
Text bounded(RequestForm& f, RequestNode* parent, const char* name, size_t max) {
    Text t = f.optional(parent, name);
    f.expect(t.size() <= max, kFormatMessage);
    return t;
}

bool is_primary(int index) { return index == primary_vap(radio_of(index)); }

// A station on a primary VAP is an 802.1X client (its account); elsewhere 802.1X is served (RADIUS).
bool station_on_primary(bool sta, int index) { return sta && is_primary(index); }

SecurityChange take_security(RequestForm& f, RequestNode* security, RequestNode* eap, int index, bool sta) {
    SecurityChange s;
    f.expect(check_vap_security(security) == 0, kFormatMessage);
    if (f.failed()) return s;
    s.code = std::atoi(xml_child(security, "ENCRYPTION")->text);
    if (is_psk(s.code) || is_wep(s.code)) s.key = f.optional(security, "KEY");
    s.keys[0] = bounded(f, security, "KEY1", kTextWidth);
    if (is_wep(s.code))
        for (int k = 1; k < 4; ++k)
            s.keys[k] = bounded(f, security, ("KEY" + std::to_string(k + 1)).c_str(), kTextWidth);
    if (s.code != kEnterprise) return s;
    // 802.1X without its server or account would leave the VAP's security as it was.
    f.expect(eap != nullptr, kFormatMessage);
    if (f.failed()) return s;
    if (!station_on_primary(sta, index)) {
        s.auth_server = bounded(f, eap, "AUTH_SERVER", kTextWidth);
        s.auth_secret = bounded(f, eap, "AUTH_SECRET", kTextWidth);
        s.auth_port = bounded(f, eap, "AUTH_PORT", kTextWidth);
    } else {
        s.user = bounded(f, eap, "USER", kTextWidth);
        s.password = bounded(f, eap, "PASSWORD", kTextWidth);
    }
    return s;
}

void set_vap_security(const Device& dev, const SecurityChange& s, int index, bool sta) {
    auto set = [&](const char* option, const char* value) { set_vap_option(dev, index, option, value); };
    if (s.keys[0].present()) set("key1", s.keys[0]);
    char name[32] = "";
    encryption_code(s.code, name, sizeof name);
    if (s.code == 0) {
        set("encryption", name);
    } else if (is_psk(s.code)) {
        set("encryption", name);
        store_key_from_hex(dev, index, s.key);
    } else if (is_wep(s.code)) {
        set("encryption", name);
        bool index_given = s.key.size() == 1 && s.key.c_str()[0] >= '1' && s.key.c_str()[0] <= '4';
        set("key", index_given ? s.key.c_str() : "1");
        for (int k = 0; k < 4; ++k)
            if (!s.keys[k].empty()) set(("key" + std::to_string(k + 1)).c_str(), s.keys[k]);
    } else if (s.code == kEnterprise) {
        set("encryption", "wpa");
        if (!station_on_primary(sta, index)) {
            if (s.auth_server.present()) set("auth_server", s.auth_server);
            if (s.auth_secret.present()) set("auth_secret", s.auth_secret);
            if (s.auth_port.present()) set("auth_port", s.auth_port);
            for (const char* option : {"identity", "password", "auth", "eap_type"}) set(option, "");
        } else {
            if (s.user.present()) set("identity", s.user);
            if (s.password.present()) set("password", s.password);
            for (const char* option : {"auth_server", "auth_secret", "auth_port"}) set(option, "");
            set("auth", "MSCHAPV2");
            set("eap_type", "peap");
        }
    }
}

// ---- changes ----

enum class AclChange { none, set, clear };

// One VAP element, checked.
struct VapChange {
    int index = -1;
    bool sta = false;
    std::string ssid;  // as stored
    SecurityChange security;
    AclChange acl = AclChange::none;
    Text acl_mode;
    std::string maclist;
    Text rts, frag, maxassoc, hidden, disable, wmm;
    Text bssid, bssid_en;
    bool wds = false;    // WDS begins with "1"
    bool mcast = false;  // MCAST_RATE neither empty nor "0"
};

// The first VAP index whose `id` is the given one; -1 when none (an empty ID names no VAP).
int vap_index_of(const Device& dev, const char* id) {
    if (!id[0]) return -1;
    for (int index = 0; index < 8; ++index)
        if (vap_value(dev, index, "id", 63) == id) return index;
    return -1;
}

// The SSID as stored: the primary VAPs keep it as sent, the others in GB2312 when it converts.
std::string stored_ssid(const Text& ssid, int index) {
    std::string text = ssid.c_str();
    if (is_primary(index)) return text;
    std::vector<char> gb(text.size() + 1, '\0');  // GB2312 never takes more bytes than UTF-8
    if (utf8_to_gb2312(text.data(), text.size(), gb.data(), gb.size() - 1) == 0) text = gb.data();
    return text;
}

// The access list of a primary VAP: DISABLE 0 sets the MODE and the MAC list (each MAC followed
// by one space) on all four VAPs of the radio, DISABLE 1 clears them, anything else leaves them.
void take_acl(RequestForm& f, RequestNode* acl, VapChange& v) {
    RequestNode* disable = acl ? xml_child(acl, "DISABLE") : nullptr;
    if (!disable) return;
    int off = std::atoi(disable->text);
    if (off == 1) v.acl = AclChange::clear;
    if (off != 0) return;
    v.acl = AclChange::set;
    v.acl_mode = f.required(acl, "MODE", kFormatMessage);
    f.expect(v.acl_mode.size() <= kTextWidth, kFormatMessage);
    std::vector<Text> macs = f.all(acl, "MAC");
    f.expect(!macs.empty() && macs.size() <= kAclEntries, kFormatMessage);
    for (const Text& mac : macs) {
        // A space would split one MAC into two entries of the list.
        f.expect(std::strchr(mac, ' ') == nullptr, kFormatMessage);
        v.maclist += mac.c_str();
        v.maclist += ' ';
    }
    f.expect(dquote_escape(v.maclist).size() <= kStoreValueMax, kFormatMessage);
}

VapChange take_vap(RequestForm& f, const Device& dev, RequestNode* vap) {
    VapChange v;
    RequestNode* id = f.element(vap, "ID", kFormatMessage);
    Text ssid = f.required(vap, "SSID", kFormatMessage);
    Text mode = f.required(vap, "MODE", kFormatMessage);
    RequestNode* security = f.element(vap, "SECURITY", kFormatMessage);
    if (f.failed()) return v;
    v.index = vap_index_of(dev, id->text);
    f.expect(v.index >= 0, kFormatMessage);
    f.expect(std::strcmp(mode, "ap") == 0 || std::strcmp(mode, "sta") == 0, kFormatMessage);
    if (f.failed()) return v;
    v.sta = std::strcmp(mode, "sta") == 0;
    v.security = take_security(f, security, xml_child(vap, "EAP"), v.index, v.sta);
    v.ssid = stored_ssid(ssid, v.index);
    f.expect(v.ssid.size() <= kSsidWidth, kFormatMessage);
    if (is_primary(v.index) && !f.failed()) take_acl(f, xml_child(vap, "ACL"), v);

    const struct {
        Text VapChange::*field;
        const char* element;
        size_t width;
    } kTexts[] = {{&VapChange::rts, "RTS", kTuningWidth},     {&VapChange::frag, "FRAG", kTuningWidth},
                  {&VapChange::maxassoc, "MAXASSOC", kFlagWidth}, {&VapChange::hidden, "HIDDEN", kFlagWidth},
                  {&VapChange::disable, "DISABLE", kFlagWidth},   {&VapChange::wmm, "WMM", kFlagWidth}};
    for (const auto& t : kTexts) v.*t.field = bounded(f, vap, t.element, t.width);
    if (v.sta) {
        v.bssid = bounded(f, vap, "BSSID", kTextWidth);
        v.bssid_en = bounded(f, vap, "BSSID_EN", kTuningWidth);
    }
    RequestNode* wds = xml_child(vap, "WDS");
    v.wds = wds && wds->text[0] == '1';
    RequestNode* mcast = xml_child(vap, "MCAST_RATE");
    v.mcast = mcast && mcast->text[0] && std::strcmp(mcast->text, "0") != 0;
    return v;
}

void store_vap(const Device& dev, const VapChange& v, int sys_mode, bool touch) {
    int index = v.index;
    auto set = [&](const char* option, const char* value) { set_vap_option(dev, index, option, value); };
    set("ssid", v.ssid.c_str());
    set("mode", v.sta ? "sta" : "ap");
    if (v.sta && sys_mode == 2) {
        for (int k = 0; k < 8; ++k) set_vap_option(dev, k, "network", "lan");
        set("network", "wan");
        // Stations sit on a primary VAP: ath0 for VAP 0, ath1 for any other.
        config_set(dev, "network.wan.ifname", index == 0 ? "ath0" : "ath1");
    }
    set_vap_security(dev, v.security, index, v.sta);
    if (v.acl != AclChange::none) {
        bool on = v.acl == AclChange::set;
        for (int k = index; k < index + 4; ++k) {
            set_vap_option(dev, k, "macfilter", on ? v.acl_mode.c_str() : "");
            set_vap_option(dev, k, "maclist", on ? v.maclist.c_str() : "");
        }
    }
    set("rts", v.rts);
    set("frag", v.frag);
    set("maxsta", v.maxassoc);
    if (v.sta) {
        for (const char* option : {"bssid", "bssid_bak", "bssid_en"}) set(option, "");
        if (v.bssid_en.present() && v.bssid.present()) {
            bool locked = std::strcmp(v.bssid_en, "1") == 0;
            set("bssid", locked ? v.bssid.c_str() : "");
            set("bssid_bak", locked ? "" : v.bssid.c_str());
            set("bssid_en", v.bssid_en);
        }
    }
    if (sys_mode == 3) {
        set("wds", v.wds ? "1" : "0");
        set("extap", v.wds ? "0" : "1");
    } else if (sys_mode != 5) {
        set("extap", "1");
        set("wds", "1");
    }
    set("hidden", v.hidden.present() ? v.hidden.c_str() : "0");
    // A radio the touch button switched off keeps its VAPs' disabled as they are.
    if (!v.disable.present()) set("disabled", "0");
    else if (!(touch && radio_disabled(dev, primary_vap(radio_of(index))) == 1)) set("disabled", v.disable);
    set("wmm", v.wmm.present() ? v.wmm.c_str() : "0");
    set("mcast_rate", v.mcast ? "54000" : "");
}

// ---- the document ----

// The whole text of a fill: the builder is sized from the values (6 bytes per escaped byte holds
// any value), so a document is never cut, however long its lists.
std::string filled(const char* tmpl, std::initializer_list<FillArg> args) {
    size_t size = std::strlen(tmpl) + 1;
    for (const FillArg& a : args)
        size += a.kind() == FillArg::Kind::number ? 12
                : a.kind() == FillArg::Kind::raw  ? a.text().size()
                                                  : 6 * a.text().size();
    Reply out(size);
    out.fill(tmpl, args);
    return std::string(out.view());
}

// The SSID as the document shows it: a non-primary VAP's GB2312 text in UTF-8 (kept as stored
// when it does not convert).
std::string shown_ssid(const Device& dev, int index) {
    std::string ssid = vap_value(dev, index, "ssid", kSsidWidth);
    if (is_primary(index) || !looks_like_gb2312(ssid.data(), ssid.size())) return ssid;
    char utf8[kSsidWidth * 3 / 2 + 2] = {};  // any 255 GB2312 bytes, and the NUL
    if (gb2312_to_utf8(ssid.data(), ssid.size(), utf8, sizeof utf8 - 1) == 0) ssid = utf8;
    return ssid;
}

// The SECURITY element and the EAP element of a VAP.
std::string security_text(const Device& dev, int index, const char* ac_addr) {
    auto value = [&](const char* option, size_t width) { return vap_value(dev, index, option, width); };
    std::string encryption = value("encryption", 63);
    auto begins = [&](const char* prefix) { return encryption.rfind(prefix, 0) == 0; };
    std::string text;
    if (begins("wep")) {
        text = filled("<SECURITY><ENCRYPTION>%d</ENCRYPTION><KEY>%s</KEY><KEY1>%s</KEY1><KEY2>%s</KEY2>"
                      "<KEY3>%s</KEY3><KEY4>%s</KEY4></SECURITY>",
                      {encryption_code(encryption.c_str()), value("key", 31), value("key1", kTextWidth),
                       value("key2", kTextWidth), value("key3", kTextWidth), value("key4", kTextWidth)});
    } else if (encryption == "none" || encryption.empty()) {  // no encryption option: an open VAP
        text = filled("<SECURITY><ENCRYPTION>0</ENCRYPTION><KEY>%s</KEY><KEY1>%s</KEY1></SECURITY>",
                      {key_as_hex(dev, index), value("key1", kTextWidth)});
    } else {  // psk*, wpa*, and names the table does not know (code -1)
        text = filled("<SECURITY><ENCRYPTION>%d</ENCRYPTION><KEY>%s</KEY><KEY1>%s</KEY1></SECURITY>",
                      {encryption_code(encryption.c_str()), key_as_hex(dev, index), value("key1", kTextWidth)});
    }
    auto or_default = [&](const char* option, const char* fallback) {
        std::string v = value(option, kTextWidth);
        return v.empty() ? std::string(fallback) : v;
    };
    return text + filled("<EAP><AUTH_SECRET>%s</AUTH_SECRET><AUTH_PORT>%s</AUTH_PORT><AUTH_SERVER>%s"
                         "</AUTH_SERVER><USER>%s</USER><PASSWORD>%s</PASSWORD><EAP_TYPE></EAP_TYPE></EAP>",
                         {or_default("auth_secret", "please enter key"), or_default("auth_port", "1812"),
                          or_default("auth_server", ac_addr), or_default("identity", "please enter user"),
                          or_default("password", "please enter password")});
}

// The ACL element of a primary VAP. The list holds each MAC followed by one space; a last text
// without its space is not an entry.
std::string acl_element(const Device& dev, int index) {
    std::string mode = vap_value(dev, index, "macfilter", kTextWidth);
    if (mode.empty()) return "<ACL><DISABLE>1</DISABLE></ACL>";
    std::string list = vap_value(dev, index, "maclist", kMaclistWidth);
    std::string text = "<ACL><DISABLE>0</DISABLE>" + filled("<MODE>%s</MODE>", {mode});
    for (size_t start = 0, end; (end = list.find(' ', start)) != std::string::npos; start = end + 1)
        text += filled("<MAC>%s</MAC>", {std::string_view(list).substr(start, end - start)});
    return text + "</ACL>";
}

std::string vap_element(const Device& dev, int index, const std::string& channel, const char* ac_addr) {
    auto value = [&](const char* option, size_t width) { return vap_value(dev, index, option, width); };
    bool primary = is_primary(index);
    std::string bssid, bssid_en, mcast;
    if (primary) {
        std::string en = value("bssid_en", kTuningWidth);
        bssid_en = !en.empty() && en[0] != '0' ? "1" : "0";
        bssid = value(bssid_en == "1" ? "bssid" : "bssid_bak", kTextWidth);
        mcast = config_flag(dev, vap_path(index, "mcast_rate").c_str()) ? "1" : "";
    }
    return filled("<VAP><ID>%s</ID><DISABLE>%s</DISABLE><SSID>%s</SSID><BSSID>%s</BSSID><BSSID_EN>%s</BSSID_EN>"
                  "<CUR_CHANNEL>%s</CUR_CHANNEL><MODE>%s</MODE><HIDDEN>%s</HIDDEN><WMM>%s</WMM>"
                  "<MAXASSOC>%s</MAXASSOC><WDS>%s</WDS><EXTAP>%s</EXTAP><FRAG>%s</FRAG><RTS>%s</RTS>"
                  "<MCAST_RATE>%s</MCAST_RATE>%s%s</VAP>",
                  {value("id", 3), value("disabled", kFlagWidth), shown_ssid(dev, index), bssid, bssid_en, channel,
                   value("mode", 7), value("hidden", kFlagWidth), value("wmm", kFlagWidth),
                   value("maxsta", kFlagWidth), value("wds", 3), value("extap", 3), value("frag", kTuningWidth),
                   value("rts", kTuningWidth), mcast, Raw{security_text(dev, index, ac_addr)},
                   Raw{primary ? acl_element(dev, index) : std::string()}});
}

} // namespace

void current_channel(const Device& dev, const char* ifname, char* out) {
    if (!dev.wireless) return;
    std::unique_ptr<IwinfoBackend> backend = dev.wireless->iwinfo_backend(ifname);
    if (!backend) return;
    std::vector<IwinfoFreqEntry> freqs;
    if (backend->freqlist(freqs) != 0 || freqs.empty()) return;
    int channel = 0;
    if (backend->channel(channel) == 0) std::snprintf(out, 32, "%d", channel);
    else std::snprintf(out, 32, "-1");
}

int get_vap_config(Request& req) {
    const Device& dev = req.agent.dev;
    const char* param = req.param ? req.param : "";
    int first = 0, last = 7;
    if (std::strcmp(param, "2g") == 0) last = 3;
    else if (std::strcmp(param, "5g") == 0 || is_single5g_submode(dev)) first = 4;

    char ac_addr[32] = {};
    config_get(dev, "dhcp.@snmpd[0].ac_addr", ac_addr, sizeof ac_addr);
    std::string channels[2];
    for (int radio = 0; radio < 2; ++radio) {
        char channel[32] = {};
        current_channel(dev, vap_ifname(primary_vap(radio)), channel);
        if (!channel[0])
            config_get(dev, radio ? "wireless.wifi1.channel" : "wireless.wifi0.channel", channel, sizeof channel);
        channels[radio] = channel;
    }
    std::vector<std::string> vaps;
    size_t size = std::strlen(kXmlDecl) + std::strlen("<WIRELESS></WIRELESS>") + 1;
    for (int index = first; index <= last; ++index) {
        vaps.push_back(vap_element(dev, index, channels[radio_of(index)], ac_addr));
        size += vaps.back().size();
    }
    Reply doc(size);
    doc.append(kXmlDecl).append("<WIRELESS>");
    for (const std::string& vap : vaps) doc.append(vap);
    doc.append("</WIRELESS>");
    doc.send(req.fd);
    return 0;
}

int set_vap_config(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    bool touch = config_flag(dev, "system.@system[0].touch_btn");
    RequestForm f(req);
    RequestNode* first = f.element(f.root(), "VAP", kFormatMessage);
    int sys_mode = operating_mode(dev);
    std::vector<VapChange> changes;
    for (RequestNode* vap = first; vap && !f.failed(); vap = vap->next) changes.push_back(take_vap(f, dev, vap));
    if (!f.valid()) return f.result();

    for (const VapChange& v : changes) store_vap(dev, v, sys_mode, touch);
    RequestNode* active = xml_child(f.root(), "ACTIVE");
    bool deferred = active && std::strcmp(active->text, "1") == 0;
    return commit_then_apply(agent, {"system", "wireless", "network", "dhcp"}, [&] {
        if (!deferred) restart_wireless(dev);
    });
}
