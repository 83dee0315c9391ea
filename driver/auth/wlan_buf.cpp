// Frame-buffer descriptors, the two data pools and their FIFO queues.
#include "driver/auth/wlan_buf.h"

#include <cstring>
#include <new>

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_memory.h"

namespace {

// The link to the next large page, kept in the page's first bytes.
UCHAR* nextPage(const UCHAR* page) {
    UCHAR* next = nullptr;
    std::memcpy(&next, page, sizeof next);
    return next;
}

// The link must fit in the kLargeBufPageLinkBytes kept free at the page start; frame data begins
// behind it, so filling a buffer leaves the list intact.
void setNextPage(UCHAR* page, UCHAR* next) { std::memcpy(page, &next, sizeof next); }

void resetBookkeeping(WlanBuf* b) {
    b->TxState = 0;
    b->TxRetries = 0;
}

}  // namespace

// Forgets whatever the queue held without freeing it, so it suits a new queue or one whose buffers
// are already gone.
int osQueueInit(WlanBufQueue* queue) {
    queue->Valid = 1;
    queue->Head = nullptr;
    queue->Tail = nullptr;
    return kAuthSuccess;
}

WlanBuf* osQueueGet(WlanBufQueue* queue) {
    WlanBuf* b = queue->Head;
    if (!b) return nullptr;
    queue->Head = b->Next;
    // osQueuePut decides by Tail whether the queue is empty. A stale Tail would hang the next
    // buffer behind one already handed out and leave Head null, losing it.
    if (!queue->Head) queue->Tail = nullptr;
    b->Next = nullptr;
    return b;
}

// For a single buffer `first` and `last` are the same. A null `first` is a no-op. Clearing
// last->Next ends the chain even if `last` still pointed into another list.
void osQueuePut(WlanBufQueue* queue, WlanBuf* first, WlanBuf* last) {
    if (!first) return;
    last->Next = nullptr;
    if (queue->Tail)
        queue->Tail->Next = first;
    else
        queue->Head = first;
    queue->Tail = last;
}

int osBufDescPoolInit(Dot1xContext* owner, ULONG blockSize) {
    WlanBufPools& pools = owner->Pools;
    osQueueInit(&pools.FreeDescQueue);
    void* block = nullptr;
    if (osMemAllocBlock(owner, blockSize, &pools.DescriptorBlockAddress, &block) != kAuthSuccess)
        return kAuthNoResources;
    pools.DescriptorBlockBytes = blockSize;
    auto* descriptors = static_cast<WlanBuf*>(block);
    ULONG count = blockSize / sizeof(WlanBuf);
    // A larger block does not make more descriptors, and a smaller one makes as many whole
    // descriptors as fit.
    if (count > kWlanBufDescriptorCount) count = kWlanBufDescriptorCount;
    for (ULONG i = 0; i < count; ++i) {
        WlanBuf* d = new (&descriptors[i]) WlanBuf{};
        // Descriptors start out owned by the free queue; osBufPoolInit changes Owner for those it
        // gives a data buffer, and osBufFree goes by that field.
        d->Owner = &pools.FreeDescQueue;
        osQueuePut(&pools.FreeDescQueue, d, d);
    }
    pools.DescriptorBlock = descriptors;
    return kAuthSuccess;
}

// Needs osBufDescPoolInit first, since each data buffer takes a descriptor from FreeDescQueue: 128
// + 174 = 302. Of 750 descriptors, 448 remain without a data buffer.
int osBufPoolInit(Dot1xContext* owner, ULONG) {
    WlanBufPools& pools = owner->Pools;
    void* block = nullptr;
    if (osMemAllocBlock(owner, kSmallBufBlockBytes, &pools.SmallBlockAddress, &block) != kAuthSuccess)
        return kAuthNoResources;
    // Recorded before the loop can fail, so that dot1xFreePools finds the block after an early
    // return.
    pools.SmallBlock = static_cast<UCHAR*>(block);
    osQueueInit(&pools.SmallBufPool);
    for (ULONG i = 0; i < kSmallBufCount; ++i) {
        WlanBuf* d = osQueueGet(&pools.FreeDescQueue);
        if (!d) return kAuthNoResources;
        // Buffer i starts 256 * i bytes into the block, for example buffer 3 at offset 768.
        // BufferStart keeps that address while Data may move.
        d->Data = d->BufferStart = pools.SmallBlock + kSmallBufBytes * i;
        d->Owner = &pools.SmallBufPool;
        osQueuePut(&pools.SmallBufPool, d, d);
    }
    osQueueInit(&pools.LargeBufPool);
    UCHAR* lastPage = nullptr;
    for (ULONG i = 0; i < kLargeBufCount; ++i) {
        ULONG address = 0;
        void* page = nullptr;
        if (osMemAllocBlock(owner, kLargeBufPageBytes, &address, &page) != kAuthSuccess)
            return kAuthNoResources;
        auto* bytes = static_cast<UCHAR*>(page);
        // The page joins the list before a descriptor is sought; if FreeDescQueue is empty, the
        // page can still be found and freed.
        if (lastPage)
            setNextPage(lastPage, bytes);
        else
            pools.FirstLargePage = bytes;
        lastPage = bytes;
        WlanBuf* d = osQueueGet(&pools.FreeDescQueue);
        if (!d) return kAuthNoResources;
        d->Data = d->BufferStart = bytes + kLargeBufPageLinkBytes;
        d->Owner = &pools.LargeBufPool;
        osQueuePut(&pools.LargeBufPool, d, d);
    }
    return kAuthSuccess;
}

