// The `wireless` service: the two radios and their eight virtual access points (VAPs).
//
// Radio 0 is wireless.wifi0 ("2G", VAP indexes 0-3, interfaces ath0, ath01, ath02, ath03), radio 1
// wireless.wifi1 ("5G", indexes 4-7, ath1, ath11, ath12, ath13). VAP index N is
// wireless.@wifi-iface[N]; indexes 0 and 4 are the primary VAPs.
#pragma once
#include <cstdint>
#include <string>

#include "platform/iwinfo.h"

struct Agent;
struct Device;
struct Request;

// The service's rows of the router's tables.
int wireless_get(Agent& agent, int fd, char* subpath, int len, char* param);
int wireless_set(Agent& agent, int fd, char* body, int len, char* subpath);

// Radios (wireless_radio.cpp).
int get_radio_config(Request& req);
int set_radio_config(Request& req);
// 1 when the radio of that VAP index is off (the LED switch file on touch-button boards).
int radio_disabled(const Device& dev, int vap_index);
// The NAWDS capability flags for the radio's HTMODE and MODE texts (null: element missing).
unsigned nawds_caps(const char* htmode, const char* mode, int radio);

// Virtual access points (wireless_vap.cpp).
int get_vap_config(Request& req);
int set_vap_config(Request& req);
// The interface's current channel in decimal into out (32 bytes) when its wireless backend
// answers; out is left as it was otherwise.
void current_channel(const Device& dev, const char* ifname, char* out);

// Channel and transmit-power lists (wireless_lists.cpp).
int get_channel_list(Request& req);
int get_txpower_list(Request& req);

// Value formatters shared by the live read-outs (wireless_format.cpp). Each result is cut at the
// width the documents give it.
std::string format_channel(int channel);         // "%d" above 0, else "unknown" (7)
std::string format_frequency(int mhz);           // "%.3f GHz" above 0, else "unknown" (9)
std::string format_dbm(int dbm);                 // "%d dBm" unless 0, else "unknown" (9)
std::string format_bitrate(unsigned kbps);       // "%d.%d MBit/s" above 0, else "unknown" (13)
std::string format_rate_info(const IwinfoRateEntry& rate);  // bitrate, MCS and width, short GI (39)
std::string format_mac(const uint8_t mac[6]);    // "%02X:%02X:%02X:%02X:%02X:%02X"
std::string format_quality(int quality);         // "%d" unless negative, else "unknown" (7)

// Vocabulary shared by the service's units.
inline int radio_of(int vap_index) { return vap_index / 4; }
inline int primary_vap(int radio) { return radio * 4; }
const char* vap_ifname(int vap_index);          // "ath0" .. "ath13"
std::string vap_path(int vap_index, const char* option);  // wireless.@wifi-iface[N].option
