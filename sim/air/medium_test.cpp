// The medium: who hears a frame (channel, band, sensitivity, loss,
// collisions), when (air time, the stamp of a late SIFS response), and the
// capture's record layout.
#include "sim/air/medium.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/air/air_test_support.h"
#include "sim/air/frame_builder.h"
#include "sim/air/pcap_writer.h"

namespace vx::air {
namespace {

using testing::CountedThread;
using testing::RecordingRadio;

std::vector<std::uint8_t> dataFrame(std::size_t bodyLength = 40) {
    const Mac a1{0x02, 0, 0, 0, 0, 0x02}, a2{0x02, 0, 0, 0, 0, 0x01};
    std::vector<std::uint8_t> f = managementHeader(0x08, a1, a2, a2, 1);  // data
    f.resize(f.size() + bodyLength, 0x5A);
    appendFcs(f);
    return f;
}

TxRequest request(std::uint8_t rate, std::optional<Nanos> at = std::nullopt, std::size_t body = 40) {
    TxRequest r;
    r.bytes = dataFrame(body);
    r.rate = rate;
    r.at = at;
    return r;
}

struct AirTimeCase {
    std::size_t length;
    std::uint8_t rate;
    bool shortPreamble;
    AirBand band;
    Nanos micros;
};

TEST(AirTime, PerRateAndPreamble) {
    const AirTimeCase cases[] = {
        {14, 2, false, AirBand::Band24, 192 + 112},           // ACK at 1 Mb/s, long preamble
        {14, 4, true, AirBand::Band24, 96 + 56},              // 2 Mb/s, short preamble
        {100, 11, false, AirBand::Band24, 192 + 146},         // 5.5 Mb/s: ceil(800 / 5.5)
        {100, 22, false, AirBand::Band24, 192 + 73},          // 11 Mb/s: ceil(800 / 11)
        {14, 12, false, AirBand::Band24, 20 + 4 * 6 + 6},     // 6 Mb/s: 134 bits in 24-bit symbols
        {14, 12, false, AirBand::Band5, 20 + 4 * 6},          // no signal extension on 5 GHz
        {1500, 108, false, AirBand::Band5, 20 + 4 * 56},      // 54 Mb/s: 12022 bits / 216
        {1500, 108, true, AirBand::Band24, 20 + 4 * 56 + 6},  // short preamble means nothing for OFDM
        {14, 3, false, AirBand::Band24, 0},                   // no such rate
    };
    for (const AirTimeCase& c : cases)
        EXPECT_EQ(airTime(c.length, c.rate, c.shortPreamble, c.band), c.micros * kNanosPerMicro)
            << "length " << c.length << " rate " << int(c.rate);
}

TEST(ChannelFrequency, BandsAndEdges) {
    EXPECT_EQ(channelFrequency(AirBand::Band24, 1), 2412);
    EXPECT_EQ(channelFrequency(AirBand::Band24, 13), 2472);
    EXPECT_EQ(channelFrequency(AirBand::Band24, 14), 2484);
    EXPECT_EQ(channelFrequency(AirBand::Band5, 36), 5180);
    EXPECT_EQ(channelFrequency(AirBand::Band5, 8), 5040);
    EXPECT_EQ(channelFrequency(AirBand::Band5, 184), 4920);
    EXPECT_EQ(channelFrequency(AirBand::Band5, 0), 0);
}

class MediumTest : public ::testing::Test {
protected:
    Clock clock{ClockMode::Virtual};
    CountedThread counted{clock};
    Medium medium{clock, 7};

    RadioId add(RecordingRadio& r, const char* name, AirBand band, int channel,
                std::optional<int> signal = std::nullopt) {
        r.medium = &medium;
        r.id = medium.attach(r, name, signal);
        medium.tune(r.id, band, channel);
        return r.id;
    }
    void runTo(Nanos t) { clock.sleepUntil(t); }
    ~MediumTest() override { medium.stop(); }
};

TEST_F(MediumTest, DeliversOnlyToTheSameChannelAndBand) {
    RecordingRadio tx, same, otherChannel, otherBand, none;
    const RadioId from = add(tx, "tx", AirBand::Band24, 6);
    add(same, "same", AirBand::Band24, 6);
    add(otherChannel, "ch1", AirBand::Band24, 1);
    add(otherBand, "5g", AirBand::Band5, 6);
    add(none, "none", AirBand::Band24, 0);

    const Nanos start = 1 * kNanosPerMilli;
    const std::optional<Nanos> end = medium.transmit(from, request(12, start));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, start + airTime(24 + 40 + 4, 12, false, AirBand::Band24));
    runTo(10 * kNanosPerMilli);

