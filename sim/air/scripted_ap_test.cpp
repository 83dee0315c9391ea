// The scripted access point: beacon timing and numbering, beacon contents
// per security (dissected by tshark), probe answers, hidden SSID, extra
// elements, ACKs and the ACK wait (also on the real clock), beacon stop and
// start, authentication and association (their answers dissected by
// tshark), deauthentication and disassociation.
#include "sim/air/scripted_ap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "sim/air/air_test_support.h"
#include "sim/air/pcap_writer.h"

namespace vx::air {
namespace {

using testing::CountedThread;
using testing::RecordingRadio;

const Mac kBssid{0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const Mac kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Leaves security and the beacon interval at their defaults. The signal level is what the beacon
// test expects to read back from received frames.
ApConfig apConfig() {
    ApConfig c;
    c.name = "ap1";
    c.ssid = "cafe";
    c.bssid = kBssid;
    c.channel = 6;
    c.signalDbm = -45;
    return c;
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Little-endian, read from the top byte down. It serves the 8-byte timestamp at byte 24 of beacons
// and probe responses.
std::uint64_t le64(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}
// Fits beacons and probe responses: 24 header bytes, then timestamp (8), interval (2) and
// capabilities (2), with the FCS cut off the end. A frame under 40 bytes would make the length
// wrap. The span points into `f`, which must outlive it.
std::span<const std::uint8_t> elementsOf(const AirFrame& f) {
    return std::span<const std::uint8_t>(f.bytes).subspan(36, f.bytes.size() - 36 - 4);
}

// An empty `ssid` yields a zero-length SSID element, the wildcard. `a1` is the receiver and `a3`
// the BSSID asked for, which the filtering cases vary separately.
std::vector<std::uint8_t> probeRequest(const Mac& a1, const Mac& a3, const std::string& ssid, std::uint16_t seq) {
    std::vector<std::uint8_t> f = managementHeader(kFcProbeRequest, a1, kStation, a3, seq);
    appendElement(f, kEidSsid, std::span(reinterpret_cast<const std::uint8_t*>(ssid.data()), ssid.size()));
    appendElement(f, kEidRates, {0x02, 0x04, 0x0B, 0x16});
    appendFcs(f);
    return f;
}

// Shares the one radio with kStation, but the radio acknowledges for kStation only, so what the
// access point sends to this address is repeated.
const Mac kStation2{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

std::vector<std::uint8_t> withFcs(std::vector<std::uint8_t> f) {
    appendFcs(f);
    return f;
}

// `seq` is the transaction number in the body and `sequence` the number in the MAC header. `bssid`
// fills both the receiver and the BSSID address, so one argument aims the frame at another
// network.
std::vector<std::uint8_t> authRequest(std::uint16_t algorithm, std::uint16_t seq, std::uint16_t sequence,
                                      const Mac& from = kStation, const Mac& bssid = kBssid) {
    std::vector<std::uint8_t> f = managementHeader(kFcAuth, bssid, from, bssid, sequence);
    put16le(f, algorithm);
    put16le(f, seq);
    put16le(f, 0);
    return withFcs(f);
}

std::vector<std::uint8_t> assocRequest(bool re, std::uint16_t sequence, const Mac& from = kStation) {
    std::vector<std::uint8_t> f = managementHeader(re ? kFcReassocRequest : kFcAssocRequest, kBssid, from, kBssid,
                                                   sequence);
    put16le(f, 0x0021);  // ESS, short preamble
    put16le(f, 10);      // listen interval
    // A reassociation request names the station's current access point between the listen interval
    // and the elements; leaving it out would shift the elements by six bytes.
    if (re) f.insert(f.end(), kBssid.begin(), kBssid.end());
    appendElement(f, kEidSsid, {'c', 'a', 'f', 'e'});
    appendElement(f, kEidRates, {0x02, 0x04, 0x0B, 0x16});
    return withFcs(f);
}

// Deauthentication and disassociation have the same body, a two-byte reason, so `fc0` alone
// decides which one this is.
std::vector<std::uint8_t> reasonFrame(std::uint8_t fc0, std::uint16_t reason, std::uint16_t sequence,
                                      const Mac& from = kStation) {
    std::vector<std::uint8_t> f = managementHeader(fc0, kBssid, from, kBssid, sequence);
    put16le(f, reason);
    return withFcs(f);
}

class ApTest : public ::testing::Test {
protected:
    // Declared first because `counted` and `medium` are constructed from it; it is therefore
    // destroyed last.
    Clock clock{ClockMode::Virtual};
    CountedThread counted{clock};
    Medium medium{clock, 1};
    std::unique_ptr<ScriptedAp> ap;
    RecordingRadio sta;

    void startAp(ApConfig c, bool acking = true) {
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, bandOfChannel(c.channel), c.channel);
        // With `acking` false nobody acknowledges the access point's unicast frames, which is how
        // the retry test provokes its retransmissions.
        if (acking) sta.ackAs = kStation;
        ap = std::make_unique<ScriptedAp>(medium, std::move(c), 3);
        ap->start();
    }
    // Queues a frame, complete with its FCS, for time `at` and does not advance the clock. Tests
    // can line up several frames and then let them all play out with one runTo().
    void send(std::vector<std::uint8_t> bytes, Nanos at) {
        TxRequest r;
        r.bytes = std::move(bytes);
        r.rate = 2;
        r.at = at;
        ASSERT_TRUE(medium.transmit(sta.id, std::move(r)).has_value());
    }
    // Returns whole frames with the FCS, whoever they are addressed to and with retries included.
    // Use answers() for first transmissions to one station.
    std::vector<AirFrame> heard(std::uint8_t fc0) const {
        std::vector<AirFrame> out;
        for (const AirFrame& f : sta.frames())
            if (f.bytes[0] == fc0) out.push_back(f);
        return out;
    }
    void runTo(Nanos t) { clock.sleepUntil(t); }
    // The access point is shut down before the medium it sends on stops. `ap` is null in tests
    // that build their own.
    ~ApTest() override {
        if (ap) ap->shutdown();
        medium.stop();
    }
};

TEST_F(ApTest, BeaconsAtEveryTbttNumberedWithTimestampsAndFcs) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 100;
    startAp(c);
    // Beacons are 102.4 ms apart, so 1000.5 ms holds 9 or 10 of them depending on where the first
    // one falls.
    runTo(kNanosPerSecond + 500 * kNanosPerMicro);
    const std::vector<AirFrame> beacons = heard(kFcBeacon);
    ASSERT_GE(beacons.size(), 9u);
    ASSERT_LE(beacons.size(), 10u);
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        const AirFrame& b = beacons[i];
        EXPECT_TRUE(fcsValid(b.bytes));
        EXPECT_EQ(b.rate, 2);
        EXPECT_EQ(b.signalDbm, -45);
        // Timestamp: a TBTT, i.e. a multiple of 102400 us of its TSF.
        const std::uint64_t ts = le64(b.bytes, 24);
        EXPECT_EQ(ts % 102400, 0u);
        EXPECT_EQ(le16(b.bytes, 32), 100);  // interval
        if (i > 0) {
            // Exact equality works because time is virtual and nothing else is on the air to delay
            // a beacon.
            EXPECT_EQ(b.start - beacons[i - 1].start, 102400 * kNanosPerMicro);
            EXPECT_EQ(ts - le64(beacons[i - 1].bytes, 24), 102400u);
            // The sequence number is the upper 12 bits of the field, above four fragment bits, and
            // wraps from 4095 to 0.
            EXPECT_EQ((le16(b.bytes, 22) >> 4), ((le16(beacons[i - 1].bytes, 22) >> 4) + 1) & 0xFFF);
        }
    }
}

TEST_F(ApTest, BeaconStopAndStart) {
    startAp(apConfig());
    runTo(350 * kNanosPerMilli);
    const std::size_t before = heard(kFcBeacon).size();
    EXPECT_GE(before, 3u);
    ap->setBeaconing(false);
    runTo(850 * kNanosPerMilli);
    // Half a second has passed, longer than the stretch that brought at least three beacons
    // before, so an unchanged count means they really stopped.
    EXPECT_EQ(heard(kFcBeacon).size(), before);
    ap->setBeaconing(true);
    runTo(1200 * kNanosPerMilli);
    EXPECT_GE(heard(kFcBeacon).size(), before + 3);
}

// `expected` is one line of tab-separated tshark fields in which an absent element leaves an empty
// column. Cipher type 2 is TKIP and 4 is CCMP; AKM type 2 is a pre-shared key.
struct SecurityCase {
    const char* what;
    ApSecurity security;
    std::optional<ApCipher> cipher;
    const char* expected;  // tshark fields: privacy, RSN pairwise, RSN group, RSN AKM, WPA unicast, WPA group, WPA AKM
};

TEST(ApBeaconDissected, ElementsPerSecurity) {
    if (!testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    // Rows without a cipher check the defaults, TKIP for WPA and CCMP for WPA2; the other two swap
    // them. WPA fills the last three columns and WPA2 the three after privacy, so an element of
    // the wrong kind shows up in the wrong place.
    const SecurityCase cases[] = {
        {"open", ApSecurity::Open, std::nullopt, "0\t\t\t\t\t\t"},
        {"wep", ApSecurity::Wep, std::nullopt, "1\t\t\t\t\t\t"},
        {"wpa", ApSecurity::WpaPsk, std::nullopt, "1\t\t\t\t2\t2\t2"},
        {"wpa ccmp", ApSecurity::WpaPsk, ApCipher::Ccmp, "1\t\t\t\t4\t4\t2"},
        {"wpa2", ApSecurity::Wpa2Psk, std::nullopt, "1\t4\t4\t2\t\t\t"},
        {"wpa2 tkip", ApSecurity::Wpa2Psk, ApCipher::Tkip, "1\t2\t2\t2\t\t\t"},
    };
    for (const SecurityCase& sc : cases) {
        SCOPED_TRACE(sc.what);
        const std::string path = testing::tempPath("ap_security.pcap");
        {
            // The scope ends the medium, and with it the capture writer, before tshark reads the
            // file.
            Clock clock{ClockMode::Virtual};
            CountedThread counted{clock};
            Medium medium{clock, 1};
            medium.setCapture(std::make_shared<PcapWriter>(path), "");
            ApConfig c = apConfig();
            c.security = sc.security;
            c.cipher = sc.cipher;
            // A complete raw element with its own id and length (5) bytes; the access point
            // appends it as given.
            c.extraElements = {0xDD, 0x05, 0x00, 0x11, 0x22, 0x01, 0x7F};
            ScriptedAp ap(medium, c, 1);
            ap.start();
            // Long enough for a first beacon. tshark is told to read one packet only, so later
            // ones would not matter.
            clock.sleepUntil(150 * kNanosPerMilli);
            ap.shutdown();
            medium.stop();
        }
        const auto lines = testing::tshark(
            path, "-c 1 -o wlan.check_checksum:TRUE -T fields -e wlan.fixed.capabilities.privacy -e wlan.rsn.pcs.type "
                  "-e wlan.rsn.gcs.type -e wlan.rsn.akms.type -e wlan.wfa.ie.wpa.ucs.type "
                  "-e wlan.wfa.ie.wpa.mcs.type -e wlan.wfa.ie.wpa.type");  // this tshark files the WPA AKM type there
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], sc.expected);
        // With all occurrences joined by commas, the tag number field lists every element of the
        // beacon in order, which is what checks their sequence.
        const auto common = testing::tshark(
            path, "-c 1 -o wlan.check_checksum:TRUE -T fields -E occurrence=a -E aggregator=, -e wlan.fc.type_subtype "
                  "-e wlan.ssid -e wlan.ds.current_channel -e wlan.fixed.capabilities.ess -e wlan.tim.dtim_period "
                  "-e wlan.erp_info -e wlan.fcs.status -e wlan.tag.number -e _ws.malformed");
        ASSERT_EQ(common.size(), 1u);
        // WPA2 adds its RSN element, 48, while WPA's own element is vendor specific and so is
        // another 221. A WPA beacon therefore ends in 221,221: the access point's and then the
        // configured extra one.
        std::string tags = sc.security == ApSecurity::Wpa2Psk ? "0,1,3,5,42,50,48,221" : "0,1,3,5,42,50,221";
        if (sc.security == ApSecurity::WpaPsk) tags += ",221";
        // The extra element comes last, after the access point's own.
        EXPECT_EQ(common[0], "0x0008\t63616665\t6\t1\t1\t0x00\t1\t" + tags + "\t");
        std::filesystem::remove(path);
    }
}

TEST_F(ApTest, ChannelFourteenAndFiveGigahertzRates) {
    ApConfig c = apConfig();
    c.channel = 14;
    // Never started: beaconBody() can be called on an access point that is not on the air.
    ScriptedAp ch14(medium, c, 1);
    auto rates = [](const std::vector<std::uint8_t>& body) {
        std::span<const std::uint8_t> e(body);
        // A beacon body starts with 12 fixed bytes, and findElement() needs a span that begins at
        // an element.
        e = e.subspan(12);
        std::vector<std::uint8_t> r;
        if (auto s = findElement(e, kEidRates)) r.assign(s->begin(), s->end());
        if (auto s = findElement(e, kEidExtRates)) r.insert(r.end(), s->begin(), s->end());
        return r;
    };
    // No OFDM rate, hence no OFDM basic rate, on channel 14.
    EXPECT_EQ(rates(ch14.beaconBody(0)), (std::vector<std::uint8_t>{0x82, 0x84, 0x8B, 0x96}));
    c.channel = 36;
    c.band = AirBand::Band5;
    ScriptedAp a5(medium, c, 1);
    const std::vector<std::uint8_t> body = a5.beaconBody(0);
    // 0x80 marks a basic rate and the rest counts 500 kb/s units: 0x8C, 0x98 and 0xB0 are 6, 12
    // and 24 Mb/s, all basic. All eight fit in the first rates element.
    EXPECT_EQ(rates(body), (std::vector<std::uint8_t>{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    EXPECT_EQ(le16(body, 10) & 0x0020, 0);  // no short preamble bit on 5 GHz
    EXPECT_FALSE(findElement(std::span(body).subspan(12), kEidErp).has_value());
}

TEST_F(ApTest, AnswersWildcardAndOwnSsidProbes) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;  // keep beacons out of the way
    c.extraElements = {0xDD, 0x04, 0x00, 0x50, 0xF2, 0x09};
    startAp(c);
    const Nanos t = 10 * kNanosPerMilli;
    send(probeRequest(kBroadcast, kBroadcast, "", 1), t);             // wildcard: answered
    send(probeRequest(kBroadcast, kBroadcast, "cafe", 2), t + 20 * kNanosPerMilli);   // ours: answered
    send(probeRequest(kBroadcast, kBroadcast, "other", 3), t + 40 * kNanosPerMilli);  // someone else's
    send(probeRequest(kBroadcast, Mac{2, 9, 9, 9, 9, 9}, "", 4), t + 60 * kNanosPerMilli);  // other BSSID
    send(probeRequest(kBssid, kBssid, "", 5), t + 80 * kNanosPerMilli);  // directed: ACKed, answered
    runTo(200 * kNanosPerMilli);

    const std::vector<AirFrame> responses = heard(kFcProbeResponse);
    // Three of the five probes are answered: the wildcard, the own SSID and the directed one. The
    // foreign SSID and the foreign BSSID get nothing.
    ASSERT_EQ(responses.size(), 3u);
    std::uint16_t lastSeq = 0;
    for (std::size_t i = 0; i < responses.size(); ++i) {
        const AirFrame& r = responses[i];
        EXPECT_TRUE(fcsValid(r.bytes));
        EXPECT_EQ(r.bytes[1] & 0x08, 0) << "no retry once ACKed";
        // Byte 4 is the receiver and byte 16 the BSSID, so the answer goes to the asking station
        // alone.
        EXPECT_TRUE(std::equal(kStation.begin(), kStation.end(), r.bytes.begin() + 4));
        EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), r.bytes.begin() + 16));
        const auto ssid = findElement(elementsOf(r), kEidSsid);
        ASSERT_TRUE(ssid.has_value());
        EXPECT_EQ(std::string(ssid->begin(), ssid->end()), "cafe");
        // The traffic map belongs in beacons; a probe response has none.
        EXPECT_FALSE(findElement(elementsOf(r), kEidTim).has_value());
        // Extra elements end the frame.
        const auto e = elementsOf(r);
        // Six is the size of `extraElements` above; the two have to change together.
        EXPECT_TRUE(std::equal(c.extraElements.begin(), c.extraElements.end(), e.end() - 6));
        // The timestamp is the TSF at the first bit, one clock with the beacons.
        EXPECT_EQ(le64(r.bytes, 24) - le64(responses[0].bytes, 24),
                  static_cast<std::uint64_t>((r.start - responses[0].start) / kNanosPerMicro));
        const std::uint16_t seq = le16(r.bytes, 22) >> 4;
        if (i > 0) {
            // Greater, not exactly one more, since a beacon in between would take a number from
            // the same counter.
            EXPECT_GT(seq, lastSeq);
        }
        lastSeq = seq;
        // Answered soon after the request, after DIFS at least.
        EXPECT_LT(r.start, t + static_cast<Nanos>(i == 2 ? 80 : i * 20) * kNanosPerMilli + 5 * kNanosPerMilli);
    }
    // The directed probe was ACKed SIFS after it, at 1 Mb/s.
    const std::vector<AirFrame> acks = heard(kFcAck);
    // Only the directed probe was unicast; the four broadcast ones must not be acknowledged.
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(std::equal(kStation.begin(), kStation.end(), acks[0].bytes.begin() + 4));
    EXPECT_EQ(acks[0].rate, 2);
    EXPECT_TRUE(fcsValid(acks[0].bytes));
}

