// The receiver: filter by the registers' own address, group frames,
// beacons and probe responses; ACK and CTS answers; FCS, OFDM-off and FIFO
// overflow drops with their counters.
#include "sim/device/rx_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/device/device_memory.h"
#include "sim/device/frame_check.h"
#include "sim/device/rx_frame_area.h"

namespace vx::sim {
namespace {

// These tests drive the receiver with hand-built frames and check the answer hear() returns, the
// number of queued areas and the statistics counters. frame() builds bytes with a valid FCS,
// onAir() adds fixed radio facts, and RxRig connects an engine to its own trace, memory and
// counters, so no state passes from one test to another. The last two tests also read the queue
// through nextTransfer().
const MacAddress kOwn = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0x01};      // what 0x610/0x614 hold
const MacAddress kFactory = {0x02, 0x56, 0x58, 0x00, 0x00, 0x01};  // the profile's address
const MacAddress kPeer = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const MacAddress kBssid = {0x02, 0x00, 0x00, 0x00, 0x09, 0x09};
const MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Control frames (type 1) end after address 2, at 16 bytes plus FCS, and ignore body; for 0xB4 the
// type is (0xB4 >> 2) & 3 = 1. Other types get the full 24-byte header and a counting body, so the
// default data frame has 24 + 8 + 4 = 36 bytes.
std::vector<std::uint8_t> frame(std::uint8_t fc, const MacAddress& ra, std::size_t body = 8, std::uint8_t fc1 = 0,
                                std::uint16_t duration = 0) {
    std::vector<std::uint8_t> f = {fc, fc1, static_cast<std::uint8_t>(duration), static_cast<std::uint8_t>(duration >> 8)};
    f.insert(f.end(), ra.begin(), ra.end());
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    if (((fc >> 2) & 3) != 1) {
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.push_back(0x10);
        f.push_back(0);
        for (std::size_t i = 0; i < body; ++i) f.push_back(static_cast<std::uint8_t>(i));
    }
    // Must come last: a byte changed after this makes the FCS wrong.
    appendFrameCheck(f);
    return f;
}

// The times do not depend on the length, so an answer is expected SIFS after 2000 microseconds.
// The default rate 22 is 11 Mb/s, a CCK rate.
air::AirFrame onAir(std::vector<std::uint8_t> bytes, std::uint8_t rate = 22) {
    air::AirFrame f;
    f.bytes = std::move(bytes);
    f.rate = rate;
    f.channel = 6;
    f.signalDbm = -55;
    f.start = 1000 * kNanosPerMicro;
    f.end = 2000 * kNanosPerMicro;
    f.from = 2;
    return f;
}

// The order of the members matters, since they are initialised in it: counters needs memory, and
// rx needs trace and counters. Both rate bitmaps stay 0 unless a test sets them, so answers use
// the fallback of 1 or 6 Mb/s.
struct RxRig {
    RxRig() { conditions.filter.own = kOwn; conditions.filter.bssid = kBssid; }
    DeviceTrace trace{nullptr};
    DeviceMemory memory;
    StatisticsCounters counters{memory};
    RxEngine rx{trace, counters, 512};
    RxConditions conditions;

