// The authenticator's state machines against an independent supplicant on
// OpenSSL: 4-way and group handshakes for WPA (TKIP) and WPA2 (CCMP), a
// wrong passphrase, replayed messages, a resent message 3, the GTK rekey,
// MIC-failure reports, malformed EAPOL bodies, a station leaving, and the
// access point's address changing under it. Time is virtual; the timer
// passes are run here, 10 ms apart while frames wait and 1 s apart else,
// as the authenticator's timer re-arms itself.
#include <gtest/gtest.h>

#include <memory>

#include "driver/auth/dot1x_event_loop.h"
#include "driver/auth/dot1x_station.h"
#include "driver/auth/eapol_rx.h"
#include "driver/auth/os_memory.h"
#include "driver/auth/test_supplicant.h"
#include "driver/core/adapter_context.h"
#include "driver/mac/mgmt_requests.h"
#include "platform/ndis/ndis_rig_test.h"

using namespace test_supplicant;

namespace {

const Bytes kWpaElement = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                           0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
const Bytes kRsnElement = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                           0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const char* kSsid = "lab";
const char* kPassphrase = "correct horse battery";
constexpr Mac kApMac = {0x02, 0x00, 0x00, 0xAA, 0x00, 0x01};

Mac StationMac(unsigned n) { return {0x02, 0x5A, 0, 0, 0, static_cast<std::uint8_t>(n)}; }

enum class Mode { Wpa, Wpa2 };

struct AuthFixture : ::testing::Test {
    testminiport::Rig rig;
    std::unique_ptr<AdapterContext> adapter = std::make_unique<AdapterContext>();
    AdapterContext* a = adapter.get();
    AuthGlobals* g = nullptr;
    Dot1xContext* c = nullptr;
    std::vector<std::unique_ptr<Supplicant>> supplicants;
    std::vector<Bytes> sentFrames;
    Bytes psk;

    AuthFixture() {
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        std::memset(a, 0, sizeof(AdapterContext));
        KeInitializeEvent(&a->MlmeEvent, SynchronizationEvent, FALSE);
        std::copy(kApMac.begin(), kApMac.end(), a->PermanentAddress);
        g = &Auth_Globals();
        c = &g->Context;
        std::memset(c, 0, sizeof *c);
        g->ContextTable[0] = c;
        g->ContextCount = 1;
        c->Adapter = a;
        c->Device = &g->Device;
        c->LastStationNext = &c->FirstStation;
        g->Device.MiniportHandle = rig.adapterHandle;
        // The device stays "not running" for the timer layer: the passes
        // are run by the test.
        g->Device.Present = 1;
        EXPECT_EQ(osBufDescPoolInit(c, kWlanBufDescriptorCount * sizeof(WlanBuf)), 0);
        EXPECT_EQ(osBufPoolInit(c, 0), 0);
        c->Sib = static_cast<SibTable*>(osMemAlloc(sizeof(SibTable)));
        std::memset(c->Sib, 0, sizeof(SibTable));
        sibInit(c->Sib);
        c->OwnSecurity = static_cast<WlanOwnSecurity*>(osMemAlloc(sizeof(WlanOwnSecurity)));
        std::memset(c->OwnSecurity, 0, sizeof(WlanOwnSecurity));
        c->Bss = static_cast<WlanBss*>(osMemAlloc(sizeof(WlanBss)));
        std::memset(c->Bss, 0, sizeof(WlanBss));
        c->Bss->Context = c;
        std::copy(kApMac.begin(), kApMac.end(), c->Bss->Address);
        std::memset(&g->OwnEntry, 0, sizeof g->OwnEntry);
        std::copy(kApMac.begin(), kApMac.end(), g->OwnEntry.Mac);
        g->OwnEntry.EntryType = 1;
        g->OwnEntry.StationFlags = kSibStationReady;
        c->OwnEntry = &g->OwnEntry;
        wlanConfigInit(&c->Config);
        c->EapolTxHook = [](void* user, const UCHAR* frame, ULONG length) {
            static_cast<AuthFixture*>(user)->sentFrames.emplace_back(frame, frame + length);
        };
        c->EapolTxHookUser = this;
    }
    ~AuthFixture() override {
        dot1xPurge(c, TRUE);
        osMemFree(c->Sib, sizeof(SibTable));
        osMemFree(c->OwnSecurity, sizeof(WlanOwnSecurity));
        osMemFree(c->Bss, sizeof(WlanBss));
        dot1xFreePools(c);
        c->EapolTxHook = nullptr;
    }

