// The transmitter: transfer checks, sequence numbers, FCS, air time, the
// ACK wait, retries and the peer report when attempts run out; the engine
// on a medium in virtual time (and on the real clock for the ACK window),
// and the adapter's bulk-out pipe end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/air/air_test_support.h"
#include "sim/air/medium.h"
#include "sim/air/pcap_writer.h"
#include "sim/device/device_memory.h"
#include "sim/device/frame_check.h"
#include "sim/device/sim_adapter_test_rig.h"
#include "sim/device/tx_engine.h"

namespace vx::sim {
namespace {

using Mac = std::array<std::uint8_t, 6>;
// Own address is the device side (bench conditions, address 2 of each test frame); the peer
// address is the one the recording radio acknowledges once ackAs is set. The two differ in the
// last three bytes, so comparing an address field tells a sender from a receiver.
const Mac kOwn = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0x01};
const Mac kPeer = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An 802.11 header: frame control, flags, duration 0, three addresses,
// sequence control with the fragment number.
std::vector<std::uint8_t> header(std::uint8_t fc, std::uint8_t flags, const Mac& a1, std::uint8_t fragment = 0) {
    // The result is 24 bytes: 2 frame control, 2 duration, three 6-byte addresses, 2 sequence
    // control. Address 3 is kPeer whatever a1 is. The sequence number is left at 0 because the
    // engine fills it in, and a nonzero one from the host is recorded as a violation. The fragment
    // must stay below 16, as only the low four bits of byte 22 belong to it.
    std::vector<std::uint8_t> h = {fc, flags, 0, 0};
    h.insert(h.end(), a1.begin(), a1.end());
    h.insert(h.end(), kOwn.begin(), kOwn.end());
    h.insert(h.end(), kPeer.begin(), kPeer.end());
    h.push_back(fragment);
    h.push_back(0);
    return h;
}

// Takes the MPDU by value, so a caller's vector stays untouched and can be reused. The appended
// bytes count up from 0 and wrap after 255.
std::vector<std::uint8_t> body(std::vector<std::uint8_t> mpdu, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) mpdu.push_back(static_cast<std::uint8_t>(i));
    return mpdu;
}

// A transfer whose header agrees with its MPDU (class 0x15 unless given).
std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& mpdu, std::uint8_t rateCode = 3,
                                   std::uint8_t flags = kTxFlagNewAccess, std::uint8_t queueClass = kTxClassNone,
                                   int lengthAdjust = 0) {
    // Fields left alone here, such as the PLCP ones, keep the header's defaults. A PLCP mismatch
    // is traced as a note and not as a violation, so tests built on this helper can still demand
    // an empty violation list.
    TxTransferHeader h;
    h.rateCode = rateCode;
    h.flags = flags;
    h.queueClass = queueClass;
    // The mask drops the queue bits 7-6, so 0xC0 | kTxClassNone yields the trailer of the plain
    // class. A class the function doesn't know counts as no trailer.
    const std::size_t trailer = txClassTrailerBytes(queueClass & 0x1F).value_or(0);
    // The announced length covers what the device adds: 4 bytes of FCS and the class trailer. For
    // 24 + 100 bytes without protection it is 128, and with lengthAdjust -1 it is 127. The sum is
    // made in int so that a negative adjustment works before the narrowing.
    h.mpduLength = static_cast<std::uint16_t>(static_cast<int>(mpdu.size() + 4 + trailer) + lengthAdjust);
    return encodeTxTransfer(h, mpdu);
}

// Sequence control is little-endian in bytes 22 and 23, with the fragment number in the low four
// bits. Bytes 0x50 0x00 give 5, and 0x00 0x01 give 16. The MPDU must have at least 24 bytes, which
// a 16-byte PS-Poll doesn't.
std::uint16_t sequenceOf(std::span<const std::uint8_t> mpdu) {
    return static_cast<std::uint16_t>((mpdu[22] >> 4) | (mpdu[23] << 4));
}

// The engine without any medium. Member order matters: members are built in the order declared,
// and the engine is handed the trace, counters and reports, which are themselves built from the
// clock pointer and the memory. The clock pointer is null here. Tests read results back from the
// trace, the counters and the report queue.
struct EngineBench {
    Clock* clock = nullptr;
    DeviceTrace trace{clock};
    DeviceMemory memory;
    StatisticsCounters counters{memory};
    InterruptReports reports{trace};
    TxEngine engine{trace, counters, reports};
    TxConditions conditions;

    // The other conditions keep their defaults; EngineOnAir sets the retry limits and contention
    // values it needs on top of these.
    EngineBench() { conditions.own = kOwn; }
    std::vector<std::string> violations() const {
        std::vector<std::string> out;
        for (const TraceEntry& e : trace.entries())
            if (e.kind == TraceKind::Violation) out.push_back(e.text);
        return out;
    }
    // The MPDUs as accepted (sequence numbers filled in).
    std::vector<std::vector<std::uint8_t>> accepted() const {
        // Selects on the exact text "accepted", so a change of that wording in the engine empties
        // this list. An entry appears when a transfer is taken, before any air time, so a
        // retransmission adds none here.
        std::vector<std::vector<std::uint8_t>> out;
        for (const TraceEntry& e : trace.entries())
            if (e.kind == TraceKind::TxFrame && e.text == "accepted") out.push_back(e.data);
        return out;
    }
};

