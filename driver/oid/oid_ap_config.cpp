// The access-point configuration OIDs: the start and stop record of
// OID_QRW_AP_CONFIG (and its mirror), the two start records it builds on,
// the operation-mode, station-list, region and channel-list answers. Every
// record is checked whole before anything changes.
#include "driver/oid/oid_ap_config.h"

#include <cstring>
#include <span>

#include "driver/ap/ap_mac_filter.h"
#include "driver/core/adapter_context.h"
#include "driver/core/register_access.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/core/pending_parts.h"
#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_request.h"
#include "driver/phy/channel_lists.h"
#include "driver/phy/channel_setting.h"

namespace {

// Turns fixed-layout records from the caller into adapter state, register writes and management
// notifications, and reads adapter state back for queries. The configuration record is not applied
// directly: setApConfig translates it into a start record on the stack and sends that through
// Oid_ProcessSet as kOidApStart, the OID that setApStart serves. setApBasicStart is a separate
// path that sets the operating mode itself. The record sets run a length test, then a check
// function, then the take helpers, which rely on the checked lengths and indexes. The filter table
// and the station list are accessed under AdapterLock.
constexpr ULONG kSsidMax = 32;
constexpr ULONG kPassphraseMax = 64;
constexpr ULONG kWepKeySlotBytes = 16;     // a key slot of the configuration record
// Encryption codes of the configuration record. They are not the codes of the start record on the
// next line: 0 means no encryption here but WEP there, and 1 is the reverse. setApConfig
// translates between the two.
constexpr UCHAR kEncNone = 0, kEncWep = 1, kEncWpa2Aes = 3, kEncWpaTkip = 5;
constexpr UCHAR kStatusWep = 0, kStatusNone = 1, kStatusTkip = 4, kStatusAes = 6;
constexpr UCHAR kAuthOpen = 0, kAuthShared = 1, kAuthWpaPsk = 4, kAuthWpa2Psk = 7;
constexpr UCHAR kHwKeyFlags = 0x80;
constexpr ULONG kLedRegister = 0x85C0;
constexpr ULONG kKeyCacheRegister = 0x700;
constexpr ULONG kOwnAddressLow = 0x610;
constexpr ULONG kOwnAddressHigh = 0x614;
constexpr USHORT kBasicStartBeaconInterval = 13;
// One count byte and room for 20 channels.
constexpr ULONG kChannelAnswer24 = 21;
// The 21 bytes of the 2.4-GHz answer, then a second count byte and room for 35 channels: 21 + 1 +
// 35 = 57.
constexpr ULONG kChannelAnswerBoth = 57;
constexpr ULONG kChannels5Max = 35;
constexpr ULONG kStationTableAnswer = kApStationTableOffset + kApStationListBytes;

ULONG le32(const UCHAR* p) { return Oid_ReadLe32(p); }
USHORT le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }

// The cipher code of a WEP key length; 0 for a length that is not one.
UCHAR wepCipher(ULONG length) {
    // The result goes both into EncryptionMode and to the hardware key cache. The check functions
    // use the 0 to refuse a record, so takeWepKeys never sees it.
    switch (length) {
        case 5: return 2;
        case 13: return 3;
        case 16: return 5;
        default: return 0;
    }
}


// ---- the start record (0xFFF50004, 0xFFF50000) ---------------------------

// A start record's values checked before anything is taken from it.
NDIS_STATUS checkStartRecord(const UCHAR* rec, bool basic) {
    // takeSsid copies this many bytes without a limit of its own, so the bound has to hold from
    // here on.
    if (le32(rec + kApStartSsidLength) > kSsidMax) return NDIS_STATUS_INVALID_DATA;
    // The two start OIDs signal WEP in different fields: the basic one by the word at 0x44, the
    // full one by the encryption byte, where 0 is WEP.
    const bool wep = basic ? le32(rec + kApStartWepOn) == 1 : rec[kApStartEncryption] == kStatusWep;
    if (wep) {
        if (wepCipher(le32(rec + kApStartWepKeyLength)) == 0) return NDIS_STATUS_INVALID_DATA;
        const USHORT index = le16(rec + kApStartKeyIndex);
        // The index is checked just for the full start, which subtracts 1 from it to get a
        // zero-based key number; an index of 0 would wrap to 255. The basic start does not read
        // it.
        if (!basic && (index < 1 || index > 4)) return NDIS_STATUS_INVALID_DATA;
    }
    // The basic start takes no passphrase, so the rest does not apply to it.
    if (basic) return NDIS_STATUS_SUCCESS;
    const UCHAR status = rec[kApStartEncryption];
    const UCHAR auth = rec[kApStartAuthMode];
    // A WPA passphrase is 8 to 63 characters or 64 hexadecimal digits.
    if ((status == kStatusTkip && auth == kAuthWpaPsk) || (status == kStatusAes && auth == kAuthWpa2Psk)) {
        if (!Ap_PassphraseUsable(rec + kApStartPassphrase, le32(rec + kApStartPassphraseLength)))
            return NDIS_STATUS_INVALID_DATA;
    }
    return NDIS_STATUS_SUCCESS;
}

