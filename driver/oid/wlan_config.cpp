// OID_MRD_WLAN_CONFIG: the wireless configuration block, a whole station
// profile in one set (transmit power, network, power mode, up to four WEP
// keys enciphered with Blowfish under a key text of the same block, security
// mode, preamble, WMM, the ad-hoc channel), ended by the SSID set; and the
// query that answers the block version the driver understands.
#include <array>
#include <cstring>
#include <span>

#include "driver/core/driver_services.h"
#include "driver/crypto/blowfish.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/ibss.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_private_status.h"
#include "driver/oid/oid_request.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/regulatory_tables.h"
#include "driver/phy/radio_switch.h"

namespace {

// Block layout (offsets in bytes).
constexpr ULONG kVersionAt = 0;
constexpr ULONG kKeyTextAt = 4;
constexpr ULONG kKeyTextBytes = 37;  // the text and its terminating zero
constexpr ULONG kSsidAt = 41;
constexpr ULONG kSsidLengthAt = 76;
constexpr ULONG kNetworkModeAt = 80;
constexpr ULONG kPowerModeAt = 84;
constexpr ULONG kKeysPresentAt = 88;
constexpr ULONG kKeyBlobAt = 96;
constexpr ULONG kKeyLengthAt = 176;
constexpr ULONG kDisconnectOnlyAt = 196;
constexpr ULONG kWmmAt = 344;
constexpr ULONG kAdHocMhzAt = 350;
constexpr ULONG kPreambleAt = 356;
constexpr ULONG kSecurityModeAt = 444;
constexpr ULONG kPowerCodeAt = 496;

constexpr ULONG kSsidRecordBytes = 36;
constexpr UCHAR kDefaultKeyEntry = 0x80;

// Cipher codes of the WEP key lengths.
constexpr UCHAR kWep40 = 2;
constexpr UCHAR kWep104 = 3;
constexpr UCHAR kWep128 = 5;

// The request bits a new profile replaces: what would connect, roam or
// deauthenticate with the old one. A pending halt, pipe reset, radar
// request or any other work of other threads stays posted.
constexpr ULONG kConnectionBits = RQ_CONNECT | RQ_DISCONNECT | RQ_ROAM | RQ_DEAUTHENTICATE;

// The smallest block of a version (3 or more).
ULONG minimumLength(ULONG version) {
    if (version == 3) return 440;
    if (version == 4) return 452;
    if (version == 5) return 500;
    return 504;
}

// Fields that lie beyond the buffer count as 0.
struct Block {
    const UCHAR* p;
    ULONG length;
    ULONG u32(ULONG at) const { return at + 4 <= length ? Oid_ReadLe32(p + at) : 0; }
    ULONG u16(ULONG at) const { return at + 2 <= length ? static_cast<ULONG>(p[at] | p[at + 1] << 8) : 0; }
    UCHAR byte(ULONG at) const { return at < length ? p[at] : 0; }
};

UCHAR cipherOfLength(ULONG length) {
    switch (length) {
        case 5: return kWep40;
        case 13: return kWep104;
        case 16: return kWep128;
        default: return 0;
    }
}

// The used dB value of a transmit power code: k = code / 2 - 7, unsigned.
ULONG powerOfCode(ULONG code) {
    const ULONG k = code / 2 - 7;
    switch (k) {
        case 0: return 14;
        case 1:
        case 2:
        case 3: return 13;  // 13.66, 13.33 and 13.0 dB, the fraction dropped
        case 4: return 12;
        case 6: return 10;
        case 7: return 9;
        case 8: return 8;
        case 10: return 5;
        case 11: return 3;
        case 13: return 0;
        default: return 14;  // 14.25 dB
    }
}

// The region's 5-GHz sub-band mask: 0x02 (36-48), 0x08 (52-64), 0x20
// (100-140), 0x80 (149-165), each set when the region's 5-GHz list holds the
// sub-band's first channel.
ULONG subBandMask5(const AdapterContext* a) {
    const RegionEntry& region = Rf_FindRegionEntry(a->RegionCode);
    ULONG mask = 0;
    for (ULONG i = 0; i < region.Count5 && i < 35; ++i) {
        switch (region.Channels5[i]) {
            case 36: mask |= 0x02; break;
            case 52: mask |= 0x08; break;
            case 100: mask |= 0x20; break;
            case 149: mask |= 0x80; break;
            default: break;
        }
    }
    return mask;
}

// The 5-GHz channel at position n among the sub-bands the region allows
// (a sub-band that is not allowed is neither counted nor skipped).
ULONG channelOfPosition5(const AdapterContext* a, LONG n) {
    constexpr UCHAR kChannels5[24] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                      116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};
    constexpr UCHAR kMask[4] = {0x02, 0x08, 0x20, 0x80};
    constexpr LONG kCount[4] = {4, 4, 11, 4};
    const ULONG allowed = subBandMask5(a);
    LONG total = 0;
    LONG last = 0;
    for (ULONG band = 0; band < 4 && n > 0; ++band) {
        last = n;
        if (allowed & kMask[band]) {
            n -= kCount[band];
            if (n > 0) total += kCount[band];
        }
    }
    total += last;
    return total >= 1 && total <= 24 ? kChannels5[total - 1] : 36;
}

