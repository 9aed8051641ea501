// Network settings: "/lan" (bridge addressing, controller address), "/wan" (static, PPPoE, DHCP
// client with DNS servers) and "/snmp". Writes network.lan.*, network.wan.*, dhcp.snmpd.*,
// dhcp.lan.dhcp_option; restarts network, dnsmasq, the firewall sequence, wifi, swctrler, samba.
// Each handler validates everything before its first write, so a refused request changes nothing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/agent.h"
#include "core/router.h"
#include "core/snmp_config.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/xml.h"
#include "services/network/network.h"

namespace {

constexpr const char* kStopDhcpCheck = "ps|grep dhcpchek.sh|awk '{print $1}'|xargs kill";
constexpr const char* kDefaultManagementAddr = "854.992.006.967";
constexpr size_t kDnsTextMax = 255;     // DNS text and DHCP option text
constexpr size_t kStorableMax = 1023;   // a free-text value that still escapes into 2047 bytes

const char* text_of(RequestNode* node) { return node && node->text ? node->text : ""; }
bool empty(RequestNode* node) { return text_of(node)[0] == '\0'; }

// Free text that config_set can store whole (its escaped form fits the store's bound).
bool storable(RequestNode* node) { return !node || std::strlen(text_of(node)) <= kStorableMax; }

int fail(int fd, int code, const char* message) { return send_result(fd, code, message); }

int read_mode(const Device& dev, int width) {
    char mode[8] = {};
    config_get(dev, "system.@system[0].sys_mode", mode, width);
    return std::atoi(mode);
}

// Stores each given field, reporting whether any differs from what was stored.
bool apply_lan_fields(const Device& dev, const char* proto, const char* ip, const char* netmask,
                      const char* mtu) {
    static const struct {
        const char* path;
        int width;
    } kFields[] = {{"network.lan.proto", 16},
                   {"network.lan.ipaddr", 32},
                   {"network.lan.netmask", 32},
                   {"network.lan.mtu", 16}};
    const char* values[] = {proto, ip, netmask, mtu};
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        if (!values[i]) continue;
        char stored[32] = {};
        config_get(dev, kFields[i].path, stored, kFields[i].width);
        if (std::strcmp(stored, values[i]) != 0) changed = true;
        config_set(dev, kFields[i].path, values[i]);
    }
    return changed;
}

void restart_lan(const Agent& agent) {
    const Device& dev = agent.dev;
    restart_network(dev);
    dev.run("/etc/init.d/dnsmasq restart");
    restart_firewall(dev);
    dev.run("/sbin/wifi restart");
    dev.run("/etc/init.d/swctrler restart");
    char hardver[128] = {};
    config_get(dev, "system.@system[0].hardver", hardver, sizeof hardver);
    if (std::strstr(hardver, "SR")) {
        dev.run("/etc/init.d/samba stop");
        dev.run("/etc/init.d/samba start");
    }
}

