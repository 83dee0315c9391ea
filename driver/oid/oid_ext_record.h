// The record both extension OIDs carry (little-endian): u32 record length
// at 0, u32 command code at 4, command data and answers from 8. The record's
// length is the caller's claim: every read and write is bounded by the
// smaller of it and the request buffer.
#pragma once

#include <cstring>

#include "driver/oid/oid_family.h"

inline constexpr ULONG kExtRecordLength = 0;
inline constexpr ULONG kExtRecordCode = 4;
inline constexpr ULONG kExtRecordData = 8;
inline constexpr ULONG kExtSetMinimum = 8;
inline constexpr ULONG kExtQueryMinimum = 12;

// One request's record as the handlers see it.
struct ExtRecord {
    UCHAR* Bytes = nullptr;
    ULONG BufferLength = 0;  // bytes of the request buffer
    ULONG RecordLength = 0;  // the record's own length field
    ULONG Code = 0;
    // The bytes both the record and the buffer cover: min(record, buffer).
    ULONG Usable() const { return RecordLength < BufferLength ? RecordLength : BufferLength; }
    // Data bytes from offset 8 (Usable() - 8; the record is at least 8).
    ULONG DataLength() const { return Usable() - kExtRecordData; }

    ULONG U32(ULONG at) const {
        if (at + 4 > BufferLength) return 0;
        return static_cast<ULONG>(Bytes[at]) | static_cast<ULONG>(Bytes[at + 1]) << 8 |
               static_cast<ULONG>(Bytes[at + 2]) << 16 | static_cast<ULONG>(Bytes[at + 3]) << 24;
    }
    USHORT U16(ULONG at) const {
        if (at + 2 > BufferLength) return 0;
        return static_cast<USHORT>(Bytes[at] | Bytes[at + 1] << 8);
    }
    // v: the u32 at 8, 0 when the record holds no data.
    ULONG Value() const { return DataLength() >= 4 ? U32(kExtRecordData) : 0; }
    bool Fits(ULONG at, ULONG count) const { return at <= BufferLength && count <= BufferLength - at; }
    void Put32(ULONG at, ULONG v) {
        if (!Fits(at, 4)) return;
        for (ULONG i = 0; i < 4; ++i) Bytes[at + i] = static_cast<UCHAR>(v >> (8 * i));
    }
    void Put16(ULONG at, USHORT v) {
        if (!Fits(at, 2)) return;
        Bytes[at] = static_cast<UCHAR>(v);
        Bytes[at + 1] = static_cast<UCHAR>(v >> 8);
    }
};

// The record of a request buffer of at least 8 bytes.
inline ExtRecord Oid_ExtRecordOf(const OidRequestArgs& r) {
    ExtRecord x;
    x.Bytes = static_cast<UCHAR*>(r.Buffer);
    x.BufferLength = r.Buffer ? r.Length : 0;
    x.RecordLength = x.U32(kExtRecordLength);
    x.Code = x.U32(kExtRecordCode);
    return x;
}

// The entry checks of both extension OIDs: a buffer of at least
// `bufferMinimum` bytes (BUFFER_TOO_SHORT) holding a record that claims at
// least 8 (INVALID_LENGTH), each with the size needed. SUCCESS and the
// record in *x otherwise.
inline NDIS_STATUS Oid_ExtEnter(const OidRequestArgs& r, ULONG bufferMinimum, ExtRecord* x) {
    if (!r.Buffer || r.Length < bufferMinimum) {
        *r.BytesNeeded = bufferMinimum;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    *x = Oid_ExtRecordOf(r);
    if (x->RecordLength < kExtSetMinimum) {
        *r.BytesNeeded = kExtSetMinimum;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    return NDIS_STATUS_SUCCESS;
}
