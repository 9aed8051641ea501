// Network read-outs: "/lan" (bridge addressing, port links, uplink verdict), "/wan" (by protocol),
// "/arp" and "/snmp". Reads network.lan.*, network.wan.*, dhcp.snmpd.*, the board and operating
// mode, wireless.@wifi-iface[0|4].mode; runs swconfig link queries and the network.sh read-outs.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/reply.h"
#include "core/service_kit.h"
#include "platform/board.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "services/network/network.h"

namespace {


// Returns the addresses by value so callers such as WanCommon can keep them beside other fields.
IfaceAddrs live_addrs(const Device& dev, const char* ifname) {
    IfaceAddrs a;
    iface_addrs(dev, ifname, a);
    return a;
}

// Reads the first character of a carrier file; a file that cannot be opened leaves the port.
bool read_carrier(const Agent& agent, const char* ifname, int& link) {
    // The carrier file's first character plus its terminator fits in `first`; `link` is written
    // only after a successful read, so a port whose file cannot be read keeps the value it held
    // before.
    std::string path = std::string("/sys/class/net/") + ifname + "/carrier";
    char first[2];
    if (!read_first_line(agent.dev, path.c_str(), first, sizeof first)) return false;
    // Only '1' counts as up; '0', an empty line or any other character gives 0.
    link = first[0] == '1' ? 1 : 0;
    return true;
}

// A port the switch cannot be asked about counts as down.
int query_switch_port(const Agent& agent, int port) {
    // The command is cut to 128 bytes by snprintf if the switch device name is long.
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "/sbin/swconfig dev %s port %d get link",
                  agent.ifnames.switch_device.c_str(), port);
    auto out = agent.dev.read(cmd);
    if (!out) return 0;
    // Up unless the first line (read up to 128 characters) contains "down"; an output whose first
    // line lacks that word, even an empty one, counts as up.
    return first_line(out, 128).find("down") == std::string::npos ? 1 : 0;
}

int uplink_port(Agent& agent) {
    // Zero means not yet chosen: the board is read once, giving port 3 on an xd_3200 board and 5
    // on any other, and the choice is kept in agent.ports for later calls.
    if (agent.ports.uplink_port == 0) agent.ports.uplink_port = read_board(agent.dev).xd_3200() ? 3 : 5;
    return agent.ports.uplink_port;
}

bool wan_has_address(const Agent& agent) {
    // Zeroed first, so a helper that writes nothing reads as no address.
    char ip[32] = {};
    wan_ipaddr(agent.dev, ip, sizeof ip);
    return ip[0] != '\0';
}

// "<DNS>x</DNS>" per server of a space-separated list, built in `capacity` bytes; an empty list
// gives one empty element.
std::string dns_elements(const char* source, size_t capacity) {
    // Splits on single spaces: "a b" gives two elements, "" gives one empty element, a trailing
    // space adds nothing (the sp + 1 == size check), while a leading or doubled space gives an
    // empty element. substr(0, npos) takes the whole remaining text for the last item.
    Reply out(capacity);
    std::string_view rest(source);
    for (;;) {
        size_t sp = rest.find(' ');
        out.fill("<DNS>%s</DNS>", {rest.substr(0, sp)});
        if (sp == std::string_view::npos || sp + 1 == rest.size()) break;
        rest.remove_prefix(sp + 1);
    }
    return std::string(out.view());
}

// The fields all three WAN builders share: the interface name, its live addresses, and the stored
// MTU text.
struct WanCommon {
    char ifname[32] = {};
    IfaceAddrs live;
    char mtu[8] = {};
};

