// Test traffic and continuous transmission between whole machines, in
// virtual time, driven through the driver's operations as the engineering
// OIDs drive them. Two stations are held on channel 6 (test beacon mode,
// so that no scan takes them off it): one machine's length sweep is
// counted exactly by the other and seen in the capture; its flood is
// received and counted, stops when asked, and its growing body wraps where
// a copy buffer ends; a continuous transmission holds the channel, so the
// other machine's frames wait until it ends, and it ends on a stop
// request, on halt, on reset and after its time limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/adapter_context.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/test_traffic.h"
#include "driver/phy/continuous_tx.h"
#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

constexpr int kChannel = 6;
constexpr std::uint8_t kMacA[6] = {0x02, 0x56, 0x58, 0x00, 0x0B, 0x01};
constexpr std::uint8_t kMacB[6] = {0x02, 0x56, 0x58, 0x00, 0x0B, 0x02};
constexpr UCHAR kModeTestBeacon = 3;

// One transmission of the capture: when its first bit left (medium clock,
// seconds), its frame-control byte, transmitter and body length.
struct Aired {
    double at;
    std::uint8_t fc;
    bool fromA;
    bool fromB;
    std::size_t body;
};

// Reads the pcap file as the medium writes it: radiotap header (its length
// at bytes 2-3, TSFT at 8), the MPDU, its 4-byte FCS.
std::vector<Aired> readCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | f[at + i];
        return v;
    };
    std::vector<Aired> out;
    for (std::size_t at = 24; at + 16 <= f.size();) {
        const std::size_t length = le(at + 8, 4);
        const std::size_t data = at + 16;
        if (data + length > f.size()) break;
        const std::size_t radiotap = le(data + 2, 2);
        const std::size_t mpdu = data + radiotap;
        const std::size_t mpduLength = length - radiotap;
        if (mpduLength >= 24 + 4) {
            Aired a;
            a.at = static_cast<double>(le(data + 8, 8)) / 1e6;
            a.fc = f[mpdu];
            a.fromA = std::equal(kMacA, kMacA + 6, f.begin() + static_cast<long>(mpdu + 10));
            a.fromB = std::equal(kMacB, kMacB + 6, f.begin() + static_cast<long>(mpdu + 10));
            a.body = mpduLength - 24 - 4;
            out.push_back(a);
        }
        at = data + length;
    }
    return out;
}

std::string scenario(const std::string& registryA = "") {
    return R"({ "machines": [
        { "name": "a", "role": "station", "profile": { "mac": "02:56:58:00:0b:01" }, "registry": { )" +
           registryA + R"( } },
        { "name": "b", "role": "station", "profile": { "mac": "02:56:58:00:0b:02" } } ] })";
}

// A booted lab of the two stations with a capture, both held on channel 6.
struct TrafficLab {
    std::string pcap = air::testing::tempPath("test_traffic.pcap");
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<lab::Lab> lab;
    Machine* machineA = nullptr;
    Machine* machineB = nullptr;
    AdapterContext* a = nullptr;
    AdapterContext* b = nullptr;
    bool halted = false;

