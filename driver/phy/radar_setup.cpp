// Radar detection set-up on every channel change: the 802.11h channel flags
// of the new channel, the device's radar detector and its interrupt enable
// (armed only on radar channels at home), and the transmitter's quiet state
// after a radar evacuation or a switch announcement, which a normal channel
// change lifts and a scan keeps only on the home channel.
#include "driver/phy/radar_setup.h"

#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr ULONG kDetectorControl = 0x150;
constexpr ULONG kDetectorOn = 0x80;        // bit 7 of register 0x150
constexpr ULONG kTransmitControl = 0x60;   // 0 stops transmission
constexpr ULONG kTransmitAllowed = 0x20;
constexpr ULONG kInterruptRegister = 0x510;
constexpr ULONG kRadarInterrupt = 0x1000;
constexpr UCHAR kModeSoftAp = 4;
constexpr ULONG kBand5 = 2;

bool isRadarChannel(ULONG channel) { return (channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 140); }

bool isSpectrumMgmtChannel(ULONG channel) {
    return channel == 36 || channel == 40 || channel == 44 || channel == 48 || isRadarChannel(channel);
}

void modifyRegister(AdapterContext* a, ULONG reg, ULONG clear, ULONG set) {
    ULONG value = 0;
    Hw_ReadRegister(a, reg, &value);
    Hw_WriteRegister(a, reg, (value & ~clear) | set);
}

// Register 0x60, counted as a register access the recovery cycle must not
// interrupt.
void writeTransmitControl(AdapterContext* a, ULONG value) {
    Rf_IncRegAccessCount(a);
    Hw_WriteRegister(a, kTransmitControl, value);
    Rf_DecRegAccessCount(a);
}

void setRadarInterrupt(AdapterContext* a, bool on) {
    if (a->WHQLOn) return;
    if (on)
        a->InterruptMask |= kRadarInterrupt;
    else
        a->InterruptMask &= ~kRadarInterrupt;
    Hw_WriteRegister(a, kInterruptRegister, (a->InterruptMask & ~7u) << 16);
}

void armDetector(AdapterContext* a) {
    Hw_WriteRegister(a, 0x48, 0x60);
    Hw_WriteRegister(a, 0x90, 0x14);
    Hw_WriteRegister(a, 0x94, 0x20);
    Hw_WriteRegister(a, 0xC8, 0x10);
    modifyRegister(a, 0x4C, 0x60, 0x80);
    Hw_WriteRegister(a, 0x148, 0x30);
    if (a->ActiveRadarDetect || a->OperatingMode == kModeSoftAp)
        modifyRegister(a, kDetectorControl, 0, kDetectorOn);
    setRadarInterrupt(a, true);
}

void disarmDetector(AdapterContext* a) {
    modifyRegister(a, kDetectorControl, kDetectorOn, 0);
    Hw_WriteRegister(a, 0x48, 0x60);
    Hw_WriteRegister(a, 0x90, 0);
    Hw_WriteRegister(a, 0x94, 0);
    Hw_WriteRegister(a, 0xC8, 0);
    modifyRegister(a, 0x4C, 0x7, 0);
    Hw_WriteRegister(a, 0x148, 0);
    setRadarInterrupt(a, false);
}

}  // namespace

void Rf_SetupRadarDetection(AdapterContext* adapter, ULONG channel) {
    AdapterContext* a = adapter;
    const bool softAp = a->OperatingMode == kModeSoftAp;
    if (!a->Scanning) {
        const bool dfs = a->VX80211HSupport && a->BandMode == kBand5;
        a->SpectrumMgmtChannel = dfs && isSpectrumMgmtChannel(channel);
        a->RadarChannel = dfs && isRadarChannel(channel);
        a->RadarPending = 0;
        if (a->RadarChannel)
            armDetector(a);
        else
            disarmDetector(a);
        if (a->TxQuieted) {
            if (softAp) {
                a->TxDisabled = 0;
            } else {
                writeTransmitControl(a, kTransmitAllowed);
                if (a->ActiveRadarDetect) {
                    a->TxDisabled = 0;
                    a->CsaWaitCount = 0;
                }
            }
            a->TxQuieted = 0;
        }
        return;
    }
    if (channel == a->HomeChannel && a->BandMode == a->HomeBand) {
        // Back home from a scan: a quiet channel stays quiet.
        if (a->TxQuieted) {
            if (softAp)
                a->TxDisabled = 1;
            else
                writeTransmitControl(a, 0);
        }
        return;
    }
    // Away from home: no detection there, and probe requests may go out.
    if (a->RadarChannel) modifyRegister(a, kDetectorControl, kDetectorOn, 0);
    if (a->TxQuieted) {
        if (softAp)
            a->TxDisabled = 0;
        else
            writeTransmitControl(a, kTransmitAllowed);
    }
}
