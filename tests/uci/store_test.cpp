// The store library as the agent and the tool use it: lookup, names, change lines, locking.
#include "platform/uci/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/uci-store-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ctx_.confdir = dir_ + "/config";
        ctx_.savedir = dir_ + "/changes";
        ::mkdir(ctx_.confdir.c_str(), 0755);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void write(const std::string& rel, const std::string& text)
    {
        std::string path = dir_ + "/" + rel;
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        std::ofstream(path) << text;
    }
    std::string read(const std::string& rel)
    {
        std::ifstream f(dir_ + "/" + rel);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    uci::Element get(std::string_view path)
    {
        uci::Element e;
        bool found = uci::lookup(ctx_, path, e);
        EXPECT_EQ(found, e.kind != uci::ElementKind::none) << path;
        return e;
    }

    std::string dir_;
    uci::Context ctx_;
};

const char kWireless[] =
    "config wifi-device 'wifi0'\n"
    "\toption channel '6'\n"
    "config wifi-iface\n"
    "\toption ssid 'first'\n"
    "config wifi-iface\n"
    "\toption ssid 'second'\n"
    "\tlist maclist 'a'\n"
    "\tlist maclist 'b c'\n";

TEST_F(StoreTest, LookupYieldsOptionsListsAndSectionTypes)
{
    write("config/wireless", kWireless);
    struct Case {
        const char* path;
        uci::ElementKind kind;
        const char* value;
    };
    const Case cases[] = {
        {"wireless.wifi0.channel", uci::ElementKind::option, "6"},
        {"wireless.wifi0", uci::ElementKind::section, "wifi-device"},
        {"wireless.@wifi-iface[0].ssid", uci::ElementKind::option, "first"},
        {"wireless.@wifi-iface[-1].ssid", uci::ElementKind::option, "second"},
        {"wireless.@wifi-iface[-2].ssid", uci::ElementKind::option, "first"},
        {"wireless.@[0].channel", uci::ElementKind::option, "6"},
        {"wireless.@[2]", uci::ElementKind::section, "wifi-iface"},
        {"wireless.cfg033579.ssid", uci::ElementKind::option, "second"},
        {"wireless.@wifi-iface[1].maclist", uci::ElementKind::list, "a b c"},
    };
    for (const Case& c : cases) {
        uci::Element e = get(c.path);
        EXPECT_EQ(e.kind, c.kind) << c.path;
        EXPECT_EQ(e.value, c.value) << c.path;
    }
    EXPECT_EQ(get("wireless.@wifi-iface[1].maclist").items, (std::vector<std::string>{"a", "b c"}));
}

// Reads of one value skip the options of other sections; what they return must not change.
TEST_F(StoreTest, LookupFollowsReopenedSectionsAndRepeatedOptions)
{
    write("config/p",
          "config t 's'\n\toption a '1'\n"
          "config u\n\toption a 'u0'\n"
          "config t\n\toption a 't1'\n"
          "config t 's'\n\toption b '2'\n\toption a 'again'\n"
          "config u\n\toption a 'u1'\n\tlist a 'u1b'\n");
    struct Case {
        const char* path;
        const char* value;
    };
    const Case cases[] = {
        {"p.s.a", "again"},       {"p.s.b", "2"},          {"p.@t[0].b", "2"},
        {"p.@t[1].a", "t1"},      {"p.@t[-1].a", "t1"},    {"p.@t[-2].a", "again"},
        {"p.@u[1].a", "u1 u1b"},  {"p.@[1].a", "u0"},      {"p.@[-1].a", "u1 u1b"},
        {"p.cfg02b61a.a", "u0"},    {"p.cfg03b619.a", "t1"}, {"p.@t[2].a", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.path).value, c.value) << c.path;

    write("config/q", "config t 'a'\n\toption x 'unterminated\n\nconfig t 'b'\n\toption y 'z'\n");
    EXPECT_EQ(get("q.b.y").kind, uci::ElementKind::none);
}

TEST_F(StoreTest, LookupOfWhatIsNotThereIsNone)
{
    write("config/wireless", kWireless);
    write("config/broken", "config t\n\tbogus\n");
    for (const char* path : {"wireless.@wifi-iface[2].ssid", "wireless.@wifi-iface[-3]",
                             "wireless.wifi0.nosuch", "wireless.nosuch", "wireless", "nosuch.a.b",
                             "wireless.@wifi-iface[x]", "wireless.wifi0.channel=6", "broken.@t[0]",
                             "", "wireless..channel", "wireless.a.b.c", "../config/wireless.wifi0"}) {
        uci::Element e = get(path);
        EXPECT_EQ(e.kind, uci::ElementKind::none) << path;
        EXPECT_TRUE(e.value.empty()) << path;
    }
}

TEST_F(StoreTest, LookupSeesOverlaysThenPendingChanges)
{
    write("config/network", "config interface 'lan'\n\toption ipaddr '1.1.1.1'\n");
    write("overlay/network", "network.lan.ipaddr='2.2.2.2'\nnetwork.lan.proto='static'\n");
    write("changes/network", "network.lan.ipaddr='3.3.3.3'\n|network.lan.dns='x'\n-network.lan.proto\n");
    EXPECT_EQ(get("network.lan.ipaddr").value, "3.3.3.3");
    EXPECT_EQ(get("network.lan.dns").kind, uci::ElementKind::list);

    ctx_.savedir = dir_ + "/none";
    ctx_.overlay_dirs = {dir_ + "/overlay"};
    EXPECT_EQ(get("network.lan.ipaddr").value, "2.2.2.2");
    EXPECT_EQ(get("network.lan.proto").value, "static");
}