    explicit TrafficLab(const std::string& registryA = "") {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = static_cast<Nanos>(0.5 * kNanosPerSecond);
        s.pcapPath = pcap;
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario(registryA)), s, [this](std::string_view l) {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(l.substr(0, l.size() - 1));
        });
        lab->boot();
        lab->runUntilEnd();
        machineA = lab->machine(0).machine.get();
        machineB = lab->machine(1).machine.get();
        a = test::adapterOf(*machineA);
        b = test::adapterOf(*machineB);
    }
    ~TrafficLab() {
        if (!halted) lab->halt();
        std::remove(pcap.c_str());
    }

    double now() const { return static_cast<double>(lab->clock().now()) / kNanosPerSecond; }
    void sleep(double seconds) { lab->clock().sleepFor(static_cast<Nanos>(seconds * kNanosPerSecond)); }
    template <class Done>
    bool waitFor(Done done, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 100) && !done(); ++i) sleep(0.01);
        return done();
    }
    // The first event line of machine `name` holding `what`, from line `from`.
    std::string line(const std::string& name, const std::string& what, std::size_t from = 0) {
        std::lock_guard<std::mutex> g(mutex);
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(" " + name + " " + what) != std::string::npos) return lines[i];
        return "";
    }
    std::size_t lineCount() {
        std::lock_guard<std::mutex> g(mutex);
        return lines.size();
    }
    int halt() {
        halted = true;
        return lab->halt();
    }

    // Once the start-up scans are over: test beacon mode (no scan and no
    // reconnect runs in it) and channel 6 on both.
    bool holdOnChannel() {
        for (AdapterContext* x : {a, b})
            if (!waitFor([x] { return x->ScanRequestKind == 0 && !(x->MgmtRequestFlags & (RQ_SCAN | RQ_LIST_SCAN)); },
                         10.0))
                return false;
        for (Machine* m : {machineA, machineB}) {
            test::onMachineThread(*m, [](AdapterContext* x) { x->OperatingMode = kModeTestBeacon; });
            test::tuneChannel(*m, test::kBandMode24, kChannel);
        }
        return a->CurrentChannel == kChannel && b->CurrentChannel == kChannel;
    }
};

double timeOf(const std::string& line) { return line.empty() ? -1 : std::stod(line); }

TEST(TestTrafficLab, SweepIsCountedExactlyByAnotherMachineAndInTheCapture) {
    TrafficLab t;
    ASSERT_NE(t.a, nullptr);
    ASSERT_NE(t.b, nullptr);
    ASSERT_TRUE(t.holdOnChannel());
    // The range runs up to the largest body a copy buffer holds (2314);
    // one more end is refused and leaves the range as it was.
    constexpr ULONG kStart = 2200, kEnd = 2315;
    test::onMachineThread(*t.machineB, [](AdapterContext* x) { Mgt_ResetSweepCounters(x); });
    BOOLEAN tooFar = TRUE;
    test::onMachineThread(*t.machineA, [&](AdapterContext* x) {
        EXPECT_TRUE(Mgt_SetSweepEndLength(x, kEnd));
        tooFar = Mgt_SetSweepEndLength(x, kEnd + 1);
        Mgt_SetSweepPause(x, 0);
        Mgt_StartTestSweep(x, kStart);
    });
    EXPECT_FALSE(tooFar);
    ASSERT_TRUE(t.waitFor([&] { return !(t.a->MgmtRequestFlags & RQ_TEST_SWEEP); }, 20.0));
    t.sleep(0.2);
    EXPECT_EQ(t.b->SweepGoodCount, kEnd - kStart);
    EXPECT_EQ(t.b->SweepBadCount, 0);
    // Counted from a reset: the lengths below the first one are missed.
    EXPECT_EQ(t.b->SweepMissedCount, kStart);
    EXPECT_EQ(t.b->SweepLastLength, kEnd - 1);
    ASSERT_EQ(t.halt(), 0);

    std::vector<std::size_t> bodies;
    for (const Aired& f : readCapture(t.pcap))
        if (f.fromA && f.fc == kTestSweepFrameControl) bodies.push_back(f.body);
    ASSERT_EQ(bodies.size(), kEnd - kStart);
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], kStart + i) << i;
}