TEST(TxEngineChecks, TransfersAreTakenOrDroppedByLengthClassAndRate) {
    const std::vector<std::uint8_t> data = body(header(0x08, 0x01, kPeer), 100);
    // A PS-Poll is 16 bytes: frame control, a 2-byte association ID with its top two bits set
    // (0xC001 for ID 1), then receiver and transmitter addresses. It has no sequence control,
    // which is why the engine needs separate handling for it.
    std::vector<std::uint8_t> psPoll = {0xA4, 0x10, 0x01, 0xC0};
    psPoll.insert(psPoll.end(), kPeer.begin(), kPeer.end());
    psPoll.insert(psPoll.end(), kOwn.begin(), kOwn.end());
    // Flags 0x41 add the Protected bit. The 8 bytes that follow are a CCMP header: packet number 1
    // in the first byte and the extended-IV bit 0x20 in the fourth.
    std::vector<std::uint8_t> ccmp = header(0x08, 0x41, kPeer);
    for (std::uint8_t b : {0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00}) ccmp.push_back(b);
    ccmp = body(ccmp, 40);
    std::vector<std::uint8_t> tkip = header(0x08, 0x41, kPeer);
    // A TKIP IV repeats its first byte in the second as (b0 | 0x20) & 0x7F, so 0x00 must be
    // followed by 0x20. The extended-IV bit is again in the fourth byte. With these values the
    // drop below comes from the missing key alone.
    for (std::uint8_t b : {0x00, 0x20, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00}) tkip.push_back(b);
    tkip = body(tkip, 40);
    const std::vector<std::uint8_t> shortData = body(header(0x08, 0x01, kPeer), 0);

    // taken: the MPDU enters the FIFO with `length` bytes (without FCS);
    // else it is dropped. Every transfer completes either way.
    struct Case {
        // The flags taken and violation are independent. A frame can be taken with a violation,
        // and an encrypted frame without a key is dropped with none.
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool taken;
        bool violation;
        std::size_t length;
    };
    // The length cases follow from the announced 128 bytes. One short gives 127 - 4 = 123 bytes
    // sent; one long would need 125 but only 124 are carried, so 124 go out; 110 short leaves 18 -
    // 4 = 14, less than the 24-byte header, and the frame is dropped. The 2403-byte transfer is 11
    // bytes of transfer header and a 2392-byte MPDU.
    const std::vector<Case> cases = {
        {"24-byte header and 100 body bytes: 135-byte transfer", transfer(data), true, false, 124},
        {"PS-Poll, 11 + 16 bytes", transfer(psPoll, 1, kTxFlagNewAccess | kTxFlagPsPoll), true, false, 16},
        {"queue 3 in bits 7-6", transfer(data, 3, kTxFlagNewAccess, 0xC0 | kTxClassNone), true, false, 124},
        {"CCMP: carried + 8 MIC + 4 FCS, no key held", transfer(ccmp, 0x1B, 0x41, kTxClassCcmp), false, false, 0},
        {"TKIP: carried + 4 ICV + 4 FCS, no key held", transfer(tkip, 0x1C, 0x41, kTxClassWepTkip), false, false,
         0},
        {"MPDU length one short: sent one byte shorter", transfer(data, 3, 1, kTxClassNone, -1), true, true, 123},
        {"MPDU length one long: sent as carried", transfer(data, 3, 1, kTxClassNone, 1), true, true, 124},
        {"MPDU length cutting into the header", transfer(data, 3, 1, kTxClassNone, -110), false, true, 0},
        {"unknown protection class", transfer(data, 3, 1, 0x07), true, true, 124},
        {"CCK index 4", transfer(data, 0x04), false, true, 0},
        {"1 Mb/s with the short preamble", transfer(data, 0x20), false, true, 0},
        {"OFDM RATE code 7", transfer(data, 0x17), false, true, 0},
        {"26 bytes: PS-Poll one byte short",
         transfer(std::vector<std::uint8_t>(psPoll.begin(), psPoll.end() - 1), 1, 5), false, true, 0},
        {"2403 bytes", transfer(body(header(0x08, 0x01, kPeer), 2403 - 11 - 24)), true, true, 2392},
        {"data frame shorter than its header", transfer({0x08, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 7, 8}),
         false, true, 0},
        {"10 bytes: no transfer header", std::vector<std::uint8_t>(10, 0), false, true, 0},
        {"empty transfer", {}, false, true, 0},
    };
    for (const Case& c : cases) {
        // A fresh bench for each case keeps the queue count and the violations of one case out of
        // the next.
        EngineBench p;
        // Only accept() is called, never run(), so a taken MPDU is still in the FIFO when queued()
        // is checked.
        const TxAcceptance a = p.engine.accept(c.bytes);
        EXPECT_EQ(a.accepted, c.taken) << c.name << ": " << a.refusal;
        EXPECT_EQ(p.engine.queued(), c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(!p.violations().empty(), c.violation) << c.name;
        if (c.taken) {
            // Must be an ASSERT: the next line indexes the first accepted MPDU.
            ASSERT_EQ(p.accepted().size(), 1u) << c.name;
            EXPECT_EQ(p.accepted()[0].size(), c.length) << c.name;
        }
    }
}

// Flags that contradict the frame are recorded as exactly one violation and don't by themselves
// cause a drop. The two cases that are dropped are marked for encryption and have no key, and that
// drop adds no violation of its own.
TEST(TxEngineChecks, InconsistentFlagsAreRecordedButTheFrameIsTaken) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* violation;
        bool taken = true;  // false: marked for encryption, and no key is held
    };
    std::vector<std::uint8_t> seqSet = body(header(0x08, 0x01, kPeer), 10);
    // 0x50 puts 5 in the sequence number and leaves fragment 0, giving the "host sequence number
    // 5" searched for below.
    seqSet[22] = 0x50;
    std::vector<std::uint8_t> badTkip = header(0x08, 0x41, kPeer);
    // Byte 1 is 0x00 where the IV rule for a first byte of 0x00 demands 0x20.
    for (std::uint8_t b : {0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00}) badTkip.push_back(b);
    const std::vector<Case> cases = {
        {"encrypt flag without Protected bit",
         transfer(body(header(0x08, 0x01, kPeer), 10), 3, 0x41, kTxClassWepTkip), "disagree", false},
        {"Protected bit without encrypt flag", transfer(body(header(0x08, 0x41, kPeer), 10)), "disagree"},
        {"host sequence number", transfer(seqSet), "host sequence number 5"},
        {"no-ACK flag on a unicast frame", transfer(body(header(0x08, 0x01, kPeer), 10), 3, 0x03),
         "no-acknowledgement flag 1"},
        {"group frame without the no-ACK flag", transfer(body(header(0x08, 0x01, kBroadcast), 10)),
         "no-acknowledgement flag 0"},
        {"TKIP IV byte 1 wrong", transfer(badTkip, 3, 0x41, kTxClassWepTkip), "TKIP IV byte 1", false},
    };
    for (const Case& c : cases) {
        EngineBench p;
        EXPECT_EQ(p.engine.accept(c.bytes).accepted, c.taken) << c.name;
        const std::vector<std::string> v = p.violations();
        // The exact count matters: a second violation for the same transfer would mean one
        // inconsistency was reported twice or another check fired by mistake. It also guards the
        // index below.
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_NE(v[0].find(c.violation), std::string::npos) << c.name << ": " << v[0];
    }
}

TEST(TxEngineChecks, ThePlcpLengthBytesAreComparedWithTheDevicesOwnFigure) {
    struct Case {
        std::uint8_t rateCode;
        std::size_t mpduLength;  // with FCS
        std::uint16_t plcp;
        std::uint8_t service;
        bool noted;
    };
    // For 11 Mb/s the length is the air time in microseconds, rounded up. 1536 bytes are 12288
    // bits, 1117.09 us, so 1118; that covers 12298 bits, 10 more than needed. An excess of 8 or
    // more could be read as one extra byte, so the extension bit 0x80 in the service field has to
    // say it isn't there.
    const std::vector<Case> cases = {
        {0x03, 1536, 1118, 0x80, false},  // 8 x 1536 = 11 x 1117 + 1: length extension
        {0x03, 1540, 1120, 0x00, false},  // 12320 = 11 x 1120: no rounding, no extension
        {0x03, 1536, 1118, 0x00, true},   // extension bit missing
        {0x03, 1536, 1117, 0x80, true},
        {0x00, 100, 800, 0x00, false},
        {0x01, 100, 400, 0x00, false},
        {0x02, 100, 146, 0x00, false},    // 1600 / 11 rounded up
        {0x1B, 100, 133, 0x00, false},    // 6 Mb/s: 800 / 6, remainder dropped
        {0x1C, 100, 14, 0x00, false},     // 54 Mb/s
    };
    for (const Case& c : cases) {
        EngineBench p;
        // Built by hand because transfer() doesn't set the PLCP length and service fields.
        TxTransferHeader h;
        h.rateCode = c.rateCode;
        h.flags = kTxFlagNewAccess;
        h.queueClass = kTxClassNone;
        h.mpduLength = static_cast<std::uint16_t>(c.mpduLength);
        h.plcpLength = c.plcp;
        h.service = c.service;
        // The 28 bytes taken off are the 24-byte MAC header and the 4-byte FCS, so that mpduLength
        // matches what is carried and the PLCP figure is the only thing that can disagree.
        ASSERT_TRUE(p.engine.accept(encodeTxTransfer(h, body(header(0x08, 0x01, kPeer), c.mpduLength - 28))).accepted);
        bool noted = false;
        for (const TraceEntry& e : p.trace.entries())
            if (e.kind == TraceKind::TxFrame && e.text.starts_with("PLCP length")) noted = true;
        EXPECT_EQ(noted, c.noted) << int(c.rateCode) << " " << c.mpduLength << " " << c.plcp;
        // A disagreeing PLCP figure is only noted in the trace as a TxFrame entry; the frame is
        // accepted and no violation is raised.
        EXPECT_TRUE(p.violations().empty());
    }
}

