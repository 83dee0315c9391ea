// The station information base: the authenticator's table of known
// stations (61 entries, 256 hash buckets, a free list) and its own entry.
// Entries are allocated at a station's association, found by MAC address
// through the buckets, and go back to the free list when released.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct KeyEntry;
struct WlanBss;

constexpr ULONG kSibEntryCount = 61;
constexpr ULONG kSibBucketCount = 256;
constexpr ULONG kSibElementBytes = 512;
constexpr USHORT kSibNoKeySlot = 0x7FFF;

// Entry state bits.
constexpr USHORT kSibAllocated = 0x1;
constexpr USHORT kSibHashed = 0x2;
constexpr USHORT kSibKeep = 0x4;
// Station flags.
constexpr USHORT kSibStationAssociated = 0x2;
constexpr USHORT kSibStationReady = 0x400;

struct sibEntry {
    sibEntry* Link;  // next in its bucket, or in the free list
    ULONG Valid;
    USHORT State;
    UCHAR Mac[6];
    WlanBss* Owner;
    ULONG EntryType;  // 1 the access point's own entry, 0 a station
    USHORT StationFlags;
    KeyEntry* Key;
    UCHAR WpaElement[kSibElementBytes];
    UCHAR RsnElement[kSibElementBytes];
    ULONG WpaPairwiseSuite, WpaGroupSuite, WpaAkmSuite;
    ULONG RsnPairwiseSuite, RsnGroupSuite, RsnAkmSuite;
    USHORT KeyCacheSlot;
    USHORT SecondKeyCacheSlot;
    ULONG AssociationTime;  // ms of up-time
    ULONG LastActivity;     // ms of up-time
    ULONG TxState[4];       // per-station transmit state, only reset here
};

struct SibTable {
    sibEntry Entries[kSibEntryCount];
    sibEntry* Buckets[kSibBucketCount];
    sibEntry* FreeList;
    ULONG Valid;
    ULONG InUse;
};

// Resets the whole table (the caller has zeroed it): every entry zeroed,
// valid, state 0 and on the free list (entry 60 at its head); buckets
// empty; in-use count 0.
int sibInit(SibTable* table);

// (MAC[3] ^ MAC[4] ^ MAC[5] ^ unit) & (buckets - 1).
ULONG sibHash(ULONG unit, const UCHAR* mac, ULONG buckets);
// The hashed entry with this MAC, or null; with `touch` its last activity
// becomes now.
sibEntry* sibEntryFindTouch(Dot1xContext* context, const UCHAR* mac, BOOLEAN touch);
sibEntry* sibEntryFind(Dot1xContext* context, const UCHAR* mac);
// An entry for the MAC: the hashed one, or a newly allocated one (state 1,
// not yet in a bucket); null when none can be had.
sibEntry* sibEntryAlloc(Dot1xContext* context, const UCHAR* mac, WlanBss* owner);
// Puts an allocated entry into its bucket: 0; 6 when it is not in state 1.
int sibEntryAdd(Dot1xContext* context, sibEntry* entry);
// sibEntryAdd in the entry's own context; 0 also when a hashed entry with
// the same MAC exists already (nothing added then).
int sibEntryAddLocked(sibEntry* entry);
// The context whose table holds the entry, or null.
Dot1xContext* sibOwnerFind(const sibEntry* entry);
// -1 for an entry neither allocated nor hashed, or kept; else released: 0.
int sibEntryFree(Dot1xContext* context, sibEntry* entry);
// Releases an entry: out of its bucket (when hashed), its keys released,
// cleared and pushed on the free list.
void sibEntryRelease(Dot1xContext* context, SibTable* table, sibEntry* entry);
// TRUE when `ms` is not 0, the entry is not kept and it has been idle for
// at least `ms` (unsigned 32-bit difference).
BOOLEAN sibEntryIsIdle(const sibEntry* entry, ULONG ms);
// The oldest idle station entry (lowest index among equals), or null.
sibEntry* sibEvictInactive(Dot1xContext* context, const sibEntry* own);
// Clears the entry's per-station transmit state.
void sibEntryReset(Dot1xContext* context, sibEntry* entry, BOOLEAN full);