TEST(TestTrafficLab, FloodIsCountedByAnotherMachineAtTheRateTheCaptureShowsAndStops) {
    TrafficLab t;
    ASSERT_NE(t.a, nullptr);
    ASSERT_NE(t.b, nullptr);
    ASSERT_TRUE(t.holdOnChannel());
    constexpr ULONG kBody = 500;
    for (Machine* m : {t.machineA, t.machineB})
        test::onMachineThread(*m, [](AdapterContext* x) {
            EXPECT_TRUE(Mgt_SetTestFrameLength(x, kBody));
            Mgt_StartTestCounting(x);
        });
    // The counting query starts the flood.
    USHORT tx = 0, rx = 0;
    test::onMachineThread(*t.machineA, [&](AdapterContext* x) { Mgt_ReadTestRates(x, &tx, &rx); });
    const double from = t.now();
    t.sleep(1.0);
    test::onMachineThread(*t.machineA, [&](AdapterContext* x) { Mgt_ReadTestRates(x, &tx, &rx); });
    const double to = t.now();
    const ULONG received = t.b->TestByteTotal;
    EXPECT_EQ(t.b->TestLengthMismatches, 0u);
    test::onMachineThread(*t.machineA, [](AdapterContext* x) { Mgt_StopTestFlood(x); });
    const double stopped = t.now();
    t.sleep(0.5);
    ASSERT_EQ(t.halt(), 0);

    std::size_t inWindow = 0, after = 0;
    for (const Aired& f : readCapture(t.pcap)) {
        if (!f.fromA || f.fc != kTestFloodFrameControl) continue;
        EXPECT_EQ(f.body, kBody);
        if (f.at >= from && f.at < to) ++inWindow;
        // One frame may still have been on its way when the stop came.
        if (f.at > stopped + 0.01) ++after;
    }
    ASSERT_GT(inWindow, 100u);
    EXPECT_EQ(after, 0u) << "flood frames after the stop";
    // The rate the counting query gives (transmitted bytes, header
    // included, per ms) against the capture's frames in that second.
    const double captured = static_cast<double>(inWindow * (kBody + 14)) / ((to - from) * 1000);
    EXPECT_NEAR(tx, captured, captured * 0.05);
    // The other machine received them all (no loss on the link).
    EXPECT_NEAR(static_cast<double>(received), static_cast<double>(inWindow * kBody), 2.0 * kBody);
}

TEST(TestTrafficLab, GrowingFloodBodyWrapsAtTheCopyBuffer) {
    TrafficLab t;
    ASSERT_NE(t.a, nullptr);
    ASSERT_TRUE(t.holdOnChannel());
    test::onMachineThread(*t.machineA, [](AdapterContext* x) {
        EXPECT_TRUE(Mgt_SetTestFrameLength(x, kTestFrameMaxBody - 2));
        x->TestTrafficFlags |= kTestFlagStepLength;
        Mgt_StartTestFlood(x);
    });
    t.sleep(0.2);
    test::onMachineThread(*t.machineA, [](AdapterContext* x) { Mgt_StopTestFlood(x); });
    ASSERT_EQ(t.halt(), 0);
    std::vector<std::size_t> bodies;
    for (const Aired& f : readCapture(t.pcap))
        if (f.fromA && f.fc == kTestFloodFrameControl) bodies.push_back(f.body);
    ASSERT_GE(bodies.size(), 5u);
    const std::vector<std::size_t> first(bodies.begin(), bodies.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::size_t>{2313, 2314, 1, 2, 3}));
}

// The extension command's record: length, code 8, kind, stop flag.
std::vector<UCHAR> continuousRequest(ULONG kind, ULONG stop) {
    std::vector<UCHAR> r(kContinuousTxRequestBytes, 0);
    r[0] = 16;
    r[4] = 8;
    for (int i = 0; i < 4; ++i) {
        r[8 + i] = static_cast<UCHAR>(kind >> (8 * i));
        r[12 + i] = static_cast<UCHAR>(stop >> (8 * i));
    }
    return r;
}

void continuousTx(Machine& m, ULONG kind, ULONG stop) {
    test::onMachineThread(m, [kind, stop](AdapterContext* x) {
        std::vector<UCHAR> r = continuousRequest(kind, stop);
        Rf_ContinuousTxTest(x, r.data());
    });
}

