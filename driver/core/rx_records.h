// The layout of the receive frame buffer (marker, length, last mark,
// capacity, frame area), read and written at explicit offsets, with the
// receive descriptor and record that own and group the buffers.
#pragma once

#include <cstring>

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

// Receive frame buffer layout: the buffers lie kRxFrameBufferStride bytes
// apart in the receive memory block.
constexpr ULONG kRxMarkerOffset = 0;
constexpr ULONG kRxLengthOffset = 4;
constexpr ULONG kRxLastMarkOffset = 8;
constexpr ULONG kRxCapacityOffset = 12;
constexpr ULONG kRxFrameAreaOffset = 24;
constexpr ULONG kRxFrameAreaBytes = 4800;
constexpr ULONG kRxMarkerFree = 0xFFFFFFFF;
constexpr ULONG kRxMarkerFrame = 0x1234;

inline ULONG Rx_ReadLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}
inline void Rx_WriteLe32(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}
inline UCHAR* Rx_FrameArea(const RxDescriptor* d) { return d->FrameBuffer + kRxFrameAreaOffset; }
