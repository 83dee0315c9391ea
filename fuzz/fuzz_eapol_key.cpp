// Fuzz target: EAPOL frames from a station into the access point's
// authenticator, whose record waits for message 2, message 4 or sits in
// PTKINITDONE with a PTK. The frame goes through the authenticator's queue
// and timer pass as a received one does; with byte 0's bit 0 the target
// signs it first with the station's KCK over the length the frame claims
// (clamped to what it holds), so the state machines behind the MIC check
// are reached too. ASan and UBSan catch reads or writes outside the frame,
// the record's copy or the key-data buffers.
//
// Input: byte 0 = flags (bit 0 sign, bits 1-2 the record's pairwise state:
// 0 PTKSTART, 1 PTKINITNEGOTIATING, 2-3 PTKINITDONE; bit 3 RSN, bit 4 a
// request seen before), the rest the EAPOL part (from the version byte).
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/auth/dot1x_event_loop.h"
#include "driver/auth/dot1x_station.h"
#include "driver/auth/eapol_rx.h"
#include "driver/auth/os_memory.h"
#include "driver/core/adapter_context.h"
#include "driver/crypto/hmac_md5.h"
#include "driver/crypto/hmac_sha1.h"
#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"
#include "platform/ndis/ndis_host.h"
#include "platform/ndis/ndis_test_miniport.h"

