// config_get of one option in a realistic wireless package: 2 radios, 8 interfaces, ~25 options
// each, with a few pending changes. Each path is read through the package cache (files unchanged
// and older than its racy window, so every read is the two-stat check) and afresh (null cache,
// every read loads the package, as the uci tool does). The ratio of the two is printed at the end,
// with the cost of the check alone and the memory the cached package takes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/config_store.h"
#include "platform/device.h"

namespace {

struct WirelessStore {
    std::string dir;
    Device dev;
    WirelessStore() {
        char tmpl[] = "/tmp/apagent-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/config");
        std::filesystem::create_directories(dir + "/changes");
        std::ofstream f(dir + "/config/wireless");
        for (int r = 0; r < 2; ++r) {
            f << "\nconfig wifi-device 'wifi" << r << "'\n\toption type 'qcawifi'\n\toption channel 'auto'\n"
              << "\toption hwmode '" << (r ? "11ac" : "11ng") << "'\n\toption htmode 'HT40'\n"
              << "\toption txpower '20'\n\toption country 'CN'\n\toption disabled '0'\n";
            for (int k = 0; k < 18; ++k) f << "\toption radio_opt" << k << " 'value" << k << "'\n";
        }
        for (int i = 0; i < 8; ++i) {
            f << "\nconfig wifi-iface\n\toption device 'wifi" << i / 4 << "'\n\toption network 'lan'\n"
              << "\toption mode 'ap'\n\toption ssid 'Office-" << i << "'\n\toption encryption 'psk2+ccmp'\n"
              << "\toption key 'secret-passphrase-" << i << "'\n\toption id '" << i / 4 << i % 4 << "'\n";
            for (int k = 0; k < 16; ++k) f << "\toption iface_opt" << k << " 'value " << k << "'\n";
            f << "\tlist maclist '00:11:22:33:44:0" << i << "'\n\tlist maclist '00:11:22:33:55:0" << i << "'\n";
        }
        f.close();
        std::ofstream c(dir + "/changes/wireless");
        c << "wireless.cfg083579.ssid='Changed'\nwireless.wifi1.channel='44'\n";
        c.close();
        dev.config_dir = dir + "/config";
        dev.save_dir = dir + "/changes";
        // Files changed within the cache's racy window are reloaded on every read.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    ~WirelessStore() { std::filesystem::remove_all(dir); }
};

WirelessStore* store;

void BM_ConfigGet(benchmark::State& state, const char* path, bool cached) {
    Device dev = store->dev;
    if (!cached) dev.config_cache = nullptr;
    char buf[128];
    config_get(dev, path, buf, sizeof buf);  // the first read through the cache loads
    unsigned long before = cached ? dev.config_cache->loads() : 0;
    for (auto _ : state) {
        config_get(dev, path, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    if (cached) state.counters["loads"] = double(dev.config_cache->loads() - before);
}
BENCHMARK_CAPTURE(BM_ConfigGet, cached/anonymous_section, "wireless.@wifi-iface[5].ssid", true);
BENCHMARK_CAPTURE(BM_ConfigGet, fresh/anonymous_section, "wireless.@wifi-iface[5].ssid", false);
BENCHMARK_CAPTURE(BM_ConfigGet, cached/named_section, "wireless.wifi1.channel", true);
BENCHMARK_CAPTURE(BM_ConfigGet, fresh/named_section, "wireless.wifi1.channel", false);

// Later reads of a package within one request: compared with its files once, then looked up only.
void BM_ConfigGetInRequest(benchmark::State& state, const char* path) {
    Device dev = store->dev;
    uci::PackageCache::Scope request(dev.config_cache.get());
    char buf[128];
    config_get(dev, path, buf, sizeof buf);
    for (auto _ : state) {
        config_get(dev, path, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK_CAPTURE(BM_ConfigGetInRequest, in_request/anonymous_section, "wireless.@wifi-iface[5].ssid");

// The check a cached read makes: one stat of each file.
void BM_TwoStats(benchmark::State& state) {
    std::string pkg = store->dev.config_dir + "/wireless";
    std::string changes = store->dev.save_dir + "/wireless";
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::stat(pkg.c_str(), &st));
        benchmark::DoNotOptimize(::stat(changes.c_str(), &st));
    }
}
BENCHMARK(BM_TwoStats);

// Keeps each benchmark's time per iteration (the mean when repeated), for the ratios.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(OO_Tabular) {}  // plain text: the output is kept in a file
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
                ns[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Heap bytes one cached wireless package holds.
size_t cached_package_bytes() {
    Device dev = store->dev;
    dev.config_cache = nullptr;
    size_t before = mallinfo2().uordblks;
    dev.config_cache = std::make_shared<uci::PackageCache>();
    char buf[8];
    config_get(dev, "wireless.wifi1.channel", buf, sizeof buf);
    return mallinfo2().uordblks - before;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    store = new WirelessStore;
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    for (const char* which : {"anonymous_section", "named_section"}) {
        auto c = rec.ns.find(std::string("BM_ConfigGet/cached/") + which);
        auto f = rec.ns.find(std::string("BM_ConfigGet/fresh/") + which);
        if (c != rec.ns.end() && f != rec.ns.end())
            std::printf("%-18s cached %.2f us, fresh %.2f us, fresh/cached %.1f\n", which,
                        c->second / 1000, f->second / 1000, f->second / c->second);
    }
    auto check = rec.ns.find("BM_TwoStats");
    auto cached = rec.ns.find("BM_ConfigGet/cached/named_section");
    if (check != rec.ns.end() && cached != rec.ns.end())
        std::printf("two-stat check: %.2f us, %.0f%% of a cached read\n", check->second / 1000,
                    100 * check->second / cached->second);
    auto later = rec.ns.find("BM_ConfigGetInRequest/in_request/anonymous_section");
    if (later != rec.ns.end())
        std::printf("later reads of the package in one request: %.2f us\n", later->second / 1000);
    std::printf("cached wireless package: %zu heap bytes\n", cached_package_bytes());
    delete store;
    benchmark::Shutdown();
    return 0;
}
