// The housekeeping thread and its table of duties.
//
// One pass per 10-ms tick; the tick count is a 32-bit count from 0 that
// stands still while TransferPause is set (the device is resetting its
// transmit queues), so no duty runs and no period advances until the queue
// restart clears the flag. The duties run in the order of kDuties; "every n"
// means ticks divisible by n (10 is every 100 ms, 100 every second).
//
// Time differences are taken on the full 64-bit interrupt time, so a stall
// check stays right when the low 32 bits wrap (about every seven minutes).
#include "driver/core/housekeeping_thread.h"

#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/leds.h"
#include "driver/core/mac_reset.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/medium_timing_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/antenna.h"
#include "driver/phy/continuous_tx.h"
#include "driver/phy/radio_switch.h"
#include "driver/phy/rx_tuning.h"
#include "driver/phy/tx_power.h"

namespace {

constexpr ULONG kTickMicroseconds = 10000;
// Waited in kTickMicroseconds steps, which makes 700 waits of 10 ms before the first duty may run.
constexpr ULONG kStartDelayMicroseconds = 7000000;
// 100 ms of interrupt time (100-ns units): a bulk-out transfer older than
// this while the transmitter reports a stall is cancelled.
constexpr ULONGLONG kTransmitStallAge = 1000000;
// Compared with the low 16 bits of kTxStateRegister only; the upper half is masked off first.
constexpr ULONG kTxStallCode1 = 0x2000;
constexpr ULONG kTxStallCode2 = 0x3A00;
constexpr ULONG kBalancedBackoffWord = 0x001F0407;
constexpr ULONG kBackoffRegister = 0xB00;
constexpr ULONG kSlotTimingRegister = 0x698;
constexpr ULONG kTxStateRegister = 0x684;
constexpr ULONG kSetpointRegister = 0x200;
constexpr ULONG kRxGainRegister = 0x32C;
constexpr ULONG kLinkLedVariable = 0xF03;
constexpr ULONG kLedBarRegister = 0x85C0;
constexpr ULONG kLinkLed200 = 0x200;
// When the countdown holds this value and the link is up, surveyLed spends one step darkening the
// LED, which leaves the ten blink steps 10 to 1.
constexpr ULONG kSurveyStart = 11;
// The stall counters are compared with ">", so it takes 11 idle periods together with at least 4
// busy ones in a row.
constexpr ULONG kRxStallIdlePeriods = 10;
constexpr ULONG kRxStallBusyPeriods = 3;
// Also compared with ">": the ninth counted gap, about 900 ms at one run per 100 ms, starts the
// roam.
constexpr UCHAR kRoamGapLimit = 8;
// Rate-group tables: index 0 is rate group 1, 1 group 2, 2 group 3.
constexpr ULONG kGroup1 = 0, kGroup2 = 1, kGroup3 = 2;
constexpr ULONG kPowerOffsetCalPoints = 15;
constexpr ULONG kPowerOffsetInterpChannels = 21;

// The duties, in their order.
enum class Duty : UCHAR {
    TransmitStall = 1,
    SoftApKey,
    TrafficBackoff,
    BackoffSkip,
    BeaconDither,
    SlotTiming,
    AntennaDiversity,
    AdHocDoze,
    RfGain,
    A6mSetpoint,
    TestRfWord,
    EdgeChannel,
    TxPowerSteps,
    TestBeacon,
    BandPowerWord,
    RadioSwitchPoll,
    PowerOffset,
    ReceiveStall,
    Statistics,
    ConnectedScan,
    PowerSaveFrames,
    SurveyLed,
    TxPowerBackoff,
    BeaconMissRoam,
    TxPowerControl,
    TxPowerBackoffTable,
    BasebandTuning,
    LinkLed,
    NotConnectedBlink,
    SignalLedBar,
    RadioSwitchLeds,
};

// every: the duty runs on ticks divisible by it; 0 = every 10 in mode 3,
// else every 64.
struct DutyEntry {
    Duty duty;
    USHORT every;
};

// Order matters here. TrafficBackoff must come before BackoffSkip, because the skip cuts off the
// rest of the pass and only trafficBackoff can end that state. ReceiveStall comes before
// Statistics, so it judges the frame count of the previous period. RadioSwitchLeds comes last, so
// its LED-off writes follow those of the other LED duties.
constexpr DutyEntry kDuties[] = {
    {Duty::TransmitStall, 1},      {Duty::SoftApKey, 1},           {Duty::TrafficBackoff, 50},
    {Duty::BackoffSkip, 1},        {Duty::BeaconDither, 500},      {Duty::SlotTiming, 1},
    {Duty::AntennaDiversity, 1},   {Duty::AdHocDoze, 1},           {Duty::RfGain, 1},
    {Duty::A6mSetpoint, 1},        {Duty::TestRfWord, 1},          {Duty::EdgeChannel, 1},
    {Duty::TxPowerSteps, 1},       {Duty::TestBeacon, 1},          {Duty::BandPowerWord, 1},
    {Duty::RadioSwitchPoll, 10},   {Duty::PowerOffset, 10},        {Duty::ReceiveStall, 10},
    {Duty::Statistics, 10},        {Duty::ConnectedScan, 10},      {Duty::PowerSaveFrames, 10},
    {Duty::SurveyLed, 30},         {Duty::TxPowerBackoff, 50},     {Duty::BeaconMissRoam, 10},
    {Duty::TxPowerControl, 0},     {Duty::TxPowerBackoffTable, 300}, {Duty::BasebandTuning, 100},
    {Duty::LinkLed, 100},          {Duty::NotConnectedBlink, 100}, {Duty::SignalLedBar, 100},
    {Duty::RadioSwitchLeds, 100},
};
// Catches an entry dropped from or added to the table, but not one listed twice in place of
// another.
static_assert(sizeof kDuties / sizeof kDuties[0] == 31);

ULONG readRegister(AdapterContext* a, ULONG reg) {
    // Starting from 0 means a read that stores nothing yields 0 instead of an undefined value;
    // adHocDoze relies on this. Callers cannot tell such a read from a register that really holds
    // 0.
    ULONG value = 0;
    Hw_ReadRegister(a, reg, &value);
    return value;
}

// ---- duties 1 to 8 ----------------------------------------------------------

void transmitStall(AdapterContext* a) {
    if (!a->WmmAssociation) return;
    // Copied once, so the zero test and the subtraction work on the same value even if the field
    // changes in between.
    const ULONGLONG started = a->TxTransferStartTime;
    // A start time of 0 skips the check; without that test the whole interrupt time would count as
    // the transfer's age. The register is read only once the age exceeds 100 ms.
    if (started == 0 || KeQueryInterruptTime() - started <= kTransmitStallAge) return;
    const ULONG state = readRegister(a, kTxStateRegister) & 0xFFFF;
    if (state != kTxStallCode1 && state != kTxStallCode2) return;
    // The completion frees the request under AdapterLock, so it is looked
    // at and cancelled under the same lock.
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    if (a->TxBulkOutIrp) IoCancelIrp(a->TxBulkOutIrp);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // Requested even if the transfer had gone by the time the lock was taken, since the stall code
    // alone calls for the reset. It comes after the lock is released.
    Hw_ScheduleMacReset(a);
}

// Keys the access point's authenticator staged: the one in the slot, then
// every queued one.
void softApKey(AdapterContext* a) {
    if (a->OperatingMode != kModeSoftAp) return;
    Ap_ServeKeyInstall(a);
}

void trafficBackoff(AdapterContext* a) {
    const ULONG t = a->TrafficTxSum, r = a->TrafficRxSum;
    // The lower-bound tests also protect the divisions: the sums are unsigned, so passing them
    // means neither is 0. Integer division gives 1 while the larger sum is less than twice the
    // smaller: 300 and 200 are balanced, 400 and 200 give 2 and 0 and are not.
    const bool balanced = t > a->TrafficBackoffLower && r > a->TrafficBackoffLower &&
                          (t / r == 1 || r / t == 1) && t < a->TrafficBackoffUpper && r < a->TrafficBackoffUpper;
    if (balanced) {
        // Only the change of state touches the register, so a run of balanced periods does not
        // overwrite the saved value with the balanced word. With a WMM association the state still
        // changes, and with it BackoffSkip, but the register is left alone.
        if (a->TrafficBackoffState == 0) {
            a->TrafficBackoffState = 1;
            if (!a->WmmAssociation) {
                a->SavedBackoffRegister = readRegister(a, kBackoffRegister);
                Mgt_SetBackoffRegisters(a, kBalancedBackoffWord);
            }
        }
    } else if (a->TrafficBackoffState == 1) {
        if (!a->WmmAssociation) Hw_WriteRegister(a, kBackoffRegister, a->SavedBackoffRegister);
        a->TrafficBackoffState = 0;
    }
    // Cleared whatever was decided, so each decision covers only the traffic since the previous
    // run, nominally 500 ms.
    a->TrafficTxSum = 0;
    a->TrafficRxSum = 0;
}

void beaconDither(AdapterContext* a) {
    if (a->OperatingMode != kModeAdHoc) return;
    // Register 0x520 is only ever changed read-modify-write under its lock.
    KeWaitForSingleObject(&a->BeaconRegisterLock, Executive, KernelMode, FALSE, nullptr);
    // Starting at 100, successive runs give 101, 99, 101, 99 and so on; 100 does not come back.
    // Only the low byte is compared, and the small steps never carry out of it, so the upper bits
    // keep their value. Any other low byte is left alone.
    const ULONG value = readRegister(a, kBeaconControlRegister);
    switch (value & 0xFF) {
    case 100: Hw_WriteRegister(a, kBeaconControlRegister, value + 1); break;
    case 101: Hw_WriteRegister(a, kBeaconControlRegister, value - 2); break;
    case 99: Hw_WriteRegister(a, kBeaconControlRegister, value + 2); break;
    default: break;
    }
    // Gives back what the wait above took, so every path through the switch has to reach it.
    KeSetEvent(&a->BeaconRegisterLock, IO_NO_INCREMENT, FALSE);
}

void slotTiming(AdapterContext* a) {
    // Working from one copy means a request that changes during the register work still differs
    // from SlotTimingApplied afterwards and is picked up on the next tick.
    const UCHAR request = a->SlotTimingRequest;
    if (request == a->SlotTimingApplied) return;
    Mgt_SetSlotTiming(a, readRegister(a, kSlotTimingRegister));
    a->SlotTimingApplied = request;
}

bool pendingListsEmpty(AdapterContext* a) {
    KIRQL irql;
    // All lists are counted under one hold of the lock, so the answer fits a single moment. A
    // frame may be queued as soon as the lock is released.
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    bool empty = true;
    for (const TxDescriptorList& list : a->TxPendingList) empty = empty && list.Count == 0;
    KeReleaseSpinLock(&a->AdapterLock, irql);
    return empty;
}

void adHocDoze(AdapterContext* a) {
    if (a->OperatingMode != kModeAdHoc || !a->MediaConnected || !a->PowerSaveActive) return;
    const ULONG interval = readRegister(a, kBeaconControlRegister) & 0xFFFF;
    // No beacon interval yet (or the register could not be read): nothing
    // to place the doze in.
    if (interval == 0) return;
    const ULONG atim = readRegister(a, kAtimWindowRegister);
    // The TSF counts microseconds and beacon intervals are in units of 1024 microseconds, so this
    // is the position inside the current interval. With an interval of 100, a TSF of 5000000 is
    // unit 4882, position 82; with an ATIM window of 10 that is past the limit of 12.
    const ULONGLONG position = (Hw_ReadTsf(a) / 1024) % interval;
    // The ATIM value is widened before 2 is added, so a register reading all ones cannot wrap to a
    // tiny limit. The list check comes last because it takes the spin lock.
    if (position > static_cast<ULONGLONG>(atim) + 2 && !a->RxNonBeaconSeen && a->LowTraffic == 1 &&
        pendingListsEmpty(a))
        Hw_ScheduleMacReset(a);
}

// ---- duties 9 to 15: requests left by code at DISPATCH_LEVEL ------------------

void rfGainWord(AdapterContext* a, ULONG word, UCHAR next) {
    Hw_WriteRfSerial(a, word);
    Hw_WriteRegister(a, kRxGainRegister, (a->RfType == 5 || a->RfType == 6) ? 4 : 6);
    a->RxGainState = 2;
    a->RfGainRequest = next;
}

void rfGain(AdapterContext* a) {
    // Requests 2 and 3 come to rest at 0 and 1, neither of which matches here, so each request
    // writes its RF word once.
    if (a->RfGainRequest == 2)
        rfGainWord(a, 0x93C, 0);
    else if (a->RfGainRequest == 3)
        rfGainWord(a, 0xABC, 1);
}

void a6mSetpoint(AdapterContext* a) {
    // Request 1 applies the setpoint and rests at 2; request 3 undoes it and rests at 0. Request 3
    // copies the saved tables back unchecked, so it needs an earlier 1, and a second 1 before the
    // 3 would save tables that are already altered.
    const UCHAR request = a->A6mSetpointRequest;
    if (request == 1) {
        Hw_WriteRegister(a, kSetpointRegister, a->PHY_A_6M_CR128_Value);
        // Group 2 must be saved before the loops below overwrite it with group 3 plus the
        // setpoint. The byte sums wrap, for example 250 + 10 gives 4, which is why undoing copies
        // the saved bytes back instead of subtracting.
        std::memcpy(a->A6mSavedCalPointPower, a->CalPointPower[kGroup2], kCalPointTableBytes);
        std::memcpy(a->A6mSavedInterpChannelPower, a->InterpChannelPower[kGroup2], kInterpTableBytes);
        for (ULONG i = 0; i < kCalPointTableBytes; ++i)
            a->CalPointPower[kGroup2][i] =
                static_cast<UCHAR>(a->CalPointPower[kGroup3][i] + a->PHY_A_6M_Setpoint_Value);
        for (ULONG i = 0; i < kInterpTableBytes; ++i)
            a->InterpChannelPower[kGroup2][i] =
                static_cast<UCHAR>(a->InterpChannelPower[kGroup3][i] + a->PHY_A_6M_Setpoint_Value);
        a->A6mSetpointRequest = 2;
    } else if (request == 3) {
        Hw_WriteRegister(a, kSetpointRegister, a->BandMode == 3 ? 20 : 18);
        std::memcpy(a->CalPointPower[kGroup2], a->A6mSavedCalPointPower, kCalPointTableBytes);
        std::memcpy(a->InterpChannelPower[kGroup2], a->A6mSavedInterpChannelPower, kInterpTableBytes);
        a->A6mSetpointRequest = 0;
    } else {
        return;
    }
    // Reached after applying as well as after undoing, once the tables are complete. It is left
    // out under TxPowerOverride, the flag that also enables the TxPowerControl duty.
    if (!a->TxPowerOverride) Rf_SetChannelTxPower(a, a->CurrentChannel);
}

void testRfWord(AdapterContext* a) {
    if (a->TestRfWordRequest == 0) return;
    Hw_WriteRfSerial(a, 14);
    a->TestRfWordRequest = 0;
}

void edgeChannel(AdapterContext* a) {
    if (!a->EdgeChannelTweak) return;
    const bool channel1 = a->CurrentChannel == 1;
    // States 1 and 3 are requests that end in 2 and 0; 4 drops to 0 without an RF write. The state
    // moves on even when the channel or RF type calls for no write, so a request is not carried
    // over to a later channel change.
    switch (a->EdgeChannelRfState) {
    case 1:
        a->EdgeChannelRfState = 2;
        if (channel1 && a->RfType == 5) Hw_WriteRfSerial(a, 0xABC);
        if (channel1 && a->RfType == 4) Hw_WriteRfSerial(a, 0x1C4);
        break;
    case 3:
        a->EdgeChannelRfState = 0;
        if (channel1 && a->RfType == 5) Hw_WriteRfSerial(a, 0x93C);
        if (channel1 && a->RfType == 4) Hw_WriteRfSerial(a, 0x5A4);
        break;
    case 4:
        a->EdgeChannelRfState = 0;
        break;
    default:
        break;
    }
}

void txPowerSteps(AdapterContext* a) {
    // While a test transmission is active, requests stay posted and are handled on the first tick
    // after it ends.
    if ((a->RfType != 8 && a->RfType != 9) || a->TestTxActive) return;
    const UCHAR level = a->ChannelPowerLevel;
    const UCHAR reduction = static_cast<UCHAR>(2 * a->PowerLevelReduction);
    if (a->TxPowerStepRequest == 1) {
        // The comparison keeps the subtraction from wrapping below zero. Level 20 with a reduction
        // setting of 3 is written as 14; level 6 is not above 6, so nothing is written, yet the
        // request still counts as done.
        if (level > reduction) Rf_SetTxPowerLevelWord(a, static_cast<UCHAR>(level - reduction));
        a->TxPowerStepRequest = 2;
    } else if (a->TxPowerStepRequest == 3) {
        Rf_SetTxPowerLevelWord(a, level);
        a->TxPowerStepRequest = 0;
    }
    // Handled after the step request, so if both are posted in the same tick, the zero level is
    // the one written last.
    if (a->TxPowerZeroRequest == 1) {
        Rf_SetTxPowerLevelWord(a, 0);
        a->TxPowerZeroRequest = 2;
    } else if (a->TxPowerZeroRequest == 3) {
        Rf_SetTxPowerLevelWord(a, a->ChannelPowerLevel);
        a->TxPowerZeroRequest = 0;
    }
}

void testBeacon(AdapterContext* a) {
    if (a->EncryptionStatus >= 4 && a->BandMode == 3 && a->MediaConnected && !a->GModeCapable &&
        a->OperatingMode == kModeInfrastructure && !a->TestBeaconLoaded && a->PortOpen == 1) {
        // TestBeaconLoaded is tested above and set here, so the load does not repeat on every tick
        // while the other conditions hold.
        Mgt_LoadTestBeacon(a);
        a->TestBeaconLoaded = 1;
    }
}

void bandPowerWord(AdapterContext* a) {
    // Each request rests at the same value it passes as the last argument: 2 ends at 0, and 3 ends
    // at 1.
    if (a->BandPowerWordRequest == 2) {
        Rf_WriteBandPowerWord(a, a->CurrentChannel, 0);
        a->BandPowerWordRequest = 0;
    } else if (a->BandPowerWordRequest == 3) {
        Rf_WriteBandPowerWord(a, a->CurrentChannel, 1);
        a->BandPowerWordRequest = 1;
    }
}

// ---- duties 16 to 27: every 100 ms and slower ------------------------------------

void powerOffset(AdapterContext* a) {
    // Byte and word arithmetic wraps, so adding the offset and taking it off
    // again gives back exactly the values the tables held.
    int sign = 0;
    // State 1 means the offset is not in the tables, 2 that it is. Each switch changes the state,
    // so the offset cannot be added twice; any other state turns the duty off. PowerOffset must
    // not change while the state is 2, because the current value is what gets subtracted.
    if (a->PowerOffsetState == 1 && a->OperatingMode == kModeTestBeacon) {
        sign = 1;
        a->PowerOffsetState = 2;
    } else if (a->PowerOffsetState == 2 &&
               (a->OperatingMode == kModeAdHoc || a->OperatingMode == kModeInfrastructure)) {
        sign = -1;
        a->PowerOffsetState = 1;
    } else {
        return;
    }
    const int offset = sign * static_cast<int>(a->PowerOffset);
    // With an offset of 10, a byte entry of 250 becomes 4, and taking 10 off again gives 250.
    for (USHORT& w : a->TxPower24) w = static_cast<USHORT>(w + offset);
    for (ULONG i = 0; i < kPowerOffsetCalPoints; ++i)
        a->CalPointPower[kGroup1][i] = static_cast<UCHAR>(a->CalPointPower[kGroup1][i] + offset);
    for (ULONG i = 0; i < kPowerOffsetInterpChannels; ++i)
        a->InterpChannelPower[kGroup1][i] = static_cast<UCHAR>(a->InterpChannelPower[kGroup1][i] + offset);
}

void receiveStall(AdapterContext* a) {
    if (a->RxActivity)
        a->RxIdlePeriods = 0;
    else
        ++a->RxIdlePeriods;
    // Cleared on every run, so activity has to show up again within the next 100 ms to count.
    a->RxActivity = 0;
    // Register 0x6B0 is clear-on-read; the statistics duty reads it and
    // leaves the value here for the next period.
    if (a->RxFramesLastPeriod != 0)
        ++a->RxStallPeriods;
    else
        a->RxStallPeriods = 0;
    // Both must hold: no activity reached the driver, while the hardware kept counting frames. If
    // both begin in the same period, the restart is asked for on the eleventh run, after about 1.1
    // s.
    if (a->RxIdlePeriods > kRxStallIdlePeriods && a->RxStallPeriods > kRxStallBusyPeriods) {
        ++a->TransferRestarts;
        Mgt_SendNotification(a, RQ_RESTART_TRANSFERS);
    }
}

// statistics uses one index for both arrays, so a register without a matching counter would write
// past the end.
static_assert(sizeof kHwStatRegisters / sizeof kHwStatRegisters[0] ==
              sizeof AdapterContext::HwStatCounters / sizeof AdapterContext::HwStatCounters[0]);

void statistics(AdapterContext* a) {
    for (ULONG i = 0; i < sizeof kHwStatRegisters / sizeof kHwStatRegisters[0]; ++i) {
        ULONG value = readRegister(a, kHwStatRegisters[i]);
        // Only the low 16 bits of this register are added to the total.
        if (i == kHwStatFifoDrops) value &= 0xFFFF;
        if (i == kHwStatRxFrames) a->RxFramesLastPeriod = value;
        // These are running totals, not period values. surveyLed depends on that: it compares a
        // total with its earlier copy to see whether anything happened in between.
        a->HwStatCounters[i] += value;
    }
}

void connectedScan(AdapterContext* a) {
    // The deciding run does not count itself, so a window is the limit plus one run: with a limit
    // of 5, five runs count up and the sixth decides, every 600 ms.
    if (a->ConnectedScanPeriodCount >= a->ConnectedScanPeriodLimit) {
        a->ConnectedScanPeriodCount = 0;
        a->ConnectedScanKind = a->RxIndicatedPackets < a->ConnectedScanThreshold ? 1 : 0;
        // Cleared only at a decision, so the threshold applies to the packets of the whole window.
        a->RxIndicatedPackets = 0;
    } else {
        ++a->ConnectedScanPeriodCount;
    }
}

void powerSaveFrames(AdapterContext* a) {
    if (a->OperatingMode != kModeInfrastructure || !a->MediaConnected || !a->PowerSaveActive) return;
    // PsFrameBit remembers what was last announced, so one notification goes out per change
    // instead of every 100 ms. The bit is changed before the notification is sent, so whatever
    // serves it finds the new state.
    if (a->LowTraffic == 1 && !a->PsFrameBit) {
        Mgt_SetPowerSaveBit(a);
        a->PsFrameBit = 1;
        Mgt_SendNotification(a, RQ_PS_NULL);
    } else if (a->LowTraffic == 0 && a->PsFrameBit && !a->TransferPause) {
        Mgt_ClearPowerSaveBit(a);
        a->PsFrameBit = 0;
        Mgt_SendNotification(a, RQ_PS_NULL);
    }
}

void linkVariable(AdapterContext* a, ULONG value) { Hw_WriteRegister(a, kLinkLedVariable, value); }

void surveyLed(AdapterContext* a) {
    if (!a->Enable_Survey_Issue) return;
    const bool connected = a->MediaConnected != 0;
    // With a link, the first step only darkens the LED and clears the link variable, so the
    // blinking that follows starts from a dark LED.
    if (connected && a->SurveyLedCountdown == kSurveyStart) {
        Hw_LedOff(a, a->LinkLedBits);
        linkVariable(a, 0);
        --a->SurveyLedCountdown;
        return;
    }
    if (a->Radio == 0 && !a->RadioSwitchOff && a->SurveyBlinkFlag && a->SurveyLedCountdown != 0) {
        // Even steps light the LED and odd ones darken it, so 10 to 1 gives five blinks over about
        // 3 s at one run per 300 ms. Step 1 ends dark, so with a link the LED is lit again below.
        if (a->SurveyLedCountdown % 2 == 0)
            Hw_LedOn(a, a->LinkLedBits);
        else
            Hw_LedOff(a, a->LinkLedBits);
        if (a->SurveyLedCountdown == 1) {
            a->SurveyBlinkFlag = 0;
            if (connected) {
                Hw_LedOn(a, a->LinkLedBits);
                linkVariable(a, 1);
            }
        }
        --a->SurveyLedCountdown;
    }
    // A radio that is off ends the blinking but leaves the countdown where it stood.
    if (a->Radio != 0) a->SurveyBlinkFlag = 0;
    // The pass that finishes the countdown can fall straight into this part. From then on the LED
    // is lit on passes without new activity and dark on those with it.
    if (a->Radio == 0 && a->SurveyLedCountdown == 0 && connected) {
        const ULONG activity = a->HwStatCounters[kHwStatActivity];
        if (activity == a->SurveyLastActivity) {
            Hw_LedOn(a, a->LinkLedBits);
        } else {
            a->SurveyLastActivity = activity;
            Hw_LedOff(a, a->LinkLedBits);
            linkVariable(a, 1);
        }
    }
}

void beaconMissRoam(AdapterContext* a) {
    if (!a->EnableFastRoaming || a->HeavyTraffic || a->FastRoaming == 0 ||
        a->OperatingMode != kModeInfrastructure || !a->MediaConnected)
        return;
    // The count stays at 0 while a roam or its long dwell is under way, so gaps from that time do
    // not trigger another roam.
    if (a->RoamLongDwell || a->RoamInProgress)
        a->OwnFrameGapCount = 0;
    else
        ++a->OwnFrameGapCount;
    if (a->OwnFrameGapCount > kRoamGapLimit && !a->RoamInProgress) {
        // Both flags are set before the notification goes out, so the next run sees the roam as
        // under way and does not ask again.
        a->RoamInProgress = 1;
        a->RoamLongDwell = 1;
        a->OwnFrameGapCount = 0;
        Mgt_SendNotification(a, RQ_ROAM);
    }
}

// ---- duties 28 to 31: LEDs every second -------------------------------------------

void linkLed(AdapterContext* a) {
    // With Enable_Survey_Issue set, surveyLed drives the link LED, and this duty stays out of its
    // way.
    if (a->Enable_Survey_Issue || a->RadioSwitchOff) return;
    if (a->LinkLedBits == 0x100)
        Hw_LedOff(a, kLinkLed200);
    else if (a->LedMode == 3 || (a->MediaConnected && a->LinkLedBits == kLinkLed200))
        Hw_LedOn(a, kLinkLed200);
}

void notConnectedBlink(AdapterContext* a) {
    if (a->MediaConnected || a->RadioSwitchOff) return;
    if (a->Radio != 0) {
        Hw_LedOff(a, a->LinkLedBits);
        return;
    }
    // With 2 on-periods and 3 off-periods, count 1 lights the LED, 3 darkens it and 5 starts over:
    // 2 s lit, 3 s dark. With no on-periods the LED stays dark; with no off-periods the count
    // restarts before the off step, so it stays lit.
    const ULONG count = ++a->LedBlinkCount;
    if (count == 1 && a->LedOnPeriods != 0) Hw_LedOn(a, a->LinkLedBits);
    if (count == a->LedOnPeriods + 1) Hw_LedOff(a, a->LinkLedBits);
    if (count >= a->LedOnPeriods + a->LedOffPeriods) a->LedBlinkCount = 0;
}

void signalLedBar(AdapterContext* a) {
    if (a->LedMode != 2 || a->OperatingMode == kModeSoftAp) return;
    ULONG value = 0x1F00;
    if (a->MediaConnected) {
        // Multiplying before dividing keeps the precision: a signal of 25 gives 50, and 60 gives
        // 100. Stronger signals go above 100, which the ladder below accepts. The ladder tests
        // from level 5 down, so the thresholds must rise with the level number.
        const ULONG s = (static_cast<ULONG>(a->RxSignal) + 10) * 100 / 70;
        if (s >= a->LedIndicatorLevel5)
            value |= 0x1F;
        else if (s >= a->LedIndicatorLevel4)
            value |= 0x1E;
        else if (s >= a->LedIndicatorLevel3)
            value |= 0x1C;
        else if (s >= a->LedIndicatorLevel2)
            value |= 0x18;
        else if (s >= a->LedIndicatorLevel1)
            value |= 0x10;
    }
    Hw_WriteRegisterRetry(a, kLedBarRegister, value, 0);
}

void radioSwitchLeds(AdapterContext* a) {
    if (!a->RadioSwitchOff) return;
    Hw_LedOff(a, kLinkLed200);
    Hw_LedOff(a, a->LinkLedBits);
}

// Runs one duty; false ends the pass.
bool runDuty(AdapterContext* a, Duty duty, ULONG tick) {
    switch (duty) {
    case Duty::TransmitStall: transmitStall(a); break;
    case Duty::SoftApKey: softApKey(a); break;
    case Duty::TrafficBackoff: trafficBackoff(a); break;
    // While the balanced backoff is active, this ends the pass, so no later duty runs, statistics,
    // radio switch polling and LEDs included. A duty whose tick falls in that time is not made up
    // for; it waits for its next multiple.
    case Duty::BackoffSkip: return a->TrafficBackoffState != 1;
    case Duty::BeaconDither: beaconDither(a); break;
    case Duty::SlotTiming: slotTiming(a); break;
    case Duty::AntennaDiversity:
        // The diversity code gets the tick as well, so it can time its own steps although it is
        // called on every tick.
        if (a->EnableAntennaDiversity && a->OperatingMode != kModeSoftAp) Rf_AntennaDiversity(a, tick);
        break;
    case Duty::AdHocDoze: adHocDoze(a); break;
    case Duty::RfGain: rfGain(a); break;
    case Duty::A6mSetpoint: a6mSetpoint(a); break;
    case Duty::TestRfWord: testRfWord(a); break;
    case Duty::EdgeChannel: edgeChannel(a); break;
    case Duty::TxPowerSteps: txPowerSteps(a); break;
    case Duty::TestBeacon: testBeacon(a); break;
    case Duty::BandPowerWord: bandPowerWord(a); break;
    case Duty::RadioSwitchPoll: Rf_PollRadioSwitch(a); break;
    case Duty::PowerOffset: powerOffset(a); break;
    case Duty::ReceiveStall: receiveStall(a); break;
    case Duty::Statistics: statistics(a); break;
    case Duty::ConnectedScan: connectedScan(a); break;
    case Duty::PowerSaveFrames: powerSaveFrames(a); break;
    case Duty::SurveyLed: surveyLed(a); break;
    case Duty::TxPowerBackoff: Rf_TxPowerBackoff(a); break;
    case Duty::BeaconMissRoam: beaconMissRoam(a); break;
    case Duty::TxPowerControl:
        if (a->TxPowerOverride) Rf_TxPowerControl(a);
        break;
    case Duty::TxPowerBackoffTable: Rf_TxPowerBackoffTable(a); break;
    case Duty::BasebandTuning: Rf_TuneBasebandBySignal(a); break;
    case Duty::LinkLed: linkLed(a); break;
    case Duty::NotConnectedBlink: notConnectedBlink(a); break;
    case Duty::SignalLedBar: signalLedBar(a); break;
    case Duty::RadioSwitchLeds: radioSwitchLeds(a); break;
    }
    return true;
}

}  // namespace

