// The statistics reset: the counters of the transmit and receive paths that
// the private status OIDs, the 802.11 statistics and the engineering
// counter dumps report.
#pragma once

#include "driver/core/adapter_context.h"

// Zeroes the statistics counters: per-kind transmit and receive frames and
// bytes, the transmit requests, the receive-path drop and filter counters,
// retries and failures, the FCS and decryption error pairs, the exchanges'
// counters. The NDIS totals (OID_GEN_XMIT_OK, OID_GEN_RCV_OK), the traffic
// counters of the WMM queues and the MIC-failure state are kept.
void Oid_ClearStatistics(AdapterContext* adapter);