TEST_F(ApTest, UnacknowledgedProbeResponseIsRetriedWithRetryBit) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;
    startAp(c, /*acking=*/false);
    send(probeRequest(kBroadcast, kBroadcast, "", 1), 10 * kNanosPerMilli);
    runTo(100 * kNanosPerMilli);
    const std::vector<AirFrame> responses = heard(kFcProbeResponse);
    // One transmission and three retries, after which the access point gives up.
    ASSERT_EQ(responses.size(), 4u);
    for (std::size_t i = 0; i < responses.size(); ++i) {
        EXPECT_EQ((responses[i].bytes[1] & 0x08) != 0, i > 0);
        // The whole sequence control field stays the same, which is how a receiver recognises a
        // repeat.
        EXPECT_EQ(le16(responses[i].bytes, 22), le16(responses[0].bytes, 22));  // one sequence number
        EXPECT_TRUE(fcsValid(responses[i].bytes));
    }
}

// The ACK wait on the medium's stamped times: on the real clock a station
// that answers 500 us late (stamped in time) ends it at once; in virtual
// time an ACK stamped to end 1 us past the window does not.
TEST(ApAckWait, TheWindowIsJudgedOnStampedTimes) {
    // `slowness` delays the station's ACK in real time without changing its time stamp; `lateBy`
    // moves the stamp itself. `responses` counts every transmission, so 1 means the ACK was
    // accepted and 4 means three retries followed.
    struct Case {
        const char* what;
        ClockMode mode;
        std::chrono::microseconds slowness;
        Nanos lateBy;
        std::size_t responses;
    };
    // 1 Mb/s: SIFS 10 + slot 20 + ACK 304 us; the ACK's end is at SIFS +
    // lateBy + 304 us.
    const Case cases[] = {
        {"real clock, the station answers 500 us late", ClockMode::Real, std::chrono::microseconds(500), 0, 1},
        {"virtual time, ends 1 us past the window", ClockMode::Virtual, {}, 21 * kNanosPerMicro, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Clock clock{k.mode};
        CountedThread counted{clock};
        Medium medium{clock, 1};
        RecordingRadio sta;
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, AirBand::Band24, 6);
        sta.ackAs = kStation;
        sta.ackSlowness = k.slowness;
        sta.ackLateBy = k.lateBy;
        ApConfig c = apConfig();
        c.beaconIntervalTu = 1000;
        ScriptedAp ap(medium, c, 3);
        ap.start();
        TxRequest r;
        r.bytes = probeRequest(kBroadcast, kBroadcast, "", 1);
        r.rate = 2;
        // Taken from the current time, because a real clock cannot be assumed to stand at zero
        // when the case begins.
        r.at = clock.now() + 10 * kNanosPerMilli;
        ASSERT_TRUE(medium.transmit(sta.id, std::move(r)).has_value());
        // Leaves room for the full set of retries. In the real-clock case the test truly waits
        // these 80 ms.
        clock.sleepFor(80 * kNanosPerMilli);
        ap.shutdown();
        medium.stop();
        std::size_t responses = 0;
        for (const AirFrame& f : sta.frames())
            if (f.bytes[0] == kFcProbeResponse) ++responses;
        EXPECT_EQ(responses, k.responses);
    }
}

