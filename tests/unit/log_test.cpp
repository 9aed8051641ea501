// The log service over a temp store and the recording command runner: the encoder against the
// RFC 4648 vectors and its line breaks, the read-outs decoded back to the escaped log (cut at a line
// boundary within the reply's bound), the remote target's validation (nothing stored or run on a
// refusal) and the exact logger commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "services/base/base.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// log_get and log_post are driven through StoreFixture's agent, its RecordingRunner runner and its
// temporary config store, and two reference helpers are written here: a strict base64 decoder and
// an escaper for five XML entities. A GET of /syslog or /kerlog runs one fixed command, escapes
// its output, cuts it, base64-encodes it and frames it between kHead and kTail, while /config
// reports the stored remote target. A POST checks the whole LOG document first, then stores IP and
// PORT, commits the system package and restarts syslogd. Its ACT entries clear the kernel or
// system log.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><LOG><MSG>";
const std::string kTail = "</MSG></LOG>";
// message() requires every reply to stay within kLogBuffer - 1 characters.
constexpr size_t kLogBuffer = 34816;

// Strict decoder for the checks: lines of at most 72 characters, each ended by "\n".
bool base64_decode(const std::string& text, std::string& out) {
    // Only what the service's encoder produces is accepted: each line non-empty, a multiple of 4
    // and at most 72 characters long, and ended by a newline, with only the last line allowed to
    // be short or padded. Any deviation returns false instead of a partial result, and empty text
    // decodes to an empty string.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    size_t pos = 0;
    bool ended = false;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Once a short line or a padded group has been seen, any further line fails.
        if (nl == std::string::npos || nl - pos > 72 || (nl - pos) % 4 != 0 || nl == pos || ended) return false;
        for (size_t q = pos; q < nl; q += 4) {
            unsigned v = 0;
            int pad = 0;
            for (size_t i = 0; i < 4; ++i) {
                char c = text[q + i];
                if (c == '=') {
                    ++pad;
                    // '=' still shifts in six zero bits, so the data bytes stay at the same
                    // positions in v.
                    v <<= 6;
                    continue;
                }
                size_t d = alphabet.find(c);
                // A data character after '=' is refused, because pad is already set.
                if (d == std::string::npos || pad) return false;
                v = v << 6 | static_cast<unsigned>(d);
            }
            // Padding is at most two '=' and only in the line's final group.
            if (pad > 2 || (pad && q + 4 != nl)) return false;
            out += static_cast<char>(v >> 16);
            // One '=' drops the last byte and two drop the last two, so "Zg==" gives just 'f'.
            if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
            if (pad < 1) out += static_cast<char>(v & 0xFF);
            if (pad) ended = true;
        }
        // Only the encoder's final line may be shorter than 72 characters.
        if (nl - pos < 72) ended = true;
        pos = nl + 1;
    }
    return true;
}

// The expected escaping of the log text: NUL and every byte other than the five characters pass
// through unchanged.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

TEST(Base64, Rfc4648VectorsAndLineBreaks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg==\n"},
        {"fo", "Zm8=\n"},
        {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"},
        {"foobar", "Zm9vYmFy\n"},
        {"\xfb\xff\xbf", "+/+/\n"},
        {std::string("\0\0\0\0", 4), "AAAAAA==\n"},
    };
    // Empty input gives no newline at all; every other output ends with one.
    for (const Case& c : cases) EXPECT_EQ(base64_encode(c.in.data(), c.in.size()), c.out) << c.in;

    // 54 bytes fill one 72-character line exactly; one more byte starts a second line.
    std::string a54(54, 'a'), line;
    for (int i = 0; i < 18; ++i) line += "YWFh";
    EXPECT_EQ(base64_encode(a54.data(), a54.size()), line + "\n");
    std::string a55 = a54 + "a";
    EXPECT_EQ(base64_encode(a55.data(), a55.size()), line + "\nYQ==\n");
    std::string a108 = a54 + a54;
    EXPECT_EQ(base64_encode(a108.data(), a108.size()), line + "\n" + line + "\n");

    // Every byte value round-trips.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string decoded;
    ASSERT_TRUE(base64_decode(base64_encode(all.data(), all.size()), decoded));
    EXPECT_EQ(decoded, all);
}

