// Probe requests of a channel visit: built in MgmtFrameBuffer in 802.3 form
// (broadcast destination, own address, big-endian body length, SSID element
// and the rate elements of the band in BandMode) and sent as an internal
// management frame.
#pragma once

#include "driver/core/adapter_context.h"

// Which SSID element the probe request carries.
enum class ProbeSsid {
    ForScan,  // empty with WHQLOn; else DesiredSsid when DirectedProbeScan or it is set
    Desired,  // DesiredSsid, even when empty
};

// Builds the probe request in MgmtFrameBuffer; returns its length (header
// of 14 bytes included).
ULONG Mgt_BuildProbeRequest(AdapterContext* adapter, ProbeSsid ssid);

enum class ProbeSend {
    Sent,     // queued, or skipped for want of a packet or buffer: the visit goes on
    EndVisit, // TxDisabled, or RQ_HALT while waiting for transmit room
};

// Sends the probe request built in MgmtFrameBuffer (`length` bytes):
// frame control 0x40, no encryption, TX_KIND_INTERNAL, management queue;
// retried every 1 ms while the transmit path has no room.
ProbeSend Mgt_SendProbeRequest(AdapterContext* adapter, ULONG length);