TEST_F(ApTest, HiddenSsid) {
    ApConfig c = apConfig();
    c.hidden = true;
    startAp(c);
    // Late enough for a beacon to have gone out before the probes.
    const Nanos t = 150 * kNanosPerMilli;
    send(probeRequest(kBroadcast, kBroadcast, "", 1), t);
    send(probeRequest(kBroadcast, kBroadcast, "cafe", 2), t + 20 * kNanosPerMilli);
    runTo(250 * kNanosPerMilli);
    const std::vector<AirFrame> beacons = heard(kFcBeacon);
    ASSERT_FALSE(beacons.empty());
    const auto ssid = findElement(elementsOf(beacons[0]), kEidSsid);
    ASSERT_TRUE(ssid.has_value());
    // The element is still there with length zero. A beacon without any SSID element would fail
    // the assertion before this.
    EXPECT_TRUE(ssid->empty());
    const std::vector<AirFrame> responses = heard(kFcProbeResponse);
    ASSERT_EQ(responses.size(), 1u);  // only the probe that names the SSID
    const auto named = findElement(elementsOf(responses[0]), kEidSsid);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(std::string(named->begin(), named->end()), "cafe");
}

TEST_F(ApTest, AcksUnicastFramesAddressedToIt) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;
    startAp(c);
    auto data = [](const Mac& a1) {
        // The content does not matter: the ACK depends on the receiver address and the FCS, not on
        // the station being known, and this one never authenticated.
        std::vector<std::uint8_t> f = managementHeader(0x08, a1, kStation, kBssid, 7);
        f[1] = 0x01;  // to DS
        f.resize(f.size() + 30, 0xAB);
        appendFcs(f);
        return f;
    };
    TxRequest r;
    r.bytes = data(kBssid);
    r.rate = 108;
    r.at = 10 * kNanosPerMilli;
    // transmit() returns the time the frame ends, against which the SIFS gap is measured below.
    const Nanos end = *medium.transmit(sta.id, std::move(r));
    send(data(Mac{0x02, 7, 7, 7, 7, 7}), 20 * kNanosPerMilli);  // not for it
    std::vector<std::uint8_t> bad = data(kBssid);
    // Changed after the FCS was computed, inside the filler behind the header, so the address
    // still matches and only the FCS check can reject the frame.
    bad[30] ^= 0xFF;  // FCS no longer matches
    send(bad, 30 * kNanosPerMilli);
    runTo(50 * kNanosPerMilli);
    const std::vector<AirFrame> acks = heard(kFcAck);
    // Of three frames only the first earns an ACK: the second is for another address and the third
    // is damaged.
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].start, end + 10 * kNanosPerMicro);  // SIFS
    EXPECT_EQ(acks[0].rate, 48);                           // highest basic OFDM rate <= 54 Mb/s
    EXPECT_TRUE(std::equal(kStation.begin(), kStation.end(), acks[0].bytes.begin() + 4));
}

