// The time service against a temp store and the recording runner: the document, the clock text
// reaching `date` only in a form busybox date reads and as one quoted word, the settings stored in
// order with the TZ file and the NTP restart, and refusals that run and stage nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "services/base/base.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

using Commands = std::vector<std::string>;

// Every stored change ends with these three commands in this order: the commit, then the zone read
// back from the committed store into /tmp/TZ, then the NTP client restart. Tests add them after
// their own `uci set` lines.
const Commands kApply = {"/sbin/uci commit system", "/sbin/uci get system.@system[0].timezone >/tmp/TZ",
                         "/etc/init.d/sysntpd restart"};

// Each test starts from a system package with zone CST-8, zone name Asia/Shanghai and two NTP
// servers in list form.
class Time : public StoreFixture {
protected:
    void SetUp() override {
        // Puts an empty file under /tmp in the temp root, so that directory exists before any test
        // expects /tmp/TZ in it.
        root.write("/tmp/.keep", "");
        system_package("\toption timezone 'CST-8'\n\toption zonename 'Asia/Shanghai'\n",
                       "\tlist server '0.pool.ntp.org'\n\tlist server '1.pool.ntp.org'\n");
    }
    // Replaces the whole system package. `options` go into the unnamed system section after the
    // hostname, and `ntp` goes into the section named 'ntp'.
    void system_package(const std::string& options, const std::string& ntp) {
        package("system", "config system\n\toption hostname 'AP'\n" + options + "\nconfig timeserver 'ntp'\n" + ntp);
    }
    HandlerResult post(const std::string& doc, const std::string& sub = "") {
        // Clearing first leaves `runner.commands` holding only what this one post ran, so the
        // tests can compare whole lists.
        runner.clear();
        return call_post(agent, time_post, sub, doc);
    }

};

// The document with CUR_TIME and CTIME taken from the reply and checked against each other.
std::string without_clock(const std::string& doc) {
    // The offset 10 is the length of "<CUR_TIME>", so `a` is the first character of the value and
    // `b` is the start of the closing tag.
    size_t a = doc.find("<CUR_TIME>") + 10, b = doc.find("</CUR_TIME>");
    time_t now = std::strtoll(doc.substr(a, b - a).c_str(), nullptr, 10);
    // CUR_TIME is seconds since the epoch, and it must be within 5 s of the test's own clock.
    EXPECT_LE(std::llabs(now - std::time(nullptr)), 5);
    tm local{};
    localtime_r(&now, &local);
    char ctime_text[64];
    // CTIME must be the same instant in local time, in the form YYYY-MM-DD HH:MM:SS, zero padded.
    std::snprintf(ctime_text, sizeof ctime_text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Both values become the fixed letters T and C, so the reply can be compared with `document()`
    // whatever the time. The offset 7 is the length of "<CTIME>".
    std::string out = doc.substr(0, a) + "T" + doc.substr(b);
    size_t c = out.find("<CTIME>") + 7, d = out.find("</CTIME>");
    EXPECT_EQ(out.substr(c, d - c), ctime_text);
    return out.substr(0, c) + "C" + out.substr(d);
}

// Builds the reply as expected after `without_clock`, with the placeholders T and C in the two
// clock fields.
std::string document(const std::string& zone, const std::string& name, const std::string& server,
                     const std::string& custom) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TIME><CUR_TIME>T</CUR_TIME><CTIME>C</CTIME><TIME_ZONE>" +
           zone + "</TIME_ZONE><ZONE_NAME>" + name + "</ZONE_NAME><TIME_SERVER>" + server +
           "</TIME_SERVER><CUSTOM>" + custom + "</CUSTOM></TIME>";
}

