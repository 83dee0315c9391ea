// Rate adaptation: the periodic evaluation of each peer's delivered and
// failed transmit reports that moves the peer's position in its rate list.
#pragma once

#include "driver/core/adapter_context.h"

// NDIS timer callback (context = the AdapterContext): one evaluation of every
// peer (soft AP: of every listed station's peer entry) under AdapterLock.
void Rf_RateAdaptTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                       void* systemSpecific3);

// One evaluation of peer `peerIndex`; the caller holds AdapterLock.
void Rf_RateAdaptSlot(AdapterContext* adapter, ULONG peerIndex);
