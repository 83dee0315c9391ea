// The request tunnel OID_MRD_NT4_NDIS_REQUEST: a query whose buffer
// carries a query or set of its own. Header (little-endian): isSet at 0,
// inner OID at 4, reserved at 8, inner length at 12, bytes done at 16,
// bytes needed at 20, the inner buffer from 24.
//
// A buffer that does not hold the header and the inner length it
// announces is refused with nothing written, and a tunnel does not carry
// another tunnel query.
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_request.h"
#include "driver/oid/oid_values.h"

namespace {

constexpr ULONG kHeaderBytes = 24;
constexpr ULONG kIsSet = 0;
constexpr ULONG kInnerOid = 4;
constexpr ULONG kInnerLength = 12;
constexpr ULONG kBytesDone = 16;
constexpr ULONG kBytesNeeded = 20;

}  // namespace

void Oid_QueryTunnel(const OidRequestArgs& r, QueryAnswer& answer) {
    answer.Direct = true;
    const ULONG length = Oid_Length(r);
    if (length < kHeaderBytes) {
        *r.BytesNeeded = kHeaderBytes;
        answer.Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    UCHAR* header = Oid_Bytes(r);
    const ULONG isSet = Oid_ReadLe32(header + kIsSet);
    const NDIS_OID innerOid = Oid_ReadLe32(header + kInnerOid);
    const ULONG innerLength = Oid_ReadLe32(header + kInnerLength);
    if (innerLength > length - kHeaderBytes) {
        const ULONGLONG total = static_cast<ULONGLONG>(kHeaderBytes) + innerLength;
        *r.BytesNeeded = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(total);
        answer.Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    if (!isSet && innerOid == OID_MRD_NT4_NDIS_REQUEST) {
        answer.Status = NDIS_STATUS_NOT_SUPPORTED;
        return;
    }
    UCHAR* inner = header + kHeaderBytes;
    NDIS_STATUS status;
    if (!isSet) {
        status = Oid_ProcessQuery(r.Adapter, innerOid, inner, innerLength, r.BytesDone, r.BytesNeeded);
        Oid_WriteLe32(header + kBytesDone, *r.BytesDone);
    } else {
        ULONG innerRead = 0;
        status = Oid_ProcessSet(r.Adapter, innerOid, inner, innerLength, &innerRead, r.BytesNeeded);
        Oid_WriteLe32(header + kBytesDone, innerRead);
    }
    Oid_WriteLe32(header + kBytesNeeded, *r.BytesNeeded);
    answer.Status = status;
}
