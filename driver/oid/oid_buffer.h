// Little-endian reads and writes at explicit offsets of an OID buffer, and
// the length checks the 802.11 families make before touching one.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/oid/oid_family.h"

inline UCHAR* Oid_Bytes(const OidRequestArgs& r) { return static_cast<UCHAR*>(r.Buffer); }

// The usable length: a null buffer counts as length 0.
inline ULONG Oid_Length(const OidRequestArgs& r) { return r.Buffer ? r.Length : 0; }

inline uint32_t Oid_ReadLe32(const UCHAR* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void Oid_WriteLe32(UCHAR* p, uint32_t v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}
inline void Oid_WriteLe16(UCHAR* p, uint16_t v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}
inline void Oid_WriteLe64(UCHAR* p, uint64_t v) {
    Oid_WriteLe32(p, static_cast<uint32_t>(v));
    Oid_WriteLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A set whose buffer holds fewer than `needed` bytes: INVALID_LENGTH with
// the record size as bytes needed, nothing read.
inline bool Oid_SetTooShort(const OidRequestArgs& r, ULONG needed, NDIS_STATUS* status) {
    if (Oid_Length(r) >= needed) return false;
    if (r.BytesNeeded) *r.BytesNeeded = needed;
    *status = NDIS_STATUS_INVALID_LENGTH;
    return true;
}

// A query answered straight into the caller's buffer: too short gives
// BUFFER_TOO_SHORT with `needed`; nothing written.
inline void Oid_QueryRefused(const OidRequestArgs& r, ULONG needed, QueryAnswer& answer);
inline bool Oid_QueryTooShort(const OidRequestArgs& r, ULONG needed, QueryAnswer& answer) {
    if (Oid_Length(r) >= needed) return false;
    Oid_QueryRefused(r, needed, answer);
    return true;
}

// A query refused for its buffer length: BUFFER_TOO_SHORT with `needed`.
inline void Oid_QueryRefused(const OidRequestArgs& r, ULONG needed, QueryAnswer& answer) {
    answer.Direct = true;
    answer.Status = NDIS_STATUS_BUFFER_TOO_SHORT;
    if (r.BytesDone) *r.BytesDone = 0;
    if (r.BytesNeeded) *r.BytesNeeded = needed;
}

// Ends a query that wrote `written` bytes into the caller's buffer.
inline void Oid_QueryWritten(const OidRequestArgs& r, ULONG written, QueryAnswer& answer) {
    answer.Direct = true;
    answer.Status = NDIS_STATUS_SUCCESS;
    if (r.BytesDone) *r.BytesDone = written;
    if (r.BytesNeeded) *r.BytesNeeded = 0;
}

inline void Oid_SetDone(const OidRequestArgs& r, ULONG n) {
    if (r.BytesDone) *r.BytesDone = n;
}
