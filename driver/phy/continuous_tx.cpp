// The continuous-transmission test: the register, RF-word and power-level
// writes of its start and stop, and its ends on halt, reset and time limit.
//
// Start: the power-mode registers, then (unless another engineering command
// prepared the switch-over, TestTxHold) the receiver/transmitter switch-over
// and the wait for the device's test-ready report in register 0xF0, then the
// kind's registers (modulated at the test rate, carrier, carrier suppressed)
// with the RF word and power level the front end needs. Stop undoes it and
// resets the device's transmit queue.
#include "driver/phy/continuous_tx.h"

#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/tx_power.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr ULONG kReadyPolls = 200;
constexpr ULONG kReadyPollMicroseconds = 10000;
constexpr ULONG kReadyValue = 4;
constexpr ULONGLONG kInterruptTimePerSecond = 10000000;
// OFDM rate codes of rate indexes 4-11 (6 ... 54 Mb/s).
constexpr UCHAR kOfdmRateCode[8] = {11, 15, 10, 14, 9, 13, 8, 12};

bool isOfdm(UCHAR rateIndex) { return rateIndex >= 4 && rateIndex <= 11; }
bool on24(const AdapterContext* a) { return a->BandMode == 3; }
bool on5(const AdapterContext* a) { return a->BandMode == 2; }

ULONG readRegister(AdapterContext* a, ULONG reg) {
    ULONG v = 0;
    Hw_ReadRegister(a, reg, &v);
    return v;
}

void setBits(AdapterContext* a, ULONG reg, ULONG clear, ULONG set) {
    Hw_WriteRegister(a, reg, (readRegister(a, reg) & ~clear) | set);
}

ULONG readLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}