class Log : public StoreFixture {
protected:
    // Every case starts with an empty log_ip and port 514 stored.
    void SetUp() override { system_package("\toption log_ip ''\n\toption log_port '514'\n"); }
    void system_package(const std::string& options) { package("system", "config system\n" + options); }
    HandlerResult get(const std::string& sub) {
        // Clearing first leaves runner.commands holding only this call's commands.
        runner.clear();
        return call_get(agent, log_get, sub);
    }
    HandlerResult post(const std::string& sub, const std::string& doc) {
        runner.clear();
        return call_post(agent, log_post, sub, doc);
    }
    // The decoded MSG text of a log document, checked for its frame and bound.
    std::string message(const std::string& doc) {
        EXPECT_LE(doc.size(), kLogBuffer - 1);
        EXPECT_EQ(doc.substr(0, kHead.size()), kHead);
        EXPECT_GE(doc.size(), kHead.size() + kTail.size());
        EXPECT_EQ(doc.substr(doc.size() - kTail.size()), kTail);
        std::string decoded;
        // Everything between head and tail must pass the strict decoder.
        EXPECT_TRUE(base64_decode(doc.substr(kHead.size(), doc.size() - kHead.size() - kTail.size()), decoded));
        return decoded;
    }
};

TEST_F(Log, LogsAreEscapedThenEncoded) {
    const std::string log = "Jan  1 00:00:01 ap kern.info kernel: a <b> & \"c\" 'd'\nsecond line\nno newline";
    runner.outputs["/sbin/logread"] = log;
    runner.outputs["/bin/dmesg|tail -c 16k"] = "[    0.000000] Linux <3.14>\n";
    EXPECT_EQ(message(get("/syslog").reply), escape(log));
    // Each read-out runs exactly one command and nothing else.
    EXPECT_EQ(runner.commands, Commands{"/sbin/logread"});
    EXPECT_EQ(message(get("/kerlog").reply), "[    0.000000] Linux &lt;3.14&gt;\n");
    EXPECT_EQ(runner.commands, Commands{"/bin/dmesg|tail -c 16k"});

    // One line of the exact text, to pin the whole document down.
    runner.outputs["/sbin/logread"] = "<\n";
    EXPECT_EQ(get("/syslog").reply, kHead + "Jmx0Owo=\n" + kTail);  // "&lt;\n"
    runner.outputs["/sbin/logread"] = "";
    // An empty log encodes to nothing, so the head is followed directly by the tail.
    EXPECT_EQ(get("/syslog").reply, kHead + kTail);
}

// The escaped text is cut before encoding, after the last whole line (of at most 1023
// characters) whose encoding still fits, so the document keeps its bound and decodes whole.
TEST_F(Log, LongLogsAreCutAtALineWithinTheBound) {
    struct Case {
        const char* what;
        std::string log;
    } cases[] = {
        {"entities", std::string(16384, '&')},
        {"many lines", [] {
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " <" + std::string(20, 'x') + ">\n";
             return s;
         }()},
        {"over-long lines", std::string(5000, '<') + "\n" + std::string(40000, 'y') + "\n"},
        {"NUL bytes and binary", std::string(30000, '\0') + "\x01\xff\n"},
    };
    for (const Case& c : cases) {
        runner.outputs["/sbin/logread"] = c.log;
        std::string doc = get("/syslog").reply;
        std::string text = message(doc);
        std::string full = escape(c.log);
        // What was kept must be a prefix of the full escaped log.
        EXPECT_EQ(text, full.substr(0, text.size())) << c.what;
        // At most 25707 data bytes encode into the 34755 characters left between head and tail,
        // and a cut falls after a piece of at most 1023 characters (6138 escaped).
        EXPECT_LE(text.size(), 25707u) << c.what;
        EXPECT_GT(text.size(), 25707u - 6138u) << c.what;
        // Pieces: every kept line is whole or 1023 characters of a longer one.
        size_t kept = 0, escaped = 0;
        // kept counts the raw bytes whose escaped lengths add up to the kept text, so equality
        // below means the cut never splits an entity.
        for (size_t i = 0; i < c.log.size() && escaped < text.size(); ++i, ++kept)
            escaped += escape(std::string(1, c.log[i])).size();
        EXPECT_EQ(escaped, text.size()) << c.what;
        bool at_line = c.log[kept - 1] == '\n';
        // The search starts at kept - 2 so that the last kept character, often the newline, is not
        // taken as the line start.
        size_t line_start = c.log.rfind('\n', kept - 2);
        size_t line_len = kept - (line_start == std::string::npos ? 0 : line_start + 1);
        // For the over-long lines, 5001 raw bytes escape to 20001, leaving 5706. Five
        // 1023-character pieces of 'y' take 5115, so kept is 10116 and line_len is 5115, a
        // multiple of 1023.
        EXPECT_TRUE(at_line || line_len % 1023 == 0) << c.what << " cut inside a piece at " << kept;
    }

    // A log that fits is delivered whole, however long its lines.
    runner.outputs["/sbin/logread"] = std::string(3000, 'z');
    // 3000 bytes encode to 4000 characters, well within the bound, so nothing is cut even though
    // the line is longer than 1023.
    EXPECT_EQ(message(get("/syslog").reply), std::string(3000, 'z'));
}

