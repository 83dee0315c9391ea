// The simulated adapter on the medium: it hears on the channel its RF words
// tuned while its radio is on, takes frames to the address the host wrote
// into 0x610/0x614, acknowledges them SIFS after their end, and completes
// parked bulk-in reads with their frame areas.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "sim/air/medium.h"
#include "sim/device/frame_check.h"
#include "sim/device/rx_frame_area.h"
#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using test::AdapterRig;
using test::writeCommand;

const MacAddress kOwn = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0x01};
const MacAddress kPeer = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A peer radio that records what it hears.
struct Listener : air::Radio {
    void receive(const air::AirFrame& frame) override {
        std::lock_guard<std::mutex> g(lock);
        heard.push_back(frame);
    }
    std::vector<air::AirFrame> frames() {
        std::lock_guard<std::mutex> g(lock);
        return heard;
    }
    std::mutex lock;
    std::vector<air::AirFrame> heard;
};

std::vector<std::uint8_t> dataTo(const MacAddress& ra, std::uint8_t seq) {
    std::vector<std::uint8_t> f = {0x08, 0x02, 0, 0};
    f.insert(f.end(), ra.begin(), ra.end());
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.push_back(static_cast<std::uint8_t>(seq << 4));
    f.push_back(0);
    for (int i = 0; i < 20; ++i) f.push_back(static_cast<std::uint8_t>(seq + i));
    appendFrameCheck(f);
    return f;
}

std::vector<std::uint8_t> serialCommand(std::uint32_t value) {
    std::vector<std::uint8_t> c;
    test::put16(c, kCmdRfSerial);
    test::put16(c, kRfSerialMode);
    test::put16(c, 24);
    for (int i = 23; i >= 0; --i) test::put16(c, static_cast<std::uint16_t>(0x10 | (((value >> i) & 1) << 3)));
    return c;
}

struct MediumRig : AdapterRig {
    MediumRig() {
        bootFirmware();
        // The host's own address (not the profile's factory address).
        EXPECT_EQ(command(writeCommand({{0x9612, static_cast<std::uint16_t>(kOwn[2] | (kOwn[3] << 8))},
                                        {0x9610, static_cast<std::uint16_t>(kOwn[0] | (kOwn[1] << 8))},
                                        {0x9616, 0},
                                        {0x9614, static_cast<std::uint16_t>(kOwn[4] | (kOwn[5] << 8))}})),
                  STATUS_SUCCESS);
        device->attachMedium(medium, "sta");
        peerId = medium.attach(peer, "peer");
        medium.tune(peerId, air::AirBand::Band24, 11);
        // RF type 7: this word tunes channel 11; the radio has no switch
        // register, so it is on once the channel settled.
        EXPECT_EQ(command(serialCommand(0x0199E0)), STATUS_SUCCESS);
        clock.sleepFor(kNanosPerMilli);
        EXPECT_EQ(device->tunedChannel().channel, 11);
    }
    ~MediumRig() {
        device->detachMedium();
        medium.detach(peerId);
        medium.stop();
    }
    void send(std::vector<std::uint8_t> bytes, std::uint8_t rate = 22) {
        air::TxRequest r;
        r.bytes = std::move(bytes);
        r.rate = rate;
        // One after the other (the ACK fits in the gap): frames that
        // overlap collide.
        if (lastEnd) r.at = *lastEnd + 400 * kNanosPerMicro;
        lastEnd = medium.transmit(peerId, std::move(r));
        ASSERT_TRUE(lastEnd);
    }
    std::vector<air::AirFrame> acks() {
        std::vector<air::AirFrame> out;
        for (air::AirFrame& f : peer.frames())
            if (!f.bytes.empty() && f.bytes[0] == 0xD4) out.push_back(std::move(f));
        return out;
    }

    air::Medium medium{clock, 1};
    Listener peer;
    air::RadioId peerId = 0;
    std::optional<Nanos> lastEnd;
};