// Step 12: the ad-hoc channel from its frequency in MHz.
void applyAdHocChannel(AdapterContext* a, ULONG mhz) {
    ULONG channel = 11;
    ULONG networkType = 3;
    if (mhz > 0 && mhz <= 2484) {
        channel = mhz == 2484 ? 14 : (mhz - 2412) / 5 + 1;
    } else if (mhz > 2484) {
        networkType = 2;
        const LONG f = static_cast<LONG>(mhz);
        const LONG n = f > 4000 && f < 5000 ? (f - 4000) / 5 : (f - 5000) / 5;
        channel = channelOfPosition5(a, n);
    }
    if (channel == 0) {
        channel = 11;
        networkType = 3;
    }
    a->IBSSChannelNumber = channel;
    a->IBSSNetworkType = networkType;
    a->RequestedChannel = static_cast<UCHAR>(channel);
    a->RequestedBand = networkType;
    if (channel >= 200) return;
    if (a->OperatingMode == 3) {
        a->BandMode = networkType;
        Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 1);
    } else if (a->OperatingMode == 4) {
        Mgt_SendNotification(a, RQ_AP_SET_CHANNEL);
    } else {
        Mgt_SendNotification(a, RQ_SET_CHANNEL);
        Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 1);
    }
}

// Step 7: deciphers and installs the keys of the lengths the hardware takes
// (5, 13, 16); a key of another length is skipped whole, so no length from
// the block ever sizes a copy.
void installKeys(AdapterContext* a, const Block& b) {
    for (UCHAR i = 0; i < 4; ++i) {
        const ULONG length = b.byte(kKeyLengthAt + 4u * i);
        const UCHAR cipher = cipherOfLength(length);
        if (!cipher) continue;
        std::array<UCHAR, 16> blob{};
        std::memcpy(blob.data(), b.p + kKeyBlobAt + 16u * i, blob.size());
        std::array<UCHAR, 16> key{};
        Mgt_DecryptKeyBlob(a, blob, length, key);
        std::memcpy(a->WepKeyTable + length * i, key.data(), length);
        Oid_SetEncryptionMode(a, cipher);
        Oid_InstallHwKey(a, kDefaultKeyEntry, cipher, i, std::span<const UCHAR>(key.data(), length));
        a->WepCipher = cipher;
        vx::cryptoWipe(key.data(), key.size());
        vx::cryptoWipe(blob.data(), blob.size());
    }
}