// The answer frames to the station, as (frame control byte, body).
std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> answers(const std::vector<AirFrame>& frames,
                                                                        const Mac& to = kStation) {
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> out;
    for (const AirFrame& f : frames) {
        const std::uint8_t fc0 = f.bytes[0];
        // Skipping ACKs here also guards the slice below: an ACK is 14 bytes long and has no byte
        // 24.
        if (fc0 == kFcBeacon || fc0 == kFcAck || fc0 == kFcProbeResponse) continue;
        if (!std::equal(to.begin(), to.end(), f.bytes.begin() + 4)) continue;
        // Counts an answer once, even for kStation2, whose frames are never acknowledged.
        if (f.bytes[1] & kFc1Retry) continue;
        out.emplace_back(fc0, std::vector<std::uint8_t>(f.bytes.begin() + 24, f.bytes.end() - 4));
    }
    return out;
}

TEST_F(ApTest, AuthenticationPerAlgorithm) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        std::optional<std::uint16_t> status;  // unset: no answer
    };
    // Status 13 refuses the algorithm. The last three rows must meet silence: a wrong transaction
    // number, another network's address, and a frame that ends after the header. Every row has its
    // own sequence number, so none can pass for a repeat of the one before.
    const Case cases[] = {
        {"open system", authRequest(0, 1, 1), 0},
        {"shared key", authRequest(1, 1, 2), 13},
        {"unknown algorithm", authRequest(7, 1, 3), 13},
        {"not a first frame", authRequest(0, 3, 4), std::nullopt},
        {"another BSS", authRequest(0, 1, 5, kStation, Mac{0x02, 9, 9, 9, 9, 9}), std::nullopt},
        {"body cut short", withFcs(managementHeader(kFcAuth, kBssid, kStation, kBssid, 6)), std::nullopt},
    };
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;
    startAp(c);
    Nanos t = 10 * kNanosPerMilli;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sta.clear();
        send(k.frame, t);
        t += 20 * kNanosPerMilli;
        runTo(t);
        const auto a = answers(sta.frames());
        if (!k.status) {
            EXPECT_TRUE(a.empty());
            continue;
        }
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].first, kFcAuth);
        ASSERT_EQ(a[0].second.size(), 6u);
        // The answer repeats the algorithm asked for, even an unknown one such as 7.
        EXPECT_EQ(le16(a[0].second, 0), le16(k.frame, 24));  // the station's algorithm
        EXPECT_EQ(le16(a[0].second, 2), 2);
        EXPECT_EQ(le16(a[0].second, 4), *k.status);
    }
    // Only open-system authentication made the station known.
    const std::vector<ApStation> known = ap->stations();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].mac, kStation);
    // Id 0 marks a station that is authenticated but not associated. The refused and ignored
    // frames that followed did not remove it.
    EXPECT_EQ(known[0].aid, 0);
}

