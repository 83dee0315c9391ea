// The headers of the driver's parts that the adapter's life cycle (start-up,
// halt, reset, the system threads) calls, gathered in one place. Every part
// is built; nothing here stands in for one any more.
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

// The transmit records and the operations of the transmit queues.
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/tx_completion.h"
#include "driver/mac/wmm_arbitration.h"
#include "driver/core/bulk_out.h"

// The access point's frames, beacon and power-save queues.
#include "driver/ap/ap_frames.h"
#include "driver/ap/ap_power_save.h"

// Power-save delivery on the device's per-beacon notice.
#include "driver/mac/ps_delivery.h"

// The test traffic: the flood, the sweep and their counting.
#include "driver/mac/test_traffic.h"
// The access point's security set-up, key staging and hand-overs.
#include "driver/auth/ap_security.h"

