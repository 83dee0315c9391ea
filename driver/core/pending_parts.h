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
#include "driver/mac/ps_frames.h"
#include "driver/mac/scan.h"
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


// ---- operations ---------------------------------------------------------
// Saved connection profile (nothing saved or loaded yet).
void Drv_LoadProfile(AdapterContext* adapter);
void Drv_SaveProfile(AdapterContext* adapter);
// Power-save delivery on the device's beacon-interval event: in ad-hoc mode
// clears RxNonBeaconSeen (the soft access point's DTIM delivery is not built
// yet). TRUE.
BOOLEAN Tx_DeliverBufferedFrames(AdapterContext* adapter, KIRQL* savedIrql);
// Radar event of the device: RadarPending = 1 and RQ_RADAR_DETECTED posted
// (the channel-switch countdown and the detector stop are not built yet).
void Rf_RaiseRadarEvent(AdapterContext* adapter);
// Reset of the access point's security state when the key cache is
// cleared: authenticator station records, station information base, soft-AP
// security configuration (the adapter holds none of them yet).
void Ap_ResetSecurityState(AdapterContext* adapter);
// Zeroing of the statistics counters (the statistics OIDs are not built yet:
// nothing is zeroed).
void Oid_ClearStatistics(AdapterContext* adapter);
// Test beacon upload (no beacon template yet).
void Mgt_LoadTestBeacon(AdapterContext* adapter);
// Upload of a beacon frame of `length` bytes (the four trailing FCS bytes
// included) to the device's template; keepMode 0 also switches register
// 0x520 to ad-hoc beaconing (nothing uploaded yet).
void Mgt_LoadBeaconTemplate(AdapterContext* adapter, USHORT length, UCHAR keepMode, const UCHAR* frame);
// Rebuild and upload of the ad-hoc beacon from the adapter's current
// BSSID, channel and rates, after the channel changed (nothing yet).
void Mgt_ReloadIbssBeacon(AdapterContext* adapter);
// Access-point power-save timers (no station dozes yet).
void Ap_RelayPsTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                     void* systemSpecific3);
void Ap_HostPsTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                    void* systemSpecific3);

// ---- operations the management thread and check-for-hang call ------------
// Ad-hoc join or start (nothing joined yet).
void Mgt_JoinOrStartIbss(AdapterContext* adapter);
// Ad-hoc probe response (nothing sent yet); TRUE.
BOOLEAN Mgt_SendProbeResponse(AdapterContext* adapter, RxPacketRecord* record);
// 802.11h measurement-report handling of a received action frame (nothing yet).
void Rf_RxMeasurementReport(AdapterContext* adapter, RxPacketRecord* record);
// Counting of a received test frame (nothing counted yet).
void Mgt_CountTestFrame(AdapterContext* adapter, RxPacketRecord* record);
// Sweep counting of a received 0xE0 test frame, from the management-frame
// pass (nothing counted yet).
void Mgt_CountSweepFrame(AdapterContext* adapter, RxPacketRecord* record);
// Test frame with the fill byte: 0, the transmit path has no room yet.
UCHAR Mgt_SendTestFrame(AdapterContext* adapter, UCHAR fill);
// Fill frame of `length` body bytes (nothing sent yet).
void Mgt_SendFillFrame(AdapterContext* adapter, USHORT length);
// Radar evacuation of the operating channel (nothing yet).
void Rf_EvacuateRadarChannel(AdapterContext* adapter);

// ---- operations the receive path calls ------------------------------------
// TRUE when a station of the station list dozes.
BOOLEAN Ap_AnyStationDozing(AdapterContext* adapter);
// Access-point disassociation frame (nothing sent yet).
void Ap_SendDisassoc(AdapterContext* adapter, const UCHAR* address, USHORT reason, KIRQL* irql);
// Access-point relays of received frames: nothing relayed yet (the relay
// to a station refuses).
void Ap_RelayMulticast(AdapterContext* adapter, NDIS_PACKET* packet, const UCHAR* ethernet, KIRQL* irql);
BOOLEAN Ap_RelayToStation(AdapterContext* adapter, NDIS_PACKET* packet, const UCHAR* ethernet, KIRQL* irql);
// Access-point frames, AdapterLock held (nothing sent yet): the
// authentication response (with the station's challenge text element when
// withChallenge is set), the (re)association responses, the
// deauthentication, the null data frame and the probe response.
void Ap_SendAuthResponse(AdapterContext* adapter, ApStation* station, USHORT algorithm, USHORT sequence,
                         USHORT status, BOOLEAN withChallenge, KIRQL* irql);
void Ap_SendAssocResponse(AdapterContext* adapter, ApStation* station, USHORT status, KIRQL* irql);
void Ap_SendReassocResponse(AdapterContext* adapter, ApStation* station, USHORT status, KIRQL* irql);
void Ap_SendDeauth(AdapterContext* adapter, const UCHAR* address, USHORT reason, KIRQL* irql);
void Ap_SendNullData(AdapterContext* adapter, ApStation* station, KIRQL* irql);
void Ap_SendProbeResponse(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);
// Access-point beacon build and upload (no beacon yet).
void Ap_BuildBeacon(AdapterContext* adapter);
// Hand-over of a station's WPA or RSN element to the authenticator (no
// authenticator yet).
void Ap_NotifyAuthenticator(AdapterContext* adapter, const UCHAR* station, const UCHAR* element, ULONG length);
// EAPOL frame for the authenticator (not taken yet).
void Ap_DeliverEapolFrame(AdapterContext* adapter, const UCHAR* frame, ULONG length);
