// Tests of the association exchange against an answerer on virtual time:
// the responses that end or do not end the wait, the counters, the switch
// between reassociation and association, the request's bytes (security
// elements with the PMKID, 802.11h, WMM, capability), and the security
// rotation of a configuration-block profile.
#include "driver/mac/auth_assoc.h"

#include "driver/mac/exchange_test_support.h"
#include "driver/mac/security_rotation.h"

namespace {

using namespace exchange_test;

class AssocExchange : public ExchangeRig {
protected:
    AssocExchange() {
        a->CapabilityInfo = 0x0401;
        a->ListenInterval = 5;
        const char ssid[] = "lab-net";
        a->DesiredSsid[0] = 0;
        a->DesiredSsid[1] = 7;
        std::memcpy(a->DesiredSsid + 2, ssid, 7);
        a->SupportedRatesElement = {1, 4, {0x82, 0x84, 0x8B, 0x96}};
    }
    // Runs one association; the request it sent.
    framing_test::Fragment Associate(BOOLEAN expected) {
        EXPECT_EQ(Mgt_Associate(a), expected);
        auto sent = Sent();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? framing_test::Fragment{} : sent[0];
    }
    void Drain() {
        clock.sleepFor(200 * vx::kNanosPerMilli);
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) {
        }
    }
};

Bytes Response(unsigned status, unsigned aid, UCHAR fc = 0x10, const UCHAR* a2 = kBssid, const UCHAR* a3 = kBssid) {
    return Mgmt(fc, a2, a3, Cat({Le16(0x0401), Le16(status), Le16(aid), {1, 1, 0x82}}));
}

TEST_F(AssocExchange, Responses) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, Bytes>> answers;
        UCHAR suppressed;  // ConnectIndicationSuppressed
        BOOLEAN result;
        USHORT aid;
        UCHAR shortOptions;
    };
    const Case cases[] = {
        {"association response", {{10, Response(0, 0xC005)}}, 0, TRUE, 5, 0},
        {"reassociation response", {{10, Response(0, 0xC007, 0x30)}}, 0, TRUE, 7, 0},
        {"the receive path sets the AID", {{10, Response(0, 0xC005)}}, 1, TRUE, 0, 0},
        {"short preamble refused, then accepted", {{5, Response(19, 0)}, {10, Response(0, 3)}}, 0, TRUE, 3, 0},
        {"short slot refused", {{5, Response(25, 0)}}, 0, FALSE, 0, 1},
        {"other refusal", {{5, Response(17, 0)}}, 0, FALSE, 0, 0},
        {"late", {{520, Response(0, 5)}}, 0, FALSE, 0, 0},
        {"none", {}, 0, FALSE, 0, 0},
        {"from another transmitter", {{10, Response(0, 5, 0x10, kStranger)}}, 0, FALSE, 0, 0},
        {"for another BSSID", {{10, Response(0, 5, 0x10, kBssid, kStranger)}}, 0, FALSE, 0, 0},
        {"an authentication frame", {{10, Mgmt(0xB0, kBssid, kBssid, AuthBody(0, 2, 0))}}, 0, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->SendReassociation = 0;
        a->ReassocFailures = 0;
        a->Aid = 0;
        a->PortOpen = 1;
        a->ShortOptionsDemanded = 0;
        a->AssocTimeoutCount = 0;
        a->AssocFailureCount = 0;
        a->ConnectIndicationSuppressed = c.suppressed;
        for (const auto& [at, frame] : c.answers) AnswerAt(at, frame);
        const double ms = Timed([&] { Associate(c.result); });
        EXPECT_EQ(a->Aid, c.aid);
        EXPECT_EQ(a->PortOpen, c.result && !c.suppressed ? 0 : 1);
        EXPECT_EQ(a->ShortOptionsDemanded, c.shortOptions);
        EXPECT_EQ(a->AssocInProgress, 0);
        EXPECT_EQ(a->SendReassociation, c.result ? 1 : 0);
        EXPECT_EQ(a->AssocTimeoutCount, c.result ? 0u : 1u);
        EXPECT_EQ(a->AssocFailureCount, c.result ? 0u : 1u);
        if (c.result) {
            EXPECT_LT(ms, 12);
            ULONG upMs = 0;
            NdisGetSystemUpTime(&upMs);
            EXPECT_EQ(a->AssocUpTimeSeconds, upMs / 1000);
        } else {
            EXPECT_NEAR(ms, 500, 3);
        }
        Drain();
    }
}

