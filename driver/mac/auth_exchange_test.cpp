// Tests of the open-system and shared-key authentication exchanges against
// an answerer on virtual time: answers in time, late, missing, refused,
// from another station, in reassembled records, and the challenge text of
// the shared-key exchange (whole, short, cut off by the frame's end).
#include "driver/mac/auth_assoc.h"

#include "driver/mac/exchange_test_support.h"

namespace {

using namespace exchange_test;

class AuthExchange : public ExchangeRig {};

Bytes Challenge(UCHAR length, UCHAR fill = 0x30) {
    Bytes c = {16, length};
    for (UCHAR i = 0; i < length; ++i) c.push_back(static_cast<UCHAR>(fill + i));
    return c;
}

TEST_F(AuthExchange, OpenSystemRequestAndAnswers) {
    const Bytes good = Mgmt(0xB0, kBssid, kBssid, AuthBody(0, 2, 0));
    const Bytes beacon = Mgmt(0x80, kBssid, kBssid, Bytes(12, 0));
    struct Case {
        const char* what;
        std::vector<std::pair<double, Bytes>> answers;  // at ms, frame
        ULONG descriptors;
        BOOLEAN result;
        double endsAfterMs;  // at least
        ULONGLONG skipped;
    };
    const Case cases[] = {
        {"answered in time", {{10, good}}, 1, TRUE, 10, 0},
        {"answered after the limit", {{600, good}}, 1, FALSE, 500, 0},
        {"not answered", {}, 1, FALSE, 500, 0},
        {"refused with status 13: no early end", {{10, Mgmt(0xB0, kBssid, kBssid, AuthBody(0, 2, 13))}}, 1, FALSE, 500, 0},
        {"sequence 4 is no answer", {{10, Mgmt(0xB0, kBssid, kBssid, AuthBody(0, 4, 0))}}, 1, FALSE, 500, 0},
        {"from another transmitter", {{10, Mgmt(0xB0, kStranger, kBssid, AuthBody(0, 2, 0))}}, 1, FALSE, 500, 0},
        {"for another BSSID", {{10, Mgmt(0xB0, kBssid, kStranger, AuthBody(0, 2, 0))}}, 1, FALSE, 500, 0},
        {"cut off before its status", {{10, Bytes(good.begin(), good.end() - 2)}}, 1, FALSE, 500, 0},
        {"reassembled record is not read", {{10, good}}, 2, FALSE, 500, 0},
        {"a beacon first is counted as skipped", {{5, beacon}, {10, good}}, 1, TRUE, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG returnedBefore = Returned();
        a->MgmtFramesSkipped = 0;
        a->AuthTimeoutCount = 0;
        for (const auto& [at, frame] : c.answers) AnswerAt(at, frame, c.descriptors);
        BOOLEAN result = FALSE;
        const double ms = Timed([&] { result = Mgt_Authenticate(a); });
        EXPECT_EQ(result, c.result);
        EXPECT_GE(ms, c.endsAfterMs);
        EXPECT_LT(ms, c.result ? c.endsAfterMs + 3 : 510);
        EXPECT_EQ(a->AuthTimeoutCount, c.result ? 0u : 1u);
        EXPECT_EQ(a->MgmtFramesSkipped, c.skipped);
        // Every frame taken off the queue is given back.
        const ULONG delivered = c.answers.empty() || (c.answers.back().first > 500) ? 0 : c.answers.size();
        EXPECT_EQ(Returned() - returnedBefore, delivered);

        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].wlan, Mgmt(0xB0, kOwn, kBssid, {}, kBssid));
        EXPECT_EQ(sent[0].body, AuthBody(0, 1, 0));
        // Let a late answer arrive and drop it before the next case.
        clock.sleepFor(200 * vx::kNanosPerMilli);
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) {
        }
    }
}

TEST_F(AuthExchange, NetworkEapUsesAlgorithm0x80) {
    a->NetworkEapAuth = 1;
    AnswerAt(2, Mgmt(0xB0, kBssid, kBssid, AuthBody(0x80, 2, 0)));
    EXPECT_TRUE(Mgt_Authenticate(a));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, AuthBody(0x80, 1, 0));
}

