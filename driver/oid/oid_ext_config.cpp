// The sets and queries of the configuration extension commands
// (OID_EXT_CONFIG): the record checks, then one arm per command code. The
// region and channel lists are in oid_ext_channels.cpp, the edits of the
// configuration image in oid_ext_image.cpp.
#include "driver/oid/oid_ext_config.h"

#include <algorithm>
#include <cstring>

#include "driver/core/register_access.h"
#include "driver/mac/ap_rate_sets.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/bss_entry.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rate_element.h"
#include "driver/ap/ap_mac_filter.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_switch.h"

namespace {

constexpr UCHAR kModeAccessPoint = 4;
constexpr ULONG kLedSignalBar = 2;
constexpr ULONG kLedRegister = 0x85C0;  // a device word, not a MAC register
constexpr ULONG kMaxBasicRates = 12;

UCHAR flag(ULONG v) { return v != 0 ? 1 : 0; }

// Sets that need `bytes` of data have them, else INVALID_LENGTH.
bool needData(const ExtRecord& x, ULONG bytes, const OidRequestArgs& r, NDIS_STATUS* status) {
    // The size reported on refusal covers the record header too: a set that needs 4 data bytes
    // asks for 8 + 4 = 12.
    if (x.DataLength() >= bytes) return true;
    *r.BytesNeeded = kExtRecordData + bytes;
    *status = NDIS_STATUS_INVALID_LENGTH;
    return false;
}

// Ad-hoc WPA: off clears the keys; on, while joined to an ad-hoc network,
// puts CCMP in force with the access point's passphrase as the key of every
// peer of the own network and as the group key.
void setAdHocWpa(AdapterContext* a, ULONG v) {
    constexpr UCHAR kCipherCcmpPairwise = 4;
    constexpr ULONG kAuthOpen = 1;
    constexpr ULONG kAuthWpa2Psk = 6;
    constexpr USHORT kIbssCapability = 0x0002;
    // Switching off returns to open authentication without encryption before the key cache is
    // cleared.
    if (v == 0) {
        a->AdHocWpa = 0;
        a->RadioOwnerMode = 0;
        a->AuthMode = kAuthOpen;
        Oid_SetEncryptionMode(a, 0);
        Hw_ClearKeyCache(a, 1);
        return;
    }
    a->AdHocWpa = 1;
    // Outside a joined ad-hoc network the flag is all that changes; no mode, key or port state is
    // touched here.
    if (a->OperatingMode != kModeAdHoc || !a->MediaConnected) return;
    a->AuthMode = kAuthWpa2Psk;
    Oid_SetEncryptionMode(a, 1);
    a->KeyStateWord |= 1;
    a->TxKeyIndex = 0;
    a->PortOpen = 1;
    a->GroupKeySet = 1;
    a->TxIvLow = 0;
    a->TxIvHigh = 0;
    const UCHAR* key = a->SoftApConfig.Passphrase;
    // The stored length byte is capped before it bounds the compare and is then matched against
    // each entry's own length, so a network whose name merely starts with the own SSID is not
    // taken for a peer.
    const ULONG ssidLength = std::min<ULONG>(a->DesiredSsid[1], kMaxSsidBytes);
    const ULONG count = std::min<ULONG>(a->ScanListCount, kBssListCountMax);
    // Slot 0 is kept for the group key written after the loop, so peers start at 1: two matching
    // entries take slots 1 and 2.
    ULONG index = 1;
    for (ULONG i = 0; i < count; ++i) {
        const BssEntry& e = a->ScanList[i];
        if (!(e.Capability & kIbssCapability) || e.Ssid[1] != ssidLength ||
            std::memcmp(e.Ssid + 2, a->DesiredSsid + 2, ssidLength) != 0)
            continue;
        a->ApKeyInstallState = 2;
        Hw_WriteKeyCacheEntry(a, kCipherCcmpPairwise, key, index++, e.TransmitterAddress, 1);
    }
    static constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    a->ApKeyInstallState = 2;
    Hw_WriteKeyCacheEntry(a, kCipherCcmpPairwise, key, 0, kBroadcast, 1);
}

// The set codes whose one argument is the u32 at 8: a record without it
// is refused rather than read as 0.
bool takesValue(ULONG code) {
    // A new case in runSet that uses v must be added here. Codes 50, 96 and 116 are absent because
    // they check their own lengths, while 51, 82 and 85 work from the data length and accept short
    // data.
    constexpr ULONG kCodes[] = {0,   48,  53,  81,  83,  84,  113, 114, 117, 118,
                                119, 120, 121, 133, 134, 135, 136, 137, 145, 146};
    for (ULONG c : kCodes)
        if (c == code) return true;
    return false;
}

// Runs one set command on a record that Oid_ExtEnter has accepted. v is read for every code but
// has meaning just for those in takesValue. A value outside a command's range is mostly ignored
// with success, so the caller cannot tell from the status whether a setting changed.
NDIS_STATUS runSet(const OidRequestArgs& r, const ExtRecord& x) {
    AdapterContext* a = r.Adapter;
    const ULONG v = x.Value();
    const UCHAR* data = x.Bytes + kExtRecordData;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (takesValue(x.Code) && !needData(x, 4, r, &status)) return status;
    switch (x.Code) {
        case 0:
            // Only the value 1 acts. Other values succeed and change nothing, so this command does
            // not take the adapter out of access point mode.
            if (v == 1) {
                if (a->LedMode == kLedSignalBar) Hw_WriteRegisterRetry(a, kLedRegister, 0, 0);
                Mgt_SetOperatingMode(a, kModeAccessPoint);
            }
            break;
        case 48:
            // Stored one higher than given, so 0, 1, 2 become 1, 2, 3; query 48 subtracts the one
            // again. Larger values leave the mode as it was.
            if (v <= 2) a->PreambleMode = static_cast<UCHAR>(v + 1);
            break;
        case 50:
            if (!needData(x, 2, r, &status)) return status;
            Oid_ExtSetRegion(a, x.U16(kExtRecordData));
            break;
        case 51: return Oid_ExtSetChannelLists(a, data, x.DataLength());
        case 53: a->ExtRateSetOption = static_cast<UCHAR>(v); break;
        // Accepted without effect, so callers that send these codes get success rather than
        // NOT_SUPPORTED.
        case 80:
        case 112: break;
        case 81: a->Ap.FilterMode = static_cast<UCHAR>(v); break;
        case 82: {
            // The request to disassociate all stations goes out before the new table is in place.
            // The table and its byte count then change together under AdapterLock, which query 82
            // also takes, so a reader cannot see one without the other.
            Mgt_SendNotification(a, RQ_AP_DISASSOC_ALL);
            const ULONG count = std::min<ULONG>(x.DataLength(), kApFilterTableBytes);
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            // The whole table is cleared first, so a list shorter than the previous one leaves no
            // old entries behind it.
            std::memset(a->Ap.FilterTable, 0, sizeof a->Ap.FilterTable);
            std::memcpy(a->Ap.FilterTable, data, count);
            a->Ap.FilterByteCount = count;
            KeReleaseSpinLock(&a->AdapterLock, irql);
            break;
        }
        case 83: a->Ap.HiddenSsid = static_cast<UCHAR>(v); break;
        case 84: a->Ap.SpareOption = static_cast<UCHAR>(v); break;
        case 85: Mgt_SetBasicRateSet(a, data, std::min<ULONG>(x.DataLength(), kMaxBasicRates)); break;
        case 96: {
            if (!needData(x, 6, r, &status)) return status;
            // The address is stored before the notification is sent, so it is in place whenever
            // the request gets handled.
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            std::memcpy(a->Ap.RequestStation, data, 6);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            Mgt_SendNotification(a, RQ_AP_REMOVE_STATION);
            break;
        }
        case 113: a->RadioOwnerMode = flag(v); break;
        case 114:
            // Radio holds the reverse of the argument: 0 while the radio is on, 1 while it is off.
            // Query 114 turns it back. The link is dropped or brought up again through a
            // notification just when ImmDiscAfterRFOff is set.
            if (v == 0) {
                a->Radio = 1;
                Rf_RadioOff(a);
                if (a->ImmDiscAfterRFOff) Mgt_SendNotification(a, RQ_DISCONNECT);
            } else {
                a->Radio = 0;
                Rf_RadioOn(a);
                if (a->ImmDiscAfterRFOff) Mgt_SendNotification(a, RQ_CONNECT);
            }
            break;
        case 116: {
            if (!needData(x, 2, r, &status)) return status;
            const USHORT steps = x.U16(kExtRecordData);
            // One step counts 8 in the backoff and 4 in the offset: 3 steps store 24 and 12, and
            // query 116 divides the offset by 4 to answer 3. The power of the current channel is
            // reapplied at once, so the change does not wait for a channel switch.
            a->TxPowerBackoff = static_cast<USHORT>(steps * 8);
            a->TxPowerOffset = static_cast<USHORT>(steps * 4);
            Rf_ApplyChannelTxPower(a, a->CurrentChannel);
            break;
        }
        case 117:
            // Values above 2 are stored as 2, and from 2 upward the pure-G flag is set as well: 1
            // gives 1 and 0, 5 gives 2 and 1.
            a->IBSS_G_Mode = v == 0 ? 0 : v == 1 ? 1 : 2;
            a->IBSS_PureG_Mode = v >= 2 ? 1 : 0;
            break;
        case 118: a->Use_G_Mode_in_Usb1_1 = static_cast<UCHAR>(v); break;
        case 119: a->ApRateOption[0] = v; break;
        case 120: a->ApRateOption[1] = v; break;
        case 121:
            // The RF type decides whether the caller has a choice. The first group takes 2, 3 or 4
            // and ignores other values, the second is forced to 3 whatever was asked, and other
            // types keep what they have. The command succeeds in each case; query 121 tells what
            // is in force.
            switch (a->RfType) {
                case 2: case 5: case 6: case 14:
                    if (v >= 2 && v <= 4) a->BandCapability = v;
                    break;
                case 4: case 8: case 9: case 10: case 12: a->BandCapability = 3; break;
                default: break;
            }
            a->ScanCursor = 0;  // the next scan starts at the first channel
            break;
        case 128: Mgt_SendNotification(a, RQ_DEAUTHENTICATE); break;
        case 131: Oid_ExtReloadImage(a); break;
        case 133: a->PSPXLinkMode = flag(v); break;
        case 134:
            a->WMMQosSupport = flag(v);
            // WMM is negotiated during association, so an existing link would go on with the old
            // setting. In access point mode nothing is disconnected.
            if (a->MediaConnected && a->OperatingMode != kModeAccessPoint) Mgt_SendNotification(a, RQ_DISCONNECT);
            break;
        case 135: a->ExtRfOptionA = flag(v); break;
        case 136: a->UseProtection = flag(v); break;
        case 137: a->ExtRfOptionB = flag(v); break;
        case 144:
        case 147:
        case 149:
            // The three edits share one routine, which gets the whole record and so can tell them
            // apart by its code.
            Oid_ExtEditImage(a, x);
            *r.BytesDone = 14;
            break;
        case 145: a->ExtIbssLinkLossPeriods = v; break;
        case 146: setAdHocWpa(a, v); break;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
    return status;
}

// The order of the tests matters: the access point and test beacon modes report 8 and 9 whether or
// not MediaConnected is set. For the rest, 2 is not connected, 3 a joined ad-hoc network and 4
// another connection.
ULONG linkState(const AdapterContext* a) {
    if (a->OperatingMode == kModeAccessPoint) return 8;
    if (a->OperatingMode == kModeTestBeacon) return 9;
    if (!a->MediaConnected) return 2;
    return a->OperatingMode == kModeAdHoc ? 3 : 4;
}

// Answers that are one u32 at 8; false for the other codes.
bool wordAnswer(const AdapterContext* a, ULONG code, ULONG* v) {
    // A code answered here never reaches the switch in runQuery, so a case for it there would be
    // dead. Flags go through flag() so that any nonzero stored value reads as 1.
    switch (code) {
        case 0: *v = a->OperatingMode == kModeAccessPoint ? 1 : 0; return true;
        // Undoes the shift made by set 48. A stored mode outside 1 to 3 reads as 0, which also
        // keeps the unsigned subtraction from wrapping.
        case 48: *v = a->PreambleMode >= 1 && a->PreambleMode <= 3 ? a->PreambleMode - 1u : 0; return true;
        case 50: *v = a->RegionCode; return true;
        case 53: *v = a->ExtRateSetOption; return true;
        case 84: *v = a->Ap.SpareOption; return true;
        case 112: *v = 0; return true;
        case 113: *v = flag(a->RadioOwnerMode); return true;
        // Radio is 0 while the radio is on, so this returns 1 for on, matching the argument of set
        // 114.
        case 114: *v = a->Radio == 0 ? 1 : 0; return true;
        case 115: *v = flag(a->WmmAssociation); return true;
        case 117: *v = a->IBSS_G_Mode; return true;
        case 118: *v = a->Use_G_Mode_in_Usb1_1; return true;
        case 119: *v = a->ApRateOption[0]; return true;
        case 120: *v = a->ApRateOption[1]; return true;
        case 121: *v = a->BandCapability; return true;
        case 133: *v = flag(a->PSPXLinkMode); return true;
        case 134: *v = flag(a->WMMQosSupport); return true;
        case 135: *v = flag(a->ExtRfOptionA); return true;
        case 136: *v = flag(a->UseProtection); return true;
        case 137: *v = flag(a->ExtRfOptionB); return true;
        case 145: *v = a->ExtIbssLinkLossPeriods; return true;
        case 146: *v = flag(a->AdHocWpa); return true;
        case 148: *v = flag(a->SoftApConfig.StoredSettings); return true;
        default: return false;
    }
}

// The driver's build date as packed decimal 0xYYYYMMDD.
ULONG buildDate() {
    constexpr const char* kDate = __DATE__;  // "Mmm dd yyyy"
    constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    ULONG month = 0;
    // Comparing at multiples of three keeps a match from straddling two month names.
    for (ULONG m = 0; m < 12; ++m)
        if (std::memcmp(kMonths + 3 * m, kDate, 3) == 0) month = m + 1;
    // Each decimal digit gets its own four bits, so December, 12, becomes 0x12. "Dec 25 2023" ends
    // up as 0x20231225.
    const ULONG bcdMonth = (month / 10) << 4 | (month % 10);
    // __DATE__ pads a one-digit day with a space, which has to count as 0: "Mar  7 2024" gives day
    // 0x07.
    const ULONG day = (kDate[4] == ' ' ? 0 : static_cast<ULONG>(kDate[4] - '0')) << 4 | static_cast<ULONG>(kDate[5] - '0');
    ULONG year = 0;
    for (int i = 7; i < 11; ++i) year = year << 4 | static_cast<ULONG>(kDate[i] - '0');
    return year << 16 | bcdMonth << 8 | day;
}

// A text answer (access point's SSID or passphrase): length at 8, bytes
// from 12.
NDIS_STATUS textAnswer(ExtRecord& x, const UCHAR* text, ULONG length, ULONG* written, ULONG* needed) {
    // A text of 8 bytes needs 20: the 8-byte header, the 4-byte length and the text. A buffer that
    // is too small gets this size both in the record's length field and in the needed count; an
    // empty text still takes 12.
    const ULONG need = length + 12;
    if (x.Usable() < need) {
        x.Put32(kExtRecordLength, need);
        *needed = need;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    x.Put32(kExtRecordData, length);
    std::memcpy(x.Bytes + 12, text, length);
    x.Put32(kExtRecordLength, need);
    *written = need;
    return NDIS_STATUS_SUCCESS;
}

// Tries the one-word answers first and handles the other codes in the switch. The arms differ in
// what they put in the record's length field: some store the full size, some the data bytes alone,
// and some leave it as the caller sent it. Callers may depend on each form, so check the arm
// before sharing code between them.
NDIS_STATUS runQuery(const OidRequestArgs& r, ExtRecord& x) {
    AdapterContext* a = r.Adapter;
    ULONG* written = r.BytesDone;
    ULONG* needed = r.BytesNeeded;
    ULONG v = 0;
    if (wordAnswer(a, x.Code, &v)) {
        x.Put32(kExtRecordData, v);
        *written = kExtQueryMinimum;
        return NDIS_STATUS_SUCCESS;
    }
    switch (x.Code) {
        case 16:
            x.Put32(kExtRecordData, linkState(a));
            // The length field counts just the 4 data bytes here, while the byte count returned
            // covers the header too.
            x.Put32(kExtRecordLength, 4);
            *written = kExtQueryMinimum;
            return NDIS_STATUS_SUCCESS;
        case 17:
            x.Put32(kExtRecordData, a->RxQuality);
            // A record length of 13 asks for one more byte after the word, which is answered as 0
            // if the buffer has room for it.
            if (x.RecordLength == 13 && x.Fits(12, 1)) x.Bytes[12] = 0;
            x.Put32(kExtRecordLength, 4);
            *written = kExtQueryMinimum;
            return NDIS_STATUS_SUCCESS;
        case 49: {
            // The size is fixed at 12 bytes plus 32 for the longest SSID, so even a 5-byte name
            // needs and reports 44. The real length is in the word at 8.
            constexpr ULONG kNeed = 44;
            if (x.Usable() < kNeed) {
                x.Put32(kExtRecordLength, kNeed);
                *needed = kNeed;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            const ULONG length = std::min<ULONG>(a->DesiredSsid[1], kMaxSsidBytes);
            x.Put32(kExtRecordData, length);
            std::memcpy(x.Bytes + 12, a->DesiredSsid + 2, length);
            *written = kNeed;
            return NDIS_STATUS_SUCCESS;
        }
        case 51: return Oid_ExtQueryChannelLists(a, x, written, needed);
        case 52:
            if (x.Usable() < 16) {
                *needed = 16;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            x.Put32(kExtRecordData, a->DefaultKeyIndex);
            x.Put32(12, a->KeyType);
            *written = 16;
            return NDIS_STATUS_SUCCESS;
        case 80: {
            const ULONG length = x.DataLength();
            BOOLEAN ok;
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            // The area is zeroed before the list is built, so whatever the list does not fill
            // reads as zeros. The whole usable size is reported as written, not the size of the
            // list.
            std::memset(x.Bytes + kExtRecordData, 0, length);
            ok = Ap_GetStationList(a, x.Bytes + kExtRecordData, length);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            if (!ok) return NDIS_STATUS_INVALID_LENGTH;
            *written = x.Usable();
            return NDIS_STATUS_SUCCESS;
        }
        case 81:
            // This answer goes to offset 0, over the record header, and is 4 bytes long in all.
            // Query 82 likewise returns its table bare from offset 0.
            x.Put32(0, a->Ap.FilterMode);
            *written = 4;
            return NDIS_STATUS_SUCCESS;
        case 82: {
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            // A small buffer gets as much of the table as fits, with success and the shorter
            // count, rather than BUFFER_TOO_SHORT. The count is read under the same lock as the
            // table, so the two belong together.
            const ULONG count = std::min<ULONG>({a->Ap.FilterByteCount, kApFilterTableBytes, x.BufferLength});
            std::memcpy(x.Bytes, a->Ap.FilterTable, count);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            *written = count;
            return NDIS_STATUS_SUCCESS;
        }
        case 116:
            x.Put16(kExtRecordData, static_cast<USHORT>(a->TxPowerOffset / 4));
            *written = kExtQueryMinimum;
            return NDIS_STATUS_SUCCESS;
        case 130: {
            const RateElement& s = a->AdvertisedSupportedRates;
            const RateElement& e = a->AdvertisedExtendedRates;
            // A 5-GHz-only adapter (2) leaves out the supported-rates element and answers with the
            // extended one alone. Otherwise the two are joined without a gap: 4 and 8 rates need 4
            // + 8 + 8 = 20 bytes.
            const ULONG supported = a->BandCapability == 2 ? 0 : std::min<ULONG>(s.Length, kRateElementRates);
            const ULONG extended = std::min<ULONG>(e.Length, kRateElementRates);
            const ULONG need = supported + extended + kExtRecordData;
            if (x.Usable() < need) {
                *needed = need;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            std::memcpy(x.Bytes + 8, s.Rates, supported);
            std::memcpy(x.Bytes + 8 + supported, e.Rates, extended);
            x.Put32(kExtRecordLength, need);
            *written = need;
            return NDIS_STATUS_SUCCESS;
        }
        case 132:
            if (x.Usable() < 28) {
                x.Put32(kExtRecordLength, 28);
                *needed = 28;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            x.Put32(8, 5);
            x.Put32(12, 0x0107032D);
            x.Put32(16, buildDate());
            x.Put32(20, 4);
            x.Put32(24, a->BandCapability);
            // The record holds five words from offset 8 to 27. The length field takes their 20
            // bytes, while the count returned is the full 28.
            x.Put32(kExtRecordLength, 20);
            *written = 28;
            return NDIS_STATUS_SUCCESS;
        case 144:
            // The stored lengths are capped at 32 here and at 64 for the passphrase, so an
            // oversized one cannot make the copy run on past those limits.
            return textAnswer(x, a->SoftApConfig.Ssid, std::min<ULONG>(a->SoftApConfig.SsidLength, 32), written,
                              needed);
        case 147:
            return textAnswer(x, a->SoftApConfig.Passphrase, std::min<ULONG>(a->SoftApConfig.PassphraseLength, 64),
                              written, needed);
        case 149:
            if (x.Usable() < 14) {
                *needed = 14;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            std::memcpy(x.Bytes + 8, a->SoftApConfig.Bssid, 6);
            x.Put32(kExtRecordLength, 18);
            *written = std::min<ULONG>(18, x.BufferLength);
            return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

}  // namespace

// The return value says whether the OID belongs to this family, not whether the set worked. On
// false, status is untouched, so the caller can go on to other handlers; on true, it holds the
// result, a refused record included. runSet is reached only after Oid_ExtEnter has accepted the
// record and filled x.
bool Oid_ExtensionSet(const OidRequestArgs& r, NDIS_STATUS* status) {
    if (r.Oid != OID_EXT_CONFIG) return false;
    ExtRecord x;
    *status = Oid_ExtEnter(r, kExtSetMinimum, &x);
    if (*status == NDIS_STATUS_SUCCESS) *status = runSet(r, x);
    return true;
}

bool Oid_ExtensionQuery(const OidRequestArgs& r, QueryAnswer& answer) {
    if (r.Oid != OID_EXT_CONFIG) return false;
    // Set before the record checks, so a refused query carries it too. The arms write the record
    // and the byte counts themselves through r, and just the status travels back in answer.
    answer.Direct = true;
    ExtRecord x;
    answer.Status = Oid_ExtEnter(r, kExtQueryMinimum, &x);
    if (answer.Status != NDIS_STATUS_SUCCESS) return true;
    answer.Status = runQuery(r, x);
    return true;
}