    ASSERT_EQ(same.frames().size(), 1u);
    const AirFrame f = same.frames()[0];
    EXPECT_EQ(f.bytes, dataFrame());
    EXPECT_EQ(f.start, start);
    EXPECT_EQ(f.end, *end);
    EXPECT_EQ(f.channel, 6);
    EXPECT_EQ(f.rate, 12);
    EXPECT_EQ(f.signalDbm, -50);
    EXPECT_EQ(f.from, from);
    EXPECT_TRUE(otherChannel.frames().empty());
    EXPECT_TRUE(otherBand.frames().empty());
    EXPECT_TRUE(none.frames().empty());
    EXPECT_TRUE(tx.frames().empty());  // a radio does not hear itself

    // A radio on no channel reaches nobody; CCK on 5 GHz reaches nobody.
    EXPECT_FALSE(medium.transmit(none.id, request(2)).has_value());
    RecordingRadio a5, b5;
    add(a5, "a5", AirBand::Band5, 36);
    add(b5, "b5", AirBand::Band5, 36);
    medium.transmit(a5.id, request(2, 20 * kNanosPerMilli));
    medium.transmit(a5.id, request(12, 30 * kNanosPerMilli));
    runTo(40 * kNanosPerMilli);
    ASSERT_EQ(b5.frames().size(), 1u);
    EXPECT_EQ(b5.frames()[0].rate, 12);

