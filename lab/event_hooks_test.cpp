// Scenario events on a scripted access point: deauth and disassoc reach the
// stations it knows with the event's reason, or the default one; a
// measurement report takes the peer's channel and the radar map by default.
#include "lab/event_hooks.h"

#include <gtest/gtest.h>

#include "sim/air/air_test_support.h"
#include "sim/air/frame_builder.h"

namespace vx::lab {
namespace {

const air::Mac kBssid{0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const air::Mac kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(PeerEvents, DeauthAndDisassocCarryTheirReasons) {
    Clock clock{ClockMode::Virtual};
    air::testing::CountedThread counted{clock};
    air::Medium medium{clock, 1};
    air::testing::RecordingRadio sta;
    sta.medium = &medium;
    sta.id = medium.attach(sta, "sta");
    medium.tune(sta.id, air::AirBand::Band24, 6);
    sta.ackAs = kStation;

    PeerSpec spec;
    EventLog log(clock);
    PeerRuntime peer(spec, log);
    air::ApConfig c;
    c.name = "ap1";
    c.ssid = "cafe";
    c.bssid = kBssid;
    c.channel = 6;
    c.beaconIntervalTu = 1000;
    peer.ap = std::make_unique<air::ScriptedAp>(medium, c, 1);
    peer.ap->start();

    // Open-system authentication and association of the station.
    auto send = [&](std::uint8_t fc0, std::vector<std::uint8_t> body, std::uint16_t seq, Nanos at) {
        std::vector<std::uint8_t> f = air::managementHeader(fc0, kBssid, kStation, kBssid, seq);
        f.insert(f.end(), body.begin(), body.end());
        air::appendFcs(f);
        air::TxRequest r;
        r.bytes = std::move(f);
        r.at = at;
        medium.transmit(sta.id, std::move(r));
    };
    send(air::kFcAuth, {0, 0, 1, 0, 0, 0}, 1, 10 * kNanosPerMilli);
    send(air::kFcAssocRequest, {0x01, 0, 10, 0, air::kEidSsid, 0}, 2, 30 * kNanosPerMilli);
    clock.sleepUntil(50 * kNanosPerMilli);
    ASSERT_EQ(peer.ap->stations().size(), 1u);
    ASSERT_NE(peer.ap->stations()[0].aid, 0);

    auto reasons = [&](std::uint8_t fc0) {
        std::vector<int> out;
        for (const air::AirFrame& f : sta.frames())
            if (f.bytes[0] == fc0 && !(f.bytes[1] & air::kFc1Retry)) out.push_back(f.bytes[24] | f.bytes[25] << 8);
        return out;
    };
    ScenarioEvent e;
    // A measurement report without keys: the peer's own channel, map 0x08
    // (radar), to the associated station.
    e.action = EventAction::MeasurementReport;
    applyPeerEvent(peer, e);
    clock.sleepUntil(60 * kNanosPerMilli);
    std::vector<std::vector<std::uint8_t>> reports;
    for (const air::AirFrame& f : sta.frames())
        if (f.bytes[0] == 0xD0 && !(f.bytes[1] & air::kFc1Retry)) reports.push_back(f.bytes);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::equal(kStation.begin(), kStation.end(), reports[0].begin() + 4));
    EXPECT_EQ(reports[0][24 + 8], 6);     // channel
    EXPECT_EQ(reports[0][24 + 19], 0x08);  // map
    e = ScenarioEvent{};
    e.action = EventAction::Disassoc;
    applyPeerEvent(peer, e);
    clock.sleepUntil(75 * kNanosPerMilli);
    EXPECT_EQ(reasons(air::kFcDisassoc), std::vector<int>{8});
    e.action = EventAction::Deauth;
    e.reason = 4;
    applyPeerEvent(peer, e);
    clock.sleepUntil(90 * kNanosPerMilli);
    EXPECT_EQ(reasons(air::kFcDeauth), std::vector<int>{4});
    EXPECT_TRUE(peer.ap->stations().empty());

    peer.ap->shutdown();
    medium.stop();
}

}  // namespace
}  // namespace vx::lab
