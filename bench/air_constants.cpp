// Prints the medium's timing for one UDP datagram sent as an 802.11g data
// frame at 54 Mb/s and acknowledged, and the goodput ceiling that follows:
// per MSDU the frame, SIFS and the ACK, then DIFS and the mean back-off
// before the next. The air times and SIFS come from the medium's own
// functions; the slot is the device model's short slot on 2.4 GHz, DIFS is
// SIFS + 2 slots and CWmin 15, as 802.11g sets them. The throughput
// benchmark script reads these lines.
//
// With --contention, also the ceiling for a sender that contends with that
// contention window and AIFS instead (the device counts AIFS, then a
// back-off of 0 to CWmin slots): the `contended_` lines.
//
//   vx_air_constants [UDP_PAYLOAD_BYTES] [--contention CWMIN AIFS_US]   (default 1472)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/air/medium.h"

int main(int argc, char** argv) {
    using namespace vx;
    long payload = 1472;
    long cwMin = -1;
    long aifsUs = -1;
    auto number = [](const char* text, long low, long high, long& out) {
        char* end = nullptr;
        out = std::strtol(text, &end, 10);
        return *text != '\0' && *end == '\0' && out >= low && out <= high;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--contention" && i + 2 < argc) {
            if (!number(argv[i + 1], 0, 1023, cwMin) || !number(argv[i + 2], 0, 1000, aifsUs)) {
                std::fprintf(stderr, "error: CWMIN is 0 to 1023 slots and AIFS_US 0 to 1000\n");
                return 2;
            }
            i += 2;
        } else if (arg[0] != '-' && i == 1) {
            if (!number(argv[i], 1, 1472, payload)) {
                std::fprintf(stderr, "error: the payload is 1 to 1472 bytes\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: vx_air_constants [UDP_PAYLOAD_BYTES] [--contention CWMIN AIFS_US]\n");
            return 2;
        }
    }
    const auto band = air::AirBand::Band24;
    constexpr std::uint8_t kDataRate = 108;  // 54 Mb/s in 500-kb/s units
    constexpr std::uint8_t kAckRate = 48;    // 24 Mb/s, the highest mandatory OFDM rate below it
    constexpr std::size_t kAckBytes = 14;    // with FCS
    constexpr Nanos kSlot = 9 * kNanosPerMicro;
    constexpr int kCwMin = 15;
    // 24-byte data header, LLC/SNAP 8, IPv4 20, UDP 8, FCS 4.
    const std::size_t mpdu = 24 + 8 + 20 + 8 + static_cast<std::size_t>(payload) + 4;
    const Nanos sifs = air::sifs(band);
    const Nanos difs = sifs + 2 * kSlot;
    const double backoff = kCwMin / 2.0 * static_cast<double>(kSlot);
    const Nanos data = air::airTime(mpdu, kDataRate, false, band);
    const Nanos ack = air::airTime(kAckBytes, kAckRate, false, band);
    const double cycle = static_cast<double>(data + sifs + ack + difs) + backoff;
    const double ceiling = static_cast<double>(payload) * 8.0 / cycle * 1e3;  // bits per ns to Mb/s
    std::printf("payload_bytes=%ld\nmpdu_bytes=%zu\n", payload, mpdu);
    std::printf("sifs_us=%.1f\nslot_us=%.1f\ndifs_us=%.1f\ncw_min=%d\nmean_backoff_us=%.1f\n", sifs / 1e3,
                kSlot / 1e3, difs / 1e3, kCwMin, backoff / 1e3);
    std::printf("data_air_us=%.1f\nack_air_us=%.1f\ncycle_us=%.1f\nceiling_mbps=%.2f\n", data / 1e3, ack / 1e3,
                cycle / 1e3, ceiling);
    if (cwMin >= 0) {
        const double contendedBackoff = static_cast<double>(cwMin) / 2.0 * static_cast<double>(kSlot);
        const double contendedCycle =
            static_cast<double>(data + sifs + ack + aifsUs * kNanosPerMicro) + contendedBackoff;
        std::printf("contended_cw_min=%ld\ncontended_aifs_us=%ld\ncontended_mean_backoff_us=%.1f\n", cwMin, aifsUs,
                    contendedBackoff / 1e3);
        std::printf("contended_cycle_us=%.1f\ncontended_ceiling_mbps=%.2f\n", contendedCycle / 1e3,
                    static_cast<double>(payload) * 8.0 / contendedCycle * 1e3);
    }
    return 0;
}
