// The base services: the DHCP server, time, system information and logs. Each service's block
// declares its rows of the router's tables and what its tests and the other base units share.
#pragma once
#include <cstdint>

struct Agent;
struct Device;
struct RequestNode;

// ---- dhcp (dhcp.cpp): the LAN DHCP server's settings ("/config", change without a sub-path) and
// its clients from the leases file ("/clients").
int dhcp_get(Agent& agent, int fd, char* subpath, int len, char* param);
int dhcp_post(Agent& agent, int fd, char* body, int len, char* subpath);
// 0 when every STATIC element from `first` on (the same-name chain) has an IPv4 address and a MAC
// address; 1 otherwise.
int check_static_hosts(RequestNode* first);
// 0 when the ADDRPOOL element is empty (neither START nor END, or both empty texts) or gives a pool
// of the LAN subnet whose END is not below START and whose offsets fit the store; 1 otherwise.
int check_addr_pool(const Device& dev, RequestNode* pool);
// A checked pool as the store keeps it: the offset of START from the LAN network address and the
// number of addresses up to END.
void pool_to_offsets(const Device& dev, RequestNode* pool, uint32_t* start, uint32_t* limit);

// ---- time (time.cpp): the clock, time zone and NTP settings, without a sub-path.
int time_get(Agent& agent, int fd, char* subpath, int len, char* param);
int time_post(Agent& agent, int fd, char* body, int len, char* subpath);