WanCommon wan_common(const Agent& agent) {
    WanCommon w;
    // Mode 2 reports a wireless interface: ath0 when wifi-iface[0] is a station, otherwise ath1;
    // other modes use the configured network.wan.ifname.
    if (operating_mode(agent.dev) == 2) {
        char mode[16] = {};
        config_get(agent.dev, "wireless.@wifi-iface[0].mode", mode, sizeof mode);
        std::snprintf(w.ifname, sizeof w.ifname, "%s", std::strcmp(mode, "sta") == 0 ? "ath0" : "ath1");
    } else {
        config_get(agent.dev, "network.wan.ifname", w.ifname, sizeof w.ifname);
    }
    w.live = live_addrs(agent.dev, w.ifname);
    config_get(agent.dev, "network.wan.mtu", w.mtu, sizeof w.mtu);
    return w;
}

// PREDNS 1 (peerdns "0"): the configured servers; otherwise those learned on the link.
int wan_dns_source(const Agent& agent, char* dns, int size) {
    char peerdns[8] = {};
    config_get(agent.dev, "network.wan.peerdns", peerdns, sizeof peerdns);
    // An empty or missing peerdns reads as 0, so the servers learned on the link are reported.
    int predns = std::strcmp(peerdns, "0") == 0 ? 1 : 0;
    if (predns) config_get(agent.dev, "network.wan.dns", dns, size);
    else wan_dns(agent.dev, dns, size);
    return predns;
}

// The DHCP read-out takes IP and netmask from the live interface and the gateway and DNS servers
// through the helpers.
void wan_dhcp(const Agent& agent, Reply& doc) {
    WanCommon w = wan_common(agent);
    char gateway[32] = {}, dns[256] = {};
    wan_gateway(agent.dev, gateway, sizeof gateway);
    int predns = wan_dns_source(agent, dns, sizeof dns);
    doc.append(kXmlDecl);
    doc.fill("<NETWORK><IFNAME>%s</IFNAME><PROTO><TYPE>dhcp</TYPE><MTU>%s</MTU><IP>%s</IP>"
             "<NETMASK>%s</NETMASK><MAC>%s</MAC><GATEWAY>%s</GATEWAY><BROADCAST>%s</BROADCAST>"
             "<PREDNS>%d</PREDNS>%s</PROTO></NETWORK>",
             {w.ifname, w.mtu, w.live.ip, w.live.netmask, w.live.mac, gateway, w.live.broadcast, predns,
              Raw{dns_elements(dns, 1024)}});
}

// The static read-out reports the stored addressing; only MAC and broadcast come from the live
// interface, and there is no PREDNS element.
void wan_static(const Agent& agent, Reply& doc) {
    WanCommon w = wan_common(agent);
    char ip[32] = {}, netmask[32] = {}, gateway[32] = {}, dns[256] = {};
    config_get(agent.dev, "network.wan.ipaddr", ip, sizeof ip);
    config_get(agent.dev, "network.wan.netmask", netmask, sizeof netmask);
    config_get(agent.dev, "network.wan.gateway", gateway, sizeof gateway);
    config_get(agent.dev, "network.wan.dns", dns, sizeof dns);
    doc.append(kXmlDecl);
    doc.fill("<NETWORK><IFNAME>%s</IFNAME><PROTO><TYPE>static</TYPE><MTU>%s</MTU><IP>%s</IP>"
             "<NETMASK>%s</NETMASK><MAC>%s</MAC><GATEWAY>%s</GATEWAY><BROADCAST>%s</BROADCAST>"
             "%s</PROTO></NETWORK>",
             {w.ifname, w.mtu, ip, netmask, w.live.mac, gateway, w.live.broadcast,
              Raw{dns_elements(dns, 256)}});
}