void ledStep(AdapterContext* a) {
    if (a->LedMode == 2) Hw_WriteRegisterRetry(a, kLedRegister, 0, 0);
}

void clearPmkids(AdapterContext* a) {
    // Clears the cached PMKIDs together with their count and association state, so the count never
    // refers to entries of the previous network.
    std::memset(a->PmkidAssocState, 0, sizeof a->PmkidAssocState);
    a->PmkidCount = 0;
    std::memset(a->PmkidCache, 0, sizeof a->PmkidCache);
}

// Stores the SSID in the form of an 802.11 information element: element ID 0, the length, then the
// text. "lab" becomes 00 03 6C 61 62. The buffer is cleared first so that a shorter name leaves no
// tail of the old one. The length must already be checked to be at most 32.
void takeSsid(AdapterContext* a, const UCHAR* rec) {
    const ULONG n = le32(rec + kApStartSsidLength);
    std::memset(a->DesiredSsid, 0, sizeof a->DesiredSsid);
    a->DesiredSsid[0] = 0;
    a->DesiredSsid[1] = static_cast<UCHAR>(n);
    std::memcpy(a->DesiredSsid + 2, rec + kApStartSsid, n);
    a->UserDisassociated = 0;
}

// The channel of the record's frequency becomes the desired, working and
// current channel; the radio is tuned to it.
void takeChannel(AdapterContext* a, const UCHAR* rec) {
    // The record's frequency is in kHz. The lookup gives both the channel and its band, and the
    // two are stored in pairs below so that a channel number is not read against the wrong band.
    const OidChannel c = Oid_FrequencyToChannel(le32(rec + kApStartFrequency));
    a->IBSSChannelNumber = c.Channel;
    a->IBSSNetworkType = c.NetworkType;
    a->RequestedChannel = static_cast<UCHAR>(c.Channel);
    a->RequestedBand = c.NetworkType;
    a->CurrentChannel = static_cast<UCHAR>(c.Channel);
    a->BandMode = c.NetworkType;
    // A scan under way comes back to the new channel.
    a->HomeChannel = static_cast<UCHAR>(c.Channel);
    a->HomeBand = c.NetworkType;
    Rf_SetChannel(a, c.Channel, static_cast<UCHAR>(a->RfType), 1);
    // The notification depends on OperatingMode, so a caller that switches to soft-AP mode has to
    // do so before it calls takeChannel. A channel outside 1 to 199 raises none.
    if (c.Channel > 0 && c.Channel < 200 && a->OperatingMode == kModeSoftAp)
        Mgt_SendNotification(a, RQ_AP_SET_CHANNEL);
}

// The four WEP keys of the record, all of the record's one length, into
// the default-key table and the hardware key cache. The length is checked.
void takeWepKeys(AdapterContext* a, const UCHAR* rec) {
    const ULONG length = le32(rec + kApStartWepKeyLength);
    const UCHAR cipher = wepCipher(length);
    for (UCHAR i = 0; i < 4; ++i) {
        const UCHAR* key = rec + kApStartWepKeys + kApStartWepKeyStride * i;
        // The strides differ: the record keeps its keys 30 bytes apart, while the table packs them
        // by their actual length. With 13-byte keys, key 2 is read from 0x4C + 60 and stored at
        // offset 26. Code that reads the table has to use the same length.
        std::memcpy(a->WepKeyTable + length * i, key, length);
        a->LastKeyLength = static_cast<UCHAR>(length);
        a->EncryptionMode = cipher;
        Oid_SetEncryptionMode(a, cipher);
        Oid_InstallHwKey(a, kHwKeyFlags, cipher, i, std::span<const UCHAR>(key, length));
    }
    Hw_WriteRegister(a, kKeyCacheRegister, 1);
}

