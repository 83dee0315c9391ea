// MAC hardware initialisation, in the order the device needs it: the
// register gate and the firmware page, the factory address, the baseband
// defaults, region and configuration word, calibration and channel lists,
// the first tuning, the MAC registers, the start values of the run-time
// fields, and the radio left off where the software or hardware switch
// says so.
#include "driver/core/mac_hw_init.h"

#include <cstring>

#include "driver/auth/dot1x_context.h"
#include "driver/core/country_table.h"
#include "driver/core/eeprom_controller.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/medium_timing_registers.h"
#include "driver/phy/baseband_defaults.h"
#include "driver/phy/calibration_data.h"
#include "driver/phy/channel_lists.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_switch.h"

namespace {

constexpr ULONG kFirmwareBaseWord = 0xEE1D;  // raw device word
constexpr ULONG kPhyPowerWord = 0x85C0;      // raw register

// ConfigWord fields.
constexpr ULONG kRfTypeMask = 0xF;
constexpr ULONG kLinkLedOnBit8 = 1u << 4;
constexpr ULONG kType4IsType10 = 1u << 7;
constexpr ULONG kPowerCalCopy = 1u << 8;
constexpr ULONG kTrafficMixOn = 1u << 10;
constexpr ULONG kChannelTweakOn = 1u << 11;
constexpr ULONG kLedBlinkFromWord = 1u << 24;

constexpr ULONG kBackoffWord = 0x007F043F;
constexpr ULONG kBackoffWordBeacon = 0x007F047F;
constexpr USHORT kBeaconIntervalTu = 100;

constexpr UCHAR kSupportedRates[] = {0x82, 0x84, 0x0B, 0x16};
constexpr UCHAR kExtendedRates[] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr ULONG kRateIndices = 12;

bool isDualBand(ULONG rfType) { return rfType == 2 || rfType == 3 || rfType == 5 || rfType == 6; }

ULONG readRegister(AdapterContext* a, ULONG reg) {
    ULONG value = 0;
    Hw_ReadRegister(a, reg, &value);
    return value;
}

RateElement rateElement(UCHAR id, const UCHAR* rates, UCHAR count) {
    RateElement e = {};
    e.Id = id;
    e.Length = count;
    std::memcpy(e.Rates, rates, count);
    return e;
}

// Step 3: the factory address; it becomes the station's address unless the
// registry gave one.
void readFactoryAddress(AdapterContext* a) {
    const ULONG low = readRegister(a, 0x908);
    const ULONG high = readRegister(a, 0x90C);
    for (int i = 0; i < 4; ++i) a->FactoryAddress[i] = static_cast<UCHAR>(low >> (8 * i));
    a->FactoryAddress[4] = static_cast<UCHAR>(high);
    a->FactoryAddress[5] = static_cast<UCHAR>(high >> 8);
    bool noAddress = true;
    for (UCHAR b : a->PermanentAddress) noAddress = noAddress && b == 0;
    if (noAddress) std::memcpy(a->PermanentAddress, a->FactoryAddress, 6);
}

// Step 6: the fields of the configuration word.
void applyConfigWord(AdapterContext* a) {
    const ULONG w = a->ConfigWord = readRegister(a, 0x904);
    a->LinkLedBits = (w & kLinkLedOnBit8) ? 0x100 : 0x200;
    a->PowerCalRegValid = (w & kPowerCalCopy) ? 1 : 0;
    a->TrafficMixState = (w & kTrafficMixOn) ? 0 : 4;
    a->ChannelTweakEnable = (w & kChannelTweakOn) ? 1 : 0;
    a->LedMode = (w >> 20) & 0x3;
    if (w & kLedBlinkFromWord) {
        a->LedOnPeriods = static_cast<UCHAR>((w >> 25) & 0x3);
        a->LedOffPeriods = static_cast<UCHAR>((w >> 27) & 0x3);
        a->LinkLedPolarity = static_cast<UCHAR>((w >> 29) & 0x1);
    } else {
        a->LedOnPeriods = 2;
        a->LedOffPeriods = 1;
        a->LinkLedPolarity = 0;
    }
    a->PowerOffset = 8;
    if (a->LedMode == 2) Hw_WriteRegisterRetry(a, kPhyPowerWord, 0x1F00, 0);
    if (a->LedMode == 3) Hw_WriteRegister(a, 0x644, 0x300);
    a->RfType = w & kRfTypeMask;
    if (a->RfType == 4 && (w & kType4IsType10)) a->RfType = 10;
}

// Steps 7 and 8: device type and band capability.
void applyRfType(AdapterContext* a) {
    const ULONG t = a->RfType;
    const bool type0 = t == 2 || t == 4 || t == 7 || t == 8 || t == 9 || t == 10 || t == 11 || t == 12 || t == 14;
    a->DeviceType = type0 ? 0 : 1;
    if (type0) {
        const ULONG options = readRegister(a, 0x90E) >> 8;
        a->Rf89CalSelect = options & 0x7;
        a->Rf89CalFlag = options & 0x80;
    }
    const bool dual = isDualBand(t);
    a->BandCapability = dual ? 4 : 3;
    switch (a->DefaultWirelessMode) {
        case 1: case 3: a->BandCapability = 3; break;
        case 2: a->BandCapability = dual ? 2 : 3; break;
        case 4: a->BandCapability = dual ? 4 : 3; break;
        default: break;
    }
}

// Step 10: the soft access point's identity, and the authenticator's copies
// of the access point's address.
void setSoftApIdentity(AdapterContext* a) {
    SoftApSettings& ap = a->SoftApConfig;
    if (!ap.StoredSettings) {
        ap.SsidLength = a->SoftApDefaultSsidLength <= kSoftApSsidBytes ? a->SoftApDefaultSsidLength : kSoftApSsidBytes;
        std::memcpy(ap.Ssid, a->SoftApDefaultSsid, kSoftApSsidBytes);
        ap.PassphraseLength = a->SoftApDefaultPassphraseLength <= kSoftApPassphraseBytes
                                  ? a->SoftApDefaultPassphraseLength
                                  : kSoftApPassphraseBytes;
        std::memcpy(ap.Passphrase, a->SoftApDefaultPassphrase, kSoftApPassphraseBytes);
        std::memcpy(ap.Bssid, a->PermanentAddress, 6);
    }
    WlanBss* bss = a->AuthenticatorReady ? Auth_Globals().Context.Bss : nullptr;
    if (!bss) return;
    std::memcpy(bss->Address, ap.Bssid, 6);
    std::memcpy(bss->Bssid, ap.Bssid, 6);
    bss->Enable = 1;
    bss->Capability = static_cast<USHORT>(bss->Capability | 0x400);
    // The authenticator's own entry: the access point's address, the
    // access-point entry type and the ready flag (it sends nothing before).
    if (sibEntry* own = Auth_Globals().Context.OwnEntry) {
        std::memcpy(own->Mac, ap.Bssid, 6);
        own->EntryType = 1;
        own->StationFlags |= kSibStationReady;
    }
}

// Step 12: the home channel must be allowed in its band.
void settleHomeChannel(AdapterContext* a) {
    ULONG first = 0;
    bool allowed = false;
    if (a->IBSSNetworkType == 3) {
        const ULONG n = a->ChannelCount24 < kChannelList24Size ? a->ChannelCount24 : kChannelList24Size;
        if (n) first = a->ChannelList24[0];
        for (ULONG i = 0; i < n; ++i) allowed = allowed || a->ChannelList24[i] == a->IBSSChannelNumber;
        if (!allowed && n) a->IBSSChannelNumber = first;
    } else {
        const ULONG n = a->ChannelCount5 < kChannelList5Size ? a->ChannelCount5 : kChannelList5Size;
        if (n) first = a->ChannelList5[0].Channel;
        for (ULONG i = 0; i < n; ++i) allowed = allowed || a->ChannelList5[i].Channel == a->IBSSChannelNumber;
        if (!allowed && n) a->IBSSChannelNumber = first;
    }
    a->CurrentChannel = static_cast<UCHAR>(a->IBSSChannelNumber);
    a->BandMode = a->BandCapability == 2 ? 2 : 3;
    a->RequestedChannel = a->IBSSChannelNumber;
    a->RequestedBand = a->BandMode;
}

// Step 13: a full initialisation of the RF front end on the first channel
// of the band's list.
void tuneFirstChannel(AdapterContext* a) {
    ULONG channel = 0;
    if (a->BandMode == 3) {
        if (a->ChannelCount24) channel = a->ChannelList24[0];
    } else if (a->ChannelCount5) {
        channel = a->ChannelList5[0].Channel;
    }
    Rf_InitHook(a);
    Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 0);
}

