// Built only for the device (APAGENT_IWINFO_LIBRARY): copies the library's entries, which it
// returns packed in a caller's buffer, into the seam's records.
//
// The library declares its own iwinfo_dbm2mw with C linkage; the seam's (platform/iwinfo.cpp) has
// the same name, so the library's declaration is renamed while its header is read.
#define iwinfo_dbm2mw iwinfo_library_dbm2mw
extern "C" {
#include <iwinfo.h>
}
#undef iwinfo_dbm2mw

#include "platform/iwinfo_device.h"

#include <cstring>

namespace {

using ListOp = int (*)(const char*, char*, int*);

// The library packs its records into buf and sets len to the bytes it used. Each whole record is
// copied out with memcpy, because the byte buffer promises no alignment for Raw, and is then
// translated by copy. A partial record at the end is dropped: with 20 bytes and 8-byte records,
// two entries come out. out is cleared first, so it is empty on any failure.
template <class Raw, class Entry, class Copy>
int read_list(ListOp op, const std::string& ifname, std::vector<Entry>& out, Copy copy) {
    out.clear();
    // An operation missing from this backend's table is reported as failure instead of being
    // called through a null pointer.
    if (!op) return -1;
    std::vector<char> buf(IWINFO_BUFSIZE);
    int len = 0;
    if (op(ifname.c_str(), buf.data(), &len) != 0) return -1;
    // The len > 0 test comes before the cast, so a negative length can never turn into a huge
    // unsigned bound.
    for (size_t at = 0; len > 0 && at + sizeof(Raw) <= static_cast<size_t>(len); at += sizeof(Raw)) {
        Raw raw;
        std::memcpy(&raw, buf.data() + at, sizeof raw);
        Entry e;
        copy(raw, e);
        out.push_back(e);
    }
    return 0;
}

void copy_rate(const iwinfo_rate_entry& r, IwinfoRateEntry& e) {
    e.rate = r.rate;
    e.mcs = r.mcs;
    e.is_40mhz = r.is_40mhz;
    e.is_short_gi = r.is_short_gi;
}

class DeviceBackend final : public IwinfoBackend {
public:
    // ops_ points at the library's operation table and is not owned; the interface name is kept
    // because every call passes it again.
    DeviceBackend(const iwinfo_ops* ops, std::string ifname) : ops_(ops), ifname_(std::move(ifname)) {}

    int channel(int& out) override { return scalar(ops_->channel, out); }
    int txpower(int& out) override { return scalar(ops_->txpower, out); }
    int txpower_offset(int& out) override { return scalar(ops_->txpower_offset, out); }
    int freqlist(std::vector<IwinfoFreqEntry>& out) override {
        return read_list<iwinfo_freqlist_entry>(ops_->freqlist, ifname_, out, [](const auto& r, auto& e) {
            e.channel = r.channel;
            e.mhz = r.mhz;
            e.restricted = r.restricted;
        });
    }
    int txpwrlist(std::vector<IwinfoTxpwrEntry>& out) override {
        return read_list<iwinfo_txpwrlist_entry>(ops_->txpwrlist, ifname_, out, [](const auto& r, auto& e) {
            e.dbm = r.dbm;
            e.mw = r.mw;
        });
    }
    int assoclist(std::vector<IwinfoAssocEntry>& out) override {
        return read_list<iwinfo_assoclist_entry>(ops_->assoclist, ifname_, out, [](const auto& r, auto& e) {
            std::memcpy(e.mac, r.mac, sizeof e.mac);
            e.signal = r.signal;
            e.noise = r.noise;
            e.inactive = r.inactive;
            copy_rate(r.rx_rate, e.rx_rate);
            copy_rate(r.tx_rate, e.tx_rate);
        });
    }
    int scanlist(std::vector<IwinfoScanEntry>& out) override {
        return read_list<iwinfo_scanlist_entry>(ops_->scanlist, ifname_, out, [](const auto& r, auto& e) {
            std::memcpy(e.bssid, r.mac, sizeof e.bssid);
            // Copies at most 32 bytes; e.ssid starts zeroed, so its 33rd byte stays NUL even when
            // the library's SSID fills all 32 bytes.
            std::strncpy(e.ssid, r.ssid, sizeof e.ssid - 1);
            e.channel = r.channel;
            e.signal = r.signal;
            e.quality = r.quality;
            e.quality_max = r.quality_max;
            e.crypto.enabled = r.crypto.enabled;
            e.crypto.wpa_version = r.crypto.wpa_version;
            e.crypto.group_ciphers = r.crypto.group_ciphers;
            e.crypto.pair_ciphers = r.crypto.pair_ciphers;
            e.crypto.auth_suites = r.crypto.auth_suites;
            e.crypto.auth_algs = r.crypto.auth_algs;
        });
    }

private:
    // Shared by channel, txpower and txpower_offset; out is written only by the library call, and
    // a missing operation gives -1.
    int scalar(int (*op)(const char*, int*), int& out) { return op ? op(ifname_.c_str(), &out) : -1; }
    const iwinfo_ops* ops_;
    std::string ifname_;
};

} // namespace

std::unique_ptr<IwinfoBackend> DeviceIwinfo::iwinfo_backend(const std::string& ifname) {
    // The library picks a backend by interface name; null means the interface has no wireless
    // backend, and the seam passes that on as nullptr.
    const iwinfo_ops* ops = ::iwinfo_backend(ifname.c_str());
    if (!ops) return nullptr;
    return std::make_unique<DeviceBackend>(ops, ifname);
}

// Releases the library's own state; DeviceBackend objects made earlier still hold pointers into
// its operation tables.
void DeviceIwinfo::iwinfo_finish() { ::iwinfo_finish(); }
