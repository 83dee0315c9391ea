// The receive path: for each frame handed in by the bulk-in completion,
// filtering, reassembly hand-off, counting, conversion of data frames to
// Ethernet frames indicated to NDIS in place, the soft access point's
// forwarding and EAPOL hand-over, media connect on an association response,
// and the hand-off of management frames to the management thread.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

// Processes `count` descriptors. Caller holds AdapterLock, taken with
// *savedIrql; every release and re-acquire inside stores the new IRQL
// there. TRUE always.
BOOLEAN Rx_ProcessFrame(AdapterContext* adapter, RxDescriptor** descriptors, ULONG count, KIRQL* savedIrql);