    // The access point's settings as the security set-up leaves them.
    void Start(Mode mode, ULONG rekeySeconds = 1800) {
        const bool wpa2 = mode == Mode::Wpa2;
        c->Config.KeyManagement = 1;
        c->Config.AuthType = wpa2 ? 7 : 5;
        c->Config.RekeyPeriod = rekeySeconds;
        psk = pbkdf2Psk(kPassphrase, kSsid);
        std::copy(psk.begin(), psk.end(), c->Config.PreSharedKey);
        c->Security.Cipher = wpa2 ? 3 : 5;
        c->Security.WpaEnabled = wpa2 ? 0 : 1;
        c->Security.Wpa2Enabled = wpa2 ? 1 : 0;
        const Bytes& own = wpa2 ? kRsnElement : kWpaElement;
        std::copy(own.begin(), own.end(), wpa2 ? c->OwnSecurity->RsnElement : c->OwnSecurity->WpaElement);
        GroupKeyState& gk = c->Group;
        gk.GroupCipherType = wpa2 ? 4 : 2;
        gk.GtkLength = wpa2 ? 16 : 32;
        gk.GroupCipherKnown = 1;
        gk.GmkLength = 32;
        for (int i = 0; i < 32; ++i) gk.Gmk[i] = static_cast<UCHAR>(0xA0 + i);
        for (int i = 0; i < 32; ++i) gk.Gtk[1][i] = static_cast<UCHAR>(0x10 + i);
        c->GroupKeysDerived = 1;
        ASSERT_EQ(dot1xInit(c), 0);
        ASSERT_EQ(c->Started, 1u);
    }

    // A station associates: its information-base entry as the association
    // check leaves it, then the port message.
    Supplicant& Associate(unsigned n, Mode mode, const std::string& passphrase = kPassphrase) {
        auto s = std::make_unique<Supplicant>();
        s->spa = StationMac(n);
        s->aa = kApMac;
        std::copy(a->PermanentAddress, a->PermanentAddress + 6, s->aa.begin());
        s->rsn = mode == Mode::Wpa2;
        s->element = s->rsn ? kRsnElement : kWpaElement;
        s->pmk = pbkdf2Psk(passphrase, kSsid);
        sibEntry* e = sibEntryAlloc(c, s->spa.data(), c->Bss);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(sibEntryAdd(c, e), 0);
        e->StationFlags |= kSibStationAssociated;
        if (s->rsn) {
            std::copy(kRsnElement.begin(), kRsnElement.end(), e->RsnElement);
            e->RsnPairwiseSuite = 0x04AC0F00;
            e->RsnGroupSuite = 0x04AC0F00;
            e->RsnAkmSuite = 0x02AC0F00;
        } else {
            std::copy(kWpaElement.begin(), kWpaElement.end(), e->WpaElement);
            e->WpaPairwiseSuite = 0x02F25000;
            e->WpaGroupSuite = 0x02F25000;
            e->WpaAkmSuite = 0x02F25000;
        }
        eapPortMsg(c, s->spa.data(), kEapolPseudoAssoc);
        supplicants.push_back(std::move(s));
        return *supplicants.back();
    }

