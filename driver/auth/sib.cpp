// Station information base: table reset, lookup, allocation and release.
#include "driver/auth/sib.h"

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_timer.h"
#include "driver/auth/os_trace.h"
#include "driver/auth/wlan_key.h"

int sibInit(SibTable* table) {
    table->FreeList = nullptr;
    for (ULONG i = 0; i < kSibEntryCount; ++i) {
        sibEntry* e = &table->Entries[i];
        std::memset(e, 0, sizeof *e);
        e->Valid = 1;
        e->State = 0;
        e->Link = table->FreeList;
        table->FreeList = e;
    }
    table->InUse = 0;
    for (ULONG i = 0; i < kSibBucketCount; ++i) table->Buckets[i] = nullptr;
    table->Valid = 1;
    return kAuthSuccess;
}

ULONG sibHash(ULONG unit, const UCHAR* mac, ULONG buckets) {
    // The mask works as a modulo only while the bucket count is a power of two. Last bytes 01, 02,
    // 04 with unit 0 give bucket 7.
    return (static_cast<ULONG>(mac[3] ^ mac[4] ^ mac[5]) ^ unit) & (buckets - 1);
}

sibEntry* sibEntryFindTouch(Dot1xContext* context, const UCHAR* mac, BOOLEAN touch) {
    SibTable* table = context->Sib;
    if (!table) return nullptr;
    for (sibEntry* e = table->Buckets[sibHash(context->Unit, mac, kSibBucketCount)]; e; e = e->Link) {
        if ((e->State & kSibHashed) && std::memcmp(e->Mac, mac, 6) == 0) {
            if (touch) e->LastActivity = osUpTimeMs();
            return e;
        }
    }
    return nullptr;
}

sibEntry* sibEntryFind(Dot1xContext* context, const UCHAR* mac) { return sibEntryFindTouch(context, mac, TRUE); }

sibEntry* sibEntryAlloc(Dot1xContext* context, const UCHAR* mac, WlanBss* owner) {
    // An entry returned here is already in its bucket, so callers must look at its state before
    // they call sibEntryAdd.
    if (sibEntry* e = sibEntryFindTouch(context, mac, TRUE)) return e;
    SibTable* table = context->Sib;
    if (!table) return nullptr;
    // InUse counts hashed entries only. Entries allocated but not yet added can empty the free
    // list earlier, which the null check on its head catches.
    if (table->InUse > kSibEntryCount - 1) {
        sibEntry* victim = sibEvictInactive(context, context->OwnEntry);
        if (!victim) {
            dot1xDebugPrint("Access denied ");
            dot1xDebugPrint(" out of resources (SIB)\n");
            return nullptr;
        }
        // The released victim becomes the head of the free list, so it is the very entry taken
        // below.
        if (sibEntryFree(context, victim) != kAuthSuccess) {
            dot1xDebugPrint("sibEntryAlloc:  Could not remove inactive SIB to make room for new SIB.\n");
            return nullptr;
        }
    }
    sibEntry* e = table->FreeList;
    if (!e) return nullptr;
    if (e->State != 0) {
        dot1xDebugPrint("sibEntryAlloc: ERROR: Program bug! Entry not marked free\n");
        return nullptr;
    }
    // Link serves both the free list and the buckets, so the next free entry must be read from it
    // before it is cleared.
    table->FreeList = e->Link;
    std::memcpy(e->Mac, mac, 6);
    e->Link = nullptr;
    e->State = kSibAllocated;
    e->AssociationTime = osUpTimeMs();
    e->Owner = owner;
    e->KeyCacheSlot = kSibNoKeySlot;
    e->SecondKeyCacheSlot = kSibNoKeySlot;
    e->Key = nullptr;
    sibEntryReset(context, e, TRUE);
    return e;
}

int sibEntryAdd(Dot1xContext* context, sibEntry* entry) {
    // A second add would link the entry to itself when it heads its bucket, and a search for
    // another address there would never end.
    if (entry->State != kSibAllocated) {
        dot1xDebugPrint("sibEntryAdd: ERROR: sibEntry in wrong state!\n");
        return kAuthWrongState;
    }
    SibTable* table = context->Sib;
    entry->State = kSibAllocated | kSibHashed;
    entry->LastActivity = osUpTimeMs();
    sibEntry** bucket = &table->Buckets[sibHash(context->Unit, entry->Mac, kSibBucketCount)];
    entry->Link = *bucket;
    *bucket = entry;
    ++table->InUse;
    return kAuthSuccess;
}

