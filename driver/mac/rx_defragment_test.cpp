// Duplicate detection, reassembly and replay protection of received frames:
// the station's 16-entry sequence cache, the soft access point's window per
// station, fragments of several transmitters, missing and repeated
// fragments, the release of partial MSDUs, the per-fragment overhead, and
// the per-key, per-class receive counters of TKIP and CCMP frames.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/core/record_list.h"
#include "driver/mac/rx_defragment.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/rx_replay.h"
#include "fuzz/rx_path_harness.h"

namespace {

using rxharness::Frame;
using rxharness::kBssid;
using rxharness::kOwnAddress;
using rxharness::RxPath;

constexpr UCHAR kPeerA[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr UCHAR kPeerB[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr UCHAR kSource[6] = {0x00, 0x50, 0x60, 0x70, 0x80, 0x90};

struct Mpdu {
    const UCHAR* transmitter = kPeerA;
    USHORT sequence = 0;
    UCHAR fragment = 0;
    bool more = false;
    UCHAR fc0 = 0x08;
    ULONG body = 20;  // bytes between the 802.11 header (and QoS control) and the trailer
};

std::vector<UCHAR> Build(const Mpdu& m) {
    const ULONG head = 29 + (Rx_IsQosData(m.fc0) ? 2 : 0);
    auto f = Frame(head + m.body + 9, m.fc0, static_cast<UCHAR>(0x02 | (m.more ? 0x04 : 0)), kOwnAddress,
                   m.transmitter, kBssid);
    f[27] = static_cast<UCHAR>((m.sequence & 0x0F) << 4 | (m.fragment & 0x0F));
    f[28] = static_cast<UCHAR>(m.sequence >> 4);
    for (ULONG i = 0; i < m.body; ++i) f[head + i] = static_cast<UCHAR>(m.sequence + m.fragment + i);
    return f;
}

// Rx_Defragment called as the receive path calls it, on descriptors of a
// real receive pool; a refused frame's descriptor goes back as the receive
// path returns it.
struct Defrag {
    RxPath rx;
    AdapterContext* a() { return rx.a(); }

    RxPacketRecord* feed(const std::vector<UCHAR>& f) {
        RxDescriptor* d = List_TakeHead(a()->RxDescriptorFreeList);
        EXPECT_NE(d, nullptr);
        std::memcpy(Rx_FrameArea(d), f.data(), f.size());
        Rx_WriteLe32(d->FrameBuffer + kRxLengthOffset, static_cast<ULONG>(f.size()));
        d->Length = static_cast<ULONG>(f.size());
        NDIS_STATUS status = 0x1234;
        RxPacketRecord* r = Rx_Defragment(a(), d, &status);
        EXPECT_EQ(status, r ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
        if (!r) Rx_ReturnDescriptor(a(), d);
        return r;
    }
    RxPacketRecord* feed(const Mpdu& m) { return feed(Build(m)); }

    // A complete MSDU leaves the reassembly list and is returned whole.
    void finish(RxPacketRecord* r) {
        RxRecordList& list = a()->ReassemblyList;
        if (r->Previous) r->Previous->Next = r->Next; else list.Head = r->Next;
        if (r->Next) r->Next->Previous = r->Previous; else list.Tail = r->Previous;
        --list.Count;
        Rx_ReturnRecordNoLock(a(), r);
    }
    // Feeds an unfragmented frame; true when it was taken.
    bool accept(const Mpdu& m) {
        RxPacketRecord* r = feed(m);
        if (r) finish(r);
        return r != nullptr;
    }
    void expectNothingHeld() {
        EXPECT_EQ(a()->ReassemblyList.Count, 0u);
        EXPECT_EQ(a()->ReassemblyList.Head, nullptr);
        EXPECT_EQ(a()->RxDescriptorFreeList.Count, 32u);
        EXPECT_EQ(a()->RxRecordFreeList.Count, 32u);
    }
    ApStation* listStation(const UCHAR* mac) {
        ApStation* s = &a()->Ap.Stations[3];
        std::memcpy(s->Mac, mac, 6);
        List_AppendTail(a()->Ap.StationList, s);
        return s;
    }
};

TEST(RxDuplicates, StationCacheHoldsTheLast16DataAndProbeRequests) {
    struct Step {
        Mpdu frame;
        bool taken;
    };
    Defrag t;
    std::vector<Step> steps = {
        {{kPeerA, 1}, true},
        {{kPeerA, 1}, false},                      // repeated
        {{kPeerB, 1}, false},                      // whatever its transmitter
        {{kPeerA, 1, 0, false, 0x88}, true},       // QoS data is not cached
        {{kPeerA, 1, 0, false, 0x80}, true},       // nor a beacon
        {{kPeerA, 1, 0, false, 0xB0}, true},       // nor other management
        {{kPeerA, 2, 0, false, 0x40}, true},       // a probe request is
        {{kPeerB, 2}, false},
        {{kPeerA, 3, 0, false, 0x88}, true},
        {{kPeerA, 3}, true},                       // QoS data left nothing behind
    };
    for (USHORT s = 4; s <= 17; ++s) steps.push_back({{kPeerA, s}, true});  // 1..17: 17 distinct
    steps.push_back({{kPeerB, 1}, true});   // the oldest (1) was pushed out; 1 now pushes out 2
    steps.push_back({{kPeerB, 2}, true});
    steps.push_back({{kPeerB, 4}, false});  // 4 is still held
    steps.push_back({{kPeerB, 17}, false});
    ULONG refused = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.accept(steps[i].frame), steps[i].taken);
        if (!steps[i].taken) ++refused;
    }
    EXPECT_EQ(t.a()->RxDuplicates, refused);
    EXPECT_EQ(t.a()->DuplicateCacheCount, 16u);
    t.expectNothingHeld();

    t.a()->KeepDuplicates = 1;
    EXPECT_TRUE(t.accept({kPeerA, 17}));
    EXPECT_EQ(t.a()->RxDuplicates, refused);
    t.expectNothingHeld();
}

TEST(RxDuplicates, SoftApKeepsAWindowPerStation) {
    Defrag t;
    AdapterContext* a = t.a();
    a->OperatingMode = 4;
    ApStation* s = t.listStation(kPeerA);
    struct Step {
        USHORT sequence;
        bool taken;
        USHORT lastAfter;
    };
    for (const Step& step : {
             Step{500, true, 500},
             Step{500, false, 500},   // repeated
             Step{401, false, 500},   // 99 behind
             Step{400, true, 400},    // 100 behind: a restart, the new last
             Step{401, true, 401},
             Step{4095, true, 4095},
             Step{3, true, 3},        // 4092 behind: a wrap
         }) {
        SCOPED_TRACE(step.sequence);
        EXPECT_EQ(t.accept({kPeerA, step.sequence}), step.taken);
        EXPECT_EQ((s->LastSequenceControl[1] << 4 | s->LastSequenceControl[0] >> 4), step.lastAfter);
    }
    EXPECT_EQ(a->RxDuplicates, 2u);
    // An unlisted transmitter is refused, not counted; QoS data and
    // management frames meet no window.
    EXPECT_FALSE(t.accept({kPeerB, 900}));
    EXPECT_TRUE(t.accept({kPeerA, 3, 0, false, 0x88}));
    EXPECT_TRUE(t.accept({kPeerB, 3, 0, false, 0x40}));
    EXPECT_TRUE(t.accept({kPeerB, 3, 0, false, 0x40}));  // no station cache in soft-AP mode
    EXPECT_EQ(a->RxDuplicates, 2u);

    // The later fragments of an MSDU share its sequence number and are
    // still taken; a repeated fragment is refused by the reassembly.
    RxPacketRecord* r = t.feed({kPeerA, 600, 0, true});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(t.feed({kPeerA, 600, 1, true}), r);
    EXPECT_EQ(t.feed({kPeerA, 600, 1, true}), nullptr);
    EXPECT_EQ(t.feed({kPeerA, 600, 2, false}), r);
    EXPECT_EQ(r->DescriptorCount, 3u);
    EXPECT_EQ(a->RxDuplicates, 3u);
    t.finish(r);
    EXPECT_FALSE(t.accept({kPeerA, 600}));  // the whole MSDU again
    t.expectNothingHeld();
}

TEST(RxReassembly, FragmentsAreCollectedPerTransmitter) {
    Defrag t;
    AdapterContext* a = t.a();
    // Two transmitters interleaved; bodies of different sizes.
    RxPacketRecord* ra = t.feed({kPeerA, 7, 0, true, 0x08, 100});
    RxPacketRecord* rb = t.feed({kPeerB, 9, 0, true, 0x08, 30});
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(t.feed({kPeerA, 7, 1, true, 0x08, 100}), ra);
    EXPECT_EQ(t.feed({kPeerA, 7, 1, true, 0x08, 100}), nullptr);  // repeated between them
    EXPECT_EQ(t.feed({kPeerB, 9, 1, false, 0x08, 31}), rb);
    EXPECT_EQ(t.feed({kPeerA, 7, 2, false, 0x08, 55}), ra);
    EXPECT_EQ(a->RxDuplicates, 1u);
    EXPECT_EQ(a->ReassemblyList.Count, 2u);
    EXPECT_EQ(Rx_RecordLength(ra), 255u);
    EXPECT_EQ(Rx_RecordLength(rb), 61u);
    ASSERT_EQ(ra->DescriptorCount, 3u);
    UCHAR fragment = 0;
    for (RxDescriptor* d = ra->DescriptorHead; d; d = d->Next, ++fragment) {
        EXPECT_EQ(Rx_FrameArea(d)[27] & 0x0F, fragment);
        EXPECT_EQ(std::memcmp(Rx_FrameArea(d) + 15, kPeerA, 6), 0);
    }
    EXPECT_EQ(ra->DescriptorTail->Next, nullptr);
    t.finish(ra);
    t.finish(rb);
    t.expectNothingHeld();
}

TEST(RxReassembly, BrokenSequencesGiveThePartialMsduUp) {
    struct Case {
        const char* what;
        std::vector<Mpdu> frames;  // fed in order after fragment 0 of A (sequence 7)
        std::vector<bool> taken;
        ULONG heldAfter;
        ULONG duplicates;
    };
    for (const Case& c : {
             Case{"a missing fragment: the record is given up, the fragment refused",
                  {{kPeerA, 7, 2, false}}, {false}, 0, 0},
             Case{"a fragment with no record is refused uncounted", {{kPeerB, 3, 2, false}}, {false}, 1, 0},
             Case{"a new MSDU of the same transmitter starts a new record",
                  {{kPeerA, 8, 0, true}, {kPeerA, 8, 1, false}}, {true, true}, 1, 0},
             Case{"another transmitter leaves the record alone",
                  {{kPeerB, 9, 0, false}, {kPeerA, 7, 1, false}}, {true, true}, 2, 0},
             Case{"fragment 0 repeated", {{kPeerA, 7, 0, true}}, {false}, 1, 1},
         }) {
        SCOPED_TRACE(c.what);
        Defrag t;
        ASSERT_NE(t.feed({kPeerA, 7, 0, true}), nullptr);
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(t.feed(c.frames[i]) != nullptr, c.taken[i]) << i;
        EXPECT_EQ(t.a()->ReassemblyList.Count, c.heldAfter);
        EXPECT_EQ(t.a()->RxDuplicates, c.duplicates);
        // Whatever is left is given up with every descriptor it holds.
        Rx_ReleaseConsumedFrames(t.a());
        t.expectNothingHeld();
    }
}

TEST(RxReassembly, ReleaseDropsEveryPartialMsdu) {
    Defrag t;
    ASSERT_NE(t.feed({kPeerA, 1, 0, true}), nullptr);
    ASSERT_NE(t.feed({kPeerB, 2, 0, true}), nullptr);
    ASSERT_NE(t.feed({kPeerA, 1, 1, true}), nullptr);
    EXPECT_EQ(t.a()->RxDescriptorFreeList.Count, 29u);
    Rx_ReleaseConsumedFrames(t.a());
    t.expectNothingHeld();
    // Nothing is continued afterwards.
    EXPECT_EQ(t.feed({kPeerA, 1, 2, false}), nullptr);
    t.expectNothingHeld();
}

TEST(RxReassembly, EveryDescriptorInUseStillLeavesTheListSound) {
    Defrag t;
    // 32 partial MSDUs of 32 transmitters take every record and descriptor.
    std::vector<std::array<UCHAR, 6>> peers(32);
    for (UCHAR i = 0; i < 32; ++i) {
        peers[i] = {0x02, 0, 0, 0, 1, i};
        ASSERT_NE(t.feed({peers[i].data(), i, 0, true}), nullptr);
    }
    EXPECT_EQ(t.a()->RxRecordFreeList.Count, 0u);
    Rx_ReleaseConsumedFrames(t.a());
    t.expectNothingHeld();
}

TEST(RxReassembly, OverheadFollowsTheProtection) {
    struct Case {
        const char* what;
        UCHAR fc0, fc1, encryptionMode, portOpen;
        UCHAR keyIdAt32, keyIdAt34;
        bool group, groupTkip;
        USHORT overhead;
    };
    for (const Case& c : {
             Case{"plain", 0x08, 0x02, 4, 1, 0x20, 0, false, false, 38},
             Case{"plain QoS", 0x88, 0x02, 0, 0, 0, 0, false, false, 40},
             Case{"WEP", 0x08, 0x42, 0, 0, 0x00, 0, false, false, 46},
             Case{"TKIP", 0x08, 0x42, 4, 1, 0x20, 0, false, false, 50},
             Case{"CCMP", 0x08, 0x42, 1, 1, 0x20, 0, false, false, 54},
             Case{"CCMP, port not yet open", 0x08, 0x42, 1, 0, 0x20, 0, false, false, 46},
             Case{"CCMP without the extended IV bit", 0x08, 0x42, 1, 1, 0x00, 0, false, false, 46},
             Case{"TKIP group frame under CCMP", 0x08, 0x42, 1, 1, 0x20, 0, true, true, 50},
             Case{"TKIP QoS: the bit is read at 34", 0x88, 0x42, 4, 1, 0x00, 0x20, false, false, 52},
             Case{"CCMP QoS", 0x88, 0x42, 1, 1, 0x00, 0x60, false, false, 56},
             Case{"QoS: a bit at 32 is not the key-id byte", 0x88, 0x42, 1, 1, 0x20, 0x00, false, false, 48},
         }) {
        SCOPED_TRACE(c.what);
        Defrag t;
        AdapterContext* a = t.a();
        a->EncryptionMode = c.encryptionMode;
        a->PortOpen = c.portOpen;
        a->GroupKeySet = c.groupTkip ? 1 : 0;
        a->GroupKeyTkip = c.groupTkip ? 1 : 0;
        constexpr UCHAR kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
        auto f = Frame(120, c.fc0, c.fc1, c.group ? kGroup : kOwnAddress, kPeerA, kBssid);
        f[32] = c.keyIdAt32;
        f[34] = c.keyIdAt34;
        EXPECT_EQ(Rx_FragmentOverhead(a, f.data()), c.overhead);
        RxPacketRecord* r = t.feed(f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Rx_RecordLength(r), 120 - c.overhead);
        t.finish(r);
    }
}

// ---- replay protection ------------------------------------------------

enum class Cipher { Tkip, Ccmp };

// A protected data frame with the 8 IV bytes laid out as IEEE 802.11 puts
// them: TKIP TSC1, WEPSeed, TSC0, key id | ExtIV, TSC2-TSC5; CCMP PN0, PN1,
// reserved, key id | ExtIV, PN2-PN5.
std::vector<UCHAR> Protected(Cipher cipher, ULONGLONG counter, UCHAR keyIndex, int tid = -1,
                             const UCHAR* transmitter = kBssid, USHORT sequence = 0, ULONG body = 24) {
    const bool qos = tid >= 0;
    const ULONG iv = qos ? 31 : 29;
    auto f = Frame(iv + 8 + body + 8 + 9, qos ? 0x88 : 0x08, 0x42, kOwnAddress, transmitter, kSource);
    if (qos) f[29] = static_cast<UCHAR>(tid);
    f[27] = static_cast<UCHAR>(sequence << 4);
    f[28] = static_cast<UCHAR>(sequence >> 4);
    auto byte = [&](int n) { return static_cast<UCHAR>(counter >> (8 * n)); };
    if (cipher == Cipher::Tkip) {
        f[iv + 0] = byte(1);
        f[iv + 1] = static_cast<UCHAR>((byte(1) | 0x20) & 0x7F);
        f[iv + 2] = byte(0);
    } else {
        f[iv + 0] = byte(0);
        f[iv + 1] = byte(1);
        f[iv + 2] = 0;
    }
    f[iv + 3] = static_cast<UCHAR>(keyIndex << 6 | 0x20);
    for (int n = 2; n < 6; ++n) f[iv + 2 + n] = byte(n);
    for (ULONG i = 0; i < body; ++i) f[iv + 8 + i] = static_cast<UCHAR>(0x30 + i);
    f[f.size() - 2] = cipher == Cipher::Tkip ? 2 : 4;
    return f;
}

// The check as the receive path runs it, and the store on acceptance.
bool Receive(AdapterContext* a, const std::vector<UCHAR>& f, UCHAR keyIndex, ApStation* station = nullptr) {
    if (Rx_IsReplayedFrame(a, f.data(), keyIndex, station)) return false;
    Rx_StoreReceiveCounter(a, f.data(), keyIndex, station);
    return true;
}

TEST(RxReplay, CountersMustGrowPerKeyAndTrafficClass) {
    struct Step {
        ULONGLONG counter;
        UCHAR key;
        int tid;  // -1: no QoS control
        bool taken;
    };
    const std::vector<Step> steps = {
        {1, 0, -1, true},
        {2, 0, -1, true},
        {2, 0, -1, false},                  // repeated
        {1, 0, -1, false},                  // older
        {5, 0, -1, true},
        {4, 0, -1, false},                  // out of order
        {3, 1, -1, true},                   // another key has its own counter
        {3, 1, -1, false},
        {1, 0, 0, true},                    // QoS TID 0 is its own class
        {1, 0, 6, true},                    // and TID 6
        {1, 0, 6, false},
        {0xFFFF, 0, 6, true},
        {0x10000, 0, 6, true},              // the low part wraps into the high part
        {0xFFFF, 0, 6, false},
        {0x123456789ABCull, 0, 6, true},
        {0x123456789ABBull, 0, 6, false},
        {6, 0, -1, true},                   // TID 6 moved nothing of the others
        {2, 0, 0, true},
        {4, 1, -1, true},
    };
    for (Cipher cipher : {Cipher::Tkip, Cipher::Ccmp}) {
        SCOPED_TRACE(cipher == Cipher::Tkip ? "TKIP" : "CCMP");
        RxPath rx;
        AdapterContext* a = rx.a();
        a->EncryptionMode = cipher == Cipher::Tkip ? 4 : 1;
        a->PortOpen = 1;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = steps[i];
            EXPECT_EQ(Receive(a, Protected(cipher, s.counter, s.key, s.tid), s.key), s.taken);
        }
        // The key record keeps the last accepted counter.
        EXPECT_EQ(a->KeyRecord[1].Iv16, 4u);
        EXPECT_EQ(a->KeyRecord[1].Iv32, 0u);
        EXPECT_EQ(a->KeyRecord[0].Iv16, 2u);
    }
}

TEST(RxReplay, TheCounterIsReadInItsCiphersByteOrder) {
    RxPath rx;
    AdapterContext* a = rx.a();
    a->PortOpen = 1;
    a->EncryptionMode = 4;
    RxReceiveCounter c = Rx_FrameReceiveCounter(a, Protected(Cipher::Tkip, 0xA1B2C3D4E5F6ull, 0).data());
    EXPECT_EQ(c.Low, 0xE5F6);
    EXPECT_EQ(c.High, 0xA1B2C3D4u);
    a->EncryptionMode = 1;
    c = Rx_FrameReceiveCounter(a, Protected(Cipher::Ccmp, 0xA1B2C3D4E5F6ull, 0, 3).data());
    EXPECT_EQ(c.Low, 0xE5F6);
    EXPECT_EQ(c.High, 0xA1B2C3D4u);
}

TEST(RxReplay, KeyInstallationRestartsEveryClass) {
    RxPath rx;
    AdapterContext* a = rx.a();
    a->EncryptionMode = 1;
    a->PortOpen = 1;
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 900, 0, 5), 0));
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 800, 0), 0));
    EXPECT_FALSE(Receive(a, Protected(Cipher::Ccmp, 2, 0, 5), 0));
    // A new key with a cleared counter.
    a->KeyRecord[0].Iv16 = 0;
    a->KeyRecord[0].Iv32 = 0;
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 1, 0, 5), 0));
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 1, 0), 0));
    // A key whose receive counter came with it: frames up to it are old.
    a->KeyRecord[0].Iv16 = 0x50;
    a->KeyRecord[0].Iv32 = 0;
    EXPECT_FALSE(Receive(a, Protected(Cipher::Ccmp, 0x50, 0, 2), 0));
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 0x51, 0, 2), 0));
}

