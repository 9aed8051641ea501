// The system service's read side over a temp store and a temp /proc: the documents byte for byte,
// the /proc readers against hostile files (over-long lines, glued or missing fields, counters past
// 2^31, 2^32 and 2^64), documents sized for many interfaces and long names, the backup commands.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "services/base/base.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

// Each document starts with this declaration.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A /proc/net/dev line as the kernel formats it.
std::string dev_line(const std::string& name, const std::vector<std::string>& counters) {
    // The name is kept with its leading blanks, and the counters follow the colon, each after one
    // space.
    std::string line = name + ":";
    for (const auto& c : counters) line += " " + c;
    return line + "\n";
}

std::string dev_line(const std::string& name, const std::string& rx_bytes, const std::string& rx_pkts,
                     const std::string& tx_bytes, const std::string& tx_pkts) {
    // Receive bytes and packets are fields 1 and 2 and transmit bytes and packets are fields 9 and
    // 10, out of 16 counters, matching the header's columns.
    return dev_line(name, {rx_bytes, rx_pkts, "0", "0", "0", "0", "0", "0", tx_bytes, tx_pkts, "0", "0", "0",
                           "0", "0", "0"});
}

// The two header lines the reader has to pass over.
const std::string kDevHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
    "colls carrier compressed\n";

// Send counters come before receive counters in each element, the reverse of the file's order.
std::string interface(const std::string& name, const std::string& tx_bytes, const std::string& tx_pkts,
                      const std::string& rx_bytes, const std::string& rx_pkts) {
    return "<INTERFACE><NAME>" + name + "</NAME><SEND_BYTES>" + tx_bytes + "</SEND_BYTES><SEND_PKTS>" + tx_pkts +
           "</SEND_PKTS><RECV_BYTES>" + rx_bytes + "</RECV_BYTES><RECV_PKTS>" + rx_pkts +
           "</RECV_PKTS></INTERFACE>";
}

std::string traffic(const std::string& list) {
    return kXml + "<SYSTEM><TRAFFIC>" + list + "</TRAFFIC></SYSTEM>";
}

class SystemInfo : public StoreFixture {
protected:
    void SetUp() override {
        // The stored version is empty, so the first /basic copies the file's version into the
        // store.
        store_system("\toption hostname 'AP3200'\n\toption version ''\n\toption mode 'AP3200-XD'\n"
               "\toption sysdevgroup 'default'\n\toption sysdevname 'lobby'\n\toption sys_mode '1'\n"
               "\toption rst_disabled '0'\n");
        // Eight wifi-iface sections, all enabled.
        wireless({"0", "0", "0", "0", "0", "0", "0", "0"});
        root.write("/etc/lsb-version", "AP3200-XD_V1.0.6_20170511\n");
        // Only the whole seconds before the point are reported, so 3814.22 gives 3814.
        root.write("/proc/uptime", "3814.22 3423.52\n");
        // Since Linux 3.14 the third line is MemAvailable.
        root.write("/proc/meminfo", "MemTotal:         126072 kB\nMemFree:           81476 kB\n"
                                    "MemAvailable:      90000 kB\nBuffers:            5496 kB\n"
                                    "Cached:             9316 kB\nSwapCached:            0 kB\n");
        // Only the first seven fields of the first line are reported; the rest of that line and
        // the cpu0 line are ignored.
        root.write("/proc/stat", "cpu  328801 6466 80143 342352 990 0 289 1839 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    }
    // Replaces the whole system package, so options left out of the text are gone.
    void store_system(const std::string& options) { package("system", "config system\n" + options); }
    // disabled values of wifi-iface 0..7; "-" leaves the option out.
    void wireless(const std::vector<std::string>& disabled) {
        // One section per entry in order, so the vector's index is the interface's index.
        std::string text;
        for (const auto& d : disabled)
            text += "config wifi-iface\n" + (d == "-" ? std::string() : "\toption disabled '" + d + "'\n") + "\n";
        package("wireless", text);
    }
    // The runner is cleared so each call's commands can be checked alone.
    HandlerResult get(const std::string& sub) {
        runner.clear();
        return call_get(agent, system_get, sub);
    }
    // The /basic document with its clock value checked for form and taken out.
    std::string basic() {
        std::string doc = get("/basic").reply;
        // The clock is written in the fixed asctime form, day padded with a blank and the trailing
        // newline kept inside the element. The test checks only the form, since the value changes.
        static const std::regex ctime_form("<CTIME>[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n</CTIME>");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(doc, m, ctime_form)) << doc;
        // Swapping the clock for an empty element lets the rest be compared byte for byte.
        if (!m.empty()) doc.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), "<CTIME/>");
        return doc;
    }
    static std::string basic_doc(const std::string& identity, const std::string& uptime, const std::string& mem,
                                 const std::string& cpu, const std::string& tail) {
        // SYS_MODE is 1 in every expected document because SetUp stores mode 1.
        return kXml + "<SYSTEM>" + identity + "<CTIME/><UPTIME>" + uptime + "</UPTIME><SYS_MODE>1</SYS_MODE>" + mem +
               cpu + tail + "</SYSTEM>";
    }
};

