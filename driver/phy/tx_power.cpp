// Transmit power: register 0x7C and its steps, the power-level words of RF
// types 8 and 9, the per-rate-group registers 0x104-0x114, the back-off by
// received signal and the closed loop on measured power.
//
// Power arithmetic is signed and floored at 0: a table value below what is
// deducted gives register value 0, never a wrapped large one, and a 5-GHz
// channel without calibration (its calibrated power reads 255) gets 0.
#include "driver/phy/tx_power.h"

#include <algorithm>

#include "driver/core/command_pipe.h"
#include "driver/core/register_access.h"
#include "driver/phy/calibration_data.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/rf_powerlevel_tables.h"

#include "driver/phy/tx_power_levels.inc"

namespace {

constexpr ULONG kTxPowerRegister = 0x7C;
constexpr ULONG kGroup4Register = 0x104;  // 54 Mb/s
constexpr ULONG kGroup3Register = 0x108;  // 48 Mb/s
constexpr ULONG kGroup2Register = 0x10C;  // the other OFDM rates
constexpr ULONG kCckRegister = 0x110;
constexpr ULONG kRateGroupControl = 0x114;

constexpr UCHAR kNoCalibration = 255;
constexpr UCHAR kStrongSignal = 40;
constexpr USHORT kSignalBackoff = 8;

// Both states are non-zero because backoffTransition returns 0 for no change. A state that is
// neither of them never changes there, and as BackoffTableState it also keeps Rf_SetChannelTxPower
// from writing the group registers.
constexpr UCHAR kBackedOff = 1;
constexpr UCHAR kNormal = 2;

constexpr UCHAR kModeAdHoc = 0;
constexpr UCHAR kModeInfrastructure = 1;
constexpr UCHAR kModeTestBeacon = 3;

constexpr USHORT kSamplingTicks = 10;

bool writesPowerRegister(ULONG rfType) {
    return rfType == 4 || rfType == 5 || rfType == 6 || rfType == 10 || rfType == 12 || rfType == 13;
}

// Type 13 writes the same register but moves by 1 between 96 and 240, so it is missing here and
// the step functions treat it separately.
bool stepsByTwo(ULONG rfType) {
    return rfType == 4 || rfType == 5 || rfType == 6 || rfType == 10 || rfType == 12;
}

bool isLevelType(ULONG rfType) { return rfType == 8 || rfType == 9; }

// The value the backed-off table state makes of a table value.
LONG backedOff(const AdapterContext* a, LONG v) { return a->BackoffTableState == kBackedOff ? ((v - 16) * 7) >> 3 : v; }

// Register value of table value v less the deduction d and TxPowerOffset;
// 0 when v (as the back-off makes it) is below what is deducted.
ULONG registerValue(const AdapterContext* a, LONG v, LONG d) {
    // The floor is applied last, after both deductions: a table value of 20 backs off to (4 * 7)
    // >> 3 = 3, and with an offset of 10 the result of -7 is written as 0.
    return static_cast<ULONG>(std::max<LONG>(0, backedOff(a, v) - d - static_cast<LONG>(a->TxPowerOffset)));
}

const ChannelPowerEntry* findChannel5(const AdapterContext* a, ULONG channel) {
    // The stored count is capped at the size of the list, so a count that is too large cannot make
    // the search read past the array.
    const ULONG count = std::min(a->ChannelCount5, kChannelList5Size);
    for (ULONG i = 0; i < count; ++i)
        if (a->ChannelList5[i].Channel == channel) return &a->ChannelList5[i];
    return nullptr;
}

// Must hold before channel - 1 is used as an index into the 2.4-GHz tables; channel 0 would
// otherwise wrap to a huge unsigned index.
bool isChannel24(ULONG channel) { return channel >= 1 && channel <= kChannels24; }

// Register 0x210's rate code of a measured OFDM frame -> rate group.
UCHAR rateGroupOfCode(ULONG code) {
    // Codes other than 12 and 8 fall into group 2, so the result stays within 2 to 4.
    if (code == 12) return 4;
    if (code == 8) return 3;
    return 2;
}

ULONG lowByte(AdapterContext* a, ULONG reg) {
    ULONG value = 0;
    Hw_ReadRegister(a, reg, &value);
    return value & 0xFF;
}

// One back-off decision of both variants: the state to enter (kBackedOff or
// kNormal), or 0 for no change.
UCHAR backoffTransition(const AdapterContext* a, UCHAR state) {
    // The caller passes its own state because the two variants keep separate ones. In the station
    // modes 41 backs the power off and 40 restores it; test beacon mode can just restore, whatever
    // the signal.
    const UCHAR mode = a->OperatingMode;
    if (mode == kModeAdHoc || mode == kModeInfrastructure) {
        if (a->AvgSignal > kStrongSignal) return state == kNormal ? kBackedOff : 0;
        return state == kBackedOff ? kNormal : 0;
    }
    if (mode == kModeTestBeacon) return state == kBackedOff ? kNormal : 0;
    return 0;  // the soft access point keeps its power
}

// One closed-loop correction toward `target` (negative: no target known).
void correct(AdapterContext* a, ULONG average, LONG target, UCHAR band) {
    // A negative target reaches this point when the channel has no table entry or no calibration;
    // stepping toward it would drive the power down for no reason.
    if (target < 0) return;
    int step = 0;
    // Between target - 4 and target nothing happens: for a target of 40, 35 steps up, 36 to 40 are
    // left alone and 41 steps down. The cast keeps the comparison signed, since target - 4 is
    // negative for targets below 4.
    if (static_cast<LONG>(average) < target - 4)
        step = 1;
    else if (static_cast<LONG>(average) > target)
        step = -1;
    if (step == 0) return;
    // With the override set, the power moves through the RF level words and stops at level 0 and
    // at the top level. Without it, the step functions for register 0x7C keep the limits
    // themselves.
    if (a->TxPowerOverride) {
        if (step > 0 && a->TxPowerLevel < kTxPowerLevelTop)
            Rf_SetTxPowerLevelWord(a, static_cast<UCHAR>(a->TxPowerLevel + 1));
        else if (step < 0 && a->TxPowerLevel > 0)
            Rf_SetTxPowerLevelWord(a, static_cast<UCHAR>(a->TxPowerLevel - 1));
    } else if (step > 0) {
        Rf_TxPowerStepUp(a, band);
    } else {
        Rf_TxPowerStepDown(a, band);
    }
}

// The target after the back-off and the continuous-test adjustment,
// floored at 0.
LONG adjustedTarget(const AdapterContext* a, LONG target) {
    // A target of 40 becomes (24 * 7) >> 3 = 21 while backed off. The floor comes before the
    // continuous-test adjustment, so that one is added to a value of at least 0.
    target = std::max<LONG>(0, backedOff(a, target));
    if (a->ContinuousTxOn) target += a->ContinuousTxPowerAdjust;
    return target;
}

// 5-GHz OFDM: the regulatory limit of the channel's rate group comes off
// the target; a change of rate group re-applies the channel power with the
// limit in the back-off.
LONG limitTarget5(AdapterContext* a, ULONG channel, LONG target) {
    if (!a->RateGroupPowerRegs || !a->PowerLimits5Active) return target;
    const ChannelPowerEntry* entry = findChannel5(a, channel);
    if (!entry) return target;
    LONG value;
    UCHAR code;
    // The same choice between the first and second limit that Rf_SetChannelTxPower makes for group
    // 2. Groups 3 and 4 share the third limit and the code 54, so a move between those two does
    // not count as a change.
    if (a->OfdmRateGroup == 2 && a->A6mSetpointRequest == 2) {
        value = entry->Power[0];
        code = 6;
    } else if (a->OfdmRateGroup == 2) {
        value = entry->Power[1];
        code = 36;
    } else {
        value = entry->Power[2];
        code = 54;
    }
    // The limit goes into the back-off just for the call below and the old value is put back
    // before returning; without that the limits would add up from one correction to the next.
    const USHORT savedBackoff = a->TxPowerBackoff;
    target = std::max<LONG>(0, target - value);
    // Multiplies before dividing so that the integer division loses less: a limit of 6 with a
    // divisor of 4 adds 48 / 4 = 12. A divisor of 0 leaves the back-off as it is.
    if (a->PHY_A_1dBm_Value != 0)
        a->TxPowerBackoff = static_cast<USHORT>(a->TxPowerBackoff + value * 8 / a->PHY_A_1dBm_Value);
    if (code != a->RateGroupCode5) {
        if (!a->TxPowerOverride) Rf_ApplyChannelTxPower(a, channel);
        // Recorded even when the override kept the power from being applied, so the change of
        // group is not taken up again on the next correction.
        a->RateGroupCode5 = code;
    }
    a->TxPowerBackoff = savedBackoff;
    return target;
}

void collectSample(AdapterContext* a) {
    ULONG status = 0;
    Hw_ReadRegister(a, 0x644, &status);
    // Bit 0 tells that a measurement waits and bit 2 that it is an OFDM one; without bit 2 it
    // counts as CCK.
    if (status & 0x1) {
        if (status & 0x4) {
            ++a->OfdmPending;
            a->OfdmFreshness = 7;
            ULONG code = 0;
            Hw_ReadRegister(a, 0x210, &code);
            a->OfdmRateGroup = rateGroupOfCode(code);
        } else {
            ++a->CckPending;
        }
    }
    // However many measurements are pending, one read-back is added and the pending count is
    // cleared, so a call contributes at most one CCK and one OFDM sample.
    if (a->CckPending) {
        a->CckPowerSum += lowByte(a, 0xE8);
        ++a->CckPowerCount;
        a->CckPending = 0;
    }
    if (a->OfdmPending) {
        // A frame seen in this call has just set the freshness to 7 and is accepted. At 6 or less
        // the whole running OFDM sum is dropped, so old and new readings are not averaged
        // together.
        if (a->OfdmFreshness > 6) {
            const ULONG reg = a->OfdmRateGroup == 4 ? 0xDC : a->OfdmRateGroup == 3 ? 0xE0 : 0xE4;
            a->OfdmPowerSum += lowByte(a, reg);
            ++a->OfdmPowerCount;
        } else {
            a->OfdmPowerSum = 0;
            a->OfdmPowerCount = 0;
        }
        a->OfdmPending = 0;
    }
}

// CCK and OFDM are averaged and corrected independently, so one call can take two steps. The count
// checks also guard the divisions, and a kind without samples is left untouched.
void runCorrection(AdapterContext* a) {
    a->PowerControlTicks = 0;
    const ULONG channel = a->CurrentChannel;
    const bool band24 = a->BandMode == 3;
    if (a->CckPowerCount != 0) {
        const ULONG average = a->CckPowerSum / a->CckPowerCount;
        // Stays -1 for a channel outside the 2.4-GHz table. The correction then does nothing, but
        // the sums are still cleared, so the next round starts afresh.
        LONG target = -1;
        if (isChannel24(channel))
            target = adjustedTarget(a, static_cast<LONG>(a->MaxPower24[channel - 1]) - a->TxPowerOffset);
        correct(a, average, target, 1);
        a->CckPowerSum = 0;
        a->CckPowerCount = 0;
    }
    if (a->OfdmPowerCount != 0) {
        const ULONG average = a->OfdmPowerSum / a->OfdmPowerCount;
        // The group of the latest OFDM frame picks the target for the whole average. The clamp
        // keeps group - 2 within the three tables, also when no group has been stored yet: 0
        // becomes group 2.
        const ULONG group = std::clamp<ULONG>(a->OfdmRateGroup, 2, 4);
        LONG target = -1;
        if (band24) {
            if (isChannel24(channel))
                target = adjustedTarget(
                    a, static_cast<LONG>(a->RateGroupPower24[group - 2][channel - 1]) - a->TxPowerOffset);
        } else {
            const UCHAR cal = Rf_CalibratedPower5ForGroup(a, channel, group);
            if (cal != kNoCalibration) target = limitTarget5(a, channel, adjustedTarget(a, cal));
        }
        correct(a, average, target, 2);
        a->OfdmPowerSum = 0;
        a->OfdmPowerCount = 0;
    }
}

}  // namespace