TEST_F(Time, Document) {
    EXPECT_EQ(without_clock(call_get(agent, time_get, "").reply),
              document("CST-8", "Asia/Shanghai", "0.pool.ntp.org 1.pool.ntp.org", "0"));

    // A 40-character zone reads back cut to 31 characters, and the markup specials in the zone
    // name come back escaped. A single `option server` reads back like a list.
    system_package("\toption timezone '" + std::string(40, 'Z') + "'\n\toption zonename 'A<&>'\n\toption custom '1'\n",
                   "\toption server 'ntp.example'\n");
    EXPECT_EQ(without_clock(call_get(agent, time_get, "").reply),
              document(std::string(31, 'Z'), "A&lt;&amp;&gt;", "ntp.example", "1"));

    // Only the empty sub-path is served: GET and POST on any other sub-path answer NO SERVICE and
    // run nothing.
    for (const char* sub : {"/config", "/"})
        EXPECT_EQ(call_get(agent, time_get, sub).reply, result_envelope(1, "NO SERVICE")) << sub;
    EXPECT_EQ(post("<TIME><TIME_ZONE>UTC0</TIME_ZONE></TIME>", "/config").reply, result_envelope(1, "NO SERVICE"));
    EXPECT_TRUE(runner.commands.empty());
}

// Each form busybox date reads goes to it as one word; nothing else is run or stored.
TEST_F(Time, ClockTextReachesDateAsOneWord) {
    // A text that holds a space reaches `date` in single quotes, and every other text goes to it
    // bare.
    struct Case {
        const char* text;
        const char* command;
    } cases[] = {
        {"201901011200.00", "date 201901011200.00"},
        {"01011200", "date 01011200"},
        {"010112002019.30", "date 010112002019.30"},
        {"2019-01-01 12:00:00", "date '2019-01-01 12:00:00'"},
        {"2019-01-01 12:00", "date '2019-01-01 12:00'"},
        {"12:00", "date 12:00"},
        {"@1546344000", "date @1546344000"},
    };
    for (const Case& c : cases) {
        HandlerResult r = post(std::string("<TIME><CUR_TIME>") + c.text + "</CUR_TIME></TIME>");
        EXPECT_EQ(r.rc, 0) << c.text;
        // The clock text alone runs only `date`. There is no `uci set` and no commit, and nothing
        // is left staged.
        EXPECT_EQ(runner.commands, Commands{c.command});
        EXPECT_EQ(pending("system"), "");
    }
    // An empty clock text sets nothing.
    EXPECT_EQ(post("<TIME><CUR_TIME></CUR_TIME></TIME>").rc, 0);
    EXPECT_TRUE(runner.commands.empty());
}

TEST_F(Time, RefusalsRunAndStageNothing) {
    const std::string before = committed("system");
    // Each case is refused for a different reason: a tag that is never closed, shell separators or
    // substitutions, a quote that would split the word, a leading option dash, a word `date` takes
    // that is none of the accepted forms, and control characters written as character references.
    const char* cases[] = {
        "<TIME><CUR_TIME>2019</TIME>",
        "<TIME><CUR_TIME>12:00;reboot</CUR_TIME><TIME_ZONE>UTC0</TIME_ZONE></TIME>",
        "<TIME><CUR_TIME>$(reboot)</CUR_TIME></TIME>",
        "<TIME><CUR_TIME>`reboot`</CUR_TIME></TIME>",
        "<TIME><CUR_TIME>12:00' -s '1</CUR_TIME></TIME>",
        "<TIME><CUR_TIME>-s 12:00</CUR_TIME></TIME>",
        "<TIME><CUR_TIME>now</CUR_TIME></TIME>",
        "<TIME><CUR_TIME>12:00&#10;</CUR_TIME></TIME>",
        "<TIME><CUR_TIME>2019-01-01\t12:00</CUR_TIME></TIME>",
        "<TIME><TIME_SERVER>ntp&#10;list server evil</TIME_SERVER><TIME_ZONE>UTC0</TIME_ZONE></TIME>",
        "<TIME><CUR_TIME>12:00</CUR_TIME><TIME_ZONE>UTC0&#1;</TIME_ZONE></TIME>",
        "<TIME><CUSTOM>1&#127;</CUSTOM></TIME>",
    };
    for (const char* doc : cases) {
        HandlerResult r = post(doc);
        EXPECT_EQ(r.rc, 3) << doc;
        EXPECT_EQ(r.reply, result_envelope(3, "FORMAT ERROR")) << doc;
        // The streamed `front()` is evaluated only when the check fails, which means the list is
        // not empty.
        EXPECT_TRUE(runner.commands.empty()) << doc << ": ran " << runner.commands.front();
        EXPECT_EQ(pending("system"), "") << doc;
    }
    // Values longer than their read-out widths would be read back cut.
    for (const std::string& doc : {"<TIME><CUR_TIME>" + std::string(128, '1') + "</CUR_TIME></TIME>",
                                   "<TIME><TIME_ZONE>" + std::string(32, 'Z') + "</TIME_ZONE></TIME>",
                                   "<TIME><TIME_SERVER>" + std::string(128, 'n') + "</TIME_SERVER></TIME>",
                                   std::string("<TIME><CUSTOM>1234</CUSTOM></TIME>")}) {
        HandlerResult r = post(doc);
        EXPECT_EQ(r.reply, result_envelope(3, "FORMAT ERROR")) << doc;
        EXPECT_TRUE(runner.commands.empty()) << doc;
    }
    // Nothing was committed, and no TZ file was written by any refusal.
    EXPECT_EQ(committed("system"), before);
    EXPECT_FALSE(std::ifstream(root.file("/tmp/TZ")).good());
}