int lan_settings(Agent& agent, int fd, char* body, int len) {
    const Device& dev = agent.dev;
    RequestTree doc(body, static_cast<size_t>(len));
    if (doc.failed()) return fail(fd, kFormatError, "FORMAT ERROR");
    RequestNode* proto = xml_child(doc.root(), "PROTO");
    if (!proto) return fail(fd, kFormatError, "PROTO NOT FOUND");
    RequestNode* ip = xml_child(proto, "IP");
    if (!ip) return fail(fd, kFormatError, "IP NOT FOUND");
    RequestNode* netmask = xml_child(proto, "NETMASK");
    if (!netmask) return fail(fd, kFormatError, "NETMASK NOT FOUND");
    if (empty(ip) || !is_valid_ipv4(text_of(ip)) || empty(netmask) ||
        !is_valid_netmask(text_of(netmask)))
        return fail(fd, kFormatError, "Invalid network address");
    RequestNode* mtu = xml_child(proto, "MTU");
    RequestNode* type = xml_child(proto, "TYPE");
    RequestNode* ac_addr = xml_child(doc.root(), "AC_ADDR");
    RequestNode* active = xml_child(doc.root(), "ACTIVE");
    int mode = read_mode(dev, 8);
    bool managed = mode == 4 || mode == 5;
    // The managed modes take the LAN protocol from the request: without it there is nothing to store.
    if (managed && !type) return fail(fd, kFormatError, "FORMAT ERROR");
    // The controller address becomes a line of the SNMP agent's configuration: one line only.
    if (!storable(mtu) || !storable(type) || !storable(ac_addr) || std::strchr(text_of(ac_addr), '\n'))
        return fail(fd, kFormatError, "FORMAT ERROR");

    const char* mtu_text = mtu ? text_of(mtu) : nullptr;
    bool changed;
    if (!managed) {
        changed = apply_lan_fields(dev, "static", text_of(ip), text_of(netmask), mtu_text);
    } else {
        if (std::strcmp(text_of(type), "dhcp") != 0) {
            dev.run(kStopDhcpCheck);
            changed = apply_lan_fields(dev, text_of(type), text_of(ip), text_of(netmask), mtu_text);
        } else {
            char mgmt[32] = {};
            config_get(dev, "network.lan.vantrel_ipaddr", mgmt, sizeof mgmt);
            changed = apply_lan_fields(dev, "dhcp", mgmt[0] ? mgmt : kDefaultManagementAddr,
                                       nullptr, nullptr);
        }
        if (ac_addr) {
            config_set(dev, "dhcp.snmpd.ac_addr", text_of(ac_addr));
            write_snmp_config(agent);
        }
    }
    config_commit(dev, "network");
    config_commit(dev, "dhcp");
    if (agent.mode_switch) return 0;

    if (!active || std::strcmp(text_of(active), "1") != 0) {
        dev.run(">/tmp/dhcp.leases");
        if (changed) restart_lan(agent);
    } else if (changed) {
        agent.lan_restart_pending = 1;
    }
    return 0;
}

// Joins the non-empty servers with single spaces, and builds the LAN DHCP option "6,a,b".
struct DnsServers {
    std::string text;
    std::string option;
};

// Static WAN: every non-empty DNS element must be an address.
int collect_static_dns(RequestNode* proto, bool wantolan, DnsServers& dns) {
    if (wantolan) dns.option = "6";
    for (RequestNode* d = xml_child(proto, "DNS"); d; d = d->next) {
        if (empty(d)) continue;
        if (!is_valid_ipv4(text_of(d))) return kFormatError;
        if (!dns.text.empty()) dns.text += ' ';
        dns.text += text_of(d);
        if (wantolan) dns.option += std::string(",") + text_of(d);
    }
    return 0;
}

// PREDNS servers replace those learned on the link. An empty IP gives an empty list item, as it
// always has; a non-empty one must be an address, since it goes into a shell command.
int collect_predns(RequestNode* predns, DnsServers& dns) {
    if (!predns) return 0;
    RequestNode* first = xml_child(predns, "IP");
    if (first) dns.option = "6";
    for (RequestNode* ip = first; ip; ip = ip->next) {
        if (empty(ip)) continue;
        if (!is_valid_ipv4(text_of(ip))) return kFormatError;
        dns.option += std::string(",") + text_of(ip);
    }
    return 0;
}

void clear_wan_addressing(const Device& dev) {
    static const char* const kCleared[] = {
        "network.wan.netmask", "network.wan.broadcast", "network.wan.ipaddr", "network.wan.gateway",
        "network.wan.ipaddr",  "network.wan.dns",       "network.wan.peerdns", "network.wan.peerdns",
    };
    for (const char* path : kCleared) config_set(dev, path, "");
    config_set(dev, "network.wan.dns", "empty");
    config_set(dev, "network.wan.dns", "");
    config_delete(dev, "dhcp.lan.dhcp_option");
}

void restart_wan(const Agent& agent, bool wantolan) {
    restart_network(agent.dev);
    if (wantolan) agent.dev.run("/etc/init.d/dnsmasq restart");
}

