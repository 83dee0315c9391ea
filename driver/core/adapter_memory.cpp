// Start-up memory of the adapter and of the authenticator; the teardown.
#include "driver/core/adapter_memory.h"

#include <cstring>

#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_memory.h"
#include "driver/auth/auth_status.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_start.h"
#include "driver/core/usb_sync.h"

namespace {

// Sizes and allocates the adapter's four memory blocks, builds the authenticator's context in
// global storage, and releases all of it again at teardown. The size functions work from the
// counts in the AdapterContext, so those counts must be set before Drv_AllocateAdapterMemory runs
// and stay unchanged while the blocks are in use. Set-up stops at the first failure and undoes
// nothing. Teardown therefore works on partly built state and relies on null pointers to tell what
// was never allocated.
ULONG txDescriptorCount(const AdapterContext* a) { return kTxQueueCount * a->NumTcb; }

// Allocates one zeroed block; on failure logs `location` and leaves it null.
NDIS_STATUS allocateBlock(AdapterContext* adapter, AdapterMemoryBlock& block, ULONG size,
                          ULONG location) {
    void* p = nullptr;
    NDIS_STATUS status = NdisAllocateMemoryWithTag(&p, size, kDriverPoolTag);
    if (status != NDIS_STATUS_SUCCESS) {
        Drv_WriteErrorLog(adapter, location);
        block.Pointer = nullptr;
        block.Size = 0;
        return status;
    }
    // NDIS hands out the memory uninitialised, so it is cleared before the block is published to
    // the adapter.
    std::memset(p, 0, size);
    block.Pointer = static_cast<UCHAR*>(p);
    // The size is kept because NdisFreeMemory needs the allocated length again in freeBlock.
    block.Size = size;
    return NDIS_STATUS_SUCCESS;
}

// Clearing both fields makes a second call on the same block do nothing.
void freeBlock(AdapterMemoryBlock& block) {
    if (block.Pointer) NdisFreeMemory(block.Pointer, block.Size, 0);
    block.Pointer = nullptr;
    block.Size = 0;
}

// Creates the authenticator's global context for this adapter. Every
// allocation is checked: a failure returns NDIS_STATUS_RESOURCES and leaves
// what was built for dot1xTeardown.
NDIS_STATUS createAuthenticatorContext(AdapterContext* adapter) {
    // The context lives in the globals, not in pool memory. The clearing below wipes every pointer
    // it held, so it must not run while a context is in use.
    AuthGlobals& g = Auth_Globals();
    Dot1xContext* ctx = &g.Context;
    std::memset(ctx, 0, sizeof *ctx);
    std::memset(&g.Device, 0, sizeof g.Device);
    std::memset(&g.OwnEntry, 0, sizeof g.OwnEntry);
    g.ContextTable[0] = ctx;
    g.ContextCount = 1;
    // An empty station list: the tail pointer aims at the head field itself. It must be set after
    // the clearing, and because it points into the context, the context cannot be copied elsewhere
    // as plain bytes.
    ctx->LastStationNext = &ctx->FirstStation;
    ctx->Adapter = adapter;
    ctx->Device = &g.Device;
    g.Device.MiniportHandle = adapter->MiniportAdapterHandle;

    if (osBufDescPoolInit(ctx, Drv_AuthDescriptorBlockBytes()) != kAuthSuccess)
        return NDIS_STATUS_RESOURCES;
    if (osBufPoolInit(ctx, 0) != kAuthSuccess) return NDIS_STATUS_RESOURCES;

    auto* sib = static_cast<SibTable*>(osMemAlloc(sizeof(SibTable)));
    if (!sib) return NDIS_STATUS_RESOURCES;
    std::memset(sib, 0, sizeof *sib);
    // Stored before the next allocation is tried, so that a later failure still leaves the table
    // reachable through the context for teardown.
    ctx->Sib = sib;
    sibInit(sib);

    auto* own = static_cast<WlanOwnSecurity*>(osMemAlloc(sizeof(WlanOwnSecurity)));
    if (!own) return NDIS_STATUS_RESOURCES;
    std::memset(own, 0, sizeof *own);
    ctx->OwnSecurity = own;

    auto* bss = static_cast<WlanBss*>(osMemAlloc(sizeof(WlanBss)));
    if (!bss) return NDIS_STATUS_RESOURCES;
    std::memset(bss, 0, sizeof *bss);
    bss->Context = ctx;
    // Unit and PendingEvents are copied by value, so later changes to the context's own fields do
    // not reach the BSS.
    bss->Unit = ctx->Unit;
    bss->Counters[0] = bss->Counters[1] = 0;
    bss->PendingEvents = ctx->PendingEvents;
    bss->Enable = 1;
    ctx->Bss = bss;
    ctx->OwnEntry = &g.OwnEntry;

    wlanConfigInit(&ctx->Config);
    wlanConfigSetKeyMgmt(&ctx->Config, 2);
    g.Device.RunState |= kWlanDeviceSetUp;
    g.Device.Present = 1;
    ctx->EventWord = 0;
    ctx->CountermeasureActive = 0;
    wlanConfigSetMinRateMode(&ctx->Config, 0);
    ctx->PendingEvents = 0;
    ctx->Unit = 0;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

ULONG Drv_AuthDescriptorBlockBytes() {
    return static_cast<ULONG>(kWlanBufDescriptorCount * sizeof(WlanBuf));
}

ULONG Drv_RxRecordBlockBytes(const AdapterContext* a) {
    return static_cast<ULONG>(a->NumRfd * (sizeof(RxDescriptor) + sizeof(RxPacketRecord)));
}

ULONG Drv_RxBufferBlockBytes(const AdapterContext* a) { return a->NumRfd * kRxFrameBufferStride; }

ULONG Drv_TxDescriptorBlockBytes(const AdapterContext* a) {
    // NumTcb counts the descriptors of one queue, so the helper multiplies it by kTxQueueCount.
    // The copy buffers are counted once for the whole adapter.
    return static_cast<ULONG>(txDescriptorCount(a) * sizeof(TxDescriptor) +
                              a->NumCoalesce * sizeof(TxCopyBuffer));
}

ULONG Drv_TxAreaBlockBytes(const AdapterContext* a) {
    // With NumTbdPerTcb = 4 this is 8 + 64 + 40 + 34 + 8 = 154 bytes for each descriptor. Two copy
    // buffers would add 2 * 2328 = 4656 bytes to the block.
    ULONG perDescriptor = kTxDescriptorStatusBytes + a->NumTbdPerTcb * kTxPieceBytes +
                          kTxDeviceHeaderAreaBytes + kTxWlanHeaderAreaBytes + kTxMicAreaBytes;
    return txDescriptorCount(a) * perDescriptor + a->NumCoalesce * kTxCopyBufferDataBytes;
}

NDIS_STATUS Drv_AllocateAdapterMemory(AdapterContext* adapter) {
    adapter->MacRegisterBase = kMacRegisterBase;
    adapter->TxDescriptorsPerQueue = adapter->NumTcb;
    // Covers a single queue's descriptors, as kTxQueueCount is not a factor: 32 descriptors of 4
    // pieces give 128.
    adapter->TxBufferDescriptorTotal = adapter->NumTcb * adapter->NumTbdPerTcb;

    NDIS_STATUS status = allocateBlock(adapter, adapter->RxRecordMemory,
                                       Drv_RxRecordBlockBytes(adapter), kLogRxRecordBlock);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (allocateBlock(adapter, adapter->RxBufferMemory, Drv_RxBufferBlockBytes(adapter),
                      kLogRxBufferBlock) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_FAILURE;
    status = allocateBlock(adapter, adapter->TxDescriptorMemory, Drv_TxDescriptorBlockBytes(adapter),
                           kLogTxDescriptorBlock);
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (allocateBlock(adapter, adapter->TxAreaMemory, Drv_TxAreaBlockBytes(adapter),
                      kLogTxAreaBlock) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_FAILURE;

    status = createAuthenticatorContext(adapter);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // Set last, so this function raises the flag only once all four blocks and the context exist.
    adapter->AuthenticatorReady = 1;
    return NDIS_STATUS_SUCCESS;
}

void Drv_FreeAdapterResources(AdapterContext* adapter) {
    // Drv_AllocateAdapterMemory does not create the pools, so either may be absent here, whatever
    // became of the blocks.
    if (adapter->RxBufferPool) {
        NdisFreeBufferPool(adapter->RxBufferPool);
        adapter->RxBufferPool = nullptr;
    }
    if (adapter->RxPacketPool) {
        NdisFreePacketPool(adapter->RxPacketPool);
        adapter->RxPacketPool = nullptr;
    }
    freeBlock(adapter->RxRecordMemory);
    freeBlock(adapter->RxBufferMemory);
    freeBlock(adapter->TxDescriptorMemory);
    freeBlock(adapter->TxAreaMemory);
}

void Drv_FreeAdapter(AdapterContext* adapter) {
    // Before the context is initialised (a failed configuration or registry
    // read) the USB layer's events and lists do not exist yet: only the
    // record is freed. Without a selected configuration (StartFailed) no
    // pipe, block or authenticator exists, but the descriptors read before
    // the selection do and are released too.
    if (adapter->AdapterInitialized) {
        if (!adapter->StartFailed) {
            // The pipes are stopped while the blocks and the authenticator still exist; both are
            // released only further down.
            Usb_StopReceive(adapter);
            Usb_StopTransmit(adapter);
            Usb_StopInterruptPipe(adapter);
        }
        // Runs whether or not the start failed, and has to sit between the two guarded parts: its
        // wait for pending work must end before the authenticator and the blocks go away.
        Usb_ReleaseDescriptors(adapter);
        if (!adapter->StartFailed) {
            dot1xTeardown(adapter);
            Drv_FreeAdapterResources(adapter);
        }
    }
    // Last, because every step above reads the record. The caller's pointer is invalid afterwards.
    NdisFreeMemory(adapter, sizeof(AdapterContext), 0);
}