class FailingRunner : public RecordingRunner {
public:
    // The command is recorded, then the call fails as a process that cannot start would, leaving
    // EMFILE in errno.
    std::optional<std::string> read(const std::string& command) override {
        commands.push_back(command);
        errno = EMFILE;
        return std::nullopt;
    }
};

TEST_F(Log, LogCommandThatCannotStartAnswersTheError) {
    FailingRunner failing;
    agent.dev.commands = &failing;
    for (const char* sub : {"/syslog", "/kerlog"}) {
        HandlerResult r = call_get(agent, log_get, sub);
        EXPECT_EQ(r.rc, 5);
        // The reply carries code 5 with errno's text as its message.
        EXPECT_EQ(r.reply, result_envelope(5, "Too many open files")) << sub;
    }
}

TEST_F(Log, ConfigDocumentAndOtherSubPaths) {
    EXPECT_EQ(get("/config").reply,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><LOG><REMOTE><IP></IP><PORT>514</PORT></REMOTE></LOG>");
    // Stored elsewhere, cut at the widths read (31 and 7) and escaped.
    system_package("\toption log_ip '" + std::string(28, 'h') + "<&>x'\n\toption log_port '12345678'\n");
    // 28 'h' plus "<&>x" make 32 characters, and the cut at 31 drops the 'x'; the port's 8 digits
    // are cut to 7.
    EXPECT_EQ(get("/config").reply, "<?xml version=\"1.0\" encoding=\"utf-8\"?><LOG><REMOTE><IP>" +
                                        std::string(28, 'h') + "&lt;&amp;&gt;</IP><PORT>1234567</PORT></REMOTE></LOG>");
    // Only the exact sub-paths are served; anything else gets NO SERVICE without running a
    // command.
    for (const char* sub : {"", "/", "/sys", "/syslogx", "/config/", "/Config"}) {
        HandlerResult r = get(sub);
        EXPECT_EQ(r.reply, result_envelope(1, "NO SERVICE")) << sub;
        EXPECT_TRUE(runner.commands.empty()) << sub;
    }
}

TEST_F(Log, RefusedChangesStoreAndRunNothing) {
    // An IPv4 form needs four octets, each within 255. A host name may not have an empty label, a
    // label starting or ending with '-', an underscore, non-ASCII bytes or entity-encoded control
    // characters. A 32-character name is too long.
    const char* hosts[] = {
        "1.2.3.4;reboot", "$(reboot)", "`reboot`", "a b", "host:514", "1.2.3", "10.0.0.256", "-bad.example",
        "bad-.example", "a..b", ".example", "example.", "under_score", "x\xc3\xa9", "h&#10;x", "h&#9;",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",  // 32 characters: more than is read back
    };
    // A port must be plain decimal from 1 to 65535, with no blanks, signs, exponent or trailing
    // text.
    const char* ports[] = {"0", "65536", "51a", "-1", "514 ", " 514", "123456", "1e3", "514;reboot", "5&#10;1"};
    // Malformed XML and a LOG that is never closed are refused too, even with an ACT inside.
    std::vector<std::string> docs = {"not xml", "<LOG><REMOTE>", "<LOG><ACT>SYS_CLEAN</ACT>"};
    for (const char* h : hosts) docs.push_back(std::string("<LOG><REMOTE><IP>") + h + "</IP></REMOTE></LOG>");
    for (const char* p : ports)
        docs.push_back(std::string("<LOG><REMOTE><IP>10.0.0.9</IP><PORT>") + p + "</PORT></REMOTE>"
                       "<ACT>SYS_CLEAN</ACT><ACT>KERNEL_CLEAN</ACT></LOG>");
    for (const std::string& doc : docs) {
        HandlerResult r = post("/remote", doc);
        EXPECT_EQ(r.rc, 3) << doc;
        EXPECT_EQ(r.reply, result_envelope(3, "FORMAT ERROR")) << doc;
        // The streamed front() is evaluated only when the expectation fails, that is, when
        // commands is not empty.
        EXPECT_TRUE(runner.commands.empty()) << doc << ": ran " << runner.commands.front();
        EXPECT_EQ(pending("system"), "") << doc;
    }
    // After every refusal the stored target is still the one SetUp wrote.
    EXPECT_EQ(get("/config").reply,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><LOG><REMOTE><IP></IP><PORT>514</PORT></REMOTE></LOG>");
}

TEST_F(Log, ChangesStoreCommitAndRestartTheLogger) {
    const std::string kill = "/usr/bin/killall syslogd";
    const std::string local = "/sbin/syslogd -L -l 8 -C16";
    // Each element present (IP or PORT) gets a uci set, followed by a commit, killall and a
    // restart with -R host:port, or without -R when the address is empty. An absent PORT element
    // is not set and an empty one is stored empty; both fall back to 514. The sub-path changes
    // nothing. ACT names match case-sensitively and unknown ones are ignored. Stored values are
    // shell-quoted into one word each.
    struct Case {
        const char* what;
        std::string stored;  // system options before
        const char* sub;
        std::string doc;
        Commands commands;
    } cases[] = {
        {"address and port", "", "/config",
         "<LOG><REMOTE><IP>192.168.1.20</IP><PORT>1514</PORT></REMOTE></LOG>",
         {"uci set system.@system[0].log_ip=\"192.168.1.20\"", "uci set system.@system[0].log_port=\"1514\"",
          "uci commit system", kill, "/sbin/syslogd -L -R 192.168.1.20:1514 -l 8 -C16"}},
        {"host name, no port stored before", "\toption log_ip ''\n", "",
         "<LOG><REMOTE><IP>logs-1.example.com</IP></REMOTE></LOG>",
         {"uci set system.@system[0].log_ip=\"logs-1.example.com\"", "uci commit system", kill,
          "/sbin/syslogd -L -R logs-1.example.com:514 -l 8 -C16"}},
        {"empty port: the default", "", "/x",
         "<LOG><REMOTE><IP>10.0.0.9</IP><PORT></PORT></REMOTE></LOG>",
         {"uci set system.@system[0].log_ip=\"10.0.0.9\"", "uci set system.@system[0].log_port=\"\"",
          "uci commit system", kill, "/sbin/syslogd -L -R 10.0.0.9:514 -l 8 -C16"}},
        {"empty address: local only", "\toption log_ip '10.0.0.9'\n\toption log_port '514'\n", "/config",
         "<LOG><REMOTE><IP></IP></REMOTE></LOG>",
         {"uci set system.@system[0].log_ip=\"\"", "uci commit system", kill, local}},
        {"empty REMOTE keeps the target and restarts", "\toption log_ip '10.0.0.9'\n\toption log_port '1514'\n", "",
         "<LOG><REMOTE/></LOG>", {"uci commit system", kill, "/sbin/syslogd -L -R 10.0.0.9:1514 -l 8 -C16"}},
        {"kernel log only: syslogd left running", "", "", "<LOG><ACT>KERNEL_CLEAN</ACT></LOG>",
         {"/bin/dmesg -c >/dev/null"}},
        {"two system clears restart once, after the kernel clear", "", "",
         "<LOG><ACT>SYS_CLEAN</ACT><ACT>KERNEL_CLEAN</ACT><ACT>SYS_CLEAN</ACT><ACT>OTHER</ACT></LOG>",
         {"/bin/dmesg -c >/dev/null", kill, local}},
        {"nothing asked", "", "", "<LOG><ACT>sys_clean</ACT></LOG>", {}},
        {"a stored target from elsewhere stays one word", "\toption log_ip 'x;reboot'\n\toption log_port '1 2'\n", "",
         "<LOG><ACT>SYS_CLEAN</ACT></LOG>", {kill, "/sbin/syslogd -L -R 'x;reboot':'1 2' -l 8 -C16"}},
    };
    for (const Case& c : cases) {
        system_package(c.stored);
        HandlerResult r = post(c.sub, c.doc);
        EXPECT_EQ(r.rc, 0) << c.what;
        // Success answers rc 0 with an empty reply.
        EXPECT_EQ(r.reply, "") << c.what;
        EXPECT_EQ(runner.commands, c.commands) << c.what;
        // Nothing is left pending, so every accepted change was committed.
        EXPECT_EQ(pending("system"), "") << c.what;
    }
    // /config shows the target the last case stored; it has no XML special characters, so it
    // appears as stored.
    EXPECT_EQ(get("/config").reply,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><LOG><REMOTE><IP>x;reboot</IP><PORT>1 2</PORT></REMOTE></LOG>");

    system_package("");
    post("", "<LOG><REMOTE><IP>192.168.1.20</IP><PORT>1514</PORT></REMOTE></LOG>");
    // After the commit, the values appear as options in the committed system package.
    EXPECT_NE(committed("system").find("option log_ip '192.168.1.20'"), std::string::npos);
    EXPECT_NE(committed("system").find("option log_port '1514'"), std::string::npos);
}

} // namespace