int osBufAlloc(Dot1xContext* owner, USHORT size, WlanBuf** buffer) {
    *buffer = nullptr;
    // A frame that does not fit a data buffer gets none: its length would
    // not fit the 12-bit length words either, and whoever fills the buffer
    // copies `size` bytes into it.
    if (size > kLargeBufBytes) return kAuthInvalidParameter;
    WlanBufQueue* pool = size <= kSmallBufBytes ? &owner->Pools.SmallBufPool : &owner->Pools.LargeBufPool;
    WlanBuf* b = osQueueGet(pool);
    if (!b) return kAuthNoResources;
    resetBookkeeping(b);
    // The largest size, 4,080 (0x0FF0), fits in 12 bits. Assigning the masked value also clears a
    // frame flag left from the previous use.
    b->AllocatedLength = size & kWlanBufLengthMask;
    b->FrameLength = size & kWlanBufLengthMask;
    *buffer = b;
    return kAuthSuccess;
}

// Puts the descriptor on FreeDescQueue whatever its Owner says, so a buffer from a data pool
// belongs in osBufFree instead; here it would be lost to its pool.
void osBufReturn(Dot1xContext* owner, WlanBuf* buffer) {
    buffer->Next = nullptr;
    buffer->FrameLength &= ~kWlanBufFrameFlag;
    resetBookkeeping(buffer);
    osQueuePut(&owner->Pools.FreeDescQueue, buffer, buffer);
}

void osBufFree(Dot1xContext* owner, WlanBuf* buffer) {
    if (buffer->Owner == &owner->Pools.FreeDescQueue) {
        osBufReturn(owner, buffer);
        return;
    }
    buffer->Next = nullptr;
    // Frame builders move Data forward to leave headroom. Without this reset the next user would
    // get a buffer with less room than its pool promises.
    buffer->Data = buffer->BufferStart;
    osQueuePut(buffer->Owner, buffer, buffer);
}

void osBufChainFree(Dot1xContext* owner, WlanBuf* first) {
    while (first) {
        // osBufFree clears Next and requeues the buffer, so the rest of the chain has to be
        // remembered first.
        WlanBuf* next = first->Next;
        osBufFree(owner, first);
        first = next;
    }
}

// No buffer may be in use any more, because the descriptors and their data go away together.
// Pointers are nulled as blocks are freed, so it copes with half-built pools and with a second
// call.
void dot1xFreePools(Dot1xContext* owner) {
    WlanBufPools& pools = owner->Pools;
    if (pools.SmallBlock) {
        osMemFreeBlock(owner, kSmallBufBlockBytes, pools.SmallBlockAddress, pools.SmallBlock);
        pools.SmallBlock = nullptr;
    }
    UCHAR* page = pools.FirstLargePage;
    while (page) {
        // The link lives inside the page, so it is read before the page is freed.
        UCHAR* next = nextPage(page);
        osMemFreeBlock(owner, kLargeBufPageBytes, 0, page);
        page = next;
    }
    pools.FirstLargePage = nullptr;
    if (pools.DescriptorBlock) {
        osMemFreeBlock(owner, pools.DescriptorBlockBytes, pools.DescriptorBlockAddress,
                       pools.DescriptorBlock);
        pools.DescriptorBlock = nullptr;
    }
    // The queues still point at freed descriptors; emptied, they make a later osBufAlloc fail with
    // kAuthNoResources.
    osQueueInit(&pools.FreeDescQueue);
    osQueueInit(&pools.SmallBufPool);
    osQueueInit(&pools.LargeBufPool);
}
