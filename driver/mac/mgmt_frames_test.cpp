// Tests of the smaller pieces around the management exchanges: the
// deauthentication frame, the send slot of the test sweep, the two beacon
// readers of the scan, the receive path's link-up that only the joined
// access point triggers, and the requests read back by tshark.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "driver/mac/auth_assoc.h"
#include "driver/mac/exchange_test_support.h"
#include "fuzz/rx_path_harness.h"

namespace {

using namespace exchange_test;

class MgmtFrames : public ExchangeRig {};

TEST_F(MgmtFrames, DeauthenticationCarriesTheReason) {
    a->DeauthReason = 0x0003;
    EXPECT_TRUE(Mgt_Deauthenticate(a, FALSE));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Both the destination and address 3 are the BSSID, and the reason 0x0003 goes out low byte
    // first.
    EXPECT_EQ(sent[0].wlan, Mgmt(0xC0, kOwn, kBssid, {}, kBssid));
    EXPECT_EQ(sent[0].body, Bytes({0x03, 0x00}));
    // Bit 0x40 of the second frame control byte is the Protected Frame flag, so the frame must go
    // out unencrypted.
    EXPECT_EQ(sent[0].wlan[1] & 0x40, 0);
}

TEST_F(MgmtFrames, DeauthenticationWithoutTransmitRoom) {
    // Emptying the free list leaves the exchange no transmit entry, so each attempt to send is
    // refused.
    while (Tx_TakeHead(a->TxFreeList[0])) {
    }
    struct Case {
        const char* what;
        BOOLEAN singleTry;
        UCHAR dtSystem;
        double haltAtMs;  // < 0: not posted
        double atLeastMs, atMostMs;
    };
    const Case cases[] = {
        {"single try (halt)", TRUE, 0, -1, 0, 2},
        {"test system: the first refusal ends it", FALSE, 1, -1, 0, 2},
        {"retried until RQ_HALT", FALSE, 0, 30, 30, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the request word keeps a halt bit from an earlier run from ending this wait
        // early.
        a->MgmtRequestFlags = 0;
        a->DtSystem = c.dtSystem;
        KTIMER timer;
        KDPC dpc;
        KeInitializeTimer(&timer);
        // The halt arrives from a timer callback because the test thread itself is blocked inside
        // Mgt_Deauthenticate.
        KeInitializeDpc(&dpc, [](KDPC*, void* context, void*, void*) {
            Mgt_SendNotification(static_cast<AdapterContext*>(context), RQ_HALT);
        }, a);
        if (c.haltAtMs >= 0) {
            LARGE_INTEGER due;
            // A negative due time is relative and counts 100 ns units: 30 ms becomes -300000.
            due.QuadPart = -static_cast<LONGLONG>(c.haltAtMs * 10000);
            KeSetTimer(&timer, due, &dpc);
        }
        // TRUE is expected even though no frame can be sent, so only the elapsed time tells the
        // three ways of giving up apart.
        const double ms = Timed([&] { EXPECT_TRUE(Mgt_Deauthenticate(a, c.singleTry)); });
        EXPECT_GE(ms, c.atLeastMs);
        EXPECT_LE(ms, c.atMostMs);
        EXPECT_EQ(a->TxPendingList[0].Count, 0u);
        KeCancelTimer(&timer);
        // The timer and DPC are locals of this loop pass, and cancelling does not stop a callback
        // already under way, so it must finish before they go out of scope.
        Kx_WaitForTimerCallback(&timer);
    }
}

// With the packet pool empty an exchange waits as for transmit room: it
// sends once a packet is back, and gives up on RQ_HALT.
TEST_F(MgmtFrames, NoPacketWaitsLikeAFullTransmitPath) {
    std::vector<NDIS_PACKET*> held;
    // Allocates until the pool refuses, keeping each packet so that it can be given back at the
    // end.
    for (;;) {
        NDIS_STATUS status;
        NDIS_PACKET* p = nullptr;
        NdisAllocatePacket(&status, &p, a->RxPacketPool);
        if (status != NDIS_STATUS_SUCCESS) break;
        held.push_back(p);
    }
    ASSERT_FALSE(held.empty());
    // The callback gets a single context pointer, so the packet to free travels in the same struct
    // as its timer and DPC.
    struct Release {
        KTIMER timer;
        KDPC dpc;
        NDIS_PACKET* packet;
    } release{};
    // This packet leaves the held list because the timer callback frees it; keeping it there would
    // free it twice in the last loop.
    release.packet = held.back();
    held.pop_back();
    KeInitializeTimer(&release.timer);
    KeInitializeDpc(&release.dpc, [](KDPC*, void* context, void*, void*) {
        NdisFreePacket(static_cast<Release*>(context)->packet);
    }, &release);
    LARGE_INTEGER due;
    // 80000 units of 100 ns are 8 ms, the wait that both halves of the test expect.
    due.QuadPart = -8 * 10000;
    KeSetTimer(&release.timer, due, &release.dpc);
    a->DeauthReason = 1;
    const double ms = Timed([&] { Mgt_Deauthenticate(a, FALSE); });
    EXPECT_NEAR(ms, 8, 1.5);
    EXPECT_EQ(Sent().size(), 1u);

    // None back: RQ_HALT ends the wait and the exchange reports TRUE.
    Kx_WaitForTimerCallback(&release.timer);
    NDIS_STATUS status;
    NDIS_PACKET* p = nullptr;
    // Takes the one available packet again, so the pool is empty for the second half. Success here
    // also shows that the first exchange gave its packet back.
    NdisAllocatePacket(&status, &p, a->RxPacketPool);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    held.push_back(p);
    // The same timer and due time are used again with a new callback, which is why the first
    // callback had to be waited for before this point.
    KeInitializeDpc(&release.dpc, [](KDPC*, void* context, void*, void*) {
        Mgt_SendNotification(static_cast<AdapterContext*>(context), RQ_HALT);
    }, a);
    KeSetTimer(&release.timer, due, &release.dpc);
    BOOLEAN result = FALSE;
    const double halted = Timed([&] { result = Mgt_Authenticate(a); });
    EXPECT_TRUE(result);
    EXPECT_NEAR(halted, 8, 1.5);
    // Sent() was already called after the first exchange, so this checks that the halted
    // authentication added no frame.
    EXPECT_TRUE(Sent().empty());
    Kx_WaitForTimerCallback(&release.timer);
    // By now the list also holds the packet taken again above, so the pool gets back everything
    // the test took.
    for (NDIS_PACKET* packet : held) NdisFreePacket(packet);
}

// The slot is waited for only during the test sweep; halt gives up
// without taking it.
TEST_F(MgmtFrames, SendSlot) {
    // A negative time means that the event is not posted. busyAfter is 1 after a successful wait
    // in a sweep because the caller then owns the slot; in the halt case it is 1 because the
    // earlier owner still does.
    struct Case {
        const char* what;
        ULONG flags;
        UCHAR busy;
        double clearAtMs;  // SendSlotBusy := 0, as the transmit completion does
        double haltAtMs;
        double tookMs;
        UCHAR busyAfter;
    };
    const Case cases[] = {
        {"no sweep: nothing to wait for", 0, 1, -1, -1, 0, 1},
        {"sweep, slot free: taken", RQ_TEST_SWEEP, 0, -1, -1, 0, 1},
        {"sweep, slot busy until the completion", RQ_TEST_SWEEP, 1, 12, -1, 12, 1},
        {"sweep, halt while busy", RQ_TEST_SWEEP, 1, -1, 7, 7, 1},
        {"no sweep, slot free: left free", 0, 0, -1, -1, 0, 0},
    };
    // The timers and DPCs live for the whole test and are initialized once; each case only arms
    // the ones it needs.
    struct Events {
        AdapterContext* a;
        KTIMER clearTimer, haltTimer;
        KDPC clearDpc, haltDpc;
    } e{a, {}, {}, {}, {}};
    KeInitializeTimer(&e.clearTimer);
    KeInitializeTimer(&e.haltTimer);
    KeInitializeDpc(&e.clearDpc, [](KDPC*, void* context, void*, void*) {
        static_cast<AdapterContext*>(context)->SendSlotBusy = 0;
    }, a);
    KeInitializeDpc(&e.haltDpc, [](KDPC*, void* context, void*, void*) {
        Mgt_SendNotification(static_cast<AdapterContext*>(context), RQ_HALT);
    }, a);
    const auto arm = [](KTIMER* t, KDPC* d, double ms) {
        if (ms < 0) return;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ms * 10000);
        KeSetTimer(t, due, d);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigning the whole word also removes the RQ_HALT that the fourth case leaves behind.
        a->MgmtRequestFlags = c.flags;
        a->SendSlotBusy = c.busy;
        arm(&e.clearTimer, &e.clearDpc, c.clearAtMs);
        arm(&e.haltTimer, &e.haltDpc, c.haltAtMs);
        const double ms = Timed([&] { Mgt_WaitSendSlot(a); });
        EXPECT_NEAR(ms, c.tookMs, 1.5);
        EXPECT_EQ(a->SendSlotBusy, c.busyAfter);
        KeCancelTimer(&e.clearTimer);
        KeCancelTimer(&e.haltTimer);
        // Waiting for both callbacks keeps a late one from clearing the slot or posting a halt
        // during the next case.
        Kx_WaitForTimerCallback(&e.clearTimer);
        Kx_WaitForTimerCallback(&e.haltTimer);
    }
}

// Rates are in 500 kb/s units, so 11 is 5.5 Mb/s and 108 is 54 Mb/s. Bit 7 only marks a basic rate
// and must not change the answer.
TEST(BeaconReaders, ValidRates) {
    for (UCHAR r : {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108}) {
        EXPECT_TRUE(Mgt_IsValidRate(r)) << int(r);
        EXPECT_TRUE(Mgt_IsValidRate(static_cast<UCHAR>(r | 0x80))) << int(r);
    }
    // 0x2C and 0x42 are 22 and 33 Mb/s, outside the accepted set; 0x80 is rate 0 with the basic
    // bit.
    for (UCHAR r : {0, 1, 3, 0x2C, 0x42, 0x80, 0xFF}) EXPECT_FALSE(Mgt_IsValidRate(r)) << int(r);
}

// A beacon whose elements are `elements`, in a receive buffer.
struct Beacon {
    // The 0xEE fill makes bytes after the frame nonzero, so a reader that runs too far does not
    // meet convenient zeros.
    std::vector<UCHAR> buffer = std::vector<UCHAR>(4832, 0xEE);
    RxDescriptor d{};
    explicit Beacon(const Bytes& elements, ULONG lengthWord = 0) {
        // The frame area starts 24 bytes into the buffer and the 802.11 header 5 bytes into the
        // area. With 24 header bytes and 12 fixed beacon bytes, the elements begin at 5 + 24 + 12
        // = 41.
        UCHAR* area = buffer.data() + 24;
        std::memset(area, 0, 41);
        area[5] = 0x80;
        std::memcpy(area + 41, elements.data(), elements.size());
        // The length covers the area before the elements, the elements and 9 trailing bytes: three
        // element bytes give 53. It is stored low byte first at buffer offset 4. A nonzero
        // lengthWord replaces it to build frames with a wrong length.
        const ULONG length = lengthWord ? lengthWord : static_cast<ULONG>(41 + elements.size() + 9);
        for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<UCHAR>(length >> (8 * i));
        // The descriptor only points into the vector, so it is usable only as long as this Beacon
        // lives.
        d.FrameBuffer = buffer.data();
    }
};

TEST(BeaconReaders, DsChannel) {
    struct Case {
        const char* what;
        Bytes elements;
        ULONG lengthWord;
        UCHAR channel;
    };
    // In the overrun case the DS element claims 4 bytes but only one is left before the trailer.
    // The length 0x3FFF exceeds the 4832-byte buffer, so the reader has to limit it; the fill
    // behind the element can at most look like elements of id 0xEE, and the channel stays 6.
    const Case cases[] = {
        {"one DS element", {0, 2, 'a', 'b', 3, 1, 6}, 0, 6},
        {"the last one wins", {3, 1, 6, 1, 1, 0x82, 3, 1, 11}, 0, 11},
        {"an empty one is skipped", {3, 1, 6, 3, 0}, 0, 6},
        {"none", {0, 0, 1, 1, 0x82}, 0, 0},
        {"an element running past the frame is not read", {0, 0, 3, 4, 9}, 41 + 5 + 9, 0},
        {"frame shorter than its trailer", {3, 1, 6}, 4, 0},
        {"length word beyond the frame area", {3, 1, 6}, 0x3FFF, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Beacon b(c.elements, c.lengthWord);
        EXPECT_EQ(Mgt_GetDsChannel(&b.d), c.channel);
    }
}

// The receive path brings the link up on a successful association response
// only from the access point being joined.
TEST(AssocLinkUp, OnlyFromTheJoinedAccessPoint) {
    using rxharness::kBssid;
    using rxharness::kOwnAddress;
    const UCHAR stranger[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    struct Case {
        const char* what;
        const UCHAR* a2;
        const UCHAR* a3;
        UCHAR connected;
    };
    // Address 2 and address 3 are each made wrong on their own, so a check of just one of them
    // would fail a case.
    const Case cases[] = {
        {"the joined access point", kBssid, kBssid, 1},
        {"another transmitter", stranger, kBssid, 0},
        {"another BSSID", kBssid, stranger, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rxharness::RxPath rx;
        AdapterContext* a = rx.a();
        a->MediaConnected = 0;
        // The link starts down, so a MediaConnected of 1 afterwards can only come from this frame.
        a->ConnectIndicationSuppressed = 1;
        auto f = rxharness::Frame(60, 0x10, 0, kOwnAddress, c.a2, c.a3);
        // The association ID field is 0xC005, low byte first. Its two top bits are set on the air
        // and are not part of the ID, which is why 5 is expected in Aid.
        f[33] = 0x05;
        f[34] = 0xC0;
        rx.complete(f);
        EXPECT_EQ(a->MediaConnected, c.connected);
        EXPECT_EQ(a->Aid, c.connected ? 5 : 0);
        // The exchange sees the frame either way.
        EXPECT_EQ(a->MgmtRxQueue.Count, 1u);
    }
}

// ---- the requests as an independent dissector reads them ----

void PutLe32(std::ofstream& out, ULONG v) {
    // Shifting the bytes out one at a time fixes the file's byte order whatever the host's is.
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

// Writes the frames to a temporary capture file, runs tshark on it and returns its output lines,
// one for each frame, with the requested fields separated by commas. If tshark cannot be started
// the result is empty, which the caller's line count check catches.
std::vector<std::string> Dissect(const std::vector<Bytes>& frames, const std::string& fields) {
    // The process ID in the name keeps test processes running in parallel from overwriting each
    // other's file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("mgmtframe_" + std::to_string(::getpid()) + ".pcap")).string();
    {
        // The stream's own block closes and flushes the file before tshark opens it.
        std::ofstream out(path, std::ios::binary);
        // The pcap file header: magic, version 2.4 (minor number in the upper half of the word),
        // two zero words, the snapshot length, and link type 105, plain 802.11 frames without a
        // radio header.
        for (ULONG v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 105u}) PutLe32(out, v);
        ULONG second = 1;
        for (const Bytes& f : frames) {
            // The record header holds seconds, microseconds, captured length and original length;
            // both lengths are the same because no frame is cut.
            for (ULONG v : {second++, 0u, static_cast<ULONG>(f.size()), static_cast<ULONG>(f.size())}) PutLe32(out, v);
            out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        }
    }
    const std::string cmd = "tshark -n -r '" + path + "' -T fields -E separator=, " + fields + " 2>/dev/null";
    std::vector<std::string> lines;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf{};
        while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) {
            std::string line = buf.data();
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return lines;
}

TEST_F(MgmtFrames, RequestsDissectWithoutMalformedFields) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    std::vector<Bytes> frames;
    // Called after each exchange so that the frames stay in sending order, which the line indexes
    // below rely on.
    const auto collect = [&] {
        for (auto& f : Sent()) frames.push_back(f.mpdu());
    };
    Mgt_Authenticate(a);
    collect();
    // Reassociation with RSN (PMKID), 802.11h and WMM elements.
    a->CapabilityInfo = 0x0501;
    a->ListenInterval = 5;
    // The SSID is kept in element layout: byte 1 is the length and the text starts at byte 2.
    a->DesiredSsid[1] = 4;
    std::memcpy(a->DesiredSsid + 2, "labs", 4);
    a->SupportedRatesElement = {1, 4, {0x82, 0x84, 0x8B, 0x96}};
    a->ExtendedRatesElement = {50, 8, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}};
    a->SecurityElementInUse = 1;
    a->AuthMode = 7;
    a->EncryptionStatus = 6;
    // The body is 20 bytes: version 1, CCMP as group cipher, one pairwise cipher (CCMP), one key
    // management suite (PSK) and zero capabilities.
    const Bytes apRsn = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0, 0x00, 0x0F, 0xAC, 0x02, 0, 0};
    std::memcpy(a->RsnElement, apRsn.data(), apRsn.size());
    a->PmkidCount = 1;
    // A cache entry is the 6-byte BSSID followed by the 16-byte PMKID. The entry has to name the
    // joined BSSID, and the 0x5C fill shows up as the 5c string in the second line.
    std::memcpy(a->PmkidCache[0], kBssid, 6);
    std::memset(a->PmkidCache[0] + 6, 0x5C, 16);
    a->SendReassociation = 1;
    a->SpectrumManagementBss = a->SpectrumMgmtChannel = a->RadarChannel = 1;
    a->WmmAssociation = 1;
    Mgt_Associate(a);
    collect();
    a->DeauthReason = 3;
    Mgt_Deauthenticate(a, FALSE);
    collect();
    // One frame from each exchange; a repeated request would shift the lines compared below.
    ASSERT_EQ(frames.size(), 3u);
    const auto lines = Dissect(frames,
                               "-e wlan.fc.type_subtype -e wlan.fixed.auth.alg -e wlan.fixed.auth_seq "
                               "-e wlan.fixed.current_ap -e wlan.ssid -e wlan.rsn.pmkid.count -e wlan.pmkid.akms "
                               "-e wlan.powercap.max -e wlan.fixed.reason_code -e _ws.malformed -e _ws.expert.severity");
    ASSERT_EQ(lines.size(), 3u);
    // Eleven fields give ten commas, and a field absent from the frame stays empty. The last two
    // columns, malformed and expert severity, must be empty in all three lines.
    EXPECT_EQ(lines[0], "0x000b,0,0x0001,,,,,,,,");
    // Reassociation request: current AP, SSID (as hex), one PMKID, Power
    // Capability maximum 15 dBm; nothing malformed, no expert warnings.
    EXPECT_EQ(lines[1], "0x0002,,,02:bb:00:00:00:01,6c616273,1,5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c,15,,,");
    EXPECT_EQ(lines[2], "0x000c,,,,,,,,0x0003,,");
}

}  // namespace
