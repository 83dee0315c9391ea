// Receive-path benchmark: 1500-byte data frames from the bulk-in
// completion through the filter, the conversion to 802.3 and the NDIS
// indication (the protocol returns each packet at once), on one core.
// items_per_second is frames per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/mac/rx_frame.h"
#include "fuzz/rx_path_harness.h"

namespace {

std::vector<UCHAR> DataFrame1500() {
    constexpr UCHAR kSource[6] = {0x00, 0x50, 0x60, 0x70, 0x80, 0x90};
    const ULONG payload = 1500;
    // Rate byte and 802.11 header (29), SNAP (8), payload, trailer (9).
    auto f = rxharness::Frame(29 + 8 + payload + 9, 0x08, 0x02, rxharness::kOwnAddress, rxharness::kBssid, kSource);
    const UCHAR snap[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    std::memcpy(&f[29], snap, sizeof snap);
    for (ULONG i = 0; i < payload; ++i) f[37 + i] = static_cast<UCHAR>(i);
    return f;
}

void BM_RxDataFrame1500(benchmark::State& state) {
    rxharness::RxPath path(64, 512);
    auto frame = DataFrame1500();
    std::uint64_t n = 0;
    for (auto _ : state) {
        // Each frame carries the next sequence number (12 bits, fragment 0),
        // as a transmitter's would, so duplicate detection lets it through.
        const auto sequence = static_cast<std::uint16_t>(n % 4096);
        frame[kRxSequence] = static_cast<UCHAR>(sequence << 4);
        frame[kRxSequence + 1] = static_cast<UCHAR>(sequence >> 4);
        path.complete(frame, false);
        if (++n % 16 == 0) path.settle();  // the host hands the packets back
    }
    path.settle();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (path.a()->RxIndicatedPackets != state.iterations()) state.SkipWithError("frames were not indicated");
}
BENCHMARK(BM_RxDataFrame1500);

}  // namespace

BENCHMARK_MAIN();
