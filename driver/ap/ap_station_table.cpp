// The access point's station table: set-up, lookup, association ids, taking
// and releasing records, the protection state, ageing, and disassociating
// or deauthenticating one station or all of them.
#include "driver/ap/ap_station_table.h"

#include <cstddef>
#include <cstring>

#include "driver/auth/dot1x_event_loop.h"
#include "driver/core/adapter_context.h"
#include "driver/core/config_worker.h"
#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/mac/rx_frame.h"

namespace {

// Hands station records out of a fixed pool and takes them back, keeping the association-id
// bitmap, the replay state and the advertised protection bits in step. Ap_AllocStation pairs a
// free id with a free record and leaves it off the station list. Departures, whether by ageing,
// request or received frame, end in Ap_FreeStation, after Ap_NoteStationLeave has read the
// association state that the release clears. The release path drops AdapterLock around packet
// hand-backs, so the saved IRQL travels by pointer and is rewritten at each re-acquire.
constexpr UCHAR kNoAid = 32;
constexpr USHORT kShortSlotCapability = 0x0400;
constexpr USHORT kShortPreambleCapability = 0x0020;
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr UCHAR kErpBarkerPreamble = 0x04;
constexpr USHORT kReasonInactivity = 4;
constexpr USHORT kReasonTooManyStations = 5;

// Empties one power-save queue of a released station: packets of the
// operating system are completed as not sent, relayed received packets go
// back to the receive pool; the lock is dropped around each hand-back.
void emptyQueue(AdapterContext* a, ApPsQueue& q, KIRQL* irql) {
    // The head is taken afresh on each pass, so no pointer into the queue is kept across the
    // unlocked stretch.
    while (NDIS_PACKET* p = Drv_TakeHeadPacket(q)) {
        // Read before the hand-back, because the packet no longer belongs to the driver
        // afterwards.
        const bool relayed = NDIS_GET_PACKET_STATUS(p) == NDIS_STATUS_SUCCESS;
        if (!relayed) ++a->TxUnsentPackets;
        KeReleaseSpinLock(&a->AdapterLock, *irql);
        if (relayed)
            MiniportReturnPacket(a, p);
        else
            NdisMSendComplete(a->MiniportAdapterHandle, p, NDIS_STATUS_FAILURE);
        KeAcquireSpinLock(&a->AdapterLock, irql);
    }
}

// Zeroes everything a station record carries about its station: the bytes
// from the address up to the queues and everything after the timers. The
// links, the adapter pointer, the (empty) queues and the initialised timers
// stay as they are.
void zeroStationState(AdapterContext* a, ApStation* s) {
    UCHAR* base = reinterpret_cast<UCHAR*>(s);
    const std::size_t first = offsetof(ApStation, Mac);
    const std::size_t queues = offsetof(ApStation, RelayQueue);
    // The two ranges rest on the field order in ApStation: a field placed between RelayQueue and
    // HostTimer would keep its old value when the record is reused.
    const std::size_t afterTimers = offsetof(ApStation, HostTimer) + sizeof(NDIS_MINIPORT_TIMER);
    std::memset(base + first, 0, queues - first);
    std::memset(base + afterTimers, 0, sizeof(ApStation) - afterTimers);
    // The replay classes live outside the record, under the same index. A pointer below the array
    // would wrap to a huge unsigned value, so the one comparison covers both ends.
    const std::size_t slot = static_cast<std::size_t>(s - a->Ap.Stations);
    if (slot < kApStationCount) a->StationReplayClasses[slot] = RxReplayClasses{};
}

}  // namespace

void Ap_NoteStationLeave(const ApStation* s, USHORT reason) {
    if (s->AssocState != 1) return;
    // Packs the address low byte first, with the reason above its last two bytes:
    // 02:11:22:33:44:55 leaving with reason 4 gives 0x33221102 and 0x00045544.
    Kx_NoteLink(KxNoteStationLeave,
                static_cast<ULONG>(s->Mac[0]) | static_cast<ULONG>(s->Mac[1]) << 8 |
                    static_cast<ULONG>(s->Mac[2]) << 16 | static_cast<ULONG>(s->Mac[3]) << 24,
                static_cast<ULONG>(s->Mac[4]) | static_cast<ULONG>(s->Mac[5]) << 8 | static_cast<ULONG>(reason) << 16);
}


