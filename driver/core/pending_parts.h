// Stand-ins for operations and records of driver parts that are not built
// yet: the adapter's life cycle calls them, and each does only what the
// start-up, halt and reset sequences need from it. Each is replaced where
// its own part is built; the one-line comment on each says what it stands
// in for.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/config_worker.h"
#include "driver/core/housekeeping_thread.h"
#include "driver/core/interrupt_work.h"
#include "driver/core/leds.h"
#include "driver/core/reset_work.h"
#include "driver/mac/mgmt_requests.h"
#include "platform/ndis/ndis.h"

// ---- records of the receive and transmit paths --------------------------
// Field lists as far as start-up sizes them; the receive and transmit paths
// complete them.

// Receive descriptor: owns one receive frame buffer.
struct RxDescriptor {
    RxDescriptor* Next;
    RxDescriptor* Previous;
    UCHAR* FrameBuffer;   // the RxFrameBuffer this descriptor owns
    MDL* IndicatedMdl;    // built when its frame is indicated to NDIS
    ULONG CarriedBytes;   // bytes of an incomplete bulk-in transfer
    ULONG ReceivePathState[4];  // stand-in room for the receive path's fields
};

// Receive record: one frame handed to NDIS, queued or kept for reassembly.
struct RxPacketRecord {
    RxPacketRecord* Next;
    RxPacketRecord* Previous;
    void* ReceivePathData;
    RxDescriptor* DescriptorHead;
    RxDescriptor* DescriptorTail;
    ULONG DescriptorCount;
};

// Transmit descriptor kinds.
constexpr UCHAR TX_KIND_NDIS = 1;
constexpr UCHAR TX_KIND_INTERNAL = 2;
constexpr UCHAR TX_KIND_MGMT_BUFFER = 4;
constexpr UCHAR TX_KIND_GROUP_RELAY = 8;
constexpr UCHAR TX_KIND_RX_LOOPBACK = 16;

struct ApStation;

// One transmit fragment on its way to the bulk-out pipe.
struct TxDescriptor {
    TxDescriptor* Next;
    TxDescriptor* Previous;
    NDIS_PACKET* Packet;
    UCHAR* Status;        // its status record in the transmit area block
    UCHAR* Pieces;        // its piece array
    TxCopyBuffer* CopyBuffer;
    MDL* Mdl;             // first buffer of a driver-built packet
    UCHAR FrameControl;
    UCHAR* DeviceHeader;  // 40-byte area
    UCHAR* WlanHeader;    // 34-byte area
    UCHAR LastFragment;
    UCHAR Kind;           // TX_KIND_, on the last fragment
    ULONG Index;
    UCHAR* Mic;           // 8-byte area
    void* Owner;          // management buffer of TX_KIND_MGMT_BUFFER
    ApStation* Station;
    UCHAR NdisCompleted;
    UCHAR RestartPosted;
};

struct TxCopyBuffer {
    TxCopyBuffer* Next;
    TxCopyBuffer* Previous;
    UCHAR* Data;       // 2328 bytes
    ULONG DataOffset;
};


// ---- operations ---------------------------------------------------------
// Transmit list set-up: empty descriptor, copy-buffer and wait lists.
void Tx_InitQueues(AdapterContext* adapter, BOOLEAN firstTime);
// WMM EDCA defaults of the hardware initialisation (nothing yet).
void Wmm_SetDefaultParams(AdapterContext* adapter);
// Receive pools: the NDIS packet and buffer pools only.
void Rx_AllocatePools(AdapterContext* adapter);
// Rate-adaptation timer (nothing to do yet).
void Rf_RateAdaptTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                       void* systemSpecific3);
// Saved connection profile (nothing saved or loaded yet).
void Drv_LoadProfile(AdapterContext* adapter);
void Drv_SaveProfile(AdapterContext* adapter);
// Deauthentication at halt (no association exists yet).
void Mgt_Deauthenticate(AdapterContext* adapter, BOOLEAN halt);
// Bulk-in and bulk-out pipes stop (no transfers are started yet).
void Usb_StopReceive(AdapterContext* adapter);
void Usb_StopTransmit(AdapterContext* adapter);
// Access-point default rate sets: CapabilityInfo and the own rate elements
// of the access point, then RQ_CFG_SHORT_SLOT | RQ_CFG_BACKOFF (the access
// point's own element copies and basic-rate list are not kept yet).
void Mgt_SetDefaultRateSets(AdapterContext* adapter);
// Rate index (0-11) of a rate in 500-kb/s units, 100 for any other value.
UCHAR Mgt_RateToRateIndex(UCHAR rate, USHORT unused);
// Sorts rate indices ascending by speed (1, 2, 5.5, 11, 6, 9, 12, ... Mb/s).
void Mgt_SortRateIndices(UCHAR* indices, ULONG count);
// Queue restart after the device's queue-reset notice: only its steps that
// switch the radio back on and clear TransferPause, TxResetHold and the
// completions-since-reset count (no transmit descriptors exist yet).
BOOLEAN Tx_RestartQueues(AdapterContext* adapter, KIRQL* savedIrql);
// Power-save delivery on the device's beacon-interval event: in ad-hoc mode
// clears RxNonBeaconSeen (the soft access point's DTIM delivery is not built
// yet). TRUE.
BOOLEAN Tx_DeliverBufferedFrames(AdapterContext* adapter, KIRQL* savedIrql);
// Radar event of the device: RadarPending = 1 and RQ_RADAR_DETECTED posted
// (the channel-switch countdown and the detector stop are not built yet).
void Rf_RaiseRadarEvent(AdapterContext* adapter);
// Key-cache write of one key (nothing written yet); ends the staged install
// (ApKeyInstallState 2 -> 0).
void Hw_WriteKeyCacheEntry(AdapterContext* adapter, UCHAR cipher, const UCHAR* key, ULONG index,
                           const UCHAR* peer, UCHAR modeFlag);