    std::optional<RxResponseFrame> hear(std::vector<std::uint8_t> bytes, std::uint8_t rate = 22) {
        return rx.hear(onAir(std::move(bytes), rate), conditions);
    }
};

TEST(RxEngine, FilterByRegisterAddressGroupAndBeacons) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accessPoint;
        std::uint64_t hash;
        bool promiscuous;
        bool delivered;
        bool acked;
    };
    // The hash bit is the last address byte shifted right by 2: 0x04 gives 1 and 0x08 gives 2, and
    // a hash of 0x2 has just bit 1 set.
    const MacAddress mcastIn = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x04};   // hash bit 1
    const MacAddress mcastOut = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x08};  // hash bit 2
    const std::vector<Case> cases = {
        {"data to the register address", frame(0x08, kOwn), false, 0, false, true, true},
        {"data to the factory address", frame(0x08, kFactory), false, 0, false, false, false},
        {"management to the register address", frame(0xB0, kOwn), false, 0, false, true, true},
        {"broadcast data", frame(0x08, kBroadcast), false, 0, false, true, false},
        {"multicast in the hash", frame(0x08, mcastIn), false, 0x2, false, true, false},
        {"multicast not in the hash", frame(0x08, mcastOut), false, 0x2, false, false, false},
        {"beacon", frame(0x80, kBroadcast), false, 0, false, true, false},
        {"probe response to another", frame(0x50, kPeer), false, 0, false, true, false},
        {"probe request to another", frame(0x40, kPeer), false, 0, false, false, false},
        {"data to another, promiscuous", frame(0x08, kPeer), false, 0, true, true, false},
        {"data to the BSSID, access point", frame(0x08, kBssid), true, 0, false, true, true},
        {"data to the BSSID, station", frame(0x08, kBssid), false, 0, false, false, false},
        {"ACK to own", frame(0xD4, kOwn), false, 0, false, true, false},
        {"ACK to another", frame(0xD4, kPeer), false, 0, false, false, false},
        {"PS-Poll to the BSSID, access point", frame(0xA4, kBssid), true, 0, false, true, true},
        {"RTS to own", frame(0xB4, kOwn), false, 0, false, false, true},
        {"CF-End", frame(0xE4, kOwn), false, 0, false, false, false},
        {"too short for its header", std::vector<std::uint8_t>{0x08, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 0,
         false, false, false},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps the queue length and the accepted count at 0 or 1.
        RxRig rig;
        rig.conditions.filter.accessPoint = c.accessPoint;
        rig.conditions.filter.multicastHash = c.hash;
        rig.conditions.filter.promiscuous = c.promiscuous;
        std::vector<std::uint8_t> bytes = c.bytes;
        // Only the hand-written short case has 14 bytes here, as frame() returns at least 20. With
        // a valid FCS it passes the FCS check and is refused by the filter, whose minimum for data
        // is 24 bytes.
        if (bytes.size() == 14) appendFrameCheck(bytes);
        std::optional<RxResponseFrame> r = rig.hear(bytes);
        EXPECT_EQ(rig.rx.queued(), c.delivered ? 1u : 0u) << c.what;
        EXPECT_EQ(r.has_value(), c.acked) << c.what;
        EXPECT_EQ(rig.counters.value(0x6B0), c.delivered ? 1u : 0u) << c.what;
    }
}

TEST(RxEngine, AckGoesToTheTransmitterSifsAfterTheFrame) {
    RxRig rig;
    rig.conditions.basicRates = 0x3;  // 1 and 2 Mb/s
    std::optional<RxResponseFrame> r = rig.hear(frame(0x08, kOwn), 22);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->bytes.size(), 14u);
    EXPECT_EQ(r->bytes[0], 0xD4);
    EXPECT_EQ(r->bytes[1], 0);
    EXPECT_EQ(r->bytes[2] | (r->bytes[3] << 8), 0);  // unfragmented: no reservation left
    EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), r->bytes.begin() + 4));
    EXPECT_TRUE(frameCheckGood(r->bytes));
    EXPECT_EQ(r->at, 2000 * kNanosPerMicro + air::sifs(air::AirBand::Band24));
    EXPECT_EQ(r->rate, 4);  // the highest basic CCK rate not above 11 Mb/s

    // An OFDM frame without OFDM basic rates: 6 Mb/s. A fragment with more
    // to come: the ACK carries what is left of the reservation.
    std::optional<RxResponseFrame> o = rig.hear(frame(0x08, kOwn, 8, 0x04, 500), 108);
    ASSERT_TRUE(o);
    // Rate 12 is 6 Mb/s: bitmap 0x3 has no OFDM bit and the mandatory bitmap is 0, so the last
    // fallback applies.
    EXPECT_EQ(o->rate, 12);
    const Nanos ackAir = air::airTime(14, 12, false, air::AirBand::Band24);
    // 10 is SIFS in microseconds. This division rounds down where the engine rounds up, so the two
    // agree when the air time is a whole number of microseconds.
    EXPECT_EQ(o->bytes[2] | (o->bytes[3] << 8), 500 - (10 + ackAir / kNanosPerMicro));
}

