// The device transmit header of each fragment (rate code, MPDU length,
// flags, rate address, queue and protection class, PLCP lengths and the
// next fragment's lengths), the rate counters and rate-class request bytes
// it feeds, and the PLCP length rule.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/tx_descriptor.h"

// Bytes of the device transmit header and of its piece 0.
constexpr ULONG kDeviceTxHeaderBytes = 28;
constexpr ULONG kDeviceTxHeaderPieceBytes = 25;

// Fills the descriptor's device transmit header and returns 25. Caller
// holds AdapterLock.
ULONG Tx_BuildDeviceTxHeader(AdapterContext* adapter, TxDescriptor* descriptor, const UCHAR* ethernet,
                             UCHAR frameControl, UCHAR fragmentNumber, ULONG bodyLength, ULONG nextBodyLength,
                             UCHAR encryptionMode, BOOLEAN clear, UCHAR queue);

// PLCP LENGTH (microseconds of airtime) of an MPDU of `length` bytes at a
// rate index, and the CCK SERVICE byte's length-extension bit (0x80 or 0).
void Tx_PlcpLength(UCHAR rateIndex, ULONG length, USHORT* plcpLength, UCHAR* service);

// MPDU overhead (header, security, FCS) and protection class for an
// encryption mode; a frame sent in the clear counts as unencrypted.
ULONG Tx_MpduOverhead(UCHAR encryptionMode, BOOLEAN clear, UCHAR* protectionClass);