    // Retuning takes effect for the next frame.
    medium.tune(otherChannel.id, AirBand::Band24, 6);
    medium.transmit(from, request(2, 50 * kNanosPerMilli));
    runTo(60 * kNanosPerMilli);
    EXPECT_EQ(otherChannel.frames().size(), 1u);
}

TEST_F(MediumTest, LinkLevelsAndSensitivity) {
    RecordingRadio peer, station, weak;
    add(peer, "ap", AirBand::Band24, 11, -45);
    add(station, "sta", AirBand::Band24, 11);
    add(weak, "far", AirBand::Band24, 11);
    // A peer's own level holds both ways; a per-link level overrides it.
    EXPECT_EQ(medium.linkSignal(peer.id, station.id), -45);
    EXPECT_EQ(medium.linkSignal(station.id, peer.id), -45);
    EXPECT_EQ(medium.linkSignal(station.id, weak.id), -50);
    medium.setLinkSignal(peer.id, weak.id, -78);

    // -78 dBm: above 1 Mb/s sensitivity (-80), below 54 Mb/s (-65).
    medium.transmit(peer.id, request(2, kNanosPerMilli));
    medium.transmit(peer.id, request(108, 10 * kNanosPerMilli));
    runTo(20 * kNanosPerMilli);
    ASSERT_EQ(weak.frames().size(), 1u);
    EXPECT_EQ(weak.frames()[0].rate, 2);
    EXPECT_EQ(weak.frames()[0].signalDbm, -78);
    ASSERT_EQ(station.frames().size(), 2u);
    EXPECT_EQ(station.frames()[0].signalDbm, -45);
}

TEST_F(MediumTest, LossGlobalPerLinkAndDrawn) {
    RecordingRadio tx, a, b;
    add(tx, "tx", AirBand::Band24, 1);
    add(a, "a", AirBand::Band24, 1);
    add(b, "b", AirBand::Band24, 1);

    medium.setLoss(1.0);
    medium.setLinkLoss(tx.id, b.id, 0.0);  // the link's own value wins
    medium.transmit(tx.id, request(22, kNanosPerMilli));
    runTo(5 * kNanosPerMilli);
    EXPECT_TRUE(a.frames().empty());
    EXPECT_EQ(b.frames().size(), 1u);

    // A loss of 0.3 loses about 30 % of 400 frames on the global links.
    medium.setLoss(0.3);
    a.clear();
    for (int i = 0; i < 400; ++i) medium.transmit(tx.id, request(108, (10 + i) * kNanosPerMilli));
    runTo(500 * kNanosPerMilli);
    const std::size_t got = a.frames().size();
    EXPECT_GT(got, 240u);
    EXPECT_LT(got, 320u);
    EXPECT_EQ(b.frames().size(), 401u);
}

TEST_F(MediumTest, OverlappingFramesCollideAndBusyUntil) {
    RecordingRadio one, two, listener;
    add(one, "one", AirBand::Band24, 3);
    add(two, "two", AirBand::Band24, 3);
    add(listener, "l", AirBand::Band24, 3);

    const Nanos t0 = kNanosPerMilli;
    const Nanos end1 = *medium.transmit(one.id, request(2, t0));
    // Starts in the middle of the first: both are lost everywhere.
    medium.transmit(two.id, request(2, t0 + 100 * kNanosPerMicro));
    runTo(t0 + 50 * kNanosPerMicro);
    EXPECT_EQ(medium.busyUntil(listener.id), end1);
    runTo(10 * kNanosPerMilli);
    EXPECT_TRUE(listener.frames().empty());
    EXPECT_TRUE(one.frames().empty());
    EXPECT_EQ(medium.busyUntil(listener.id), 0);

    // Back to back (the second starts as the first ends): both arrive.
    const Nanos t1 = 20 * kNanosPerMilli;
    const Nanos e = *medium.transmit(one.id, request(2, t1));
    medium.transmit(two.id, request(2, e));
    runTo(40 * kNanosPerMilli);
    EXPECT_EQ(listener.frames().size(), 2u);
}

TEST_F(MediumTest, ContinuousTransmissionHoldsItsChannelAndTakesFramesOverIt) {
    RecordingRadio test, sender, listener, elsewhere, farListener;
    add(test, "test", AirBand::Band24, 6);
    add(sender, "sender", AirBand::Band24, 6);
    add(listener, "l", AirBand::Band24, 6);
    add(elsewhere, "elsewhere", AirBand::Band24, 11);
    add(farListener, "far", AirBand::Band24, 11);

    const Nanos t0 = kNanosPerMilli;
    runTo(t0);
    medium.setContinuous(test.id, true);
    // Busy for everyone on channel 6, the tester too, again at every look;
    // another channel is free.
    EXPECT_EQ(medium.busyUntil(sender.id), t0 + kContinuousBusyStep);
    EXPECT_EQ(medium.busyUntil(test.id), t0 + kContinuousBusyStep);
    EXPECT_EQ(medium.busyUntil(elsewhere.id), 0);
    // A frame sent over it (a sender that does not defer) is lost; the one
    // on channel 11 arrives.
    medium.transmit(sender.id, request(2, t0 + kNanosPerMilli));
    medium.transmit(elsewhere.id, request(2, t0 + kNanosPerMilli));
    runTo(5 * kNanosPerMilli);
    EXPECT_EQ(medium.busyUntil(sender.id), 5 * kNanosPerMilli + kContinuousBusyStep);
    EXPECT_TRUE(listener.frames().empty());
    EXPECT_EQ(farListener.frames().size(), 1u);

    // A frame that started before the end is lost; one after it arrives.
    const Nanos straddles = 6 * kNanosPerMilli;
    medium.transmit(sender.id, request(2, straddles));
    runTo(straddles + 100 * kNanosPerMicro);
    medium.setContinuous(test.id, false);
    medium.transmit(sender.id, request(2, 10 * kNanosPerMilli));
    runTo(20 * kNanosPerMilli);
    EXPECT_EQ(medium.busyUntil(listener.id), 0);
    ASSERT_EQ(listener.frames().size(), 1u);
    EXPECT_EQ(listener.frames()[0].start, 10 * kNanosPerMilli);
}

TEST_F(MediumTest, DetachedRadioHearsNothingAndCallsRunOnTime) {
    RecordingRadio tx, gone;
    add(tx, "tx", AirBand::Band24, 6);
    add(gone, "gone", AirBand::Band24, 6);
    medium.detach(gone.id);
    medium.transmit(tx.id, request(2, kNanosPerMilli));

    std::vector<Nanos> ran;
    medium.callAt(3 * kNanosPerMilli, [&] { ran.push_back(clock.now()); });
    const std::uint64_t cancelled = medium.callAt(4 * kNanosPerMilli, [&] { ran.push_back(-1); });
    medium.cancel(cancelled);
    runTo(10 * kNanosPerMilli);
    EXPECT_TRUE(gone.frames().empty());
    EXPECT_EQ(ran, std::vector<Nanos>{3 * kNanosPerMilli});
    EXPECT_FALSE(medium.transmit(gone.id, request(2)).has_value());
}

TEST_F(MediumTest, CaptureRecordsEachFrameAtItsFirstBit) {
    const std::string path = testing::tempPath("medium_capture.pcap");
    auto writer = std::make_shared<PcapWriter>(path);
    medium.setCapture(writer, "view");
    RecordingRadio peer, view, other;
    add(peer, "ap", AirBand::Band24, 6, -61);
    add(view, "view", AirBand::Band24, 6);
    add(other, "other", AirBand::Band24, 1);  // on another channel: still captured

    const Nanos t = 1 * kNanosPerSecond + 250 * kNanosPerMicro;
    medium.transmit(peer.id, request(22, t));
    TxRequest own = request(4, t + 5 * kNanosPerMilli);
    own.shortPreamble = true;
    medium.transmit(view.id, std::move(own));
    medium.transmit(other.id, request(12, t + 10 * kNanosPerMilli));
    runTo(2 * kNanosPerSecond);
    writer->flush();
    EXPECT_EQ(writer->records(), 3u);

    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
               std::uint32_t(b[at + 3]) << 24;
    };
    ASSERT_GE(b.size(), 24u + 16 + 24);
    EXPECT_EQ(u32(0), 0xA1B2C3D4u);
    EXPECT_EQ(u32(20), 127u);
    // First record: header, then radiotap of 24 bytes, then the frame.
    const std::size_t r = 24;
    // Record time: the fixed start of a capture, plus the clock time.
    EXPECT_EQ(u32(r), kVirtualCaptureStart / kNanosPerSecond + 1);
    EXPECT_EQ(u32(r + 4), 250u);
    const std::size_t frameLength = dataFrame().size();
    EXPECT_EQ(u32(r + 8), 24 + frameLength);
    const std::size_t rt = r + 16;
    EXPECT_EQ(u32(rt + 4), 0x0000082Fu);
    EXPECT_EQ(u32(rt + 8), 1000250u);            // TSFT, low word
    EXPECT_EQ(b[rt + 16], 0x10);                 // FCS included
    EXPECT_EQ(b[rt + 17], 22);
    EXPECT_EQ(b[rt + 18] | b[rt + 19] << 8, 2437);
    EXPECT_EQ(b[rt + 20] | b[rt + 21] << 8, 0x00A0);
    EXPECT_EQ(static_cast<std::int8_t>(b[rt + 22]), -61);
    const std::vector<std::uint8_t> frame(b.begin() + rt + 24, b.begin() + rt + 24 + frameLength);
    EXPECT_EQ(frame, dataFrame());