TEST(RxReplay, SoftApKeepsCountersPerStation) {
    RxPath rx;
    AdapterContext* a = rx.a();
    a->OperatingMode = 4;
    a->EncryptionMode = 1;
    a->PortOpen = 1;
    a->DefaultKeyIndex = 2;
    ApStation* s = &a->Ap.Stations[5];
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 10, 0, -1, kPeerA), 0, s));
    EXPECT_EQ(s->RxTscLow, 10u);
    EXPECT_FALSE(Receive(a, Protected(Cipher::Ccmp, 10, 0, -1, kPeerA), 0, s));
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 3, 0, 4, kPeerA), 0, s));  // its own TID 4
    // An unlisted transmitter uses the default key's record, not key 0's.
    EXPECT_TRUE(Receive(a, Protected(Cipher::Ccmp, 10, 0, -1, kPeerB), 0, nullptr));
    EXPECT_EQ(a->KeyRecord[2].Iv16, 10u);
    EXPECT_EQ(a->KeyRecord[0].Iv16, 0u);
    EXPECT_FALSE(Receive(a, Protected(Cipher::Ccmp, 9, 0, -1, kPeerB), 0, nullptr));
}

// Through the whole receive path: a CCMP frame sent again with a new
// sequence number (so no duplicate) but an old packet number is dropped,
// and the 802.3 length of a frame without SNAP header is its body length.
TEST(RxReplay, AnOldPacketNumberIsNotIndicated) {
    RxPath rx;
    AdapterContext* a = rx.a();
    a->EncryptionMode = 1;
    a->PortOpen = 1;
    const std::vector<UCHAR> body = {0x42, 0x42, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto frame = [&](ULONGLONG pn, USHORT sequence) {
        auto f = Protected(Cipher::Ccmp, pn, 0, -1, kBssid, sequence, static_cast<ULONG>(body.size()));
        std::memcpy(&f[37], body.data(), body.size());
        return f;
    };
    struct Step {
        ULONGLONG pn;
        USHORT sequence;
        bool indicated;
    };
    ULONG indicated = 0;
    for (const Step& s : {Step{5, 10, true}, Step{5, 11, false}, Step{4, 12, false}, Step{6, 13, true},
                          Step{6, 13, false}}) {
        SCOPED_TRACE(s.sequence);
        rx.complete(frame(s.pn, s.sequence));
        if (s.indicated) ++indicated;
        EXPECT_EQ(rx.binding->received().size(), indicated);
    }
    const auto got = rx.binding->received();
    ASSERT_EQ(got.size(), 2u);
    std::vector<UCHAR> expected(14 + body.size());
    std::memcpy(expected.data(), kOwnAddress, 6);
    std::memcpy(expected.data() + 6, kSource, 6);
    expected[12] = 0;
    expected[13] = static_cast<UCHAR>(body.size());
    std::memcpy(expected.data() + 14, body.data(), body.size());
    EXPECT_EQ(got[0].bytes, expected);
    EXPECT_EQ(a->RxDuplicates, 1u);
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 32u);
    EXPECT_EQ(a->RxRecordFreeList.Count, 32u);
}

}  // namespace