TEST(RxEngine, CtsAnswersRtsWithTheRemainingReservation) {
    RxRig rig;
    // No basic rates are set, so the CTS goes at rate 2. An RTS gets its remaining reservation
    // back without the More Fragments bit that an ACK needs for it.
    std::optional<RxResponseFrame> r = rig.hear(frame(0xB4, kOwn, 0, 0, 1000), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes[0], 0xC4);
    const Nanos ctsAir = air::airTime(14, 2, false, air::AirBand::Band24);
    EXPECT_EQ(r->bytes[2] | (r->bytes[3] << 8), 1000 - (10 + ctsAir / kNanosPerMicro));
    EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), r->bytes.begin() + 4));
    EXPECT_EQ(rig.rx.queued(), 0u);
}

TEST(RxEngine, BadFcsAndOfdmOffAreDroppedAndCounted) {
    RxRig rig;
    std::vector<std::uint8_t> bad = frame(0x08, kOwn);
    // Flips a bit of the FCS itself; the MPDU stays intact.
    bad.back() ^= 0x01;
    EXPECT_FALSE(rig.hear(bad, 22));
    EXPECT_FALSE(rig.hear(bad, 108));
    // The bytes carry a correct FCS, so the mark alone has to drop the frame. At the default rate
    // 22 it is the second CCK drop.
    air::AirFrame marked = onAir(frame(0x08, kOwn));
    marked.fcsBad = true;
    EXPECT_FALSE(rig.rx.hear(marked, rig.conditions));
    EXPECT_EQ(rig.counters.value(0x6A4), 2u);
    EXPECT_EQ(rig.counters.value(0x6A8), 1u);
    rig.conditions.ofdmOff = true;
    EXPECT_FALSE(rig.hear(frame(0x08, kOwn), 108));
    EXPECT_TRUE(rig.hear(frame(0x08, kOwn), 22));
    EXPECT_EQ(rig.rx.queued(), 1u);
}

TEST(RxEngine, FullFifoDropsCountsAndStillAcknowledges) {
    RxRig rig;
    rig.rx.setFifoCapacity(kRxFifoFrames);
    // 19 frames meet 16 places: 3 are lost, yet all 19 are answered and counted as accepted,
    // because both happen before the FIFO check.
    for (std::size_t i = 0; i < kRxFifoFrames + 3; ++i) EXPECT_TRUE(rig.hear(frame(0x08, kOwn)));
    EXPECT_EQ(rig.rx.queued(), kRxFifoFrames);
    EXPECT_EQ(rig.counters.value(0x688), 3u);
    EXPECT_EQ(rig.counters.value(0x6B0), kRxFifoFrames + 3);
    // Reads drain it in order, three frames per packed transfer.
    std::size_t frames = 0;
    while (std::optional<RxTransfer> t = rig.rx.nextTransfer(4096)) {
        frames += t->frames;
        // Without this call the loop would build the same transfer again and never end.
        rig.rx.taken(*t);
    }
    EXPECT_EQ(frames, kRxFifoFrames);
    EXPECT_EQ(rig.rx.queued(), 0u);
}

TEST(RxEngine, FrameAreaBeyondTheHostLimitIsNeverQueuedAndOversizeReadsDrop) {
    RxRig rig;
    // A body of 4800 gains 38 bytes of header, FCS and area overhead, and 4838 is over the limit
    // of 4800.
    EXPECT_TRUE(rig.hear(frame(0x08, kOwn, 4800)));  // acknowledged, not queued
    EXPECT_EQ(rig.rx.queued(), 0u);
    // 4059 + 38 = 4097, one byte more than the longest read.
    rig.hear(frame(0x08, kOwn, 4097 - 38));  // frame area 4097: fits the host, no read carries it
    rig.hear(frame(0x08, kOwn, 10));
    ASSERT_EQ(rig.rx.queued(), 2u);
    // The 4097-byte area is dropped; the next one is too long for a short
    // read, which waits for a longer one rather than losing the frame.
    EXPECT_FALSE(rig.rx.nextTransfer(40));
    EXPECT_EQ(rig.rx.queued(), 1u);
    // The drop of the long area is traced before the violation, so the violation is the last
    // entry.
    EXPECT_EQ(rig.trace.entries().back().kind, TraceKind::Violation);
    std::optional<RxTransfer> t = rig.rx.nextTransfer(4096);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->form, RxTransferForm::Single);
    // 10 + 38 = 48, which is why the read of 40 had to wait.
    EXPECT_EQ(t->bytes.size(), 48u);
}

}  // namespace
}  // namespace vx::sim