int wan_static(Agent& agent, int fd, RequestNode* proto, bool wantolan) {
    const Device& dev = agent.dev;
    RequestNode* ip = xml_child(proto, "IP");
    RequestNode* netmask = xml_child(proto, "NETMASK");
    if (!ip || empty(ip) || !is_valid_ipv4(text_of(ip)) || !netmask || empty(netmask) ||
        !is_valid_netmask(text_of(netmask)))
        return fail(fd, kFormatError, "Invalid ip addr or netmask addr");
    DnsServers dns;
    if (collect_static_dns(proto, wantolan, dns) != 0)
        return fail(fd, kFormatError, "Invalid dns ip address");
    RequestNode* gateway = xml_child(proto, "GATEWAY");
    if (gateway && !empty(gateway) && !is_valid_ipv4(text_of(gateway)))
        return fail(fd, kFormatError, "Invalid gateway ip address");
    RequestNode* mtu = xml_child(proto, "MTU");
    if (dns.text.size() > kDnsTextMax || dns.option.size() > kDnsTextMax || !storable(mtu))
        return fail(fd, kFormatError, "FORMAT ERROR");

    config_set(dev, "network.wan.proto", "static");
    config_set(dev, "network.wan.ipaddr", text_of(ip));
    config_set(dev, "network.wan.netmask", text_of(netmask));
    config_set(dev, "network.wan.peerdns", "");
    if (mtu) config_set(dev, "network.wan.mtu", text_of(mtu));
    config_set(dev, "network.wan.gateway", text_of(gateway));
    config_delete(dev, "dhcp.lan.dhcp_option");
    if (!dns.text.empty()) {
        config_set(dev, "network.wan.dns", dns.text.c_str());
        if (wantolan) config_add_list(dev, "dhcp.lan.dhcp_option", dns.option.c_str());
    } else {
        config_set(dev, "network.wan.dns", "empty");
        config_set(dev, "network.wan.dns", "");
    }
    config_set(dev, "network.wan.username", "");
    config_set(dev, "network.wan.password", "");
    config_commit(dev, "network");
    config_commit(dev, "dhcp");
    if (agent.mode_switch) return 0;
    dev.run(kStopDhcpCheck);
    restart_wan(agent, wantolan);
    return 0;
}

// Shared tail of the PPPoE and DHCP workers: PREDNS servers, commit, restarts.
int finish_dynamic_wan(Agent& agent, RequestNode* predns, const DnsServers& dns, bool wantolan) {
    const Device& dev = agent.dev;
    if (predns) {
        for (RequestNode* ip = xml_child(predns, "IP"); ip; ip = ip->next)
            dev.run("uci add_list network.wan.dns=" + shell_quote(text_of(ip)));
        if (wantolan) config_add_list(dev, "dhcp.lan.dhcp_option", dns.option.c_str());
        config_set(dev, "network.wan.peerdns", "0");
    }
    config_commit(dev, "network");
    config_commit(dev, "dhcp");
    if (agent.mode_switch) return 0;
    restart_wan(agent, wantolan);
    return 0;
}

int validate_dynamic(int fd, RequestNode* proto, DnsServers& dns) {
    if (collect_predns(xml_child(proto, "PREDNS"), dns) != 0)
        return fail(fd, kFormatError, "Invalid dns ip address");
    if (dns.option.size() > kDnsTextMax || !storable(xml_child(proto, "MTU")))
        return fail(fd, kFormatError, "FORMAT ERROR");
    return 0;
}

int wan_pppoe(Agent& agent, int fd, RequestNode* proto, bool wantolan) {
    const Device& dev = agent.dev;
    RequestNode* user = xml_child(proto, "USER_NAME");
    RequestNode* passwd = xml_child(proto, "PASSWD");
    if (!user || !passwd) return fail(fd, kFormatError, "Invalid user name or passwd");
    if (!storable(user) || !storable(passwd)) return fail(fd, kFormatError, "FORMAT ERROR");
    DnsServers dns;
    if (int rc = validate_dynamic(fd, proto, dns)) return rc;

    if (RequestNode* mtu = xml_child(proto, "MTU")) config_set(dev, "network.wan.mtu", text_of(mtu));
    config_set(dev, "network.wan.proto", "pppoe");
    config_set(dev, "network.wan.username", text_of(user));
    config_set(dev, "network.wan.password", text_of(passwd));
    clear_wan_addressing(dev);
    return finish_dynamic_wan(agent, xml_child(proto, "PREDNS"), dns, wantolan);
}