TEST_F(AssocExchange, ReassociationUntilThreeTimeOuts) {
    AnswerAt(10, Response(0, 1));
    auto first = Associate(TRUE);
    EXPECT_EQ(first.wlan[0], 0x00);
    // Capability, listen interval, SSID element, rates element.
    EXPECT_EQ(first.body, Cat({Le16(0x0401), Le16(5), {0, 7, 'l', 'a', 'b', '-', 'n', 'e', 't'}, {1, 4, 0x82, 0x84, 0x8B, 0x96}}));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto request = Associate(FALSE);
        EXPECT_EQ(request.wlan[0], 0x20);
        // The current access point field follows capability and interval.
        EXPECT_EQ(Bytes(request.body.begin() + 4, request.body.begin() + 10), Bytes(kBssid, kBssid + 6));
        EXPECT_EQ(request.body.size(), first.body.size() + 6);
        EXPECT_EQ(a->ReassocFailures, attempt);
    }
    EXPECT_EQ(a->SendReassociation, 0);
    auto plain = Associate(FALSE);
    EXPECT_EQ(plain.wlan[0], 0x00);
    EXPECT_EQ(plain.body, first.body);
    // A success starts reassociating again.
    AnswerAt(10, Response(0, 1));
    Associate(TRUE);
    EXPECT_EQ(a->ReassocFailures, 0);
    EXPECT_EQ(a->SendReassociation, 1);
}

