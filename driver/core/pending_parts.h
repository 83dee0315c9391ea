// Stand-ins for operations and records of driver parts that are not built
// yet: the adapter's life cycle calls them, and each does only what the
// start-up, halt and reset sequences need from it. Each is replaced where
// its own part is built; the one-line comment on each says what it stands
// in for.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/ap/ap_join.h"
#include "driver/ap/ap_station_table.h"
#include "driver/mac/ap_rate_sets.h"
#include "driver/core/config_worker.h"
#include "driver/core/housekeeping_thread.h"
#include "driver/core/interrupt_work.h"
#include "driver/core/leds.h"
#include "driver/core/reset_work.h"
#include "driver/core/bulk_in.h"
#include "driver/core/rx_pools.h"
#include "driver/core/rx_descriptor.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/rate_adaptation.h"
#include "driver/phy/radar_evacuation.h"
#include "driver/mac/ps_frames.h"
#include "driver/mac/scan.h"
// The ad-hoc join and start, the beacon template, the test beacon and the
// probe responses.
#include "driver/mac/ibss.h"
#include "platform/ndis/ndis.h"

// ---- records of the receive and transmit paths --------------------------
// Field lists as far as start-up sizes them; the receive and transmit paths
// complete them.

// The transmit records and the operations of the transmit queues.
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/tx_completion.h"
#include "driver/mac/wmm_arbitration.h"
#include "driver/core/bulk_out.h"

// The access point's frames, beacon and power-save queues.
#include "driver/ap/ap_frames.h"
#include "driver/ap/ap_power_save.h"

// Power-save delivery on the device's per-beacon notice (ps_delivery.cpp). TRUE.
BOOLEAN Tx_DeliverBufferedFrames(AdapterContext* adapter, KIRQL* savedIrql);

// The test traffic: the flood, the sweep and their counting.
#include "driver/mac/test_traffic.h"
// The access point's security set-up, key staging and hand-overs.
#include "driver/auth/ap_security.h"