TEST(TxEngineSequence, FragmentsShareTheirMsduNumberAndPsPollGetsNone) {
    EngineBench p;
    // Running after each accept empties the FIFO, so seven frames can pass although it holds only
    // a few at a time. An ASSERT that fails here leaves the lambda, not the test.
    auto send = [&](const std::vector<std::uint8_t>& mpdu, std::uint8_t flags = kTxFlagNewAccess) {
        ASSERT_TRUE(p.engine.accept(transfer(mpdu, 3, flags)).accepted);
        p.engine.run(nullptr, p.conditions);  // no medium: the FIFO empties
    };
    // Flags 0x05 include More Fragments (0x04). A fragment number of 0 starts a new sequence
    // number; a higher one reuses the number of its MSDU.
    send(body(header(0x08, 0x05, kPeer, 0), 10));  // MSDU A: fragments 0, 1, 2
    send(body(header(0x08, 0x05, kPeer, 1), 10));
    // Placed between two fragments on purpose: the PS-Poll must neither take a number nor make the
    // engine forget the one that fragment 2 still needs.
    std::vector<std::uint8_t> psPoll = {0xA4, 0x10, 0x05, 0xC0};
    psPoll.insert(psPoll.end(), kPeer.begin(), kPeer.end());
    psPoll.insert(psPoll.end(), kOwn.begin(), kOwn.end());
    send(psPoll, kTxFlagNewAccess | kTxFlagPsPoll);
    send(body(header(0x08, 0x01, kPeer, 2), 10));
    send(body(header(0xB0, 0x00, kPeer, 0), 6));   // management frame: MSDU B
    // Frame type 0x88 carries two bytes of QoS control after the header, and the low four bits of
    // the first are the TID.
    std::vector<std::uint8_t> qos = header(0x88, 0x01, kPeer, 0);
    qos.push_back(5);  // TID 5: a counter of its own
    qos.push_back(0);
    send(body(qos, 10));
    send(body(header(0x08, 0x01, kPeer, 0), 10));  // MSDU C

    const auto a = p.accepted();
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(sequenceOf(a[0]), 0);
    EXPECT_EQ(sequenceOf(a[1]), 0);
    EXPECT_EQ(a[1][22] & 0x0F, 1);  // the fragment number stays
    // Compared as a whole, since its bytes end at 16 and sequenceOf() would read past them.
    EXPECT_EQ(a[2], psPoll);        // untouched
    EXPECT_EQ(sequenceOf(a[3]), 0);
    EXPECT_EQ(sequenceOf(a[4]), 1);
    EXPECT_EQ(sequenceOf(a[5]), 0);
    // The QoS frame starts at 0 in its own counter, and MSDU C then gets 2, so the QoS frame
    // hasn't advanced the shared one.
    EXPECT_EQ(sequenceOf(a[6]), 2);
    EXPECT_EQ(p.engine.nextSequence(), 3);
    EXPECT_TRUE(p.violations().empty());
}

// The engine on a medium (in virtual time unless asked), with a peer that
// may acknowledge.
struct EngineOnAir : air::Radio, TxAir {
    EngineOnAir() : EngineOnAir(ClockMode::Virtual) {}
    // The mode given here replaces the member's default initializer. The clock is declared before
    // the members that are built from it, so it is ready when the medium takes it.
    explicit EngineOnAir(ClockMode mode) : clock(mode) {
        // One value for each of the four queues. A retry limit of 2 means up to three attempts.
        // The AIFS of 50 us is SIFS 10 plus two 20-us slots, and a first backoff is 0 to 15 slots.
        bench.conditions.retryLimit = {2, 2, 2, 2};
        bench.conditions.aifsUs = {50, 50, 50, 50};
        bench.conditions.cwMin = {15, 15, 15, 15};
        bench.conditions.cwMax = {1023, 1023, 1023, 1023};
        id = medium.attach(*this, "sta");
        medium.tune(id, air::AirBand::Band24, 6);
        // The peer needs the medium and its own id to send ACKs. Both radios have to be on the
        // same band and channel to hear each other.
        peer.medium = &medium;
        peer.id = medium.attach(peer, "peer");
        medium.tune(peer.id, air::AirBand::Band24, 6);
    }
    // Stops the medium while the members its callbacks use still exist. The peer is declared after
    // the medium and so would be destroyed before it.
    ~EngineOnAir() override { medium.stop(); }

    // Radio
    void receive(const air::AirFrame& frame) override {
        // The engine has no lock of its own here, so each entry point into it takes this one.
        // std::mutex isn't recursive: the TxAir methods below are called from inside the engine
        // and must not lock it again.
        std::lock_guard<std::mutex> g(lock);
        bench.engine.heard(this, frame, bench.conditions);
    }
    // TxAir (called with `lock` held)
    Nanos now() const override { return clock.now(); }
    std::optional<Nanos> transmit(air::TxRequest r) override { return medium.transmit(id, std::move(r)); }
    Nanos busyUntil() const override { return medium.busyUntil(id); }
    Nanos responseGrace() const override { return medium.responseGrace(); }
    void wakeAt(Nanos when) override {
        // The callback takes the lock itself because it runs later, outside the engine call that
        // asked for the wake. It then lets run() decide what is due, so a wake that comes with
        // nothing to do is harmless.
        medium.callAt(when, [this] {
            std::lock_guard<std::mutex> g(lock);
            bench.engine.run(this, bench.conditions);
        });
    }

    // Accepting and running under one lock keeps a delivery or a wake from slipping in between. If
    // an earlier frame is still in progress, the new one waits in the FIFO for a later run.
    void send(const std::vector<std::uint8_t>& t) {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_TRUE(bench.engine.accept(t).accepted);
        bench.engine.run(this, bench.conditions);
    }
    std::size_t queued() {
        std::lock_guard<std::mutex> g(lock);
        return bench.engine.queued();
    }
    // Matches the first frame control byte, which holds type and subtype, and the sender's id.
    // Frames with the same type from another radio are left out, and retransmissions count as
    // separate frames.
    std::vector<air::AirFrame> heardByPeer(std::uint8_t fc) {
        std::vector<air::AirFrame> out;
        for (const air::AirFrame& f : peer.frames())
            if (f.from == id && (f.bytes[0] == fc)) out.push_back(f);
        return out;
    }