TEST_F(Time, SettingsAreStoredInOrderAndApplied) {
    HandlerResult r = post("<TIME><CUSTOM>1</CUSTOM><TIME_ZONE>" + std::string(31, 'Z') + "</TIME_ZONE>"
                           "<TIME_SERVER>a.ntp b.ntp</TIME_SERVER><CUR_TIME>2019-01-01 12:00</CUR_TIME></TIME>");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "");
    // The order is fixed by the handler, not by the document: `date`, then server, zone and
    // custom, although CUSTOM came first in the post. The zone of 31 characters is the longest
    // accepted.
    Commands expected = {"date '2019-01-01 12:00'", "uci set system.ntp.server=\"a.ntp b.ntp\"",
                         "uci set system.@system[0].timezone=\"" + std::string(31, 'Z') + "\"",
                         "uci set system.@system[0].custom=\"1\""};
    expected.insert(expected.end(), kApply.begin(), kApply.end());
    EXPECT_EQ(runner.commands, expected);
    EXPECT_EQ(pending("system"), "");
    // The file holds the `uci get` output, which is the zone plus a line end.
    EXPECT_EQ(root.read("/tmp/TZ"), std::string(31, 'Z') + "\n");
    EXPECT_EQ(without_clock(call_get(agent, time_get, "").reply),
              document(std::string(31, 'Z'), "Asia/Shanghai", "a.ntp b.ntp", "1"));

    // The zone alone: stored, the TZ file rewritten, the NTP client restarted; the clock untouched.
    r = post("<TIME><TIME_ZONE>UTC0</TIME_ZONE></TIME>");
    EXPECT_EQ(r.rc, 0);
    expected = {"uci set system.@system[0].timezone=\"UTC0\""};
    expected.insert(expected.end(), kApply.begin(), kApply.end());
    EXPECT_EQ(runner.commands, expected);
    EXPECT_EQ(root.read("/tmp/TZ"), "UTC0\n");

    // An empty value is stored (cleared) too.
    r = post("<TIME><CUSTOM></CUSTOM></TIME>");
    // An empty CUSTOM is still set, to "", followed by the three apply commands, which makes four
    // in all.
    EXPECT_EQ(runner.commands.front(), "uci set system.@system[0].custom=\"\"");
    EXPECT_EQ(runner.commands.size(), 4u);
    EXPECT_EQ(get("system.@system[0].custom"), "");
}

} // namespace
