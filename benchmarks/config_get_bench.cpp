// config_get of one option in a realistic wireless package: 2 radios, 8 interfaces, ~25 options
// each, with a few pending changes. Every read loads the package afresh, as on the device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
        dev.config_dir = dir + "/config";
        dev.save_dir = dir + "/changes";
    }
    ~WirelessStore() { std::filesystem::remove_all(dir); }
};

void BM_ConfigGet(benchmark::State& state, const char* path) {
    WirelessStore store;
    char buf[128];
    for (auto _ : state) {
        config_get(store.dev, path, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK_CAPTURE(BM_ConfigGet, anonymous_section, "wireless.@wifi-iface[5].ssid");
BENCHMARK_CAPTURE(BM_ConfigGet, named_section, "wireless.wifi1.channel");

} // namespace

BENCHMARK_MAIN();
