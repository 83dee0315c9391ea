// Scan-result parsing: beacons and probe responses built byte by byte in
// receive records, parsed into the scan list; the element copies and their
// bounds, the walk's end, the slot search, the admission rules and the
// channel switch announcement of the own BSS.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "driver/core/rx_records.h"
#include "driver/mac/scan_parse.h"
#include "driver/phy/phy_test_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;

const Bytes kBssidA = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kBssidB = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};

// The length byte is taken from the body size, so a body must stay within 255 bytes. Cases that
// need a length byte that does not match its body write the raw bytes instead, such as Bytes{3,
// 12, 1}.
Bytes element(UCHAR id, const Bytes& body) {
    Bytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
// Consecutive values from `first` on: filled(3, 0x40) gives 0x40, 0x41, 0x42. Because neighbouring
// bytes differ, a copy that is shifted or cut at the wrong place fails the comparison.
Bytes filled(std::size_t n, UCHAR first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<UCHAR>(first + i);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// strlen ends the name at the first zero byte, so names that begin with 0 are built with
// element(0, ...) directly.
Bytes ssid(const char* text) { return element(0, Bytes(text, text + std::strlen(text))); }

// What a test can vary in a frame; RxFrame fixes the rest. The defaults describe an unprotected
// beacon sent by the access point itself (transmitter equals BSSID) with the ESS bit set in the
// capability, which the 5 GHz admission rule looks at.
struct FrameSpec {
    UCHAR fc0 = 0x80;  // beacon
    UCHAR fc1 = 0;
    Bytes bssid = kBssidA;
    Bytes transmitter = kBssidA;
    USHORT capability = 0x0411;
    Bytes elements;
    int lengthAdjust = 0;  // added to the length word (an area that ends early)
};

// A receive record owning one receive frame buffer: device bytes, the
// 802.11 header at 5, fixed fields at 29, elements at 41, a 9-byte trailer
// whose byte at L - 4 is the signal.
struct RxFrame {
    // Spans the whole frame area. The constructor copies into it without a bounds check, so a
    // FrameSpec's elements must leave the frame within kRxFrameAreaBytes.
    Bytes buffer = Bytes(kRxFrameAreaOffset + kRxFrameAreaBytes, 0);
    RxDescriptor descriptor{};
    RxPacketRecord record{};

    RxFrame(const FrameSpec& f, UCHAR channel, ULONG band) {
        UCHAR* area = buffer.data() + kRxFrameAreaOffset;
        // The building order fixes the positions the parser reads: 5 device bytes, frame control
        // at 5, duration at 7, address 1 at 9, address 2 at 15, address 3 at 21, sequence control
        // at 27, timestamp at 29.
        Bytes frame(5, 0);
        frame.insert(frame.end(), {f.fc0, f.fc1, 0, 0});
        frame.insert(frame.end(), 6, 0xFF);
        frame.insert(frame.end(), f.transmitter.begin(), f.transmitter.end());
        frame.insert(frame.end(), f.bssid.begin(), f.bssid.end());
        frame.insert(frame.end(), {0x10, 0x00});
        for (int i = 0; i < 8; ++i) frame.push_back(static_cast<UCHAR>(0x11 * (i + 1)));  // timestamp
        frame.insert(frame.end(), {0x64, 0x00, static_cast<UCHAR>(f.capability), static_cast<UCHAR>(f.capability >> 8)});
        frame.insert(frame.end(), f.elements.begin(), f.elements.end());
        // The 40 is the sixth of the nine trailer bytes, so it sits at L - 4 however long the
        // elements are.
        frame.insert(frame.end(), {0, 0, 0, 0, 0, 40, 0, 0, 0});
        std::memcpy(area, frame.data(), frame.size());
        // Only the length word changes; the frame bytes stay in the buffer. Without elements a
        // frame has 41 + 9 = 50 bytes, so an adjustment of -3 gives 47 and one of -50 gives 0,
        // both below the parser's minimum of 50.
        Rx_WriteLe32(buffer.data() + kRxLengthOffset, static_cast<ULONG>(static_cast<int>(frame.size()) + f.lengthAdjust));
        descriptor.FrameBuffer = buffer.data();
        descriptor.Channel = channel;
        descriptor.BandMode = band;
        // The record points into this same object, so an RxFrame must not be copied or moved: the
        // copy's record would still refer to the first object's descriptor.
        record.DescriptorHead = record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
};

// An adapter on channel 6 with channels 1 to 11 and eight 5 GHz channels allowed. Channels 12, 13
// and 44 are absent, so tests can use them as forbidden ones; 52 to 64 and 100 lie in the radar
// range.
struct ScanRig : phy_test::PhyRig {
    ScanRig() {
        a->BandMode = kBand24;
        a->CurrentChannel = 6;
        a->RfType = 12;
        a->ChannelCount24 = 11;
        for (ULONG c = 1; c <= 11; ++c) a->ChannelList24[c - 1] = c;
        const ULONG five[] = {36, 40, 52, 56, 60, 64, 100, 149};
        a->ChannelCount5 = 8;
        for (ULONG i = 0; i < 8; ++i) a->ChannelList5[i].Channel = five[i];
    }
    // Parses a frame heard on the current channel and band.
    void hear(const FrameSpec& f) { hearOn(f, a->CurrentChannel, a->BandMode); }
    // The frame lives only for this call, so whatever a test checks afterwards must have been
    // copied into the scan list.
    void hearOn(const FrameSpec& f, UCHAR channel, ULONG band) {
        RxFrame frame(f, channel, band);
        Mgt_ParseScanFrame(a, &frame.record);
    }
    const BssEntry& entry(ULONG i = 0) { return a->ScanList[i]; }
    static Bytes field(const UCHAR* p, std::size_t n) { return Bytes(p, p + n); }
};

TEST(ScanParse, BeaconWithEveryElementKind) {
    ScanRig r;
    // Both bodies have at least six bytes, so each counts as a security element. With their
    // headers they take 12 and 13 bytes: area length 25, offset 12 for the second.
    const Bytes wpa1 = element(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02});
    const Bytes wpa2 = element(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x99});
    const Bytes wmm = element(221, cat({{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01}, filled(18, 0x40)}));
    const Bytes wps = element(221, cat({{0x00, 0x50, 0xF2, 0x04}, filled(30, 0x60)}));
    const Bytes vendor = element(221, cat({{0x00, 0x90, 0x4C}, filled(10, 0x70)}));
    const Bytes rsn = element(48, filled(18, 0x01));
    const Bytes country = element(7, {'D', 'E', ' ', 1, 13, 20});
    const Bytes cf = element(4, {1, 2, 3, 4, 5, 6});
    const Bytes e99 = element(99, filled(20, 0x30));
    FrameSpec f;
    // Ids 32, 35 and 230 and the vendor element 00-11-22 have no handling of their own; they check
    // that the walk steps over unknown elements.
    f.elements = cat({ssid("lab-net"),
                      element(1, {0x82, 0x84, 0x8B, 0x96, 0x99}),  // 0x19 is no b/g rate
                      element(3, {6}), cf, element(5, {0, 3, 0, 0x20, 0x40}), element(6, {0x0A, 0x00}), country,
                      element(32, {3}), element(35, {10, 0}), element(42, {0x04}), rsn,
                      element(50, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C, 0x07}), e99, wmm, vendor, wps,
                      wpa1, wpa2, element(221, {0x00, 0x11, 0x22, 0x01}), element(230, {1, 2, 3})});
    r.hear(f);

    ASSERT_EQ(r.a->ScanFillCount, 1);
    EXPECT_EQ(r.a->ScanListCount, 1);
    const BssEntry& e = r.entry();
    EXPECT_EQ(ScanRig::field(e.Bssid, 6), kBssidA);
    EXPECT_EQ(ScanRig::field(e.TransmitterAddress, 6), kBssidA);
    EXPECT_EQ(e.BeaconInterval, 100);
    EXPECT_EQ(e.Capability, 0x0411);
    EXPECT_EQ(e.Timestamp, 0x8877665544332211ull);
    EXPECT_EQ(ScanRig::field(e.Ssid, 10), cat({ssid("lab-net"), {0}}));
    EXPECT_EQ(ScanRig::field(e.Rates, 6), (Bytes{1, 4, 0x82, 0x84, 0x8B, 0x96}));
    EXPECT_EQ(e.Channel, 6);
    EXPECT_EQ(e.NetworkType, kBand24);
    EXPECT_EQ(ScanRig::field(e.CfParams, 8), cf);
    EXPECT_EQ(ScanRig::field(e.Country, country.size()), country);
    EXPECT_EQ(ScanRig::field(e.TimInfo, 4), (Bytes{0, 3, 0, 0x20}));
    EXPECT_EQ(ScanRig::field(e.AtimWindow, 2), (Bytes{0x0A, 0x00}));
    EXPECT_EQ(e.ErpInfo, 0x04);
    // Nine rates were sent; 0x07 is dropped, and the zero compared last shows that nothing was
    // written behind the eighth.
    EXPECT_EQ(ScanRig::field(e.ExtRates, 11), (Bytes{50, 8, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C, 0}));
    EXPECT_EQ(ScanRig::field(e.RsnElement, rsn.size()), rsn);
    EXPECT_EQ(ScanRig::field(e.Element99, e99.size()), e99);
    EXPECT_EQ(e.WmmPresent, 1);
    EXPECT_EQ(ScanRig::field(e.WmmElement, wmm.size()), wmm);
    EXPECT_EQ(ScanRig::field(e.Vendor00904CElement, vendor.size()), vendor);
    EXPECT_EQ(e.WpsPresent, 1);
    EXPECT_EQ(ScanRig::field(e.WpsElement, wps.size()), wps);
    // Both WPA elements are kept; the offset points at the second.
    EXPECT_EQ(e.WpaElementAreaLength, wpa1.size() + wpa2.size());
    EXPECT_EQ(e.WpaElementOffset, wpa1.size());
    EXPECT_EQ(ScanRig::field(e.WpaElementArea, e.WpaElementAreaLength), cat({wpa1, wpa2}));
    EXPECT_EQ(e.SecurityElementPresent, 1);
    EXPECT_EQ(e.Signal, 40);
    EXPECT_EQ(e.Updating, 0);
    EXPECT_EQ(e.Stale, 0);
    EXPECT_NE(e.LastSeenMs, 0u);
}

