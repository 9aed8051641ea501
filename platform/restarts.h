// The restart sequences several services apply their changes with, always in this order, each
// command run through the device's command seam.
#pragma once

struct Device;

// Firewall: fw, fw3, QoS and captive portal stopped, then started again.
void restart_firewall(const Device& dev);
// "/sbin/wifi restart" then "/etc/init.d/dnsmasq restart".
void restart_wireless(const Device& dev);
// "/etc/init.d/network restart".
void restart_network(const Device& dev);
// Drops what a refused wireless change staged: "/sbin/uci revert" of system, wireless, network
// and dhcp, in this order.
void revert_wireless_change(const Device& dev);