// Address and gateway come through the helpers; the netmask is the fixed text, and the stored
// credentials are sent back in the reply.
void wan_pppoe(const Agent& agent, Reply& doc) {
    WanCommon w = wan_common(agent);
    char user[128] = {}, passwd[128] = {}, ip[32] = {}, gateway[32] = {}, dns[256] = {};
    config_get(agent.dev, "network.wan.username", user, sizeof user);
    config_get(agent.dev, "network.wan.password", passwd, sizeof passwd);
    wan_ipaddr(agent.dev, ip, sizeof ip);
    wan_gateway(agent.dev, gateway, sizeof gateway);
    int predns = wan_dns_source(agent, dns, sizeof dns);
    doc.append(kXmlDecl);
    doc.fill("<NETWORK><IFNAME>%s</IFNAME><PROTO><USER_NAME>%s</USER_NAME><PASSWD>%s</PASSWD>"
             "<TYPE>pppoe</TYPE><MTU>%s</MTU><IP>%s</IP><NETMASK>255.255.255.255</NETMASK>"
             "<MAC>%s</MAC><GATEWAY>%s</GATEWAY><BROADCAST>%s</BROADCAST><PREDNS>%d</PREDNS>%s"
             "</PROTO></NETWORK>",
             {w.ifname, user, passwd, w.mtu, ip, w.live.mac, gateway, w.live.broadcast, predns,
              Raw{dns_elements(dns, 256)}});
}

} // namespace

int lan_document(Request& req) {
    Agent& agent = req.agent;
    const Device& dev = agent.dev;
    IfaceAddrs live = live_addrs(dev, "br-lan");
    char proto[32] = {}, ip[16] = {}, netmask[16] = {}, ac_addr[16] = {}, mtu[8] = {};
    config_get(dev, "network.lan.proto", proto, sizeof proto);
    // A DHCP LAN shows the addresses it holds now; any other protocol shows those stored.
    if (std::strcmp(proto, "dhcp") == 0) {
        // The live address is an IPv4 text (at most 15 characters), cut like the stored one.
        std::snprintf(ip, sizeof ip, "%.15s", live.ip);
        std::snprintf(netmask, sizeof netmask, "%.15s", live.netmask);
    } else {
        config_get(dev, "network.lan.ipaddr", ip, sizeof ip);
        config_get(dev, "network.lan.netmask", netmask, sizeof netmask);
    }
    config_get(dev, "dhcp.snmpd.ac_addr", ac_addr, sizeof ac_addr);
    config_get(dev, "network.lan.mtu", mtu, sizeof mtu);

    // Must run before the port loop and before uplink_state, which reads the refreshed
    // agent.ports.link (mode 1 reads the uplink port's entry).
    int any_up = read_port_links(agent);
    Reply ports(1024);
    // Ports are numbered 1 to 5, so link[0] is never reported.
    for (int port = 1; port <= 5; ++port)
        ports.appendf("<PORT><NUM>%d</NUM><STATUS>%s</STATUS></PORT>", port,
                      agent.ports.link[port] ? "up" : "down");

    Reply doc(1024);
    doc.append(kXmlDecl);
    doc.fill("<Network><IFNAME>br-lan</IFNAME><PROTO><TYPE>%s</TYPE><MTU>%s</MTU><IP>%s</IP>"
             "<NETMASK>%s</NETMASK><MAC>%s</MAC></PROTO><AC_ADDR>%s</AC_ADDR><SWITCH>%s</SWITCH>"
             "<UPLINK>%d</UPLINK></Network>",
             {proto, mtu, ip, netmask, live.mac, ac_addr, Raw{ports.view()}, uplink_state(agent, any_up)});
    doc.send(req.fd);
    return 0;
}

// Another protocol (or none) gets no reply at all.
int wan_document(Request& req) {
    static const struct {
        const char* proto;
        void (*build)(const Agent&, Reply&);
    } kBuilders[] = {{"dhcp", wan_dhcp}, {"static", wan_static}, {"pppoe", wan_pppoe}};
    char proto[16] = {};
    config_get(req.agent.dev, "network.wan.proto", proto, sizeof proto);
    // The first matching builder is used and the loop stops; a builder fills `doc` and this
    // function sends it.
    for (const auto& b : kBuilders) {
        if (std::strcmp(proto, b.proto) != 0) continue;
        Reply doc(1024);
        b.build(req.agent, doc);
        doc.send(req.fd);
        break;
    }
    return 0;
}