bool Rf_TxPowerLevelRfWord(ULONG rfType, ULONG level, ULONG* rfWord) {
    if (!isLevelType(rfType)) return false;
    // Type 9 uses the first table and type 8 the second. Entries are matched by their Level field,
    // not by position, and *rfWord is left unchanged when nothing matches.
    const auto& table = TxPowerLevelTable[rfType == 9 ? 0 : 1];
    for (const TxPowerLevelEntry& e : table) {
        if (e.Level == level) {
            *rfWord = e.RfWord;
            return true;
        }
    }
    return false;
}

void Rf_SetTxPowerReg(AdapterContext* adapter, ULONG value) {
    if (adapter->RfType != 7) return;
    // Clamps before narrowing to a byte: 300 becomes 255, whereas a plain cast would give 44.
    adapter->TxPowerRegValue = static_cast<UCHAR>(std::clamp<ULONG>(value, 96, 255));
    Rf_PhyRegHook(adapter);
    Hw_WriteRegister(adapter, kTxPowerRegister, adapter->TxPowerRegValue);
    Rf_PhyRegHook(adapter);
}

void Rf_WriteTxPowerReg(AdapterContext* adapter, const UCHAR* value, UCHAR) {
    // Returns ahead of the first hook call, so the hook runs either on both sides of a write or
    // not at all. TxPowerRegValue is not updated here; that is left to the callers.
    if (!writesPowerRegister(adapter->RfType)) return;
    Rf_PhyRegHook(adapter);
    Hw_WriteRegister(adapter, kTxPowerRegister, *value);
    Rf_PhyRegHook(adapter);
}

