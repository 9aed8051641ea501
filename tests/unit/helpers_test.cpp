// Shared helpers: escaping, address checks, ARP table, hexadecimal and GB2312 text, quoting.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/commands.h"
#include "platform/device.h"
#include "platform/helpers.h"
#include "tests/support/fake_commands.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test checks one family of shared platform helpers: XML escaping into fixed buffers, IPv4,
// netmask and MAC checks, files and the ARP table read below a Device's root, interface addresses,
// hex and GB2312 conversion, shell quoting and the readers of command output. Each test builds its
// own Device and sets only the member it needs: root to a TempDir, kernel to a FakeKernel, or
// commands to a RecordingRunner. The shell-quoting and command tests start a real shell through
// ShellRunner, so their results rest on printf behaving as POSIX specifies.
TEST(XmlEscape, EscapesTheFiveCharacters) {
    char out[64];
    // The return value counts the bytes written, without the terminator, and the sum shows each
    // entity is written whole.
    EXPECT_EQ(xml_escape(out, sizeof out, "\"&'<>", 5), 25u);  // 6 + 5 + 6 + 4 + 4
    EXPECT_STREQ(out, "&quot;&amp;&apos;&lt;&gt;");
    EXPECT_EQ(xml_escape(out, sizeof out, "", 0), 0u);
    EXPECT_STREQ(out, "");
    const char with_nul[] = {'a', '\0', '<'};
    // The length is passed explicitly, so the embedded NUL is copied as an ordinary byte (1 + 1 +
    // 4 = 6), and std::string(out, 6) compares past it.
    EXPECT_EQ(xml_escape(out, sizeof out, with_nul, 3), 6u);
    EXPECT_EQ(std::string(out, 6), std::string("a\0&lt;", 6));
}

TEST(XmlEscape, StopsBeforeWhatDoesNotFit) {
    char out[8];
    // Filling with 'z' makes a missing terminator show up in EXPECT_STREQ.
    std::memset(out, 'z', sizeof out);
    // "a&amp;" fits in 7 bytes; the following "&lt;" does not, and is not cut in half.
    EXPECT_EQ(xml_escape(out, sizeof out, "a&<b", 4), 6u);
    // The trailing 'b' would still fit (6 + 1 + terminator = 8) but is not written, so output
    // stops at the first piece that does not fit instead of skipping it.
    EXPECT_STREQ(out, "a&amp;");
    // A size of 1 leaves room only for the terminator, so nothing is written and 0 comes back.
    EXPECT_EQ(xml_escape(out, 1, "abc", 3), 0u);
    EXPECT_STREQ(out, "");
}

TEST(Addresses, Ipv4AndNetmaskRules) {
    struct Case {
        const char* text;
        int ipv4, netmask;
    } cases[] = {
        {"192.168.1.1", 1, 0},     {"255.255.255.0", 1, 1}, {"0.0.0.0", 1, 1},
        {"255.255.255.255", 1, 1}, {"255.255.0.255", 1, 0}, {"255.0.255.0", 1, 0},
        {"128.0.0.0", 1, 1},       {"", 0, 0},              {"1.2.3", 0, 0},
        {"1.2.3.4.5", 0, 0},       {"256.1.1.1", 0, 0},     {"1.1.1.1;reboot", 0, 0},
        {"01.2.3.4", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_ipv4(c.text), c.ipv4) << c.text;
        EXPECT_EQ(is_valid_netmask(c.text), c.netmask) << c.text;
    }
}