    Clock clock{ClockMode::Virtual};
    air::testing::CountedThread counted{clock};
    std::mutex lock;
    EngineBench bench;
    air::Medium medium{clock, 7};
    air::RadioId id = 0;
    air::testing::RecordingRadio peer;
};

// Follows one exchange from the transfer to the counter: framing, FCS, rate, air time, access
// delay, and then the ACK that empties the queue without a report.
TEST(TxEngineOnAir, AcknowledgedUnicastGoesOutOnceWithItsFcsAndAirTime) {
    EngineOnAir rig;
    rig.peer.ackAs = kPeer;
    const std::vector<std::uint8_t> mpdu = body(header(0x08, 0x01, kPeer), 100);
    const Nanos t0 = rig.clock.now();
    // 0x23 is rate code 3 with the short-preamble bit 0x20.
    rig.send(transfer(mpdu, 0x23));  // 11 Mb/s, short preamble
    rig.clock.sleepFor(10 * kNanosPerMilli);
    const auto frames = rig.heardByPeer(0x08);
    ASSERT_EQ(frames.size(), 1u);
    const air::AirFrame& f = frames[0];
    ASSERT_EQ(f.bytes.size(), mpdu.size() + 4);
    EXPECT_TRUE(frameCheckGood(f.bytes));
    // The FCS goes out with its lowest byte first. The top byte is widened before the shift by 24,
    // since as a plain int a set top bit would overflow.
    EXPECT_EQ(frameCheckSequence(std::span<const std::uint8_t>(f.bytes).first(mpdu.size())),
              static_cast<std::uint32_t>(f.bytes[124] | (f.bytes[125] << 8) | (f.bytes[126] << 16) |
                                         (static_cast<std::uint32_t>(f.bytes[127]) << 24)));
    // Rates on the medium count in units of 500 kb/s, so 22 is 11 Mb/s.
    EXPECT_EQ(f.rate, 22);
    EXPECT_TRUE(f.shortPreamble);
    // 96 us of preamble and header, then 8 x 128 / 11 us rounded up.
    EXPECT_EQ(f.end - f.start, air::airTime(128, 22, true, air::AirBand::Band24));
    EXPECT_EQ(f.end - f.start, (96 + 94) * kNanosPerMicro);
    // AIFS 50 us after the idle channel, plus whole 20-us slots.
    EXPECT_GE(f.start, t0 + 50 * kNanosPerMicro);
    EXPECT_EQ((f.start - t0 - 50 * kNanosPerMicro) % (20 * kNanosPerMicro), 0);
    EXPECT_EQ(rig.queued(), 0u);
    EXPECT_TRUE(rig.bench.reports.empty());
    // The counter at 0x6A0 goes up once for an MPDU whose ACK arrived; the tests below read 0x6CC
    // for retransmissions and 0x6E4 for frames given up.
    EXPECT_EQ(rig.bench.counters.value(0x6A0), 1u);
}

TEST(TxEngineOnAir, TheNextFragmentFollowsSifsAfterTheAck) {
    EngineOnAir rig;
    rig.peer.ackAs = kPeer;
    // The More Fragments bit in 0x05 announces the next transfer as part of the same burst, so it
    // may follow without a new AIFS and backoff.
    rig.send(transfer(body(header(0x08, 0x05, kPeer, 0), 40)));
    rig.send(transfer(body(header(0x08, 0x01, kPeer, 1), 20)));
    rig.clock.sleepFor(10 * kNanosPerMilli);
    const auto frames = rig.heardByPeer(0x08);
    ASSERT_EQ(frames.size(), 2u);
    const Nanos sifs = air::sifs(air::AirBand::Band24);
    // The ACK is 14 bytes at 1 Mb/s with a long preamble: 192 + 112 = 304 us. With a SIFS of 10 us
    // on both sides, the second fragment starts 324 us after the first ends, to the nanosecond.
    const Nanos ackEnd = frames[0].end + sifs + air::airTime(14, 2, false, air::AirBand::Band24);
    EXPECT_EQ(frames[1].start, ackEnd + sifs);
    EXPECT_EQ(sequenceOf(frames[1].bytes), sequenceOf(frames[0].bytes));
}

TEST(TxEngineOnAir, UnansweredUnicastIsRetriedWithRetryBitThenReported) {
    // Two limits show that the attempt count follows the setting and isn't fixed. The peer's ackAs
    // is left unset, so nothing answers.
    for (std::uint8_t limit : {2, 8}) {
        EngineOnAir rig;
        rig.bench.conditions.retryLimit = {limit, limit, limit, limit};
        rig.send(transfer(body(header(0x08, 0x01, kPeer), 20)));
        rig.clock.sleepFor(50 * kNanosPerMilli);
        const auto frames = rig.heardByPeer(0x08);
        // The limit counts retransmissions, so the first attempt comes on top: 3 frames for 2, and
        // 9 for 8.
        ASSERT_EQ(frames.size(), 1u + limit);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ((frames[k].bytes[1] & 0x08) != 0, k > 0) << k;  // Retry on retransmissions
            // The Retry bit lies inside the bytes the FCS covers, so the check value has to be
            // computed anew once the bit is set. One carried over from the first attempt would
            // fail here.
            EXPECT_TRUE(frameCheckGood(frames[k].bytes)) << k;
            EXPECT_EQ(sequenceOf(frames[k].bytes), 0) << k;
            if (k > 0) {
                EXPECT_GT(frames[k].start, frames[k - 1].end + air::sifs(air::AirBand::Band24)) << k;
            }
        }
        ASSERT_EQ(rig.bench.reports.size(), 1u);
        // A 12-byte report with the receiver's address in bytes 4 to 9. There is one for the MPDU,
        // not one for each failed attempt.
        const Report expected = {0x01, 0xA0, 0, 0, kPeer[0], kPeer[1], kPeer[2], kPeer[3], kPeer[4], kPeer[5], 1, 0};
        EXPECT_EQ(rig.bench.reports.front(), expected);
        EXPECT_EQ(rig.bench.counters.value(0x6CC), limit);
        EXPECT_EQ(rig.bench.counters.value(0x6E4), 1u);
        EXPECT_EQ(rig.queued(), 0u);
    }
}