TEST_F(ApTest, AssociationNeedsAuthenticationAndKeepsTheStationList) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;
    startAp(c);
    Nanos t = 10 * kNanosPerMilli;
    // Sends one frame, waits 20 ms and returns the answers addressed to kStation. Answers to
    // kStation2 have to be read from `sta` afterwards, before the next step clears it.
    auto step = [&](std::vector<std::uint8_t> frame) {
        sta.clear();
        send(std::move(frame), t);
        t += 20 * kNanosPerMilli;
        runTo(t);
        return answers(sta.frames());
    };

    // Not authenticated: deauthenticated with reason 6.
    auto a = step(assocRequest(false, 1));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kFcDeauth);
    // The reason code, 6, low byte first.
    EXPECT_EQ(a[0].second, (std::vector<std::uint8_t>{6, 0}));
    EXPECT_TRUE(ap->stations().empty());

    step(authRequest(0, 1, 2));
    a = step(assocRequest(false, 3));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kFcAssocResponse);
    const std::vector<std::uint8_t> body = a[0].second;
    ASSERT_GE(body.size(), 6u);
    EXPECT_EQ(le16(body, 0), 0x0021);         // ESS, short preamble
    EXPECT_EQ(le16(body, 2), 0);              // success
    EXPECT_EQ(le16(body, 4), 0xC001);         // association id 1, top bits set
    // The arguments are status and association id; what went out on the air must match what the
    // builder gives for them.
    EXPECT_EQ(body, ap->associationResponseBody(0, 1));
    // The elements start after capabilities, status and association id, two bytes each. Together
    // the two rate elements hold four 802.11b rates and eight OFDM rates, more than the first one
    // can take.
    const auto rates = findElement(std::span(body).subspan(6), kEidRates);
    const auto ext = findElement(std::span(body).subspan(6), kEidExtRates);
    ASSERT_TRUE(rates && ext);
    EXPECT_EQ(rates->size() + ext->size(), 12u);

    // A second station gets the next id; reassociation keeps the first's.
    step(authRequest(0, 1, 1, kStation2));
    a = step(assocRequest(false, 2, kStation2));
    // step() returned only what went to kStation, so the second station's answer is filtered out
    // of the same frames here.
    ASSERT_EQ(answers(sta.frames(), kStation2).size(), 1u);
    EXPECT_EQ(le16(answers(sta.frames(), kStation2)[0].second, 4), 0xC002);
    a = step(assocRequest(true, 4));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kFcReassocResponse);
    // The id stays 1 although 2 has been given out since, so reassociating must not allocate a new
    // one.
    EXPECT_EQ(le16(a[0].second, 4), 0xC001);

    // The station's disassociation leaves it authenticated; its
    // deauthentication removes it, and its id goes to the next station.
    step(reasonFrame(kFcDisassoc, 8, 5));
    std::vector<ApStation> known = ap->stations();
    ASSERT_EQ(known.size(), 2u);
    // The list keeps the order in which the stations authenticated: kStation first with its id
    // cleared, then kStation2 with id 2 untouched.
    EXPECT_EQ(known[0].aid, 0);
    EXPECT_EQ(known[1].aid, 2);
    a = step(assocRequest(false, 6));
    // No new authentication was needed after the disassociation. Id 1 had become free and is given
    // out again, though 2 is still in use.
    EXPECT_EQ(le16(a.at(0).second, 4), 0xC001);
    step(reasonFrame(kFcDeauth, 3, 7));
    known = ap->stations();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].mac, kStation2);
    a = step(assocRequest(false, 8));
    ASSERT_EQ(a.size(), 1u);
    // After the deauthentication the station is unknown, so its association request is refused as
    // it was at the start.
    EXPECT_EQ(a[0].first, kFcDeauth);
}