void Rf_SetTxPowerLevel(AdapterContext* adapter, UCHAR value, UCHAR band) {
    Rf_WriteTxPowerReg(adapter, &value, band);
    // Remembered for every RF type, including those for which the write above did nothing, so the
    // field does not prove what the register holds.
    adapter->TxPowerRegValue = value;
}

void Rf_ApplyTxPowerLevel(AdapterContext* adapter, UCHAR band) {
    const UCHAR value = adapter->TxPowerRegValue;
    Rf_WriteTxPowerReg(adapter, &value, band);
}

void Rf_TxPowerStepUp(AdapterContext* adapter, UCHAR band) {
    UCHAR& v = adapter->TxPowerRegValue;
    if (stepsByTwo(adapter->RfType)) {
        // The limit is tested before adding, so 125 still goes to 127 while 126 stays. At the
        // limit the unchanged value is written again.
        if (v < 126) v = static_cast<UCHAR>(v + 2);
    } else if (adapter->RfType == 13) {
        if (v < 240) v = static_cast<UCHAR>(v + 1);
    }
    Rf_ApplyTxPowerLevel(adapter, band);
}

void Rf_TxPowerStepDown(AdapterContext* adapter, UCHAR band) {
    UCHAR& v = adapter->TxPowerRegValue;
    if (stepsByTwo(adapter->RfType)) {
        // Keeps the byte from wrapping: 1 stays 1 instead of becoming 255. Type 13 stops at 96 in
        // the same way.
        if (v >= 2) v = static_cast<UCHAR>(v - 2);
    } else if (adapter->RfType == 13) {
        if (v > 96) v = static_cast<UCHAR>(v - 1);
    }
    Rf_ApplyTxPowerLevel(adapter, band);
}

