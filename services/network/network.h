// The `network` service: LAN, WAN, ARP and SNMP read-outs and settings.
#pragma once

struct Agent;
struct Request;

// The service's rows of the router's tables.
int network_get(Agent& agent, int fd, char* subpath, int len, char* param);
int network_post(Agent& agent, int fd, char* body, int len, char* subpath);

// Read-outs (network_status.cpp).
int lan_document(Request& req);
int wan_document(Request& req);
int arp_document(Request& req);
int snmp_document(Request& req);

// Settings (network_settings.cpp).
int lan_settings(Request& req);
int wan_settings(Request& req);
int snmp_settings(Request& req);

// Port link table refresh: 1 when at least one port read up.
int read_port_links(Agent& agent);
// The UPLINK verdict of the LAN read-out for the operating mode.
int uplink_state(Agent& agent, int any_up);