    // Second record: the viewpoint's own frame, short preamble.
    const std::size_t rt2 = rt + 24 + frameLength + 16;
    EXPECT_EQ(b[rt2 + 16], 0x12);
    EXPECT_EQ(static_cast<std::int8_t>(b[rt2 + 22]), -20);
    // Third: OFDM on channel 1.
    const std::size_t rt3 = rt2 + 24 + frameLength + 16;
    EXPECT_EQ(b[rt3 + 18] | b[rt3 + 19] << 8, 2412);
    EXPECT_EQ(b[rt3 + 20] | b[rt3 + 21] << 8, 0x00C0);

    if (testing::haveTshark()) {
        const auto lines = testing::tshark(path, "-T fields -e radiotap.datarate -e radiotap.channel.freq "
                                                 "-e radiotap.dbm_antsignal -e wlan.fcs.status "
                                                 "-o wlan.check_checksum:TRUE");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "11\t2437\t-61\t1");
        EXPECT_EQ(lines[1], "2\t2437\t-20\t1");
        EXPECT_EQ(lines[2], "6\t2412\t-50\t1");
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

// A SIFS response is stamped SIFS after the frame it answers even when that
// has passed, within the history the medium keeps; an ordinary request is
// never stamped before now.
TEST_F(MediumTest, AResponseIsStampedSifsAfterTheFrameItAnswers) {
    RecordingRadio a, b;
    add(a, "a", AirBand::Band24, 6);
    add(b, "b", AirBand::Band24, 6);
    const Nanos ackAir = airTime(14, 2, false, AirBand::Band24);
    struct Case {
        const char* what;
        std::optional<Nanos> answersEndedAgo;  // unset: an ordinary request at `at`
        std::optional<Nanos> atAgo;
        Nanos expectedStartAgo;                // negative: in the future (SIFS is 10 us)
    };
    const Case cases[] = {
        {"answering a frame that ended 30 us ago", 30 * kNanosPerMicro, {}, 20 * kNanosPerMicro},
        {"answering a frame that ends in 100 us", -100 * kNanosPerMicro, {}, -110 * kNanosPerMicro},
        {"answering a frame that ended 150 ms ago", 150 * kNanosPerMilli, {}, 0},
        {"an ordinary request for 20 us ago", {}, 20 * kNanosPerMicro, 0},
    };
    Nanos now = 200 * kNanosPerMilli;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        runTo(now);
        ASSERT_EQ(clock.now(), now);
        TxRequest r = request(2);
        r.bytes.resize(14);  // ACK-sized
        if (k.answersEndedAgo) r.answersFrameEnd = now - *k.answersEndedAgo;
        if (k.atAgo) r.at = now - *k.atAgo;
        const std::optional<Nanos> end = medium.transmit(a.id, std::move(r));
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(*end - ackAir, now - k.expectedStartAgo);
        // The channel is busy from the stamped first bit.
        EXPECT_EQ(medium.busyUntil(b.id), k.expectedStartAgo >= 0 ? *end : 0);
        runTo(now + kNanosPerMilli);
        ASSERT_FALSE(b.frames().empty());
        EXPECT_EQ(b.frames().back().start, now - k.expectedStartAgo);
        EXPECT_EQ(b.frames().back().end, *end);
        now += 10 * kNanosPerMilli;
    }
}