TEST_F(ApTest, RetransmittedRequestIsAckedButAnsweredOnce) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;
    startAp(c);
    const std::vector<std::uint8_t> first = authRequest(0, 1, 9);
    // The retry flag lies under the FCS, so the old FCS is removed, the flag set and a new one
    // computed. Otherwise the frame would be dropped as damaged and prove nothing about repeats.
    std::vector<std::uint8_t> retry(first.begin(), first.end() - 4);  // without its FCS
    retry[1] |= kFc1Retry;
    appendFcs(retry);
    send(first, 10 * kNanosPerMilli);
    send(retry, 30 * kNanosPerMilli);                   // the same frame again: ACKed only
    send(authRequest(0, 1, 10), 50 * kNanosPerMilli);   // a new one: answered
    runTo(80 * kNanosPerMilli);
    // The repeat is acknowledged as well, because a station repeats a frame when it missed the
    // first ACK and would otherwise keep trying.
    EXPECT_EQ(heard(kFcAck).size(), 3u);
    const auto a = answers(sta.frames());
    ASSERT_EQ(a.size(), 2u);
    // Numbered from one counter with the beacons, one apart.
    std::vector<std::uint16_t> seqs;
    for (const AirFrame& f : sta.frames())
        if (f.bytes[0] == kFcAuth) seqs.push_back(le16(f.bytes, 22) >> 4);
    ASSERT_EQ(seqs.size(), 2u);
    // The numbers are consecutive, so the repeated request in between did not use one up.
    EXPECT_EQ(seqs[1], (seqs[0] + 1) & 0xFFF);
}

TEST_F(ApTest, DeauthenticationAndDisassociationOnRequest) {
    ApConfig c = apConfig();
    c.beaconIntervalTu = 1000;
    startAp(c);
    send(authRequest(0, 1, 1), 10 * kNanosPerMilli);
    send(assocRequest(false, 2), 30 * kNanosPerMilli);
    // kStation2 stops at authentication, which gives one associated and one merely authenticated
    // station for the calls below.
    send(authRequest(0, 1, 1, kStation2), 50 * kNanosPerMilli);
    runTo(70 * kNanosPerMilli);
    ASSERT_EQ(ap->stations().size(), 2u);
    sta.clear();

    // Disassociation to every associated station: only the first is.
    ap->disassociate(std::nullopt, 8);
    runTo(90 * kNanosPerMilli);
    auto a = answers(sta.frames());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kFcDisassoc);
    EXPECT_EQ(a[0].second, (std::vector<std::uint8_t>{8, 0}));
    // kStation2 has no association to end, so it is sent nothing.
    EXPECT_TRUE(answers(sta.frames(), kStation2).empty());
    ASSERT_EQ(ap->stations().size(), 2u);
    // Disassociated stations stay in the list with id 0.
    EXPECT_EQ(ap->stations()[0].aid, 0);

    // Deauthentication of one station, then of all.
    sta.clear();
    ap->deauthenticate(kStation2, 4);
    runTo(110 * kNanosPerMilli);
    a = answers(sta.frames(), kStation2);
    // kStation2 does not acknowledge, so the frame is repeated on the air; answers() skips the
    // retries.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kFcDeauth);
    EXPECT_EQ(a[0].second, (std::vector<std::uint8_t>{4, 0}));
    ASSERT_EQ(ap->stations().size(), 1u);
    // Two different bytes make the order visible: 0x0102 must appear as 2, 1.
    ap->deauthenticate(std::nullopt, 0x0102);
    runTo(130 * kNanosPerMilli);
    a = answers(sta.frames());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].second, (std::vector<std::uint8_t>{2, 1}));
    EXPECT_TRUE(ap->stations().empty());
}

TEST_F(ApTest, OffTheAirItSendsAndAnswersNothingAndForgetsItsStations) {
    ApConfig c = apConfig();
    // 50 TU is 51.2 ms, so the silent stretch up to 600 ms would hold several beacons if they went
    // on.
    c.beaconIntervalTu = 50;
    startAp(c);
    Nanos t = 10 * kNanosPerMilli;
    send(authRequest(0, 1, 1), t);
    send(assocRequest(false, 2), t + 20 * kNanosPerMilli);
    runTo(t + 60 * kNanosPerMilli);
    ASSERT_EQ(ap->stations().size(), 1u);

    // Unlike beacon_stop, neither probes nor exchanges are answered, and
    // nothing is ACKed.
    ap->setOnAir(false);
    // The list is empty as soon as the call returns, without the clock moving.
    EXPECT_TRUE(ap->stations().empty());
    sta.clear();
    t = 200 * kNanosPerMilli;
    send(probeRequest(kBroadcast, kBroadcast, "", 3), t);
    send(probeRequest(kBssid, kBssid, "", 4), t + 20 * kNanosPerMilli);
    send(authRequest(0, 1, 5), t + 40 * kNanosPerMilli);
    runTo(t + 400 * kNanosPerMilli);
    // Checks frames of every kind, including the ACK that the directed probe would otherwise earn.
    EXPECT_TRUE(sta.frames().empty()) << sta.frames().size() << " frames while off the air";

    // Back on: beacons again, and a station starts from authentication.
    ap->setOnAir(true);
    t = 700 * kNanosPerMilli;
    send(assocRequest(false, 6), t);
    runTo(t + 200 * kNanosPerMilli);
    EXPECT_FALSE(heard(kFcBeacon).empty());
    const auto a = answers(sta.frames());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kFcDeauth);  // not authenticated: reason 6
    // The request alone must not create an entry: what the access point knew before it left the
    // air is gone.
    EXPECT_TRUE(ap->stations().empty());
}

