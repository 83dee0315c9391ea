// The bounded view of a received frame that the beacon processing reads:
// the frame area of the record's first receive buffer with the length its
// length word gives, the header positions, and the two element walks. No
// byte is read past the frame area's length: every field is read only when
// the frame holds it, and an element only when its id, its length byte and
// its whole body lie inside the frame.
#pragma once

#include <algorithm>
#include <cstring>

#include "driver/core/rx_records.h"
#include "driver/mac/rx_frame.h"

constexpr ULONG kBpCapability = 39;     // body bytes 10-11 of a beacon
constexpr ULONG kBpElements = 41;       // first element of a beacon
constexpr UCHAR kBpBeacon = 0x80;

// Element ids the beacon processing looks at.
constexpr UCHAR kBpIdRates = 1;
constexpr UCHAR kBpIdDsParameter = 3;
constexpr UCHAR kBpIdTim = 5;
constexpr UCHAR kBpIdChannelSwitch = 37;
constexpr UCHAR kBpIdErp = 42;
constexpr UCHAR kBpIdExtendedRates = 50;

struct BpFrame {
    const UCHAR* area;  // the frame area
    ULONG length;       // bytes in use, device trailer included
};

// One element: its first byte (id), its length and its body.
struct BpElement {
    const UCHAR* start;
    UCHAR id;
    UCHAR length;
    const UCHAR* body;
};

// The frame of the record's first receive buffer; false when there is none.
inline bool Bp_GetFrame(const RxPacketRecord* record, BpFrame* out) {
    if (!record || !record->DescriptorHead || !record->DescriptorHead->FrameBuffer) return false;
    const RxDescriptor* d = record->DescriptorHead;
    out->area = Rx_FrameArea(d);
    out->length = std::min<ULONG>(Rx_FrameLength(d), kRxFrameAreaBytes);
    return true;
}

// The frame holds `n` bytes from position `pos`.
inline bool Bp_Holds(const BpFrame& f, ULONG pos, ULONG n) { return pos <= f.length && n <= f.length - pos; }

// The frame holds the 802.11 header and the device trailer.
inline bool Bp_HoldsHeader(const BpFrame& f) { return Bp_Holds(f, 0, kRxBody + kRxTrailerBytes); }

inline bool Bp_SameAddress(const BpFrame& f, ULONG pos, const UCHAR* address) {
    return Bp_Holds(f, pos, 6) && std::memcmp(f.area + pos, address, 6) == 0;
}

// The device trailer byte at L - 4: the frame's signal measurement.
inline UCHAR Bp_Signal(const BpFrame& f) { return f.length >= kRxTrailerBytes ? f.area[f.length - 4] : 0; }

// Walks the elements from position 41 while an element's first byte lies
// before the device trailer (L - 9); the walk ends at an element whose body
// would run past the end of the frame area. `visit` returns false to stop.
template <class Visit>
void Bp_WalkElements(const BpFrame& f, Visit&& visit) {
    if (f.length < kRxTrailerBytes) return;
    const ULONG end = f.length - kRxTrailerBytes;
    for (ULONG pos = kBpElements; pos < end;) {
        const UCHAR length = f.area[pos + 1];
        if (!Bp_Holds(f, pos + 2, length)) return;
        if (!visit(BpElement{f.area + pos, f.area[pos], length, f.area + pos + 2})) return;
        pos += 2u + length;
    }
}

// The stricter walk: an element is taken only when it ends before the
// device trailer.
template <class Visit>
void Bp_WalkWholeElements(const BpFrame& f, Visit&& visit) {
    if (f.length < kRxTrailerBytes) return;
    const ULONG end = f.length - kRxTrailerBytes;
    for (ULONG pos = kBpElements; pos + 1 < end;) {
        const UCHAR length = f.area[pos + 1];
        if (pos + 2 + length > end) return;
        if (!visit(BpElement{f.area + pos, f.area[pos], length, f.area + pos + 2})) return;
        pos += 2u + length;
    }
}
