// The adapter's start-up memory: the four blocks that hold the receive and
// transmit records, the authenticator's context created with them, and the
// teardown of both together with the AdapterContext itself.
#pragma once

#include "driver/core/adapter_context.h"

// Sizes of the pieces the blocks are made of.
constexpr ULONG kRxFrameBufferStride = 4832;     // bytes from one receive buffer to the next
constexpr ULONG kTxDescriptorStatusBytes = 8;    // transfer mark, piece count
constexpr ULONG kTxPieceBytes = 16;              // 8 reserved bytes, length, offset
constexpr ULONG kTxDeviceHeaderAreaBytes = 40;
constexpr ULONG kTxWlanHeaderAreaBytes = 34;
constexpr ULONG kTxMicAreaBytes = 8;
constexpr ULONG kTxCopyBufferDataBytes = 2328;
// Room for the authenticator's frame-buffer descriptors.
ULONG Drv_AuthDescriptorBlockBytes();

// The sizes of the four blocks for the adapter's NumRfd, NumTcb,
// NumTbdPerTcb and NumCoalesce.
ULONG Drv_RxRecordBlockBytes(const AdapterContext* adapter);
ULONG Drv_RxBufferBlockBytes(const AdapterContext* adapter);
ULONG Drv_TxDescriptorBlockBytes(const AdapterContext* adapter);
ULONG Drv_TxAreaBlockBytes(const AdapterContext* adapter);

// Allocates the four blocks in order (zeroed, tag "V100"), then creates the
// authenticator's context and sets AuthenticatorReady. A failed block writes
// its error-log entry (12 to 15) and returns the allocation's status
// (receive records, transmit descriptors) or NDIS_STATUS_FAILURE (receive
// buffers, transmit areas); a failed allocation of the authenticator's
// set-up returns NDIS_STATUS_RESOURCES. What was allocated stays for
// Drv_FreeAdapter.
NDIS_STATUS Drv_AllocateAdapterMemory(AdapterContext* adapter);
// Once the context has been initialised: unless StartFailed stops the
// pipes; releases the USB descriptors (waiting for the pending work to
// end); unless StartFailed tears the authenticator down and frees the
// resources. Then frees the AdapterContext.
void Drv_FreeAdapter(AdapterContext* adapter);
// Frees the NDIS pools and the four blocks that exist, clearing them.
void Drv_FreeAdapterResources(AdapterContext* adapter);