// The separators argument lists the allowed characters, and one of them must be used throughout,
// so a mixed address fails even when both are allowed. Hex digits match in either case, and
// exactly six groups of two are required.
TEST(Addresses, MacForms) {
    struct Case {
        const char* text;
        const char* separators;
        bool ok;
    } cases[] = {
        {"aa:BB:cc:00:11:22", ":", true},   {"aa-bb-cc-00-11-22", ":", false},
        {"aa-bb-cc-00-11-22", ":-", true},  {"aa:bb-cc:00:11:22", ":-", false},
        {"aa:bb:cc:00:11:2g", ":", false},  {"aa:bb:cc:00:11:223", ":", false},
        {"aa:bb:cc:00:11", ":", false},     {"", ":", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_mac_address(c.text, c.separators), c.ok) << c.text;
}

// Paths are looked up below dev.root, so "/sys/x/carrier" is read from the temporary directory,
// not from the host.
TEST(Files, FirstLineBelowTheDeviceRoot) {
    TempDir root;
    Device dev;
    dev.root = root.path();
    root.write("/sys/x/carrier", "1\nmore\n");
    char line[8];
    EXPECT_TRUE(read_first_line(dev, "/sys/x/carrier", line, sizeof line));
    // Only the first line comes back, with its newline kept as fgets keeps it.
    EXPECT_STREQ(line, "1\n");
    EXPECT_TRUE(read_first_line(dev, "/sys/x/carrier", line, 2));  // cut as fgets cuts
    EXPECT_STREQ(line, "1");
    root.write("/empty", "");
    // An empty file still counts as read and gives an empty string.
    EXPECT_TRUE(read_first_line(dev, "/empty", line, sizeof line));
    EXPECT_STREQ(line, "");
    EXPECT_FALSE(read_first_line(dev, "/missing", line, sizeof line));
    EXPECT_STREQ(line, "");
}

TEST(IfaceAddrs, ReadsThroughTheKernelSeam) {
    FakeKernel kernel;
    // Each entry holds the MAC bytes, then the address, netmask and broadcast; ath0's empty
    // strings model an interface with no IPv4 address.
    kernel.interfaces["br-lan"] = {{0x00, 0x0c, 0x43, 0xe1, 0x76, 0x2a}, "192.168.1.1", "255.255.255.0",
                                   "192.168.1.255"};
    kernel.interfaces["ath0"] = {{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}, "", "", ""};
    Device dev;
    dev.kernel = &kernel;

    IfaceAddrs a;
    EXPECT_EQ(iface_addrs(dev, "br-lan", a), 0);
    // The MAC is formatted as upper-case hex pairs joined by colons.
    EXPECT_STREQ(a.mac, "00:0C:43:E1:76:2A");
    EXPECT_STREQ(a.ip, "192.168.1.1");
    EXPECT_STREQ(a.netmask, "255.255.255.0");
    EXPECT_STREQ(a.broadcast, "192.168.1.255");

    // No IPv4 address: the MAC, and the address fields as the caller set them.
    IfaceAddrs b;
    std::strcpy(b.ip, "keep");
    // The interface was found but has no IPv4 address, so the MAC is still filled in.
    EXPECT_EQ(iface_addrs(dev, "ath0", b), EADDRNOTAVAIL);
    EXPECT_STREQ(b.mac, "DE:AD:BE:EF:00:01");
    EXPECT_STREQ(b.ip, "keep");

    // No such interface, or no kernel at all: nothing is touched.
    IfaceAddrs c;
    std::strcpy(c.mac, "keep");
    EXPECT_EQ(iface_addrs(dev, "nosuchif0", c), ENODEV);
    // A default Device has no kernel, which is reported as ENODEV, the same as an unknown name.
    EXPECT_EQ(iface_addrs(Device{}, "br-lan", c), ENODEV);
    EXPECT_STREQ(c.mac, "keep");
}

TEST(ArpTable, ReadsEveryLineAfterTheHeader) {
    TempDir root;
    Device dev;
    dev.root = root.path();
    root.write("/proc/net/arp",
               "IP address       HW type     Flags       HW address            Mask     Device\n");
    // The first line is taken as a header; with nothing after it the result is nullptr, not an
    // empty table.
    EXPECT_EQ(arp_table_read(dev), nullptr);  // header only

    root.write("/proc/net/arp",
               "IP address       HW type     Flags       HW address            Mask     Device\n"
               "192.168.1.20     0x1         0x2         a4:5e:60:c1:02:0f     *        br-lan\n"
               "192.168.1.33     0x1         0x0         00:00:00:00:00:00     *        br-lan\n");
    ArpTable table(arp_table_read(dev));
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->ip, "192.168.1.20");
    // HW type and flags are parsed from their 0x-prefixed hex text: "0x1" gives 1 and "0x2" gives
    // 2.
    EXPECT_EQ(table->hw_type, 1u);
    EXPECT_EQ(table->flags, 2u);
    EXPECT_STREQ(table->mac, "A4:5E:60:C1:02:0F");
    EXPECT_STREQ(table->device, "br-lan");
    ASSERT_NE(table->next, nullptr);
    // The entry with flags 0 and an all-zero MAC is listed too, so entries are not filtered by
    // state.
    EXPECT_STREQ(table->next->mac, "00:00:00:00:00:00");
    EXPECT_EQ(table->next->next, nullptr);
    EXPECT_STREQ(arp_lookup(table.get(), "a4:5e:60:c1:02:0f"), "192.168.1.20");
    // The MAC is matched without regard to case, and the entry's IP text comes back.
    EXPECT_STREQ(arp_lookup(table.get(), "A4:5E:60:C1:02:0F"), "192.168.1.20");
    EXPECT_EQ(arp_lookup(table.get(), "A4:5E:60:C1:02:10"), nullptr);

    dev.root = root.path() + "/nowhere";
    // A missing file gives nullptr, the same answer as a table with no entries.
    EXPECT_EQ(arp_table_read(dev), nullptr);
}

