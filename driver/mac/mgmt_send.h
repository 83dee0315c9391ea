// Sending a management frame staged in MgmtFrameBuffer: the 802.3 form
// (destination, source, big-endian body length, 802.11 body) wrapped in a
// packet of the packet pool and one buffer of the buffer pool, and handed to
// the transmit path as an internal frame under AdapterLock, retried every
// 1 ms while the transmit path has no room. Shared by every station
// management sender.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis.h"

constexpr ULONG kMgmtStagedHeaderBytes = 14;  // destination, source, body length

// Writes the 802.3 header of a staged frame: destination, PermanentAddress
// as source, big-endian body length. Returns the body's start.
UCHAR* Mgt_StageHeader(AdapterContext* adapter, const UCHAR* destination, ULONG bodyLength);

// Wraps the first `length` bytes of MgmtFrameBuffer in a packet and buffer
// (header size 14, valid-counts flag clear). nullptr when either pool is
// exhausted (nothing is left allocated).
NDIS_PACKET* Mgt_WrapStagedFrame(AdapterContext* adapter, ULONG length);

// Frees a wrapped packet and its buffer that were not sent.
void Mgt_FreeWrappedFrame(NDIS_PACKET* packet);

enum class MgmtSendResult {
    Queued,   // the transmit path took the frame (it frees packet and buffer)
    Refused,  // the transmit path can never send it: packet and buffer freed
    GivenUp,  // RQ_HALT (or a single try) ended the wait for room: freed
};

// Sends a wrapped packet with the transmit kind TX_KIND_INTERNAL. While the
// transmit path has no room: releases AdapterLock, waits 1 ms, and tries
// again unless RQ_HALT is posted or `singleTry` is set.
MgmtSendResult Mgt_TransmitStaged(AdapterContext* adapter, NDIS_PACKET* packet, UCHAR frameControl,
                                  UCHAR encryptionMode, UCHAR queue, bool singleTry);

// Wraps and sends `length` staged bytes on the management queue. No packet
// or buffer is treated like a full transmit path: wait 1 ms and try again
// until RQ_HALT is posted (or at once GivenUp with `singleTry`).
MgmtSendResult Mgt_SendStagedFrame(AdapterContext* adapter, ULONG length, UCHAR frameControl,
                                   UCHAR encryptionMode, bool singleTry);
