// Tests of the power-save frames: the bytes of the null-data frame and the
// PS-Poll as the transmit path queues them, and the give-up on halt while
// no descriptor is free.
#include "driver/mac/ps_frames.h"

#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing_test_support.h"

namespace {

using framing_test::Bytes;
using framing_test::kBssid;
using framing_test::kOwn;

class PsFramesTest : public framing_test::FramingFixture {
protected:
    // The frame queued on the best-effort queue, its packet freed.
    framing_test::Fragment TakeOne(UCHAR queue) {
        auto f = Take(queue);
        EXPECT_EQ(f.size(), 1u);
        NDIS_PACKET* packet = f.at(0).descriptor->Packet;
        EXPECT_EQ(f[0].descriptor->Kind, TX_KIND_INTERNAL);
        NdisFreeBuffer(packet->Private.Head);
        NdisFreePacket(packet);
        return f[0];
    }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes bssid(kBssid, kBssid + 6);
const Bytes own(kOwn, kOwn + 6);

TEST_F(PsFramesTest, NullFrameCarriesThePowerManagementBit) {
    for (UCHAR bit : {UCHAR{1}, UCHAR{0}}) {
        a->PsFrameBit = bit;
        Mgt_SendNullFrame(a);
        const auto f = TakeOne(0);
        const UCHAR flags = static_cast<UCHAR>(0x01 | (bit ? 0x10 : 0));
        EXPECT_EQ(f.wlan, Cat({{0x48, flags, 0, 0}, bssid, own, bssid, {0, 0}}));
        EXPECT_TRUE(f.body.empty());
        EXPECT_EQ(f.pieces, 2u);
        EXPECT_EQ(f.le16(1), 28u);
        EXPECT_EQ(f.device[11] & 0x06, 0);
        EXPECT_EQ(f.device[18], 0x15);
    }
    // With WMM the best-effort queue is queue 1.
    a->WmmAssociation = 1;
    a->Edca.DefaultDataQueue = 1;  // the queue map with WMM
    Mgt_SendNullFrame(a);
    const auto f = TakeOne(1);
    EXPECT_EQ(f.device[18], 0x40 | 0x15);
    EXPECT_EQ(f.wlan[0], 0x48);
}

TEST_F(PsFramesTest, PsPollIsSixteenBytesWithTheAid) {
    a->Aid = 0x0105;
    a->PsFrameBit = 1;
    Mgt_SendPsPoll(a);
    const auto f = TakeOne(0);
    EXPECT_EQ(f.wlan, Cat({{0xA4, 0x10, 0x05, 0xC1}, bssid, own}));
    EXPECT_EQ(f.le16(1), 20u);
    EXPECT_EQ(f.device[11] & 0x04, 0x04);
    EXPECT_EQ(f.pieces, 2u);
}

TEST_F(PsFramesTest, GivesUpOnHaltWithoutFreeDescriptors) {
    while (Tx_TakeHead(a->TxFreeList[0])) {
    }
    a->MgmtRequestFlags = a->MgmtRequestFlags | RQ_HALT;
    Mgt_SendNullFrame(a);  // returns, its packet freed (the pool check catches a leak)
    EXPECT_EQ(a->TxPendingList[0].Count, 0u);
}

}  // namespace