TEST(Hex, RoundTripsAndKeepsItsOddCases) {
    char out[16];
    const unsigned char bytes[] = {0xAB, 0x05, 0xF0};
    EXPECT_STREQ(bytes_to_hex(bytes, 3, out, sizeof out), "AB05F0");
    // Six bytes hold two pairs and the terminator; the third pair would need seven.
    EXPECT_STREQ(bytes_to_hex(bytes, 3, out, 6), "AB05");  // only whole pairs that fit
    char dec[8] = {};
    EXPECT_STREQ(hex_to_bytes("4162", dec, sizeof dec), "Ab");
    // Three bytes of output hold two decoded bytes and the terminator.
    EXPECT_STREQ(hex_to_bytes("41424344", dec, 3), "AB");  // cut at the output's size
    const char* text = "70617373";  // "pass"
    char back[8] = {};
    hex_to_bytes(text, back, sizeof back);
    char again[16];
    EXPECT_STREQ(bytes_to_hex(reinterpret_cast<unsigned char*>(back), 4, again, sizeof again), "70617373");
    char odd[8] = {};
    hex_to_bytes("414", odd, sizeof odd);  // odd final digit: one byte and the terminator
    EXPECT_EQ(odd[0], 'A');
    EXPECT_EQ(odd[1], '\0');
    // A non-hex character gives -1, and 'F' shows that upper case is accepted.
    EXPECT_EQ(hex_digit_value('g'), -1);
    EXPECT_EQ(hex_digit_value('F'), 15);
}

TEST(Gb2312, ConvertsBothWaysAndRecognisesText) {
    const char* utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // two Chinese characters
    char gb[16] = {};
    ASSERT_EQ(utf8_to_gb2312(utf8, std::strlen(utf8), gb, sizeof gb), 0);
    EXPECT_STREQ(gb, "\xD6\xD0\xCE\xC4");
    EXPECT_TRUE(looks_like_gb2312(gb, std::strlen(gb)));
    // The UTF-8 form is rejected, so bytes above 127 are not enough on their own to pass the
    // check.
    EXPECT_FALSE(looks_like_gb2312(utf8, std::strlen(utf8)));
    EXPECT_FALSE(looks_like_gb2312("plain ascii", 11));
    char back[16] = {};
    ASSERT_EQ(gb2312_to_utf8(gb, std::strlen(gb), back, sizeof back), 0);
    EXPECT_STREQ(back, utf8);
    char tiny[2] = {};
    // Two bytes cannot hold the converted bytes and a terminator, so the call fails with -1.
    EXPECT_EQ(utf8_to_gb2312(utf8, std::strlen(utf8), tiny, sizeof tiny), -1);
    // Input that is not valid GB2312 also gives -1.
    EXPECT_EQ(gb2312_to_utf8("\xFF\xFF", 2, back, sizeof back), -1);
}

