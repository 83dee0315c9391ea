// The access point's station table: lookup, association ids, taking and
// releasing station records, the protection state their departure
// changes, ageing, disassociating or deauthenticating one station or all,
// and the request dispatcher the management thread runs in access-point
// mode. Operations marked (lock) expect AdapterLock held with its saved
// IRQL at *irql; they may release and re-acquire it around completions.
#pragma once

#include "driver/ap/ap_state.h"
struct RxPacketRecord;

// The listed station with this address, or null (lock held by the caller).
ApStation* Ap_FindStation(AdapterContext* adapter, const UCHAR* mac);
BOOLEAN Ap_IsStationKnown(AdapterContext* adapter, const UCHAR* mac);

// The lowest free association id of 1 to 31, marked in use; FALSE when all
// are taken.
BOOLEAN Ap_AllocAid(AdapterContext* adapter, UCHAR* aid);
void Ap_FreeAid(AdapterContext* adapter, UCHAR aid);
// A record off the free list with a fresh association id and every
// per-station field zeroed (links, adapter pointer, queues and timers kept),
// or null when no id or no record is free. Not yet on the station list.
ApStation* Ap_AllocStation(AdapterContext* adapter);
// Releases a station (lock): timers cancelled, id freed, queues emptied,
// unlinked from the station list, back on the free list; then the
// protection state is recomputed.
void Ap_FreeStation(AdapterContext* adapter, ApStation* station, KIRQL* irql);
// Tells whoever watches the machine that an associated station leaves,
// with the reason code (nothing for a station that never associated).
void Ap_NoteStationLeave(const ApStation* station, USHORT reason);
// Recomputes the ERP information bits and the short-slot capability from
// the stations that remain.
void Ap_UpdateProtection(AdapterContext* adapter);

// One ageing step over the station list (lock): a station silent for two
// steps gets a null data frame, for four it is disassociated (reason 4).
void Ap_AgeStations(AdapterContext* adapter, KIRQL* irql);
// Disassociation or deauthentication frame to the station, then release (lock).
void Ap_DisassocStation(AdapterContext* adapter, ApStation* station, USHORT reason, KIRQL* irql);
void Ap_DeauthStation(AdapterContext* adapter, ApStation* station, USHORT reason, KIRQL* irql);
// Every listed station disassociated with reason 5 (lock).
void Ap_DisassocAllStations(AdapterContext* adapter, KIRQL* irql);
// Every associated station deauthenticated with ApState.RequestReason (lock).
void Ap_DeauthAllStations(AdapterContext* adapter, KIRQL* irql);
// Releases the station that sent a received deauthentication or
// disassociation frame, if it is known (lock).
void Ap_RemoveStationOfFrame(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);

// The management thread's loop in access-point mode: serves one request bit
// or one queued management frame per pass, highest priority first; returns
// when nothing it serves is left (the other bits are dropped) or the mode
// is no longer 4.
void Ap_EventDispatch(AdapterContext* adapter);
