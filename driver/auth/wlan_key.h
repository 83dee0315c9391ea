// The authenticator's key table and its mirror of the device's key cache:
// static entries for the four default (group or WEP) keys, dynamic entries
// for the stations' pairwise keys, and 128 cache slots each naming the
// station and the entry installed there. Installing a key chooses a slot
// (evicting the station inactive longest when all are taken), records the
// binding and stages the key for the hardware (Ap_StageKeyInstall).
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct sibEntry;

constexpr USHORT kKeySlotNone = 0x7FFF;
constexpr USHORT kKeySlotFirstFreeDynamic = 0x8000;
constexpr ULONG kKeyCacheSlots = 128;
constexpr USHORT kKeyCacheFirstStationSlot = 4;
constexpr ULONG kKeyReplayIds = 17;  // traffic identifiers 0-15 and non-QoS

// Cipher types of a key entry.
constexpr USHORT kKeyCipherTypeWep = 0;
constexpr USHORT kKeyCipherTypeCcmp = 3;
constexpr USHORT kKeyCipherTypeTkip = 16;
constexpr USHORT kKeyCipherTypeTkipAlt = 17;
constexpr USHORT kKeyCipherTypeNoEntry = 7;  // slot allocation without an entry

// Entry flags.
constexpr USHORT kKeyFlagIndexMask = 0x0007;  // 0-3 static slot, 4 pairwise
constexpr USHORT kKeyFlagPairwiseIndex = 4;
constexpr USHORT kKeyFlagDynamic = 0x0008;
constexpr USHORT kKeyFlagInstallMark = 0x0020;
constexpr USHORT kKeyFlagValid = 0x8000;

constexpr ULONG kTkipContextBytes = 26;
constexpr ULONG kCcmpContextBytes = 192;

struct KeyEntry {
    ULONG TxSequence[2];  // low: TSC0-TSC1; high: TSC2-TSC5
    USHORT Flags;
    USHORT KeyBits;
    USHORT CipherType;
    UCHAR* CipherContext;  // TKIP (26 bytes) or CCMP (192 bytes)
    USHORT ContextBytes;   // size of CipherContext, 0 without one
    UCHAR Key[32];
    USHORT CcmpKeyBits;
    UCHAR CcmpKey[16];
    UCHAR MichaelTx[8];
    UCHAR MichaelRx[8];
    ULONGLONG ReplayA[kKeyReplayIds];
    ULONGLONG ReplayB[kKeyReplayIds];
    ULONG ReplayC[kKeyReplayIds];
    ULONG ReplayD[kKeyReplayIds];
};

struct keytable {
    ULONG Initialised;
    USHORT nentries;
    USHORT StaticCount;
    ULONG CacheSize;
    KeyEntry* Entries;
    KeyEntry** CacheKeys;      // 128 slots
    sibEntry** CacheStations;  // 128 slots
};

// 0, or 2 when memory is short (the table then does not exist).
int wlanKeyTableInit(Dot1xContext* context, ULONG staticCount, ULONG dynamicCount);
void wlanKeyTableFree(Dot1xContext* context);
BOOLEAN wlanKeyIsFree(const KeyEntry* entry);
BOOLEAN wlanKeyIsDynamic(const KeyEntry* entry);
void wlanKeyCipherFree(KeyEntry* entry);
// Frees the cipher context and zeroes the entry except its flags.
void wlanKeyClear(KeyEntry* entry);
KeyEntry* wlanKeySet(Dot1xContext* context, USHORT slot, USHORT cipherType, USHORT bits, const UCHAR* key);
// 1, or 0 when no entry was available.
int wlanKeySetForStation(Dot1xContext* context, sibEntry* station, USHORT cipherType, USHORT bits,
                         const UCHAR* key);
void wlanKeyRelease(Dot1xContext* context, KeyEntry* entry);
void wlanKeyReleaseForStation(Dot1xContext* context, sibEntry* station);
USHORT wlanKeyCacheSlotAlloc(Dot1xContext* context, USHORT slot, sibEntry* station, USHORT cipherType,
                             UCHAR* outFlag);
void wlanKeyCacheSlotClear(Dot1xContext* context, USHORT slot);
void wlanKeyCacheSlotFree(Dot1xContext* context, USHORT slot);
void wlanKeyCacheUnbind(Dot1xContext* context, sibEntry* station);
void wlanKeyCacheDrop(Dot1xContext* context, KeyEntry* entry);
// The slot used, or 0x7FFF.
USHORT wlanKeyHwInstall(Dot1xContext* context, USHORT slot, sibEntry* station, const UCHAR* address,
                        KeyEntry* entry);
USHORT wlanKeyHwInstallWrap(Dot1xContext* context, USHORT slot, sibEntry* station, const UCHAR* address,
                            KeyEntry* entry);
void wlanKeyMask(const UCHAR* source, UCHAR* destination, UCHAR mask, ULONG count);
// The entry's place in the table.
USHORT wlanKeyEntryIndex(Dot1xContext* context, const KeyEntry* entry);
// 0, or -1 when the entry of `keyIndex` is free.
int wlanKeyInstall(Dot1xContext* context, sibEntry* station, USHORT keyIndex, USHORT slot, ULONG suite);