TEST(SimAdapterMedium, UnicastToTheHostAddressIsAcknowledgedAndReadAsAFrameArea) {
    MediumRig rig;
    usb::test::Request read(4096);
    read.transfer(rig.pipes[1].PipeHandle, true, 4096);
    ASSERT_EQ(read.submit(), STATUS_PENDING);
    // To the factory address: dropped; then one to the host's address.
    rig.send(dataTo(DeviceProfile::defaultMac(0), 1));
    const std::vector<std::uint8_t> frame = dataTo(kOwn, 2);
    rig.send(frame);
    ASSERT_EQ(read.wait(), STATUS_SUCCESS);
    read.buffer.resize(read.transferred());
    ASSERT_EQ(read.buffer.size(), frame.size() + kRxAreaOverhead - 4);
    EXPECT_EQ(read.buffer[0], 0x6E);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), read.buffer.begin() + kRxMpduOffset));
    EXPECT_EQ(read.buffer[read.buffer.size() - 4], 50);  // -50 dBm between radios

    ASSERT_TRUE(usb::test::waitUntil([&] { return !rig.acks().empty(); }));
    const std::vector<air::AirFrame> acks = rig.acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), acks[0].bytes.begin() + 4));
    EXPECT_TRUE(frameCheckGood(acks[0].bytes));
    EXPECT_EQ(acks[0].start, *rig.lastEnd + air::sifs(air::AirBand::Band24));
    EXPECT_EQ(rig.device->rxQueued(), 0u);
    // The factory address was not taken: its frame was dropped.
    bool dropped = false;
    for (const TraceEntry& e : rig.device->trace(TraceKind::RxFrame)) dropped |= e.text == "dropped: to another";
    EXPECT_TRUE(dropped);
}

TEST(SimAdapterMedium, FramesWaitInTheFifoUntilAReadIsParked) {
    MediumRig rig;
    rig.send(dataTo(kBroadcast, 1));
    rig.send(dataTo(kOwn, 2));
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.device->rxQueued() == 2; }));
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.acks().size() == 1; }));
    rig.clock.sleepFor(5 * kNanosPerMilli);
    EXPECT_EQ(rig.acks().size(), 1u);  // broadcast frames are not acknowledged
    usb::test::Request read(4096);
    read.transfer(rig.pipes[1].PipeHandle, true, 4096);
    ASSERT_EQ(read.submit(), STATUS_PENDING);
    ASSERT_EQ(read.wait(), STATUS_SUCCESS);
    read.buffer.resize(read.transferred());
    // Both in one packed transfer.
    const std::size_t n = read.buffer.size();
    ASSERT_GE(n, 8u);
    EXPECT_EQ(test::get16(read.buffer, n - 2), kRxPackedTag);
    EXPECT_EQ(test::get16(read.buffer, n - 8), 58);
    EXPECT_EQ(test::get16(read.buffer, n - 6), 58);
    EXPECT_EQ(rig.device->rxQueued(), 0u);
}

TEST(SimAdapterMedium, AdapterFollowsItsTunedChannel) {
    MediumRig rig;
    ASSERT_EQ(rig.command(serialCommand(0x019850)), STATUS_SUCCESS);  // channel 6
    rig.clock.sleepFor(kNanosPerMilli);
    ASSERT_EQ(rig.device->tunedChannel().channel, 6);
    rig.send(dataTo(kOwn, 1));  // the peer is still on 11
    rig.clock.sleepFor(5 * kNanosPerMilli);
    EXPECT_EQ(rig.device->rxQueued(), 0u);
    rig.medium.tune(rig.peerId, air::AirBand::Band24, 6);
    rig.send(dataTo(kOwn, 2));
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.device->rxQueued() == 1; }));
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.acks().size() == 1; }));
    EXPECT_EQ(rig.acks()[0].channel, 6);
}

TEST(SimAdapterMedium, RadioPowerDownMakesTheAdapterDeaf) {
    MediumRig rig;
    ASSERT_EQ(rig.command(writeCommand({{0x93EE, 0}, {0x93EC, 0x20}})), STATUS_SUCCESS);
    EXPECT_FALSE(rig.device->radioOn());
    rig.send(dataTo(kOwn, 1));
    rig.clock.sleepFor(5 * kNanosPerMilli);
    EXPECT_EQ(rig.device->rxQueued(), 0u);
    EXPECT_TRUE(rig.acks().empty());
    // Powered up again it hears.
    ASSERT_EQ(rig.command(writeCommand({{0x93EE, 0}, {0x93EC, 0}})), STATUS_SUCCESS);
    rig.send(dataTo(kOwn, 2));
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.device->rxQueued() == 1; }));
}

}  // namespace
}  // namespace vx::sim
