// The package cache behind config_get: every read sees the store as it is at that moment, whoever
// changed it, and a load that cannot be trusted serves one read only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/config_store.h"
#include "platform/uci/package_cache.h"
#include "tests/support/store_fixture.h"

namespace {

timespec now_plus(time_t seconds) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += seconds;
    return t;
}

class ConfigCache : public StoreFixture {
protected:
    uci::PackageCache& cache() { return *agent.dev.config_cache; }
    std::string package_path(const std::string& name) const { return root.file("/etc/config/" + name); }
    std::string change_path(const std::string& name) const { return root.file("/tmp/.uci/" + name); }

    // Files written an hour ago, read by a cache whose clock says they are old: every load is
    // trusted, so only the check against the files can notice a change.
    void judge_old(const std::string& name) {
        timespec then = now_plus(-3600);
        timespec times[2] = {then, then};
        for (const std::string& p : {package_path(name), change_path(name)})
            ::utimensat(AT_FDCWD, p.c_str(), times, 0);  // absent files stay absent
        cache().clock = [] { return now_plus(3600); };
    }
    // Rewrites the file through its own inode, leaving the size as it was.
    static void rewrite_in_place(const std::string& path, const std::string& from, const std::string& to) {
        ASSERT_EQ(from.size(), to.size());
        FILE* f = std::fopen(path.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        std::fwrite(to.data(), 1, to.size(), f);
        std::fclose(f);
    }
    void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
};

// Each writer changes the store between two reads of the same value; the second read sees it.
TEST_F(ConfigCache, SeesEveryOutsideWriterBetweenTwoReads) {
    const char* kOld = "config s 'x'\n\toption v 'old'\n";
    struct Case {
        const char* what;
        const char* package;  // nullptr: no package file
        const char* changes;  // nullptr: no change file
        const char* before;
        std::function<void(const std::string& name)> write;
        const char* after;
    } cases[] = {
        {"uci set", kOld, nullptr, "old",
         [&](const std::string& n) { agent.dev.run("uci set " + n + ".x.v=new"); }, "new"},
        {"uci set onto pending changes", kOld, "PKG.x.w='1'\n", "old",
         [&](const std::string& n) { agent.dev.run("uci set " + n + ".x.v=new"); }, "new"},
        {"uci commit", "config s 'x'\n\tlist v 'a'\n", "|PKG.x.v='b'\n", "a b",
         [&](const std::string& n) { agent.dev.run("uci commit " + n); }, "a b"},
        {"uci revert", kOld, "PKG.x.v='new'\n", "new",
         [&](const std::string& n) { agent.dev.run("uci revert " + n); }, "old"},
        {"sed -i", kOld, nullptr, "old",
         [&](const std::string& n) { sh("sed -i s/old/new/ '" + package_path(n) + "'"); }, "new"},
        {"same-size rewrite in place", kOld, nullptr, "old",
         [&](const std::string& n) { rewrite_in_place(package_path(n), "'old'", "'new'"); }, "new"},
        {"same-size rewrite in place, modification time put back", kOld, nullptr, "old",
         [&](const std::string& n) {
             struct stat st;
             ASSERT_EQ(::stat(package_path(n).c_str(), &st), 0);
             ::usleep(20000);  // past a kernel tick: the change time must differ
             rewrite_in_place(package_path(n), "'old'", "'new'");
             timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, package_path(n).c_str(), times, 0), 0);
         },
         "new"},
        {"rename into place", kOld, nullptr, "old",
         [&](const std::string& n) {
             root.write("/etc/config/.tmp", "config s 'x'\n\toption v 'new'\n");
             ASSERT_EQ(::rename(package_path(".tmp").c_str(), package_path(n).c_str()), 0);
         },
         "new"},
        {"package removed", kOld, nullptr, "old",
         [&](const std::string& n) { ASSERT_EQ(::unlink(package_path(n).c_str()), 0); }, ""},
        {"package created", nullptr, nullptr, "",
         [&](const std::string& n) { package(n, "config s 'x'\n\toption v 'new'\n"); }, "new"},
        {"package repaired", "config s 'x'\n\toption v 'new'\nbroken\n", nullptr, "",
         [&](const std::string& n) { rewrite_in_place(package_path(n), "broken", "#roken"); }, "new"},
        {"change file removed", kOld, "PKG.x.v='new'\n", "new",
         [&](const std::string& n) { ASSERT_EQ(::unlink(change_path(n).c_str()), 0); }, "old"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "pkg" + std::to_string(i++);
        if (c.package) package(name, c.package);
        if (c.changes) {
            std::string text = c.changes;
            text.replace(text.find("PKG"), 3, name);
            root.write("/tmp/.uci/" + name, text);
        }
        judge_old(name);
        std::string path = name + ".x.v";
        ASSERT_EQ(get(path.c_str()), c.before);
        unsigned long loads = cache().loads();
        ASSERT_EQ(get(path.c_str()), c.before);
        ASSERT_EQ(cache().loads(), loads) << "the second read came from the cache";

        c.write(name);
        EXPECT_EQ(get(path.c_str()), c.after);
        EXPECT_EQ(cache().loads(), loads + 1);
    }
}