void Rf_SetTxPowerLevelWord(AdapterContext* adapter, UCHAR level) {
    ULONG word = 0;
    // A failed lookup leaves both the device and TxPowerLevel alone, so the level stays the one
    // last written and the closed loop can step from it.
    if (!Rf_TxPowerLevelRfWord(adapter->RfType, level, &word)) return;
    Hw_WriteRfSerial(adapter, word);
    adapter->TxPowerLevel = level;
}

void Rf_WriteBandPowerWord(AdapterContext* adapter, ULONG, UCHAR kind) {
    if (!isLevelType(adapter->RfType) || kind > 1) return;
    const bool type8 = adapter->RfType == 8;
    const auto& table = kind == 0 ? (type8 ? RfChannelTable8A : RfChannelTable9A)
                                  : (type8 ? RfChannelTable8B : RfChannelTable9B);
    // A block number beyond the table is held at the last block. The slot comes from
    // CurrentChannel, and of the words stored there the third is the one sent.
    const ULONG block = std::min<ULONG>(adapter->RfTableBlock, kRfTableLastBlock);
    Hw_WriteRfSerial(adapter, table[block][Rf_PowerLevelSlot(adapter->CurrentChannel)][2]);
}

void Rf_SetChannelTxPower(AdapterContext* adapter, ULONG channel) {
    AdapterContext* a = adapter;
    if (isLevelType(a->RfType)) return;
    // x is deducted from group 2, y from groups 3 and 4. Both stay 0 on other bands and for a
    // channel that is not in the 5-GHz list.
    LONG x = 0, y = 0;
    if (a->BandMode == 2) {
        if (const ChannelPowerEntry* e = findChannel5(a, channel)) {
            x = a->A6mSetpointRequest == 2 ? e->Power[0] : e->Power[1];
            y = e->Power[2];
        }
    }
    Rf_PhyRegHook(a);
    // In any other state the four power registers keep what they hold and just the control
    // register below is written.
    if (a->BackoffTableState == kBackedOff || a->BackoffTableState == kNormal) {
        if (a->BandMode == 3) {
            if (isChannel24(channel)) {
                const ULONG i = channel - 1;
                Hw_WriteRegister(a, kGroup4Register, registerValue(a, a->RateGroupPower24[2][i], 0));
                Hw_WriteRegister(a, kGroup3Register, registerValue(a, a->RateGroupPower24[1][i], 0));
                Hw_WriteRegister(a, kGroup2Register, registerValue(a, a->RateGroupPower24[0][i], 0));
                Hw_WriteRegister(a, kCckRegister, registerValue(a, a->MaxPower24[i], 0));
            }
        } else {
            // A channel without calibration gets 0 in every group.
            auto group5 = [&](ULONG group, LONG d) {
                // The sentinel is tested before any arithmetic, because 255 less a limit would
                // come out as a very high power. With a calibrated 60 and a limit of 6 the
                // register gets 54.
                const UCHAR v = Rf_CalibratedPower5ForGroup(a, channel, group);
                return v == kNoCalibration ? 0u : registerValue(a, v, d);
            };
            Hw_WriteRegister(a, kGroup4Register, group5(4, y));
            Hw_WriteRegister(a, kGroup3Register, group5(3, y));
            Hw_WriteRegister(a, kGroup2Register, group5(2, x));
        }
    }
    // 0x28 is written on all adapters that get this far; those with rate-group registers then get
    // a second write that adds bit 1, and bit 0 as well during a transmit test.
    Hw_WriteRegister(a, kRateGroupControl, 0x28);
    if (a->RateGroupPowerRegs) Hw_WriteRegister(a, kRateGroupControl, a->TestTxActive ? 0x2B : 0x2A);
    Rf_PhyRegHook(a);
}

