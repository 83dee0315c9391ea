// WMM EDCA: the parameters of the joined network, the access-category to
// queue map, the device's contention and AIFS registers, and the software
// contention between the four transmit queues before every bulk-out
// transfer.
#pragma once

#include "driver/core/adapter_context.h"

// Access-category indexes of the AC records (BK, BE, VI, VO).
constexpr ULONG kAcBk = 0, kAcBe = 1, kAcVi = 2, kAcVo = 3;
// The chosen queue when no queue may send.
constexpr ULONG kNoQueue = 255;

// The default data queue (BE's queue with WMM, 0 without).
UCHAR Wmm_BestEffortQueue(AdapterContext* adapter);
void Wmm_SetDefaultParams(AdapterContext* adapter);
void Wmm_ParseParamElement(AdapterContext* adapter, const UCHAR* element);
void Wmm_ApplyEdca(AdapterContext* adapter);
// Stores the chosen queue (0..3 or kNoQueue); may mark the head frame.
// AdapterLock held.
void Wmm_SelectQueue(AdapterContext* adapter);
void Wmm_ClearTrafficCounters(AdapterContext* adapter);
// Airtime in microseconds of a descriptor's frame, from its DeviceTxHeader.
ULONG Wmm_HeadAirtime(const UCHAR* deviceHeader);