// On the real clock: a radio that answers 500 us late still has its ACK
// stamped, delivered and captured SIFS after the frame.
TEST(MediumRealClock, ALateAnswerIsStampedAndCapturedWhenItWasDue) {
    Clock clock{ClockMode::Real};
    CountedThread counted{clock};
    Medium medium{clock, 7};
    const std::string path = testing::tempPath("medium_late_answer.pcap");
    auto writer = std::make_shared<PcapWriter>(path);
    medium.setCapture(writer, "sender");
    RecordingRadio sender, slow;
    sender.id = medium.attach(sender, "sender");
    slow.medium = &medium;
    slow.id = medium.attach(slow, "slow");
    slow.ackAs = Mac{0x02, 0, 0, 0, 0, 0x02};  // dataFrame()'s receiver
    slow.ackSlowness = std::chrono::microseconds(500);
    medium.tune(sender.id, AirBand::Band24, 6);
    medium.tune(slow.id, AirBand::Band24, 6);
    EXPECT_EQ(medium.responseGrace(), kResponseGrace);

    const Nanos dataEnd = *medium.transmit(sender.id, request(2, clock.now() + kNanosPerMilli));
    clock.sleepUntil(dataEnd + 20 * kNanosPerMilli);
    // A busy machine may run the answering thread later still: wait for it
    // (the stamps below do not depend on when it ran).
    for (int i = 0; i < 500 && sender.frames().empty(); ++i) clock.sleepFor(10 * kNanosPerMilli);
    ASSERT_EQ(sender.frames().size(), 1u);
    const AirFrame ack = sender.frames()[0];
    EXPECT_EQ(ack.bytes[0], 0xD4);
    EXPECT_EQ(ack.start, dataEnd + sifs(AirBand::Band24));
    EXPECT_EQ(ack.end, ack.start + airTime(14, 2, false, AirBand::Band24));
    medium.stop();
    writer->flush();
    EXPECT_EQ(writer->records(), 2u);
    if (testing::haveTshark()) {
        const auto lines = testing::tshark(path, "-T fields -e radiotap.mactime");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], std::to_string(ack.start / kNanosPerMicro));
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

TEST(FrameBuilder, FcsAndElementReading) {
    // The CRC-32 check value of IEEE 802.3 / 802.11.
    const std::string check = "123456789";
    EXPECT_EQ(crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
    std::vector<std::uint8_t> f = dataFrame();
    EXPECT_TRUE(fcsValid(f));
    f[5] ^= 1;
    EXPECT_FALSE(fcsValid(f));
    EXPECT_FALSE(fcsValid(std::vector<std::uint8_t>{1, 2, 3}));

    const std::vector<std::uint8_t> good{0, 3, 'a', 'b', 'c', 1, 1, 0x82};
    ASSERT_TRUE(findElement(good, 1).has_value());
    EXPECT_EQ(findElement(good, 1)->size(), 1u);
    EXPECT_FALSE(findElement(good, 3).has_value());
    const std::vector<std::uint8_t> cut{0, 9, 'a'};  // length runs past the end
    EXPECT_FALSE(findElement(cut, 0).has_value());
    EXPECT_FALSE(readHeader(std::vector<std::uint8_t>(9, 0)).has_value());
    EXPECT_FALSE(readHeader(std::vector<std::uint8_t>(20, 0)).has_value());  // management needs 24
    EXPECT_EQ(readHeader(ackFrame(kBroadcast))->headerLength, 10u);
}

}  // namespace
}  // namespace vx::air
