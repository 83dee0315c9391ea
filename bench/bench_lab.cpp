// Lab growth benchmark: N station machines, joined to open scripted access
// points (one for every 25 stations), run for 60 s of virtual time. The counter
// wall_s_per_machine is the wall time of those 60 s divided by N; it stays
// flat as N grows when the clock's hand-offs cost the same whatever the
// number of machines. Boot, join, the first 10 s of clock time (the
// driver's housekeeping starts at 7 s) and halt are not timed.
//
// Cases: 10, 50 and 200 stations. A brief run (--benchmark_min_time below
// one second, as the smoke run passes) runs 10 and 50 stations for 2 s of
// virtual time each and scales the counter to 60 s; --lab_seconds=S sets the
// span explicitly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"

namespace {

constexpr double kReportedSeconds = 60;
// Stations per access point: each access point serves a like share on a
// channel of its own, so a machine's work is the same in every case.
constexpr int kStationsPerAp = 25;
constexpr int kChannels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
double g_seconds = kReportedSeconds;  // the virtual time measured per case
// Clock time from which on the lab is measured.
constexpr vx::Nanos kSteadyFrom = 10 * vx::kNanosPerSecond;

std::string ssidOf(int station) { return "bench-" + std::to_string(station / kStationsPerAp); }

std::string scenario(int stations) {
    std::string machines, peers;
    for (int i = 0; i < stations; ++i)
        machines += std::string(i ? ", " : "") + R"({ "name": "sta)" + std::to_string(i) +
                    R"(", "role": "station" })";
    for (int ap = 0; ap * kStationsPerAp < stations; ++ap) {
        char bssid[24];
        std::snprintf(bssid, sizeof bssid, "02:00:00:00:01:%02x", static_cast<unsigned>(ap + 1) & 0xFF);
        peers += std::string(ap ? ", " : "") + R"({ "name": "ap)" + std::to_string(ap) +
                 R"(", "kind": "ap", "ssid": ")" + ssidOf(ap * kStationsPerAp) + R"(", "bssid": ")" + bssid +
                 R"(", "channel": )" + std::to_string(kChannels[ap % std::size(kChannels)]) + R"(, "signal": -45 })";
    }
    return R"({ "machines": [ )" + machines + R"( ], "peers": [ )" + peers + " ] }";
}

std::vector<std::uint8_t> ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Asks the station for an open network; false when a set fails.
bool connect(vx::ndis::MiniportHost& host, const std::string& name) {
    std::vector<std::uint8_t> ssid = ulong(static_cast<ULONG>(name.size()));
    ssid.resize(36);
    std::memcpy(ssid.data() + 4, name.data(), name.size());
    return host.set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1)).status == NDIS_STATUS_SUCCESS &&
           host.set(OID_802_11_AUTHENTICATION_MODE, ulong(0)).status == NDIS_STATUS_SUCCESS &&
           host.set(OID_802_11_ENCRYPTION_STATUS, ulong(1)).status == NDIS_STATUS_SUCCESS &&
           host.set(OID_802_11_SSID, ssid).status == NDIS_STATUS_SUCCESS;
}

bool connected(vx::ndis::MiniportHost& host) {
    vx::ndis::RequestResult r = host.query(OID_GEN_MEDIA_CONNECT_STATUS, 4);
    return r.status == NDIS_STATUS_SUCCESS && r.buffer.size() >= 4 && r.buffer[0] == 0;
}

void BM_LabStations(benchmark::State& state) {
    const int stations = static_cast<int>(state.range(0));
    const auto span = static_cast<vx::Nanos>(g_seconds * 1e9);
    double wall = 0;
    for (auto _ : state) {
        vx::lab::LabSettings settings;
        settings.virtualTime = true;
        vx::lab::Lab lab(vx::lab::parseScenarioText(scenario(stations)), settings, [](std::string_view) {});
        lab.boot();
        std::vector<vx::ndis::MiniportHost*> hosts;
        for (std::size_t i = 0; i < lab.machineCount(); ++i)
            if (vx::Machine* m = lab.machine(i).machine.get()) hosts.push_back(&vx::ndis::MiniportHost::of(*m));
        bool asked = hosts.size() == static_cast<std::size_t>(stations);
        for (std::size_t i = 0; asked && i < hosts.size(); ++i)
            asked = connect(*hosts[i], ssidOf(static_cast<int>(i)));
        // Joining takes a scan and the exchanges: a few seconds of clock time.
        std::size_t joined = 0;
        for (int tenth = 0; asked && tenth < 600 && joined < hosts.size(); ++tenth) {
            lab.clock().sleepFor(100 * vx::kNanosPerMilli);
            joined = 0;
            for (auto* host : hosts) joined += connected(*host) ? 1 : 0;
        }
        if (joined < hosts.size() || !asked) {
            lab.halt();
            state.SkipWithError(("only " + std::to_string(joined) + " of " + std::to_string(stations) +
                                 " stations joined")
                                    .c_str());
            return;
        }
        // The steady state: the driver's housekeeping runs from 7 s on.
        lab.clock().sleepUntil(std::max(lab.clock().now(), kSteadyFrom));
        const auto start = std::chrono::steady_clock::now();
        lab.clock().sleepFor(span);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        wall += seconds;
        if (lab.halt() != 0) {
            state.SkipWithError("a machine did not halt clean");
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["stations"] = stations;
    state.counters["wall_s_per_machine"] = wall / runs / stations * (kReportedSeconds / g_seconds);
}


// "0.01", "0.01s" or "5x" (iterations, not time).
double minTimeSeconds(std::string_view value) {
    if (!value.empty() && value.back() == 'x') return -1;
    return std::strtod(std::string(value).c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    bool explicitSpan = false;
    bool brief = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.rfind("--lab_seconds=", 0) == 0) {
            g_seconds = std::strtod(argv[i] + 14, nullptr);
            if (!(g_seconds > 0)) {
                std::fprintf(stderr, "bench_lab: --lab_seconds must be a positive number of seconds\n");
                return 2;
            }
            explicitSpan = true;
            continue;
        }
        if (a.rfind("--benchmark_min_time=", 0) == 0) {
            const double t = minTimeSeconds(a.substr(21));
            brief = t >= 0 && t < 1;
        }
        args.push_back(argv[i]);
    }
    if (brief && !explicitSpan) g_seconds = 2;
    auto* cases = benchmark::RegisterBenchmark("BM_LabStations", BM_LabStations);
    cases->Arg(10)->Arg(50);
    // Booting and halting 200 machines alone takes a while: not in a brief run.
    if (!brief) cases->Arg(200);
    cases->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
