// Operating mode, BSSID, beacon timing and basic-rate registers.
#include "driver/mac/mac_mode_registers.h"

#include <cstring>

#include "driver/core/config_worker.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/core/register_access.h"

namespace {

// The own rate table: rate (500-kb/s units) and its basic-rate bitmap bit,
// in rate-index order.
struct RateBit {
    // Held without the basic-rate flag 0x80, so callers mask that bit off before a lookup.
    UCHAR Rate;
    USHORT Bit;
};
// The position in the array is the rate index, so the order must stay. It does not rise with
// speed: 22 has index 3 and the slower 12 has index 4.
constexpr RateBit kRateTable[12] = {
    {2, 0x0001},  {4, 0x0002},  {11, 0x0004}, {22, 0x0008}, {12, 0x0100}, {18, 0x0200},
    {24, 0x0400}, {36, 0x0800}, {48, 0x1000}, {72, 0x2000}, {96, 0x4000}, {108, 0x8000},
};

// Rate index of a rate; a rate outside the table counts as 2 (index 0).
UCHAR OwnRateIndex(UCHAR rate) {
    for (UCHAR i = 0; i < 12; ++i)
        if (kRateTable[i].Rate == rate) return i;
    return 0;
}

// A rate outside the table gives 0, which leaves the bitmap unchanged when it is ORed in.
USHORT RateBitmapBit(UCHAR rate) {
    for (const RateBit& r : kRateTable)
        if (r.Rate == rate) return r.Bit;
    return 0;
}

bool IsOfdmRate(UCHAR rate) {
    switch (rate) {
        case 12: case 18: case 24: case 36: case 48: case 72: case 96: case 108:
            return true;
        default:
            return false;
    }
}

// Built byte by byte, so the pointer into a frame needs no alignment: 0x64 0x00 gives 100.
USHORT LittleEndian16(const UCHAR* bytes) { return static_cast<USHORT>(bytes[0] | (bytes[1] << 8)); }

// The null timeout waits without limit, so every path that takes the lock must release it, and a
// holder must not call ChangeBeaconControl, which takes it too.
void TakeBeaconLock(AdapterContext* adapter) {
    KeWaitForSingleObject(&adapter->BeaconRegisterLock, Executive, KernelMode, FALSE, nullptr);
}
void ReleaseBeaconLock(AdapterContext* adapter) { KeSetEvent(&adapter->BeaconRegisterLock, 0, FALSE); }

// Read-modify-write of register 0x520 under BeaconRegisterLock.
void ChangeBeaconControl(AdapterContext* adapter, ULONG andMask, ULONG orMask) {
    TakeBeaconLock(adapter);
    ULONG value = 0;
    Hw_ReadRegister(adapter, kBeaconControlRegister, &value);
    Hw_WriteRegister(adapter, kBeaconControlRegister, (value & andMask) | orMask);
    ReleaseBeaconLock(adapter);
}

}  // namespace

void Mgt_SetOperatingMode(AdapterContext* adapter, UCHAR mode) {
    ULONG control = 0;
    Hw_ReadRegister(adapter, kBeaconControlRegister, &control);
    // Both role bits go first, so at most one is set afterwards; modes other than ad hoc and
    // access point end with neither. From 0x0F0000C8, ad hoc gives 0x0E0000C8 and access point
    // 0x050000C8, which also loses bit 27.
    control &= ~(kBeaconApBit | kBeaconIbssBit);
    if (mode == kModeAdHoc) {
        control |= kBeaconIbssBit;
    } else if (mode == kModeSoftAp) {
        control |= kBeaconApBit;
        control &= ~kBeaconBit27;
    }
    Hw_WriteRegister(adapter, kBeaconControlRegister, control);

    if (mode == kModeSoftAp) {
        Mgt_SetDefaultRateSets(adapter);
    } else {
        // Leaving the access-point mode: its power-save queues are flushed
        // and its stations disassociated by the worker, which the beacon
        // request below wakes.
        if (adapter->OperatingMode == kModeSoftAp)
            InterlockedOr(&adapter->ConfigRequestFlags, RQ_CFG_AP_FLUSH | RQ_CFG_AP_DISASSOC);
        Mgt_SendConfigNotification(adapter, RQ_CFG_BEACON);
    }
    // Stored only now because the test for leaving the access-point mode above needs the previous
    // value.
    adapter->OperatingMode = mode;
    adapter->IbssOpenAAllowChannelInUse = mode == kModeTestBeacon ? 1 : adapter->VXIBSSOpenAAllowChannel;
    if (mode == kModeTestBeacon) Hw_WriteRegister(adapter, kTestBeaconRegister, 0x1A);
    // The port closes on every call, even when the mode stays the same.
    adapter->PortOpen = 0;
}