// The RSN or WPA element of the request: the access point's group cipher,
// the pairwise cipher and key management of the mode in force, and the
// cached PMKID of the access point on reassociation (RSN only).
TEST_F(AssocExchange, SecurityElements) {
    const Bytes pmkid = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    const UCHAR other[6] = {0x02, 0xBB, 0, 0, 0, 0x77};
    // Cache: another access point first, then this one.
    a->PmkidCount = 2;
    std::memcpy(a->PmkidCache[0], other, 6);
    std::memset(a->PmkidCache[0] + 6, 0x55, 16);
    std::memcpy(a->PmkidCache[1], kBssid, 6);
    std::memcpy(a->PmkidCache[1] + 6, pmkid.data(), 16);
    const Bytes rsnHead = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0};
    const Bytes wpaHead = {221, 24, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 0x04, 1, 0};
    struct Case {
        const char* what;
        ULONG authMode;
        UCHAR status;
        UCHAR reassociation;
        Bytes element;
        UCHAR sentRsn;
    };
    const Case cases[] = {
        {"WPA2-PSK, CCMP", 7, 6, 0, Cat({rsnHead, {0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0}}), 1},
        {"WPA2, TKIP", 6, 4, 0, Cat({rsnHead, {0, 0x0F, 0xAC, 2, 1, 0, 0, 0x0F, 0xAC, 1, 0, 0}}), 1},
        {"WPA2-PSK reassociation carries the PMKID", 7, 6, 1,
         Cat({{48, 38}, Bytes(rsnHead.begin() + 2, rsnHead.end()), {0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0},
              {1, 0}, pmkid}),
         1},
        {"WPA-PSK, TKIP", 4, 4, 0, Cat({wpaHead, {0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 0, 0}}), 0},
        {"WPA reassociation: no PMKID", 3, 6, 1, Cat({wpaHead, {0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 1, 0, 0}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->SecurityElementInUse = 1;
        a->AuthMode = c.authMode;
        a->EncryptionStatus = c.status;
        a->SendReassociation = c.reassociation;
        a->ReassocFailures = 0;
        // The access point's elements as the join copied them: CCMP group
        // groups (the WPA element after a vendor element of another kind).
        const Bytes apRsn = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0, 0x00, 0x0F, 0xAC, 0x02, 0, 0};
        std::memset(a->RsnElement, 0, sizeof a->RsnElement);
        std::memcpy(a->RsnElement, apRsn.data(), apRsn.size());
        const Bytes apWpa = {221, 4, 0x00, 0x50, 0xF2, 0x02, 221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 0x04,
                             1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x50, 0xF2, 0x02};
        std::memset(a->WpaElementArea, 0, sizeof a->WpaElementArea);
        std::memcpy(a->WpaElementArea, apWpa.data(), apWpa.size());
        a->WpaElementOffset = 6;
        a->WpaElementAreaLength = static_cast<USHORT>(apWpa.size());

        const auto request = Associate(FALSE);
        const ULONG fixed = 4 + (c.reassociation ? 6 : 0) + 9 + 6;
        ASSERT_EQ(request.body.size(), fixed + c.element.size());
        EXPECT_EQ(Bytes(request.body.begin() + fixed, request.body.end()), c.element);
        EXPECT_EQ(a->SentElementIsRsn, c.sentRsn);
        // What was sent is kept for the association-information query.
        const UCHAR* kept = c.sentRsn ? a->RsnElement : a->WpaElementArea;
        EXPECT_EQ(Bytes(kept, kept + c.element.size()), c.element);
    }
}

TEST_F(AssocExchange, OptionalElementsAndCapability) {
    a->ExtendedRatesElement = {50, 2, {0x0C, 0x18}};
    a->SpectrumManagementBss = 1;
    a->SpectrumMgmtChannel = 1;
    a->RadarChannel = 1;
    a->WmmAssociation = 1;
    a->WHQLOn = 1;
    const auto request = Associate(FALSE);
    EXPECT_EQ(request.body, Cat({Le16(0x0431), Le16(5), {0, 7, 'l', 'a', 'b', '-', 'n', 'e', 't'},
                                 {1, 4, 0x82, 0x84, 0x8B, 0x96}, {33, 2, 2, 15}, {36, 6, 36, 4, 52, 4, 100, 11},
                                 {50, 2, 0x0C, 0x18}, {221, 7, 0x00, 0x50, 0xF2, 2, 0, 1, 0}}));
    EXPECT_EQ(a->CapabilityInfo, 0x0431);
    EXPECT_EQ(Bytes(a->RequestedSsid, a->RequestedSsid + 10), Bytes({0, 7, 'l', 'a', 'b', '-', 'n', 'e', 't', 0}));
    // The test system adds only the short-preamble bit without encryption.
    a->WHQLOn = 0;
    a->DtSystem = 1;
    a->EncryptionStatus = 1;
    a->CapabilityInfo = 0x0401;
    Associate(FALSE);
    EXPECT_EQ(a->CapabilityInfo, 0x0421);
}

TEST_F(AssocExchange, HaltEndsTheWaitForTransmitRoom) {
    while (Tx_TakeHead(a->TxFreeList[0])) {
    }
    a->MgmtRequestFlags = RQ_HALT;
    EXPECT_TRUE(Mgt_Associate(a));
    EXPECT_EQ(a->TxPendingList[0].Count, 0u);
}

// The rotation of a configuration-block profile, one step per attempt.
TEST(SecurityRotation, Sequences) {
    struct Step {
        ULONG authMode;
        UCHAR status;
        UCHAR cipher;
    };
    struct Case {
        const char* what;
        void (*setUp)(AdapterContext*);
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"pre-shared key from the index the join chose",
         [](AdapterContext* a) {
             a->AuthMode = 7;
             a->SecurityRotationIndex = 1;
         },
         {{7, 6, 1}, {4, 4, 4}, {4, 6, 1}, {7, 4, 4}, {7, 6, 1}}},
        {"802.1X advancing",
         [](AdapterContext* a) {
             a->AutoWpaEnterprise = 1;
             a->SecurityRotationAdvance = 1;
         },
         {{6, 6, 1}, {6, 4, 4}, {3, 4, 4}, {3, 6, 1}, {6, 6, 1}}},
        {"802.1X repeating the previous combination",
         [](AdapterContext* a) {
             a->AutoWpaEnterprise = 1;
             a->SecurityRotationPrevious = 2;
         },
         {{3, 4, 4}, {3, 4, 4}}},
        {"network EAP",
         [](AdapterContext* a) {
             a->NetworkEapAuth = 1;
             a->AuthMode = 7;
         },
         {{3, 4, 4}, {3, 4, 4}}},
        {"WEP alternating, open first",
         [](AdapterContext* a) {
             a->WepAuthAlternate = 1;
             a->WepOpenNext = 1;
             a->WepKeysPresent = 1;
             a->WepCipher = 3;
         },
         {{0, 0, 3}, {1, 0, 3}, {0, 0, 3}}},
        {"open without keys",
         [](AdapterContext* a) { a->AuthMode = 0; },
         {{0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto owner = std::make_unique<AdapterContext>();
        AdapterContext* a = owner.get();
        std::memset(a, 0, sizeof *a);
        a->ProfileAutoSecurity = 1;
        c.setUp(a);
        for (const Step& s : c.steps) {
            Mgt_AdvanceSecurityRotation(a);
            EXPECT_EQ(a->AuthMode, s.authMode);
            EXPECT_EQ(a->EncryptionStatus, s.status);
            EXPECT_EQ(a->EncryptionMode, s.cipher);
        }
    }
    // Off without the profile, and on the test system; WPA2 outside the
    // rotating rows changes nothing and counts no attempt.
    auto owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    std::memset(a, 0, sizeof *a);
    a->AuthMode = 7;
    Mgt_AdvanceSecurityRotation(a);
    a->ProfileAutoSecurity = 1;
    a->DtSystem = 1;
    Mgt_AdvanceSecurityRotation(a);
    EXPECT_EQ(a->EncryptionStatus, 0);
    a->DtSystem = 0;
    a->AuthMode = 6;
    a->AutoWpaEnterprise = 0;
    Mgt_AdvanceSecurityRotation(a);
    EXPECT_EQ(a->AuthMode, 6u);
    EXPECT_EQ(a->ProfileAttemptCount, 0);
}

}  // namespace
