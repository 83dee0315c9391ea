// The private status and diagnostic OIDs: the OID_MRD_ families at
// 0xFF00xxxx, 0xFF10xxxx, 0xFF20xxxx, the supplicant families (OID_MRD_SUPP_,
// OID_KS_), the simple-configuration window, the radio switch by OID, and
// the configuration block's entry. Most answer constants; the records that
// carry state live in diag_records.cpp.
#include <cstring>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_private_status.h"
#include "driver/oid/oid_values.h"
#include "driver/phy/radio_switch.h"

namespace {

constexpr ULONG kXmitRetriesBytes = 60;
constexpr ULONG kSmallRecordBytes = 12;
constexpr ULONG kSerialNumberBytes = 13;
constexpr ULONG kSsidListEntryBytes = 36;
constexpr ULONG kVendorDriverVersion = 0x0107032D;
constexpr UCHAR kModeSoftAp = 4;

// The OIDs of these families (the BSSID list query is a BSS list answer and
// is taken before this family is asked).
bool ours(NDIS_OID oid) {
    // Whole ranges are claimed, unnamed values included. For a query that is final, since
    // Oid_QueryPrivateStatus then always answers; for a set, a value without a case is still
    // passed on. A new OID outside these ranges never reaches the switches below.
    return (oid >= 0xFF000000 && oid <= 0xFF000033) || (oid >= 0xFF100000 && oid <= 0xFF100205) ||
           (oid >= 0xFF200000 && oid <= 0xFF200003) || (oid >= 0xFF230001 && oid <= 0xFF230005) ||
           (oid >= 0xFFEDC100 && oid <= 0xFFEDC108) || oid == OID_MRD_SIMPLE_CONFIG_CAP ||
           oid == OID_MRD_RADIO_ENABLE || oid == OID_MRD_WLAN_CONFIG || (oid >= 0xFFA0C901 && oid <= 0xFFA0C904);
}

// Sets the value and leaves the length alone, so a caller wanting fewer bytes must change
// MainLength as well.
void word(QueryAnswer& answer, ULONG value) { answer.Word = value; }

// Clears both lengths so that nothing prepared earlier goes out with the failure.
void notSupported(QueryAnswer& answer) {
    answer.Status = NDIS_STATUS_NOT_SUPPORTED;
    answer.MainLength = 0;
    answer.ExtraLength = 0;
}

// A table and not a formula: mode 1 gives 2, modes 2, 3 and 5 share 1, mode 4 gives 5, and an
// unlisted mode gives 0.
ULONG encryptionAlgorithm(UCHAR mode) {
    switch (mode) {
        case 1: return 2;
        case 2:
        case 3:
        case 5: return 1;
        case 4: return 5;
        default: return 0;
    }
}

// Milliseconds; the callers divide by 1000 because the stored start times are in seconds.
ULONG upTimeMs() {
    ULONG ms = 0;
    NdisGetSystemUpTime(&ms);
    return ms;
}

// A 12-byte record with u32 1 at `oneAt`; with `zeroRest` every other byte
// is 0, else left as the caller's buffer had it.
void smallRecord(const OidRequestArgs& r, QueryAnswer& answer, ULONG oneAt, bool zeroRest) {
    // On a short buffer the helper has filled in the answer already, so the writes below run with
    // at least 12 bytes.
    if (Oid_QueryTooShort(r, kSmallRecordBytes, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    if (zeroRest) std::memset(out, 0, kSmallRecordBytes);
    // Writes four bytes, so oneAt may be at most 8. With 4, bytes 0-3 and 8-11 stay as zeroRest
    // left them.
    Oid_WriteLe32(out + oneAt, 1);
    Oid_QueryWritten(r, kSmallRecordBytes, answer);
}

// An answer of another family's body (the 802.3 addresses, the BSSID).
void answerAs(const OidRequestArgs& r, NDIS_OID other, QueryAnswer& answer) {
    OidRequestArgs inner = r;
    inner.Oid = other;
    if (Oid_QueryGeneral(inner, answer)) return;
    if (!Oid_RunQueryBody(r, other, answer)) notSupported(answer);
}

// Returns true once the answer is settled, errors included; false means the OID lies outside this
// block and the next function should try.
bool queryMrd(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    switch (r.Oid) {
        case OID_MRD_XMIT_RETRIES:
            // Reported as written, the buffer left as it was.
            if (Oid_QueryTooShort(r, kXmitRetriesBytes, answer)) return true;
            Oid_QueryWritten(r, kXmitRetriesBytes, answer);
            return true;
        case OID_MRD_XMIT_DATA_RATE: word(answer, 34); return true;
        case OID_MRD_RCV_RSSI: word(answer, 7); return true;
        case OID_MRD_RCV_DATA_RATE:
        case OID_MRD_CURRENT_CHANNEL: word(answer, 11); return true;
        case OID_MRD_STATION_STATE: word(answer, a->MediaConnected ? 1 : 0); return true;
        case OID_MRD_POWERSAVE_STATE: word(answer, 5); return true;
        case OID_MRD_BSSID: answerAs(r, OID_802_11_BSSID, answer); return true;
        case OID_MRD_ENCRYPTION_ALG: word(answer, encryptionAlgorithm(a->EncryptionMode)); return true;
        case OID_MRD_NETWORK_TYPE: word(answer, a->OperatingMode == 1 ? 0 : 1); return true;
        case OID_MRD_REGULATORY_DOMAIN:
        case OID_MRD_COUNTRY: word(answer, Oid_RegionCountryLetters(a->RegionCode)); return true;
        case OID_MRD_DEVICE_INFO: Oid_QueryDeviceInfo(r, answer); return true;
        case OID_MRD_DIAG_STATISTICS: Oid_QueryDiagStatistics(r, answer); return true;
        case OID_MRD_NOISE_FLOOR: {
            // The cast to signed comes first because a signal under 100 would wrap as unsigned.
            // The magnitude is reported: 30 gives -70 and answers 70, 120 gives 20. The query also
            // stores the result in the adapter.
            const LONG floor = static_cast<LONG>(a->AvgSignal) - 100;
            a->LastNoiseFloor = static_cast<ULONG>(floor < 0 ? -floor : floor);
            word(answer, a->LastNoiseFloor);
            return true;
        }
        // Both terms are seconds: 125400 ms of system time with a start at 100 answers 25.
        case OID_MRD_DRIVER_UPTIME: word(answer, upTimeMs() / 1000 - a->StartTimeSeconds); return true;
        case OID_MRD_REGULATORY:
        case OID_MRD_TRANSMIT_POWER:
        case OID_MRD_MAX_TX_POWER:
        case OID_MRD_IS_SCAN_DONE: word(answer, 1); return true;
        case OID_MRD_DEVICE_TYPE: word(answer, 1); return true;
        case OID_MRD_SERIAL_NUMBER: {
            // Static because answer.Main keeps pointing at it after this function has returned.
            static constexpr UCHAR kZeros[kSerialNumberBytes] = {};
            answer.Main = kZeros;
            answer.MainLength = kSerialNumberBytes;
            return true;
        }
        case OID_MRD_SIGNAL_QUALITY: word(answer, a->RxQuality); return true;
        case OID_MRD_BSS_INFO_LEN: word(answer, 92); return true;
        case OID_MRD_CONN_INFO: smallRecord(r, answer, 4, false); return true;
        case OID_MRD_QOS_INFO:
        case OID_MRD_LONG_RANGE_CONFIG:
            // A missing buffer is refused here, before smallRecord gets to its length check and
            // its writes.
            if (!r.Buffer) {
                answer.Direct = true;
                answer.Status = NDIS_STATUS_NOT_ACCEPTED;
                return true;
            }
            smallRecord(r, answer, 0, true);
            return true;
        case OID_MRD_SITE_SURVEY_INFO: answer.MainLength = 0; return true;
        case OID_MRD_SSID_LIST:
        // These cases must stay in the switch, or the range test after it would answer them with
        // 0.
        case 0xFF000024:
        case 0xFF00002F: notSupported(answer); return true;
        default: break;
    }
    // The remaining values of 0xFF000000-0xFF000033 answer 0.
    if (r.Oid >= 0xFF000000 && r.Oid <= 0xFF000033) {
        word(answer, 0);
        return true;
    }
    return false;
}

bool queryDiagnostics(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    switch (r.Oid) {
        case OID_MRD_DIAG_HUNG_COUNT: word(answer, 1); return true;
        case OID_MRD_DIAG_EVERYTHING: Oid_QueryDiagEverything(r, answer); return true;
        case OID_MRD_DIAG_STAT1: Oid_QueryDiagStat1(r, answer); return true;
        // Security mode 2 answers 2; the other modes answer 1.
        case OID_MRD_DOT11_AUTH_ALG: word(answer, a->SecurityMode == 2 ? 2 : 1); return true;
        case OID_MRD_DIAG_NDIS_RESETS:
        case OID_MRD_DIAG_SELF_RESETS:
        case OID_MRD_DIAG_RESET:
        case OID_MRD_MIC_ALG:
        case OID_MRD_SLEEP_TRACK:
        case OID_MRD_AP_IPADDR:
        case OID_MRD_POWER_STATE: word(answer, 0); return true;
        default: break;
    }
    if (r.Oid >= OID_MRD_VER_USERNAME && r.Oid <= OID_MRD_DIAG_RESOURCE_AVAIL) {
        word(answer, 0);
        return true;
    }
    // Runs past the last named value, so 0xFF100011 and 0xFF100012 answer 0 as well.
    if (r.Oid >= OID_MRD_TELEC_FRAME_COUNT && r.Oid <= 0xFF100012) {
        word(answer, 0);
        return true;
    }
    // What is left of 0xFF10xxxx, for example 0xFF100013, ends as not supported in
    // Oid_QueryPrivateStatus.
    return false;
}

bool queryOthers(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    switch (r.Oid) {
        case OID_MRD_GEN_DRIVER_VERSION:
            word(answer, 0x0501);
            // Must follow word(): this cuts the answer to the 16-bit value 0x0501.
            answer.MainLength = 2;
            return true;
        case OID_MRD_GEN_VENDOR_DRIVER_VERSION: word(answer, kVendorDriverVersion); return true;
        case OID_MRD_802_3_CURRENT_ADDRESS: answerAs(r, OID_802_3_CURRENT_ADDRESS, answer); return true;
        case OID_MRD_802_3_PERMANENT_ADDRESS: answerAs(r, OID_802_3_PERMANENT_ADDRESS, answer); return true;
        case OID_MRD_SUPP_802_1X_SUPPORTED:
        case OID_MRD_SUPP_CCX_LEAP:
        case OID_KS_802_1X_SUPPORTED:
        case OID_KS_CCX_LEAP:
        case OID_KS_CCX_8021X:
        case OID_KS_CCX_8021X_RESULT: word(answer, 0); return true;
        case OID_MRD_SIMPLE_CONFIG_CAP:
            // The query has a side effect: it closes the window a set opened, even though it
            // reports not supported.
            a->SimpleConfigWindowOpen = 0;
            notSupported(answer);
            return true;
        case OID_MRD_RADIO_ENABLE: word(answer, a->Radio == 1 ? 1 : 0); return true;
        case OID_MRD_WLAN_CONFIG: Oid_QueryWlanConfig(r, answer); return true;
        default: return false;
    }
}

// OID_MRD_RADIO_ENABLE set: the software radio switch.
NDIS_STATUS setRadio(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    AdapterContext* a = r.Adapter;
    // Four bytes are reported as read before the radio is touched; longer buffers are accepted and
    // the rest is ignored.
    Oid_SetDone(r, 4);
    // Any nonzero word takes the on path. In both directions the Radio field is written before the
    // radio call, and a connect or disconnect request follows only if ImmDiscAfterRFOff is set.
    if (Oid_ReadLe32(Oid_Bytes(r)) != 0) {
        a->Radio = 0;
        Rf_RadioOn(a);
        if (a->ImmDiscAfterRFOff) Mgt_SendNotification(a, RQ_CONNECT);
        return NDIS_STATUS_SUCCESS;
    }
    a->Radio = 1;
    Rf_RadioOff(a);
    if (a->ImmDiscAfterRFOff) Mgt_SendNotification(a, RQ_DISCONNECT);
    if (a->OperatingMode == kModeSoftAp) {
        NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
        // NDIS expects each status indication to be closed by this call.
        NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
        a->Ap.MediaConnectPending = 1;
        Mgt_SendNotification(a, RQ_DISCONNECT);
    }
    return NDIS_STATUS_SUCCESS;
}

// OID_MRD_SSID_LIST set: checked against its count, nothing stored.
NDIS_STATUS setSsidList(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    if (length < 4) {
        if (r.BytesNeeded) *r.BytesNeeded = 4;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // Computed in 64 bits because the count comes from the caller: 2 entries need 4 + 72 = 76
    // bytes, while 0x10000000 entries need more than 32 bits can hold and would otherwise pass as
    // a small size.
    const ULONGLONG needed = 4ull + static_cast<ULONGLONG>(kSsidListEntryBytes) * Oid_ReadLe32(Oid_Bytes(r));
    if (length < needed) {
        // A size above 32 bits is reported as 0xFFFFFFFF and not truncated to a misleading small
        // number.
        if (r.BytesNeeded) *r.BytesNeeded = needed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(needed);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    return NDIS_STATUS_SUCCESS;
}

// 0xFF00002F set: a transmit power code.
NDIS_STATUS setTxPower(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // The length check guards the four-byte read below; status already holds the refusal when it
    // returns true.
    if (Oid_SetTooShort(r, 4, &status)) return status;
    Oid_SetDone(r, 4);
    Oid_ApplyTxPowerCode(r.Adapter, Oid_ReadLe32(Oid_Bytes(r)));
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

bool Oid_QueryPrivateStatus(const OidRequestArgs& r, QueryAnswer& answer) {
    if (!ours(r.Oid)) return false;
    // The three functions are tried in turn and stop at the first that answers, so at most one of
    // them fills the answer.
    if (queryMrd(r, answer) || queryDiagnostics(r, answer) || queryOthers(r, answer)) return true;
    // Other values of these families answer not supported.
    notSupported(answer);
    return true;
}

// False means two things: the OID is not of these families, or it is but has no set case. Either
// way Oid_ProcessSet goes on to the next family, and status is left untouched.
bool Oid_SetPrivateStatus(const OidRequestArgs& r, NDIS_STATUS* status) {
    if (!ours(r.Oid)) return false;
    AdapterContext* a = r.Adapter;
    switch (r.Oid) {
        case OID_MRD_XMIT_DATA_RATE:
        case OID_MRD_REGULATORY_DOMAIN:
        case OID_MRD_COUNTRY:
        case OID_MRD_REGULATORY:
        case 0xFF000024:
        case OID_MRD_CLEAR_LIST_ON_SCAN:
        case OID_MRD_QOS_INFO:
        case OID_MRD_LONG_RANGE_CONFIG:
        case OID_MRD_DIAG_RESET:
        case OID_MRD_TELEC_REG_UPDATE:
        case OID_MRD_TELEC_EEPROM_PROTECT:
        case OID_MRD_RATE_BOOST_G_DISABLE:
        case OID_MRD_SUPP_AUTH_STATUS:
        case OID_MRD_SUPP_CCX_LEAP:
        case OID_MRD_SUPP_CCX_ADD_KRK:
        case OID_MRD_SUPP_CCX_REMOVE_KRK:
        case OID_KS_SUPP_AUTH_STATUS:
        case OID_KS_CCX_LEAP:
        case OID_KS_CCX_8021X:
        case OID_KS_CCX_8021X_RESULT:
        case OID_KS_CCX_ADD_KRK:
        // Accepted without effect: the payload is neither read nor checked, and BytesDone keeps
        // the 0 from Oid_ProcessSet.
        case OID_KS_CCX_REMOVE_KRK: *status = NDIS_STATUS_SUCCESS; return true;
        case OID_MRD_SSID_LIST: *status = setSsidList(r); return true;
        case 0xFF00002F: *status = setTxPower(r); return true;
        case OID_MRD_SIMPLE_CONFIG_CAP:
            a->SimpleConfigWindowOpen = 1;
            // Stored in seconds, the unit a later comparison has to use. A repeated set restarts
            // the window from the current time.
            a->SimpleConfigWindowStart = upTimeMs() / 1000;
            *status = NDIS_STATUS_SUCCESS;
            return true;
        case OID_MRD_RADIO_ENABLE: *status = setRadio(r); return true;
        case OID_MRD_WLAN_CONFIG: *status = Oid_SetWlanConfig(r); return true;
        case 0xFFA0C901:
            Oid_SetDone(r, 4);
            *status = NDIS_STATUS_SUCCESS;
            return true;
        default: return false;
    }
}