TEST(Names, AnonymousSectionsAreNamedByCounterAndTypeHash)
{
    EXPECT_EQ(uci::type_hash("wifi-iface"), 0x3579);
    EXPECT_EQ(uci::type_hash("rule"), 0x92bd);
    EXPECT_EQ(uci::anonymous_name(1, "system"), "cfg01e48a");
    EXPECT_EQ(uci::anonymous_name(3, "wifi-iface"), "cfg033579");
    EXPECT_EQ(uci::anonymous_name(0x1ab, "rule"), "cfg1ab92bd");
}

TEST(ChangeLines, AwkwardValuesRoundTrip)
{
    const std::string values[] = {"plain", "", "it's", "'", "a\nb", "back\\slash \"q\" $x #c ;"};
    for (const std::string& v : values) {
        uci::Change c;
        c.kind = uci::ChangeKind::list_add;
        c.section = "s";
        c.option = "o";
        c.has_option = true;
        c.value = v;
        c.has_value = true;
        std::string line;
        uci::format_change("pkg", c, line);
        std::vector<uci::ChangeEntry> parsed;
        uci::parse_changes(line + line, "pkg", parsed);
        ASSERT_EQ(parsed.size(), 2u) << line;
        for (const uci::ChangeEntry& e : parsed) {
            EXPECT_TRUE(e.ok) << line;
            EXPECT_EQ(e.change.kind, uci::ChangeKind::list_add);
            EXPECT_EQ(e.change.value, v) << line;
        }
        EXPECT_EQ(parsed[1].begin, line.size());
    }
}

// Several processes adding sections at once: every add must survive with its own name.
TEST_F(StoreTest, ConcurrentAddsKeepEverySection)
{
    write("config/firewall", "config defaults\n");
    const int kChildren = 12;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            uci::Error e = uci::mutate(ctx_, "firewall", {}, [](uci::Package& p, uci::ChangeLog& log) {
                return uci::apply_add_section(p, "rule", nullptr, &log);
            });
            ::_exit(e ? 1 : 0);
        }
    }
    for (int i = 0; i < kChildren; ++i) {
        int st = 0;
        ::wait(&st);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    uci::Package p;
    ASSERT_FALSE(uci::load(ctx_, "firewall", {}, p));
    std::set<std::string> names;
    for (const uci::Section& s : p.sections)
        names.insert(s.name);
    EXPECT_EQ(p.sections.size(), static_cast<std::size_t>(kChildren + 1));
    EXPECT_EQ(names.size(), p.sections.size());
}

// A reader must never combine a freshly committed file with the changes already folded into it.
TEST_F(StoreTest, ReadersNeverSeeChangesAppliedTwice)
{
    write("config/network", "config interface 'lan'\n");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0; i < 40; ++i) {
            uci::Error e = uci::mutate(ctx_, "network", {}, [i](uci::Package& p, uci::ChangeLog& log) {
                uci::Path path;
                uci::parse_path("network.lan.dns=10.0.0." + std::to_string(i), path);
                uci::Target t;
                uci::resolve(p, path, t);
                return uci::apply_add_list(p, path, t, &log);
            });
            if (e || uci::commit(ctx_, "network", {}))
                ::_exit(1);
        }
        ::_exit(0);
    }
    int reads = 0;
    for (;;) {
        int st = 0;
        pid_t done = ::waitpid(pid, &st, WNOHANG);
        uci::Element e;
        if (uci::lookup(ctx_, "network.lan.dns", e)) {
            std::set<std::string> unique(e.items.begin(), e.items.end());
            ASSERT_EQ(unique.size(), e.items.size()) << "read " << reads << ": " << e.value;
        }
        ++reads;
        if (done == pid) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
            break;
        }
    }
    uci::Element e;
    ASSERT_TRUE(uci::lookup(ctx_, "network.lan.dns", e));
    EXPECT_EQ(e.items.size(), 40u);
    EXPECT_EQ(read("changes/network"), "");
}

TEST_F(StoreTest, CommitKeepsModeAndLeavesNoTemporaryFile)
{
    write("config/system", "# note\nconfig system\n\toption hostname 'a'\n");
    ::chmod((dir_ + "/config/system").c_str(), 0640);
    ASSERT_FALSE(uci::commit(ctx_, "system", {}));  // nothing pending: file untouched
    EXPECT_EQ(read("config/system"), "# note\nconfig system\n\toption hostname 'a'\n");

    write("changes/system", "system.cfg01e48a.hostname='b'\n");
    ASSERT_FALSE(uci::commit(ctx_, "system", {}));
    EXPECT_EQ(read("config/system"), "\nconfig system\n\toption hostname 'b'\n\n");
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/config/system").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (const auto& ent : std::filesystem::directory_iterator(ctx_.confdir))
        names.push_back(ent.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"system"});
    EXPECT_EQ(read("changes/system"), "");
}

}  // namespace
