// The receive records: the receive descriptor that owns one receive frame
// buffer and the receive record that groups the descriptors of one frame.
#pragma once

#include "driver/core/adapter_context.h"

// Receive descriptor: owns one receive frame buffer.
struct RxDescriptor {
    RxDescriptor* Next;
    RxDescriptor* Previous;
    UCHAR* FrameBuffer;   // the RxFrameBuffer this descriptor owns
    MDL* IndicatedMdl;    // the NDIS buffer over its frame while it is indicated
    ULONG CarriedBytes;   // bytes of an incomplete bulk-in transfer
    // Filled by the receive path for every frame.
    ULONG MarkerCopy;
    ULONG Length;         // frame length (length word & 0x3FFF)
    UCHAR Channel;        // channel at reception
    ULONG BandMode;       // band at reception
};

// Receive record: one frame handed to NDIS, queued or kept for reassembly.
struct RxPacketRecord {
    RxPacketRecord* Next;
    RxPacketRecord* Previous;
    void* ReceivePathData;  // low 16 bits: MSDU length, then the EtherType after a SNAP strip
    RxDescriptor* DescriptorHead;
    RxDescriptor* DescriptorTail;
    ULONG DescriptorCount;
};

// The 16-bit length a record carries.
inline USHORT Rx_RecordLength(const RxPacketRecord* r) {
    return static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(r->ReceivePathData));
}
inline void Rx_SetRecordLength(RxPacketRecord* r, USHORT length) {
    r->ReceivePathData = reinterpret_cast<void*>(static_cast<ULONG_PTR>(length));
}