void Ap_InitStationTable(AdapterContext* adapter, BOOLEAN) {
    ApState& ap = adapter->Ap;
    ap.MgmtBufferFree = {};
    ap.FreeStations = {};
    ap.StationList = {};
    ap.BroadcastPsQueue = {};
    for (ApMgmtBuffer& b : ap.MgmtBuffers) List_AppendTail(ap.MgmtBufferFree, &b);
    for (ApStation& s : ap.Stations) {
        s.Adapter = adapter;
        s.RelayQueue = {};
        s.HostQueue = {};
        s.LastSequenceControl[0] = s.LastSequenceControl[1] = 0;
        // Each timer gets its own record as context and is initialised only here; reuse of a
        // record skips the timers when zeroing.
        NdisMInitializeTimer(&s.RelayTimer, adapter->MiniportAdapterHandle, Ap_RelayPsTimer, &s);
        NdisMInitializeTimer(&s.HostTimer, adapter->MiniportAdapterHandle, Ap_HostPsTimer, &s);
        List_AppendTail(ap.FreeStations, &s);
    }
}

ApStation* Ap_FindStation(AdapterContext* adapter, const UCHAR* mac) {
    // A released record keeps its old address, so the search must walk the station list and not
    // the Stations array.
    for (ApStation* s = adapter->Ap.StationList.Head; s; s = s->Next)
        if (std::memcmp(s->Mac, mac, 6) == 0) return s;
    return nullptr;
}

BOOLEAN Ap_IsStationKnown(AdapterContext* adapter, const UCHAR* mac) {
    return Ap_FindStation(adapter, mac) != nullptr;
}

BOOLEAN Ap_AllocAid(AdapterContext* adapter, UCHAR* aid) {
    // Starts at 1, so bit 0 stays clear. With bitmap 0x0000000E the loop stops at 4 and the bitmap
    // becomes 0x0000001E; with 0xFFFFFFFE it reaches kNoAid, which is tested before a shift by 32
    // could happen.
    UCHAR n = 1;
    while (n < kNoAid && (adapter->Ap.AidBitmap & (1u << n))) ++n;
    if (n == kNoAid) return FALSE;
    adapter->Ap.AidBitmap |= 1u << n;
    *aid = n;
    return TRUE;
}

void Ap_FreeAid(AdapterContext* adapter, UCHAR aid) {
    if (aid < kNoAid) adapter->Ap.AidBitmap &= ~(1u << aid);
}

ApStation* Ap_AllocStation(AdapterContext* adapter) {
    UCHAR aid = 0;
    if (!Ap_AllocAid(adapter, &aid)) return nullptr;
    ApStation* s = List_TakeHead(adapter->Ap.FreeStations);
    if (!s) {
        // The id was already marked in use, so it must go back or it would be lost to later
        // stations.
        Ap_FreeAid(adapter, aid);
        return nullptr;
    }
    // A reused record must not carry its last station's doze state,
    // sequence numbers, key counters or challenge into the new one.
    zeroStationState(adapter, s);
    // Set after the zeroing, since Aid lies inside the zeroed range.
    s->Aid = aid;
    return s;
}

void Ap_FreeStation(AdapterContext* adapter, ApStation* s, KIRQL* irql) {
    ApState& ap = adapter->Ap;
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(&s->RelayTimer, &cancelled);
    NdisMCancelTimer(&s->HostTimer, &cancelled);
    Ap_FreeAid(adapter, s->Aid);
    Ap_ReleaseStationSecurity(adapter, s);
    emptyQueue(adapter, s->RelayQueue, irql);
    emptyQueue(adapter, s->HostQueue, irql);
    // The authenticator forgets the station too: its information-base entry
    // and its handshake record go with it.
    dot1xStationLeft(adapter, s->Mac);
    // The same Next and Previous links serve both lists, so the record must leave this one before
    // it is appended to the free list below.
    if (ap.StationList.Count != 0) List_Unlink(ap.StationList, s);
    s->Aid = 0;
    s->AuthState = 0;
    s->Inactivity = 0;
    s->AssocState = 0;
    if (ap.FreeStations.Count < kApStationCount) List_AppendTail(ap.FreeStations, s);
    // Runs after the unlink, so the departed station no longer counts.
    Ap_UpdateProtection(adapter);
}

