// How stations join the access point: open and shared-key authentication,
// the MAC filter, association with its refusals and rates, the security
// element, and the station list.
#include "driver/ap/ap_test_support.h"

#include "driver/mac/ap_rate_sets.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/peer_entry.h"
#include "driver/mac/rx_frame.h"

namespace {

using namespace ap_test;

// Frames built here go through the access point's receive handling, and the tests then read back
// the station record, the peer slot of its AID, the request flags and the link notes. Association
// depends on an earlier authentication, so a station is authenticated before its association
// request is sent, either by Auth or inside Join. The adapter keeps its state between the cases of
// one test, which is why table-driven tests take a new address per case or free the stations
// afterwards. Later tests call the security-element check, the station list and the rate-set
// functions directly.
class ApJoin : public ApRig {};

TEST_F(ApJoin, AuthenticationFollowsAlgorithmAndMode) {
    struct Case {
        ULONG mode;
        unsigned algorithm;
        ULONG state;  // after the first frame
    } cases[] = {
        {0, 0, 2}, {2, 0, 2}, {4, 0, 2}, {7, 0, 2},  // open system
        {1, 1, 1}, {2, 1, 1},                        // shared key: challenge sent
        {1, 0, 0}, {0, 1, 0}, {4, 1, 0},             // no answer; the record waits for its timeout
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " algorithm " << c.algorithm);
        a()->AuthMode = c.mode;
        // An existing record is reused and keeps its AuthState when a request goes unanswered, so
        // a shared address would carry the previous case's state into the rows that expect 0.
        const Mac mac = StationMac(++n);
        Auth(mac, c.algorithm, 1);
        ApStation* s = Find(mac);
        // The record exists even where no answer is sent, because the handler allocates it before
        // it looks at algorithm and mode.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->AuthState, c.state);
    }
}

TEST_F(ApJoin, SharedKeyTakesAFreshChallengeAndOnlyItsWholeEncryptedAnswer) {
    a()->AuthMode = 1;
    const Mac mac = StationMac(1);
    Auth(mac, 1, 1);
    ApStation* s = Find(mac);
    ASSERT_NE(s, nullptr);
    // A second first frame overwrites the challenge in the same record, so the text has to be
    // copied before the next Auth.
    const Bytes first(s->Challenge, s->Challenge + kApChallengeBytes);
    Auth(mac, 1, 1);
    const Bytes second(s->Challenge, s->Challenge + kApChallengeBytes);
    EXPECT_NE(first, second);
    EXPECT_NE(second, Bytes(kApChallengeBytes, 0));

    const Bytes iv{1, 2, 3, 0};
    const Bytes right = Element(16, second);
    Bytes wrong = right;
    // Id and length take bytes 0 and 1, so this flips one bit in challenge byte 8 and leaves the
    // element header valid.
    wrong[10] ^= 1;
    // The length byte still says 128, but the body is one byte short of the required 4 + 6 + 130 =
    // 140, so it is refused before any comparison.
    const Bytes cut(right.begin(), right.end() - 1);
    // Frame 3 carries the IV first when protected.
    Auth(mac, 1, 3, Cat({Le16(1), Le16(3), Le16(0), right}), 0);  // unprotected echo of the text
    // A failed answer leaves AuthState at 1 and the challenge unchanged, which lets the following
    // attempts run against the same record.
    EXPECT_EQ(s->AuthState, 1u);
    auto protectedAnswer = [&](const Bytes& text) {
        RxFrame f(0xB0, kFc1Protected, mac, own(), Cat({iv, Le16(1), Le16(3), Le16(0), text}));
        Deliver(f);
    };
    protectedAnswer(wrong);
    EXPECT_EQ(s->AuthState, 1u);
    protectedAnswer(cut);
    EXPECT_EQ(s->AuthState, 1u);
    protectedAnswer(Element(16, first));  // the earlier attempt's text
    EXPECT_EQ(s->AuthState, 1u);
    // The right answer must come last: it moves AuthState to 2, and from then on a frame with
    // sequence 3 is ignored.
    protectedAnswer(right);
    EXPECT_EQ(s->AuthState, 2u);
}

