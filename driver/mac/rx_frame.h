// The layout of a received frame in the frame area of its receive buffer
// (rate byte, 802.11 header from byte 5, body, 9-byte device trailer) and
// the small predicates the receive path asks of it.
#pragma once

#include <cstring>

#include "driver/core/adapter_context.h"
#include "driver/core/rx_records.h"

constexpr ULONG kRxRate = 0;
constexpr ULONG kRxFc0 = 5;
constexpr ULONG kRxFc1 = 6;
constexpr ULONG kRxAddress1 = 9;
constexpr ULONG kRxAddress2 = 15;
constexpr ULONG kRxAddress3 = 21;
constexpr ULONG kRxSequence = 27;
constexpr ULONG kRxBody = 29;
constexpr ULONG kRxTrailerBytes = 9;

constexpr UCHAR RX_STATUS_OFDM = 0x01;
constexpr UCHAR kFc1ToDs = 0x01;
constexpr UCHAR kFc1FromDs = 0x02;
constexpr UCHAR kFc1MoreFragments = 0x04;
constexpr UCHAR kFc1PowerMgmt = 0x10;
constexpr UCHAR kFc1MoreData = 0x20;
constexpr UCHAR kFc1Protected = 0x40;

// Frame length of a descriptor's buffer: the length word's low 14 bits.
inline ULONG Rx_FrameLength(const RxDescriptor* d) {
    return Rx_ReadLe32(d->FrameBuffer + kRxLengthOffset) & 0x3FFF;
}
// The device status byte (last of the frame area); 0 for an empty frame.
inline UCHAR Rx_StatusByte(const UCHAR* f, ULONG len) { return len ? f[len - 1] : 0; }
inline UCHAR Rx_CipherByte(const UCHAR* f, ULONG len) { return len >= 2 ? f[len - 2] : 0; }

inline bool Rx_IsQosData(UCHAR fc0) {
    switch (fc0) {
        case 0x88: case 0x98: case 0xA8: case 0xB8: case 0xC8: case 0xE8: case 0xF8: return true;
        default: return false;
    }
}
inline bool Rx_IsDataType(UCHAR fc0) { return (fc0 & 0x0C) == 0x08; }
inline bool Rx_IsMgmtType(UCHAR fc0) { return (fc0 & 0x0C) == 0x00; }
inline bool Rx_IsBroadcastAddress(const UCHAR* a) {
    static constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(a, kBroadcast, 6) == 0;
}

// Frame-control byte 1 has More Fragments.
BOOLEAN Rx_HasMoreFragments(AdapterContext* adapter, const RxDescriptor* descriptor);
// Type bits of frame-control byte 0 say data.
BOOLEAN Rx_IsDataFrame(AdapterContext* adapter, const RxDescriptor* descriptor);
// The engineering receive filter is off (TestFilterValue 0) or matches the
// big-endian word at frame-area offsets 63-64.
BOOLEAN Rx_MatchTestFilter(AdapterContext* adapter, const RxDescriptor* descriptor);
