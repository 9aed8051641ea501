// Network settings: "/lan" (bridge addressing, controller address), "/wan" (static, PPPoE, DHCP
// client with DNS servers) and "/snmp". Writes network.lan.*, network.wan.*, dhcp.snmpd.*,
// dhcp.lan.dhcp_option; restarts network, dnsmasq, the firewall sequence, wifi, swctrler, samba.
// Each handler checks the whole request before its first write, so a refused request changes nothing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/request_form.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "core/snmp_config.h"
#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "platform/restarts.h"
#include "services/network/network.h"

namespace {

constexpr const char* kStopDhcpCheck = "ps|grep dhcpchek.sh|awk '{print $1}'|xargs kill";
constexpr const char* kDefaultManagementAddr = "854.992.006.967";
constexpr size_t kDnsTextMax = 255;  // DNS text and DHCP option text

// An MTU is absent, empty (the interface's default) or a number the Ethernet ports can take.
bool valid_mtu(const Text& mtu) {
    if (mtu.empty()) return true;
    if (mtu.size() > 5 || std::strspn(mtu, "0123456789") != mtu.size()) return false;
    int n = std::atoi(mtu);
    return n >= 68 && n <= 1500;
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

void restart_lan(const Device& dev) {
    restart_network(dev);
    dev.run("/etc/init.d/dnsmasq restart");
    restart_firewall(dev);
    dev.run("/sbin/wifi restart");
    dev.run("/etc/init.d/swctrler restart");
    if (read_board(dev).sr()) {
        dev.run("/etc/init.d/samba stop");
        dev.run("/etc/init.d/samba start");
    }
}

// The servers joined with single spaces, and the LAN DHCP option "6,a,b".
struct DnsServers {
    std::string text;
    std::string option;
};

// Static WAN: empty DNS elements are skipped; the others must be addresses.
bool collect_static_dns(const std::vector<Text>& servers, bool wantolan, DnsServers& dns) {
    if (wantolan) dns.option = "6";
    for (const Text& d : servers) {
        if (d.empty()) continue;
        if (!is_valid_ipv4(d)) return false;
        if (!dns.text.empty()) dns.text += ' ';
        dns.text += d.c_str();
        if (wantolan) dns.option += std::string(",") + d.c_str();
    }
    return true;
}

// PREDNS servers replace those learned on the link. An empty IP gives an empty list item, as it
// always has; a non-empty one must be an address, since it goes into a shell command.
bool collect_predns(const std::vector<Text>& servers, DnsServers& dns) {
    if (!servers.empty()) dns.option = "6";
    for (const Text& ip : servers) {
        if (ip.empty()) continue;
        if (!is_valid_ipv4(ip)) return false;
        dns.option += std::string(",") + ip.c_str();
    }
    return true;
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

void restart_wan(const Device& dev, bool wantolan) {
    restart_network(dev);
    if (wantolan) dev.run("/etc/init.d/dnsmasq restart");
}

// What the three WAN workers get: the checked request and the DNS hand-over setting.
struct WanChange {
    Agent& agent;
    RequestForm& form;
    RequestNode* proto;
    bool wantolan;
};

int wan_static(WanChange& c) {
    const Device& dev = c.agent.dev;
    RequestForm& f = c.form;
    Text ip = f.optional(c.proto, "IP");
    Text netmask = f.optional(c.proto, "NETMASK");
    f.expect(is_valid_ipv4(ip) && is_valid_netmask(netmask), "Invalid ip addr or netmask addr");
    DnsServers dns;
    f.expect(collect_static_dns(f.all(c.proto, "DNS"), c.wantolan, dns), "Invalid dns ip address");
    Text gateway = f.optional(c.proto, "GATEWAY");
    f.expect(gateway.empty() || is_valid_ipv4(gateway), "Invalid gateway ip address");
    Text mtu = f.optional(c.proto, "MTU");
    f.expect(valid_mtu(mtu), "Invalid mtu");
    f.expect(dns.text.size() <= kDnsTextMax && dns.option.size() <= kDnsTextMax, "FORMAT ERROR");
    if (!f.valid()) return f.result();

    config_set(dev, "network.wan.proto", "static");
    config_set(dev, "network.wan.ipaddr", ip);
    config_set(dev, "network.wan.netmask", netmask);
    config_set(dev, "network.wan.peerdns", "");
    if (mtu.present()) config_set(dev, "network.wan.mtu", mtu);
    config_set(dev, "network.wan.gateway", gateway);
    config_delete(dev, "dhcp.lan.dhcp_option");
    if (!dns.text.empty()) {
        config_set(dev, "network.wan.dns", dns.text.c_str());
        if (c.wantolan) config_add_list(dev, "dhcp.lan.dhcp_option", dns.option.c_str());
    } else {
        config_set(dev, "network.wan.dns", "empty");
        config_set(dev, "network.wan.dns", "");
    }
    config_set(dev, "network.wan.username", "");
    config_set(dev, "network.wan.password", "");
    return commit_then_apply(c.agent, {"network", "dhcp"}, [&] {
        dev.run(kStopDhcpCheck);
        restart_wan(dev, c.wantolan);
    });
}

// The PPPoE and DHCP workers: their own fields, the clearing sequence, the PREDNS servers.
int wan_dynamic(WanChange& c, const char* proto, Text user, Text passwd) {
    const Device& dev = c.agent.dev;
    RequestForm& f = c.form;
    Text mtu = f.optional(c.proto, "MTU");
    f.expect(valid_mtu(mtu), "Invalid mtu");
    RequestNode* predns = f.failed() ? nullptr : xml_child(c.proto, "PREDNS");
    std::vector<Text> servers = f.all(predns, "IP");
    DnsServers dns;
    f.expect(collect_predns(servers, dns), "Invalid dns ip address");
    f.expect(dns.option.size() <= kDnsTextMax, "FORMAT ERROR");
    if (!f.valid()) return f.result();

    if (user.present()) {
        if (mtu.present()) config_set(dev, "network.wan.mtu", mtu);
        config_set(dev, "network.wan.proto", proto);
        config_set(dev, "network.wan.username", user);
        config_set(dev, "network.wan.password", passwd);
    } else {
        config_set(dev, "network.wan.proto", proto);
        if (mtu.present()) config_set(dev, "network.wan.mtu", mtu);
        config_set(dev, "network.wan.username", "");
        config_set(dev, "network.wan.password", "");
    }
    clear_wan_addressing(dev);
    if (predns) {
        for (const Text& ip : servers) dev.run("uci add_list network.wan.dns=" + shell_quote(ip.c_str()));
        if (c.wantolan) config_add_list(dev, "dhcp.lan.dhcp_option", dns.option.c_str());
        config_set(dev, "network.wan.peerdns", "0");
    }
    return commit_then_apply(c.agent, {"network", "dhcp"}, [&] { restart_wan(dev, c.wantolan); });
}

int wan_pppoe(WanChange& c) {
    Text user = c.form.optional(c.proto, "USER_NAME");
    Text passwd = c.form.optional(c.proto, "PASSWD");
    c.form.expect(user.present() && passwd.present(), "Invalid user name or passwd");
    return wan_dynamic(c, "pppoe", user, passwd);
}

int wan_dhcp(WanChange& c) { return wan_dynamic(c, "dhcp", Text(), Text()); }

} // namespace

int lan_settings(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    RequestForm f(req);
    RequestNode* proto = f.element(f.root(), "PROTO");
    Text ip = f.required(proto, "IP");
    Text netmask = f.required(proto, "NETMASK");
    f.expect(is_valid_ipv4(ip) && is_valid_netmask(netmask), "Invalid network address");
    Text mtu = f.optional(proto, "MTU");
    Text type = f.optional(proto, "TYPE");
    Text ac_addr = f.optional(f.root(), "AC_ADDR");
    Text active = f.optional(f.root(), "ACTIVE");
    int mode = operating_mode(dev);
    bool managed = mode == 4 || mode == 5;
    // The managed modes take the LAN protocol from the request: without it there is nothing to store.
    f.expect(!managed || type.present(), "FORMAT ERROR");
    f.expect(valid_mtu(mtu), "Invalid mtu");
    // The controller address is the SNMP trap sink, checked as the SNMP settings check it.
    f.expect(!managed || !ac_addr.present() || is_valid_ipv4(ac_addr), "Invalid snmp trap address");
    if (!f.valid()) return f.result();

    bool changed;
    if (!managed) {
        changed = apply_lan_fields(dev, "static", ip, netmask, mtu.or_null());
    } else {
        if (std::strcmp(type, "dhcp") != 0) {
            dev.run(kStopDhcpCheck);
            changed = apply_lan_fields(dev, type, ip, netmask, mtu.or_null());
        } else {
            char mgmt[32] = {};
            config_get(dev, "network.lan.vantrel_ipaddr", mgmt, sizeof mgmt);
            changed = apply_lan_fields(dev, "dhcp", mgmt[0] ? mgmt : kDefaultManagementAddr, nullptr, nullptr);
        }
        if (ac_addr.present()) {
            config_set(dev, "dhcp.snmpd.ac_addr", ac_addr);
            write_snmp_config(agent);
        }
    }
    return commit_then_apply(agent, {"network", "dhcp"}, [&] {
        if (std::strcmp(active, "1") != 0) {
            dev.run(">/tmp/dhcp.leases");
            if (changed) restart_lan(dev);
        } else if (changed) {
            agent.lan_restart_pending = 1;
        }
    });
}

int wan_settings(Request& req) {
    static const struct {
        const char* type;
        int (*worker)(WanChange&);
    } kWorkers[] = {{"static", wan_static}, {"pppoe", wan_pppoe}, {"dhcp", wan_dhcp}};
    RequestForm f(req);
    RequestNode* proto = f.element(f.root(), "PROTO", "FORMAT ERROR");
    Text type = f.required(proto, "TYPE", "FORMAT ERROR");
    if (f.failed()) return f.result();
    for (const auto& w : kWorkers) {
        if (std::strcmp(type, w.type) != 0) continue;
        WanChange change{req.agent, f, proto, config_flag(req.agent.dev, "ver_config.dns.wantolan")};
        return w.worker(change);
    }
    f.expect(false, "Invalid proto type", kNotSupportOperate);
    return f.result();
}

int snmp_settings(Request& req) {
    const Device& dev = req.agent.dev;
    int mode = operating_mode(dev);
    if (mode != 4 && mode != 5) return send_result(req.fd, kNotSupportOperate, "Not support snmp in current mode");
    RequestForm f(req);
    RequestNode* snmp = f.element(f.root(), "SNMP");
    Text rw = f.required(snmp, "RWCOMMUNITY");
    Text ro = f.required(snmp, "ROCOMMUNITY");
    Text sink = f.required(snmp, "TRAP2SINK");
    f.expect(is_valid_ipv4(sink), "Invalid snmp trap address");
    // Communities become lines of the SNMP agent's configuration, each in 256 bytes.
    f.expect(rw.size() <= 255 && ro.size() <= 255, "FORMAT ERROR");
    if (!f.valid()) return f.result();

    config_set(dev, "dhcp.snmpd.rwcommunity", rw);
    config_set(dev, "dhcp.snmpd.rocommunity", ro);
    config_set(dev, "dhcp.snmpd.ac_addr", sink);
    config_commit(dev, "dhcp");
    char enterprise[256] = {};
    config_get(dev, "dhcp.snmpd.enterprisesid", enterprise, sizeof enterprise);
    apply_snmp_config(dev, enterprise, rw, ro, sink);
    return 0;
}