TEST_F(ApJoin, TheMacFilterDecidesWhoMayAuthenticate) {
    const Mac listed = StationMac(1), other = StationMac(2);
    // With an empty table, mode 1 admits nobody and mode 2 admits everybody. Mode 3 stands for an
    // unknown mode, which refuses even a listed address.
    struct Case {
        UCHAR mode;
        bool withEntry;
        bool listedAdmitted, otherAdmitted;
    } cases[] = {
        {0, true, true, true},   {1, true, true, false}, {2, true, false, true},
        {1, false, false, false}, {2, false, true, true}, {3, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " entry " << c.withEntry);
        std::memset(a()->Ap.FilterTable, 0, sizeof a()->Ap.FilterTable);
        if (c.withEntry) {
            // Entry 3, so the walk must go past unused entries.
            a()->Ap.FilterTable[24] = 1;
            // Entries are 8 bytes wide, so entry 3 has its in-use byte at 24 and its address at 25
            // to 30.
            std::memcpy(a()->Ap.FilterTable + 25, listed.data(), 6);
        }
        a()->Ap.FilterMode = c.mode;
        Auth(listed, 0, 1);
        Auth(other, 0, 1);
        EXPECT_EQ(Find(listed) != nullptr, c.listedAdmitted);
        EXPECT_EQ(Find(other) != nullptr, c.otherAdmitted);
        // A station admitted in one case would still be found in the next, where it may be
        // expected to be refused. The loop ends because freeing the head takes it off the list.
        Locked([&](KIRQL* irql) {
            while (ApStation* s = a()->Ap.StationList.Head) Ap_FreeStation(a(), s, irql);
        });
    }
}

TEST_F(ApJoin, AssociationMakesTheStationKnownWithItsRates) {
    const Mac mac = StationMac(5);
    Auth(StationMac(1), 0, 1);  // takes AID 1
    // Cleared after the first station's authentication, so that the flag checked below comes from
    // this join.
    a()->MgmtRequestFlags = 0;
    Join(mac);
    ApStation* s = Find(mac);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->AssocState, 1u);
    EXPECT_EQ(s->Aid, 2);
    // NonErp starts at 1 for a request and is cleared by a rate index above 3, that is, by an OFDM
    // rate.
    EXPECT_EQ(s->NonErp, 0);
    EXPECT_NE(s->AssociationTime, 0u);
    EXPECT_NE(a()->MgmtRequestFlags & RQ_AP_INDICATE, 0u);
    const PeerEntry& peer = a()->PeerTable.Entries[2];
    // All twelve rates: eight supported, four extended (24-54 Mb/s).
    EXPECT_EQ(peer.UsableCount, 12);
    // A new peer starts at its fastest rate, the last sorted position: 12 - 1 = 11.
    EXPECT_EQ(peer.CurrentRatePosition, 11);
    EXPECT_EQ(peer.UsableRates[0], 0);
    EXPECT_EQ(peer.UsableRates[11], 11);
    auto joins = Notes(KxNoteStationJoin);
    // The first station only authenticated and so leaves no note.
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].value, NoteValue(mac));
    EXPECT_EQ(joins[0].detail, NoteDetail(mac, 2));
}

// A request that gets no answer, or a refusal, leaves the station
// unassociated: it neither counts as joined nor loses its timeout.
TEST_F(ApJoin, OnlyASuccessfulAnswerAssociates) {
    struct Case {
        const char* what;
        Bytes elements;
        // 0x0021 is ESS (0x0001) plus short preamble (0x0020); 0x0031 adds privacy (0x0010), and
        // 0x0020 alone lacks ESS.
        unsigned capability;
        bool authenticate;
        bool kept;  // the record stays (no answer) or is freed (refused)
    } cases[] = {
        {"privacy against an open network", Cat({SsidElement("lab"), GRates()}), 0x0031, true, true},
        {"another network's SSID", Cat({SsidElement("lab2"), GRates()}), 0x0021, true, true},
        {"no ESS bit", Cat({SsidElement("lab"), GRates()}), 0x0020, true, true},
        {"not authenticated", Cat({SsidElement("lab"), GRates()}), 0x0021, false, true},
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mac mac = StationMac(++n);
        // The unauthenticated case stops after the first shared-key frame: AuthState is 1, and
        // association requires 2.
        a()->AuthMode = c.authenticate ? 0 : 1;
        Auth(mac, c.authenticate ? 0 : 1, 1);
        a()->MgmtRequestFlags = 0;
        Assoc(mac, c.elements, c.capability);
        ApStation* s = Find(mac);
        ASSERT_EQ(s != nullptr, c.kept);
        EXPECT_EQ(s->AssocState, 0u);
        EXPECT_EQ(a()->MgmtRequestFlags & RQ_AP_INDICATE, 0u);
    }
    // Status 18: a mode-2 access point refuses a station without OFDM rates.
    a()->AuthMode = 0;
    a()->Ap.WirelessMode = 2;
    const Mac cck = StationMac(20);
    Auth(cck, 0, 1);
    // These four rates map to indices 0 to 3, so NonErp stays 1. The refusal is sent first and the
    // record is freed after it.
    Assoc(cck, Cat({SsidElement("lab"), Element(1, {0x82, 0x84, 0x8B, 0x96})}));
    EXPECT_EQ(Find(cck), nullptr);
    EXPECT_TRUE(Notes(KxNoteStationJoin).empty());
}