// Step 8: the security mode.
void applySecurityMode(AdapterContext* a, ULONG mode) {
    const bool keys = a->WepKeysPresent == 1;
    switch (mode) {
        case 1:
            a->AuthMode = 0;
            a->EncryptionStatus = keys ? 0 : 1;
            a->EncryptionMode = keys ? a->WepCipher : 0;
            a->AutoWpaEnterprise = 0;
            break;
        case 2:
            if (!keys) break;
            a->AuthMode = 1;
            a->EncryptionStatus = 0;
            a->EncryptionMode = a->WepCipher;
            a->AutoWpaEnterprise = 0;
            break;
        case 3:
            a->WepAuthAlternate = 1;
            a->AuthMode = 0;
            a->WepOpenNext = 1;
            break;
        case 8: a->AutoWpaEnterprise = 1; break;
        case 9:
            a->AuthMode = 4;
            a->AutoWpaEnterprise = 0;
            break;
        default: break;
    }
}

// Step 9: the power mode.
void applyPowerMode(AdapterContext* a, ULONG mode) {
    if (mode == 0) {
        a->PowerSaveActive = 0;
        a->PowerSaveHold = 0;
        a->PowerSaveMaxSaving = 0;
        a->AtimWindow = 0;
        Rf_RadioOn(a);
    } else {
        a->PowerSaveActive = 1;
        a->AtimWindow = 5;
        a->PowerSaveMaxSaving = mode == 1 ? 1 : 0;
    }
    Mgt_SetPreTbtt(a, static_cast<ULONG>(a->BeaconInterval) - 10);
}

// Step 10: the network mode; true for an ad-hoc profile.
bool applyNetworkMode(AdapterContext* a, ULONG mode) {
    if (mode == 0 || mode == 2) {
        if (a->MicFailureCount) {
            a->MicFailureCount = 0;
            a->MicFailureWindow = 0;
        }
        a->WlanConfigAdHoc = 1;
        Mgt_SetOperatingMode(a, 0);
        Mgt_JoinOrStartIbss(a);
        ULONG upMs = 0;
        NdisGetSystemUpTime(&upMs);
        a->WlanConfigAdHocStart = upMs / 1000;
        return true;
    }
    if (mode == 1) {
        a->WlanConfigAdHoc = 0;
        Mgt_SetOperatingMode(a, 1);
    }
    return false;
}

// The checks made before anything changes.
bool acceptable(const Block& b) {
    if (b.length < 4) return false;
    const ULONG version = b.u32(kVersionAt);
    if (version < 3 || b.length < minimumLength(version)) return false;
    if (b.u32(kSsidLengthAt) > kMaxSsidBytes) return false;
    const UCHAR* text = b.p + kKeyTextAt;
    const void* end = std::memchr(text, 0, kKeyTextBytes);
    if (!end) return false;
    // Keys cannot be deciphered without a key text.
    if (text[0] == 0 && b.byte(kKeysPresentAt) == 1) return false;
    return true;
}

}  // namespace

void Oid_ApplyTxPowerCode(AdapterContext* adapter, ULONG code) {
    const ULONG v = powerOfCode(code);
    adapter->TxPowerOffset = static_cast<USHORT>(v * 8);
    adapter->TxPowerBackoff = static_cast<USHORT>(v * 4);
    Rf_ApplyChannelTxPower(adapter, adapter->CurrentChannel);
}

