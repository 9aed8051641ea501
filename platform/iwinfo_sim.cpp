/*
 * Answers the wireless seam from text files, re-reading one file in the interface's directory at
 * every operation. split and for_each_line cut each line into blank-separated fields and keep only
 * the lines with the expected field count. number, flag, mac and ssid check single values, the
 * *_entry functions turn one line into one record, and read_list and read_scalar collect the
 * results. SimIwinfo::iwinfo_backend checks the interface name and directory once; SimBackend then
 * only joins file names onto that directory. A file that cannot be read makes the operation fail,
 * while a malformed line is skipped without notice.
 */
#include "platform/iwinfo_sim.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/helpers.h"
#include "platform/unique_fd.h"

namespace {

// ------------------------------------------------------------------ lines and fields
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Blanks include '\r', so CRLF files read the same as LF files; '\n' is not a blank because lines
// are already cut there.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// One line cut into its first `count` fields; `rest` is what follows them, trimmed. A line with
// fewer fields has fields.size() < count.
struct Fields {
    std::vector<std::string_view> fields;
    std::string_view rest;
};

// Fields are runs of non-blanks separated by any run of blanks. For example, "  6 2437 0  " with
// count 3 gives "6", "2437", "0" and an empty rest; with count 2 the rest is "0".
Fields split(std::string_view line, size_t count) {
    Fields out;
    line = trim(line);
    while (out.fields.size() < count && !line.empty()) {
        size_t end = 0;
        while (end < line.size() && !is_blank(line[end])) ++end;
        out.fields.push_back(line.substr(0, end));
        line = trim(line.substr(end));
    }
    out.rest = line;
    return out;
}

// Whole file, or none when it cannot be read (missing, a directory, no permission).
std::optional<std::string> read_whole(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        // An interrupted read is retried; any other read error gives none, even if some bytes were
        // already read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        return text;
    }
}

// Calls take(fields) for every non-blank line with exactly `count` fields (with `open_end`, at
// least `count`: the rest is the last value); other lines are skipped. False: the file cannot be
// read.
template <class Take>
bool for_each_line(const std::string& path, size_t count, bool open_end, Take take) {
    auto text = read_whole(path);
    if (!text) return false;
    std::string_view all = *text;
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        // A last line with no '\n' after it is still read.
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        Fields f = split(line, count);
        if (f.fields.empty()) continue;  // blank line
        // Without open_end a line with extra fields is dropped whole, so "6 2437 0 x" is not a
        // frequency entry.
        if (f.fields.size() < count || (!open_end && !f.rest.empty())) continue;
        take(f);
    }
    return true;
}

// ------------------------------------------------------------------ values
// A decimal number (an optional '-' and digits, nothing else) within [lo, hi].
template <class T>
bool number(std::string_view s, T& out, long long lo = std::numeric_limits<T>::min(),
            long long hi = std::numeric_limits<T>::max()) {
    long long v = 0;
    // from_chars takes a leading '-' but no '+' and no blanks, and the end check refuses trailing
    // text. The range check comes before the narrowing cast: "300" fails for a uint8_t channel,
    // and "-1" fails for any unsigned field.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = static_cast<T>(v);
    return true;
}

bool flag(std::string_view s, uint8_t& out) { return number(s, out, 0, 1); }