// The table and its byte count change together under AdapterLock, so a reader holding the lock
// does not find half of a new table. The 105 bytes run from 0xCC up to the filter mode byte at
// 0x135.
void takeFilter(AdapterContext* a, const UCHAR* rec) {
    a->Ap.FilterMode = rec[kApStartFilterMode];
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    std::memcpy(a->Ap.FilterTable, rec + kApStartFilterTable, kApStartFilterBytes);
    a->Ap.FilterByteCount = kApStartFilterBytes;
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

// Applies a full start record. It does not set the operating mode: setApConfig does that before it
// sends its record here. All tests that can refuse the record come before the first change to the
// adapter.
NDIS_STATUS setApStart(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kApStartRecordSize, &status)) return status;
    const UCHAR* rec = Oid_Bytes(r);
    status = checkStartRecord(rec, false);
    if (status != NDIS_STATUS_SUCCESS) return status;
    AdapterContext* a = r.Adapter;
    ledStep(a);
    a->AuthMode = rec[kApStartAuthMode];
    a->EncryptionStatus = rec[kApStartEncryption];
    clearPmkids(a);
    // A connect request still pending is withdrawn before the SSID is rewritten and raised again
    // afterwards, so it is not served with a half-written name.
    Mgt_ClearNotification(a, RQ_CONNECT);
    takeSsid(a, rec);
    Mgt_SendNotification(a, RQ_CONNECT);
    takeChannel(a, rec);
    // The interval comes from the adapter, since the start record has no field for it; setApConfig
    // stores its own value there beforehand. It is passed as two little-endian bytes: 100 becomes
    // 64 00.
    const UCHAR interval[2] = {static_cast<UCHAR>(a->BeaconInterval), static_cast<UCHAR>(a->BeaconInterval >> 8)};
    const UCHAR window[2] = {0, 0};
    Mgt_SetBeaconInterval(a, interval);
    Mgt_SetAtimWindow(a, window);
    a->Ap.HiddenSsid = rec[kApStartHidden];
    if (rec[kApStartEncryption] == kStatusNone) {
        a->EncryptionStatus = kStatusNone;
        a->EncryptionMode = 0;
        Oid_SetEncryptionMode(a, 0);
    } else if (rec[kApStartEncryption] == kStatusWep) {
        a->EncryptionStatus = kStatusWep;
        // The record counts keys from 1 and the adapter from 0, so index 3 selects key 2.
        // checkStartRecord has made sure that the index is 1 to 4.
        a->DefaultKeyIndex = static_cast<UCHAR>(le16(rec + kApStartKeyIndex) - 1);
        // The cipher code is not set in this branch because it depends on the key length;
        // takeWepKeys derives it.
        takeWepKeys(a, rec);
    } else if ((rec[kApStartEncryption] == kStatusTkip && rec[kApStartAuthMode] == kAuthWpaPsk) ||
               (rec[kApStartEncryption] == kStatusAes && rec[kApStartAuthMode] == kAuthWpa2Psk)) {
        const bool tkip = rec[kApStartEncryption] == kStatusTkip;
        a->EncryptionStatus = rec[kApStartEncryption];
        // TKIP gets cipher code 4 and AES code 1. These are EncryptionMode values, a numbering
        // apart from the 4 and 6 that EncryptionStatus holds.
        a->EncryptionMode = tkip ? 4 : 1;
        a->ApPassphraseLength = le32(rec + kApStartPassphraseLength);
        std::memcpy(a->ApPassphrase, rec + kApStartPassphrase, sizeof a->ApPassphrase);
        Oid_SetEncryptionMode(a, a->EncryptionMode);
        a->KeyStateWord |= 1;
        a->TxKeyIndex = 0;
        a->PortOpen = 1;
        a->GroupKeySet = 1;
        Ap_SetupAuthenticator(a);
    }
    Ap_BuildBeacon(a);
    takeFilter(a, rec);
    a->Ap.SpareOption = rec[kApStartSpareOption];
    a->ApRateOption[1] = 0;
    a->FragmentThresholdInUse = le32(rec + kApStartFragThreshold);
    a->RtsThresholdInUse = le32(rec + kApStartRtsThreshold);
    Oid_SetDone(r, kApStartRecordSize);
    return NDIS_STATUS_SUCCESS;
}