int wan_dhcp(Agent& agent, int fd, RequestNode* proto, bool wantolan) {
    const Device& dev = agent.dev;
    DnsServers dns;
    if (int rc = validate_dynamic(fd, proto, dns)) return rc;

    config_set(dev, "network.wan.proto", "dhcp");
    if (RequestNode* mtu = xml_child(proto, "MTU")) config_set(dev, "network.wan.mtu", text_of(mtu));
    config_set(dev, "network.wan.username", "");
    config_set(dev, "network.wan.password", "");
    clear_wan_addressing(dev);
    return finish_dynamic_wan(agent, xml_child(proto, "PREDNS"), dns, wantolan);
}

int wan_settings(Agent& agent, int fd, char* body, int len) {
    static const struct {
        const char* type;
        int (*worker)(Agent&, int, RequestNode*, bool);
    } kWorkers[] = {{"static", wan_static}, {"pppoe", wan_pppoe}, {"dhcp", wan_dhcp}};
    RequestTree doc(body, static_cast<size_t>(len));
    if (doc.failed()) return fail(fd, kFormatError, "FORMAT ERROR");
    RequestNode* proto = xml_child(doc.root(), "PROTO");
    RequestNode* type = xml_child(proto, "TYPE");
    if (!proto || !type) return fail(fd, kFormatError, "FORMAT ERROR");
    for (const auto& w : kWorkers) {
        if (std::strcmp(text_of(type), w.type) != 0) continue;
        bool wantolan = config_flag(agent.dev, "ver_config.dns.wantolan");
        return w.worker(agent, fd, proto, wantolan);
    }
    return fail(fd, kNotSupportOperate, "Invalid proto type");
}

int snmp_settings(Agent& agent, int fd, char* body, int len) {
    const Device& dev = agent.dev;
    int mode = read_mode(dev, 4);
    if (mode != 4 && mode != 5) return fail(fd, kNotSupportOperate, "Not support snmp in current mode");
    RequestTree doc(body, static_cast<size_t>(len));
    if (doc.failed()) return fail(fd, kFormatError, "FORMAT ERROR");
    RequestNode* snmp = xml_child(doc.root(), "SNMP");
    if (!snmp) return fail(fd, kFormatError, "SNMP NOT FOUND");
    RequestNode* rw = xml_child(snmp, "RWCOMMUNITY");
    if (!rw) return fail(fd, kFormatError, "RWCOMMUNITY NOT FOUND");
    RequestNode* ro = xml_child(snmp, "ROCOMMUNITY");
    if (!ro) return fail(fd, kFormatError, "ROCOMMUNITY NOT FOUND");
    RequestNode* sink = xml_child(snmp, "TRAP2SINK");
    if (!sink) return fail(fd, kFormatError, "TRAP2SINK NOT FOUND");
    if (empty(sink) || !is_valid_ipv4(text_of(sink)))
        return fail(fd, kFormatError, "Invalid snmp trap address");
    // Communities become lines of the agent's configuration file: one line each, bounded.
    for (RequestNode* c : {rw, ro})
        if (std::strlen(text_of(c)) > 255 || std::strchr(text_of(c), '\n'))
            return fail(fd, kFormatError, "FORMAT ERROR");

    config_set(dev, "dhcp.snmpd.rwcommunity", text_of(rw));
    config_set(dev, "dhcp.snmpd.rocommunity", text_of(ro));
    config_set(dev, "dhcp.snmpd.ac_addr", text_of(sink));
    config_commit(dev, "dhcp");
    char enterprise[256] = {};
    config_get(dev, "dhcp.snmpd.enterprisesid", enterprise, sizeof enterprise);
    apply_snmp_config(dev, enterprise, text_of(rw), text_of(ro), text_of(sink));
    return 0;
}

} // namespace

int network_post(Agent& agent, int fd, char* body, int len, char* subpath) {
    static const struct {
        const char* name;
        int (*handle)(Agent&, int, char*, int);
    } kSettings[] = {{"/lan", lan_settings}, {"/snmp", snmp_settings}, {"/wan", wan_settings}};
    if (subpath) {
        // A leading part of a name selects it ("/l" is "/lan").
        size_t sub_len = static_cast<size_t>(body - subpath);
        for (const auto& s : kSettings)
            if (sub_len <= std::strlen(s.name) && std::strncmp(subpath, s.name, sub_len) == 0)
                return s.handle(agent, fd, body, len);
    }
    return send_result(fd, kNoService, result_message(kNoService));
}
