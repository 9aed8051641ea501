// Radio settings: the CONFIG document of each radio with its WDS (repeater) block, and changes to
// it. Reads and writes wireless.wifiN.*, the primary VAP's nawds_*, wdsenc, key1..4, keyindex,
// comment1..4 and the list nawds_add_repeater, every VAP's disablecoext, bintval, shortgi,
// isolate, frag, rts, maxsta, wmm, and system.@system[0].onekey_wds_enable; reads the radios' MAC
// files and /tmp/led-switch. Applies with "/sbin/wifi restart" and "/etc/init.d/dnsmasq restart".
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/request_form.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "platform/board.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/restarts.h"
#include "services/wireless/wireless.h"

namespace {

// Indexed by radio number: 0 names the 2G band, 1 the 5G band.
const char* const kBands[] = {"2G", "5G"};

// A value of at most 31 characters, as the radio document reads every value.
std::string get31(const Device& dev, const std::string& path) {
    // The zeroed 32-byte buffer is what limits a value to 31 characters and its terminator.
    char buf[32] = {};
    return config_get(dev, path.c_str(), buf, sizeof buf);
}

std::string radio_path(int radio, const char* option) {
    // Radio 0 gives wifi0 and any other value gives wifi1, so radio_path(1, "channel") is
    // "wireless.wifi1.channel".
    return std::string("wireless.wifi") + (radio ? "1." : "0.") + option;
}

// The radios' MAC texts, upper-cased with their line end kept, read once per serving process.
void read_radio_macs(Agent& agent) {
    // The flag lives on the agent, so the files are read on the first call only and later changes
    // to them are not seen.
    if (agent.radio_macs.read) return;
    const char* const kFiles[] = {"/sys/class/net/wifi0/address", "/sys/class/net/wifi1/address"};
    for (int radio = 0; radio < 2; ++radio) {
        char line[32];
        read_first_line(agent.dev, kFiles[radio], line, sizeof line);
        for (char* p = line; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        agent.radio_macs.text[radio] = line;
    }
    agent.radio_macs.read = true;
}

// Appends the WDS element of the radio's primary VAP.
void build_wds_block(Reply& out, const Device& dev, int radio) {
    // Each row maps an element to a VAP option, with the text shown when that option is empty.
    static const struct {
        const char* element;
        const char* option;
        const char* fallback;
    } kRows[] = {
        {"WDSMODE", "nawds_mode", "0"}, {"ENCMODE", "wdsenc", "0"},  {"KEY1", "key1", ""},
        {"KEY2", "key2", ""},           {"KEY3", "key3", ""},        {"KEY4", "key4", ""},
        {"KEYIDX", "keyindex", "1"},    {"COMMENT1", "comment1", ""}, {"COMMENT2", "comment2", ""},
        {"COMMENT3", "comment3", ""},   {"COMMENT4", "comment4", ""},
    };
    int p = primary_vap(radio);
    out.append("<WDS>");
    for (const auto& row : kRows) {
        std::string value = get31(dev, vap_path(p, row.option));
        // An empty value gives the row's fallback, so a VAP without keyindex reads KEYIDX 1, the
        // same default set_wds_config stores.
        out.fill("<%s>%s</%s>", {Raw{row.element}, value.empty() ? row.fallback : value, Raw{row.element}});
    }
    // The repeaters: tokens of exactly 17 characters, at most four.
    char list[128] = {};
    // The repeater list arrives as one space-separated value of at most 127 characters.
    config_get(dev, vap_path(p, "nawds_add_repeater").c_str(), list, sizeof list);
    std::string_view rest(list);
    int k = 0;
    // Only tokens of 17 characters count toward the four; empty tokens from doubled spaces and
    // tokens of other lengths are skipped without using a slot.
    while (k < 4 && !rest.empty()) {
        size_t sp = rest.find(' ');
        std::string_view token = rest.substr(0, sp);
        // Without a further space the remainder was the last token, so rest empties and the loop
        // ends.
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        if (token.size() != 17) continue;
        ++k;
        // k counts accepted tokens only, so the elements run MAC1, MAC2 and so on without gaps.
        out.fill("<MAC%d>%s</MAC%d>", {k, token, k});
    }
    // Pads up to MAC4: after two accepted repeaters k is 2, so MAC3 and MAC4 are emitted empty;
    // after four, nothing is.
    for (++k; k <= 4; ++k) out.fill("<MAC%d></MAC%d>", {k, k});
    out.append("</WDS>");
}

void append_radio(Reply& doc, Agent& agent, int radio) {
    const Device& dev = agent.dev;
    int p = primary_vap(radio);
    auto radio_value = [&](const char* option) { return get31(dev, radio_path(radio, option)); };
    auto vap_value = [&](const char* option) { return get31(dev, vap_path(p, option)); };

    // A VAP with disablecoext 1 has an explicit width, shown from the radio's htmode; any other
    // value reads AUTO, mirroring how store_radio sets disablecoext.
    std::string htmode = vap_value("disablecoext") == "1" ? radio_value("htmode") : "AUTO";
    std::string dfs = "0";
    if (radio == 1) {
        std::string off = radio_value("dfs_off");
        // DFS_ENABLED inverts dfs_off and applies to radio 1 only: an unset dfs_off, or one
        // starting with '1', reads 0; any other value reads 1.
        dfs = off.empty() || off[0] == '1' ? "0" : "1";
    }
    std::string onekey = get31(dev, "system.@system[0].onekey_wds_enable");
    // The arguments match the 21 placeholders in order; MODE is filled from hwmode, and the MAC
    // text relies on read_radio_macs having run first.
    doc.fill("<CONFIG><BAND>%s</BAND><MAC>%s</MAC><DISABLE>%s</DISABLE><BASE><CHANNEL>%s</CHANNEL>"
             "<TXPOWER>%s</TXPOWER></BASE><ADVANCE><MODE>%s</MODE><HTMODE>%s</HTMODE><COUNTRY>%s</COUNTRY>"
             "<RSSI_THRES>%s</RSSI_THRES><AMPDU>%s</AMPDU><ACKTIMEOUT>%s</ACKTIMEOUT><DISTANCE>%s</DISTANCE>"
             "<BINTVAL>%s</BINTVAL><SHORTGI>%s</SHORTGI><ISOLATE>%s</ISOLATE><FRAG>%s</FRAG><RTS>%s</RTS>"
             "<MAXSTA>%s</MAXSTA><LEDSTATUS>%s</LEDSTATUS><DFS_ENABLED>%s</DFS_ENABLED>"
             "<WDSONEKEY>%s</WDSONEKEY></ADVANCE>",
             {kBands[radio], agent.radio_macs.text[radio], radio_disabled(dev, p) ? "1" : "0",
              radio_value("channel"), radio_value("txpower"), radio_value("hwmode"), htmode,
              radio_value("country"), radio_value("rssi_thres"), radio_value("AMPDU"),
              radio_value("acktimeout"), radio_value("distance"), vap_value("bintval"), vap_value("shortgi"),
              vap_value("isolate"), vap_value("frag"), vap_value("rts"), vap_value("maxsta"),
              radio_value("ledstatus"), dfs, onekey.empty() ? "0" : onekey});
    build_wds_block(doc, dev, radio);
    doc.append("</CONFIG>");
}

// ---- changes ----

// The WDS element of one CONFIG, as taken from the request.
struct WdsChange {
    // Set only when the request carried a WDS element; when false, set_wds_config switches WDS
    // off.
    bool present = false;
    Text encmode, keys[4], keyidx, macs[4], comments[4];
};

// One CONFIG element, checked.
struct RadioChange {
    int radio = 0;
    Text channel, txpower;
    // False when ADVANCE is absent; none of the fields below are then present, so store_radio
    // leaves their options as stored.
    bool advance = false;
    Text mode, country, htmode, distance, rssi_thres, ampdu, acktimeout, bintval, shortgi, isolate, frag,
        rts, maxsta, ledstatus, dfs_enabled, wdsonekey;
    WdsChange wds;
};

WdsChange take_wds(RequestForm& f, RequestNode* wds) {
    WdsChange w;
    // A missing WDS element gives a change whose present flag is false.
    if (!wds) return w;
    w.present = true;
    w.encmode = f.optional(wds, "ENCMODE");
    w.keyidx = f.optional(wds, "KEYIDX");
    for (int k = 0; k < 4; ++k) {
        std::string n = std::to_string(k + 1);
        w.keys[k] = f.optional(wds, ("KEY" + n).c_str());
        w.macs[k] = f.optional(wds, ("MAC" + n).c_str());
        w.comments[k] = f.optional(wds, ("COMMENT" + n).c_str());
        // A repeater is a MAC address: anything else would split into several list entries.
        f.expect(w.macs[k].empty() || is_mac_address(w.macs[k]), "FORMAT ERROR");
    }
    return w;
}

// Takes and checks one CONFIG element; a failure is answered by the form.
RadioChange take_config(RequestForm& f, RequestNode* config) {
    RadioChange c;
    Text band = f.required(config, "BAND", "FORMAT ERROR");
    RequestNode* base = f.element(config, "BASE", "FORMAT ERROR");
    // The band must match exactly and in upper case, so "2g" is refused.
    f.expect(std::strcmp(band, "2G") == 0 || std::strcmp(band, "5G") == 0, "FORMAT ERROR");
    c.radio = std::strcmp(band, "5G") == 0 ? 1 : 0;
    c.channel = f.required(base, "CHANNEL", "FORMAT ERROR");
    c.txpower = f.required(base, "TXPOWER", "FORMAT ERROR");
    // Once the form has failed, ADVANCE and WDS are not read.
    RequestNode* advance = f.failed() ? nullptr : xml_child(config, "ADVANCE");
    c.advance = advance != nullptr;
    if (advance) {
        struct {
            Text* field;
            const char* name;
        } fields[] = {{&c.mode, "MODE"},         {&c.country, "COUNTRY"},     {&c.htmode, "HTMODE"},
                      {&c.distance, "DISTANCE"}, {&c.rssi_thres, "RSSI_THRES"}, {&c.ampdu, "AMPDU"},
                      {&c.acktimeout, "ACKTIMEOUT"}, {&c.bintval, "BINTVAL"}, {&c.shortgi, "SHORTGI"},
                      {&c.isolate, "ISOLATE"},   {&c.frag, "FRAG"},           {&c.rts, "RTS"},
                      {&c.maxsta, "MAXSTA"},     {&c.ledstatus, "LEDSTATUS"}, {&c.dfs_enabled, "DFS_ENABLED"},
                      {&c.wdsonekey, "WDSONEKEY"}};
        for (auto& field : fields) *field.field = f.optional(advance, field.name);
    }
    c.wds = take_wds(f, f.failed() ? nullptr : xml_child(config, "WDS"));
    return c;
}

void set_option(const Device& dev, const std::string& path, const char* value) {
    config_set(dev, path.c_str(), value);
}

// Stores the WDS settings of the radio's primary VAP; 1 when WDS was switched off.
int set_wds_config(const Device& dev, const WdsChange& w, int radio, unsigned caps) {
    int p = primary_vap(radio);
    // WDS is switched on only when the request had a WDS element and the operating mode is 5;
    // otherwise only nawds_mode is cleared, and the stored keys and repeaters remain.
    if (!w.present || operating_mode(dev) != 5) {
        set_option(dev, vap_path(p, "nawds_mode"), "0");
        return 1;
    }
    set_option(dev, vap_path(p, "nawds_mode"), "1");
    set_option(dev, vap_path(p, "mode"), "ap");
    // The defaults, 0 for the encryption and 1 for the key index, match the fallbacks
    // build_wds_block shows.
    set_option(dev, vap_path(p, "wdsenc"), w.encmode.present() ? w.encmode : "0");
    for (int k = 0; k < 4; ++k)
        set_option(dev, vap_path(p, ("key" + std::to_string(k + 1)).c_str()), w.keys[k]);
    set_option(dev, vap_path(p, "keyindex"), w.keyidx.present() ? w.keyidx : "1");
    // Only the low eight bits are stored; every value nawds_caps returns fits, so 132 is written
    // as "132".
    set_option(dev, vap_path(p, "nawds_defcaps"), std::to_string(caps & 0xFF).c_str());
    set_option(dev, vap_path(p, "nawds_override"), "0");
    // The list and the four comments are cleared first, so repeaters left out of the request do
    // not survive.
    config_delete(dev, vap_path(p, "nawds_add_repeater").c_str());
    for (int k = 1; k <= 4; ++k) set_option(dev, vap_path(p, ("comment" + std::to_string(k)).c_str()), "");
    int accepted = 0;
    for (int k = 0; k < 4; ++k) {
        if (w.macs[k].empty()) continue;  // its comment goes with it
        config_add_list(dev, vap_path(p, "nawds_add_repeater").c_str(), w.macs[k]);
        ++accepted;
        // Comments are numbered by accepted repeater, not by slot: with MAC1 empty and MAC2 set,
        // COMMENT2 is stored as comment1, beside the address that reads back as MAC1.
        if (w.comments[k].present())
            set_option(dev, vap_path(p, ("comment" + std::to_string(accepted)).c_str()), w.comments[k]);
    }
    return 0;
}

void store_radio(const Device& dev, const Board& board, const RadioChange& c) {
    int radio = c.radio;
    // Without ADVANCE the caps are 0; with ADVANCE but no HTMODE or MODE, or_null gives null and
    // nawds_caps returns 4.
    unsigned caps = c.advance ? nawds_caps(c.htmode.or_null(), c.mode.or_null(), radio) : 0;
    set_wds_config(dev, c.wds, radio, caps);
    const char* wmm = "0";
    // WMM is on for the 11ng, 11na and 11ac modes and off for any other.
    for (const char* m : {"11ng", "11na", "11ac"})
        if (std::strcmp(c.mode, m) == 0) wmm = "1";

    set_option(dev, radio_path(radio, "channel"), c.channel);
    set_option(dev, radio_path(radio, "txpower"), c.txpower);
    // Without HTMODE the request says nothing about the channel width: htmode and disablecoext stay.
    bool explicit_width = false;
    if (c.htmode.present()) {
        explicit_width = std::strcmp(c.htmode, "AUTO") != 0;
        // AUTO stores HT80 on radio 1 unless the board has "9344", and HT40 otherwise; any other
        // value is stored as sent.
        const char* auto_width = radio == 1 && !board.has("9344") ? "HT80" : "HT40";
        set_option(dev, radio_path(radio, "htmode"), explicit_width ? c.htmode.c_str() : auto_width);
    }
    const struct {
        const Text& value;
        const char* option;
    } kRadioOptions[] = {{c.mode, "hwmode"},         {c.country, "country"},   {c.rssi_thres, "rssi_thres"},
                         {c.ampdu, "AMPDU"},         {c.acktimeout, "acktimeout"}, {c.distance, "distance"},
                         {c.ledstatus, "ledstatus"}};
    for (const auto& o : kRadioOptions)
        if (o.value.present()) set_option(dev, radio_path(radio, o.option), o.value);
    if (c.dfs_enabled.present())
        set_option(dev, radio_path(radio, "dfs_off"), c.dfs_enabled.c_str()[0] == '1' ? "0" : "1");
    // The one-key setting is stored only for radio 0 on a single-band board or for radio 1 on a
    // single5g board; the command is one of two fixed texts, never the request's value.
    if (c.wdsonekey.present() && ((radio == 0 && board.single_band()) || (radio == 1 && board.single5g())))
        dev.run(c.wdsonekey.c_str()[0] == '1' ? "uci set system.@system[0].onekey_wds_enable=1"
                                               : "uci set system.@system[0].onekey_wds_enable=0");

    const struct {
        const Text& value;
        const char* option;
    } kVapOptions[] = {{c.bintval, "bintval"}, {c.shortgi, "shortgi"}, {c.isolate, "isolate"},
                       {c.frag, "frag"},       {c.rts, "rts"},         {c.maxsta, "maxsta"}};
    // A radio's four VAPs start at its primary index, and each gets the same options.
    for (int index = primary_vap(radio); index < primary_vap(radio) + 4; ++index) {
        if (c.htmode.present()) set_option(dev, vap_path(index, "disablecoext"), explicit_width ? "1" : "0");
        for (const auto& o : kVapOptions)
            if (o.value.present()) set_option(dev, vap_path(index, o.option), o.value);
        // wmm is written on every VAP in every request, so a MODE other than the three listed
        // turns it off on all four.
        set_option(dev, vap_path(index, "wmm"), wmm);
    }
}

} // namespace

int radio_disabled(const Device& dev, int vap_index) {
    // With the touch button flag set, /tmp/led-switch decides for both radios: an unreadable file
    // means disabled, and "up" anywhere in its first line means enabled.
    if (config_flag(dev, "system.@system[0].touch_btn")) {
        char line[256];
        if (!read_first_line(dev, "/tmp/led-switch", line, sizeof line)) return 1;
        return std::strstr(line, "up") ? 0 : 1;
    }
    char disabled[64] = {};
    // VAP indexes below 4 belong to wifi0 and the rest to wifi1; only a value starting with '1'
    // disables.
    config_get(dev, vap_index < 4 ? "wireless.wifi0.disabled" : "wireless.wifi1.disabled", disabled,
               sizeof disabled);
    return disabled[0] == '1' ? 1 : 0;
}

unsigned nawds_caps(const char* htmode, const char* mode, int radio) {
    // Missing text, or a radio other than 0 or 1, gives 4.
    if (!htmode || !mode || (radio != 0 && radio != 1)) return 4;
    if (radio == 0) {
        // On radio 0 an "ac" mode gives 4, then HT40 gives 6 and anything else 5; on radio 1 HT80
        // gives 132, HT40 gives 68 and anything else 36, with HT80 checked first.
        if (std::strstr(mode, "ac")) return 4;
        return std::strstr(htmode, "HT40") ? 6 : 5;
    }
    if (std::strstr(htmode, "HT80")) return 132;
    return std::strstr(htmode, "HT40") ? 68 : 36;
}

int get_radio_config(Request& req) {
    Agent& agent = req.agent;
    // The MAC texts must be cached before append_radio reads them.
    read_radio_macs(agent);
    // Room for both radios with every value escaped: the document is never cut.
    Reply doc(16384);
    doc.append(kXmlDecl);
    doc.append("<WIRELESS>");
    // Single5g boards get no 2G CONFIG; the 5G one is always sent.
    if (!read_board(agent.dev).single5g()) append_radio(doc, agent, 0);
    append_radio(doc, agent, 1);
    doc.append("</WIRELESS>");
    doc.send(req.fd);
    return 0;
}

// Every CONFIG element is checked before anything is stored, so a refused request changes
// nothing; the four packages are still reverted, as a refused wireless change always did.
int set_radio_config(Request& req) {
    const Device& dev = req.agent.dev;
    RequestForm f(req);
    RequestNode* first = f.element(f.root(), "CONFIG", "FORMAT ERROR");
    std::vector<RadioChange> changes;
    // Taking stops at the first failure, so later CONFIG elements are not read.
    for (RequestNode* config = first; config && !f.failed(); config = config->next)
        changes.push_back(take_config(f, config));
    Text active = f.optional(f.root(), "ACTIVE");
    if (!f.valid()) {
        // The packages are reverted only when a CONFIG element was found.
        if (first) revert_wireless_change(dev);
        return f.result();
    }

    // The board is read once and shared by every change.
    Board board = read_board(dev);
    for (const RadioChange& c : changes) store_radio(dev, board, c);
    return commit_then_apply(req.agent, {"wireless", "system"}, [&] {
        // The wireless restart is skipped only when ACTIVE is exactly "1".
        if (std::strcmp(active, "1") != 0) restart_wireless(dev);
    });
}