void Ap_UpdateProtection(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    UCHAR& erp = a->OwnErpElement[2];
    const ApStationList& list = a->Ap.StationList;
    if (list.Count == 0 || !list.Head) {
        erp = static_cast<UCHAR>(erp & ~(kErpNonErpPresent | kErpBarkerPreamble));
        a->CapabilityInfo |= kShortSlotCapability;
        Mgt_SendConfigNotification(a, RQ_CFG_SHORT_SLOT);
        return;
    }
    bool nonErp = false;
    bool longPreamble = false;
    for (const ApStation* s = list.Head; s; s = s->Next) {
        if (s->NonErp) nonErp = true;
        // One station without the bit is enough. Capability 0x0021 has it, 0x0001 does not, and a
        // listed record whose Capability is still 0 from allocation counts as long preamble.
        if (!(s->Capability & kShortPreambleCapability)) longPreamble = true;
    }
    const bool band5 = a->BandMode == 2;
    // This function only clears the two ERP bits and only sets the short-slot bit; when a non-ERP
    // station remains outside BandMode 2, the present bit and the capability stay as they were.
    if (!nonErp || band5) {
        erp = static_cast<UCHAR>(erp & ~kErpNonErpPresent);
        a->CapabilityInfo |= kShortSlotCapability;
        Mgt_SendConfigNotification(a, RQ_CFG_SHORT_SLOT);
    }
    if (!longPreamble || band5) erp = static_cast<UCHAR>(erp & ~kErpBarkerPreamble);
}

void Ap_AgeStations(AdapterContext* adapter, KIRQL* irql) {
    ApStation* s = adapter->Ap.StationList.Head;
    while (s) {
        // Saved first, because a release moves the record to the free list and its Next then no
        // longer leads through the station list.
        ApStation* next = s->Next;
        ++s->Inactivity;
        // For a silent station with nothing else moving the counter, step 1 does nothing, steps 2
        // and 3 send null data, and step 4 sends it once more and then disassociates.
        if (s->Inactivity > 1) {
            Ap_SendNullData(adapter, s, irql);
            if (s->Inactivity > 3) Ap_DisassocStation(adapter, s, kReasonInactivity, irql);
        }
        s = next;
    }
}

void Ap_DisassocStation(AdapterContext* adapter, ApStation* station, USHORT reason, KIRQL* irql) {
    // The frame and the note both come before the release, which clears AssocState and makes the
    // record available to another station.
    Ap_SendDisassoc(adapter, station->Mac, reason, irql);
    Ap_NoteStationLeave(station, reason);
    Ap_FreeStation(adapter, station, irql);
}

void Ap_DeauthStation(AdapterContext* adapter, ApStation* station, USHORT reason, KIRQL* irql) {
    Ap_SendDeauth(adapter, station->Mac, reason, irql);
    Ap_NoteStationLeave(station, reason);
    Ap_FreeStation(adapter, station, irql);
}

// Restarts from the head each time; the loop ends because each release unlinks that head.
void Ap_DisassocAllStations(AdapterContext* adapter, KIRQL* irql) {
    while (ApStation* s = adapter->Ap.StationList.Head) Ap_DisassocStation(adapter, s, kReasonTooManyStations, irql);
}

void Ap_DeauthAllStations(AdapterContext* adapter, KIRQL* irql) {
    ApStation* s = adapter->Ap.StationList.Head;
    while (s) {
        ApStation* next = s->Next;
        // Stations that have only authenticated stay listed.
        if (s->AssocState == 1) Ap_DeauthStation(adapter, s, adapter->Ap.RequestReason, irql);
        s = next;
    }
}

void Ap_RemoveStationOfFrame(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql) {
    if (!record->DescriptorHead) return;
    const UCHAR* f = Rx_FrameArea(record->DescriptorHead);
    ApStation* s = Ap_FindStation(adapter, f + kRxAddress2);
    if (!s) return;
    const ULONG length = Rx_FrameLength(record->DescriptorHead);
    // The reason is read low byte first, so 03 00 gives 3. A frame too short to hold it before the
    // trailer yields 0, and the station is still released.
    const USHORT reason = length >= kRxBody + 2 + kRxTrailerBytes
                              ? static_cast<USHORT>(f[kRxBody] | f[kRxBody + 1] << 8)
                              : 0;
    Ap_NoteStationLeave(s, reason);
    Ap_FreeStation(adapter, s, irql);
}