// The ACK counts on the times the medium stamped on it: one sent by a slow
// peer on the real clock (stamped SIFS after the frame, delivered late)
// ends the exchange at once; one stamped past the window never does, in
// either mode.
TEST(TxEngineOnAir, TheAckWindowIsJudgedOnStampedTimesOnBothClocks) {
    // The window lets the ACK end up to one slot late. At 1 Mb/s it is due to end 10 + 304 = 314
    // us after the frame and still counts at 334 us.
    const Nanos slot = 20 * kNanosPerMicro;  // AIFS 50 us: 20-us slots
    struct Case {
        const char* what;
        ClockMode mode;
        // Slowness holds up the peer's answer without moving its stamp, while lateBy moves the
        // stamp itself. Only the second may cost the sender its ACK.
        std::chrono::microseconds slowness;
        Nanos lateBy;  // past SIFS, stamped as an ordinary request
        bool acknowledged;
    };
    // The two virtual cases pin the edge to the nanosecond: ending exactly at the window's end
    // counts, and 1 ns later does not. On the real clock a whole microsecond is used.
    const Case cases[] = {
        {"real clock, the peer answers 500 us late", ClockMode::Real, std::chrono::microseconds(500), 0, true},
        {"real clock, stamped to end 1 us past the window", ClockMode::Real, {}, slot + kNanosPerMicro, false},
        {"virtual time, ends as the window ends", ClockMode::Virtual, {}, slot, true},
        {"virtual time, ends 1 ns past the window", ClockMode::Virtual, {}, slot + 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EngineOnAir rig(k.mode);
        rig.peer.ackAs = kPeer;
        rig.peer.ackSlowness = k.slowness;
        rig.peer.ackLateBy = k.lateBy;
        rig.send(transfer(body(header(0x08, 0x01, kPeer), 20)));  // 11 Mb/s; the ACK at 1 Mb/s
        // Room for three attempts, each waiting out the real clock's grace.
        rig.clock.sleepFor(150 * kNanosPerMilli);
        const auto frames = rig.heardByPeer(0x08);
        // Counted from the trace, because the peer does send an ACK in the rejected cases too;
        // what matters is whether the engine took it.
        std::size_t acknowledged = 0;
        for (const TraceEntry& e : rig.bench.trace.entries())
            if (e.kind == TraceKind::TxFrame && e.text == "acknowledged") ++acknowledged;
        EXPECT_EQ(rig.queued(), 0u);
        if (k.acknowledged) {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].bytes[1] & 0x08, 0);  // no Retry bit
            EXPECT_EQ(acknowledged, 1u);
            EXPECT_EQ(rig.bench.counters.value(0x6A0), 1u);
            EXPECT_EQ(rig.bench.counters.value(0x6CC), 0u);
            EXPECT_TRUE(rig.bench.reports.empty());
        } else {
            // A late ACK must be treated as no ACK at all, so the frame runs through all its
            // attempts and ends in a report.
            EXPECT_EQ(frames.size(), 3u);  // 1 + retry limit 2
            EXPECT_EQ(acknowledged, 0u);
            EXPECT_EQ(rig.bench.counters.value(0x6E4), 1u);
            EXPECT_EQ(rig.bench.reports.size(), 1u);
        }
    }
}

// An exchange ends when its ACK is delivered, which on the real clock can
// be late; the next frame's AIFS and backoff still count from the ACK's
// stamped end, and the frame is stamped where its access ended, so the
// 500 us the peer's thread took (here a wait in virtual time, so the run
// repeats) never show between the frames.
TEST(TxEngineOnAir, ALateAckDoesNotStretchTheIdleTimeBeforeTheNextFrame) {
    EngineOnAir rig;
    rig.peer.ackAs = kPeer;
    // The delay elapses on the rig's clock before the answer goes out.
    rig.peer.ackClockDelay = 500 * kNanosPerMicro;
    rig.send(transfer(body(header(0x08, 0x01, kPeer), 20)));
    // Queued while the first exchange is still open, so its access can only begin once that
    // exchange has ended.
    rig.send(transfer(body(header(0x08, 0x01, kPeer), 20)));
    rig.clock.sleepFor(100 * kNanosPerMilli);
    const auto frames = rig.heardByPeer(0x08);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(rig.bench.counters.value(0x6CC), 0u);  // both acknowledged at the first attempt
    const Nanos sifs = air::sifs(air::AirBand::Band24);
    const Nanos ackEnd = frames[0].end + sifs + air::airTime(14, 2, false, air::AirBand::Band24);
    // AIFS 50 us, then 0 to 15 slots of 20 us.
    EXPECT_GE(frames[1].start, ackEnd + 50 * kNanosPerMicro);
    // The upper bound is the real check: 50 + 15 x 20 = 350 us after the stamped end of the ACK is
    // the longest wait the first contention window allows.
    EXPECT_LE(frames[1].start, ackEnd + (50 + 15 * 20) * kNanosPerMicro);
}

TEST(TxEngineOnAir, GroupAndNoAckFramesMakeOneAttemptAndTheNextFrameFollows) {
    EngineOnAir rig;
    // Neither frame expects an ACK, so each ends with its own air time. The different frame types
    // let the peer's records be told apart.
    rig.send(transfer(body(header(0x08, 0x01, kBroadcast), 20), 0x1B, kTxFlagNewAccess | kTxFlagNoAck));
    rig.send(transfer(body(header(0x40, 0x00, kBroadcast), 8), 1, kTxFlagNewAccess | kTxFlagNoAck));
    rig.clock.sleepFor(20 * kNanosPerMilli);
    const auto data = rig.heardByPeer(0x08);
    const auto probe = rig.heardByPeer(0x40);
    ASSERT_EQ(data.size(), 1u);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(data[0].rate, 12);  // 6 Mb/s
    EXPECT_EQ(data[0].end - data[0].start, air::airTime(data[0].bytes.size(), 12, false, air::AirBand::Band24));
    // The second frame still contends for the channel: at least one AIFS passes after the first
    // ends, but no ACK wait.
    EXPECT_GE(probe[0].start, data[0].end + 50 * kNanosPerMicro);
    // Data frames without QoS and management frames draw from the same counter.
    EXPECT_EQ(sequenceOf(probe[0].bytes), 1);
    EXPECT_TRUE(rig.bench.reports.empty());
}

TEST(TxEngineOnAir, HoldsWhileNotAllowedToTransmit) {
    EngineOnAir rig;
    rig.peer.ackAs = kPeer;
    // Set before anything is sent, so the engine can't have a frame under way yet.
    rig.bench.conditions.transmitAllowed = false;
    rig.send(transfer(body(header(0x08, 0x01, kPeer), 20)));
    rig.clock.sleepFor(20 * kNanosPerMilli);
    EXPECT_TRUE(rig.heardByPeer(0x08).empty());
    EXPECT_EQ(rig.queued(), 1u);
    {
        // The lock is needed because medium callbacks read the conditions. Nothing here calls
        // run() afterwards: the engine has to notice the change through a wake it requested while
        // holding, and the frame must be out within 5 ms.
        std::lock_guard<std::mutex> g(rig.lock);
        rig.bench.conditions.transmitAllowed = true;
    }
    rig.clock.sleepFor(5 * kNanosPerMilli);
    EXPECT_EQ(rig.heardByPeer(0x08).size(), 1u);
    EXPECT_EQ(rig.queued(), 0u);
}

