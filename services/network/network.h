// The `network` service: LAN, WAN, ARP and SNMP read-outs and settings.
#pragma once

struct Agent;

int network_get(Agent& agent, int fd, char* subpath, int len, char* param);
int network_post(Agent& agent, int fd, char* body, int len, char* subpath);

// Port link table refresh: 1 when at least one port read up.
int read_port_links(Agent& agent);
// The UPLINK verdict of the LAN read-out for the operating mode.
int uplink_state(Agent& agent, int any_up);
