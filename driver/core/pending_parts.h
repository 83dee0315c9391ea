// Stand-ins for operations and records of driver parts that are not built
// yet: the adapter's life cycle calls them, and each does only what the
// start-up, halt and reset sequences need from it. Each is replaced where
// its own part is built; the one-line comment on each says what it stands
// in for.
#pragma once

#include "driver/core/adapter_context.h"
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

// ---- request bits of the management and configuration threads -----------
constexpr ULONG RQ_SCAN = 0x8;
constexpr ULONG RQ_HALT = 0x10;
constexpr ULONG RQ_DISCONNECT = 0x20;
constexpr ULONG RQ_CFG_EXIT = 0x80000000u;

// ---- operations ---------------------------------------------------------
// Posting request bits (management request word): OR the bits, wake the thread.
BOOLEAN Mgt_SendNotification(AdapterContext* adapter, ULONG bits);
// Posting configuration request bits: OR the bits, wake the worker.
void Mgt_SendConfigNotification(AdapterContext* adapter, ULONG bits);
// Management receive queue set-up: empty queue, its lock and MlmeEvent.
void Mgt_InitRxQueue(AdapterContext* adapter);
// Transmit list set-up: empty descriptor, copy-buffer and wait lists.
void Tx_InitQueues(AdapterContext* adapter, BOOLEAN firstTime);
// MAC hardware initialisation: opens the register gate, reads the firmware
// page base and the factory address, creates ConfigEvent. Returns TRUE.
BOOLEAN Hw_InitializeMacHardware(AdapterContext* adapter);
// Receive pools: the NDIS packet and buffer pools only.
void Rx_AllocatePools(AdapterContext* adapter);
// Device interrupts off and on (nothing to switch yet).
void Hw_DisableInterrupts(AdapterContext* adapter);
void Hw_EnableInterrupts(AdapterContext* adapter);
// The three system threads: each waits only for its exit request.
void MlmeThread(void* context);
void HousekeepingThread(void* context);
void ConfigWorkerThread(void* context);
// Driver timers (nothing to do yet).
void Drv_OneSecondTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                        void* systemSpecific3);
void Rf_RateAdaptTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                       void* systemSpecific3);
// Saved connection profile (nothing saved or loaded yet).
void Drv_LoadProfile(AdapterContext* adapter);
void Drv_SaveProfile(AdapterContext* adapter);
// Deauthentication at halt (no association exists yet).
void Mgt_Deauthenticate(AdapterContext* adapter, BOOLEAN halt);
// Radio off and RF power-down (no radio programming yet).
void Rf_RadioOff(AdapterContext* adapter);
void Rf_PowerDown(AdapterContext* adapter);
// Bulk-in and bulk-out pipes stop (no transfers are started yet).
void Usb_StopReceive(AdapterContext* adapter);
void Usb_StopTransmit(AdapterContext* adapter);
// Antenna switch: flips AntennaInUse.
void Rf_ToggleAntenna(AdapterContext* adapter);
// Peer table clear (no peer table yet).
void Mgt_ClearPeerTable(AdapterContext* adapter);
// Reset work item: completes the reset and ends its pending work unit.
void Drv_ResetWorkItem(NDIS_WORK_ITEM* workItem, void* context);
// Reset completion: NdisMResetComplete(success, no addressing reset).
void Drv_CompleteReset(void* systemSpecific1, AdapterContext* adapter, void* systemSpecific2,
                       void* systemSpecific3);
// Access-point power-save timers (no station dozes yet).
void Ap_RelayPsTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                     void* systemSpecific3);
void Ap_HostPsTimer(void* systemSpecific1, void* context, void* systemSpecific2,
                    void* systemSpecific3);

// ---- NDIS handlers of other parts -----------------------------------------
// Hang check: never reports a hang.
BOOLEAN MiniportCheckForHang(NDIS_HANDLE context);
// OID requests: not supported yet.
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                     ULONG* bytesWritten, ULONG* bytesNeeded);
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                   ULONG* bytesRead, ULONG* bytesNeeded);
// Packet return: frees the packet's first buffer and the packet.
void MiniportReturnPacket(NDIS_HANDLE context, NDIS_PACKET* packet);
// Sends: no descriptor exists yet; every packet waits on queue 0's wait list.
void MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count);
