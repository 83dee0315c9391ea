// The engineering debug command OID (OID_ENG_DEBUG_COMMAND): one command
// number and one 32-bit value per request, carried out at once on the OID
// work item: start and stop parts of the driver, test switches and
// parameters, transmit tests and sweeps, register sweeps and self-tests, RF
// words, the external flash and the firmware. The two commands with an
// answer write it only into a buffer that holds it; waits are bounded.
#include <algorithm>
#include <cstring>
#include <span>

#include "driver/core/bulk_in.h"
#include "driver/core/command_pipe.h"
#include "driver/core/firmware_download.h"
#include "driver/core/housekeeping_thread.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/interrupt_work.h"
#include "driver/core/mac_hw_init.h"
#include "driver/core/register_access.h"
#include "driver/core/mac_reset.h"
#include "driver/core/rx_pools.h"
#include "driver/core/bulk_out.h"
#include "driver/core/external_flash.h"
#include "driver/mac/mic_failure.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/medium_timing_registers.h"
#include "driver/mac/ibss.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/test_traffic.h"
#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_engineering.h"
#include "driver/phy/antenna.h"
#include "driver/phy/baseband_defaults.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_switch.h"
#include "driver/phy/tx_power.h"
#include "platform/kernel/kernel.h"

namespace {

// The request starts with two little-endian 32-bit words: the command at byte 0 and its value at
// byte 4. Answers begin at byte 8, so writing one leaves both words intact.
constexpr ULONG kRequestBytes = 8;
// Bit 15 of the first word marks a command and the 15 bits below it carry the number: 0x8A14 runs
// command 0xA14. Without the bit, nothing is carried out.
constexpr ULONG kCommandBit = 0x8000;
constexpr ULONG kTransferRestartsAnswerBytes = 36;  // count and six words from 8
constexpr ULONG kBasebandDumpBytes = 828;           // 12 + 0x32C + 4
// Last register offset of the dump. Offsets 0 to 0x32C in steps of 4 give 204 words, or 816 bytes,
// which with the 12 bytes in front make 828. The two constants must change together.
constexpr ULONG kBasebandDumpLast = 0x32C;
// Waits for a thread to end, in 10-ms steps.
constexpr ULONG kThreadWaitStepMicroseconds = 10000;
// The configuration-image write test: each pass waits 2 x 5 s; at most this
// many passes per request, so the work item stays within a minute.
constexpr ULONG kImageTestMaxPasses = 6;
// Test frame lengths above this become 1500 (and the flood takes no body
// longer than kTestFrameMaxBody).
constexpr ULONG kTestFrameLengthLimit = 4058;
constexpr ULONG kTestFrameFallback = 1500;

// The 69 rows {MAC register, mask written and compared} of the MAC
// register self-test.
constexpr struct {
    USHORT Reg;
    // A zero mask still leads to a write, of the value 0. Rows run in table order, so for a
    // register listed twice, such as 0x400, the later row decides what stays in it.
    ULONG Mask;
} kMacRegisterTestTable[69] = {
    {0x400, 0x1},     {0x404, 0x1},     {0x408, 0x83},     {0x40C, 0xFF},     {0x410, 0x1},     {0x414, 0x1},
    {0x418, 0x0},     {0x42C, 0x1},     {0x42C, 0x1},      {0x200, 0x1},      {0x100, 0x1},     {0x43C, 0x0},
    {0x440, 0x3},     {0x444, 0x0},     {0x444, 0x0},      {0x448, 0x0},      {0x648, 0x1},     {0x458, 0x0},
    {0x45C, 0x0},     {0x464, 0x7},     {0x46C, 0x0},      {0x474, 0x0},      {0x478, 0x0},     {0x47C, 0xFF},
    {0x490, 0x0},     {0x494, 0x0},     {0x4A8, 0x0},      {0x500, 0x0},      {0x508, 0x0},     {0x510, 0x0},
    {0x514, 0x0},     {0x518, 0x0},     {0x51C, 0xFFFF},   {0x520, 0xFFFFFF}, {0x524, 0xFFFF},  {0x600, 0x0},
    {0x604, 0xFFFFFFFF}, {0x608, 0x0},  {0x60C, 0xFFFFFFFF}, {0x618, 0xFFFFFFFF}, {0x61C, 0xFFFF}, {0x620, 0xFFFFFFFF},
    {0x624, 0xFFFFFFFF}, {0x628, 0xFFFFFFFF}, {0x66C, 0xFF}, {0x670, 0xFF},   {0x674, 0x1},     {0x678, 0xF},
    {0xB28, 0x1F},    {0x680, 0x3FC},   {0x684, 0x0},      {0x688, 0x0},      {0x68C, 0xFFFFFFFF}, {0x690, 0x1F},
    {0x694, 0x1},     {0x698, 0xFFFFFFF}, {0x6A0, 0x0},    {0x6A4, 0x0},      {0x6A8, 0x0},     {0x6AC, 0x0},
    {0x6B0, 0x0},     {0x6BC, 0x0},     {0x6C4, 0x0},      {0x6C8, 0x0},      {0x6CC, 0x0},     {0x6E8, 0x0},
    {0x6EC, 0x0},     {0x400, 0x3FF7FFF}, {0x6F4, 0x0},
};

// The RF words of the 5-GHz channels of command 0x760 (each preceded by
// 0x18655).
constexpr struct {
    // Compared with the whole 32-bit value of the request, so a number that is not in the table
    // writes no RF word at all.
    UCHAR Channel;
    ULONG Second;
    ULONG Third;
} kChannelWords5[] = {
    {36, 0x30CF3, 0xCCC4}, {40, 0xD03, 0x4},     {44, 0x10D03, 0x33334}, {48, 0x20D13, 0x26664},
    {52, 0x20D23, 0x19994}, {56, 0x30D33, 0xCCC4}, {60, 0xD43, 0x4},     {64, 0x10D43, 0x33334},
    {68, 0x20D53, 0x26664}, {72, 0x20D63, 0x19994},
};

// A small generator for the register self-tests, seeded from the
// interrupt time (the tests only need varied patterns).
struct TestRandom {
    // Must never be zero: the shifts and XORs in Next would then return zero for ever.
    ULONG State;
    // Folds the upper half of the seed into the lower one, and the final OR with 1 keeps the state
    // nonzero whatever the clock reads.
    explicit TestRandom(ULONGLONG seed) : State(static_cast<ULONG>(seed ^ (seed >> 32)) | 1) {}
    // A 32-bit xorshift step; the new state is also the result. From state 1 the first shift gives
    // 0x2001, the second changes nothing, and the third gives 0x42021.
    ULONG Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
};

// Yields 0 when the read stores nothing, because v is preset and the outcome of the call is not
// looked at. Many callers drop the result and want only the register access itself.
ULONG readReg(AdapterContext* a, ULONG reg) {
    ULONG v = 0;
    Hw_ReadRegister(a, reg, &v);
    return v;
}

// Returns at once if the handle is already zero; otherwise it polls until another thread clears
// it, and volatile makes each pass read it afresh. NdisMSleep needs PASSIVE_LEVEL, so no spin lock
// may be held here.
void waitThreadEnded(HANDLE volatile* handle) {
    while (*handle) NdisMSleep(kThreadWaitStepMicroseconds);
}

// Mirrors bits 0 to 15 and drops everything above them: 0x0001 becomes 0x8000 and 0x1234 becomes
// 0x2C48.
ULONG bitReverse16(ULONG v) {
    ULONG r = 0;
    for (ULONG i = 0; i < 16; ++i)
        if (v & (1u << i)) r |= 1u << (15 - i);
    return r;
}

// Sets or clears the given bit and leaves the others as they are, so commands 0x889, 0xA0C and
// 0xA0E can switch their flags independently.
void setTestFlag(AdapterContext* a, USHORT bit, bool on) {
    a->TestTrafficFlags = static_cast<USHORT>(on ? (a->TestTrafficFlags | bit) : (a->TestTrafficFlags & ~bit));
}

// Commands 0x887 and 0x888 up to the counts.
void startTxTest(AdapterContext* a, ULONG v) {
    Rf_PhyRegHook(a);
    Hw_WriteRegister(a, 0x60, 0x7F);
    // Read first, so that only bit 2 changes. Command 0x887 later writes the whole register.
    Hw_WriteRegister(a, 0x84, readReg(a, 0x84) & ~0x4u);
    Hw_WriteRegister(a, 0x180, 0);
    Rf_PhyRegHook(a);
    a->MediaConnected = 0;
    Mgt_StartTestCounting(a);
    // Lengths up to and including 4058 are offered to the setter; a larger one, or one the setter
    // refuses by returning false, is replaced by 1500.
    if (v > kTestFrameLengthLimit || !Mgt_SetTestFrameLength(a, v)) Mgt_SetTestFrameLength(a, kTestFrameFallback);
    Mgt_ResetTestCounts(a);
}

// Writes the index to 0x70C before reading 0x710 twice; both results are dropped. Shared by the
// full walk of command 0xA08 and the single-entry commands 0xF00 to 0xFFF.
void keyCacheWord(AdapterContext* a, ULONG i) {
    Hw_WriteRegister(a, 0x70C, i);
    readReg(a, 0x710);
    readReg(a, 0x710);
}

// Each pass fills the 64 registers 0x900 to 0x9FC, opens the image, waits, clears the registers
// while it is still open, closes it, waits again and reads them all back. Zero passes do nothing,
// and a request for 100 runs 6.
void imageWriteTest(AdapterContext* a, ULONG passes) {
    TestRandom rnd(KeQueryInterruptTime());
    for (ULONG p = 0; p < std::min(passes, kImageTestMaxPasses); ++p) {
        for (ULONG reg = 0x900; reg <= 0x9FC; reg += 4) {
            const ULONG r = rnd.Next() & 0xFFFF;
            // Repeats the 16-bit pattern in both halves, so 0x1234 is written as 0x12341234.
            Hw_WriteRegister(a, reg, r | r << 16);
        }
        Oid_OpenConfigImage(a);
        // 1000 sleeps of 5000 microseconds make the 5 s wait; the second wait below is built the
        // same way.
        for (ULONG i = 0; i < 1000; ++i) NdisMSleep(5000);
        for (ULONG reg = 0x900; reg <= 0x9FC; reg += 4) Hw_WriteRegister(a, reg, 0);
        Oid_CloseConfigImage(a);
        for (ULONG i = 0; i < 1000; ++i) NdisMSleep(5000);
        for (ULONG reg = 0x900; reg <= 0x9FC; reg += 4) readReg(a, reg);
    }
}

// Stored-only and read-elsewhere parameters; false when C is none of them.
bool setParameter(AdapterContext* a, ULONG c, ULONG v) {
    AdapterContext::EngDebugSettings& d = a->EngDebug;
    // Narrow fields take only the low bits of the value: 0x1FF stored through b becomes 0xFF.
    // Nothing here checks a range.
    const UCHAR b = static_cast<UCHAR>(v);
    const USHORT h = static_cast<USHORT>(v);
    switch (c) {
        case 0x5: d.UsbTraceMask = v; break;
        case 0xA: a->TxRxEPRestartWaitTime = v; break;
        case 0x19: d.HangCheckHoldoff = v; break;
        case 0x700: case 0x713: d.StallThreshold = v; break;
        case 0x710: a->AvgSignalWeightLog = b; break;
        case 0x711: d.RadioSwitchPoll = b; break;
        case 0x712: d.RadioSwitchOption2 = b; break;
        // The command number selects the element: 0x721 stores into TuningWords[1].
        case 0x720: case 0x721: case 0x722: d.TuningWords[c - 0x720] = v; break;
        case 0x740: a->DtimPeriod = b; break;
        case 0x750: d.BasebandTuning = b; break;
        case 0x885: a->LowTrafficThreshold = v; break;
        case 0x886: a->TestFrameBit6Selector = v; break;
        case 0x900: a->DebugSwitchWord = v; break;
        case 0x901: a->FragmentThreshold = v; break;
        case 0x905: a->ForceIdle = b; break;
        case 0x906: d.DefragOption = b; break;
        case 0x907: d.TxBusy = b; break;
        case 0x908: a->RTSCTSThreshold = v; break;
        case 0x909: d.DeviceHeaderOption = b; break;
        case 0x90A: d.SpareWord = v; break;
        case 0x910: d.SpareHalf = h; break;
        case 0x911: d.DeviceHeaderHalfOption = h; break;
        // Splits the value low byte first: 0x44332211 fills elements 0 to 3 with 0x11, 0x22, 0x33
        // and 0x44. Command 0x913 fills elements 4 and 5 the same way.
        case 0x912: for (ULONG i = 0; i < 4; ++i) d.SpareBytes[i] = static_cast<UCHAR>(v >> (8 * i)); break;
        case 0x913: d.SpareBytes[4] = b; d.SpareBytes[5] = static_cast<UCHAR>(v >> 8); break;
        case 0x914: d.SpareByte = b; break;
        case 0x920: d.SecondTxOption = b; break;
        case 0x925: d.SpareByte2 = b; break;
        case 0xA06: a->PowerSaveEnable = b; break;
        case 0xA15: a->Ant_MonitorDur2 = b; break;
        // The setting and its working copy are written together so that they start out equal.
        case 0xA16: a->NiceSQThr = b; d.NiceSQThrWorking = b; break;
        case 0xA17: a->EnableAntennaDiversity = b; break;
        case 0xA18: a->Ant_MonitorDur1 = b; break;
        // The 0xA2x and 0xA4x numbers are aliases up to this group's fourth pair; from 0xA25 and
        // 0xA45 on they reach different fields.
        case 0xA21: case 0xA41: a->ERThresholdAt36M = h; break;
        case 0xA22: case 0xA42: a->ERThresholdAt24M = h; break;
        case 0xA23: case 0xA43: a->ERThresholdAt18M = h; break;
        case 0xA24: case 0xA44: a->RiseConditionThreshold = h; break;
        case 0xA25: a->DownConditionThreshold = h; break;
        case 0xA45: a->IdleConditionThreshold = h; break;
        case 0xA46: a->IdleFrameCountThreshold = v & 0xFFFF; break;
        case 0xA3B: a->ERRssiThreshold1 = h; break;
        case 0xA3C: a->ERRssiThreshold2 = h; break;
        case 0xA3D: a->ERRssiThreshold3 = h; break;
        case 0xA3E: a->ERRssiThreshold3Slope = h; break;
        case 0xA3F: a->ERThresholdAt48M = h; break;
        case 0xA40: a->ERThresholdAt54M = h; break;
        case 0xA29: d.RxFilterOption = b; break;
        case 0xA2B: d.DiversityParameter = v; break;
        case 0xA2C: d.AntennaToggleOption = b; break;
        case 0xA52: case 0xA53: d.TxPowerControlOptions[c - 0xA52] = b; break;
        // The value is ignored: this command sets bit 0, the next one clears it, and the other
        // bits of the word stay.
        case 0xA50: a->BasebandTuneOff |= 1; break;
        case 0xA51: a->BasebandTuneOff &= ~1u; break;
        case 0x730:
            d.RadioSwitchOption = b;
            // Only a value with bit 1 clear goes on to reset the state, turn power control on and
            // apply the power of the current channel. So 1 does all of that, while 2 or 3 is
            // merely stored.
            if (!(b & 2)) {
                d.RadioSwitchState[0] = 0;
                a->TxPowerControlOn = 1;
                Rf_ApplyChannelTxPower(a, a->CurrentChannel);
            }
            break;
        // False is what makes Oid_EngDebugCommand try runCommand, so a number handled in this
        // switch never gets there.
        default: return false;
    }
    return true;
}

// Start, stop, links, keys, tests, RF and power; false when C is none.
bool runCommand(AdapterContext* a, ULONG c, ULONG v) {
    KIRQL irql;
    switch (c) {
        case 0x2:
            a->TxDisabled = 0;
            Hw_WriteRegister(a, 0xF02, 0);
            // The pipe is started under AdapterLock, and the lock is released again before
            // Hw_EnableInterrupts is called.
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            Usb_StartInterruptPipe(a);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            Hw_EnableInterrupts(a);
            break;
        // Stopping the transmit path also stops the test flood.
        case 0x3:
            // The flag is set before the flood is stopped; command 0x2 clears it again.
            a->TxDisabled = 1;
            Hw_WriteRegister(a, 0xF03, 0);
            Mgt_StopTestFlood(a);
            break;
        case 0x4:
            a->MediaConnected = 0;
            Mgt_StartTestCounting(a);
            Mgt_SetTestFrameLength(a, v);
            break;
        case 0x6:
            a->TxBurst_Mode = static_cast<UCHAR>(v);
            // The two timing words differ only in their low byte, 0x0A for value 0 and 0x32 for
            // the others.
            Mgt_SetSlotTiming(a, v == 0 ? 0x0547C00A : 0x0547C032);
            break;
        // A nonzero value reads 255 registers, 0 to 0x3F8, and drops the results; zero does
        // nothing.
        case 0x7: if (v) for (ULONG r = 0; r <= 0x3F8; r += 4) readReg(a, r); break;
        case 0x8:
            if (v) {
                for (ULONG r = 0x400; r <= 0x808; r += 4) readReg(a, r);
                for (ULONG r = 0x900; r <= 0x9F8; r += 4) readReg(a, r);
            }
            break;
        case 0x9: if (v == 0) Rf_RadioOff(a); else Rf_RadioOn(a); break;
        case 0xB:
            // The stop is requested first, and the request then completes only after the thread's
            // handle has been cleared. Command 0xC does the same for the MLME thread with RQ_HALT.
            Hw_StopHousekeeping(a);
            waitThreadEnded(&a->HousekeepingThreadHandle);
            break;
        case 0xC:
            Mgt_SendNotification(a, RQ_HALT);
            waitThreadEnded(&a->MlmeThreadHandle);
            break;
        case 0xD:
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            Tx_FlushQueues(a);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            break;
        case 0xE: {
            const UCHAR zero[16] = {};
            Oid_SetEncryptionMode(a, 4);
            Oid_InstallHwKey(a, 0x80, 4, 0, std::span<const UCHAR>(zero, 16));
            break;
        }
        case 0xF: {
            // The mask keeps the index within 0 to 3 before it selects a key record and is passed
            // on as the key number.
            const UCHAR index = a->TxKeyIndex & 3;
            Oid_InstallHwKey(a, 0x80, 4, index, std::span<const UCHAR>(a->KeyRecord[index].Tk, 16));
            break;
        }
        case 0x11: a->RadioOwnerMode = v; break;
        case 0x12: Usb_ReloadFirmware(a); break;
        case 0x1E: a->PortOpen = 0; Mgt_SendNotification(a, RQ_DISCONNECT); break;
        case 0x1F:
            // The option is stored and both flags are cleared before the notification goes out, so
            // whoever handles RQ_CONNECT finds them already in place.
            a->EngDebug.AssociationOption = static_cast<UCHAR>(v);
            a->PortOpen = 0;
            a->GroupKeySet = 0;
            Mgt_SendNotification(a, RQ_CONNECT);
            break;
        case 0x600:
            // Values other than 0 and 1 do nothing.
            if (v == 1) Mgt_LoadTestBeacon(a);
            else if (v == 0) Mgt_StopIbssBeacon(a);
            break;
        case 0x760:
            for (const auto& w : kChannelWords5) {
                // Each channel occurs once in the table, so at most one triple is written. Value
                // 40 sends 0x18655, 0xD03 and 0x4, in that order.
                if (w.Channel != v) continue;
                Hw_WriteRfSerial(a, 0x18655);
                Hw_WriteRfSerial(a, w.Second);
                Hw_WriteRfSerial(a, w.Third);
            }
            break;
        case 0x887: case 0x888:
            startTxTest(a, v);
            if (c == 0x887) {
                // Replaces the whole register, so bit 2, which startTxTest has just cleared, is
                // set again together with bit 3.
                Hw_WriteRegister(a, 0x84, 0xC);
            } else {
                // Index 11 gives 0xA8, 0 to 7 give 0xF0 and the rest 0xC0. This is written before
                // 0x180, which startTxTest had set to 0, becomes 2.
                Hw_WriteRegister(a, 0x20C, a->TxRateIndex == 11 ? 0xA8 : a->TxRateIndex < 8 ? 0xF0 : 0xC0);
                Hw_WriteRegister(a, 0x180, 2);
            }
            Hw_WriteRegister(a, 0xBC, 0x18);
            break;
        case 0x889: setTestFlag(a, 0x08, v != 0); break;
        case 0x88A: Mgt_StartTestSweep(a, v); break;
        case 0x88B: Mgt_ResetSweepCounters(a); break;
        case 0x88C: Mgt_SetSweepEndLength(a, v); break;
        case 0x88D: Mgt_SetSweepPause(a, v); break;
        case 0x88E:
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            Usb_StartReceive(a);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            break;
        case 0x893: {
            Hw_WriteRegister(a, 0x804, 0x200);
            // The upper half of 0x804 says how often 0x800 is read: 0x00030200 leads to three
            // reads.
            const ULONG n = readReg(a, 0x804) >> 16;
            for (ULONG i = 0; i < n; ++i) readReg(a, 0x800);
            break;
        }
        case 0x903:
            // Bit 7 of the value picks the register word, and the low seven bits are the rate
            // index, capped at 11. So 0x8C writes 0x49 and stores 11, while 0x05 writes 0x4B and
            // stores 5.
            Hw_WriteRegister(a, 0x78, (v & 0x80) ? 0x49 : 0x4B);
            a->TxRateIndex = static_cast<UCHAR>(std::min<ULONG>(v & 0x7F, 11));
            a->FixedTxRate = 1;
            break;
        case 0x904:
            a->RfType = v & 0xFF;
            Rf_SetChannel(a, 1, static_cast<UCHAR>(a->RfType), 0);
            break;
        case 0x90C: a->MediaConnected = 0; break;
        case 0x90E: Hw_ScheduleMacReset(a); break;
        case 0x90F: Mgt_SendNotification(a, RQ_RESTART_TRANSFERS); break;
        case 0x915: Drv_ForceQueueRestart(a); break;
        case 0x921: Mgt_IndicateAuthEvent(a, 6); break;
        case 0x922: Mgt_IndicateAuthEvent(a, 14); break;
        case 0xA60: Mgt_IndicateAuthEvent(a, v); break;
        case 0xA00:
            // The caller's RF word goes out first. RF types 8 and 9 then get eight register
            // writes, the others a single one.
            Hw_WriteRfSerial(a, v);
            if (a->RfType == 8 || a->RfType == 9) {
                const USHORT regs[8][2] = {{0x194, 9},    {0x1B4, 0x13}, {0x1B8, 9},    {0x1BC, 0x13},
                                           {0x1C4, 0x27}, {0x1D4, 0xFA}, {0xB8, 0x92},  {0x1FC, 3}};
                for (const auto& rv : regs) Hw_WriteRegister(a, rv[0], rv[1]);
            } else {
                Hw_WriteRegister(a, 0x32C, 6);
            }
            // Command 0x730 with bit 1 clear sets the first of these two back to 0.
            a->EngDebug.RadioSwitchState[0] = 2;
            a->EngDebug.RadioSwitchState[1] = 2;
            break;
        // The 16 data bits are mirrored and sit below a fixed upper part, which is all that
        // differs in the next two commands. Value 1 becomes 0x8000 and is sent as 0x88000.
        case 0xA01: Hw_WriteRfSerial(a, bitReverse16(v & 0xFFFF) | 0x80000); break;
        case 0xA02: Hw_WriteRfSerial(a, bitReverse16(v & 0xFFFF) | 0x140000); break;
        case 0xA03: Hw_WriteRfSerial(a, bitReverse16(v & 0xFFFF) | 0xE0000); break;
        case 0xA04:
            a->DebugSwitchWord = 0;
            // Register 0x1E0 stays 1 for the whole loop and is cleared after it; each pass writes
            // 0xC8 and then reads the four registers 0xCC to 0xD8. With value 0 only the two outer
            // writes happen.
            Hw_WriteRegister(a, 0x1E0, 1);
            for (ULONG i = 0; i < v; ++i) {
                Hw_WriteRegister(a, 0xC8, 1);
                for (ULONG r = 0xCC; r <= 0xD8; r += 4) readReg(a, r);
            }
            Hw_WriteRegister(a, 0x1E0, 0);
            break;
        case 0xA05:
            a->DebugSwitchWord = 0;
            Hw_WriteRegister(a, 0x2F8, 0x20);
            for (ULONG i = 0; i < v; ++i) {
                Hw_WriteRegister(a, 0x2F4, 1);
                readReg(a, 0x2FC);
                readReg(a, 0x300);
            }
            Hw_WriteRegister(a, 0x2F8, 0);
            break;
        case 0xA08: {
            // Saved so that bit 8 can be set just for the walk over entries 0 to 423 and the
            // register then gets its exact earlier value back.
            const ULONG saved = readReg(a, 0x700);
            Hw_WriteRegister(a, 0x700, saved | 0x100);
            for (ULONG i = 0; i < 424; ++i) keyCacheWord(a, i);
            Hw_WriteRegister(a, 0x700, saved);
            break;
        }
        case 0xA09: {
            TestRandom rnd(KeQueryInterruptTime());
            for (ULONG r = 0x004; r <= 0x1FC; r += 4) {
                // These three ranges are left out of both the write and the read. The other
                // registers up to 0x1FC keep their random byte, as this case does not put the old
                // contents back.
                if ((r >= 0x0C8 && r <= 0x0FC) || (r >= 0x1CC && r <= 0x1D8) || (r >= 0x1E0 && r <= 0x1EC)) continue;
                Hw_WriteRegister(a, r, rnd.Next() & 0xFF);
                readReg(a, r);
            }
            break;
        }
        case 0xA0A: {
            TestRandom rnd(KeQueryInterruptTime());
            for (const auto& row : kMacRegisterTestTable) {
                const ULONG r = rnd.Next() & 0xFFFF;
                // Only bits inside the mask can be written as 1. For the row {0x680, 0x3FC} and r
                // = 0x1234, 0x12341234 is masked to 0x234.
                Hw_WriteRegister(a, row.Reg, (r | r << 16) & row.Mask);
                (void)(readReg(a, row.Reg) & row.Mask);
            }
            break;
        }
        case 0xA0C:
            Hw_WriteRegister(a, 0x674, v != 0 ? 1 : 0);
            setTestFlag(a, 0x10, v != 0);
            break;
        case 0xA0D: imageWriteTest(a, v); break;
        case 0xA0E: setTestFlag(a, 0x20, v != 0); break;
        case 0xA10: Hw_InitializeMacHardware(a); break;
        case 0xA11: Rf_InitBasebandDefaults(a); break;
        case 0xA14:
            Hw_WriteRegister(a, 0x278, 1);
            readReg(a, 0x264);
            readReg(a, 0x268);
            for (ULONG i = 0; i < 16; ++i) {
                readReg(a, 0x270);
                Hw_WriteRegister(a, 0x2B0, 0);
            }
            Hw_WriteRegister(a, 0x278, 0);
            break;
        case 0xA19:
            a->EngDebug.RadioOption = static_cast<UCHAR>(v);
            // The option byte is stored for any value, but the register is written only when bit 7
            // is set.
            if (v & 0x80) Hw_WriteRegister(a, 0x28, 0x89);
            break;
        case 0xA1A: {
            // RF types 8 and 9 have their own enable byte. For them TxPowerControlOn, which is
            // tested below, keeps the value it had before this request.
            const bool rf89 = a->RfType == 8 || a->RfType == 9;
            if (rf89) a->EngDebug.Rf89PowerEnable = static_cast<UCHAR>(v);
            else a->TxPowerControlOn = static_cast<UCHAR>(v);
            // 0x28 is written in every case and stays if control is off. If it is on, bit 1 is
            // added, and bit 0 as well during continuous transmission.
            Hw_WriteRegister(a, 0x114, 0x28);
            if (a->TxPowerControlOn) {
                Hw_WriteRegister(a, 0x114, a->ContinuousTxOn ? 0x2B : 0x2A);
                if (rf89) Rf_SetTxPowerLevelWord(a, a->TxPowerLevel);
            }
            break;
        }
        case 0xA1E: Usb_ReadRegisterRange(a, static_cast<USHORT>(v)); break;
        case 0xA26: {
            ULONG value = 0;
            // The register number is the top byte of the value, so 0x12000000 reads register 0x12.
            Hw_ReadRegisterRetry(a, v >> 24, &value, 0);
            break;
        }
        case 0xA27: {
            // The low half is the register and the high half the data: 0x00490078 writes 0x49 to
            // register 0x78.
            const USHORT addr = static_cast<USHORT>(v & 0xFFFF), val = static_cast<USHORT>(v >> 16);
            Hw_WriteRegistersRetry(a, &addr, &val, 1, 0);
            break;
        }
        case 0xA28:
            // Both fields come from one value, at 8 and 4 times its size: 3 gives 24 and 12. They
            // are applied to the current channel at once, whereas command 0xA2F only stores its
            // values.
            a->TxPowerBackoff = static_cast<USHORT>(v * 8);
            a->TxPowerOffset = static_cast<USHORT>(v * 4);
            Rf_ApplyChannelTxPower(a, a->CurrentChannel);
            break;
        case 0xA2A:
            if (v == 0 || v == 1) {
                // Toggles only when the other antenna is in use, so repeating the request has no
                // further effect. Diversity is then switched off; value 2 turns it on, and higher
                // values are ignored.
                if (a->AntennaInUse != v) Rf_ToggleAntenna(a);
                a->EnableAntennaDiversity = 0;
            } else if (v == 2) {
                a->EnableAntennaDiversity = 1;
            }
            break;
        case 0xA2D: a->RegisterAccessEnabled = 0; break;
        case 0xA2E: a->RegisterAccessEnabled = 1; break;
        case 0xA2F: a->TxPowerBackoff = static_cast<USHORT>(v & 0xFF); a->TxPowerOffset = 0; break;
        // Flash and firmware.
        case 0xA1B:
            // Value 1 selects the full erase, so it never reaches the block erase; other values
            // are cut to 16 bits and passed as the block's address.
            if (v == 1) Hw_FlashErase(a);
            else Hw_FlashEraseBlock(a, static_cast<USHORT>(v));
            break;
        case 0xA1C:
            // Programming starts only if the firmware reload reports success.
            if (Usb_ReloadFirmware(a)) Hw_FlashProgramFromFile(a, v);
            break;
        case 0xA1D: {
            UCHAR pattern[64];
            // Fills the buffer with the rising bytes 0x60 to 0x9F, which makes a shifted or
            // missing byte easy to spot.
            for (ULONG i = 0; i < 64; ++i) pattern[i] = static_cast<UCHAR>(0x60 + i);
            // The value counts in steps of four: 0x10 programs at 0x40. The 64-byte pattern thus
            // spans 16 steps.
            Hw_FlashProgram(a, v * 2 * 2, sizeof pattern, pattern);
            break;
        }
        case 0xA1F:
            // Cleared for the detection and the reads, then set to 1 whatever it was before, so
            // this command also undoes an earlier 0xA2D.
            a->RegisterAccessEnabled = 0;
            Hw_FlashDetect(a);
            // Covers 64 addresses in four reads, at v, v + 16, v + 32 and v + 48, and maps each
            // start address separately.
            for (ULONG k = 0; k < 64; k += 16) Usb_ReadRegisterRange(a, Hw_FlashMapAddress(a, v + k, nullptr));
            a->RegisterAccessEnabled = 1;
            break;
        case 0xA20: Hw_FlashCommand(a, static_cast<UCHAR>(v)); break;
        case 0xA07: case 0xA0B: Mgt_TestHook(a); break;
        default: return false;
    }
    return true;
}

}  // namespace