TEST(TxEngineOnAir, TsharkReadsTheNumbersRetryBitsAndFcsOfTheCapture) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::string path = ::testing::TempDir() + "tx_engine_capture.pcap";
    auto writer = std::make_shared<air::PcapWriter>(path);
    {
        // The inner scope ends the rig, and with it the medium, before the capture is flushed and
        // read, so no frame can still be added. The shared pointer keeps the writer alive beyond
        // it.
        EngineOnAir rig;
        rig.medium.setCapture(writer, "peer");
        rig.peer.ackAs = kPeer;
        // The peer acknowledges only frames for kPeer, so this address gets no answer. With a
        // retry limit of 1 its frame goes out twice.
        const Mac stranger = {0x02, 0x00, 0x00, 0x00, 0x09, 0x09};
        rig.bench.conditions.retryLimit = {1, 1, 1, 1};
        rig.send(transfer(body(header(0x08, 0x05, kPeer, 0), 40)));  // one MSDU in two fragments
        rig.send(transfer(body(header(0x08, 0x01, kPeer, 1), 20)));
        rig.clock.sleepFor(10 * kNanosPerMilli);
        rig.send(transfer(body(header(0xB0, 0x00, kPeer), 6)));       // management: the next number
        rig.send(transfer(body(header(0x08, 0x01, stranger), 10)));   // never acknowledged: sent twice
        rig.clock.sleepFor(20 * kNanosPerMilli);
    }
    writer->flush();
    // The filter on the transmitter address drops the peer's ACKs, which carry no such field.
    // Checksum checking has to be switched on, or the last column would not report a result.
    const auto lines = air::testing::tshark(
        path, "-o wlan.check_checksum:TRUE -Y \"wlan.ta == 02:00:00:aa:bb:01\" -T fields -e wlan.fc.type_subtype "
              "-e wlan.seq -e wlan.frag -e wlan.fc.retry -e wlan.fcs.status");
    // Columns are type, sequence number, fragment, Retry and FCS status, where 1 means good. Both
    // fragments have number 0, the management frame 1, and the last two rows are number 2 sent
    // first and then again with Retry set.
    const std::vector<std::string> expected = {"0x0020\t0\t0\t0\t1", "0x0020\t0\t1\t0\t1",
                                               "0x000b\t1\t0\t0\t1", "0x0020\t2\t0\t0\t1",
                                               "0x0020\t2\t0\t1\t1"};
    EXPECT_EQ(lines, expected);
    // After a failure the capture stays on disk for inspection.
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

// A peer that answers an RTS to kPeer with a CTS to its sender, SIFS after.
struct CtsResponder : air::Radio {
    void receive(const air::AirFrame& f) override {
        // An RTS is 20 bytes with its FCS: frame control, duration, receiver at offset 4,
        // transmitter at offset 10. The size is tested first, so the address comparison stays
        // inside the frame.
        const bool rtsToPeer = f.bytes.size() == 20 && f.bytes[0] == 0xB4 &&
                               std::equal(kPeer.begin(), kPeer.end(), f.bytes.begin() + 4);
        if (!answer || !rtsToPeer) return;
        // The CTS names the RTS sender as its receiver and has duration 0. With the FCS it is 14
        // bytes, the size the timing checks use.
        std::vector<std::uint8_t> cts = {0xC4, 0, 0, 0};
        cts.insert(cts.end(), f.bytes.begin() + 10, f.bytes.begin() + 16);
        appendFrameCheck(cts);
        air::TxRequest r;
        r.bytes = std::move(cts);
        r.rate = f.rate;
        // Timed from the stamped end of the RTS and not from the current time, so a late delivery
        // to this radio doesn't shift the answer.
        r.at = f.end + air::sifs(air::AirBand::Band24);
        medium->transmit(id, std::move(r));
    }
    air::Medium* medium = nullptr;
    air::RadioId id = 0;
    // Cleared by the test to make an RTS go unanswered.
    bool answer = true;
};

// Duration is little-endian in bytes 2 and 3 and counts microseconds. The checks below compare it
// with "at least", since it is a whole number while the times are in nanoseconds.
std::uint16_t durationOf(const air::AirFrame& f) { return static_cast<std::uint16_t>(f.bytes[2] | (f.bytes[3] << 8)); }

TEST(TxEngineOnAir, RtsCtsAndCtsToSelfGoBeforeTheFrameAndTsharkReadsThem) {
    const bool tshark = air::testing::haveTshark();
    const std::string path = ::testing::TempDir() + "tx_engine_protection.pcap";
    auto writer = std::make_shared<air::PcapWriter>(path);
    // Declared before the rig and therefore destroyed after it, so the medium never holds a radio
    // that is gone.
    CtsResponder responder;
    EngineOnAir rig;
    rig.medium.setCapture(writer, "peer");
    responder.medium = &rig.medium;
    responder.id = rig.medium.attach(responder, "cts");
    rig.medium.tune(responder.id, air::AirBand::Band24, 6);
    rig.peer.ackAs = kPeer;
    rig.bench.conditions.basicRates = 0x0C;  // 5.5 and 11 Mb/s: protection at 5.5
    rig.send(transfer(body(header(0x08, 0x01, kPeer), 60), 0x03, kTxFlagNewAccess | kTxFlagRtsCts));
    rig.send(transfer(body(header(0x08, 0x01, kBroadcast), 30), 0x1B,
                      kTxFlagNewAccess | kTxFlagNoAck | kTxFlagCtsToSelf));
    rig.clock.sleepFor(10 * kNanosPerMilli);

    const Nanos sifs = air::sifs(air::AirBand::Band24);
    const auto rts = rig.heardByPeer(0xB4);
    // The responder's CTS starts with the same byte, but heardByPeer() keeps only frames from the
    // engine's radio, which leaves the CTS-to-self.
    const auto ctsSelf = rig.heardByPeer(0xC4);
    const auto data = rig.heardByPeer(0x08);
    ASSERT_EQ(rts.size(), 1u);
    ASSERT_EQ(ctsSelf.size(), 1u);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), rts[0].bytes.begin() + 4));
    EXPECT_TRUE(std::equal(kOwn.begin(), kOwn.end(), rts[0].bytes.begin() + 10));
    // 11 half-megabits are 5.5 Mb/s, although the data frame itself goes at 11 Mb/s.
    EXPECT_EQ(rts[0].rate, 11);
    // The data follows SIFS after the CTS (RTS end + SIFS + CTS air time).
    EXPECT_EQ(data[0].start, rts[0].end + sifs + air::airTime(14, 11, false, air::AirBand::Band24) + sifs);
    EXPECT_EQ(data[0].bytes[1] & 0x08, 0);  // a first transmission of the MPDU
    // The RTS reserves the channel to the end of the ACK.
    const Nanos ackEnd = data[0].end + sifs + air::airTime(14, 2, false, air::AirBand::Band24);
    EXPECT_GE(static_cast<Nanos>(durationOf(rts[0])) * kNanosPerMicro, ackEnd - rts[0].end);
    // CTS-to-self: to the own address, then the group frame SIFS after; its
    // Duration covers that frame.
    EXPECT_TRUE(std::equal(kOwn.begin(), kOwn.end(), ctsSelf[0].bytes.begin() + 4));
    EXPECT_EQ(data[1].start, ctsSelf[0].end + sifs);
    EXPECT_GE(static_cast<Nanos>(durationOf(ctsSelf[0])) * kNanosPerMicro, data[1].end - ctsSelf[0].end);
    EXPECT_TRUE(rig.bench.reports.empty());

    // Without a CTS the RTS is the failed attempt: sent 1 + limit times, the
    // frame never, then the peer report.
    responder.answer = false;
    rig.send(transfer(body(header(0x08, 0x01, kPeer), 60), 0x03, kTxFlagNewAccess | kTxFlagRtsCts));
    rig.clock.sleepFor(20 * kNanosPerMilli);
    // One RTS from the exchange above and three new ones, 1 + retry limit 2. The data count below
    // stays at 2, so the protected frame itself was never sent.
    EXPECT_EQ(rig.heardByPeer(0xB4).size(), 1u + 3u);
    EXPECT_EQ(rig.heardByPeer(0x08).size(), 2u);
    EXPECT_EQ(rig.bench.reports.size(), 1u);
    rig.medium.detach(responder.id);
    writer->flush();

    // Placed after the timing checks, so without tshark only the reading of the capture is
    // skipped.
    if (!tshark) GTEST_SKIP() << "tshark not installed";
    // Stops after the first six packets, which leaves out the unanswered RTS attempts at the end
    // of the capture.
    const auto lines = air::testing::tshark(
        path, "-o wlan.check_checksum:TRUE -c 6 -T fields -e wlan.fc.type_subtype -e wlan.ra -e wlan.fcs.status");
    // The order on the air: RTS, CTS, data, ACK, CTS-to-self, group frame. CTS, ACK and
    // CTS-to-self all name the own address as receiver.
    const std::vector<std::string> expected = {
        "0x001b\t02:00:00:00:01:01\t1", "0x001c\t02:00:00:aa:bb:01\t1", "0x0020\t02:00:00:00:01:01\t1",
        "0x001d\t02:00:00:aa:bb:01\t1", "0x001c\t02:00:00:aa:bb:01\t1", "0x0020\tff:ff:ff:ff:ff:ff\t1"};
    EXPECT_EQ(lines, expected);
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