namespace {

const UCHAR kAp[6] = {0x02, 0, 0, 0xAA, 0, 1};
const UCHAR kSta[6] = {0x02, 0x5A, 0, 0, 0, 1};
const UCHAR kRsn[22] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                        0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const UCHAR kWpa[24] = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                        0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

struct Rig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "fuzz"};
    vx::PlatformThreadScope scope{m};
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    NDIS_HANDLE handle = nullptr;
    AdapterContext* a = new AdapterContext();
    AuthGlobals& g = Auth_Globals();
    Dot1xContext* c = &g.Context;

    Rig() {
        m.state<testminiport::Driver>().onInitialize = [this](NDIS_HANDLE h, NDIS_HANDLE) { handle = h; };
        host.loadDriver(testminiport::DriverEntry);
        host.initialize();
        std::memset(a, 0, sizeof *a);
        KeInitializeEvent(&a->MlmeEvent, SynchronizationEvent, FALSE);
        std::memcpy(a->PermanentAddress, kAp, 6);
        std::memset(c, 0, sizeof *c);
        g.ContextTable[0] = c;
        g.ContextCount = 1;
        c->Adapter = a;
        c->Device = &g.Device;
        g.Device.MiniportHandle = handle;
        g.Device.Present = 1;
        c->LastStationNext = &c->FirstStation;
        osBufDescPoolInit(c, kWlanBufDescriptorCount * sizeof(WlanBuf));
        osBufPoolInit(c, 0);
        c->Sib = static_cast<SibTable*>(osMemAlloc(sizeof(SibTable)));
        std::memset(c->Sib, 0, sizeof(SibTable));
        c->OwnSecurity = static_cast<WlanOwnSecurity*>(osMemAlloc(sizeof(WlanOwnSecurity)));
        c->Bss = static_cast<WlanBss*>(osMemAlloc(sizeof(WlanBss)));
        std::memset(c->Bss, 0, sizeof(WlanBss));
        std::memcpy(c->Bss->Address, kAp, 6);
        std::memset(&g.OwnEntry, 0, sizeof g.OwnEntry);
        std::memcpy(g.OwnEntry.Mac, kAp, 6);
        g.OwnEntry.EntryType = 1;
        g.OwnEntry.StationFlags = kSibStationReady;
        c->OwnEntry = &g.OwnEntry;
        wlanConfigInit(&c->Config);
        c->Config.KeyManagement = 1;
        c->Config.AuthType = 9;
        c->Config.RekeyPeriod = 1800;
        c->EapolTxHook = [](void*, const UCHAR*, ULONG) {};
    }

    // A fresh context with one associated station in the given state.
    Dot1xStation* Reset(bool rsn, LONG state, bool requestSeen) {
        dot1xPurge(c, TRUE);
        std::memset(c->Sib, 0, sizeof(SibTable));
        sibInit(c->Sib);
        std::memset(c->OwnSecurity, 0, sizeof(WlanOwnSecurity));
        std::memcpy(c->OwnSecurity->RsnElement, kRsn, sizeof kRsn);
        std::memcpy(c->OwnSecurity->WpaElement, kWpa, sizeof kWpa);
        c->Security.WpaEnabled = 1;
        c->Security.Wpa2Enabled = 1;
        c->Group.GroupCipherType = rsn ? 4 : 2;
        c->Group.GtkLength = rsn ? 16 : 32;
        c->Group.GroupCipherKnown = 1;
        c->Group.GmkLength = 32;
        c->GroupKeysDerived = 1;
        dot1xInit(c);
        sibEntry* e = sibEntryAlloc(c, kSta, c->Bss);
        sibEntryAdd(c, e);
        e->StationFlags |= kSibStationAssociated;
        if (rsn) {
            std::memcpy(e->RsnElement, kRsn, sizeof kRsn);
            e->RsnPairwiseSuite = 0x04AC0F00;
        } else {
            std::memcpy(e->WpaElement, kWpa, sizeof kWpa);
            e->WpaPairwiseSuite = 0x02F25000;
        }
        eapPortMsg(c, kSta, kEapolPseudoAssoc);
        dot1xTimerHandler(c);
        Dot1xStation* s = dot1xStaFind(kSta, c);
        if (!s) return nullptr;
        s->PtkState = state;
        for (int i = 0; i < 64; ++i) s->Ptk[i] = static_cast<UCHAR>(i * 7 + 1);
        s->PtkLength = rsn ? 48 : 64;
        if (state == kPtkInitDone) s->PairwiseKeyInstalled = 1;
        s->RequestSeen = requestSeen ? 1 : 0;
        s->RequestCounter = requestSeen ? 5 : 0;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig* rig = new Rig();
    if (size < 1) return 0;
    const UCHAR flags = data[0];
    const LONG states[4] = {kPtkStart, kPtkInitNegotiating, kPtkInitDone, kPtkInitDone};
    Dot1xStation* s = rig->Reset((flags & 8) != 0, states[(flags >> 1) & 3], (flags & 16) != 0);
    if (!s) return 0;
    std::vector<UCHAR> eth(14 + (size - 1));
    std::memcpy(eth.data(), kAp, 6);
    std::memcpy(eth.data() + 6, kSta, 6);
    eth[12] = 0x88;
    eth[13] = 0x8E;
    if (size > 1) std::memcpy(eth.data() + 14, data + 1, size - 1);
    UCHAR* e = eth.data() + 14;
    const std::size_t eapol = size - 1;
    if ((flags & 1) && eapol >= 99) {
        std::size_t claimed = static_cast<std::size_t>(e[2] << 8 | e[3]) + 4;
        if (claimed > eapol) claimed = eapol;
        std::memset(e + 81, 0, 16);
        UCHAR mic[20];
        if ((e[6] & 7) == 1)
            vx::hmacMd5(e, claimed, s->Ptk, 16, mic);
        else
            vx::hmacSha1(e, claimed, s->Ptk, 16, mic);
        std::memcpy(e + 81, mic, 16);
    }
    WlanBuf* b = nullptr;
    if (eth.size() > 0xFFFF || osBufAlloc(rig->c, static_cast<USHORT>(eth.size()), &b) != 0 || !b) return 0;
    std::memcpy(b->Data, eth.data(), eth.size());
    b->Next = nullptr;
    dot1xEapolEnqueue(rig->c, b);
    dot1xTimerHandler(rig->c);
    dot1xTimerHandler(rig->c);
    return 0;
}