// Step 21: the rates the station may send at. A fixed rate that is no rate
// of the rate-index table leaves every rate allowed.
void setAllowedRates(AdapterContext* a) {
    const UCHAR fixed = a->Rate ? Mgt_RateToRateIndex(static_cast<UCHAR>(a->Rate), 0) : kRateIndices;
    if (a->Rate == 0 || fixed >= kRateIndices) {
        for (UCHAR i = 0; i < kRateIndices; ++i) a->AllowedRateList[i] = i;
        a->AllowedRateCount = kRateIndices;
    } else {
        a->AllowedRateList[0] = fixed;
        a->AllowedRateCount = 1;
    }
}

// Steps 27 and 29: start values of the run-time fields.
void seedRunTimeFields(AdapterContext* a) {
    a->InterruptMask = 0x4F;
    a->TxSequenceTestSwitch = 0;
    a->SweepLastLength = 0xFFFF;
    a->OidStatusWord = 1;
    a->PortOpen = 0;
    a->GroupKeySet = 0;
    a->MicFailureCount = 0;
    a->MicFailureWindow = 0;
    a->CountermeasureHoldoff = 0;
    a->AntennaSwitchBaseband = 1;
    a->MinDiversitySamples = 2;
    a->OfdmQualityThreshold = a->NiceSQThr;
    a->Type13RadioOptions = 4;
    a->FlashFamily = 0xFF;
    a->ScanCursor = 0;
    a->ScanBusy = 0;
    a->DataRateIndex = 11;
    a->ApProtectionLimit = 3;
    a->AvgSignalWeightLog = 5;
    a->RxGainThreshold = 58;
    a->MinSignalSamples = 2;
    a->RxGainPeriod = 30;
    a->RxGainEnable = 3;
    a->ConnectedScanThreshold = 200;
    a->ConnectedScanPeriodLimit = 10;
    a->RxGainState = 2;
    a->RxGainState89 = 2;
    a->TxRateCap = 11;
    a->ConnectIndicationSuppressed = 0;
    a->GroupMicFailureSeen = 0;
    std::memset(a->MicFailureRecordRest, 0, sizeof a->MicFailureRecordRest);
    a->AvgSignal = 48;
    a->TrafficBackoffLower = 30000;
    a->TrafficBackoffUpper = 150000;
    a->IbssBssidSet = 0;
    a->Scanning = 0;
    a->BarkerPreambleSeen = 0;
}