int arp_document(Request& req) {
    Reply doc(4096);
    // The ARP read-out has no XML declaration; entries are walked through their next links, each
    // giving one MAC_IP element.
    doc.append("<ARP>");
    ArpTable table(arp_table_read(req.agent.dev));
    for (ArpEntry* e = table.get(); e; e = e->next)
        doc.fill("<MAC_IP><MAC>%s</MAC><IP>%s</IP></MAC_IP>", {e->mac, e->ip});
    doc.append("</ARP>");
    doc.send(req.fd);
    return 0;
}

int snmp_document(Request& req) {
    const Device& dev = req.agent.dev;
    // 256-byte buffers hold communities up to the 255 characters snmp_settings accepts.
    char rw[256] = {}, ro[256] = {}, sink[256] = {};
    config_get(dev, "dhcp.snmpd.rwcommunity", rw, sizeof rw);
    config_get(dev, "dhcp.snmpd.rocommunity", ro, sizeof ro);
    config_get(dev, "dhcp.snmpd.ac_addr", sink, sizeof sink);
    Reply doc(1024);
    doc.append(kXmlDecl);
    doc.fill("<Network><SNMP><RWCOMMUNITY>%s</RWCOMMUNITY><ROCOMMUNITY>%s</ROCOMMUNITY>"
             "<TRAP2SINK>%s</TRAP2SINK></SNMP></Network>",
             {rw, ro, sink});
    doc.send(req.fd);
    return 0;
}

int read_port_links(Agent& agent) {
    Board board = read_board(agent.dev);
    int* link = agent.ports.link;
    // Only ports read during this call can set any_up; a port kept from an earlier read because
    // its carrier file failed does not count.
    bool any_up = false;
    auto carrier = [&](int port, const char* ifname) {
        if (read_carrier(agent, ifname, link[port]) && link[port]) any_up = true;
    };
    auto switch_ports = [&](int last) {
        for (int port = 1; port <= last; ++port) {
            link[port] = query_switch_port(agent, port);
            if (link[port]) any_up = true;
        }
    };

    // 9531 xd boards: ports 1 to 3 are reported down, port 4 follows eth1's carrier and port 5
    // eth0's; 9531 sr boards read port 5 from eth0 and ports 1 to 4 from the switch; any other
    // board asks the switch about all five.
    if (board.group_9531() && board.xd()) {
        link[1] = link[2] = link[3] = 0;
        carrier(4, "eth1");
        carrier(5, "eth0");
    } else if (board.group_9531() && board.sr()) {
        carrier(5, "eth0");
        switch_ports(4);
    } else {
        switch_ports(5);
    }
    return any_up ? 1 : 0;
}

int uplink_state(Agent& agent, int any_up) {
    int mode = operating_mode(agent.dev);
    // Mode 1 needs both a WAN address and a link on the uplink port; modes 4 and 5 take any port
    // up; modes other than 1 to 5 give 0.
    if (mode == 1) return wan_has_address(agent) && agent.ports.link[uplink_port(agent)] ? 1 : 0;
    if (mode == 4 || mode == 5) return any_up;
    if (mode != 2 && mode != 3) return 0;

    static const struct {
        const char* mode_path;
        const char* ifname;
    } kStations[] = {{"wireless.@wifi-iface[0].mode", "ath0"}, {"wireless.@wifi-iface[4].mode", "ath1"}};
    int carrier = 0;
    // Both VAPs are checked in order and the last one in station mode sets `carrier`, so
    // wifi-iface[4] wins over [0]; if neither is a station, carrier stays 0. A failed read gives 0
    // at once.
    for (const auto& s : kStations) {
        char vap_mode[16] = {};
        config_get(agent.dev, s.mode_path, vap_mode, sizeof vap_mode);
        if (std::strcmp(vap_mode, "sta") != 0) continue;
        auto out = agent.dev.read(std::string("cat /sys/class/net/") + s.ifname + "/carrier");
        if (!out) return 0;
        carrier = std::atoi(first_line(out, 16).c_str());
    }
    // Mode 3 needs only the station carrier; mode 2 also needs a WAN address.
    if (mode == 3) return carrier;
    return carrier != 0 && wan_has_address(agent) ? 1 : 0;
}