// Applies a start record that chooses WEP by the word at 0x44 and has no WPA branch. Unlike
// setApStart, it sets the operating mode and a fixed beacon interval itself, and it ends an
// existing connection.
NDIS_STATUS setApBasicStart(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kApStartRecordSize, &status)) return status;
    const UCHAR* rec = Oid_Bytes(r);
    status = checkStartRecord(rec, true);
    if (status != NDIS_STATUS_SUCCESS) return status;
    AdapterContext* a = r.Adapter;
    ledStep(a);
    // Comes before takeChannel, whose channel notification is sent just in soft-AP mode.
    Mgt_SetOperatingMode(a, kModeSoftAp);
    a->VXIBSSOpenAAllowChannel = 1;
    const UCHAR interval[2] = {static_cast<UCHAR>(kBasicStartBeaconInterval), 0};
    const UCHAR window[2] = {0, 0};
    Mgt_SetBeaconInterval(a, interval);
    Mgt_SetAtimWindow(a, window);
    takeChannel(a, rec);
    clearPmkids(a);
    Mgt_ClearNotification(a, RQ_CONNECT);
    // The old connection is reported as ended before its SSID is overwritten. Clearing
    // MediaConnected keeps a later request from reporting the same disconnect again.
    if (a->MediaConnected) {
        Mgt_SendNotification(a, RQ_DISCONNECT);
        a->MediaConnected = 0;
    }
    takeSsid(a, rec);
    Mgt_SendNotification(a, RQ_CONNECT | RQ_AP_DISASSOC_ALL);
    a->Ap.HiddenSsid = rec[kApStartHidden];
    a->Ap.SpareOption = rec[kApStartSpareOption];
    a->FragmentThresholdInUse = le32(rec + kApStartFragThreshold);
    a->RtsThresholdInUse = le32(rec + kApStartRtsThreshold);
    a->AuthMode = rec[kApStartAuthMode];
    a->PreambleMode = 1;
    if (le32(rec + kApStartWepOn) == 1) {
        takeWepKeys(a, rec);
    } else if (le32(rec + kApStartWepOn) == 0) {
        Oid_SetEncryptionMode(a, 0);
        a->EncryptionStatus = kStatusNone;
    }
    takeFilter(a, rec);
    Oid_SetDone(r, kApStartRecordSize);
    return NDIS_STATUS_SUCCESS;
}

// ---- the configuration record (0xFFA30001, 0xEEA30001) --------------------

NDIS_STATUS checkConfigRecord(const AdapterContext* a, const UCHAR* rec, bool mirror) {
    // The stop path of setApConfig reads no other field of the record, so a stop is accepted
    // whatever the rest holds.
    if (le32(rec + kApCfgStop) != 0) return NDIS_STATUS_SUCCESS;
    if (le32(rec + kApCfgSsidLength) > kSsidMax) return NDIS_STATUS_INVALID_DATA;
    const UCHAR encryption = rec[kApCfgEncryption];
    if (encryption == kEncWep) {
        const ULONG index = le32(rec + kApCfgKeyIndex);
        // Has to precede the length lookup, which uses index - 1 as an offset. Index 2 reads the
        // length at 0xAC + 4 = 0xB0; index 0 would reach outside the length table.
        if (index < 1 || index > 4) return NDIS_STATUS_INVALID_DATA;
        if (wepCipher(le32(rec + kApCfgWepKeyLengths + 4 * (index - 1))) == 0) return NDIS_STATUS_INVALID_DATA;
    }
    if (encryption == kEncWpa2Aes || encryption == kEncWpaTkip) {
        // The passphrase the start will use: the record's, or the soft-AP
        // configuration's for the mirror.
        const UCHAR* passphrase = mirror ? a->SoftApConfig.Passphrase : rec + kApCfgPassphrase;
        const ULONG length = mirror ? a->SoftApConfig.PassphraseLength : le32(rec + kApCfgPassphraseLength);
        // The length is compared first, so the helper is not called with a length beyond the
        // 64-byte field.
        if (length > kPassphraseMax || !Ap_PassphraseUsable(passphrase, length)) return NDIS_STATUS_INVALID_DATA;
    }
    // Applies whatever the encryption is, because setApConfig copies this length into the start
    // record even for an open or WEP access point.
    if (le32(rec + kApCfgPassphraseLength) > kPassphraseMax) return NDIS_STATUS_INVALID_DATA;
    return NDIS_STATUS_SUCCESS;
}