// ---- the adapter's bulk-out pipe ------------------------------------------------

std::vector<std::uint8_t> serialCommand(std::uint32_t value) {
    // Three leading words and then one 16-bit word for each of the 24 bits, highest bit first. A
    // set bit becomes 0x18 and a clear one 0x10, for 54 bytes in all.
    std::vector<std::uint8_t> c;
    test::put16(c, kCmdRfSerial);
    test::put16(c, kRfSerialMode);
    test::put16(c, 24);
    for (int i = 23; i >= 0; --i) test::put16(c, static_cast<std::uint16_t>(0x10 | (((value >> i) & 1) << 3)));
    return c;
}

struct BulkOutRig : test::AdapterRig {
    BulkOutRig() {
        // The firmware has to run before the registers are written. Checks in this constructor use
        // EXPECT, since an ASSERT needs a function returning void and can't be used here.
        bootFirmware();
        // The own address is stored as three little-endian halves: 0x0002, 0xAA00 and 0x01BB.
        // Addresses here are the register offset plus 0x9000, so 0x9610 is 0x610 and 0x9060 is
        // 0x60.
        EXPECT_EQ(command(test::writeCommand({{0x9612, static_cast<std::uint16_t>(kOwn[2] | (kOwn[3] << 8))},
                                              {0x9610, static_cast<std::uint16_t>(kOwn[0] | (kOwn[1] << 8))},
                                              {0x9616, 0},
                                              {0x9614, static_cast<std::uint16_t>(kOwn[4] | (kOwn[5] << 8))},
                                              {0x9062, 0},
                                              {0x9060, 0x20}})),  // transmitter on (0x60)
                  STATUS_SUCCESS);
        device->attachMedium(medium, "sta");
        peer.medium = &medium;
        peer.id = medium.attach(peer, "peer");
        medium.tune(peer.id, air::AirBand::Band24, 11);
        // The device is tuned through its RF chip by a command, while the peer is tuned directly
        // on the medium. Both must end up on channel 11 or no frame is heard.
        EXPECT_EQ(command(serialCommand(0x0199E0)), STATUS_SUCCESS);  // RF type 7, channel 11
        clock.sleepFor(kNanosPerMilli);
    }
    // The device belongs to the base class and outlives the medium declared here, so it has to let
    // go of it first. The peer leaves before the medium stops.
    ~BulkOutRig() {
        device->detachMedium();
        medium.detach(peer.id);
        medium.stop();
    }
    // Blocks until the transfer completes. Success says only that the device took the bytes out of
    // the pipe; the frame may be dropped, still held or never acknowledged. With a full FIFO the
    // wait lasts until there is room.
    NTSTATUS bulkOut(const std::vector<std::uint8_t>& bytes) {
        usb::test::Request r(bytes.size());
        std::copy(bytes.begin(), bytes.end(), r.buffer.begin());
        r.transfer(pipes[0].PipeHandle, false, bytes.size());
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        return r.wait();
    }

    air::Medium medium{clock, 3};
    air::testing::RecordingRadio peer;
};

TEST(SimAdapterBulkOut, FramesGoOnTheAirNumberedAndBrokenTransfersStillComplete) {
    BulkOutRig rig;
    // Group frames need no ACK, so each transfer puts exactly one frame on the air and the counts
    // below are exact.
    const auto group = transfer(body(header(0x08, 0x01, kBroadcast), 30), 3, kTxFlagNewAccess | kTxFlagNoAck);
    ASSERT_EQ(rig.bulkOut(group), STATUS_SUCCESS);
    ASSERT_EQ(rig.bulkOut(group), STATUS_SUCCESS);
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.peer.frames().size() == 2; }));
    EXPECT_TRUE(rig.device->violations().empty());
    // A wrong MPDU length is recorded and the frame still goes out; a
    // transfer too short for its header and a frame to encrypt without a
    // key go nowhere. All complete with success.
    EXPECT_EQ(rig.bulkOut(transfer(body(header(0x08, 0x01, kPeer), 30), 3, 1, kTxClassNone, 2)), STATUS_SUCCESS);
    EXPECT_EQ(rig.bulkOut(std::vector<std::uint8_t>(5, 0x08)), STATUS_SUCCESS);
    std::vector<std::uint8_t> ccmp = header(0x08, 0x41, kPeer);
    for (std::uint8_t b : {0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00}) ccmp.push_back(b);
    EXPECT_EQ(rig.bulkOut(transfer(body(ccmp, 20), 0x1B, 0x41, kTxClassCcmp)), STATUS_SUCCESS);
    ASSERT_EQ(rig.bulkOut(group), STATUS_SUCCESS);
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.peer.frames().size() == 4; }));
    // Extra time after the fourth frame, so that one sent by mistake would show up in the count.
    rig.clock.sleepFor(10 * kNanosPerMilli);
    const auto frames = rig.peer.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].channel, 11);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // Numbers run 0 to 3 without a gap although two transfers in between were dropped: a
        // dropped transfer uses up no number.
        EXPECT_EQ(sequenceOf(frames[k].bytes), k) << k;
        EXPECT_TRUE(frameCheckGood(frames[k].bytes)) << k;
        EXPECT_EQ(frames[k].bytes[1] & 0x40, 0) << k;  // nothing protected went out
    }
    EXPECT_EQ(rig.device->violations().size(), 2u);  // the MPDU length, the short transfer
}

