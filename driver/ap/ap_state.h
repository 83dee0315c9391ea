// The access point's field group of the AdapterContext: the 31 station
// records with their free list and station list, the association-id bitmap,
// the management-buffer pool, the broadcast power-save queue and the
// power-save flags and counters. Packets on a power-save queue are linked
// through the packet link slot of their miniport-reserved area.
#pragma once

#include "platform/ndis/ndis.h"

struct AdapterContext;

constexpr ULONG kApStationCount = 31;
constexpr ULONG kApMgmtBufferCount = 8;
constexpr ULONG kApMgmtFrameBytes = 256;
constexpr UINT kApPsTimerMs = 5000;
// Bounds of the power-save queues. A station's relay queue holds at most an
// eighth of the receive descriptors (at least 2), all relay queues together
// at most half of them; a host queue at most 64 packets.
constexpr ULONG kApHostQueueLimit = 64;
constexpr ULONG kApRelayQueueMinimum = 2;
constexpr ULONG kApChallengeBytes = 128;     // shared-key challenge text (element 16, length 128)
constexpr ULONG kApFilterEntries = 16;
constexpr ULONG kApFilterEntryBytes = 12;    // valid byte, MAC address, 5 bytes not used
constexpr ULONG kApFilterTableBytes = kApFilterEntries * kApFilterEntryBytes;

// A key staged for the hardware key cache while another is being written:
// the cipher code, the key-cache index (a station's AID, 0 for a group
// key), the key bytes and the station address (FF:FF:FF:FF:FF:FF for a
// group key). 31 stations and the group keys fit at once.
constexpr ULONG kApKeyQueueSize = 64;
constexpr ULONG kApSecurityElementBytes = 64;  // the longest own WPA element is 28 bytes
struct ApPendingKey {
    UCHAR Cipher;
    UCHAR Index;
    UCHAR Length;
    UCHAR Key[32];
    UCHAR Address[6];
};

// NDIS packets waiting for a dozing station (or, for the broadcast queue,
// for the next DTIM beacon). A relayed received packet is queued with
// status NDIS_STATUS_SUCCESS, a packet of the operating system with
// NDIS_STATUS_PENDING.
struct ApPsQueue {
    NDIS_PACKET* Head;
    NDIS_PACKET* Tail;
    ULONG Count;
};

struct ApMgmtBuffer {
    ApMgmtBuffer* Next;
    ApMgmtBuffer* Previous;
    UCHAR Frame[kApMgmtFrameBytes];  // 802.3 form: destination, source, length, body
};

struct ApMgmtBufferList {
    ApMgmtBuffer* Head;
    ApMgmtBuffer* Tail;
    ULONG Count;
};

struct ApStation {
    ApStation* Next;
    ApStation* Previous;
    AdapterContext* Adapter;  // for the timer callbacks
    UCHAR Mac[6];
    UCHAR Aid;                // 1 to 31
    ULONG AuthState;          // 0 none, 1 challenge sent, 2 authenticated
    ULONG AssocState;         // 1 associated
    ULONG PowerSave;          // non-zero while the station dozes
    ULONG MichaelTx[6];       // TKIP Michael state toward the station
    ULONG MichaelRx[6];       // and from it
    USHORT TxIvLow;
    ULONG TxIvHigh;
    USHORT RxTscLow;
    ULONG RxTscHigh;
    ApPsQueue RelayQueue;
    ApPsQueue HostQueue;
    NDIS_MINIPORT_TIMER RelayTimer;
    NDIS_MINIPORT_TIMER HostTimer;
    UCHAR Activity;
    // Ageing: raised by each ageing step and by each failed-transmission
    // report of the device about the station, lowered by each completed
    // transmission to it, cleared by a data frame from it.
    USHORT Inactivity;
    USHORT Capability;
    UCHAR NonErp;
    ULONG AssociationTime;    // ms of up-time
    UCHAR LastSequenceControl[2];
    UCHAR PsPollServed;       // a PS-Poll of the station was answered with a held frame
    // With WPA or WPA2, set once the station's pairwise key is staged for
    // the hardware: until then only its EAPOL frames are taken, after it
    // none of its data frames that come unprotected.
    UCHAR PairwiseKeySet;
    // The challenge text of the station's shared-key authentication, drawn
    // afresh for every first frame of an attempt; the authentication
    // response carries it and the station's third frame must return it.
    UCHAR Challenge[kApChallengeBytes];
};

struct ApStationList {
    ApStation* Head;
    ApStation* Tail;
    ULONG Count;
};

constexpr ULONG kApEapolStagingBytes = 1500;

struct ApState {
    ApMgmtBuffer MgmtBuffers[kApMgmtBufferCount];
    ApMgmtBufferList MgmtBufferFree;
    ULONG AidBitmap;  // bit n = AID n in use
    ApStation Stations[kApStationCount];
    ApStationList FreeStations;
    ApStationList StationList;  // stations from their authentication on
    ApPsQueue BroadcastPsQueue;
    UCHAR BroadcastBuffering;
    UCHAR MediaConnectPending;  // the first access-point start indicates media connect
    UCHAR BeaconChanged;        // the beacon must be rebuilt
    UCHAR RequestStation[6];
    USHORT RequestReason;
    ULONG GroupRelayRefusals;
    ULONG UnicastRelayRefusals;
    // Beacon and TIM: the partial virtual bitmap (bit n of byte n/8 for AID
    // n), beacons left to the next DTIM beacon, and the group-traffic bit of
    // the last TIM built (the broadcast queue goes out after that beacon).
    UCHAR TimBitmap[5];
    UCHAR DtimCount;
    UCHAR BroadcastBuffered;
    ULONG WirelessMode;    // 1, 2, 3 or 4: selects the advertised rates
    ULONG LastRatesMode;   // the wireless mode last handed to Mgt_SetSupportedRates
    UCHAR HiddenSsid;      // beacons carry an empty SSID
    // Packets dropped from the head of a full station power-save queue.
    ULONG PsQueueDrops;
    // MAC address filter tested at every authentication request: mode 0
    // off, 1 admit listed addresses only, 2 refuse listed addresses, any
    // other value refuses every station; the table's entries are {valid
    // byte, MAC address, 5 bytes not used}; the byte count is what the last
    // writer stored. Under AdapterLock.
    UCHAR FilterMode;
    UCHAR FilterTable[kApFilterTableBytes];
    ULONG FilterByteCount;
    // The start's spare option byte, only stored and reported.
    UCHAR SpareOption;
    // The authenticator's EAPOL-Key frame on its way to the transmit path
    // (which copies it before it returns); used only from the
    // authenticator's timer callback.
    UCHAR EapolStaging[kApEapolStagingBytes];
};

// Builds the tables at start-up: 8 management buffers on their free list,
// 31 stations (timers initialised) on the station free list, an empty
// station list and empty power-save queues. The flag is not looked at.
void Ap_InitStationTable(AdapterContext* adapter, BOOLEAN firstTime);

// Called with AdapterLock held (its saved IRQL at *irql). Empties the
// broadcast power-save queue, then the relay and host queues of every
// listed station, cancelling each station's two timers. Packets of the
// operating system were never sent: they are completed with
// NDIS_STATUS_FAILURE and counted in TxUnsentPackets; relayed received
// packets go back to the receive pool. The lock is released around each
// completion or return (the new IRQL is stored through `irql`); returns with
// the lock held.
void Ap_FlushPsQueues(AdapterContext* adapter, KIRQL* irql);