TEST(ScanParse, OnlyUnprotectedBeaconsAndProbeResponsesInOneBuffer) {
    // The parser masks frame-control byte 0 with 0xFC, so 0x81 is still a beacon, while 0x40 and
    // 0x08 match neither accepted value. In the second byte, 0x40 is the protected bit.
    struct Case {
        const char* what;
        UCHAR fc0;
        UCHAR fc1;
        bool twoBuffers;
        bool taken;
    } cases[] = {
        {"beacon", 0x80, 0, false, true},
        {"probe response", 0x50, 0, false, true},
        {"beacon with order bit in byte 0 low bits", 0x81, 0, false, true},
        {"protected beacon", 0x80, 0x40, false, false},
        {"probe request", 0x40, 0, false, false},
        {"data frame", 0x08, 0, false, false},
        {"reassembled from two buffers", 0x80, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig r;
        FrameSpec f;
        f.fc0 = c.fc0;
        f.fc1 = c.fc1;
        f.elements = ssid("x");
        RxFrame frame(f, 6, kBand24);
        // A plain copy of the first descriptor; the count of 2 alone makes the parser refuse the
        // record before it reads the frame.
        RxDescriptor second = frame.descriptor;
        if (c.twoBuffers) {
            frame.record.DescriptorTail = &second;
            frame.record.DescriptorCount = 2;
        }
        Mgt_ParseScanFrame(r.a, &frame.record);
        EXPECT_EQ(r.a->ScanFillCount, c.taken ? 1 : 0);
        // Byte 0 is 0 both for an SSID element and for an untouched entry, so the 'x' at byte 2 is
        // what tells a parsed frame from a refused one.
        EXPECT_EQ(r.entry().Ssid[0] == 0 && r.entry().Ssid[2] == 'x', c.taken);
    }
}

// Elements that end early or run past the frame: the walk takes an element
// only while its last byte lies before the device trailer.
TEST(ScanParse, ElementWalkStopsBeforeTheTrailer) {
    // A worked case: rates {0x82} fill 41 to 43, the next element starts at 44 and the trailer at
    // 47. A DS element of length 1 has its last byte at 46 and is taken. With length 12 its last
    // byte would be at 57, so the walk stops and the channel comes from the descriptor.
    struct Case {
        const char* what;
        Bytes elements;
        int lengthAdjust;
        bool parsed;
        UCHAR channel;  // of the DS element, else the frame's (6)
        UCHAR rateCount;
    } cases[] = {
        {"no elements", {}, 0, true, 6, 0},
        {"last element ends just before the trailer", cat({element(1, {0x82}), element(3, {1})}), 0, true, 1, 1},
        {"element length runs into the trailer", cat({element(1, {0x82}), Bytes{3, 12, 1}}), 0, true, 6, 1},
        {"element length runs past the frame", cat({element(1, {0x82}), Bytes{3, 200, 1}}), 0, true, 6, 1},
        {"a lone id byte at the end", cat({element(1, {0x82, 0x84}), Bytes{3}}), 0, true, 6, 2},
        {"length word shorter than the elements", cat({element(1, {0x82}), element(3, {1})}), -3, true, 6, 1},
        {"length word too short for the fixed fields", {}, -3, false, 0, 0},
        {"length word of 0", {}, -50, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig r;
        FrameSpec f;
        f.elements = c.elements;
        f.lengthAdjust = c.lengthAdjust;
        r.hear(f);
        // Damaged elements end the walk but do not discard the frame; only a length below the
        // fixed fields plus the trailer does.
        EXPECT_EQ(r.a->ScanFillCount, c.parsed ? 1 : 0);
        EXPECT_EQ(r.entry().Channel, c.channel);
        EXPECT_EQ(r.entry().Rates[1], c.rateCount);
    }
}

// Copies are bounded by their fields; a cut element's length byte gives
// the bytes stored.
TEST(ScanParse, ElementCopiesStayInsideTheirFields) {
    // Field offsets, taken from a record of the same layout.
    const BssEntry layout{};
    // Offsets measured in one BssEntry hold for each object of that type, so the table can name a
    // field before the rig of its case exists.
    auto at = [&](const UCHAR* p) { return static_cast<std::size_t>(p - reinterpret_cast<const UCHAR*>(&layout)); };
    // 28 bytes of 0x03, which is not a kept rate, push 0x82 and 0x84 to places 29 and 30. The
    // valid rates from place 31 on lie outside the examined range, so just two are kept.
    const Bytes longRates = cat({Bytes(28, 0x03), {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12}});  // 34 bytes
    // `expected` is compared from the field's start. An oversized element leaves the field zero
    // where copyWhole is used; copyCut keeps what fits, so 120 body bytes of element 99 become 98
    // with length byte 98. A `whql` of 1 selects the unfiltered copy of the extended rates.
    const struct {
        const char* what;
        Bytes elements;
        UCHAR whql;
        std::size_t offset;
        Bytes expected;
    } cases[] = {
        {"rates beyond the first 30 are ignored", {element(1, longRates)}, 0, at(layout.Rates),
         {1, 2, 0x82, 0x84, 0}},
        {"unfiltered extended rates cut to 32 bytes", {element(50, filled(40, 1))}, 1, at(layout.ExtRates),
         cat({{50, 30}, filled(30, 1)})},
        {"element 99 cut to 100 bytes", {element(99, filled(120, 1))}, 0, at(layout.Element99),
         cat({{99, 98}, filled(98, 1)})},
        {"RSN too big: not copied, still security", {element(48, filled(99, 1))}, 0, at(layout.RsnElement),
         Bytes(100, 0)},
        {"CF parameters too big", {element(4, filled(7, 1))}, 0, at(layout.CfParams), Bytes(8, 0)},
        {"country too big", {element(7, filled(49, 1))}, 0, at(layout.Country), Bytes(50, 0)},
        {"short TIM", {element(5, {7, 8})}, 0, at(layout.TimInfo), {7, 8, 0, 0}},
        {"short IBSS parameters", {element(6, {9})}, 0, at(layout.AtimWindow), {9, 0}},
        {"WPS too big", {element(221, cat({{0x00, 0x50, 0xF2, 0x04}, filled(195, 1)}))}, 0,
         at(layout.WpsElement), Bytes(200, 0)},
        {"WMM too big", {element(221, cat({{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01}, filled(93, 1)}))}, 0,
         at(layout.WmmElement), Bytes(100, 0)},
        {"vendor 00-90-4C too big", {element(221, cat({{0x00, 0x90, 0x4C}, filled(96, 1)}))}, 0,
         at(layout.Vendor00904CElement), Bytes(100, 0)},
        {"short vendor elements are ignored", {cat({element(221, {0x00, 0x50}), element(221, {0x00, 0x50, 0xF2})})},
         0, at(layout.WpaElementArea), Bytes(100, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig s;
        s.a->WHQLOn = c.whql;
        FrameSpec f;
        f.elements = c.elements;
        s.hear(f);
        ASSERT_EQ(s.a->ScanFillCount, 1);
        EXPECT_EQ(ScanRig::field(reinterpret_cast<const UCHAR*>(&s.entry()) + c.offset, c.expected.size()), c.expected);
    }
    {
        ScanRig w;
        FrameSpec f;
        // WPA elements stop once the area would overflow; only a full-length one
        // counts as security.
        const Bytes wpa = element(221, cat({{0x00, 0x50, 0xF2, 0x01}, filled(36, 1)}));  // 42 bytes
        // The short element takes 7 bytes and two long ones 42 each, 91 in all. The third would
        // need 133 and is skipped, so the offset stays on the second long one at 7 + 42 = 49.
        f.elements = cat({element(221, {0x00, 0x50, 0xF2, 0x01, 0x01}), wpa, wpa, wpa});
        w.hear(f);
        EXPECT_EQ(w.entry().WpaElementAreaLength, 7 + 42 + 42);
        EXPECT_EQ(w.entry().WpaElementOffset, 7 + 42);
        EXPECT_EQ(w.entry().SecurityElementPresent, 1);
    }
    // A 5-byte body is one short of the six needed to count as security: the element is stored but
    // the security flag stays 0.
    ScanRig shortWpa;
    FrameSpec f;
    f.elements = element(221, {0x00, 0x50, 0xF2, 0x01, 0x01});
    shortWpa.hear(f);
    EXPECT_EQ(shortWpa.entry().WpaElementAreaLength, 7);
    EXPECT_EQ(shortWpa.entry().SecurityElementPresent, 0);
}

TEST(ScanParse, SsidLengthsAndHiddenSsids) {
    const std::string s32(32, 'q');
    const std::string s33(33, 'q');
    // An SSID element without a usable name brings back the name learnt before, whereas a frame
    // without an SSID element leaves the name empty, since the entry is zeroed before it is
    // refilled.
    struct Case {
        const char* what;
        Bytes beacon;  // SSID element of the later beacon
        Bytes expected;
    } cases[] = {
        {"hidden: length 0", element(0, {}), cat({ssid("learnt"), {0}})},
        {"hidden: first byte 0", element(0, {0, 0, 0, 0}), cat({ssid("learnt"), {0}})},
        {"no SSID element", {}, Bytes(36, 0)},
        {"a new name", ssid("other"), cat({ssid("other"), {0}})},
        {"32 bytes", ssid(s32.c_str()), cat({ssid(s32.c_str()), {0, 0}})},
        {"33 bytes: not taken", ssid(s33.c_str()), cat({ssid("learnt"), {0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig r;
        FrameSpec probe;
        probe.fc0 = 0x50;
        probe.elements = ssid("learnt");
        r.hear(probe);
        FrameSpec beacon;
        beacon.elements = c.beacon;
        r.hear(beacon);
        EXPECT_EQ(r.a->ScanFillCount, 1);
        EXPECT_EQ(ScanRig::field(r.entry().Ssid, c.expected.size()), c.expected);
    }
    // A new entry with a 33-byte SSID keeps none.
    ScanRig n;
    FrameSpec f;
    f.elements = ssid(s33.c_str());
    n.hear(f);
    EXPECT_EQ(ScanRig::field(n.entry().Ssid, 36), Bytes(36, 0));
}

TEST(ScanParse, KnownBssHeardOnAnotherChannelOnlyMovesItsChannel) {
    ScanRig r;
    FrameSpec f;
    f.elements = cat({ssid("net"), element(1, {0x82}), element(3, {6})});
    r.hear(f);
    const BssEntry before = r.entry();
    // The adapter is on channel 6 while this beacon announces 11, so the parser stores the channel
    // and returns. The different capability and name show that nothing else of the frame is taken
    // over.
    FrameSpec moved;
    moved.capability = 0x0001;
    moved.elements = cat({ssid("else"), element(3, {11})});
    r.hear(moved);
    BssEntry expected = before;
    expected.Channel = 11;
    EXPECT_EQ(std::memcmp(&r.entry(), &expected, sizeof expected), 0);
    EXPECT_EQ(r.a->ScanFillCount, 1);
    // The same BSSID on the other band is another entry.
    r.a->BandMode = kBand5;
    r.a->CurrentChannel = 36;
    // BSSID A again; the slot search also compares the band, so this frame does not match the 2.4
    // GHz entry.
    FrameSpec five;
    five.elements = ssid("net");
    r.hearOn(five, 36, kBand5);
    EXPECT_EQ(r.a->ScanFillCount, 2);
    EXPECT_EQ(r.entry(1).Channel, 36);
    EXPECT_EQ(r.entry(1).NetworkType, kBand5);
}

TEST(ScanParse, AdmissionOfNewEntries) {
    struct Case {
        // Three outcomes: counted, zeroed, or neither. The last is the 5 GHz frame with neither
        // ESS nor IBSS set, whose data stays in the slot uncounted. The channel judged is the
        // entry's, so a DS element naming 12 rejects a beacon heard on 6.
        const char* what;
        UCHAR channel;
        ULONG band;
        USHORT capability;
        Bytes elements;
        UCHAR openA;
        UCHAR hide11b;
        bool counted;
        bool zeroed;
    } cases[] = {
        {"2.4 GHz allowed", 6, kBand24, 0x0001, {}, 0, 0, true, false},
        {"2.4 GHz outside the list", 13, kBand24, 0x0001, {}, 0, 0, false, true},
        {"DS channel outside the list", 6, kBand24, 0x0001, element(3, {12}), 0, 0, false, true},
        {"11b-only network hidden", 6, kBand24, 0x0001, element(1, {0x82, 0x84, 0x8B, 0x96}), 0, 1, false, true},
        {"11g network shown", 6, kBand24, 0x0001,
         cat({element(1, {0x82, 0x84, 0x8B, 0x96}), element(50, {0x0C})}), 0, 1, true, false},
        {"5 GHz ESS on 100", 100, kBand5, 0x0001, {}, 0, 0, true, false},
        {"5 GHz IBSS on 100", 100, kBand5, 0x0002, {}, 0, 0, false, true},
        {"5 GHz IBSS on 100, open channels", 100, kBand5, 0x0002, {}, 1, 0, true, false},
        {"5 GHz IBSS on 40", 40, kBand5, 0x0002, {}, 0, 0, true, false},
        {"5 GHz neither bit", 40, kBand5, 0x0000, {}, 0, 0, false, false},
        {"5 GHz outside the list", 44, kBand5, 0x0001, {}, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig r;
        r.a->VXIBSSOpenAAllowChannel = c.openA;
        r.a->NotRpt11bAPIfUse11gRate = c.hide11b;
        // Hiding 802.11b networks takes the setting, a fixed transmit rate and a first allowed
        // rate of at least 4 together. One variable drives the first two; the third holds in each
        // case.
        r.a->FixedTxRate = c.hide11b;
        r.a->AllowedRateList[0] = 8;  // 24 Mb/s
        r.a->BandMode = c.band;
        FrameSpec f;
        f.capability = c.capability;
        f.elements = cat({ssid("n"), c.elements});
        r.hearOn(f, c.channel, c.band);
        EXPECT_EQ(r.a->ScanFillCount, c.counted ? 1 : 0);
        EXPECT_EQ(r.a->ScanListCount, c.counted ? 1 : 0);
        EXPECT_EQ(r.entry().Ssid[0] == 0 && r.entry().Ssid[1] == 0, c.zeroed);
    }
}

TEST(ScanParse, FullListKeepsRefreshingListedEntries) {
    ScanRig r;
    for (ULONG i = 0; i < kBssListCountMax; ++i) {
        FrameSpec f;
        // The index fills the last two bytes, so each BSSID is unique. The shared transmitter does
        // not matter, because the slot search compares only BSSID and band.
        f.bssid = {0x02, 0, 0, 0, static_cast<UCHAR>(i >> 8), static_cast<UCHAR>(i)};
        f.elements = ssid("n");
        r.hear(f);
    }
    ASSERT_EQ(r.a->ScanFillCount, kBssListCountMax);
    FrameSpec extra;
    extra.bssid = kBssidB;
    extra.elements = ssid("late");
    r.hear(extra);
    EXPECT_EQ(r.a->ScanFillCount, kBssListCountMax);
    EXPECT_EQ(r.a->ScanListCount, kBssListCountMax);
    FrameSpec again;
    // Matches index 5 of the loop above, so entry 5 is refreshed in place although the list is
    // full.
    again.bssid = {0x02, 0, 0, 0, 0, 5};
    again.elements = ssid("renamed");
    r.hear(again);
    EXPECT_EQ(r.entry(5).Ssid[2], 'r');
    EXPECT_EQ(r.a->ScanFillCount, kBssListCountMax);
}

TEST(ScanParse, DtSystemListsOnlyTheLatestBss) {
    ScanRig r;
    r.a->DtSystem = 1;
    const Bytes wpa = element(221, cat({{0x00, 0x50, 0xF2, 0x01}, filled(20, 1)}));
    // In this mode each frame resets the counts and reuses slot 0 without zeroing it first. The
    // loop ends with i = 5, which is odd, so B remains.
    for (int i = 0; i < 6; ++i) {
        FrameSpec f;
        f.bssid = i % 2 ? kBssidB : kBssidA;
        f.elements = cat({ssid(i % 2 ? "b" : "a"), wpa});
        r.hear(f);
    }
    EXPECT_EQ(r.a->ScanFillCount, 1);
    EXPECT_EQ(ScanRig::field(r.entry().Bssid, 6), kBssidB);
    EXPECT_EQ(r.entry().Ssid[2], 'b');
    // One 26-byte element, although six frames carried one: the area length starts from 0 with
    // each frame instead of growing.
    EXPECT_EQ(r.entry().WpaElementAreaLength, wpa.size());
    EXPECT_EQ(r.entry().SecurityElementPresent, 1);
}

TEST(ScanParse, ChannelSwitchOnlyFromTheOwnBssOnARadarChannel) {
    // The announcement body is mode, new channel, count. With mode 1 and count 2 the adapter goes
    // quiet and moves at once; with mode 0 and count 3 it does neither. Naming the channel already
    // in use quiets it without a move.
    struct Case {
        const char* what;
        UCHAR radar;
        bool ownBss;
        Bytes csa;
        bool quiet;
        bool moved;
        bool fromOwnAp = true;  // address 2: the access point itself
    } cases[] = {
        {"own BSS, mode 1, count 2", 1, true, {1, 100, 2}, true, true},
        {"own BSS, mode 0, count 3", 1, true, {0, 100, 3}, false, false},
        {"own BSS, same channel", 1, true, {1, 52, 0}, true, false},
        {"another BSS", 1, false, {1, 100, 0}, false, false},
        {"own BSSID sent by another transmitter", 1, true, {1, 100, 0}, false, false, false},
        {"not a radar channel", 0, true, {1, 100, 0}, false, false},
        {"element too short", 1, true, {1, 100}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanRig r;
        r.a->VX80211HSupport = 1;
        r.a->BandMode = kBand5;
        r.a->CurrentChannel = 52;
        r.a->RadarChannel = c.radar;
        std::memcpy(r.a->CurrentBssid, kBssidA.data(), 6);
        r.clear();
        FrameSpec f;
        f.bssid = c.ownBss ? kBssidA : kBssidB;
        // Sets address 2 apart from address 3 in one case: the BSSID is the current one but the
        // sender is B, and the announcement must be ignored.
        f.transmitter = c.fromOwnAp ? f.bssid : kBssidB;
        f.capability = 0x0001;
        f.elements = cat({ssid("n"), element(37, c.csa)});
        r.hearOn(f, 52, kBand5);
        // Moving lifts the quiet state again (the channel change's radar set-up).
        EXPECT_EQ(r.a->TxQuieted, c.quiet && !c.moved ? 1 : 0);
        const std::vector<ULONG> tx = r.writesOf(0x60);
        // The first write to 0x60 is checked, not the last, because a completed move lifts the
        // quiet state again.
        EXPECT_EQ(!tx.empty() && tx[0] == 0, c.quiet);
        EXPECT_EQ(r.a->CurrentChannel, c.moved ? 100 : 52);
        EXPECT_EQ(r.a->HomeChannel, c.moved ? 100u : 0u);
        EXPECT_EQ(r.a->RequestedChannel, c.moved ? 100 : 0);
    }
}

TEST(ScanParse, SwapExchangesWholeEntries) {
    ScanRig r;
    FrameSpec a;
    a.elements = ssid("first");
    r.hear(a);
    FrameSpec b;
    b.bssid = kBssidB;
    b.elements = cat({ssid("second"), element(48, filled(10, 1))});
    r.hear(b);
    // Copies, not references: entry() refers into the list, so after the swap a reference would
    // show the other entry.
    const BssEntry first = r.entry(0);
    const BssEntry second = r.entry(1);
    Mgt_SwapBssEntries(r.a->ScanList[0], r.a->ScanList[1]);
    EXPECT_EQ(std::memcmp(&r.entry(0), &second, sizeof(BssEntry)), 0);
    EXPECT_EQ(std::memcmp(&r.entry(1), &first, sizeof(BssEntry)), 0);
}

}  // namespace
