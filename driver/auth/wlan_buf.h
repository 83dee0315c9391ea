// The authenticator's frame buffers: 750 buffer descriptors in one block,
// a pool of 128 small (256-byte) data buffers cut from one block, a pool of
// 174 large data buffers each in its own 4096-byte page, and the FIFO
// queues that hold them. Everything is created once at adapter start-up and
// freed at teardown.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct WlanBufQueue;

constexpr ULONG kWlanBufDescriptorCount = 750;
constexpr ULONG kSmallBufCount = 128;
constexpr ULONG kSmallBufBytes = 256;
constexpr ULONG kSmallBufBlockBytes = kSmallBufCount * kSmallBufBytes;  // 32,768
constexpr ULONG kLargeBufCount = 174;
constexpr ULONG kLargeBufPageBytes = 4096;
// Each large page begins with the link to the next page of the page list.
constexpr ULONG kLargeBufPageLinkBytes = 16;
constexpr ULONG kLargeBufBytes = kLargeBufPageBytes - kLargeBufPageLinkBytes;  // 4,080
constexpr ULONG kWlanBufLengthMask = 0x0FFF;
constexpr ULONG kWlanBufFrameFlag = 0x1000;  // in the frame-length word

// One frame buffer descriptor.
struct WlanBuf {
    ULONG AllocatedLength;  // low 12 bits used
    ULONG FrameLength;      // low 12 bits used; bit 12 is the frame flag
    WlanBufQueue* Owner;    // the pool the buffer returns to
    WlanBuf* Next;
    UCHAR* Data;            // first byte of the frame
    UCHAR* BufferStart;
    // Per-frame transmit bookkeeping, reset at every allocation.
    ULONG TxState;
    ULONG TxRetries;
};

struct WlanBufQueue {
    ULONG Valid;  // 1 after osQueueInit
    WlanBuf* Head;
    WlanBuf* Tail;
};

// The pools of one authenticator context.
struct WlanBufPools {
    WlanBufQueue FreeDescQueue;  // descriptors without a data buffer
    WlanBufQueue SmallBufPool;
    WlanBufQueue LargeBufPool;
    WlanBuf* DescriptorBlock;
    ULONG DescriptorBlockBytes;
    ULONG DescriptorBlockAddress;
    UCHAR* SmallBlock;
    ULONG SmallBlockAddress;
    UCHAR* FirstLargePage;  // page list, linked through each page's first bytes
};

int osQueueInit(WlanBufQueue* queue);
WlanBuf* osQueueGet(WlanBufQueue* queue);
// Appends the chain first..last (already linked through Next).
void osQueuePut(WlanBufQueue* queue, WlanBuf* first, WlanBuf* last);

// Creates the descriptors on FreeDescQueue in one zeroed block of
// `blockSize` bytes (room for kWlanBufDescriptorCount): 0, or 2 when the
// block cannot be had.
int osBufDescPoolInit(Dot1xContext* owner, ULONG blockSize);
// Creates SmallBufPool and LargeBufPool: 0, or 2 when an allocation fails or
// FreeDescQueue runs dry (what was built stays, for dot1xFreePools).
int osBufPoolInit(Dot1xContext* owner, ULONG flags);
// A buffer for `size` bytes: from SmallBufPool up to 256 bytes, else from
// LargeBufPool (the other pool is not tried): 0; 2 when that pool is empty;
// 14 for a size no data buffer holds (above 4,080 bytes). Its lengths are
// `size`, its bookkeeping reset.
int osBufAlloc(Dot1xContext* owner, USHORT size, WlanBuf** buffer);
void osBufFree(Dot1xContext* owner, WlanBuf* buffer);
void osBufReturn(Dot1xContext* owner, WlanBuf* buffer);
void osBufChainFree(Dot1xContext* owner, WlanBuf* first);
// Frees the small block, every large page and the descriptor block.
void dot1xFreePools(Dot1xContext* owner);