// MHz of the record's channel word: below 2412 a channel number.
ULONG channelMhz(ULONG word) {
    // Examples: 6 gives 2437, 14 gives 2484 because that channel lies off the 5-MHz grid, and 36
    // gives 5180. Channel 184 comes to 5920, above the limit below, and so becomes 4920, in the
    // 4.9-GHz range.
    if (word >= 2412) return word;
    if (word == 14) return 2484;
    if (word <= 13) return 2407 + 5 * word;
    ULONG mhz = 5000 + 5 * word;
    if (mhz > 5919) mhz -= 1000;
    return mhz;
}

// Sets the address in the adapter and in the hardware together, so the two agree. The registers
// take it with the first byte lowest: 02:11:22:33:44:55 gives 0x33221102 and 0x5544. The casts
// come before the shifts because a byte of 0x80 or more shifted by 24 would overflow a signed int.
void writeOwnAddress(AdapterContext* a, const UCHAR* address) {
    std::memcpy(a->PermanentAddress, address, 6);
    Hw_WriteRegister(a, kOwnAddressLow,
                     static_cast<ULONG>(address[0]) | static_cast<ULONG>(address[1]) << 8 |
                         static_cast<ULONG>(address[2]) << 16 | static_cast<ULONG>(address[3]) << 24);
    Hw_WriteRegister(a, kOwnAddressHigh, static_cast<ULONG>(address[4]) | static_cast<ULONG>(address[5]) << 8);
}