TEST_F(ApJoin, RateListsHoldAtMost16KnownDistinctRates) {
    const Mac mac = StationMac(1);
    Auth(mac, 0, 1);
    // Every rate twice, an unknown rate (0x7F) and more bytes than 16.
    const Bytes rates{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x7F, 0x82};
    const Bytes extended{0x30, 0x48, 0x60, 0x6C, 0x30, 0x48, 0x60, 0x6C, 0x7F, 0x24, 0x18, 0x0C, 0x12,
                         0x96, 0x8B, 0x84, 0x82, 0x30, 0x48};
    // The first element yields eight known rates and the second adds 24, 36, 48 and 54 Mb/s, which
    // makes 12. Repeats are dropped, and 0x7F has no index.
    Assoc(mac, Cat({SsidElement("lab"), Element(1, rates), Element(50, extended)}));
    ApStation* s = Find(mac);
    ASSERT_NE(s, nullptr);
    const PeerEntry& peer = a()->PeerTable.Entries[s->Aid];
    ASSERT_LE(peer.UsableCount, kPeerRateSlots);
    EXPECT_EQ(peer.UsableCount, 12);
    // By speed: 1, 2, 5.5, 6, 9, 11, 12, ... 54 Mb/s.
    EXPECT_EQ(Bytes(peer.UsableRates, peer.UsableRates + 12), Bytes({0, 1, 2, 4, 5, 3, 6, 7, 8, 9, 10, 11}));

    // The extended element adds 18 Mb/s but not 6, 9 or 12 to the peer's list.
    const Mac second = StationMac(2);
    Auth(second, 0, 1);
    // 6, 9 and 12 Mb/s have indices 4 to 6, which are skipped when they come from element 50; the
    // first station had them from element 1. Only index 7 joins the four CCK rates, giving 5.
    Assoc(second, Cat({SsidElement("lab"), Element(1, {0x82, 0x84, 0x8B, 0x96}), Element(50, {0x0C, 0x12, 0x18, 0x24})}));
    const PeerEntry& p2 = a()->PeerTable.Entries[Find(second)->Aid];
    ASSERT_EQ(p2.UsableCount, 5);
    EXPECT_EQ(p2.UsableRates[4], 7);
}