// Step 32: with the switch polled, the radio stays off while it reads off.
void checkRadioSwitch(AdapterContext* a) {
    ULONG gpio = 0;
    if (!Hw_ReadRegisterRetry(a, kPhyPowerWord, &gpio, 0)) return;
    Hw_WriteRegisterRetry(a, kPhyPowerWord, gpio & ~0x100u, 0);
    gpio = 1;
    if (!Hw_ReadRegisterRetry(a, kPhyPowerWord, &gpio, 0)) return;
    if (!(gpio & 1)) {
        a->RadioSwitchOff = 1;
        Rf_RadioOff(a);
    }
}

// Step 35: the connection settings of the configuration block.
void clearConnectionSettings(AdapterContext* a) {
    a->AutoWpaEnterprise = 0;
    a->SecurityRotationIndex = 0;
    a->ProfileAutoSecurity = 0;
    a->NetworkEapAuth = 0;
    a->ProfileAttemptCount = 0;
    a->WepCipher = 0;
    a->WepAuthAlternate = 0;
    a->WepKeysPresent = 0;
    a->SecurityRotationPrevious = 0;
    a->SecurityRotationAdvance = 0;
    a->WepOpenNext = 0;
}

}  // namespace

BOOLEAN Hw_InitializeMacHardware(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    // 1-3. Register gate, firmware page, factory address.
    a->RegisterAccessEnabled = 1;
    ULONG word = 0;
    Hw_ReadRegisterRetry(a, kFirmwareBaseWord, &word, 0);
    a->FirmwareRegisterBase = static_cast<USHORT>(word);
    readFactoryAddress(a);

    // 4-5. Baseband defaults, region.
    Hw_WriteRegister(a, 0x418, 0);
    Rf_InitBasebandDefaults(a);
    if (a->RegistryCountry[0] == 255)
        a->RegionCode = static_cast<USHORT>(readRegister(a, 0x900) >> 16);
    else
        a->RegionCode = Rf_LookupCountryRegDomain(a->RegistryCountry);
    Rf_ApplyRegionTweak(a, 0);

    // 6-8. Configuration word, RF type, band capability.
    applyConfigWord(a);
    applyRfType(a);

    // 9-11. Calibration, access-point settings, channel lists.
    a->TxPowerOverride = 0;
    Rf_ReadEepromCalibration(a);
    Hw_ReadEepromStrings(a);
    setSoftApIdentity(a);
    Rf_BuildRegionChannelLists(a);

    // 12-14. Home channel and the first tuning.
    settleHomeChannel(a);
    tuneFirstChannel(a);
    a->JoinedEntryIndex = 0xFF;

    // 15-18. Key cache, MAC control, mode, thresholds, back-off, retries.
    Hw_WriteRegister(a, 0x700, 2);
    a->KeyCacheMode = 2;
    Hw_WriteRegister(a, 0x690, 0x80);
    Hw_WriteRegister(a, 0x658, 0x100);
    Hw_WriteRegister(a, 0x47C, 0x70);
    Hw_WriteRegister(a, 0x500, 0x10000000);
    Hw_WriteRegister(a, 0x508, 0x30000808);
    a->OperatingMode = 1;
    a->AuthMode = 2;
    a->FragmentThresholdInUse = a->FragmentThreshold;
    a->RtsThresholdInUse = a->RTSCTSThreshold;
    a->BackoffWord[0] = kBackoffWord;
    a->BackoffWord[1] = kBackoffWord;
    a->BackoffWord[2] = kBackoffWordBeacon;
    Mgt_SetBackoffRegisters(a, kBackoffWord);
    Hw_WriteRegister(a, 0xB28, 0x02020202);
    Hw_WriteRegister(a, 0x640, 0x640);
    a->EncryptionMode = 0;
    Hw_WriteRegister(a, 0x678, 0);
    Hw_WriteRegister(a, 0x624, 0);
    Hw_WriteRegister(a, 0x628, 0x80000000);

    // 19-22. OFDM permission, rate sets, allowed rates, desired SSID.
    const UCHAR gMode = static_cast<UCHAR>(readRegister(a, 0xF01));
    a->GModeEnabled = a->GModeCapable = gMode;
    Hw_WriteRegister(a, 0x674, gMode ? 0 : 0x10000);
    a->DefaultSupportedRates = rateElement(1, kSupportedRates, sizeof kSupportedRates);
    a->DefaultExtendedRates = rateElement(50, kExtendedRates, sizeof kExtendedRates);
    a->SupportedRatesElement = a->DefaultSupportedRates;
    a->ExtendedRatesElement = a->DefaultExtendedRates;
    Hw_WriteRegister(a, 0x630, readRegister(a, 0x630) | 1);
    Hw_WriteRegister(a, 0x634, 0x150F);
    setAllowedRates(a);
    Hw_WriteRegister(a, 0x680, 0xA4);
    std::memset(a->DesiredSsid, 0, sizeof a->DesiredSsid);

    // 23. The beacon-register lock and the configuration worker's event.
    KeInitializeEvent(&a->BeaconRegisterLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&a->ConfigEvent, NotificationEvent, FALSE);

    // 24-26. Beacon timing, capability, BSSID and own address, timing registers.
    Hw_WriteRegister(a, 0x520, kBeaconIntervalTu);
    const UCHAR interval[2] = {static_cast<UCHAR>(kBeaconIntervalTu), static_cast<UCHAR>(kBeaconIntervalTu >> 8)};
    Mgt_SetBeaconInterval(a, interval);
    a->CapabilityInfo = a->VX80211HSupport ? 0x0520 : 0x0420;
    std::memset(a->CurrentBssid, 0, sizeof a->CurrentBssid);
    Hw_WriteRegister(a, 0x618, 0);
    Hw_WriteRegister(a, 0x61C, 0);
    const UCHAR* own = a->PermanentAddress;
    Hw_WriteRegister(a, 0x610, static_cast<ULONG>(own[0]) | static_cast<ULONG>(own[1]) << 8 |
                                   static_cast<ULONG>(own[2]) << 16 | static_cast<ULONG>(own[3]) << 24);
    Hw_WriteRegister(a, 0x614, static_cast<ULONG>(own[4]) | static_cast<ULONG>(own[5]) << 8);
    Hw_WriteRegister(a, 0x504, 0);
    Hw_WriteRegister(a, 0x520, kBeaconIntervalTu);
    Hw_WriteRegister(a, 0x524, 95);
    Hw_WriteRegister(a, 0x51C, 0);
    Hw_WriteRegister(a, 0x620, 0x00F00401);
    Hw_WriteRegister(a, 0x66C, 0);
    Hw_WriteRegister(a, 0x63C, 0x114);
    Hw_WriteRegister(a, 0x804, 0x408);

    // 27-29. Start values; receive rate, band word, own ERP element.
    seedRunTimeFields(a);
    a->RxRateIndex = ((a->GModeEnabled || a->Use_G_Mode_in_Usb1_1 == 1) && !a->BOnlyMode) ? 11 : 3;
    Hw_WriteRegister(a, 0x638, 0x30000);
    a->OwnErpElement[0] = 42;
    a->OwnErpElement[1] = 1;
    a->OwnErpElement[2] = 0;

    // 30-32. The software switch, the PHY power word, the hardware switch.
    if (a->Radio == 1) Rf_RadioOff(a);
    if (a->LedMode == 1) {
        if (a->Radio == 0)
            Rf_PhyOn(a);
        else
            Rf_PhyOff(a);
    }
    a->DtJoinBudget = 4;
    if (a->RFSwitch) checkRadioSwitch(a);

    // 33-35. Power save, WMM defaults, connection settings.
    if (a->PSMode == 1) {
        a->PowerSaveActive = 1;
        a->AtimWindow = 5;
        a->PowerSaveHold = 0;
        Mgt_SetPreTbtt(a, static_cast<ULONG>(a->BeaconInterval) - 5);
    }
    Wmm_SetDefaultParams(a);
    Hw_WriteRegister(a, 0x648, 1);
    clearConnectionSettings(a);
    return TRUE;
}