// Starts or stops the access point from a configuration record. For the mirror, the SSID, the
// passphrase and the own address come from SoftApConfig in the adapter, while channel, encryption,
// WEP keys and beacon settings still come from the caller's record.
NDIS_STATUS setApConfig(const OidRequestArgs& r, bool mirror) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kApConfigRecordSize, &status)) return status;
    const UCHAR* cfg = Oid_Bytes(r);
    status = checkConfigRecord(r.Adapter, cfg, mirror);
    if (status != NDIS_STATUS_SUCCESS) return status;
    AdapterContext* a = r.Adapter;
    Oid_SetDone(r, kApConfigRecordSize);
    if (a->Ap.MediaConnectPending && a->MediaConnected) {
        Mgt_SendNotification(a, RQ_DISCONNECT);
        a->MediaConnected = 0;
    }
    const bool stop = le32(cfg + kApCfgStop) != 0;
    // Has to run before the start record is processed, since that installs the new keys in the
    // same cache.
    Hw_ClearKeyCache(a, stop ? 1 : 0);

    if (stop) {
        a->MirrorApStarted = 0;
        a->StationModeEnabled = 1;
        a->RadioOwnerMode = 0;
        a->Ap.MediaConnectPending = 1;
        Mgt_SetOperatingMode(a, kModeInfrastructure);
        // Does not repeat the disconnect sent above: MediaConnected is already 0 if that branch
        // ran.
        if (a->MediaConnected) {
            Mgt_SendNotification(a, RQ_DISCONNECT);
            a->MediaConnected = 0;
        }
        // Undoes the address change that a mirror start makes further down.
        if (mirror) writeOwnAddress(a, a->FactoryAddress);
        return NDIS_STATUS_SUCCESS;
    }

    if (mirror) a->MirrorApStarted = 1;
    a->StationModeEnabled = 0;
    a->RadioOwnerMode = 1;
    a->RxSignal = 100;
    Mgt_SetOperatingMode(a, kModeSoftAp);
    const ULONG mhz = channelMhz(le32(cfg + kApCfgChannel));

    // Zeroed so that the fields not filled in below have a defined value: the SSID is not hidden
    // and the address filter is off.
    UCHAR rec[kApStartRecordSize] = {};
    // The start record wants kHz: channel 6 is 2437 MHz and is written as 2437000.
    Oid_WriteLe32(rec + kApStartFrequency, mhz * 1000);
    if (mirror) {
        // checkConfigRecord looks at the SSID length of the caller's record, not at the one in
        // SoftApConfig, so the mirror's length is limited here to fit the 32-byte field.
        const ULONG n = a->SoftApConfig.SsidLength <= kSsidMax ? a->SoftApConfig.SsidLength : kSsidMax;
        std::memcpy(rec + kApStartSsid, a->SoftApConfig.Ssid, n);
        Oid_WriteLe32(rec + kApStartSsidLength, n);
    } else {
        std::memcpy(rec + kApStartSsid, cfg + kApCfgSsid, kSsidMax);
        Oid_WriteLe32(rec + kApStartSsidLength, le32(cfg + kApCfgSsidLength));
    }
    // 2346 and 2347 are the usual 802.11 maximum values, which in effect leave fragmentation and
    // RTS unused.
    Oid_WriteLe32(rec + kApStartFragThreshold, 2346);
    Oid_WriteLe32(rec + kApStartRtsThreshold, 2347);
    const UCHAR encryption = cfg[kApCfgEncryption];
    const bool shared = cfg[kApCfgWepAuth] == 2;
    // Translates the encryption code into the NDIS pair of encryption and authentication: 0
    // becomes 1 with open, 1 becomes 0 with open or shared, 5 becomes 4 with WPA-PSK and 3 becomes
    // 6 with WPA2-PSK.
    switch (encryption) {
        case kEncNone:
            rec[kApStartEncryption] = kStatusNone;
            rec[kApStartAuthMode] = kAuthOpen;
            a->SecurityMode = 1;
            break;
        case kEncWep:
            rec[kApStartEncryption] = kStatusWep;
            rec[kApStartAuthMode] = shared ? kAuthShared : kAuthOpen;
            a->SecurityMode = shared ? 2 : 1;
            break;
        case kEncWpaTkip:
            rec[kApStartEncryption] = kStatusTkip;
            rec[kApStartAuthMode] = kAuthWpaPsk;
            a->SecurityMode = 5;
            break;
        case kEncWpa2Aes:
            rec[kApStartEncryption] = kStatusAes;
            rec[kApStartAuthMode] = kAuthWpa2Psk;
            a->SecurityMode = 7;
            break;
        default:
            rec[kApStartEncryption] = encryption;
            rec[kApStartAuthMode] = cfg[kApCfgWepAuth];
            break;
    }
    if (encryption == kEncWep) {
        const ULONG index = le32(cfg + kApCfgKeyIndex);
        const ULONG length = le32(cfg + kApCfgWepKeyLengths + 4 * (index - 1));
        // The key keeps its number but changes its stride. Key 2 moves from 0x6C + 16 = 0x7C to
        // 0x4C + 30 = 0x6A.
        std::memcpy(rec + kApStartWepKeys + kApStartWepKeyStride * (index - 1),
                    cfg + kApCfgWepKeys + kWepKeySlotBytes * (index - 1), length);
        Oid_WriteLe32(rec + kApStartWepKeyLength, length);
        Oid_WriteLe16(rec + kApStartKeyIndex, static_cast<uint16_t>(index));
    }
    if (mirror) {
        const ULONG n = a->SoftApConfig.PassphraseLength <= kPassphraseMax ? a->SoftApConfig.PassphraseLength
                                                                          : kPassphraseMax;
        std::memcpy(rec + kApStartPassphrase, a->SoftApConfig.Passphrase, n);
        Oid_WriteLe32(rec + kApStartPassphraseLength, n);
    } else {
        std::memcpy(rec + kApStartPassphrase, cfg + kApCfgPassphrase, kPassphraseMax);
        Oid_WriteLe32(rec + kApStartPassphraseLength, le32(cfg + kApCfgPassphraseLength));
    }

    a->DtimPeriod = static_cast<UCHAR>(le32(cfg + kApCfgDtimPeriod));
    // A beacon interval of 0 would stop the beacons: the one in force stays.
    if (le16(cfg + kApCfgBeaconInterval) != 0) a->BeaconInterval = le16(cfg + kApCfgBeaconInterval);
    switch (le32(cfg + kApCfgPreamble)) {
        case 0: a->PreambleMode = 1; break;
        case 1: a->PreambleMode = 2; break;
        default: a->PreambleMode = 3; break;
    }
    // The order of the tests decides: a wireless mode of 4 wins whatever the channel. The last
    // branch is reached just by the mirror with a channel above 2484 MHz, such as channel 36 at
    // 5180.
    if (le32(cfg + kApCfgWirelessMode) == 4) {
        a->Ap.WirelessMode = 3;
        a->BandCapability = 3;
        a->IBSSNetworkType = 3;
    } else if (mhz <= 2484 || !mirror) {
        a->Ap.WirelessMode = 1;
        a->BandCapability = 3;
        a->IBSSNetworkType = 3;
    } else {
        a->Ap.WirelessMode = 4;
        a->BandCapability = 2;
        a->IBSSNetworkType = 2;
    }
    if (mirror) writeOwnAddress(a, a->SoftApConfig.Bssid);
    // The nested request counts into these locals. The caller's counts thus keep the 284 bytes of
    // the configuration record set above, not the 384 of the start record.
    ULONG read = 0;
    ULONG needed = 0;
    return Oid_ProcessSet(a, kOidApStart, rec, sizeof rec, &read, &needed);
}

