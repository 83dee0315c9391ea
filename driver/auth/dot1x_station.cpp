// The authenticator's station records: creation, lookup, deletion marks,
// countdown ticks and the run of a station's pairwise and group machines.
#include "driver/auth/dot1x_station.h"

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/group_key_state_machine.h"
#include "driver/auth/os_memory.h"
#include "driver/auth/ptk_state_machine.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"

// Manages the context's linked list of station records from creation to the deletion mark; freeing
// is left to dot1xPurge. A new record is appended at the tail and its machines are run straight
// away, with later runs following frames, ticks and rekeys. The access point's address is fetched
// afresh for each run, from the adapter if there is one, else from the BSS record, and is null
// with neither.
const UCHAR* dot1xOwnAddress(const Dot1xContext* context) {
    if (context->Adapter) return context->Adapter->PermanentAddress;
    return context->Bss ? context->Bss->Address : nullptr;
}

void dot1xStaListInit(Dot1xContext* context) {
    context->FirstStation = nullptr;
    context->LastStationNext = &context->FirstStation;
}

void dot1xStaTimersClear(Dot1xStation* station) {
    for (LONG& c : station->Countdowns) c = 0;
}

int dot1xStaInit(Dot1xStation* station, UCHAR keep) {
    Dot1xContext* context = station->Owner;
    if (const UCHAR* own = dot1xOwnAddress(context)) std::memcpy(station->AA, own, 6);
    station->Keep = keep;
    station->LastTick = osUpTimeMs();
    station->Flags = kDot1xStationLive;
    station->Next = nullptr;
    // PrevLink has to take the old tail link before LastStationNext moves on to this record's own
    // Next.
    station->PrevLink = context->LastStationNext;
    *context->LastStationNext = station;
    context->LastStationNext = &station->Next;
    dot1xStaTimersClear(station);
    station->WpaEnabled = (context->Security.WpaEnabled || context->Security.Wpa2Enabled) ? 1 : 0;
    return kAuthSuccess;
}

Dot1xStation* dot1xStaCreate(const UCHAR* address, Dot1xContext* context, UCHAR keep) {
    if (context->StationCount >= kDot1xMaxStations) return nullptr;
    auto* station = static_cast<Dot1xStation*>(osMemAlloc(sizeof(Dot1xStation)));
    if (!station) return nullptr;
    ++context->StationCount;
    std::memset(station, 0, sizeof *station);
    std::memcpy(station->SPA, address, 6);
    station->Owner = context;
    dot1xStaInit(station, keep);
    station->Init = 1;
    // With no information-base entry for the address, this first run already marks the record
    // deleted and leaves Init set, which is why Init is cleared again below. The returned pointer
    // then stays valid only until the next purge.
    dot1xStaSmRun(station);
    station->Init = 0;
    return station;
}

Dot1xStation* dot1xStaFind(const UCHAR* address, Dot1xContext* context) {
    for (Dot1xStation* s = context->FirstStation; s; s = s->Next)
        if ((s->Flags & kDot1xStationLive) && s->Owner == context && std::memcmp(s->SPA, address, 6) == 0) return s;
    return nullptr;
}

// The count drops here, not at the purge, so a slot opens at once while the record stays linked
// and readable.
void dot1xStaMarkDeleted(Dot1xStation* station) {
    if (station->Flags & kDot1xStationDeleted) return;
    station->Flags = kDot1xStationDeleted;
    Dot1xContext* context = station->Owner;
    if (context->StationCount > 0) --context->StationCount;
}

BOOLEAN dot1xStaTick(Dot1xStation* station) {
    const ULONG now = osUpTimeMs();
    const LONG diff = static_cast<LONG>(now - station->LastTick);
    const LONG elapsed = (diff < 0 ? -diff : diff) / 1000;
    if (elapsed < station->Owner->Group.TickUnit) return FALSE;
    station->LastTick = now;
    BOOLEAN reached = FALSE;
    // Zero means not armed and is skipped. After 2500 ms, elapsed is 2: a countdown of 3 becomes
    // 1, and one of 2 becomes 0 and makes the result TRUE.
    for (LONG& c : station->Countdowns) {
        if (c == 0) continue;
        c = c > elapsed ? c - elapsed : 0;
        if (c == 0) reached = TRUE;
    }
    return reached;
}

void dot1xStaSmRun(Dot1xStation* station) {
    Dot1xContext* context = station->Owner;
    // Handshake messages and the PTK use the address the access point has
    // now.
    if (const UCHAR* own = dot1xOwnAddress(context)) std::memcpy(station->AA, own, 6);
    const sibEntry* entry = sibEntryFind(context, station->SPA);
    for (;;) {
        if (!entry) {
            dot1xStaCheckGone(station);
            dot1xStaMarkDeleted(station);
            break;
        }
        if (!(station->Flags & kDot1xStationLive)) break;
        int changed = 0;
        if (station->WpaEnabled) {
            changed = dot1xPtkSmStep(station);
            // Combining with |= keeps a change in the pairwise machine from being lost; a change
            // in either machine brings another round for both.
            changed |= dot1xGroupStaSmStep(station);
        }
        station->Init = 0;
        if (!changed) break;
    }
    context->Group.GInit = 0;
}