// Checks the length, splits the first word and handles the two answering commands and the two
// number ranges itself. Whatever is left goes to setParameter and, if that returns false, to
// runCommand.
NDIS_STATUS Oid_EngDebugCommand(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    UCHAR* b = Oid_Bytes(r);
    if (length < kRequestBytes) {
        *r.BytesNeeded = kRequestBytes;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    AdapterContext* a = r.Adapter;
    const ULONG word = Oid_ReadLe32(b);
    const ULONG v = Oid_ReadLe32(b + 4);
    if (!(word & kCommandBit)) {
        *r.BytesDone = length;
        return NDIS_STATUS_SUCCESS;
    }
    // Bits 16 to 31 of the first word are ignored.
    const ULONG c = word & 0x7FFF;
    if (c == 0x90D) {
        // Checked before anything is written; a short buffer gets the needed size back and no
        // partial answer.
        if (length < kTransferRestartsAnswerBytes) {
            *r.BytesNeeded = kTransferRestartsAnswerBytes;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        Oid_WriteLe32(b + 8, 6);
        // The five words at bytes 12 to 28 are zero; the restart count follows at byte 32 and ends
        // the answer at byte 36.
        for (ULONG i = 0; i < 5; ++i) Oid_WriteLe32(b + 12 + 4 * i, 0);
        Oid_WriteLe32(b + 32, a->TransferRestarts);
    } else if (c == 0xA12) {
        if (length < kBasebandDumpBytes) {
            *r.BytesNeeded = kBasebandDumpBytes;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        // Counting continues from the word the caller left at byte 8: 0 comes back as 204, and 10
        // as 214.
        ULONG count = Oid_ReadLe32(b + 8);
        for (ULONG reg = 0; reg <= kBasebandDumpLast; reg += 4) {
            ++count;
            // The register offset is also the position in the answer, so register 0x10 lands at
            // byte 28.
            Oid_WriteLe32(b + 12 + reg, readReg(a, reg));
        }
        Oid_WriteLe32(b + 8, count);
    } else if (c >= 0x1000 && c < 0x2000) {
        Rf_PhyRegHook(a);
        // Numbers 0x1000 to 0x1FFF write one register directly: 0x1060 writes the value to
        // register 0x60.
        Hw_WriteRegister(a, c - 0x1000, v);
        Rf_PhyRegHook(a);
    } else if (c >= 0xF00 && c < 0x1000) {
        keyCacheWord(a, c - 0xF00);
    } else if (!setParameter(a, c, v)) {
        // The result is not used, so a number that neither function knows still completes with
        // success.
        runCommand(a, c, v);
    }
    *r.BytesDone = length;
    return NDIS_STATUS_SUCCESS;
}