// NAME comes from hostname, VERSION from the version file rather than the stored option, and MODEL
// from the mode option.
const std::string kIdentity =
    "<NAME>AP3200</NAME><VERSION>AP3200-XD_V1.0.6_20170511</VERSION><MODEL>AP3200-XD</MODEL>"
    "<SYSDEVGROUP>default</SYSDEVGROUP><SYSDEVNAME>lobby</SYSDEVNAME>";
// The elements run total, free, cached, buffer, which is not the file's order. MemAvailable is not
// reported.
const std::string kMem =
    "<MEM_INFO><TOTAL>126072</TOTAL><FREE>81476</FREE><CACHED>9316</CACHED><BUFFER>5496</BUFFER></MEM_INFO>";
// The first seven cpu fields under their names; the values past them in the stat line are not
// used.
const std::string kCpu =
    "<CPU_INFO><USER>328801</USER><NICE>6466</NICE><SYSTEM>80143</SYSTEM><IDLE>342352</IDLE><IOWAIT>990</IOWAIT>"
    "<IRQ>0</IRQ><SOFTIRQ>289</SOFTIRQ></CPU_INFO>";

TEST_F(SystemInfo, BasicDocumentAndVersionSync) {
    EXPECT_EQ(basic(), basic_doc(kIdentity, "3814", kMem, kCpu,
                                 "<USER_RIGHT></USER_RIGHT><RST_BT_DISABLE>0</RST_BT_DISABLE><FREQ_MODE>0</FREQ_MODE>"));
    // The stored version differed from the file's, so it is set and committed.
    EXPECT_EQ(runner.commands, (std::vector<std::string>{
                                   "uci set system.@system[0].version=\"AP3200-XD_V1.0.6_20170511\"",
                                   "uci commit system"}));
    EXPECT_NE(committed("system").find("option version 'AP3200-XD_V1.0.6_20170511'"), std::string::npos);

    // In the store already: nothing is written again. After a root login the rights show.
    agent.session_rights = '1';
    EXPECT_EQ(basic(), basic_doc(kIdentity, "3814", kMem, kCpu,
                                 "<USER_RIGHT>1</USER_RIGHT><RST_BT_DISABLE>0</RST_BT_DISABLE><FREQ_MODE>0</FREQ_MODE>"));
    // The store already holds the file's version, so nothing is set or committed.
    EXPECT_TRUE(runner.commands.empty());

    // A new firmware's version is copied once more; a CRLF file gives the line without its CR.
    root.write("/etc/lsb-version", "AP3200-XD_V1.0.7_20180101\r\nsecond line\n");
    basic();
    EXPECT_EQ(runner.commands, (std::vector<std::string>{
                                   "uci set system.@system[0].version=\"AP3200-XD_V1.0.7_20180101\"",
                                   "uci commit system"}));
}

// Stored texts are escaped and never cut, however long (each is read up to 255 characters).
TEST_F(SystemInfo, LongAndSpecialNamesAreEscapedWhole) {
    // 255 ampersands become 255 "&amp;", 1275 characters, with nothing cut after escaping.
    std::string name(255, 'n'), group(255, '&'), devname = "<b>\"lobby\" & hall>";
    store_system("\toption hostname '" + name + "'\n\toption mode '" + std::string(300, 'm') + "'\n\toption sysdevgroup '" +
           group + "'\n\toption sysdevname '" + devname + "'\n\toption sys_mode '1'\n");
    // The version file gives at most 127 characters, so 200 'v' show as 127. The 300-character
    // model is read up to 255.
    root.write("/etc/lsb-version", std::string(200, 'v') + "\n");
    std::string amps;
    for (int i = 0; i < 255; ++i) amps += "&amp;";
    std::string doc = basic();
    EXPECT_EQ(doc, basic_doc("<NAME>" + name + "</NAME><VERSION>" + std::string(127, 'v') + "</VERSION><MODEL>" +
                                 std::string(255, 'm') + "</MODEL><SYSDEVGROUP>" + amps +
                                 "</SYSDEVGROUP><SYSDEVNAME>&lt;b&gt;&quot;lobby&quot; &amp; hall&gt;"
                                 "</SYSDEVNAME>",
                             "3814", kMem, kCpu,
                             "<USER_RIGHT></USER_RIGHT><RST_BT_DISABLE>0</RST_BT_DISABLE><FREQ_MODE>0</FREQ_MODE>"));
}

