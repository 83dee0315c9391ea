// Tests of the operating mode, BSSID, beacon timing and basic-rate
// registers against the simulated adapter.
#include "driver/mac/mac_mode_registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/config_worker.h"
#include "driver/core/register_access.h"
#include "driver/core/sim_device_test_support.h"

namespace {

using sim_device_test::Pairs;
using sim_device_test::SimDeviceRig;

std::vector<UCHAR> Le16(unsigned v) { return {static_cast<UCHAR>(v & 0xFF), static_cast<UCHAR>(v >> 8)}; }

class MacModeRegisters : public ::testing::Test {
protected:
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    ULONG reg(ULONG r) { return rig.device->registerValue(static_cast<std::uint16_t>(r)); }
    void set(ULONG r, ULONG v) { ASSERT_TRUE(Hw_WriteRegister(a, r, v)); }
};

TEST_F(MacModeRegisters, OperatingModeBits) {
    struct Case {
        UCHAR mode;
        ULONG expect;  // register 0x520 from 0x0F0000C8 (bits 24-27 set, interval 200)
    };
    const Case cases[] = {
        {0, 0x0E0000C8}, {1, 0x0C0000C8}, {3, 0x0C0000C8}, {4, 0x050000C8}, {7, 0x0C0000C8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        a->OperatingMode = 1;
        a->PortOpen = 1;
        a->VXIBSSOpenAAllowChannel = 0;
        set(0x520, 0x0F0000C8);
        Mgt_SetOperatingMode(a, c.mode);
        EXPECT_EQ(reg(0x520), c.expect);
        EXPECT_EQ(a->OperatingMode, c.mode);
        EXPECT_EQ(a->PortOpen, 0);
        EXPECT_EQ(a->IbssOpenAAllowChannelInUse, c.mode == 3 ? 1 : 0);
    }
    EXPECT_EQ(reg(0x258), 0x1Au);  // written by the test beacon mode
}

TEST_F(MacModeRegisters, LeavingTheAccessPointModeKeepsBit27ClearAndPostsTheWorker) {
    set(0x520, 0x08000064);
    a->ConfigRequestFlags = 0;
    Mgt_SetOperatingMode(a, 4);
    EXPECT_EQ(a->ConfigRequestFlags & RQ_CFG_BEACON, 0u);
    EXPECT_EQ(a->SupportedRatesElement.Id, 1);  // the access point's default rate sets
    a->ConfigRequestFlags = 0;
    Mgt_SetOperatingMode(a, 1);
    EXPECT_EQ(reg(0x520) & (1u << 27), 0u);
    EXPECT_EQ(a->ConfigRequestFlags, RQ_CFG_BEACON | RQ_CFG_AP_FLUSH | RQ_CFG_AP_DISASSOC);
    // Changing between station modes posts only the beacon request.
    a->ConfigRequestFlags = 0;
    Mgt_SetOperatingMode(a, 0);
    EXPECT_EQ(a->ConfigRequestFlags, RQ_CFG_BEACON);
}

TEST_F(MacModeRegisters, BssidBatchOrder) {
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    Mgt_SetBssid(a, bssid);
    ASSERT_EQ(rig.writeCommands().size(), 1u);
    const Pairs expect = {{0x961A, 0x3322}, {0x9618, 0x1100}, {0x961E, 0}, {0x961C, 0x5544}};
    EXPECT_EQ(rig.writeCommands()[0], expect);
    EXPECT_EQ(0, std::memcmp(a->CurrentBssid, bssid, 6));
    const vx::sim::MacEngineState s = rig.device->macEngineState();
    EXPECT_EQ(0, std::memcmp(s.bssid.data(), bssid, 6));
}

TEST_F(MacModeRegisters, BeaconIntervalKeepsPreTbttAndAtimBelowIt) {
    struct Case {
        unsigned interval;
        ULONG preTbtt, atim;          // before
        ULONG wantInterval, wantPreTbtt, wantAtim;
    };
    const Case cases[] = {
        {100, 120, 99, 100, 99, 98},
        {0, 0, 0, 5, 4, 0},            // the smallest interval, pre-TBTT raised to 4
        {3, 2, 10, 5, 4, 3},
        {200, 95, 10, 200, 95, 10},    // nothing to change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        set(0x520, 0x03010000);  // DTIM and mode bits kept
        set(0x524, c.preTbtt);
        set(0x51C, c.atim);
        rig.device->clearTrace();
        Mgt_SetBeaconInterval(a, Le16(c.interval).data());
        EXPECT_EQ(reg(0x520), 0x03010000 | c.wantInterval);
        EXPECT_EQ(reg(0x524), c.wantPreTbtt);
        EXPECT_EQ(reg(0x51C), c.wantAtim);
        EXPECT_EQ(a->BeaconInterval, c.wantInterval);
        // One batch, high halves first, 0x520 last.
        const std::vector<Pairs> writes = rig.writeCommands();
        ASSERT_EQ(writes.size(), 1u);
        std::vector<std::uint16_t> order;
        for (auto [address, value] : writes[0]) order.push_back(address);
        EXPECT_EQ(order, (std::vector<std::uint16_t>{0x9526, 0x9524, 0x951E, 0x951C, 0x9522, 0x9520}));
    }
    // The lock is free again.
    EXPECT_EQ(KeReadStateEvent(&a->BeaconRegisterLock), 1);
}

TEST_F(MacModeRegisters, AtimWindowAndPreTbttLimits) {
    set(0x524, 4);
    Mgt_SetAtimWindow(a, Le16(10).data());
    EXPECT_EQ(reg(0x51C), 3u);
    EXPECT_EQ(a->AtimWindow, 3);
    Mgt_SetAtimWindow(a, Le16(2).data());
    EXPECT_EQ(reg(0x51C), 2u);

    set(0x520, 100);
    Mgt_SetPreTbtt(a, 200);
    EXPECT_EQ(reg(0x524), 99u);
    Mgt_SetPreTbtt(a, 1);
    EXPECT_EQ(reg(0x524), 3u);
    // An interval no larger than the window + 1: the window rule wins.
    set(0x520, 3);
    Mgt_SetPreTbtt(a, 50);
    EXPECT_EQ(reg(0x524), 3u);
    // Nothing programmed yet: limits that would wrap round are not applied.
    set(0x520, 0);
    set(0x51C, 0);
    Mgt_SetPreTbtt(a, 85);
    EXPECT_EQ(reg(0x524), 85u);
    set(0x524, 0);
    Mgt_SetAtimWindow(a, Le16(7).data());
    EXPECT_EQ(reg(0x51C), 0u);
}

TEST_F(MacModeRegisters, BitOperationsOn0x520) {
    set(0x520, 0x02000064);
    Mgt_SetPowerSaveBit(a);
    EXPECT_EQ(reg(0x520), 0x06000064u);
    Mgt_StopIbssBeacon(a);
    EXPECT_EQ(reg(0x520), 0x04000064u);
    Mgt_ClearPowerSaveBit(a);
    EXPECT_EQ(reg(0x520), 0x00000064u);
    EXPECT_EQ(KeReadStateEvent(&a->BeaconRegisterLock), 1);
}

TEST_F(MacModeRegisters, SupportedRatesFilterBitmapAndTopRate) {
    const std::vector<UCHAR> mixed = {1, 6, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12};
    struct Case {
        const char* name;
        UCHAR gMode, bOnly;
        ULONG band;
        UCHAR wantCount;
        UCHAR wantMax;
    };
    const Case cases[] = {
        {"2.4 GHz without G mode", 0, 0, 3, 4, 3},
        {"2.4 GHz with G mode", 1, 0, 3, 6, 3},  // 22 (11 Mb/s) is above 18
        {"channel 14 drops OFDM even in G mode", 1, 1, 3, 4, 3},
        {"5 GHz keeps OFDM", 0, 0, 2, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->GModeEnabled = c.gMode;
        a->BOnlyMode = c.bOnly;
        a->BandMode = c.band;
        a->FixedTxRate = 0;
        set(0x630, 0xFFFF);
        Mgt_SetSupportedRates(a, mixed.data());
        EXPECT_EQ(a->SupportedRatesElement.Id, 1);
        EXPECT_EQ(a->SupportedRatesElement.Length, c.wantCount);
        EXPECT_EQ(reg(0x630), 0x000Fu);  // only the four basic CCK rates
        EXPECT_EQ(a->MaxRateIndex, c.wantMax);
        EXPECT_EQ(a->TxRateIndex, c.wantMax);
    }

    // Extended rates: the highest accepted one; basic OFDM rates in the
    // bitmap; a fixed rate keeps the transmit start index.
    a->GModeEnabled = 1;
    a->BOnlyMode = 0;
    a->BandMode = 3;
    a->FixedTxRate = 22;
    a->TxRateIndex = 1;
    const std::vector<UCHAR> ext = {50, 4, 0x8C, 0x18, 0xB0, 0x6C};
    Mgt_SetSupportedRates(a, ext.data());
    EXPECT_EQ(a->ExtendedRatesElement.Length, 4);
    EXPECT_EQ(reg(0x630), 0x000Fu | 0x0100 | 0x1000);
    EXPECT_EQ(a->MaxRateIndex, 11);
    EXPECT_EQ(a->TxRateIndex, 1);

    // A new supported-rates element clears the extended one outside the
    // access-point mode, and keeps it in it.
    a->OperatingMode = 1;
    Mgt_SetSupportedRates(a, mixed.data());
    EXPECT_EQ(a->ExtendedRatesElement.Length, 0);
    a->OperatingMode = 4;
    Mgt_SetSupportedRates(a, ext.data());
    Mgt_SetSupportedRates(a, mixed.data());
    EXPECT_EQ(a->ExtendedRatesElement.Length, 4);
}

TEST_F(MacModeRegisters, SupportedRatesKeepsAtMost30) {
    a->GModeEnabled = 1;
    a->BandMode = 3;
    std::vector<UCHAR> element = {1, 40};
    for (int i = 0; i < 40; ++i) element.push_back(2);
    Mgt_SetSupportedRates(a, element.data());
    EXPECT_EQ(a->SupportedRatesElement.Length, 30);
    // No rate accepted: 1 Mb/s.
    const std::vector<UCHAR> none = {50, 0};
    Mgt_SetSupportedRates(a, none.data());
    EXPECT_EQ(a->MaxRateIndex, 0);
}

}  // namespace