TEST_F(ApJoin, OnlyTheSecurityElementGoesToTheSecurityCheck) {
    struct Case {
        Bytes element;
        bool security;
    } cases[] = {
        {Element(48, {1, 0, 0x00, 0x0F, 0xAC, 4}), true},
        {Element(221, {0x00, 0x50, 0xF2, 0x01, 1, 0}), true},
        {Element(221, {0x00, 0x50, 0xF2, 0x02, 0, 1, 0}), false},  // WMM
        {Element(221, {0x00, 0x10, 0x18, 0x01}), false},           // another vendor
        {Element(221, {0x00, 0x50, 0xF2}), false},                 // too short for a type
        {Element(1, {0x82}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ap_IsSecurityElement(c.element.data(), static_cast<ULONG>(c.element.size())) != 0, c.security)
            << ::testing::PrintToString(c.element);
    }
    const Bytes cut = Element(48, {1, 0, 0x00, 0x0F});
    // The header announces 4 bytes of content, so 6 are needed and only 4 are offered.
    EXPECT_FALSE(Ap_IsSecurityElement(cut.data(), 4));  // the element runs past the body

    // A WMM station joins an open network.
    const Mac wmm = StationMac(1);
    Auth(wmm, 0, 1);
    // The WMM element is passed over, and the security check is then asked once with no element,
    // as for a station that sent none.
    Assoc(wmm, Cat({SsidElement("lab"), GRates(), Element(221, {0x00, 0x50, 0xF2, 0x02, 0, 1, 0})}));
    ASSERT_NE(Find(wmm), nullptr);
    EXPECT_EQ(Find(wmm)->AssocState, 1u);
}

TEST_F(ApJoin, TheStationListHoldsTheFirst16Stations) {
    for (unsigned n = 1; n <= 20; ++n) Join(StationMac(n));
    const Mac pending = StationMac(21);
    Auth(pending, 0, 1);
    Bytes small(191, 0xEE);
    // The list needs 16 * 12 = 192 bytes; one byte less must fail without writing anything.
    Locked([&](KIRQL*) { EXPECT_FALSE(Ap_GetStationList(a(), small.data(), 191)); });
    EXPECT_EQ(small, Bytes(191, 0xEE));
    Bytes list(200, 0xEE);
    Locked([&](KIRQL*) { EXPECT_TRUE(Ap_GetStationList(a(), list.data(), 200)); });
    for (unsigned i = 0; i < 16; ++i) {
        const UCHAR* e = list.data() + 12 * i;
        EXPECT_EQ(e[0], 1);
        EXPECT_EQ(Mac({e[1], e[2], e[3], e[4], e[5], e[6]}), StationMac(i + 1));
        // Records are appended at the tail, so the list follows the join order, and here the AIDs
        // do too.
        EXPECT_EQ(e[7], i + 1);
        const ApStation* s = Find(StationMac(i + 1));
        EXPECT_EQ(static_cast<ULONG>(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24), s->AssociationTime);
    }
    // A larger buffer is accepted, but the bytes after the sixteenth entry stay as they were.
    EXPECT_EQ(Bytes(list.begin() + 192, list.end()), Bytes(8, 0xEE));

    // An authenticated station that has not associated lists time 0.
    Locked([&](KIRQL* irql) {
        // The pending station is the 21st, beyond the 16 listed; freeing the others brings it to
        // entry 0.
        for (unsigned n = 1; n <= 20; ++n) Ap_FreeStation(a(), Ap_FindStation(a(), StationMac(n).data()), irql);
    });
    Bytes one(192, 0);
    Locked([&](KIRQL*) { Ap_GetStationList(a(), one.data(), 192); });
    EXPECT_EQ(one[7], Find(pending)->Aid);
    EXPECT_EQ(Bytes(one.begin() + 8, one.begin() + 12), Bytes(4, 0));
}

TEST_F(ApJoin, RateSetsDefaultsAndBasicRates) {
    AdapterContext* a = this->a();
    a->VX80211HSupport = 1;
    Mgt_SetDefaultRateSets(a);
    // 0x0521 is ESS 0x0001, short preamble 0x0020, short slot 0x0400 and the spectrum-management
    // bit 0x0100.
    EXPECT_EQ(a->CapabilityInfo, 0x0521);
    // The top bit marks a basic rate and the rest counts 500 kb/s units: 0x8B is a basic 5.5 Mb/s,
    // 0x0B the same rate without the mark.
    EXPECT_EQ(Bytes(a->SupportedRatesElement.Rates, a->SupportedRatesElement.Rates + 4), Bytes({0x82, 0x84, 0x8B, 0x96}));
    EXPECT_EQ(Bytes(a->AdvertisedSupportedRates.Rates, a->AdvertisedSupportedRates.Rates + 4),
              Bytes({0x82, 0x84, 0x0B, 0x16}));
    EXPECT_EQ(a->ExtendedRatesElement.Length, 8);
    EXPECT_EQ(Bytes(a->BasicRates, a->BasicRates + a->BasicRateCount), Bytes({2, 4, 11, 22}));
    EXPECT_EQ(a->Ap.WirelessMode, 1u);

    const UCHAR low[] = {0x02, 0x04, 0x0C};
    Mgt_SetBasicRateSet(a, low, 3);
    EXPECT_EQ(Bytes(a->SupportedRatesElement.Rates, a->SupportedRatesElement.Rates + 4), Bytes({0x82, 0x84, 0x0B, 0x16}));
    // 6 Mb/s is now basic, so 0x0C becomes 0x8C, while 9 Mb/s stays unmarked at 0x12.
    EXPECT_EQ(a->ExtendedRatesElement.Rates[0], 0x8C);
    EXPECT_EQ(a->ExtendedRatesElement.Rates[1], 0x12);
    EXPECT_EQ(a->BasicRateCheck, 0);
    const UCHAR high[] = {0x02, 0x30};
    Mgt_SetBasicRateSet(a, high, 2);
    // Adding 24 Mb/s turns the check on, whereas 6 Mb/s did not. In wireless mode 0 the
    // association handler then refuses stations that lack a basic rate.
    EXPECT_EQ(a->BasicRateCheck, 1);
    // A new set replaces the old one, so 6 Mb/s loses its mark.
    EXPECT_EQ(a->ExtendedRatesElement.Rates[0], 0x0C);
    EXPECT_EQ(a->ExtendedRatesElement.Rates[4], 0xB0);
    // More rates than the list holds: the first 12 are kept.
    UCHAR many[20];
    for (UCHAR i = 0; i < 20; ++i) many[i] = static_cast<UCHAR>(2 + i);
    Mgt_SetBasicRateSet(a, many, 20);
    EXPECT_EQ(a->BasicRateCount, 12);
}

}  // namespace
