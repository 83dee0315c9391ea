// Radio on and off per RF type, the power-down at halt, the physical-layer
// power words and the poll of the hardware radio switch.
//
// The software switch (Radio) and the hardware switch (RFSwitch with
// RadioSwitchOff) both keep the radio off: Rf_RadioOn refuses while either
// says off, so no caller (key installation, queue restart, the radio-enable
// request) can switch the radio on against the hardware switch. Only the
// poll clears RadioSwitchOff, when it reads the switch on again.
//
// Register writes run under the radio-control lock, so that they do not
// interleave with a tuning or an antenna change.
#include "driver/phy/radio_switch.h"

#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/leds.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_control_lock.h"
#include "driver/phy/rx_tuning.h"

namespace {

constexpr ULONG kPhyPowerWord = 0x85C0;  // raw register (no MAC base)
constexpr ULONG kPhyOnValue = 0x100;
constexpr ULONG kPhyOffValue = 0x101;
constexpr ULONG kSwitchOnBit = 0x1;

constexpr ULONG kRfControlRegister = 0x2C;
constexpr ULONG kRadioPowerRegister = 0x3EC;
constexpr ULONG kType13ControlRegister = 0x28;
constexpr ULONG kType13RfOnBit = 0x08;  // 0x89 on, 0x81 off; bit 1 is the antenna

constexpr ULONG kRadioPowerOn = 127;
constexpr ULONG kRadioPowerOff = 47;
constexpr ULONG kRadioPowerDown = 32;

constexpr int kRfControlTries = 10;
constexpr ULONG kRfControlPauseMicroseconds = 1000;

constexpr NDIS_STATUS kStatusMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);

// Type 13: bit 0 leaves out the register writes, bit 1 waits for 0x2C to
// read 0, bit 2 leaves out the serial word.
constexpr UCHAR kType13NoRegisters = 0x1;
constexpr UCHAR kType13WaitControl = 0x2;
constexpr UCHAR kType13NoSerialWord = 0x4;

// Low byte of register 0x2C; a read that brings no value counts as not 0.
ULONG readRfControl(AdapterContext* a) {
    ULONG value = 0xFF;
    Hw_ReadRegister(a, kRfControlRegister, &value);
    return value & 0xFF;
}

// Up to 10 times: wait 1 ms, write 0x2C = 0, stop once it reads back 0.
void switchRfControlOn(AdapterContext* a) {
    for (int attempt = 0; attempt < kRfControlTries; ++attempt) {
        Drv_DelayMicroseconds(kRfControlPauseMicroseconds);
        Hw_WriteRegister(a, kRfControlRegister, 0);
        if (readRfControl(a) == 0) break;
    }
}

// Type 13: register 0x28 with only its RF-on bit changed, so that the
// antenna choice in the same register stays where it is.
void setType13RfOn(AdapterContext* a, bool on) {
    ULONG value = a->AntennaInUse == 1 ? 0x8B : 0x89;  // as the antenna switch left it
    Hw_ReadRegister(a, kType13ControlRegister, &value);
    value = on ? (value | kType13RfOnBit) : (value & ~kType13RfOnBit);
    Hw_WriteRegister(a, kType13ControlRegister, value);
}

void radioOnRegisters(AdapterContext* a) {
    switch (a->RfType) {
        case 4: case 5: case 6: case 10: case 12:
            switchRfControlOn(a);
            Hw_WriteRegister(a, kRadioPowerRegister, kRadioPowerOn);
            break;
        case 8: case 9:
            Hw_WriteRfSerial(a, 0x25F94);
            switchRfControlOn(a);
            Hw_WriteRegister(a, kRadioPowerRegister, kRadioPowerOn);
            break;
        case 13: {
            const UCHAR options = a->Type13RadioOptions;
            if (!(options & kType13NoSerialWord)) Hw_WriteRfSerial(a, 7);
            if (!(options & kType13NoRegisters)) {
                setType13RfOn(a, true);
                Hw_WriteRegister(a, kRfControlRegister, 0);
                if (readRfControl(a) != 0 && (options & kType13WaitControl)) switchRfControlOn(a);
            }
            break;
        }
        default:  // 7, 11 and the other types have no radio register
            break;
    }
}