void Rf_TxPowerBackoff(AdapterContext* adapter) {
    // This variant and the table variant test the same flag in opposite ways, so one adapter is
    // served by just one of them.
    if (adapter->RateGroupPowerRegs) return;
    const UCHAR next = backoffTransition(adapter, adapter->BackoffState);
    if (next == 0) return;
    // Has to be set before the channel power is applied, which takes it into account: a channel
    // power of 60 is then written as 52.
    adapter->TxPowerBackoff = next == kBackedOff ? kSignalBackoff : 0;
    Rf_ApplyChannelTxPower(adapter, adapter->CurrentChannel);
    adapter->BackoffState = next;
}

void Rf_TxPowerBackoffTable(AdapterContext* adapter) {
    if (!adapter->RateGroupPowerRegs) return;
    const UCHAR next = backoffTransition(adapter, adapter->BackoffTableState);
    if (next == 0) return;
    // Stored before the registers are rewritten because registerValue reads it; the other order
    // would write the values of the old state. With the override set, the state still moves but
    // the registers are not touched.
    adapter->BackoffTableState = next;
    if (!adapter->TxPowerOverride) Rf_SetChannelTxPower(adapter, adapter->CurrentChannel);
}

void Rf_TxPowerControl(AdapterContext* adapter) {
    // Leaves ticks and sums as they are, so sampling resumes where it stopped.
    if (!adapter->TxPowerControlOn || !adapter->MediaConnected) return;
    // Counting from 0 in steps of 1 gives 11 sampling calls and the 12th corrects. Test beacon
    // mode counts 0, 5, 10, so three samples are enough and the fourth call corrects.
    if (adapter->PowerControlTicks <= kSamplingTicks) {
        adapter->PowerControlTicks =
            static_cast<USHORT>(adapter->PowerControlTicks + (adapter->OperatingMode == kModeTestBeacon ? 5 : 1));
        collectSample(adapter);
    } else {
        runCorrection(adapter);
    }
}