// In these cases the lowest enabled interface decides. Interfaces 0 to 3 give 0 and 4 to 7 give 1,
// and 0 is also given when none is enabled. A missing option or a missing section reads as
// enabled.
TEST_F(SystemInfo, ResetButtonAndRadioInUse) {
    struct Case {
        std::vector<std::string> disabled;
        const char* rst;
        int freq;
    } cases[] = {
        {{"1", "0", "0", "0", "0", "0", "0", "0"}, "0", 0},  // interface 1 is on the first radio
        {{"1", "1", "1", "1", "0", "1", "1", "1"}, "1", 1},
        {{"1", "1", "1", "1", "1", "1", "1", "1"}, "1", 0},  // none enabled
        {{"1", "1", "1", "1", "1", "-", "1", "1"}, "0", 1},  // no value counts as enabled
        {{"1", "yes", "1", "1", "0"}, "0", 1},               // anything but empty or "0..." is disabled
        {{"1", "1"}, "0", 0},                                // a missing section reads empty: enabled
        {{"1", "1", "1", "1", "1"}, "1", 1},
    };
    for (const Case& c : cases) {
        wireless(c.disabled);
        store_system(std::string("\toption sys_mode '1'\n\toption rst_disabled '") + c.rst + "'\n");
        // radio_in_use is checked alone and also as it appears in the document, right after the
        // reset-button value.
        EXPECT_EQ(radio_in_use(agent.dev), c.freq) << c.disabled.size();
        std::string doc = get("/basic").reply;
        EXPECT_NE(doc.find(std::string("<RST_BT_DISABLE>") + c.rst + "</RST_BT_DISABLE><FREQ_MODE>" +
                           std::to_string(c.freq) + "</FREQ_MODE></SYSTEM>"),
                  std::string::npos)
            << doc;
    }
}

