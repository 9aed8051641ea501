/*
 * Runs fixed command sequences one after another through Device::run. Their results are ignored,
 * so a failing command does not stop the ones after it.
 */
#include "platform/restarts.h"

#include "platform/device.h"

void restart_firewall(const Device& dev) {
    // Stops fw, fw3, QoS and portal in that order, then starts the portal before QoS.
    static const char* const kSequence[] = {
        "/sbin/fw stop",  "/sbin/fw3 stop",  "/etc/init.d/myqos stop",     "/etc/init.d/wifidogsh stop",
        "/sbin/fw start", "/sbin/fw3 start", "/etc/init.d/wifidogsh start", "/etc/init.d/myqos start",
    };
    for (const char* cmd : kSequence) dev.run(cmd);
}

void restart_wireless(const Device& dev) {
    dev.run("/sbin/wifi restart");
    dev.run("/etc/init.d/dnsmasq restart");
}

void restart_network(const Device& dev) { dev.run("/etc/init.d/network restart"); }

void revert_wireless_change(const Device& dev) {
    for (const char* cmd : {"/sbin/uci revert system", "/sbin/uci revert wireless", "/sbin/uci revert network",
                            "/sbin/uci revert dhcp"})
        dev.run(cmd);
}