TEST(ApJoinDissected, AuthenticationAndAssociationAnswersDissectCleanly) {
    if (!testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = testing::tempPath("ap_join.pcap");
    {
        Clock clock{ClockMode::Virtual};
        CountedThread counted{clock};
        Medium medium{clock, 1};
        medium.setCapture(std::make_shared<PcapWriter>(path), "");
        RecordingRadio sta;
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, AirBand::Band24, 6);
        sta.ackAs = kStation;
        ApConfig c = apConfig();
        c.beaconIntervalTu = 1000;
        ScriptedAp ap(medium, c, 1);
        ap.start();
        // Shared key is refused between the open authentication and the association. The
        // association still succeeds, so a refused attempt does not undo the earlier one.
        const std::vector<std::uint8_t> frames[] = {authRequest(0, 1, 1), authRequest(1, 1, 2),
                                                    assocRequest(false, 3), assocRequest(true, 4)};
        Nanos t = 10 * kNanosPerMilli;
        for (const auto& f : frames) {
            TxRequest r;
            r.bytes = f;
            r.rate = 2;
            r.at = t;
            medium.transmit(sta.id, std::move(r));
            t += 20 * kNanosPerMilli;
        }
        clock.sleepUntil(t);
        ap.deauthenticate(std::nullopt, 3);
        clock.sleepUntil(t + 20 * kNanosPerMilli);
        ap.shutdown();
        medium.stop();
    }
    EXPECT_TRUE(testing::tshark(path, "-Y _ws.malformed").empty());
    // There is no filter on retries, so this relies on the radio acknowledging for kStation; a
    // repeated answer would add a line. Beacons are left out by their subtype.
    const auto lines = testing::tshark(
        path, "-o wlan.check_checksum:TRUE -Y 'wlan.sa == 02:00:00:00:01:01 && wlan.fc.type_subtype != 8' -T fields "
              "-e wlan.fc.type_subtype -e wlan.fcs.status -e wlan.fixed.auth.alg -e wlan.fixed.auth_seq "
              "-e wlan.fixed.status_code -e wlan.fixed.aid -e wlan.fixed.reason_code -e wlan.supported_rates "
              "-e wlan.extended_supported_rates -E occurrence=a -E aggregator=,");
    // Two authentication answers, the second with status 13 (0x000d), then the association, the
    // reassociation with the same id, and the deauthentication with reason 3.
    const std::vector<std::string> expected = {
        "0x000b\t1\t0\t0x0002\t0x0000\t\t\t\t",
        "0x000b\t1\t1\t0x0002\t0x000d\t\t\t\t",
        // tshark shows the association id without the two top bits of the field.
        "0x0001\t1\t\t\t0x0000\t0x0001\t\t0x82,0x84,0x8b,0x96,0x0c,0x12,0x18,0x24\t0x30,0x48,0x60,0x6c",
        "0x0003\t1\t\t\t0x0000\t0x0001\t\t0x82,0x84,0x8b,0x96,0x0c,0x12,0x18,0x24\t0x30,0x48,0x60,0x6c",
        "0x000c\t1\t\t\t\t\t0x0003\t\t",
    };
    EXPECT_EQ(lines, expected);
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

// An ARP request and an ICMP echo request of an associated station, sent
// To-DS with LLC/SNAP as a station sends them, and the same from a station
// that never associated. The answers are read back from the capture by
// tshark, with the FCS and IP checksum checks on.
TEST(ApIpHostDissected, AssociatedStationsGetArpAndEchoRepliesOthersAClass3Deauth) {
    if (!testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = testing::tempPath("ap_ip_host.pcap");
    // The IP host has an address of its own, 02:00:00:00:01:81 for this BSSID. Its replies
    // therefore show it as source and the BSSID only as transmitter.
    const Mac host = IpHost::macBehind(kBssid);
    {
        Clock clock{ClockMode::Virtual};
        CountedThread counted{clock};
        Medium medium{clock, 1};
        medium.setCapture(std::make_shared<PcapWriter>(path), "");
        RecordingRadio sta;
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, AirBand::Band24, 11);
        sta.ackAs = kStation;
        ApConfig c = apConfig();
        c.channel = 11;
        c.beaconIntervalTu = 1000;
        c.ip = ApIpHost{{198, 18, 0, 1}, 24};
        ScriptedAp ap(medium, c, 1);
        ap.start();

        // To-DS data with LLC/SNAP: addr1 BSSID, addr2 the sender, addr3 the destination.
        auto data = [](const Mac& from, const Mac& to, std::uint16_t etherType, std::vector<std::uint8_t> payload,
                       std::uint16_t sequence) {
            std::vector<std::uint8_t> f = managementHeader(0x08, kBssid, from, to, sequence);
            f[1] = 0x01;
            f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(etherType >> 8),
                               static_cast<std::uint8_t>(etherType)});
            f.insert(f.end(), payload.begin(), payload.end());
            return withFcs(f);
        };
        auto arp = [](const Mac& from) { return testing::arpRequest(from); };
        // 56 bytes counting up from 0; the replies must bring back the same amount, which tshark
        // prints as data.len.
        auto echo = [](std::uint16_t seq) {
            std::vector<std::uint8_t> data;
            for (int i = 0; i < 56; ++i) data.push_back(static_cast<std::uint8_t>(i));
            return testing::echoRequest(seq, data);
        };
        // The station has to join before its data is accepted, so the order matters. The last
        // frame differs from the two before it only in sender and numbers, so the missing
        // association is what decides its fate.
        const std::vector<std::uint8_t> frames[] = {
            authRequest(0, 1, 1), assocRequest(false, 2),
            data(kStation, kBroadcast, 0x0806, arp(kStation), 3),
            data(kStation, host, 0x0800, echo(1), 4),
            data(kStation, host, 0x0800, echo(2), 5),
            data(kStation2, host, 0x0800, echo(3), 1),  // never associated
        };
        Nanos t = 10 * kNanosPerMilli;
        for (const auto& f : frames) {
            TxRequest r;
            r.bytes = f;
            r.rate = 22;
            r.at = t;
            // The result is not checked: a frame that failed to go out would show up as a missing
            // line below.
            medium.transmit(sta.id, std::move(r));
            t += 20 * kNanosPerMilli;
        }
        clock.sleepUntil(t);
        ap.shutdown();
        medium.stop();
    }
    const std::string check = "-o wlan.check_checksum:TRUE -o ip.check_checksum:TRUE ";
    EXPECT_TRUE(testing::tshark(path, "-Y _ws.malformed").empty());
    EXPECT_TRUE(testing::tshark(path, check + "-Y '_ws.expert.severity >= error'").empty());
    const auto lines = testing::tshark(
        path, check + "-Y 'wlan.ta == 02:00:00:00:01:01 && wlan.fc.type == 2 && wlan.fc.retry == 0' -T fields "
                      "-e wlan.fc.ds -e wlan.ra -e wlan.sa -e wlan.fcs.status -e llc.type -e arp.opcode "
                      "-e arp.src.hw_mac -e arp.src.proto_ipv4 -e arp.dst.hw_mac -e arp.dst.proto_ipv4 "
                      "-e ip.src -e ip.dst -e ip.ttl -e ip.checksum.status -e icmp.type -e icmp.checksum.status "
                      "-e icmp.ident -e icmp.seq -e data.len");
    // The part shared by all replies: From DS, to the station, from the IP host, FCS good.
    const std::string head = "0x02\t00:11:22:33:44:55\t02:00:00:00:01:81\t1\t";
    // One ARP reply (opcode 2) that fills the ARP columns, then two echo replies (type 0) that
    // leave them empty. Identifier 2989 and sequence numbers 1 and 2 are those of the requests.
    // The request of kStation2 must add no line.
    const std::vector<std::string> expected = {
        head + "0x0806\t2\t02:00:00:00:01:81\t198.18.0.1\t00:11:22:33:44:55\t198.18.0.2\t\t\t\t\t\t\t\t\t",
        head + "0x0800\t\t\t\t\t\t198.18.0.1\t198.18.0.2\t64\t1\t0\t1\t2989\t1\t56",
        head + "0x0800\t\t\t\t\t\t198.18.0.1\t198.18.0.2\t64\t1\t0\t1\t2989\t2\t56",
    };
    EXPECT_EQ(lines, expected);
    // Checksum status 1: good. The station that never associated: one
    // deauthentication with reason 7.
    const auto deauths = testing::tshark(
        path, "-Y 'wlan.fc.type_subtype == 12 && wlan.fc.retry == 0' -T fields -e wlan.ra -e wlan.fixed.reason_code");
    // Retries are filtered out, as the radio does not acknowledge for kStation2 and the frame is
    // sent more than once.
    EXPECT_EQ(deauths, (std::vector<std::string>{"00:11:22:33:44:66\t0x0007"}));
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}