// aa:bb:cc:dd:ee:ff, either case.
bool mac(std::string_view s, uint8_t (&out)[6]) {
    // 17 characters are six digit pairs plus five separators; only ':' is accepted as a separator
    // here.
    if (s.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        int hi = hex_digit_value(s[i * 3]), lo = hex_digit_value(s[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && s[i * 3 + 2] != ':')) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// The SSID text: \xHH is one byte, everything else stands for itself; the first 32 bytes are
// kept (a \x00 ends the NUL-terminated field early, as a hidden network's zeroed SSID does).
void ssid(std::string_view s, char (&out)[33]) {
    // Zeroing all 33 bytes keeps the result NUL-terminated whatever the input's length.
    std::memset(out, 0, sizeof out);
    size_t n = 0;
    for (size_t i = 0; i < s.size() && n < 32; ++i) {
        // The i + 3 bound makes sure both digits exist; a short or non-hexadecimal escape such as
        // "\x4" keeps its backslash as a literal byte. For example, "a\x20b" becomes "a b".
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex_digit_value(s[i + 2]) >= 0 &&
            hex_digit_value(s[i + 3]) >= 0) {
            out[n++] = static_cast<char>(hex_digit_value(s[i + 2]) * 16 + hex_digit_value(s[i + 3]));
            i += 3;
        } else {
            out[n++] = s[i];
        }
    }
}

// ------------------------------------------------------------------ one entry per line
bool freq_entry(const Fields& f, IwinfoFreqEntry& e) {
    return number(f.fields[0], e.channel) && number(f.fields[1], e.mhz) && flag(f.fields[2], e.restricted);
}

bool txpwr_entry(const Fields& f, IwinfoTxpwrEntry& e) {
    if (!number(f.fields[0], e.dbm)) return false;
    // mW is derived, not read: 20 dBm gives 100 mW, while 50 dBm (100000) and anything larger
    // clamp to 65535.
    e.mw = static_cast<uint16_t>(std::min(iwinfo_dbm2mw(e.dbm), 0xffff));
    return true;
}

// Four consecutive fields: rate in kbit/s, MCS (int8_t, so -1 for none fits), then the 40 MHz and
// short GI flags.
bool rate(const std::string_view* v, IwinfoRateEntry& r) {
    return number(v[0], r.rate) && number(v[1], r.mcs) && flag(v[2], r.is_40mhz) && flag(v[3], r.is_short_gi);
}

// Twelve fields: MAC, signal, noise and inactive time, then four rx rate fields at index 4 and
// four tx rate fields at index 8. Signal and noise must fit int8_t, that is -128..127.
bool assoc_entry(const Fields& f, IwinfoAssocEntry& e) {
    const auto& v = f.fields;
    return mac(v[0], e.mac) && number(v[1], e.signal) && number(v[2], e.noise) && number(v[3], e.inactive) &&
           rate(&v[4], e.rx_rate) && rate(&v[8], e.tx_rate);
}

// Eleven numeric fields come first; the trimmed rest of the line is the SSID, so it may contain
// blanks, and an empty rest gives an empty SSID.
bool scan_entry(const Fields& f, IwinfoScanEntry& e) {
    const auto& v = f.fields;
    IwinfoCryptoEntry& c = e.crypto;
    if (!(mac(v[0], e.bssid) && number(v[1], e.channel) && number(v[2], e.signal) && number(v[3], e.quality) &&
          number(v[4], e.quality_max) && flag(v[5], c.enabled) && number(v[6], c.wpa_version, 0, 3) &&
          number(v[7], c.group_ciphers) && number(v[8], c.pair_ciphers) && number(v[9], c.auth_suites) &&
          number(v[10], c.auth_algs)))
        return false;
    ssid(f.rest, e.ssid);
    return true;
}

// Succeeds whenever the file can be read, even if no line parses. A line that fails halfway leaves
// a partly filled record, which is simply not kept.
template <class Entry>
int read_list(const std::string& path, size_t count, bool open_end, bool (*parse)(const Fields&, Entry&),
              std::vector<Entry>& out) {
    out.clear();
    bool read = for_each_line(path, count, open_end, [&](const Fields& f) {
        Entry e;
        if (parse(f, e)) out.push_back(e);
    });
    return read ? 0 : -1;
}

// The first well-formed line's number; failure when there is none.
int read_scalar(const std::string& path, int& out) {
    std::optional<int> value;
    bool read = for_each_line(path, 1, false, [&](const Fields& f) {
        int v = 0;
        // Only the first line that parses counts; later lines, and lines with more than one field,
        // are ignored.
        if (!value && number(f.fields[0], v)) value = v;
    });
    if (!read || !value) return -1;
    out = *value;
    return 0;
}

class SimBackend final : public IwinfoBackend {
public:
    explicit SimBackend(std::string dir) : dir_(std::move(dir)) {}

    int channel(int& out) override { return read_scalar(file("channel"), out); }
    int txpower(int& out) override { return read_scalar(file("txpower"), out); }
    int txpower_offset(int& out) override { return read_scalar(file("txpower_offset"), out); }
    int freqlist(std::vector<IwinfoFreqEntry>& out) override {
        return read_list(file("freqlist"), 3, false, freq_entry, out);
    }
    int txpwrlist(std::vector<IwinfoTxpwrEntry>& out) override {
        return read_list(file("txpwrlist"), 1, false, txpwr_entry, out);
    }
    int assoclist(std::vector<IwinfoAssocEntry>& out) override {
        return read_list(file("assoclist"), 12, false, assoc_entry, out);
    }
    int scanlist(std::vector<IwinfoScanEntry>& out) override {
        return read_list(file("scanlist"), 11, true, scan_entry, out);
    }

private:
    // dir_ already ends in '/', so file("channel") becomes <root>/etc/wifisim/<ifname>/channel.
    std::string file(const char* name) const { return dir_ + name; }
    std::string dir_;  // ends in '/'
};

} // namespace

std::unique_ptr<IwinfoBackend> SimIwinfo::iwinfo_backend(const std::string& ifname) {
    // These checks keep the name to a single path component: no "..", no '/', and no embedded NUL
    // that stat would cut the path at.
    if (ifname.empty() || ifname == "." || ifname == ".." || ifname.find('/') != std::string::npos ||
        ifname.find('\0') != std::string::npos)
        return nullptr;
    std::string dir = root_ + "/etc/wifisim/" + ifname;
    struct stat st;
    // stat follows symlinks, and the target must be a directory. This is checked only here, so if
    // the directory disappears later, every operation simply fails.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return std::make_unique<SimBackend>(dir + "/");
}