// Sends the address as four 16-bit words, the high half of each register first. For 00 11 22 33 44
// 55 they are 0x3322, 0x1100, 0 and 0x5544.
void Mgt_SetBssid(AdapterContext* adapter, const UCHAR* bssid) {
    std::memcpy(adapter->CurrentBssid, bssid, 6);
    RegisterBatch<4> batch{};
    batch.Add(0x61A, static_cast<USHORT>(bssid[2] | (bssid[3] << 8)));
    batch.Add(0x618, static_cast<USHORT>(bssid[0] | (bssid[1] << 8)));
    batch.Add(0x61E, 0);
    batch.Add(0x61C, static_cast<USHORT>(bssid[4] | (bssid[5] << 8)));
    Hw_FlushRegisterBatch(adapter, batch);
}

void Mgt_StopIbssBeacon(AdapterContext* adapter) { ChangeBeaconControl(adapter, ~kBeaconIbssBit, 0); }

void Mgt_SetPowerSaveBit(AdapterContext* adapter) {
    ChangeBeaconControl(adapter, 0xFFFFFFFFu, kBeaconPowerSaveBit);
}

void Mgt_ClearPowerSaveBit(AdapterContext* adapter) {
    ChangeBeaconControl(adapter, ~kBeaconPowerSaveBit, 0);
}

// Reads the current timing, settles the three values so that ATIM window < pre-TBTT < interval,
// and writes them in one batch under the lock. Each limit depends on the value before it, so the
// order matters: interval 3, pre-TBTT 2 and window 10 become 5, 4 and 3.
void Mgt_SetBeaconInterval(AdapterContext* adapter, const UCHAR* intervalBytes) {
    TakeBeaconLock(adapter);
    ULONG interval = LittleEndian16(intervalBytes);
    // The minimum of 5 leaves room for a pre-TBTT time of at least 4 below the interval.
    if (interval < 5) interval = 5;

    ULONG preTbtt = 0;
    Hw_ReadRegister(adapter, kPreTbttRegister, &preTbtt);
    if (preTbtt < 4) preTbtt = 4;
    if (preTbtt >= interval) preTbtt = interval - 1;

    ULONG atim = 0;
    Hw_ReadRegister(adapter, kAtimWindowRegister, &atim);
    // preTbtt is at least 4 by now, so the subtraction cannot wrap.
    if (atim >= preTbtt) atim = preTbtt - 1;

    ULONG control = 0;
    Hw_ReadRegister(adapter, kBeaconControlRegister, &control);
    // The upper half holds the DTIM period and mode bits, which must survive a change of interval.
    control = (control & 0xFFFF0000u) | interval;

    RegisterBatch<6> batch{};
    batch.Add(0x526, static_cast<USHORT>(preTbtt >> 16));
    batch.Add(0x524, static_cast<USHORT>(preTbtt & 0xFFFF));
    batch.Add(0x51E, static_cast<USHORT>(atim >> 16));
    batch.Add(0x51C, static_cast<USHORT>(atim & 0xFFFF));
    batch.Add(0x522, static_cast<USHORT>(control >> 16));
    batch.Add(0x520, static_cast<USHORT>(control & 0xFFFF));
    Hw_FlushRegisterBatch(adapter, batch);
    adapter->BeaconInterval = static_cast<USHORT>(interval);
    ReleaseBeaconLock(adapter);
}

