// The `wireless` service: the two radios and their eight virtual access points (VAPs).
//
// Radio 0 is wireless.wifi0 ("2G", VAP indexes 0-3, interfaces ath0, ath01, ath02, ath03), radio 1
// wireless.wifi1 ("5G", indexes 4-7, ath1, ath11, ath12, ath13). VAP index N is
// wireless.@wifi-iface[N]; indexes 0 and 4 are the primary VAPs.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/iwinfo.h"

struct Agent;
struct Device;
struct Request;
struct WirelessState;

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

// Clients and links (wireless_clients.cpp): the clients of every VAP ("/associate"), the link of a
// primary VAP as an access point ("/nonstainfo?active=1") and as a station ("/stainfo").
int get_associations(Request& req);
int get_ap_link_info(Request& req);
int get_station_link_info(Request& req);

// What "iwconfig athX" says of the link. Every text is cut at its width (31 characters).
struct IwconfigLink {
    int state = 0;        // 0 not linked, 1 linked, 2 key error (station read-out only)
    std::string peer;     // the "Access Point:" text
    std::string channel;  // the radio's current channel, fetched once linked
    std::string signal;   // "Signal level=" up to the next space
    std::string rate;     // "Bit Rate:" up to and including the first "s"
    std::string quality;  // "Link Quality=a/b" as a * 100 / b (b 0: 94)
};
// Parses iwconfig's output for the interface (its current channel is asked once linked). With
// key_error_test, /tmp/keyerr present on the "Access Point:" line means a key error.
IwconfigLink parse_iwconfig(const Device& dev, const char* ifname, const std::string& output,
                            bool key_error_test);

// Wall-clock time, as the throughput sampler keeps it.
struct WallTime {
    long sec = 0;
    long usec = 0;
};
WallTime wall_clock();  // gettimeofday
using WallClock = WallTime (*)();

// A throughput in bits per second: "%u.%03d Kbps" below 1048576 (units of 1024, the remainder in
// 1024ths), else "%u.%03d Mbps" (units of 1048576, the remainder in 1024ths of that).
std::string format_throughput(uint32_t bits_per_second);
// The throughput of the radio's TX and RX byte counters (decimal texts) since its last sample, as
// "%u.%03d Kbps" or "%u.%03d Mbps" texts; the sample becomes the radio's last one (slot 0 for any
// radio but 1). Returns 1, with both texts "0.000 Kbps", when the clock went back; else 0.
int throughput_sample(WirelessState& state, int radio, const char* tx, const char* rx, std::string& tx_out,
                      std::string& rx_out, WallTime now);
// The first line of /sys/class/net/athX/statistics/<counter> (line end kept, 127 characters at
// most); none when the command could not be started.
std::optional<std::string> read_iface_counter(const Device& dev, int radio, const char* counter);
// The access-point traffic elements: four counters and the throughput since the last sample.
std::string traffic_text(Agent& agent, int radio, WallClock clock = wall_clock);
// The station elements: link quality, TX and RX rates, throughput. Not linked: the previous ones.
std::string station_rate_text(Agent& agent, int radio, bool linked, const std::string& quality,
                              WallClock clock = wall_clock);

// Site survey and signal following (wireless_survey.cpp).
// GET "/scan" (analysis off) and "/analysis" (on): the access points around radio 0 and/or 1
// ("2g": radio 0 only, "5g": radio 1 only), through the wireless library, or through the station
// supplicant when the primary VAP is a station and the radio's scan interface has no carrier.
int site_survey(Request& req, bool analysis);
// GET "/followsig" with "2g/<BSSID>" or "5g/<BSSID>": rescans the radio for that one access point
// and counts the request in /var/state/sig_follow. Any other parameter gets no reply.
int follow_signal(Request& req);

// The pace of a supplicant scan: each control exchange waits `reply` for its answer; the
// scan-results event is looked for `attempts` times, `pause` apart.
struct SupplicantTiming {
    std::chrono::milliseconds reply{10000};
    int attempts = 5;
    std::chrono::milliseconds pause{3000};
};
// Scans through the radio's station supplicant and appends one AP element per access point to out,
// each whole or not at all, at most `capacity` bytes in all. Returns the bytes appended (0 when the
// supplicant cannot be reached or does not answer).
size_t supplicant_scan(Agent& agent, std::string& out, size_t capacity, int radio,
                       const SupplicantTiming& timing = {});
// The supplicant's SCAN_RESULTS text (a header line, then "bssid frequency signal flags ssid" per
// line) as AP elements appended to out, at most `capacity` bytes; returns the bytes appended.
size_t parse_scan_results(std::string& out, size_t capacity, std::string_view text, int radio);
// The channel-occupancy document of a survey document.
std::string scan_analysis(const Device& dev, std::string_view survey);
// Marks the channels the interface's radio offers; -1 (nothing marked) without a backend or list.
int mark_channels(const Device& dev, const char* ifname, bool (&in_use)[256]);

// The survey's value formatters.
// A scan entry's SSID for display (GB2312 converted to UTF-8; "unknown" when empty), unescaped.
std::string format_ssid(const char (&ssid)[33]);
// The crypto description as text, and its encryption code (0 none, 1/2 WEP, 5 WPA, 8 WPA2, 11 both,
// 20 802.1X); null: "unknown".
std::string format_encryption(const IwinfoCryptoEntry* crypto, int& code);
std::string format_ciphers(uint8_t flags);  // "WEP-40, CCMP", ...
std::string format_suites(uint8_t flags);   // "PSK/802.1X", ...
int signal_to_dbm(uint8_t raw);
int freq_to_channel(int mhz);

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