void radioOffRegisters(AdapterContext* a) {
    switch (a->RfType) {
        case 4: case 5: case 6: case 10: case 12:
            Hw_WriteRegister(a, kRfControlRegister, 20);
            Hw_WriteRegister(a, kRadioPowerRegister, kRadioPowerOff);
            break;
        case 8: case 9:
            Hw_WriteRfSerial(a, 0x25F90);
            Hw_WriteRegister(a, kRfControlRegister, 4);
            Hw_WriteRegister(a, kRadioPowerRegister, kRadioPowerOff);
            break;
        case 13: {
            const UCHAR options = a->Type13RadioOptions;
            if (!(options & kType13NoRegisters)) {
                Hw_WriteRegister(a, kRfControlRegister, 21);
                (void)readRfControl(a);
                setType13RfOn(a, false);
            }
            if (!(options & kType13NoSerialWord)) Hw_WriteRfSerial(a, 15);
            break;
        }
        default:
            break;
    }
}

}  // namespace

void Rf_PhyOn(AdapterContext* adapter) {
    Hw_WriteRegisterRetry(adapter, kPhyPowerWord, kPhyOnValue, 0);
}

void Rf_PhyOff(AdapterContext* adapter) {
    Hw_WriteRegisterRetry(adapter, kPhyPowerWord, kPhyOffValue, 0);
}

void Rf_RadioOn(AdapterContext* adapter) {
    if (adapter->Radio != 0) return;
    if (adapter->RFSwitch && adapter->RadioSwitchOff) return;
    Rf_AcquireRadioControl(adapter);
    if (adapter->LedMode == 1) Rf_PhyOn(adapter);
    Rf_PhyRegHook(adapter);
    radioOnRegisters(adapter);
    Rf_PhyRegHook(adapter);
    adapter->TxDisabled = 0;
    Rf_ReleaseRadioControl(adapter);
}

void Rf_RadioOff(AdapterContext* adapter) {
    Rf_AcquireRadioControl(adapter);
    if (adapter->LedMode == 1) Rf_PhyOff(adapter);
    Rf_PhyRegHook(adapter);
    radioOffRegisters(adapter);
    Rf_PhyRegHook(adapter);
    adapter->TxDisabled = 1;
    Rf_ReleaseRadioControl(adapter);

    // The hardware switch caused it: the link is gone.
    if (adapter->RadioSwitchOff) {
        adapter->MediaConnected = 0;
        NdisMIndicateStatus(adapter->MiniportAdapterHandle, kStatusMediaDisconnect, nullptr, 0);
        NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
        Hw_LedOff(adapter, 0x200);
        Hw_LedOff(adapter, adapter->LinkLedBits);
        adapter->ScanListCount = 0;
    }
}

void Rf_PowerDown(AdapterContext* adapter) {
    Rf_AcquireRadioControl(adapter);
    Rf_PhyRegHook(adapter);
    if (adapter->RfType == 4 || adapter->RfType == 10)
        Hw_WriteRfSerial(adapter, 0x71687);
    else if (adapter->RfType == 5)
        Hw_WriteRfSerial(adapter, 0x1ABAEF);
    Hw_WriteRegister(adapter, 0x3F0, 255);
    Hw_WriteRegister(adapter, 0x3F4, 4);
    Hw_WriteRegister(adapter, 0x3FC, 3);
    Hw_WriteRegister(adapter, kRadioPowerRegister, kRadioPowerDown);
    Hw_WriteRegister(adapter, kRfControlRegister, 4);
    Rf_PhyRegHook(adapter);
    Rf_ReleaseRadioControl(adapter);
}

void Rf_PollRadioSwitch(AdapterContext* adapter) {
    if (adapter->RFSwitch) {
        // A read that fails, or brings no value, changes nothing: the
        // switch is taken to be where it was last seen.
        ULONG gpio = adapter->RadioSwitchOff ? 0 : kSwitchOnBit;
        if (Hw_ReadRegisterRetry(adapter, kPhyPowerWord, &gpio, 0)) {
            if (gpio & kSwitchOnBit) {
                if (adapter->RadioSwitchOff) {
                    adapter->RadioSwitchOff = 0;
                    Rf_RadioOn(adapter);
                }
            } else if (!(adapter->MgmtRequestFlags & (RQ_SCAN | RQ_LIST_SCAN)) &&
                       adapter->RadioSwitchOff == 0) {
                // While a scan request is pending the switch is read again
                // at the next poll.
                adapter->RadioSwitchOff = 1;
                Rf_RadioOff(adapter);
            }
        }
    }
    Rf_CheckRxGain(adapter);
}
