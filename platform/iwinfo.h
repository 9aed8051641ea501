// The wireless library seam: what the agent asks a radio interface (channel, power, frequency and
// power lists, associated clients, scan results). On the device this is the iwinfo library; where
// it does not exist the build uses the simulated backend, which answers from files under the
// device's file root (/etc/wifisim/<ifname>/, docs/devsim.md). Handlers reach it only through
// Device::wireless.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct IwinfoFreqEntry {
    uint8_t channel = 0;
    uint32_t mhz = 0;
    uint8_t restricted = 0;
};

struct IwinfoTxpwrEntry {
    uint8_t dbm = 0;
    uint16_t mw = 0;
};

struct IwinfoRateEntry {
    uint32_t rate = 0;  // kbit/s
    int8_t mcs = -1;    // negative: none
    uint8_t is_40mhz = 0;
    uint8_t is_short_gi = 0;
};

struct IwinfoAssocEntry {
    uint8_t mac[6] = {};
    int8_t signal = 0;  // dBm
    int8_t noise = 0;   // dBm
    uint32_t inactive = 0;  // ms
    IwinfoRateEntry rx_rate;
    IwinfoRateEntry tx_rate;
};

// Cipher flags: 1 NONE, 2 WEP-40, 4 TKIP, 8 WRAP, 16 CCMP, 32 WEP-104, 64 AES-OCB, 128 CKIP.
// Suite flags: 1 NONE, 2 802.1X, 4 PSK. Authentication algorithms: 1 open, 2 shared.
struct IwinfoCryptoEntry {
    uint8_t enabled = 0;
    uint8_t wpa_version = 0;  // 0 none, 1 WPA, 2 WPA2, 3 both
    uint8_t group_ciphers = 0;
    uint8_t pair_ciphers = 0;
    uint8_t auth_suites = 0;
    uint8_t auth_algs = 0;
};

struct IwinfoScanEntry {
    uint8_t bssid[6] = {};
    char ssid[33] = {};  // up to 32 bytes, NUL-terminated
    uint8_t channel = 0;
    uint8_t signal = 0;  // raw
    uint8_t quality = 0;
    uint8_t quality_max = 0;
    IwinfoCryptoEntry crypto;
};

// One interface's backend. Each operation returns 0 on success (a list may then be empty) and
// non-zero on failure.
class IwinfoBackend {
public:
    virtual ~IwinfoBackend() = default;
    virtual int channel(int& out) = 0;
    virtual int txpower(int& out) = 0;
    virtual int txpower_offset(int& out) = 0;
    virtual int freqlist(std::vector<IwinfoFreqEntry>& out) = 0;
    virtual int txpwrlist(std::vector<IwinfoTxpwrEntry>& out) = 0;
    virtual int assoclist(std::vector<IwinfoAssocEntry>& out) = 0;
    virtual int scanlist(std::vector<IwinfoScanEntry>& out) = 0;
};

// The library: a backend per interface, or none when the interface has no wireless backend.
class Iwinfo {
public:
    virtual ~Iwinfo() = default;
    virtual std::unique_ptr<IwinfoBackend> iwinfo_backend(const std::string& ifname) = 0;
    // Releases the library's state (the device library keeps sockets and caches between calls).
    virtual void iwinfo_finish() {}
};

// mW of a power in dBm: x10 per whole ten dBm, then x1.25892541179 per remaining dBm, truncated;
// a negative dBm gives 1.
int iwinfo_dbm2mw(int dbm);