void writeLe32(UCHAR* p, ULONG v) {
    for (ULONG i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

bool rf89(const AdapterContext* a) { return a->RfType == 8 || a->RfType == 9; }

// The CCK rate byte of register 0x10: the rate index, the short-preamble
// bit by PreambleMode (3 keeps the preamble in use) and bit 0x40 for
// channel 14 in the regions that allow it there.
ULONG cckRateByte(const AdapterContext* a, UCHAR rateIndex) {
    ULONG byte = rateIndex;
    const bool shortPreamble = a->PreambleMode == 2 || (a->PreambleMode == 3 && a->PreambleFlag == 0x20);
    if (shortPreamble) byte |= 0x20;
    const USHORT region = a->RegionCode;
    if ((region == 0x40 || region == 0x41 || region == 0x49) && a->CurrentChannel == 14) byte |= 0x40;
    return byte;
}

void start(AdapterContext* a, ULONG kind, UCHAR rateIndex) {
    a->ContinuousTxOn = 1;
    a->ContinuousTxStartTime = KeQueryInterruptTime();
    if (a->RfType == 5) a->TestRfWordRequest = 1;

    Rf_PhyRegHook(a);
    Hw_WriteRegister(a, 0x218, 0x40);
    Hw_WriteRegister(a, 0x114, 0x28);
    if (a->RateGroupPowerRegs) Hw_WriteRegister(a, 0x114, 0x2B);
    Hw_WriteRegister(a, 0x58, 0xA3);
    Rf_PhyRegHook(a);

    if (!a->TestTxHold) {
        a->TestTxActive = 1;
        Rf_PhyRegHook(a);
        Hw_WriteRegister(a, 0x08, 0x3F);
        Hw_WriteRegister(a, 0x228, 0x20);
        Hw_WriteRegister(a, 0x84, 0x20);
        if (a->RfType == 13) Hw_WriteRegister(a, 0x1E8, 0xFF);
        Hw_WriteRegister(a, 0x32C, (a->RfType == 5 || a->RfType == 6) ? 8 : 10);
        Rf_PhyRegHook(a);
        // The device reports itself ready for the test; after 2 s the test
        // goes on regardless.
        for (ULONG i = 0; i < kReadyPolls; ++i) {
            Drv_DelayMicroseconds(kReadyPollMicroseconds);
            if ((readRegister(a, 0xF0) & 0xFF) == kReadyValue) break;
        }
    }

    Rf_PhyRegHook(a);
    switch (kind) {
    case kContinuousTxModulated:
        a->TestTxActive = 1;
        if (isOfdm(rateIndex)) {
            Hw_WriteRegister(a, 0x210, kOfdmRateCode[rateIndex - 4]);
            setBits(a, 0x27C, 3, 4);
            Hw_WriteRegister(a, 0x644, 7);
        } else {
            Hw_WriteRegister(a, 0x10, cckRateByte(a, rateIndex));
            Hw_WriteRegister(a, 0x644, 3);
        }
        setBits(a, 0x648, 1, 0);
        break;
    case kContinuousTxCarrier:
        a->TestTxActive = 1;
        setBits(a, 0x24, 0, 0x18);
        Hw_WriteRegister(a, 0x644, 3);
        break;
    case kContinuousTxCarrierSuppressed:
        a->TestTxActive = 1;
        setBits(a, 0x24, 0x10, 0x08);
        setBits(a, 0x80, 0, 4);
        Hw_WriteRegister(a, 0x644, 3);
        break;
    default:
        break;
    }
    Rf_PhyRegHook(a);

    if (a->RfType == 5 && on24(a)) Hw_WriteRfSerial(a, isOfdm(rateIndex) ? 0x93C : 0xABC);
    if (a->A_Band_6M_36M_Equal_Power == 0 && a->RfType == 5 && on5(a)) {
        if (rateIndex == 4 && a->A6mSetpointRequest == 0)
            a->A6mSetpointRequest = 1;
        else if (rateIndex != 4 && a->A6mSetpointRequest == 2)
            a->A6mSetpointRequest = 3;
    }
    if (a->EdgeChannelTweak && on24(a) && (a->RfType == 5 || a->RfType == 4)) {
        const bool five = a->RfType == 5;
        const bool lowOfdmOnChannel1 = isOfdm(rateIndex) && rateIndex <= 9 && a->CurrentChannel == 1;
        if (lowOfdmOnChannel1 || !isOfdm(rateIndex))
            Hw_WriteRfSerial(a, five ? 0xABC : 0x1C4);
        else
            Hw_WriteRfSerial(a, five ? 0x93C : 0x5A4);
    }
    if (a->PowerLevelReduction != 0 && rf89(a)) {
        const UCHAR nominal = a->ChannelPowerLevel;
        const UCHAR twice = static_cast<UCHAR>(2 * a->PowerLevelReduction);
        Rf_SetTxPowerLevelWord(a, rateIndex == 0 && nominal > twice ? static_cast<UCHAR>(nominal - twice) : nominal);
    }
}

void stop(AdapterContext* a, ULONG kind, UCHAR rateIndex) {
    a->ContinuousTxOn = 0;
    if (a->RfType == 5) a->TestRfWordRequest = 0;

    Rf_PhyRegHook(a);
    Hw_WriteRegister(a, 0x114, 0x28);
    if (a->RateGroupPowerRegs) Hw_WriteRegister(a, 0x114, 0x2A);
    Hw_WriteRegister(a, 0x58, 0x23);
    Rf_PhyRegHook(a);

    if (!a->TestTxHold) {
        Rf_PhyRegHook(a);
        Hw_WriteRegister(a, 0x08, 0x1E);
        Hw_WriteRegister(a, 0x228, 0xA8);
        Hw_WriteRegister(a, 0x84, 0x28);
        if (a->RfType == 13) Hw_WriteRegister(a, 0x1E8, 0);
        Hw_WriteRegister(a, 0x32C, (a->RfType == 5 || a->RfType == 6) ? 4 : 6);
        Rf_PhyRegHook(a);
    }

    Rf_PhyRegHook(a);
    switch (kind) {
    case kContinuousTxModulated:
        if (!a->TestTxHold) a->TestTxActive = 0;
        a->RxGainPeriod = 30;
        if (isOfdm(rateIndex)) setBits(a, 0x27C, 7, 0);
        Hw_WriteRegister(a, 0x644, 0);
        setBits(a, 0x648, 0, 1);
        break;
    case kContinuousTxCarrier:
        if (!a->TestTxHold) a->TestTxActive = 0;
        setBits(a, 0x24, 0x18, 0);
        Hw_WriteRegister(a, 0x644, 0);
        break;
    case kContinuousTxCarrierSuppressed:
        if (!a->TestTxHold) a->TestTxActive = 0;
        setBits(a, 0x24, 0x18, 0);
        setBits(a, 0x80, 4, 0);
        Hw_WriteRegister(a, 0x644, 0);
        break;
    default:
        break;
    }
    Rf_PhyRegHook(a);

    if ((a->RfType == 5 || a->RfType == 6) && on24(a)) Hw_WriteRfSerial(a, 0x93C);
    setBits(a, 0x500, 0, 1);
    if (a->PowerLevelReduction != 0 && rf89(a)) {
        Rf_SetTxPowerLevelWord(a, a->ChannelPowerLevel);
        a->TxPowerStepRequest = 0;
    }
}

}  // namespace

void Rf_ContinuousTxTest(AdapterContext* a, UCHAR* request) {
    a->TestTxKind = readLe32(request + kContinuousTxKindOffset);
    a->TestTxStop = readLe32(request + kContinuousTxStopOffset);
    a->TestTxRateIndex = a->DataRateIndex;
    // No CCK on 5 GHz: such a start is a stop.
    if (on5(a) && a->TestTxRateIndex <= 3 && a->TestTxStop == 0) {
        writeLe32(request + kContinuousTxStopOffset, 1);
        a->TestTxStop = 1;
    }
    if (a->TestTxStop == 0)
        start(a, a->TestTxKind, a->TestTxRateIndex);
    else
        stop(a, a->TestTxKind, a->TestTxRateIndex);
}

void Rf_StopContinuousTx(AdapterContext* a) {
    if (!a->ContinuousTxOn) return;
    // The kind and rate it was started with, so that what the start set is
    // what is undone.
    a->TestTxStop = 1;
    stop(a, a->TestTxKind, a->TestTxRateIndex);
}

void Rf_CheckContinuousTxLimit(AdapterContext* a) {
    if (!a->ContinuousTxOn) return;
    const ULONG seconds = a->ContinuousTxLimitSeconds ? a->ContinuousTxLimitSeconds : kContinuousTxDefaultLimitSeconds;
    const ULONGLONG limit = static_cast<ULONGLONG>(seconds) * kInterruptTimePerSecond;
    if (KeQueryInterruptTime() - a->ContinuousTxStartTime >= limit) Rf_StopContinuousTx(a);
}