// Missing files give empty elements and zero counters; hostile lines are read within their bounds:
// the tail of an over-long line is never taken for a line of its own, and fields that are not
// numbers of the expected form are not reported.
TEST_F(SystemInfo, ProcReadersStayWithinTheirBounds) {
    // Expected tail for the seeded store: no rights, button enabled, first radio.
    const std::string tail = "<USER_RIGHT></USER_RIGHT><RST_BT_DISABLE>0</RST_BT_DISABLE><FREQ_MODE>0</FREQ_MODE>";
    const std::string zeros = "<CPU_INFO><USER>0</USER><NICE>0</NICE><SYSTEM>0</SYSTEM><IDLE>0</IDLE><IOWAIT>0"
                              "</IOWAIT><IRQ>0</IRQ><SOFTIRQ>0</SOFTIRQ></CPU_INFO>";
    const std::string no_mem =
        "<MEM_INFO><TOTAL></TOTAL><FREE></FREE><CACHED></CACHED><BUFFER></BUFFER></MEM_INFO>";
    // With /proc and the version file gone, uptime, version and memory are empty while the CPU
    // counters read 0.
    std::filesystem::remove_all(root.file("/proc"));
    std::filesystem::remove(root.file("/etc/lsb-version"));
    EXPECT_EQ(basic(), basic_doc("<NAME>AP3200</NAME><VERSION></VERSION><MODEL>AP3200-XD</MODEL>"
                                 "<SYSDEVGROUP>default</SYSDEVGROUP><SYSDEVNAME>lobby</SYSDEVNAME>",
                                 "", no_mem, zeros, tail));
    EXPECT_TRUE(runner.commands.empty());  // no version file: nothing stored

    // Each case writes all three files and expects the three fields they give.
    struct Case {
        const char* what;
        std::string uptime, meminfo, stat;
        std::string uptime_text, mem, cpu;
    } cases[] = {
        {"counters past 2^31, 2^32 and up to 2^64 - 1",
         "4294967296.00 1\n",
         "MemTotal: 4294967296 kB\nMemFree: 2147483648 kB\nBuffers: 18446744073709551615 kB\nCached: 0 kB\n",
         "cpu  2147483648 4294967295 4294967296 18446744073709551615 0 1 2\n",
         "4294967296",
         "<MEM_INFO><TOTAL>4294967296</TOTAL><FREE>2147483648</FREE><CACHED>0</CACHED>"
         "<BUFFER>18446744073709551615</BUFFER></MEM_INFO>",
         "<CPU_INFO><USER>2147483648</USER><NICE>4294967295</NICE><SYSTEM>4294967296</SYSTEM>"
         "<IDLE>18446744073709551615</IDLE><IOWAIT>0</IOWAIT><IRQ>1</IRQ><SOFTIRQ>2</SOFTIRQ></CPU_INFO>"},
        {"over-long lines whose tails look like the lines wanted",
         std::string(300, '9') + " 1\n",
         "MemTotal:" + std::string(200, ' ') + "Cached: 999 kB\nMemFree: 1 kB\nJunk: " + std::string(500, 'x') +
             "Buffers: 666 kB\nBuffers: 2 kB\nCached: 3 kB\n",
         "cpu " + std::string(300, ' ') + "1 2 3 4 5 6 7\ncpu 8 8 8 8 8 8 8\n",
         "", "<MEM_INFO><TOTAL></TOTAL><FREE>1</FREE><CACHED>3</CACHED><BUFFER>2</BUFFER></MEM_INFO>", zeros},
        {"malformed fields",
         "-5.2 1\n",
         "MemTotal: 12x kB\nMemFree:\nBuffers: -1 kB\nCached: 18446744073709551616 kB\n",
         "cpu  1 2 x 4 5 6 7\n",
         "", no_mem,
         "<CPU_INFO><USER>1</USER><NICE>2</NICE><SYSTEM>0</SYSTEM><IDLE>0</IDLE><IOWAIT>0</IOWAIT><IRQ>0</IRQ>"
         "<SOFTIRQ>0</SOFTIRQ></CPU_INFO>"},
        {"short and empty files, NUL bytes",
         std::string("12\0.5", 5),
         std::string("MemTotal: 1\0 kB\n", 16) + "MemFree 5 kB\n",
         "cpu  1 2 3\n",
         "", no_mem,
         "<CPU_INFO><USER>1</USER><NICE>2</NICE><SYSTEM>3</SYSTEM><IDLE>0</IDLE><IOWAIT>0</IOWAIT><IRQ>0</IRQ>"
         "<SOFTIRQ>0</SOFTIRQ></CPU_INFO>"},
        {"a cpu line that is not the first", "7\n", "", "intr 1 2 3\ncpu  1 2 3 4 5 6 7\n", "7", no_mem, zeros},
    };
    for (const Case& c : cases) {
        root.write("/proc/uptime", c.uptime);
        root.write("/proc/meminfo", c.meminfo);
        root.write("/proc/stat", c.stat);
        EXPECT_EQ(basic(), basic_doc("<NAME>AP3200</NAME><VERSION></VERSION><MODEL>AP3200-XD</MODEL>"
                                     "<SYSDEVGROUP>default</SYSDEVGROUP><SYSDEVNAME>lobby</SYSDEVNAME>",
                                     c.uptime_text, c.mem, c.cpu, tail))
            << c.what;
    }
}

// Interfaces are reported in file order, with leading blanks dropped from the names and every
// counter printed in full. A line is skipped if it has too few counters, a non-number, a counter
// past 64 bits, no colon or an empty name. An over-long line is skipped together with its tail.
// Valid lines after all of these are still read.
TEST_F(SystemInfo, TrafficCountersInFullAndHostileLinesSkipped) {
    root.write("/proc/net/dev",
               kDevHeader +
                   dev_line("    lo", "3267", "29", "3267", "29") +
                   // past 2^31 and 2^32 (printed with %d they were negative or wrapped), and 2^64 - 1
                   dev_line("  eth0", "2147483648", "4294967295", "4294967296", "18446744073709551615") +
                   // a wide first counter follows the colon without a blank
                   "br-lan:123456789  812    0    0    0     0          0         0 987654321   90    0    0    0 "
                   "    0       0          0\n" +
                   dev_line("a<&>b", "1", "2", "3", "4") +           // escaped, never breaks the document
                   dev_line("  eth1", {"1", "2", "3"}) +                // too few counters
                   dev_line("  eth2", "1", "x", "3", "4") +           // not a number
                   dev_line("  eth3", "18446744073709551616", "1", "1", "1") +  // past 64 bits
                   "no colon here 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" +
                   "\n" + ":" + std::string(16, ' ') + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" +
                   // an over-long line whose tail looks like an interface line
                   "  junk:" + std::string(600, ' ') + "evil: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n" +
                   dev_line("ath0", "5", "6", "7", "8"));
    HandlerResult r = get("/traffic");
    // Each element lists transmit before receive, so eth0 sends 4294967296 bytes taken from field
    // 9.
    EXPECT_EQ(r.reply, traffic(interface("lo", "3267", "29", "3267", "29") +
                               interface("eth0", "4294967296", "18446744073709551615", "2147483648", "4294967295") +
                               interface("br-lan", "987654321", "90", "123456789", "812") +
                               interface("a&lt;&amp;&gt;b", "3", "4", "1", "2") + interface("ath0", "7", "8", "5", "6")));
    EXPECT_TRUE(runner.commands.empty());

    // Only the header: an empty list.
    root.write("/proc/net/dev", kDevHeader);
    // A file holding only the header gives an empty TRAFFIC element, not an error.
    EXPECT_EQ(get("/traffic").reply, traffic(""));
}

