// The receive filter, the first decision of the receive path, and the
// conversions it shares with the scan, peer-table and OID code: PLCP rate
// to rate index, rate index to and from 500-kb/s units, signal quality from
// the device trailer, and the test for a TKIP-protected group frame.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

// TRUE when the frame of `descriptor` is accepted. Caller holds
// AdapterLock; `savedIrql` is passed to the senders it calls.
BOOLEAN Rx_FilterFrame(AdapterContext* adapter, RxDescriptor* descriptor, KIRQL* savedIrql);
// Rate index (0-11) of a PLCP rate code (CCK byte, or OFDM RATE code).
UCHAR Rx_PlcpRateToIndex(UCHAR code, UCHAR isCck);
// Raw quality from a trailer ratio and the OFDM rate code.
UCHAR Rx_QualityFromRatio(ULONG ratio, UCHAR ofdmCode);
// Quality 0-100 of the frame of `descriptor` from the last trailer bytes;
// the raw value goes to *rawOut when given.
UCHAR Rx_SignalQuality(AdapterContext* adapter, const RxDescriptor* descriptor, UCHAR* rawOut);
// Rate in 500-kb/s units of a rate index, 0 above 11.
UCHAR Mgt_RateIndexToRate(UCHAR index);
// Rate index (0-11) of a rate in 500-kb/s units, 100 for any other value.
UCHAR Mgt_RateToRateIndex(UCHAR rate, USHORT unused);
// Group-addressed, protected, with a TKIP group key set.
BOOLEAN Rx_IsProtectedGroupFrame(AdapterContext* adapter, const UCHAR* frameArea);
// Called when the receive buffers are invalidated: nothing to do.
void Rx_OnBuffersReset(AdapterContext* adapter, ULONG unused);
// Engineering test hook: TRUE.
BOOLEAN Mgt_TestHook(AdapterContext* adapter);