TEST_F(AuthExchange, HaltEndsTheWaitForTransmitRoom) {
    while (Tx_TakeHead(a->TxFreeList[0])) {
    }
    a->MgmtRequestFlags = RQ_HALT;
    for (auto exchange : {&Mgt_Authenticate, &Mgt_AuthenticateSharedKey}) {
        const double ms = Timed([&] { EXPECT_TRUE(exchange(a)); });
        EXPECT_LE(ms, 2);
    }
    EXPECT_EQ(a->TxPendingList[0].Count, 0u);
}

TEST_F(AuthExchange, SharedKeyExchange) {
    const Bytes challenge = Challenge(128);
    const Bytes vendor = {221, 4, 0x00, 0x50, 0xF2, 0x09};
    const auto second = [](const Bytes& rest, const UCHAR* a2 = kBssid) {
        return Mgmt(0xB0, a2, kBssid, AuthBody(1, 2, 0, rest));
    };
    const Bytes fourth = Mgmt(0xB0, kBssid, kBssid, AuthBody(1, 4, 0));
    // A challenge element whose length byte says 128 but the frame ends
    // 60 bytes into the text.
    const Bytes truncated = second(Cat({{16, 128}, Bytes(60, 0x30)}));
    struct Case {
        const char* what;
        Bytes secondFrame;
        double fourthAtMs;  // < 0: none
        Bytes fourthFrame;
        BOOLEAN result;
        bool thirdSent;
    };
    const Case cases[] = {
        {"whole exchange", second(challenge), 40, fourth, TRUE, true},
        {"challenge after another element", second(Cat({vendor, challenge})), 40, fourth, TRUE, true},
        {"short challenge: no third frame", second(Challenge(100)), 40, fourth, FALSE, false},
        {"challenge cut off by the frame end", truncated, 40, fourth, FALSE, false},
        {"no challenge element", second(vendor), 40, fourth, FALSE, false},
        {"challenge from another transmitter", second(challenge, kStranger), 40, fourth, FALSE, false},
        {"open-system second frame", Mgmt(0xB0, kBssid, kBssid, AuthBody(0, 2, 0, challenge)), 40, fourth, FALSE, false},
        {"fourth frame refuses", second(challenge), 40, Mgmt(0xB0, kBssid, kBssid, AuthBody(1, 4, 15)), FALSE, true},
        {"fourth frame after 3 s", second(challenge), 3100, fourth, FALSE, true},
        {"no fourth frame", second(challenge), -1, {}, FALSE, true},
    };
    a->EncryptionMode = 2;  // WEP-40
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerAt(10, c.secondFrame);
        if (c.fourthAtMs >= 0) AnswerAt(c.fourthAtMs, c.fourthFrame);
        BOOLEAN result = FALSE;
        const double ms = Timed([&] { result = Mgt_AuthenticateSharedKey(a); });
        EXPECT_EQ(result, c.result);
        if (!c.thirdSent) {
            EXPECT_NEAR(ms, 500, 3);
        } else if (!c.result && c.fourthAtMs != 40) {
            EXPECT_NEAR(ms, 3010, 4);
        }

        const auto sent = Sent();
        ASSERT_EQ(sent.size(), c.thirdSent ? 2u : 1u);
        EXPECT_EQ(sent[0].body, AuthBody(1, 1, 0));
        EXPECT_EQ(sent[0].wlan[1] & 0x40, 0);
        if (c.thirdSent) {
            // The third frame carries the challenge back, encrypted.
            EXPECT_EQ(sent[1].wlan[0], 0xB0);
            EXPECT_EQ(sent[1].wlan[1] & 0x40, 0x40);
            EXPECT_EQ(sent[1].le16(1) >= 24 + 136u, true);
        }
        clock.sleepFor(3200 * vx::kNanosPerMilli);
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) {
        }
    }
}

// The bytes of the third frame, sent in the clear to read them back.
TEST_F(AuthExchange, ThirdFrameEchoesTheChallenge) {
    const Bytes challenge = Challenge(128, 0x41);
    AnswerAt(5, Mgmt(0xB0, kBssid, kBssid, AuthBody(1, 2, 0, challenge)));
    AnswerAt(15, Mgmt(0xB0, kBssid, kBssid, AuthBody(1, 4, 0)));
    a->EncryptionMode = 0;
    EXPECT_TRUE(Mgt_AuthenticateSharedKey(a));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].wlan, Mgmt(0xB0, kOwn, kBssid, {}, kBssid));
    EXPECT_EQ(sent[1].body, AuthBody(1, 3, 0, challenge));
}

}  // namespace