TEST(SimAdapterBulkOut, AQuietTransmitterHoldsAndAFlushOrQueueResetEmptiesTheFifo) {
    BulkOutRig rig;
    // Clears the transmitter bit that the rig's constructor set. The FIFO still accepts frames;
    // they just don't leave.
    ASSERT_EQ(rig.command(test::writeCommand({{0x9062, 0}, {0x9060, 0}})), STATUS_SUCCESS);
    const auto bytes = transfer(body(header(0x08, 0x01, kBroadcast), 30), 3, kTxFlagNewAccess | kTxFlagNoAck);
    std::vector<std::unique_ptr<usb::test::Request>> requests;
    for (int k = 0; k < 3; ++k) {
        requests.push_back(std::make_unique<usb::test::Request>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), requests.back()->buffer.begin());
        requests.back()->transfer(rig.pipes[0].PipeHandle, false, bytes.size());
        ASSERT_EQ(requests.back()->submit(), STATUS_PENDING);
    }
    // The FIFO has room for two MPDUs, so the first two transfers complete while nothing is being
    // sent and the third stays pending.
    EXPECT_EQ(requests[0]->wait(), STATUS_SUCCESS);
    EXPECT_EQ(requests[1]->wait(), STATUS_SUCCESS);
    rig.clock.sleepFor(10 * kNanosPerMilli);
    EXPECT_EQ(rig.device->txQueued(), 2u);
    EXPECT_EQ(rig.device->txPendingTransfers(), 1u);
    // The flush (0x500 bit 5) drops the two held MPDUs; the waiting
    // transfer moves into the empty FIFO.
    ASSERT_EQ(rig.command(test::writeCommand({{0x9502, 0}, {0x9500, 0x20}})), STATUS_SUCCESS);
    EXPECT_EQ(requests[2]->wait(), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->txQueued(), 1u);
    // Dropped by the flush and not sent; the third is held as well, since the transmitter is still
    // off.
    EXPECT_TRUE(rig.peer.frames().empty());
    ASSERT_EQ(rig.command(test::writeCommand({{0x9062, 0}, {0x9060, 0x20}})), STATUS_SUCCESS);
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.peer.frames().size() == 1; }));
    rig.clock.sleepFor(10 * kNanosPerMilli);
    ASSERT_EQ(rig.peer.frames().size(), 1u);
    // Numbers are given when an MPDU enters the FIFO. The two flushed ones took 0 and 1 with them,
    // so the first frame the peer hears has 2.
    EXPECT_EQ(sequenceOf(rig.peer.frames()[0].bytes), 2);

    // A stalled transmitter holds two more; the queue reset (0x500 bit 0)
    // drops them 1 ms later, ends the stall and sends the waiting one.
    rig.device->injectFault("tx_stuck");
    requests.clear();
    for (int k = 0; k < 3; ++k) {
        requests.push_back(std::make_unique<usb::test::Request>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), requests.back()->buffer.begin());
        requests.back()->transfer(rig.pipes[0].PipeHandle, false, bytes.size());
        ASSERT_EQ(requests.back()->submit(), STATUS_PENDING);
    }
    // Transfers on the pipe complete in order, so waiting for the second covers the first.
    EXPECT_EQ(requests[1]->wait(), STATUS_SUCCESS);
    rig.clock.sleepFor(5 * kNanosPerMilli);
    EXPECT_EQ(rig.device->txPendingTransfers(), 1u);
    ASSERT_EQ(rig.command(test::writeCommand({{0x9502, 0}, {0x9500, 0x01}})), STATUS_SUCCESS);
    EXPECT_EQ(requests[2]->wait(), STATUS_SUCCESS);
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.peer.frames().size() == 2; }));
    rig.clock.sleepFor(10 * kNanosPerMilli);
    ASSERT_EQ(rig.peer.frames().size(), 2u);
    // The reset doesn't rewind the counter: the two dropped MPDUs had 3 and 4, and the survivor
    // goes out with 5.
    EXPECT_EQ(sequenceOf(rig.peer.frames()[1].bytes), 5);
    EXPECT_EQ(rig.device->txQueued(), 0u);
}

TEST(SimAdapterBulkOut, AFullFifoKeepsTheTransferPendingWhileTheTransmitterHolds) {
    BulkOutRig rig;
    // The transmitter stays switched on in the registers, so the hold comes from the injected
    // fault alone.
    rig.device->injectFault("tx_stuck");
    const auto bytes = transfer(body(header(0x08, 0x01, kBroadcast), 30), 3, kTxFlagNewAccess | kTxFlagNoAck);
    std::vector<std::unique_ptr<usb::test::Request>> requests;
    for (int k = 0; k < 3; ++k) {
        requests.push_back(std::make_unique<usb::test::Request>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), requests.back()->buffer.begin());
        requests.back()->transfer(rig.pipes[0].PipeHandle, false, bytes.size());
        ASSERT_EQ(requests.back()->submit(), STATUS_PENDING);
    }
    EXPECT_EQ(requests[0]->wait(), STATUS_SUCCESS);
    EXPECT_EQ(requests[1]->wait(), STATUS_SUCCESS);
    rig.clock.sleepFor(10 * kNanosPerMilli);
    EXPECT_EQ(rig.device->txQueued(), 2u);  // two MPDUs held in the FIFO
    EXPECT_EQ(rig.device->txPendingTransfers(), 1u);
    EXPECT_TRUE(rig.peer.frames().empty());
    rig.device->clearFaults();
    // Ending the fault lets the held MPDUs go out, which frees room for the third. Nothing is
    // lost, unlike with a flush: all three frames arrive, the last with number 2.
    EXPECT_EQ(requests[2]->wait(), STATUS_SUCCESS);
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.peer.frames().size() == 3; }));
    EXPECT_EQ(sequenceOf(rig.peer.frames()[2].bytes), 2);
}

TEST(SimAdapterBulkOut, ExhaustedRetriesComeAsAPeerReportOnTheInterruptPipe) {
    BulkOutRig rig;  // the peer does not acknowledge
    // The transfer itself succeeds even though the frame is never acknowledged. The failure
    // reaches the host only by the separate report.
    ASSERT_EQ(rig.bulkOut(transfer(body(header(0x08, 0x01, kPeer), 30))), STATUS_SUCCESS);
    std::optional<std::vector<std::uint8_t>> report = rig.report(100);
    // Must be an ASSERT, as the optional is dereferenced below.
    ASSERT_TRUE(report);
    const std::vector<std::uint8_t> expected = {0x01, 0xA0, 0,        0,        kPeer[0], kPeer[1],
                                                kPeer[2], kPeer[3], kPeer[4], kPeer[5], 1,        0};
    EXPECT_EQ(*report, expected);
    // Power-on retry limit 0 (0xB28 not written): one attempt.
    EXPECT_EQ(rig.peer.frames().size(), 1u);
}

}  // namespace
}  // namespace vx::sim