Dot1xContext* sibOwnerFind(const sibEntry* entry) {
    AuthGlobals& g = Auth_Globals();
    for (ULONG i = 0; i < g.ContextCount && i < 1; ++i) {
        Dot1xContext* c = g.ContextTable[i];
        if (!c || !c->Sib) continue;
        const sibEntry* first = &c->Sib->Entries[0];
        // Ownership is decided by address alone: the entry must lie inside this context's array of
        // entries.
        if (entry >= first && entry < first + kSibEntryCount) return c;
    }
    return nullptr;
}

int sibEntryAddLocked(sibEntry* entry) {
    Dot1xContext* context = sibOwnerFind(entry);
    if (!context) return kAuthFailure;
    // The lookup does not touch the activity time. If the match is a different entry, the one
    // passed in stays allocated and outside the buckets.
    if (sibEntryFindTouch(context, entry->Mac, FALSE)) return kAuthSuccess;
    return sibEntryAdd(context, entry);
}

int sibEntryFree(Dot1xContext* context, sibEntry* entry) {
    // A kept entry is refused whatever its other bits are, and a free one is refused so that it
    // cannot enter the free list twice.
    if (!(entry->State & (kSibAllocated | kSibHashed)) || (entry->State & kSibKeep)) return kAuthFailure;
    sibEntryRelease(context, context->Sib, entry);
    return kAuthSuccess;
}

void sibEntryRelease(Dot1xContext* context, SibTable* table, sibEntry* entry) {
    // The hashed bit is read before the state is zeroed, because it decides whether the entry has
    // to be unlinked and counted out.
    const bool hashed = (entry->State & kSibHashed) != 0;
    entry->State = 0;
    entry->StationFlags = 0;
    if (hashed) {
        --table->InUse;
        // The bucket is computed from the MAC, so the address may be cleared only after this
        // search. Walking the links themselves lets the first entry be removed like any other.
        for (sibEntry** link = &table->Buckets[sibHash(context->Unit, entry->Mac, kSibBucketCount)]; *link;
             link = &(*link)->Link) {
            if (*link == entry) {
                *link = entry->Link;
                break;
            }
        }
    }
    wlanKeyReleaseForStation(context, entry);
    std::memset(entry->Mac, 0, 6);
    entry->AssociationTime = 0;
    entry->LastActivity = 0;
    sibEntryReset(context, entry, TRUE);
    // Link is overwritten only now, after the bucket has taken over the entry's old successor.
    entry->Link = table->FreeList;
    table->FreeList = entry;
}

BOOLEAN sibEntryIsIdle(const sibEntry* entry, ULONG ms) {
    if (ms == 0 || (entry->State & kSibKeep)) return FALSE;
    // The unsigned difference holds across the wrap of the up-time: last activity 0xFFFFFF00 and
    // now 0x00000100 give 512 ms.
    return static_cast<ULONG>(osUpTimeMs() - entry->LastActivity) >= ms ? TRUE : FALSE;
}

sibEntry* sibEvictInactive(Dot1xContext* context, const sibEntry* own) {
    SibTable* table = context->Sib;
    // The timeout is in seconds, so 60 becomes 60000 ms. With 0 no entry counts as idle, the
    // result is null and a full table refuses new stations.
    const ULONG idleMs = static_cast<ULONG>(context->Security.StationIdleTimeout) * 1000u;
    sibEntry* candidate = nullptr;
    for (ULONG i = 0; i < kSibEntryCount; ++i) {
        sibEntry* e = &table->Entries[i];
        // The access point's own entry and kept entries are passed over, as are entries that are
        // allocated but not yet in a bucket.
        if (!(e->State & kSibHashed) || (e->State & kSibKeep) || e == own) continue;
        if (!sibEntryIsIdle(e, idleMs)) continue;
        if (!candidate || e->LastActivity < candidate->LastActivity) candidate = e;
    }
    return candidate;
}

void sibEntryReset(Dot1xContext*, sibEntry* entry, BOOLEAN) {
    std::memset(entry->TxState, 0, sizeof entry->TxState);
}