    // A frame from a station, as the receive path hands it over.
    void Deliver(const Bytes& eth) {
        WlanBuf* b = nullptr;
        ASSERT_EQ(osBufAlloc(c, static_cast<USHORT>(eth.size()), &b), 0);
        std::memcpy(b->Data, eth.data(), eth.size());
        b->Next = nullptr;
        dot1xEapolEnqueue(c, b);
    }

    Supplicant* Owner(const Bytes& eth) {
        for (auto& s : supplicants)
            if (std::equal(s->spa.begin(), s->spa.end(), eth.begin())) return s.get();
        return nullptr;
    }

    // One timer pass, then the stations answer what it sent.
    void Pass() {
        dot1xTimerHandler(c);
        std::vector<Bytes> out;
        out.swap(sentFrames);
        for (const Bytes& f : out)
            if (Supplicant* s = Owner(f))
                if (auto reply = s->onFrame(f)) Deliver(reply->eth);
    }
    // Passes for `ms` of virtual time on the authenticator's own schedule.
    void Run(ULONG ms) {
        const vx::Nanos end = rig.clock.now() + static_cast<vx::Nanos>(ms) * vx::kNanosPerMilli;
        while (rig.clock.now() < end) {
            rig.clock.sleepFor((c->EapolQueue ? 10 : 1000) * vx::kNanosPerMilli);
            Pass();
        }
    }

    Dot1xStation* Record(const Supplicant& s) { return dot1xStaFind(s.spa.data(), c); }
    bool DeauthPosted(const Supplicant& s) {
        return (a->MgmtRequestFlags & RQ_AP_DEAUTH_STATION) && std::equal(s.spa.begin(), s.spa.end(), a->Ap.RequestStation) &&
               a->Ap.RequestReason == 14;
    }
    Bytes Gtk(USHORT index) const { return Bytes(c->Group.Gtk[index], c->Group.Gtk[index] + c->Group.GtkLength); }
};

struct HandshakeCase {
    Mode mode;
    unsigned descriptor, message1Info, version;
    std::size_t tkBytes;
};

class Handshake : public AuthFixture, public ::testing::WithParamInterface<HandshakeCase> {};

// Both handshakes complete against the independent supplicant: it checks
// every MIC the authenticator sends, unwraps or deciphers the GTK, and its
// PTK and GTK are the authenticator's.
TEST_P(Handshake, CompletesWithAnIndependentSupplicant) {
    const HandshakeCase& k = GetParam();
    Start(k.mode);
    Supplicant& s = Associate(1, k.mode);
    Run(3000);
    ASSERT_TRUE(s.faults.empty()) << s.faults.front();
    ASSERT_GE(s.received.size(), 2u);
    const KeyFrame& m1 = s.received[0];
    EXPECT_EQ(m1.descriptor(), k.descriptor);
    EXPECT_EQ(m1.info(), k.message1Info);
    EXPECT_EQ(m1.replay(), 1u);
    EXPECT_EQ(m1.bodyLength(), 95u);
    EXPECT_EQ(m1.keyLength(), k.tkBytes);
    const KeyFrame& m3 = s.received[1];
    EXPECT_EQ(m3.replay(), 2u);
    EXPECT_EQ(m3.nonce(), m1.nonce());
    EXPECT_EQ(m3.version(), k.version);

    Dot1xStation* r = Record(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->PtkState, kPtkInitDone);
    EXPECT_EQ(r->PairwiseKeyInstalled, 1);
    EXPECT_EQ(Bytes(r->Ptk + 32, r->Ptk + 32 + k.tkBytes), s.tk);
    EXPECT_EQ(s.pairwiseInstalls, 1);
    EXPECT_EQ(s.groupInstalls, 1);
    EXPECT_EQ(s.gtk, Gtk(1));
    EXPECT_EQ(s.gtkIndex, 1u);
    EXPECT_EQ(r->GroupState, k.mode == Mode::Wpa ? kGroupStaRekeyEstablished : kGroupStaIdle);
    EXPECT_EQ(c->AuthenticatedStations, 1);
    EXPECT_FALSE(a->MgmtRequestFlags & RQ_AP_DEAUTH_STATION);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, Handshake,
                         ::testing::Values(HandshakeCase{Mode::Wpa, 254, 0x0089, 1, 32},
                                           HandshakeCase{Mode::Wpa2, 2, 0x008A, 2, 16}),
                         [](const auto& info) { return info.param.mode == Mode::Wpa ? "WpaTkip" : "Wpa2Ccmp"; });

// A station with the wrong passphrase: every message 2 fails its MIC, no
// PTK is kept, no message 3 goes out, and after the fourth message 1 the
// station is deauthenticated with reason 14.
TEST_F(AuthFixture, WrongPassphraseGetsNoKeyAndIsDeauthenticatedAfterTheRetries) {
    Start(Mode::Wpa2);
    Supplicant& s = Associate(1, Mode::Wpa2, "not the passphrase");
    Run(10000);
    int message1 = 0;
    for (const KeyFrame& f : s.received) {
        EXPECT_FALSE(f.info() & kMic) << "a message 3 went out";
        ++message1;
    }
    EXPECT_EQ(message1, 4);
    EXPECT_TRUE(DeauthPosted(s));
    Dot1xStation* r = Record(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->PtkLength, 0);
    EXPECT_NE(r->PtkState, kPtkInitDone);
    EXPECT_EQ(r->PairwiseKeyInstalled, 0);
}

// Message 2 and message 4 played again after the handshake are ignored:
// nothing is sent, the state and the replay counter stay.
TEST_F(AuthFixture, ReplayedMessage2And4AreIgnored) {
    Start(Mode::Wpa2);
    Supplicant& s = Associate(1, Mode::Wpa2);
    Run(3000);
    Dot1xStation* r = Record(s);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->PtkState, kPtkInitDone);
    ASSERT_EQ(s.sent.size(), 2u);
    const std::uint64_t replay = r->ReplayCounter;
    const std::size_t frames = s.received.size();
    for (const KeyFrame& old : s.sent) {
        Deliver(old.eth);
        Run(2000);
        EXPECT_EQ(r->PtkState, kPtkInitDone);
        EXPECT_EQ(r->ReplayCounter, replay);
        EXPECT_EQ(s.received.size(), frames);
        EXPECT_FALSE(a->MgmtRequestFlags & RQ_AP_DEAUTH_STATION);
    }
}