// Test beacon upload (no beacon template yet).
void Mgt_LoadTestBeacon(AdapterContext* adapter);
// Disassociation of every access-point station, called with AdapterLock
// held (no station is associated yet).
void Ap_DisassocAllStations(AdapterContext* adapter, KIRQL* irql);
// Access-point power-save timers (no station dozes yet).
void Ap_RelayPsTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                     void* systemSpecific3);
void Ap_HostPsTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                    void* systemSpecific3);

// ---- operations the management thread and check-for-hang call ------------
// Scan of the given kind (0 quick, 1 full, 2 short, 3 listed channels):
// nothing is scanned yet.
void Mgt_ScanAllChannels(AdapterContext* adapter, ULONG kind);
// Null data frame with the power-management bit of PsFrameBit (nothing sent yet).
void Mgt_SendNullFrame(AdapterContext* adapter);
// PS-Poll frame (nothing sent yet).
void Mgt_SendPsPoll(AdapterContext* adapter);
// Transmit flush, caller holds AdapterLock: empties the pending descriptor
// lists (no transfer or descriptor exists yet to retire); TRUE.
BOOLEAN Tx_FlushQueues(AdapterContext* adapter);
// Ad-hoc join or start (nothing joined yet).
void Mgt_JoinOrStartIbss(AdapterContext* adapter);
// Infrastructure join: FALSE (nothing can be joined yet).
BOOLEAN Mgt_JoinInfrastructure(AdapterContext* adapter);
// TIM check of a received beacon: 1 (stay awake) until beacons are parsed.
ULONG Mgt_CheckTim(AdapterContext* adapter, RxPacketRecord* record);
// Management-frame processing: only reads the frame-control byte 0 of the
// record's frame (returned) and, for deauthentication and disassociation,
// the reason code of its body into *reason; keeps no state.
ULONG Mgt_ProcessRxMgmtFrame(AdapterContext* adapter, RxPacketRecord* record, USHORT* reason);
// Ad-hoc probe response (nothing sent yet); TRUE.
BOOLEAN Mgt_SendProbeResponse(AdapterContext* adapter, RxPacketRecord* record);
// 802.11h measurement-report handling of a received action frame (nothing yet).
void Rf_RxMeasurementReport(AdapterContext* adapter, RxPacketRecord* record);
// Counting of a received test frame (nothing counted yet).
void Mgt_CountTestFrame(AdapterContext* adapter, RxPacketRecord* record);
// Receive record return to the receive pools (no free lists exist yet).
void Rx_ReturnRecord(AdapterContext* adapter, RxPacketRecord* record);
// Test frame with the fill byte: 0, the transmit path has no room yet.
UCHAR Mgt_SendTestFrame(AdapterContext* adapter, UCHAR fill);
// Fill frame of `length` body bytes (nothing sent yet).
void Mgt_SendFillFrame(AdapterContext* adapter, USHORT length);
// Bulk-in and bulk-out pipe starts, caller holds AdapterLock: no transfers
// exist yet; STATUS_SUCCESS.
NTSTATUS Usb_StartReceive(AdapterContext* adapter);
NTSTATUS Usb_StartTransmit(AdapterContext* adapter);
// Radar evacuation of the operating channel (nothing yet).
void Rf_EvacuateRadarChannel(AdapterContext* adapter);
// WMM EDCA application (no WMM state yet).
void Wmm_ApplyEdca(AdapterContext* adapter);
// Access-point dispatcher of the management thread: serves only RQ_HALT
// (ends the thread) and otherwise clears the request word.
void Ap_EventDispatch(AdapterContext* adapter);
// PMKID candidate indication (no candidates are kept yet).
void Mgt_IndicatePmkidCandidates(AdapterContext* adapter);
// Access-point station ageing, AdapterLock held (no station list yet).
void Ap_AgeStations(AdapterContext* adapter, KIRQL* irql);

// ---- NDIS handlers of other parts -----------------------------------------
// OID requests: not supported yet.
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                     ULONG* bytesWritten, ULONG* bytesNeeded);
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                   ULONG* bytesRead, ULONG* bytesNeeded);
// Packet return: frees the packet's first buffer and the packet.
void MiniportReturnPacket(NDIS_HANDLE context, NDIS_PACKET* packet);
// Sends: no descriptor exists yet; every packet waits on queue 0's wait list.
void MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count);