// ---- queries ----------------------------------------------------------------

void stationList(const OidRequestArgs& r, QueryAnswer& answer) {
    // Oid_QueryRefused handles the size needed, and the status is then replaced because this OID
    // reports INVALID_LENGTH for a short buffer. The order of the two matters.
    if (Oid_Length(r) < kApListAnswerSize) {
        Oid_QueryRefused(r, kApListAnswerSize, answer);
        answer.Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    AdapterContext* a = r.Adapter;
    // The list is copied to the stack so that the spin lock, which raises the IRQL, is held just
    // for the copy and not while the answer is formatted.
    UCHAR work[kApStationListBytes] = {};
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Ap_GetStationList(a, work, sizeof work);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    ULONG upTime = 0;
    NdisGetSystemUpTime(&upTime);
    UCHAR* out = Oid_Bytes(r);
    ULONG count = 0;
    for (ULONG i = 0; i < kApStationListEntries; ++i) {
        const UCHAR* entry = work + 12 * i;
        // A first byte of 1 marks a slot in use; other slots are passed over and not counted.
        if (entry[0] != 1) continue;
        UCHAR* rec = out + kApListRecords + kApListRecordSize * i;
        std::memcpy(rec + kApListMac, entry + 1, 6);
        Oid_WriteLe32(rec + kApListAid, entry[7]);
        // Both times are kept in milliseconds and reported in whole seconds, rounded down: 12500
        // becomes 12.
        Oid_WriteLe32(rec + kApListAssocTime, le32(entry + 8) / 1000);
        Oid_WriteLe32(rec + kApListUpTime, upTime / 1000);
        ++count;
    }
    Oid_WriteLe32(out + kApListCount, count);
    Oid_QueryWritten(r, kApListAnswerSize, answer);
}

// Hands out the raw 12-byte entries without reformatting them. They are written straight into the
// caller's buffer under the lock, and the length reported is that of the whole buffer, even when
// it is longer than the minimum.
void stationTable(const OidRequestArgs& r, QueryAnswer& answer) {
    const ULONG length = Oid_Length(r);
    if (length < kStationTableAnswer) {
        Oid_QueryRefused(r, kStationTableAnswer, answer);
        answer.Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    std::memset(out + kApStationTableOffset, 0, length - kApStationTableOffset);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Ap_GetStationList(a, out + kApStationTableOffset, length - kApStationTableOffset);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    Oid_QueryWritten(r, length, answer);
}

void channelLists(const OidRequestArgs& r, QueryAnswer& answer, bool both) {
    const ULONG needed = both ? kChannelAnswerBoth : kChannelAnswer24;
    if (Oid_QueryTooShort(r, needed, answer)) return;
    const AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    std::memset(out, 0, needed);
    // The count is limited to the 20 bytes that follow it, so a longer list is cut and cannot run
    // into the 5-GHz part. With 11 channels, byte 0 is 11, bytes 1 to 11 hold the numbers and the
    // others stay 0.
    const ULONG n24 = a->ChannelCount24 < kChannelAnswer24 - 1 ? a->ChannelCount24 : kChannelAnswer24 - 1;
    out[0] = static_cast<UCHAR>(n24);
    for (ULONG i = 0; i < n24; ++i) out[1 + i] = static_cast<UCHAR>(a->ChannelList24[i]);
    if (both) {
        const ULONG n5 = a->ChannelCount5 < kChannels5Max ? a->ChannelCount5 : kChannels5Max;
        // The second list starts at a fixed place, count at byte 21 and channels from byte 22,
        // however many 2.4-GHz channels there are.
        out[kChannelAnswer24] = static_cast<UCHAR>(n5);
        for (ULONG i = 0; i < n5; ++i) out[kChannelAnswer24 + 1 + i] = static_cast<UCHAR>(a->ChannelList5[i].Channel);
    }
    Oid_QueryWritten(r, needed, answer);
}

// Leaves Main untouched: the copy-out takes its bytes from Word when Main is null.
void word(QueryAnswer& answer, ULONG value) {
    answer.Word = value;
    answer.MainLength = 4;
}

}  // namespace

// The return value tells whether the OID belongs to this family, not whether it succeeded; the
// outcome is in status. A refused record therefore still returns true.
bool Oid_ApConfigSet(const OidRequestArgs& r, NDIS_STATUS* status) {
    switch (r.Oid) {
        case OID_QRW_AP_CONFIG: *status = setApConfig(r, false); return true;
        case kOidMirrorApStart: *status = setApConfig(r, true); return true;
        case kOidApStart: *status = setApStart(r); return true;
        case kOidApBasicStart: *status = setApBasicStart(r); return true;
        case OID_QRW_AP_RGDMN_CTRY: {
            if (Oid_SetTooShort(r, 2, status)) return true;
            ULONG code = le16(Oid_Bytes(r));
            // Code 0 asks for the value held in the hardware: the upper half of register 0x900. A
            // reading of 0x00480000 gives 0x48.
            if (code == 0) {
                ULONG config = 0;
                Hw_ReadRegister(r.Adapter, 0x900, &config);
                code = config >> 16;
            }
            *status = Rf_SetRegionCode(r.Adapter, static_cast<USHORT>(code));
            if (*status == NDIS_STATUS_SUCCESS) Oid_SetDone(r, 2);
            return true;
        }
        // Query-only OIDs are claimed here with a refusal.
        case OID_QRW_OPERATION_MODE:
        case kOidApStationList:
        case kOidApStationTable:
        case kOidApHundred:
        case kOidApChannels24:
        case kOidApRegionWord:
        case kOidApSubBandMask:
        case kOidApChannelsBoth: *status = NDIS_STATUS_NOT_SUPPORTED; return true;
        default: return false;
    }
}

bool Oid_ApConfigQuery(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    switch (r.Oid) {
        // Follows the flag that setApConfig keeps: a start sets it to 0 and a stop to 1.
        case OID_QRW_OPERATION_MODE: word(answer, a->StationModeEnabled == 0 ? 0 : 1); return true;
        case kOidApStationList: stationList(r, answer); return true;
        case kOidApStationTable: stationTable(r, answer); return true;
        case kOidApHundred: word(answer, 100); return true;
        case kOidApChannels24: channelLists(r, answer, false); return true;
        case kOidApChannelsBoth: channelLists(r, answer, true); return true;
        case kOidApRegionWord: word(answer, a->PassiveBandGroups); return true;
        case kOidApSubBandMask: word(answer, a->AllowedBandGroups); return true;
        case OID_QRW_AP_RGDMN_CTRY: word(answer, a->RegionCode); return true;
        // Set-only OIDs are claimed as well, with a length of 0 so that nothing is copied out.
        case OID_QRW_AP_CONFIG:
        case kOidMirrorApStart:
        case kOidApStart:
        case kOidApBasicStart:
            answer.Status = NDIS_STATUS_NOT_SUPPORTED;
            answer.MainLength = 0;
            return true;
        default: return false;
    }
}