void Hw_StopHousekeeping(AdapterContext* adapter) {
    // The flag is set before the event, so a thread woken from its start delay finds it set at its
    // first check. The main loop polls only the flag. This function does not wait for the thread
    // to end.
    adapter->HousekeepingExit = 1;
    KeSetEvent(&adapter->HousekeepingExitEvent, IO_NO_INCREMENT, FALSE);
}

void Hw_RunHousekeepingDuties(AdapterContext* adapter, ULONG tick) {
    for (const DutyEntry& entry : kDuties) {
        const ULONG every = entry.every ? entry.every : (adapter->OperatingMode == kModeTestBeacon ? 10u : 64u);
        // On tick 300 the duties with periods 1, 10, 30, 50, 100 and 300 are due, but not those
        // with 64 or 500.
        if (tick % every != 0) continue;
        if (!runDuty(adapter, entry.duty, tick)) return;
    }
}

void HousekeepingThread(void* context) {
    auto* adapter = static_cast<AdapterContext*>(context);
    if (IoIsWdmVersionAvailable(1, 5) || IoIsWdmVersionAvailable(1, 0)) {
        // A halt during the start delay ends it: the thread then ends at
        // the first tick instead of holding the halt for up to 7 s. The
        // access point's key hand-over is served on every tick of the delay
        // too: an access point started in the driver's first seconds would
        // otherwise keep its group key staged until the duties start, and
        // its authenticator holds back every EAPOL frame while a key waits.
        LARGE_INTEGER delay;
        // A negative due time is relative, in 100-ns units: 10000 microseconds times 10 is 100000
        // units, or 10 ms.
        delay.QuadPart = -static_cast<LONGLONG>(kTickMicroseconds) * 10;
        for (ULONG waited = 0; waited < kStartDelayMicroseconds; waited += kTickMicroseconds) {
            if (KeWaitForSingleObject(&adapter->HousekeepingExitEvent, Executive, KernelMode, FALSE, &delay) !=
                STATUS_TIMEOUT)
                break;
            softApKey(adapter);
        }
    }
    for (;;) {
        // Counted before the pause loop below, which does not advance it, so a pause of any length
        // costs no tick numbers.
        const ULONG tick = ++adapter->HousekeepingTick;
        Drv_DelayMicroseconds(kTickMicroseconds);
        while (adapter->TransferPause && !adapter->HousekeepingExit) Drv_DelayMicroseconds(kTickMicroseconds);
        // Checked after the pause loop, which an exit request also ends, so a halt during a queue
        // reset does not hang and no duty runs after the request is seen.
        if (adapter->HousekeepingExit) {
            adapter->HousekeepingThreadHandle = nullptr;
            // PsTerminateSystemThread does not return, so the handle and the count have to be
            // dealt with first. This is the thread's last use of the adapter and should stay so.
            Drv_IoDecrement(adapter);
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        // Called outside the duty table, so the limit is checked on every unpaused tick, even when
        // BackoffSkip cuts the pass short.
        Rf_CheckContinuousTxLimit(adapter);
        Hw_RunHousekeepingDuties(adapter, tick);
    }
}