TEST(ContinuousTxLab, AnotherMachinesFramesWaitWhileItRuns) {
    TrafficLab t;
    ASSERT_NE(t.a, nullptr);
    ASSERT_NE(t.b, nullptr);
    ASSERT_TRUE(t.holdOnChannel());
    // b floods; a transmits continuously for a second in between.
    test::onMachineThread(*t.machineB, [](AdapterContext* x) {
        EXPECT_TRUE(Mgt_SetTestFrameLength(x, 200));
        Mgt_StartTestFlood(x);
    });
    t.sleep(0.3);
    continuousTx(*t.machineA, kContinuousTxModulated, 0);
    const std::string on = t.line("a", "test-tx ");
    ASSERT_FALSE(on.empty());
    EXPECT_NE(on.find("mode=modulated channel=6"), std::string::npos) << on;
    t.sleep(1.0);
    const ULONG heldBack = t.b->TestTxByteCount;
    continuousTx(*t.machineA, kContinuousTxModulated, 1);
    const std::string off = t.line("a", "test-tx-end ");
    ASSERT_FALSE(off.empty());
    t.sleep(0.3);
    EXPECT_GT(t.b->TestTxByteCount, heldBack) << "b sends again after the end";
    ASSERT_EQ(t.halt(), 0);

    const double start = timeOf(on), end = timeOf(off);
    std::size_t before = 0, during = 0, afterEnd = 0;
    for (const Aired& f : readCapture(t.pcap)) {
        if (!f.fromB || f.fc != kTestFloodFrameControl) continue;
        if (f.at < start) ++before;
        else if (f.at < end) ++during;
        else ++afterEnd;
    }
    EXPECT_GT(before, 10u);
    EXPECT_EQ(during, 0u) << "b's frames went out during the continuous transmission";
    EXPECT_GT(afterEnd, 10u);
    // Nothing of the continuous transmission itself is captured.
    for (const Aired& f : readCapture(t.pcap)) EXPECT_FALSE(f.fromA && f.at >= start && f.at < end);
}

TEST(ContinuousTxLab, EndsOnStopHaltResetAndTimeLimit) {
    enum class End { Stop, Halt, Reset, TimeLimit };
    struct Case {
        const char* what;
        ULONG kind;
        End end;
        const char* mode;
    };
    const Case cases[] = {
        {"stop request", kContinuousTxCarrier, End::Stop, "carrier"},
        {"halt", kContinuousTxCarrierSuppressed, End::Halt, "carrier-suppressed"},
        {"reset", kContinuousTxModulated, End::Reset, "modulated"},
        {"time limit", kContinuousTxModulated, End::TimeLimit, "modulated"},
    };
    constexpr double kLimitSeconds = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrafficLab t(R"("ContinuousTxTimeLimit": 3)");
        ASSERT_NE(t.a, nullptr);
        ASSERT_TRUE(t.holdOnChannel());
        EXPECT_EQ(t.a->ContinuousTxLimitSeconds, 3u);
        continuousTx(*t.machineA, c.kind, 0);
        const std::string on = t.line("a", "test-tx ");
        ASSERT_FALSE(on.empty());
        EXPECT_NE(on.find(std::string("mode=") + c.mode + " channel=6"), std::string::npos) << on;
        const std::size_t mark = t.lineCount();
        switch (c.end) {
        case End::Stop: continuousTx(*t.machineA, c.kind, 1); break;
        case End::Halt: EXPECT_EQ(t.halt(), 0); break;
        case End::Reset:
            ASSERT_TRUE(ndis::MiniportHost::of(*t.machineA).startReset());
            EXPECT_EQ(ndis::MiniportHost::of(*t.machineA).waitReset(), NDIS_STATUS_SUCCESS);
            break;
        case End::TimeLimit:
            t.sleep(kLimitSeconds - 0.5);
            EXPECT_TRUE(t.line("a", "test-tx-end ", mark).empty()) << "ended before its limit";
            t.sleep(1.0);
            break;
        }
        const std::string off = t.line("a", "test-tx-end ", mark);
        ASSERT_FALSE(off.empty());
        EXPECT_NE(off.find(std::string("mode=") + c.mode + " channel=6"), std::string::npos) << off;
        if (c.end == End::TimeLimit) {
            EXPECT_NEAR(timeOf(off) - timeOf(on), kLimitSeconds, 0.1);
        }
        if (c.end == End::Halt) {
            const std::string halted = t.line("a", "halted ");
            EXPECT_NE(halted.find("leaks=0"), std::string::npos) << halted;
        } else {
            EXPECT_EQ(t.a->ContinuousTxOn, 0);
            EXPECT_EQ(t.a->TestTxActive, 0);
        }
    }
}