NDIS_STATUS Oid_SetWlanConfig(const OidRequestArgs& r) {
    const Block b{Oid_Bytes(r), Oid_Length(r)};
    if (!acceptable(b)) return NDIS_STATUS_NOT_ACCEPTED;
    AdapterContext* a = r.Adapter;
    *r.BytesDone = b.length;

    // Step 2: transmit power.
    Oid_ApplyTxPowerCode(a, b.u32(kPowerCodeAt));

    // Step 3: the old profile's connection requests are withdrawn and a
    // disconnect is asked for; other pending requests stay. The profile's
    // own connect (or disconnect) is posted once the profile is in place.
    Mgt_ClearNotification(a, kConnectionBits);
    InterlockedOr(&a->MgmtRequestFlags, RQ_DISCONNECT);
    const UCHAR disconnectOnly = b.byte(kDisconnectOnlyAt);

    // Step 4: the association exchange's automatic modes start afresh.
    a->ProfileAutoSecurity = 1;
    a->SecurityRotationIndex = 0;
    a->SecurityRotationPrevious = 0;
    a->SecurityRotationAdvance = 1;
    a->ProfileAttemptCount = 0;
    a->WlanConfigApplied = 1;
    a->WlanConfigFirstAttempt = 1;

    // Step 5: the configured SSID and the disconnect-only byte.
    const ULONG ssidLength = b.u32(kSsidLengthAt);
    std::memset(a->WlanConfigSsid, 0, sizeof a->WlanConfigSsid);
    std::memcpy(a->WlanConfigSsid, b.p + kSsidAt, ssidLength);
    a->WlanConfigSsidSet = 1;
    a->WlanConfigDisconnectOnly = disconnectOnly;
    a->NetworkEapAuth = disconnectOnly ? 1 : 0;

    // Step 6: the Blowfish schedule from the key text.
    const ULONG textLength = static_cast<ULONG>(std::strlen(reinterpret_cast<const char*>(b.p + kKeyTextAt)));
    if (textLength) vx::blowfishSetKey(&a->KeyBlobSchedule, b.p + kKeyTextAt, textLength);

    // Step 7: the WEP keys.
    const UCHAR keysPresent = b.byte(kKeysPresentAt);
    if (keysPresent == 1) installKeys(a, b);

    // Step 8: the security mode.
    a->SecurityMode = b.u32(kSecurityModeAt);
    a->WepAuthAlternate = 0;
    a->WepKeysPresent = keysPresent;
    applySecurityMode(a, a->SecurityMode);

    // Steps 9-13: power mode, network mode, preamble, ad-hoc channel, WMM.
    applyPowerMode(a, b.u32(kPowerModeAt));
    const bool adHoc = applyNetworkMode(a, b.u32(kNetworkModeAt));
    a->PreambleMode = b.byte(kPreambleAt) == 0 ? 1 : 2;
    if (adHoc) applyAdHocChannel(a, b.u16(kAdHocMhzAt));
    a->WMMQosSupport = b.byte(kWmmAt) ? 1 : 0;
    a->ConnectAttempts = 0;

    Mgt_SendNotification(a, disconnectOnly ? RQ_DISCONNECT : RQ_CONNECT);

    // Step 14: the SSID, through the guard of the standard sets.
    UCHAR record[kSsidRecordBytes] = {};
    Oid_WriteLe32(record, ssidLength);
    std::memcpy(record + 4, b.p + kSsidAt, ssidLength);
    ULONG read = 0;
    ULONG needed = 0;
    return Oid_ProcessSet(a, OID_802_11_SSID, record, kSsidRecordBytes, &read, &needed);
}

void Oid_QueryWlanConfig(const OidRequestArgs& r, QueryAnswer& answer) {
    answer.Direct = true;
    if (!r.Buffer) {
        answer.Status = NDIS_STATUS_NOT_ACCEPTED;
        return;
    }
    const ULONG length = r.Length;
    if (length < 440) {
        Oid_QueryRefused(r, 508, answer);
        return;
    }
    ULONG version = 3;
    ULONG size = 440;
    if (length >= 508) {
        version = 7;
        size = 508;
    } else if (length >= 504) {
        version = 6;
        size = 504;
    } else if (length >= 500) {
        version = 5;
        size = 500;
    } else if (length >= 452) {
        version = 4;
        size = 452;
    }
    UCHAR* out = Oid_Bytes(r);
    std::memset(out, 0, size);
    Oid_WriteLe32(out, version);
    Oid_QueryWritten(r, size, answer);
}