// A load that finds a file changed within the window of its load time serves that read only:
// the next read loads again, even with every file as stamped, and judges the new load afresh.
TEST_F(ConfigCache, RacyLoadServesOneRead) {
    package("p", "config s 'x'\n\toption v 'old'\n");
    struct stat st;
    ASSERT_EQ(::stat(package_path("p").c_str(), &st), 0);
    timespec load_time = st.st_ctim;  // as on a 1-second file system: the same second
    cache().clock = [&] { return load_time; };

    EXPECT_EQ(get("p.x.v"), "old");
    EXPECT_EQ(get("p.x.v"), "old");
    EXPECT_EQ(cache().loads(), 2u) << "a racy entry is not served again";

    // A same-size rewrite in place that puts the modification time back is seen.
    timespec times[2] = {st.st_atim, st.st_mtim};
    rewrite_in_place(package_path("p"), "'old'", "'new'");
    ASSERT_EQ(::utimensat(AT_FDCWD, package_path("p").c_str(), times, 0), 0);
    EXPECT_EQ(get("p.x.v"), "new");
    EXPECT_EQ(cache().loads(), 3u);

    // Once the clock is past the window, the next load is trusted and serves later reads.
    load_time.tv_sec += 3600;
    EXPECT_EQ(get("p.x.v"), "new");
    EXPECT_EQ(get("p.x.v"), "new");
    EXPECT_EQ(get("p.x.v"), "new");
    EXPECT_EQ(cache().loads(), 4u);

    // The window decides: with none, a file changed just before the load is old already.
    auto fresh = std::make_shared<uci::PackageCache>();
    fresh->racy_window = std::chrono::nanoseconds(0);
    timespec after = st.st_ctim;
    after.tv_nsec += 1;
    fresh->clock = [&] { return after; };
    agent.dev.config_cache = fresh;
    package("q", "config s 'x'\n\toption v 'q'\n");
    ASSERT_EQ(::stat(package_path("q").c_str(), &st), 0);
    after = st.st_ctim;
    after.tv_sec += 1;
    EXPECT_EQ(get("q.x.v"), "q");
    EXPECT_EQ(get("q.x.v"), "q");
    EXPECT_EQ(fresh->loads(), 1u);

    // A modification time ahead of the clock (the clock was set back since) is not trusted.
    package("r", "config s 'x'\n\toption v 'r'\n");
    timespec ahead[2] = {now_plus(3600), now_plus(3600)};
    ASSERT_EQ(::utimensat(AT_FDCWD, package_path("r").c_str(), ahead, 0), 0);
    fresh->racy_window = std::chrono::seconds(1);
    fresh->clock = [] { return now_plus(60); };  // the change time is old by then
    EXPECT_EQ(get("r.x.v"), "r");
    EXPECT_EQ(get("r.x.v"), "r");
    EXPECT_EQ(fresh->loads(), 3u);
}