TEST(ContinuousTxLab, StartWritesTheTestRateAndRefusesCckOn5Ghz) {
    struct Case {
        const char* what;
        ULONG bandMode;
        UCHAR channel;
        UCHAR rateIndex;
        USHORT region;
        bool transmits;      // the start stands (else it became a stop)
        ULONG reg, mask, value;  // a register the start wrote
    };
    const Case cases[] = {
        {"54 Mb/s: OFDM rate code 12", test::kBandMode24, 6, 11, 0x10, true, 0x210, 0xFF, 12},
        {"6 Mb/s: OFDM rate code 11", test::kBandMode24, 6, 4, 0x10, true, 0x210, 0xFF, 11},
        {"CCK on channel 14 in region 0x41: bit 0x40", test::kBandMode24, 14, 3, 0x41, true, 0x10, 0x4F, 0x43},
        {"CCK on channel 13 in region 0x41: no bit 0x40", test::kBandMode24, 13, 3, 0x41, true, 0x10, 0x4F, 0x03},
        {"5.5 Mb/s on 5 GHz: a stop", test::kBandMode5, 36, 2, 0x10, false, 0x644, 0xFF, 0},
    };
    TrafficLab t;
    ASSERT_NE(t.a, nullptr);
    sim::SimAdapter& device = *lab::partsOf(t.lab->machine(0))->device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UCHAR> request = continuousRequest(kContinuousTxModulated, 0);
        test::onMachineThread(*t.machineA, [&](AdapterContext* x) {
            x->BandMode = c.bandMode;
            x->CurrentChannel = c.channel;
            x->DataRateIndex = c.rateIndex;
            x->RegionCode = c.region;
            Rf_ContinuousTxTest(x, request.data());
        });
        EXPECT_EQ(device.continuousTx(), c.transmits);
        EXPECT_EQ(request[12], c.transmits ? 0 : 1) << "the stop flag of the request";
        EXPECT_EQ(t.a->TestTxStop, c.transmits ? 0u : 1u);
        EXPECT_EQ(device.registerValue(static_cast<std::uint16_t>(c.reg)) & c.mask, c.value);
        continuousTx(*t.machineA, kContinuousTxModulated, 1);
        EXPECT_FALSE(device.continuousTx());
    }
}

TEST(ContinuousTxLab, StartGoesOnAfterTwoSecondsWhenTheDeviceNeverReportsReady) {
    TrafficLab t;
    ASSERT_NE(t.a, nullptr);
    sim::SimAdapter& device = *lab::partsOf(t.lab->machine(0))->device;
    for (bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "ready after 20 ms" : "never ready");
        if (!ready) device.injectFault("test_ready_never");
        const double before = t.now();
        continuousTx(*t.machineA, kContinuousTxModulated, 0);
        const double took = t.now() - before;
        EXPECT_TRUE(device.continuousTx());
        if (ready) {
            EXPECT_NEAR(took, 0.02, 0.011);
        } else {
            EXPECT_NEAR(took, 2.0, 0.05);
        }
        continuousTx(*t.machineA, kContinuousTxModulated, 1);
        device.clearFaults();
    }
}

}  // namespace
}  // namespace vx
