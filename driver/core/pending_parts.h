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

// ---- operations ---------------------------------------------------------
// Saved connection profile (nothing saved or loaded yet).
void Drv_LoadProfile(AdapterContext* adapter);
void Drv_SaveProfile(AdapterContext* adapter);
// Reset of the access point's security state when the key cache is
// cleared: authenticator station records, station information base, soft-AP
// security configuration (the adapter holds none of them yet).
void Ap_ResetSecurityState(AdapterContext* adapter);
// Zeroing of the statistics counters (the statistics OIDs are not built yet:
// nothing is zeroed).
void Oid_ClearStatistics(AdapterContext* adapter);

// ---- operations the management thread and check-for-hang call ------------
// Counting of a received test frame (nothing counted yet).
void Mgt_CountTestFrame(AdapterContext* adapter, RxPacketRecord* record);
// Sweep counting of a received 0xE0 test frame, from the management-frame
// pass (nothing counted yet).
void Mgt_CountSweepFrame(AdapterContext* adapter, RxPacketRecord* record);
// Test frame with the fill byte: 0, the transmit path has no room yet.
UCHAR Mgt_SendTestFrame(AdapterContext* adapter, UCHAR fill);
// Fill frame of `length` body bytes (nothing sent yet).
void Mgt_SendFillFrame(AdapterContext* adapter, USHORT length);
// Hand-over of a station's WPA or RSN element to the authenticator (no
// authenticator yet).
void Ap_NotifyAuthenticator(AdapterContext* adapter, const UCHAR* station, const UCHAR* element, ULONG length);
// EAPOL frame for the authenticator (not taken yet).
void Ap_DeliverEapolFrame(AdapterContext* adapter, const UCHAR* frame, ULONG length);

// ---- the authenticator's key table ------------------------------------------
struct Dot1xContext;
struct sibEntry;
struct KeyEntry;
// Release of a station's pairwise key-table entry and key-cache slot (no key
// table yet).
void wlanKeyReleaseForStation(Dot1xContext* context, sibEntry* entry);
// Clearing of a key-table entry, which may be none (no key table yet).
void wlanKeyClear(KeyEntry* entry);

// ---- operations the authenticator's state machines call ------------------
#include "driver/auth/dot1x_context.h"
// Key table (not built yet: nothing kept, nothing installed).
KeyEntry* wlanKeySet(Dot1xContext* context, USHORT slot, USHORT cipherType, USHORT bits, const UCHAR* key);
int wlanKeySetForStation(Dot1xContext* context, sibEntry* station, USHORT cipherType, USHORT bits,
                         const UCHAR* key);
int wlanKeyInstall(Dot1xContext* context, sibEntry* station, USHORT keyIndex, USHORT slot, ULONG suite);
// The key-table index of an entry (the key table is not built yet: 0).
USHORT wlanKeyEntryIndex(Dot1xContext* context, const KeyEntry* entry);
// TKIP countermeasures on a MIC-failure report (not built yet: 0).
int tkipCountermeasures(Dot1xContext* context, const UCHAR* frame, const UCHAR* address, ULONG kind);
// Copy of the access point's own WPA or RSN element for its beacon and
// responses (not kept yet).
void Ap_SetSecurityElement(AdapterContext* adapter, const UCHAR* element, ULONG length);