// The document holds every interface, whatever their number and the length of their names.
TEST_F(SystemInfo, TrafficDocumentIsSizedForManyInterfaces) {
    std::string file = kDevHeader, list;
    // Each name ends in "&", which becomes "&amp;", so escaping grows the document as well.
    for (int i = 0; i < 300; ++i) {
        std::string name = "vlan-with-a-rather-long-name-" + std::to_string(i) + "&";
        // 2^64 - 1 minus up to 299 keeps every counter at 20 digits.
        std::string big = std::to_string(18446744073709551615ull - static_cast<unsigned>(i));
        file += dev_line(name, big, big, big, big);
        list += interface("vlan-with-a-rather-long-name-" + std::to_string(i) + "&amp;", big, big, big, big);
    }
    root.write("/proc/net/dev", file);
    std::string doc = get("/traffic").reply;
    // Each element is about 248 bytes, some 74,000 for 300, so the document has to grow beyond any
    // small fixed buffer.
    EXPECT_GT(doc.size(), 60000u);
    EXPECT_EQ(doc, traffic(list));
}

// SetUp writes no /proc/net/dev, so the open fails and ENOENT's text is answered under code 5.
TEST_F(SystemInfo, TrafficWithoutTheFileAnswersTheError) {
    HandlerResult r = get("/traffic");
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.reply, result_envelope(5, "No such file or directory"));
}

TEST_F(SystemInfo, BackupArchivesEtcAndLinksIt) {
    // 2026-03-05 07:08:09 UTC: no leading zeros anywhere.
    EXPECT_EQ(backup_archive_name(1772694489), "backup-202635-7:8:9.tar.gz");
    EXPECT_EQ(backup_archive_name(1767225599), "backup-20251231-23:59:59.tar.gz");

    // Names are taken just before and just after the call, so a change of second during the backup
    // still matches one of them.
    std::string before = backup_archive_name(std::time(nullptr));
    HandlerResult r = get("/backup");
    std::string after = backup_archive_name(std::time(nullptr));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, kXml + "<SYSTEM><URL>bakfile.bin</URL></SYSTEM>");
    ASSERT_EQ(runner.commands.size(), 2u);
    // The archive name is whatever follows the last '/' of the first command.
    std::string name = runner.commands[0].substr(runner.commands[0].rfind('/') + 1);
    EXPECT_TRUE(name == before || name == after) << name;
    // Every file under /etc except lsb-version is archived into /tmp, then linked into /www as the
    // bakfile.bin that the reply names.
    EXPECT_EQ(runner.commands, (std::vector<std::string>{
                                   "/usr/bin/find /etc -type f ! -name lsb-version |xargs /bin/tar -czvf /tmp/" + name,
                                   "/bin/ln -sf /tmp/" + name + " /www/bakfile.bin"}));
}

TEST_F(SystemInfo, OtherSubPathsAnswerNoService) {
    // GET needs an exact, case-sensitive name: a leading part, an extra character or a trailing
    // slash answers "NO SERVICE" and runs nothing.
    for (const char* sub : {"", "/", "/basicx", "/basi", "/Traffic", "/backup/"}) {
        HandlerResult r = get(sub);
        EXPECT_EQ(r.reply, result_envelope(1, "NO SERVICE")) << sub;
        EXPECT_TRUE(runner.commands.empty()) << sub;
    }
    // The POST side is the actions' (system_actions_test.cpp): nothing to store is not answered.
    for (const char* sub : {"", "/basic", "/reboot"}) {
        HandlerResult r = call_post(agent, system_post, sub, "<SYSTEM/>");
        EXPECT_EQ(r.rc, 1) << sub;
        // Only /basic is a POST row here, and with nothing to store it returns 1 without a reply.
        // The other sub-paths get "Invalid service".
        EXPECT_EQ(r.reply, std::string(sub) == "/basic" ? "" : result_envelope(1, "Invalid service")) << sub;
    }
    EXPECT_TRUE(runner.commands.empty());
}

} // namespace
