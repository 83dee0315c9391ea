// The station information base: the authenticator's table of known
// stations (61 entries, 256 hash buckets, a free list) and its own entry.
// This file holds the records and the table reset; lookups and allocation
// come with the authenticator proper.
#pragma once

#include "platform/ndis/ndis_types.h"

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
