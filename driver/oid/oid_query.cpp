// The query handler frame: dispatch by OID value to the families, then the
// one copy-out step of every answer that a family left to the frame.
#include <cstring>

#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_ap_config.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_private_status.h"
#include "driver/oid/oid_engineering.h"
#include "driver/oid/oid_ext_config.h"
#include "driver/oid/oid_ext_diag.h"
#include "driver/oid/oid_request.h"
#include "driver/oid/oid_values.h"

namespace {

// Answers an OID query in two stages: families are asked in a fixed order until one claims the
// OID, then the frame copies the result out. A family either describes its answer through Main or
// Word plus Extra, or writes the buffer itself and marks the answer Direct. Mirrored OIDs re-enter
// through Oid_RunQueryBody, which fills the same answer under the standard OID.
void notSupported(QueryAnswer& answer) {
    answer.Status = NDIS_STATUS_NOT_SUPPORTED;
    answer.MainLength = 0;
    answer.ExtraLength = 0;
}

void dispatch(const OidRequestArgs& r, QueryAnswer& answer) {
    const NDIS_OID oid = r.Oid;
    if (Oid_QueryGeneral(r, answer)) return;
    // The search ends here for a standard 802.11 OID, whether or not a body took it; later
    // families never see one.
    if (Oid_Is80211(oid)) {
        if (!Oid_Query80211Network(r, answer) && !Oid_Query80211Security(r, answer)) notSupported(answer);
        return;
    }
    if (Oid_ApConfigQuery(r, answer)) return;
    if (Oid_QueryMirror(r, answer)) return;
    if (Oid_ExtensionQuery(r, answer)) return;
    if (Oid_ExtDiagQuery(r, answer)) return;
    if (Oid_IsEngineeringQuery(oid)) {
        // The engineering code gets the raw buffer and both counters, so the frame must not copy
        // anything over its result.
        answer.Direct = true;
        answer.Status = Oid_EngineeringQuery(r.Adapter, oid, r.Buffer, Oid_Length(r), r.BytesDone, r.BytesNeeded);
        return;
    }
    if (oid == OID_MRD_NT4_NDIS_REQUEST) {
        Oid_QueryTunnel(r, answer);
        return;
    }
    // The BSS list answers serve this private list as well.
    if (oid == OID_MRD_BSSID_LIST && Oid_Query80211Network(r, answer)) return;
    if (Oid_QueryPrivateStatus(r, answer)) return;
    if (Oid_NotBuiltQuery(oid)) {
        notSupported(answer);
        return;
    }
    if (Oid_QueryGeneralStatistics(r, answer)) return;
    notSupported(answer);
}

// The answer word as little-endian bytes (at most its four).
void copyWord(UCHAR* out, ULONG word, ULONG length) {
    // The i < 4 test also keeps the shift below 32 bits. Word 0x12345678 with length 6 gives 78 56
    // 34 12 00 00.
    for (ULONG i = 0; i < length; ++i) out[i] = i < 4 ? static_cast<UCHAR>(word >> (8 * i)) : 0;
}

}  // namespace

bool Oid_RunQueryBody(const OidRequestArgs& r, NDIS_OID standardOid, QueryAnswer& answer) {
    // Only the OID changes in this copy; the buffer and the counter pointers are still the
    // caller's.
    OidRequestArgs inner = r;
    inner.Oid = standardOid;
    if (Oid_Query80211Network(inner, answer)) return true;
    if (Oid_Query80211Security(inner, answer)) return true;
    if (!Oid_NotBuiltQuery(standardOid)) return false;
    notSupported(answer);
    return true;
}

NDIS_STATUS Oid_ProcessQuery(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length,
                             ULONG* bytesWritten, ULONG* bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    const OidRequestArgs r{adapter, oid, buffer, length, bytesWritten, bytesNeeded};
    QueryAnswer answer;
    dispatch(r, answer);
    if (answer.Direct || answer.Status != NDIS_STATUS_SUCCESS) return answer.Status;

    // Added in 64 bits so the sum cannot wrap: 0xFFFFFFFF + 1 stays larger than the buffer length
    // instead of becoming 0.
    const ULONGLONG needed = static_cast<ULONGLONG>(answer.MainLength) + answer.ExtraLength;
    if (needed > Oid_Length(r)) {
        *bytesNeeded = static_cast<ULONG>(needed);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    UCHAR* out = Oid_Bytes(r);
    if (answer.MainLength) {
        // A null Main means the value sits in Word.
        if (answer.Main)
            std::memcpy(out, answer.Main, answer.MainLength);
        else
            copyWord(out, answer.Word, answer.MainLength);
    }
    if (answer.ExtraLength) std::memcpy(out + answer.MainLength, answer.Extra, answer.ExtraLength);
    *bytesWritten = static_cast<ULONG>(needed);
    return NDIS_STATUS_SUCCESS;
}