void Mgt_SetAtimWindow(AdapterContext* adapter, const UCHAR* windowBytes) {
    ULONG window = LittleEndian16(windowBytes);
    ULONG preTbtt = 0;
    Hw_ReadRegister(adapter, kPreTbttRegister, &preTbtt);
    // A window must end before the pre-TBTT time; with that time still 0
    // (nothing programmed yet) the window is 0 rather than wrapping round.
    if (window >= preTbtt) window = preTbtt == 0 ? 0 : preTbtt - 1;
    Hw_WriteRegister(adapter, kAtimWindowRegister, window);
    // The copy holds the limited value, not the requested one: with pre-TBTT at 4, a request for
    // 10 stores 3.
    adapter->AtimWindow = static_cast<USHORT>(window);
}

void Mgt_SetPreTbtt(AdapterContext* adapter, ULONG value) {
    ULONG control = 0;
    Hw_ReadRegister(adapter, kBeaconControlRegister, &control);
    const ULONG interval = control & 0xFFFF;
    // With no beacon interval programmed there is no upper limit to apply
    // (interval - 1 would wrap round).
    if (interval != 0 && value >= interval) value = interval - 1;
    ULONG atim = 0;
    Hw_ReadRegister(adapter, kAtimWindowRegister, &atim);
    // Applied last, so the window wins over the interval limit. With interval 3 and window 2, a
    // value of 50 is first cut to 2 and then raised to 3.
    if (value <= atim) value = atim + 1;
    Hw_WriteRegister(adapter, kPreTbttRegister, value);
}

// Rebuilds one of the adapter's own rate elements from a received one. The supported-rates element
// has to come before the extended one, because it restarts the basic-rate bitmap to which the
// extended element then adds. An id other than the extended one is taken as supported rates.
void Mgt_SetSupportedRates(AdapterContext* adapter, const UCHAR* element) {
    const bool extended = element[0] == kExtendedRatesId;
    RateElement& own = extended ? adapter->ExtendedRatesElement : adapter->SupportedRatesElement;
    if (extended) {
        own.Id = kExtendedRatesId;
        own.Length = 0;
    } else {
        own.Id = kSupportedRatesId;
        own.Length = 0;
        Hw_WriteRegister(adapter, kBasicRateRegister, 0);
        if (adapter->OperatingMode != kModeSoftAp)
            std::memset(&adapter->ExtendedRatesElement, 0, sizeof adapter->ExtendedRatesElement);
    }

    // OFDM rates are dropped in B-only mode, or when neither G setting is on. The loop exempts
    // BandMode 2 from this.
    const bool ofdmFilter = adapter->BOnlyMode || (!adapter->GModeEnabled && !adapter->Use_G_Mode_in_Usb1_1);
    const bool fiveGhz = adapter->BandMode == 2;
    UCHAR greatest = 0;
    bool accepted = false;
    const UCHAR count = element[1];
    for (UCHAR i = 0; i < count; ++i) {
        const UCHAR rate = element[2 + i];
        // Bit 0x80 marks a basic rate. Comparisons use the masked value, while the own element
        // keeps the byte with its flag: 0x8B is stored as is and compared as 11.
        const UCHAR value = rate & 0x7F;
        // Skipping comes before the capacity test, so a filtered rate takes no room in the element
        // and never reaches the bitmap or the maximum.
        if (ofdmFilter && IsOfdmRate(value) && !fiveGhz) continue;
        // The own element holds 30 rates; further ones are not kept.
        if (own.Length >= kRateElementRates) break;
        own.Rates[own.Length++] = rate;
        if (rate & 0x80) {
            ULONG bitmap = 0;
            Hw_ReadRegister(adapter, kBasicRateRegister, &bitmap);
            Hw_WriteRegister(adapter, kBasicRateRegister, bitmap | RateBitmapBit(value));
        }
        // The maximum is sought by rate, not by index: among 22 and 18 it is 22, with index 3,
        // although 18 has index 5.
        if (!accepted || value > greatest) greatest = value;
        accepted = true;
    }
    adapter->MaxRateIndex = accepted ? OwnRateIndex(greatest) : 0;
    // A fixed transmit rate keeps its own index; only automatic selection restarts from the new
    // maximum.
    if (adapter->FixedTxRate == 0) adapter->TxRateIndex = adapter->MaxRateIndex;
}