// One cache serves devices with other directories: each pair of directories has its own entry.
// Inside one request (a scope) a package is compared with its files once. A command the agent
// runs, a new request, or a request that has waited past scope_check_age compares again; outside
// a scope every read compares.
TEST_F(ConfigCache, OneRequestComparesEachPackageOnce) {
    package("p", "config s 'x'\n\toption v 'old'\n");
    judge_old("p");
    long long elapsed = 0;
    cache().monotonic = [&] { return timespec{static_cast<time_t>(elapsed / 1000000000), elapsed % 1000000000}; };
    EXPECT_EQ(get("p.x.v"), "old");
    unsigned long checks = cache().checks();
    {
        uci::PackageCache::Scope request(agent.dev.config_cache.get());
        EXPECT_EQ(get("p.x.v"), "old");
        EXPECT_EQ(get("p.x.v"), "old");
        EXPECT_EQ(cache().checks(), checks + 1);

        agent.dev.run("uci set p.x.v=new");  // the request's own change
        EXPECT_EQ(get("p.x.v"), "new");
        EXPECT_EQ(get("p.x.v"), "new");
        EXPECT_EQ(cache().checks(), checks + 2);

        // An outside writer after the request's first read is the request's "later": it is seen
        // once the request has waited past the check age.
        sh("sed -i s/old/mid/ '" + package_path("p") + "'");
        sh("sed -i s/new/out/ '" + change_path("p") + "'");
        elapsed += cache().scope_check_age.count() + 1;
        EXPECT_EQ(get("p.x.v"), "out");
        EXPECT_EQ(cache().checks(), checks + 3);
    }
    {
        uci::PackageCache::Scope next(agent.dev.config_cache.get());
        get("p.x.v");
        EXPECT_EQ(cache().checks(), checks + 4);
    }
    get("p.x.v");
    get("p.x.v");
    EXPECT_EQ(cache().checks(), checks + 6);
}

TEST_F(ConfigCache, KeyedByBothDirectories) {
    package("p", "config s 'x'\n\toption v 'committed'\n");
    root.write("/tmp/other/p", "p.x.v='pending'\n");
    root.write("/etc/other/p", "config s 'x'\n\toption v 'elsewhere'\n");
    judge_old("p");
    Device other_save = agent.dev, other_config = agent.dev;
    other_save.save_dir = root.file("/tmp/other");
    other_config.config_dir = root.file("/etc/other");
    for (int round = 0; round < 2; ++round) {
        char buf[32];
        EXPECT_EQ(get("p.x.v"), "committed");
        EXPECT_STREQ(config_get(other_save, "p.x.v", buf, sizeof buf), "pending");
        EXPECT_STREQ(config_get(other_config, "p.x.v", buf, sizeof buf), "elsewhere");
    }
}

// Values served from a cached package are the ones a fresh load gives, pending changes applied.
TEST_F(ConfigCache, CachedReadsMatchFreshReads) {
    package("wireless",
            "config wifi-device 'wifi0'\n\toption channel '6'\n\n"
            "config wifi-iface\n\toption device 'wifi0'\n\toption ssid 'Office'\n"
            "\tlist maclist 'a'\n\tlist maclist 'b'\n\n"
            "config wifi-iface 'guest'\n\toption device 'wifi0'\n\toption ssid 'Guest'\n\n"
            "config wifi-iface\n\toption ssid 'Lab'\n");
    agent.dev.run("uci set wireless.@wifi-iface[0].ssid=Changed");
    agent.dev.run("uci add_list wireless.@wifi-iface[0].maclist=c");
    agent.dev.run("uci rename wireless.guest=visitors");
    agent.dev.run("uci delete wireless.@wifi-iface[2]");
    agent.dev.run("uci add wireless wifi-iface >/dev/null");
    agent.dev.run("uci set wireless.@wifi-iface[-1].ssid=Added");
    judge_old("wireless");

    Device uncached = agent.dev;
    uncached.config_cache = nullptr;
    const char* paths[] = {
        "wireless.wifi0.channel",          "wireless.wifi0",
        "wireless.@wifi-iface[0].ssid",    "wireless.@wifi-iface[0].maclist",
        "wireless.@wifi-iface[1].ssid",    "wireless.visitors.ssid",
        "wireless.guest.ssid",             "wireless.@wifi-iface[2].ssid",
        "wireless.@wifi-iface[-1].ssid",   "wireless.@wifi-iface[3].ssid",
        "wireless.@wifi-device[0].channel", "wireless.@[0].channel",
        "wireless.wifi0.nosuch",           "wireless",
        "nosuchpkg.a.b",                   "wireless.@wifi-iface[0].ssid=x",
    };
    for (int size : {256, 4, 1}) {
        for (const char* path : paths) {
            char cached_buf[256], fresh_buf[256];
            config_get(agent.dev, path, cached_buf, size);
            config_get(uncached, path, fresh_buf, size);
            EXPECT_STREQ(cached_buf, fresh_buf) << path << " in " << size;
        }
    }
    EXPECT_EQ(get("wireless.@wifi-iface[0].maclist"), "a b c");
    EXPECT_EQ(get("wireless.@wifi-iface[-1].ssid"), "Added");
    EXPECT_EQ(cache().loads(), 2u) << "one load of wireless, one of the absent package";
}

} // namespace