TEST(ApMeasurementReportDissected, GoesToEveryAssociatedStationOrTheOneNamed) {
    if (!testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = testing::tempPath("ap_measurement.pcap");
    // Declared outside the scope below because they are checked after the access point has shut
    // down.
    std::size_t toFirst = 0, toSecond = 0;
    {
        Clock clock{ClockMode::Virtual};
        CountedThread counted{clock};
        Medium medium{clock, 1};
        medium.setCapture(std::make_shared<PcapWriter>(path), "");
        RecordingRadio sta;
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, AirBand::Band24, 6);
        sta.ackAs = kStation;
        ApConfig c = apConfig();
        c.beaconIntervalTu = 1000;
        ScriptedAp ap(medium, c, 1);
        ap.start();
        // kStation associates; kStation2 only authenticates.
        const std::vector<std::uint8_t> frames[] = {authRequest(0, 1, 1), assocRequest(false, 2),
                                                    authRequest(0, 1, 1, kStation2)};
        Nanos t = 10 * kNanosPerMilli;
        for (const auto& f : frames) {
            TxRequest r;
            r.bytes = f;
            r.rate = 2;
            r.at = t;
            medium.transmit(sta.id, std::move(r));
            t += 20 * kNanosPerMilli;
        }
        clock.sleepUntil(t);
        sta.clear();
        // Without a station named, the report goes to associated stations only, so kStation2 gets
        // nothing from this call.
        ap.sendMeasurementReport(std::nullopt, 52, 0x08);
        clock.sleepUntil(t + 20 * kNanosPerMilli);
        // Naming a station reaches it even though it has authenticated only. The channel and map
        // differ from the first call, so each line below can be traced to its report.
        ap.sendMeasurementReport(kStation2, 6, 0x0C);
        clock.sleepUntil(t + 40 * kNanosPerMilli);
        for (const AirFrame& f : sta.frames()) {
            // 0xD0 is the type byte of an action frame.
            if (f.bytes[0] != 0xD0) continue;
            // The 20-byte body is category, action and dialog token, then an element of 2 header
            // bytes, 3 bytes of token, mode and type, and a 12-byte report: channel, start time,
            // duration and map.
            EXPECT_EQ(f.bytes.size(), 24u + 20u + 4u);
            if (std::equal(kStation.begin(), kStation.end(), f.bytes.begin() + 4)) ++toFirst;
            if (std::equal(kStation2.begin(), kStation2.end(), f.bytes.begin() + 4)) ++toSecond;
        }
        ap.shutdown();
        medium.stop();
    }
    // kStation ACKs (once on the air); kStation2 does not, so it is retried.
    EXPECT_EQ(toFirst, 1u);
    EXPECT_GE(toSecond, 1u);
    EXPECT_TRUE(testing::tshark(path, "-Y _ws.malformed").empty());
    const auto lines = testing::tshark(
        path, "-o wlan.check_checksum:TRUE -Y 'wlan.fc.type_subtype == 0x000d && wlan.fc.retry == 0' -T fields "
              "-e wlan.da -e wlan.fcs.status -e wlan.fixed.category_code -e wlan.fixed.action_code "
              "-e wlan.fixed.dialog_token -e wlan.measure.rep.channelnumber -e wlan.measure.rep.duration "
              "-e wlan.measure.rep.mapfield");
    // Two lines, one per call, so the first report was not sent to kStation2 as well. The retry
    // filter hides the repeats counted in toSecond.
    const std::vector<std::string> expected = {
        "00:11:22:33:44:55\t1\t0\t1\t0x00\t52\t0x0001\t0x08",
        "00:11:22:33:44:66\t1\t0\t1\t0x00\t6\t0x0001\t0x0c",
    };
    EXPECT_EQ(lines, expected);
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

}  // namespace
}  // namespace vx::air