// A message 4 lost: message 3 goes out again 1 to 2 s later with the same
// ANonce and a higher replay counter, and the answer to it completes.
TEST_F(AuthFixture, Message3IsResentWithTheSameNonceAndAHigherCounter) {
    Start(Mode::Wpa2);
    Supplicant& s = Associate(1, Mode::Wpa2);
    s.skipMessage3 = 1;
    Run(5000);
    ASSERT_TRUE(s.faults.empty()) << s.faults.front();
    std::vector<KeyFrame> message3;
    for (const KeyFrame& f : s.received)
        if (f.info() & kInstall) message3.push_back(f);
    ASSERT_EQ(message3.size(), 2u);
    EXPECT_EQ(message3[1].nonce(), message3[0].nonce());
    EXPECT_EQ(message3[1].replay(), message3[0].replay() + 1);
    EXPECT_EQ(Record(s)->PtkState, kPtkInitDone);
    EXPECT_EQ(s.pairwiseInstalls, 1);
}

// The GTK is renewed after the rekey period: each station gets the new
// key under the other index, and it becomes the default group key only
// when every station has answered.
class Rekey : public AuthFixture, public ::testing::WithParamInterface<Mode> {};

TEST_P(Rekey, GroupKeyIsRenewedAfter1800SecondsUnderTheOtherIndex) {
    Start(GetParam());
    Supplicant& s1 = Associate(1, GetParam());
    Supplicant& s2 = Associate(2, GetParam());
    Run(5000);
    ASSERT_EQ(s1.gtk, Gtk(1));
    ASSERT_EQ(s2.gtk, Gtk(1));
    const Bytes first = s1.gtk;
    Run(1790 * 1000);
    EXPECT_EQ(c->Group.GN, 1);
    EXPECT_EQ(s1.groupInstalls, 1);
    Run(20 * 1000);
    EXPECT_EQ(c->Group.GN, 2);
    EXPECT_EQ(c->Group.GroupState, kGroupKeySetKeysDone);
    EXPECT_EQ(c->Security.DefaultGroupKeyIndex, 2u);
    for (Supplicant* s : {&s1, &s2}) {
        ASSERT_TRUE(s->faults.empty()) << s->faults.front();
        EXPECT_EQ(s->groupInstalls, 2);
        EXPECT_EQ(s->gtkIndex, 2u);
        EXPECT_EQ(s->gtk, Gtk(2));
        EXPECT_NE(s->gtk, first);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Rekey, ::testing::Values(Mode::Wpa, Mode::Wpa2),
                         [](const auto& info) { return info.param == Mode::Wpa ? "WpaTkip" : "Wpa2Ccmp"; });

// Message 2 must carry the element of the association, byte for byte: one
// that differs in its capabilities, or one whose length byte is 0 (which
// would compare no bytes at all), ends in a disconnect and no message 3.
TEST_F(AuthFixture, Message2WithAnotherElementIsRefused) {
    struct Row {
        const char* what;
        Bytes element;
    };
    Bytes otherCapabilities = kRsnElement;
    otherCapabilities[20] = 0x0C;
    Bytes emptyElement(kRsnElement.size(), 0);
    emptyElement[0] = 0x30;
    unsigned n = 1;
    Start(Mode::Wpa2);
    for (const Row& row : {Row{"capabilities differ", otherCapabilities}, Row{"length byte 0", emptyElement}}) {
        a->MgmtRequestFlags = 0;
        Supplicant& s = Associate(n++, Mode::Wpa2);
        s.element = row.element;
        Run(2000);
        EXPECT_TRUE(DeauthPosted(s)) << row.what;
        for (const KeyFrame& f : s.received) EXPECT_FALSE(f.info() & kInstall) << row.what;
        EXPECT_NE(Record(s)->PtkState, kPtkInitDone) << row.what;
    }
}

// On the authenticator's own timer: a frame queued while the queue is
// empty is taken 10 ms later, and queued frames 10 ms apart.
TEST_F(AuthFixture, QueuedFramesAreTakenTenMillisecondsApart) {
    Start(Mode::Wpa2);
    g->Device.RunState = kWlanDeviceSetUp;
    const Bytes start = {0x02, 0x00, 0x00, 0xAA, 0x00, 0x01, 0x02, 0x5A, 0, 0, 0, 9, 0x88, 0x8E, 1, 1, 0, 0};
    auto queued = [&] {
        ULONG n = 0;
        KIRQL irql;
        KeAcquireSpinLock(&c->QueueLock, &irql);
        for (WlanBuf* b = c->EapolQueue; b; b = b->Next) ++n;
        KeReleaseSpinLock(&c->QueueLock, irql);
        return n;
    };
    for (int i = 0; i < 3; ++i) Deliver(start);
    const ULONG expected[] = {3, 2, 1, 0};
    for (ULONG want : expected) {
        rig.clock.sleepFor(5 * vx::kNanosPerMilli);
        EXPECT_EQ(queued(), want);
        rig.clock.sleepFor(5 * vx::kNanosPerMilli);
    }
    dot1xPurge(c, TRUE);
}

// A rekey period below 30 s becomes 30; 0 turns rekeying off.
TEST_F(AuthFixture, RekeyPeriodIsAtLeast30SecondsAndZeroDisablesIt) {
    struct Row {
        ULONG configured;
        UCHAR enabled;
        ULONG period;
    };
    for (const Row& row : {Row{10, 1, 30}, Row{0, 0, 0}, Row{1800, 1, 1800}}) {
        c->Config.KeyManagement = 1;
        c->Config.RekeyPeriod = row.configured;
        c->Security.Wpa2Enabled = 1;
        c->Group.RekeyPeriod = 0;
        dot1xConfigRead(c);
        EXPECT_EQ(c->Group.RekeyEnabled, row.enabled) << row.configured;
        if (row.enabled) {
            EXPECT_EQ(c->Group.RekeyPeriod, row.period) << row.configured;
        }
    }
}

// Malformed bodies are dropped before any MIC is computed, even when the
// MIC over what they claim verifies: a body length past the received
// bytes or past the record's copy, a key data length past the body.
TEST_F(AuthFixture, MalformedLengthsAreDroppedBeforeTheMic) {
    Start(Mode::Wpa2);
    Supplicant& s = Associate(1, Mode::Wpa2);
    s.answerMessage1 = false;
    Pass();
    ASSERT_EQ(s.received.size(), 1u);
    s.answerMessage1 = true;
    s.replaySeen = false;
    auto reply = s.onFrame(s.received[0].eth);
    ASSERT_TRUE(reply);
    struct Row {
        const char* what;
        unsigned body;       // 0 = as built
        unsigned keyData;    // 0 = as built
        std::size_t extra;   // zero bytes behind the frame in its buffer
        bool extraReceived;  // the extra bytes count as received
    };
    const unsigned built = reply->bodyLength();
    for (const Row& row : {Row{"body past the frame", built + 40, 0, 40, false},
                           Row{"body past the copy", 1600, 0, 1600 - built, true},
                           Row{"key data past the body", 0, built - 95 + 1, 0, true}}) {
        Bytes eth = reply->eth;
        const std::size_t received = eth.size() + (row.extraReceived ? row.extra : 0);
        eth.resize(eth.size() + row.extra, 0);
        if (row.body) putBe16(eth.data() + 14 + 2, row.body);
        if (row.keyData) putBe16(eth.data() + 14 + 97, row.keyData);
        const std::size_t claimed = be16(eth.data() + 14 + 2) + 4u;
        const Bytes mic = micOf(2, s.kck(), Bytes(eth.begin() + 14, eth.begin() + 14 + static_cast<long>(claimed)));
        std::copy(mic.begin(), mic.end(), eth.begin() + 14 + 81);
        WlanBuf* b = nullptr;
        ASSERT_EQ(osBufAlloc(c, static_cast<USHORT>(eth.size()), &b), 0);
        std::memcpy(b->Data, eth.data(), eth.size());
        b->FrameLength = static_cast<ULONG>(received);
        b->Next = nullptr;
        dot1xEapolEnqueue(c, b);
        dot1xTimerHandler(c);
        EXPECT_EQ(Record(s)->PtkState, kPtkStart) << row.what;
        EXPECT_EQ(Record(s)->EAPOLKeyReceived, 0) << row.what;
        EXPECT_TRUE(sentFrames.empty()) << row.what;
    }
    Deliver(reply->eth);
    Pass();
    EXPECT_EQ(Record(s)->PtkState, kPtkInitNegotiating);
}

// A station that leaves releases its information-base entry and, through
// port message 254, its record.
TEST_F(AuthFixture, StationLeavingReleasesItsEntryAndRecord) {
    Start(Mode::Wpa2);
    Supplicant& s = Associate(1, Mode::Wpa2);
    Run(3000);
    ASSERT_NE(Record(s), nullptr);
    ASSERT_EQ(c->AuthenticatedStations, 1);
    // As the access point frees the station: the entry goes at once, the
    // record with the port message.
    a->AuthenticatorReady = 1;
    dot1xStationLeft(a, s.spa.data());
    eapPortMsg(c, s.spa.data(), kEapolPseudoDisassoc);
    EXPECT_EQ(sibEntryFind(c, s.spa.data()), nullptr);
    Run(20);
    EXPECT_EQ(Record(s), nullptr);
    EXPECT_EQ(c->FirstStation, nullptr);
    EXPECT_EQ(c->StationCount, 0);
    EXPECT_EQ(c->AuthenticatedStations, 0);
    EXPECT_EQ(c->Sib->InUse, 0u);
}

// A start through the mirror OID gives the access point a new address:
// the handshake uses it, or the station's MICs would fail.
TEST_F(AuthFixture, HandshakeUsesTheAddressTheAccessPointHasNow) {
    Start(Mode::Wpa2);
    const Mac moved = {0x02, 0x00, 0x00, 0xBB, 0x00, 0x02};
    std::copy(moved.begin(), moved.end(), a->PermanentAddress);
    Supplicant& s = Associate(1, Mode::Wpa2);
    Run(3000);
    ASSERT_TRUE(s.faults.empty()) << s.faults.front();
    EXPECT_EQ(Record(s)->PtkState, kPtkInitDone);
    EXPECT_FALSE(a->MgmtRequestFlags & RQ_AP_DEAUTH_STATION);
}

struct MicReportCase {
    ULONG gapMs;
    bool countermeasures;
};
class MicFailureReports : public AuthFixture, public ::testing::WithParamInterface<MicReportCase> {};

// Two MIC-failure reports from a TKIP station: 59,999 ms apart they start
// the countermeasures (every station deauthenticated), 60,000 ms apart
// they are two first failures.
TEST_P(MicFailureReports, SecondReportWithin60SecondsStartsCountermeasures) {
    Start(Mode::Wpa);
    Supplicant& s = Associate(1, Mode::Wpa);
    Run(5000);
    ASSERT_EQ(Record(s)->PtkState, kPtkInitDone);
    Deliver(s.request(true).eth);
    dot1xTimerHandler(c);
    EXPECT_FALSE(a->MgmtRequestFlags & RQ_AP_DEAUTH_ALL);
    rig.clock.sleepFor(static_cast<vx::Nanos>(GetParam().gapMs) * vx::kNanosPerMilli);
    Deliver(s.request(true).eth);
    dot1xTimerHandler(c);
    EXPECT_EQ((a->MgmtRequestFlags & RQ_AP_DEAUTH_ALL) != 0, GetParam().countermeasures);
    if (GetParam().countermeasures) {
        EXPECT_EQ(a->Ap.RequestReason, 14);
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, MicFailureReports,
                         ::testing::Values(MicReportCase{59999, true}, MicReportCase{60000, false}),
                         [](const auto& info) { return std::to_string(info.param.gapMs) + "ms"; });

// A MIC-failure report played again, and reports from a station without
// TKIP, are not taken: neither starts countermeasures.
TEST_F(AuthFixture, ReplayedMicFailureReportIsIgnored) {
    Start(Mode::Wpa);
    Supplicant& s = Associate(1, Mode::Wpa);
    Run(5000);
    ASSERT_EQ(Record(s)->PtkState, kPtkInitDone);
    const KeyFrame report = s.request(true);
    Deliver(report.eth);
    Run(1000);
    Deliver(report.eth);
    Run(1000);
    EXPECT_FALSE(a->MgmtRequestFlags & RQ_AP_DEAUTH_ALL);
}

TEST_F(AuthFixture, MicFailureReportsWithoutTkipAreIgnored) {
    Start(Mode::Wpa2);
    Supplicant& s = Associate(1, Mode::Wpa2);
    Run(3000);
    ASSERT_EQ(Record(s)->PtkState, kPtkInitDone);
    Deliver(s.request(true).eth);
    Run(1000);
    Deliver(s.request(true).eth);
    Run(1000);
    EXPECT_FALSE(a->MgmtRequestFlags & RQ_AP_DEAUTH_ALL);
    EXPECT_EQ(Record(s)->PtkState, kPtkInitDone);
}

}  // namespace