// Values like those in the first four rows come back unchanged, including the empty value.
// Anything else is wrapped in single quotes, and an inner quote becomes '\'' (close the quote, add
// an escaped quote, reopen).
TEST(ShellQuote, OrdinaryValuesStayAndOthersBecomeOneWord) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"8.8.8.8", "8.8.8.8"},
        {"user@isp.net", "user@isp.net"},
        {"a-b_c:d/e+f,g=h%i", "a-b_c:d/e+f,g=h%i"},
        {"", ""},
        {"1.1.1.1;reboot", "'1.1.1.1;reboot'"},
        {"it's", "'it'\\''s'"},
        {"$(id)", "'$(id)'"},
        {"a b", "'a b'"},
    };
    for (const Case& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;

    // Whatever the value, the shell sees it as one literal word.
    ShellRunner sh;
    for (const char* v : {"1.1.1.1;reboot", "it's", "$(echo x)`echo y`", "a\"b\\c", "*"}) {
        // printf '%s|' prints each argument followed by '|', so the output is exactly v plus '|'
        // only if the shell passed v as one word with nothing expanded.
        auto out = sh.read("printf '%s|' " + shell_quote(v));
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, std::string(v) + "|") << v;
    }
}

TEST(Commands, ReadGivesOutputAndFirstLineCutsLikeFgets) {
    ShellRunner sh;
    auto out = sh.read("printf 'one\\ntwo\\n'");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "one\ntwo\n");
    // The newline is dropped, and like fgets with that size at most size - 1 characters are kept,
    // so 3 gives "on".
    EXPECT_EQ(first_line(out, 128), "one");
    EXPECT_EQ(first_line(out, 3), "on");
    EXPECT_EQ(first_line(std::nullopt, 16), "");
    auto lines = output_lines("abcdef\ng", 4);
    // The output is cut the way repeated fgets calls of size 4 would cut it: at most 3 characters
    // per piece, so the newline after "def" becomes a piece of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "\n", "g"}));
}

TEST(WanReadouts, TakeTheFirstLineOfTheNetworkLibrary) {
    RecordingRunner runner;
    Device dev;
    dev.commands = &runner;
    // The runner answers only these exact command strings, so wan_gateway's command gets no
    // output.
    runner.outputs[". /lib/functions/network.sh; network_get_ipaddr ip wan; echo $ip"] = "10.0.0.2\n";
    runner.outputs[". /lib/functions/network.sh; network_get_dnsserver ip wan; echo $ip"] =
        "8.8.8.8 1.1.1.1\n";
    char buf[32] = {};
    EXPECT_STREQ(wan_ipaddr(dev, buf, sizeof buf), "10.0.0.2");
    std::memset(buf, 0, sizeof buf);
    // The whole first line is kept, including the inner blank; only the newline goes.
    EXPECT_STREQ(wan_dns(dev, buf, sizeof buf), "8.8.8.8 1.1.1.1");
    std::memset(buf, 0, sizeof buf);
    EXPECT_STREQ(wan_gateway(dev, buf, sizeof buf), "");  // no output: buffer untouched
    std::memset(buf, 0, sizeof buf);
    // A size of 5 keeps 4 characters and the terminator.
    EXPECT_STREQ(wan_ipaddr(dev, buf, 5), "10.0");
}

TEST(VapOptionPath, FormatsTheAnonymousSectionPath) {
    char buf[128];
    EXPECT_STREQ(vap_option_path(5, buf, sizeof buf, "ssid"), "wireless.@wifi-iface[5].ssid");
}

} // namespace
