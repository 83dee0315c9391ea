// The key table and the key-cache mirror of the authenticator.
#include "driver/auth/wlan_key.h"

#include <cstring>

#include "driver/auth/ap_security.h"
#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_memory.h"
#include "driver/auth/wlan_cipher.h"
#include "driver/core/pending_parts.h"
#include "driver/crypto/wipe.h"

namespace {

// Holds the key entries and a 128-slot record of which station and entry occupy each place in the
// device's key cache. wlanKeyTableInit must run first; wlanKeySet then fills an entry,
// wlanKeyInstall prepares its cipher state for a suite, and wlanKeyHwInstall takes a slot, records
// the binding and stages the key with the adapter. Stations point back through their Key and
// KeyCacheSlot fields, so the release and drop functions clear those links together with the
// table's own. The shared state is the KeyTable inside the context.
constexpr USHORT kSibFlagBit0 = 0x1;
const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool isTkip(USHORT cipherType) { return cipherType == kKeyCipherTypeTkip || cipherType == kKeyCipherTypeTkipAlt; }

keytable& table(Dot1xContext* c) { return c->KeyTable; }

// Cipher contexts go first, because their pointers live in the entries that are wiped next. The
// wipe removes key bytes before the memory is returned. Sizes come from nentries, so callers
// change that count after this call, not before.
void freeArrays(keytable& t) {
    if (t.Entries) {
        for (ULONG i = 0; i < t.nentries; ++i) wlanKeyCipherFree(&t.Entries[i]);
        vx::cryptoWipe(t.Entries, t.nentries * sizeof(KeyEntry));
        osMemFree(t.Entries, t.nentries * static_cast<ULONG>(sizeof(KeyEntry)));
    }
    osMemFree(t.CacheKeys, kKeyCacheSlots * sizeof(KeyEntry*));
    osMemFree(t.CacheStations, kKeyCacheSlots * sizeof(sibEntry*));
    t.Entries = nullptr;
    t.CacheKeys = nullptr;
    t.CacheStations = nullptr;
}

// Binds the station to a TKIP slot's three companions.
void bindCompanions(keytable& t, USHORT slot, sibEntry* station) {
    // Companions lie 32, 64 and 96 above the slot: slot 5 has 37, 69 and 101. The slot must be
    // below 32, since 31 + 96 = 127 is the last index; callers check this.
    for (USHORT k = 1; k < 4; ++k) t.CacheStations[slot + 32 * k] = station;
}

// A companion already bound to the given station counts as free, so a station can take its own
// slot again. With a null station just empty companions pass.
bool companionsFree(const keytable& t, USHORT slot, const sibEntry* station) {
    for (USHORT k = 1; k < 4; ++k) {
        const sibEntry* s = t.CacheStations[slot + 32 * k];
        if (s && s != station) return false;
    }
    return true;
}

}  // namespace

// Can be called again on a live table: an unchanged total reuses the arrays, a different one frees
// and allocates them anew. Either way the entries and slots end up zeroed, so each entry is free.
int wlanKeyTableInit(Dot1xContext* context, ULONG staticCount, ULONG dynamicCount) {
    keytable& t = table(context);
    ULONG total = staticCount + dynamicCount;
    // With both counts 0 the table gets four entries while StaticCount stays 0, so wlanKeySet
    // treats all four as dynamic.
    if (total == 0) total = 4;
    t.Initialised = 1;
    t.CacheSize = kKeyCacheSlots;
    if (t.Entries && t.nentries != total) {
        freeArrays(t);
        t.nentries = 0;
    }
    if (!t.Entries) {
        t.Entries = static_cast<KeyEntry*>(osMemAlloc(total * static_cast<ULONG>(sizeof(KeyEntry))));
        t.nentries = static_cast<USHORT>(total);
        t.CacheKeys = static_cast<KeyEntry**>(osMemAlloc(kKeyCacheSlots * sizeof(KeyEntry*)));
        t.CacheStations = static_cast<sibEntry**>(osMemAlloc(kKeyCacheSlots * sizeof(sibEntry*)));
        if (!t.Entries || !t.CacheKeys || !t.CacheStations) {
            wlanKeyTableFree(context);
            return kAuthNoResources;
        }
    } else {
        // The contexts must be freed before the memset below erases the pointers to them.
        for (ULONG i = 0; i < t.nentries; ++i) wlanKeyCipherFree(&t.Entries[i]);
    }
    t.nentries = static_cast<USHORT>(total);
    t.StaticCount = static_cast<USHORT>(staticCount);
    std::memset(t.Entries, 0, total * sizeof(KeyEntry));
    std::memset(t.CacheKeys, 0, kKeyCacheSlots * sizeof(KeyEntry*));
    std::memset(t.CacheStations, 0, kKeyCacheSlots * sizeof(sibEntry*));
    return kAuthSuccess;
}

void wlanKeyTableFree(Dot1xContext* context) {
    keytable& t = table(context);
    freeArrays(t);
    t.nentries = 0;
    t.StaticCount = 0;
}

BOOLEAN wlanKeyIsFree(const KeyEntry* entry) { return (entry->Flags & kKeyFlagValid) ? FALSE : TRUE; }

// Null gives FALSE, so a station without a key can be tested directly.
BOOLEAN wlanKeyIsDynamic(const KeyEntry* entry) {
    return entry && (entry->Flags & kKeyFlagDynamic) ? TRUE : FALSE;
}

// The cipher type picks the routine: CCMP has its own and the other types share the TKIP one.
// wlanKeySet therefore calls this before it stores a new type.
void wlanKeyCipherFree(KeyEntry* entry) {
    if (!entry->CipherContext) return;
    if (entry->CipherType == kKeyCipherTypeCcmp)
        ccmpCtxFree(entry);
    else
        tkipCtxFree(entry);
}

void wlanKeyClear(KeyEntry* entry) {
    if (!entry) return;
    wlanKeyCipherFree(entry);
    // Keeping the flags means a valid entry still counts as taken after the wipe. wlanKeyRelease
    // zeroes them itself to make the entry free.
    const USHORT flags = entry->Flags;
    vx::cryptoWipe(entry, sizeof *entry);
    entry->Flags = flags;
}

// Returns the filled entry, or null for 0 bits, a missing table, a slot out of range or no free
// dynamic entry. A slot given by number is overwritten even when it is in use; the first-free
// value searches from StaticCount upwards and skips valid entries.
KeyEntry* wlanKeySet(Dot1xContext* context, USHORT slot, USHORT cipherType, USHORT bits, const UCHAR* key) {
    keytable& t = table(context);
    if (bits == 0 || !t.Entries) return nullptr;
    if (slot == kKeySlotFirstFreeDynamic) {
        USHORT found = kKeySlotNone;
        for (USHORT i = t.StaticCount; i < t.nentries; ++i)
            if (wlanKeyIsFree(&t.Entries[i])) {
                found = i;
                break;
            }
        if (found == kKeySlotNone) return nullptr;
        slot = found;
    }
    if (slot >= t.nentries) return nullptr;
    KeyEntry* e = &t.Entries[slot];
    // The length is rounded down to whole bytes and capped at the 32-byte field: 104 bits copy 13
    // bytes, 512 bits copy 32 and are recorded as 256.
    const USHORT keyBytes = static_cast<USHORT>(bits / 8 <= sizeof e->Key ? bits / 8 : sizeof e->Key);
    wlanKeyCipherFree(e);
    vx::cryptoWipe(e->Key, sizeof e->Key);
    vx::cryptoWipe(e->CcmpKey, sizeof e->CcmpKey);
    vx::cryptoWipe(e->MichaelTx, sizeof e->MichaelTx);
    vx::cryptoWipe(e->MichaelRx, sizeof e->MichaelRx);
    e->CipherType = cipherType;
    e->KeyBits = static_cast<USHORT>(keyBytes * 8);
    e->TxSequence[0] = e->TxSequence[1] = 0;
    std::memcpy(e->Key, key, keyBytes);
    wlanKeyCipherInit(e);
    // Replay state belongs to one key, so values left by the previous key must not carry over to
    // the new one.
    for (ULONG i = 0; i < kKeyReplayIds; ++i) {
        e->ReplayA[i] = 0;
        e->ReplayB[i] = 0;
        e->ReplayC[i] = 0xFFFFFFFF;
        e->ReplayD[i] = 0xFFFFFFFF;
    }
    // With four static entries, slot 2 gets 0x8002 (index 2, valid) and slot 6 gets 0x800C
    // (pairwise index 4, dynamic, valid).
    e->Flags = static_cast<USHORT>((slot < 4 ? slot : kKeyFlagPairwiseIndex) | kKeyFlagValid |
                                   (slot >= t.StaticCount ? kKeyFlagDynamic : 0));
    // Slots that already name this entry are installed again, otherwise the device would go on
    // using the old key there. Static indexes 0 to 3 pass no address and so go out as group keys.
    for (USHORT s = kKeyCacheFirstStationSlot; s < kKeyCacheSlots; ++s) {
        if (t.CacheKeys[s] != e || !t.CacheStations[s]) continue;
        const bool pairwise = (e->Flags & kKeyFlagIndexMask) == kKeyFlagPairwiseIndex;
        wlanKeyHwInstall(context, s, t.CacheStations[s], pairwise ? t.CacheStations[s]->Mac : nullptr, e);
    }
    return e;
}

int wlanKeySetForStation(Dot1xContext* context, sibEntry* station, USHORT cipherType, USHORT bits,
                         const UCHAR* key) {
    keytable& t = table(context);
    USHORT slot = kKeySlotFirstFreeDynamic;
    // A station that owns a dynamic entry gets its new key in the same place, so rekeying does not
    // use up the table. A station on a static entry is given a dynamic one instead of overwriting
    // the shared key.
    if (station->Key && wlanKeyIsDynamic(station->Key) && t.Entries)
        slot = static_cast<USHORT>(station->Key - t.Entries);
    KeyEntry* e = wlanKeySet(context, slot, cipherType, bits, key);
    if (!e) return 0;
    station->Key = e;
    // wlanKeySet refreshes just the slots that already name the entry; this also covers a station
    // whose slot held another key or none.
    if (station->KeyCacheSlot != kKeySlotNone) wlanKeyHwInstall(context, station->KeyCacheSlot, station, station->Mac, e);
    return 1;
}

void wlanKeyRelease(Dot1xContext* context, KeyEntry* entry) {
    if (!entry) return;
    wlanKeyCacheDrop(context, entry);
    SibTable* sib = context->Sib;
    // wlanKeyCacheDrop finds stations through their slots. This walk also catches those that point
    // at the entry without a slot, so no station in the table keeps a pointer to a freed entry.
    if (sib) {
        for (ULONG i = 0; i < kSibEntryCount; ++i) {
            sibEntry& s = sib->Entries[i];
            if (s.Key == entry) {
                s.Key = nullptr;
                s.KeyCacheSlot = kKeySlotNone;
            }
        }
    }
    wlanKeyClear(entry);
    entry->Flags = 0;
}

void wlanKeyReleaseForStation(Dot1xContext* context, sibEntry* station) {
    if (wlanKeyIsDynamic(station->Key)) {
        wlanKeyRelease(context, station->Key);
        return;
    }
    // A static entry may serve other stations, so it stays valid and just this station's slot lets
    // go of it.
    keytable& t = table(context);
    if (station->KeyCacheSlot < kKeyCacheSlots && t.CacheKeys) t.CacheKeys[station->KeyCacheSlot] = nullptr;
    station->KeyCacheSlot = kKeySlotNone;
}

// Without a given slot it takes the first suitable empty one from 4 up, and otherwise evicts a
// station. A given slot is taken over directly. outFlag becomes 0 in one case: a given slot for
// TKIP whose companions could not be bound.
USHORT wlanKeyCacheSlotAlloc(Dot1xContext* context, USHORT slot, sibEntry* station, USHORT cipherType,
                             UCHAR* outFlag) {
    keytable& t = table(context);
    *outFlag = 1;
    if (!t.CacheStations) return kKeySlotNone;
    const bool tkip = isTkip(cipherType);
    if (slot == kKeySlotNone) {
        USHORT idle = kKeySlotNone, busy = kKeySlotNone;
        for (USHORT s = kKeyCacheFirstStationSlot; s < kKeyCacheSlots; ++s) {
            sibEntry* holder = t.CacheStations[s];
            if (!holder) {
                if (!tkip || (s < 32 && companionsFree(t, s, nullptr))) {
                    t.CacheStations[s] = station;
                    if (tkip) bindCompanions(t, s, station);
                    return s;
                }
                continue;
            }
            if (holder == context->OwnEntry) continue;
            // Stations with neither flag set are evicted first, however recent they are: one last
            // active at 900 goes before a flagged one last active at 100. Within a group the
            // smallest LastActivity loses, and the lower slot wins a tie.
            const bool inactive = !(holder->StationFlags & (kSibStationAssociated | kSibFlagBit0));
            USHORT& best = inactive ? idle : busy;
            if (best == kKeySlotNone || holder->LastActivity < t.CacheStations[best]->LastActivity) best = s;
        }
        const USHORT victimSlot = idle != kKeySlotNone ? idle : busy;
        if (victimSlot == kKeySlotNone) return kKeySlotNone;
        // The victim is read before the slot is freed, because freeing clears the pointer.
        sibEntry* victim = t.CacheStations[victimSlot];
        wlanKeyCacheSlotFree(context, victimSlot);
        t.CacheKeys[victimSlot] = nullptr;
        victim->KeyCacheSlot = kKeySlotNone;
        sibEntryReset(context, victim, 1);
        t.CacheStations[victimSlot] = station;
        if (tkip && victimSlot < 32 && companionsFree(t, victimSlot, station)) bindCompanions(t, victimSlot, station);
        return victimSlot;
    }
    if (slot >= kKeyCacheSlots) return kKeySlotNone;
    // The old holder's companions are released while the slot still names it, since they are
    // recognised by comparison with the slot; the slot itself is overwritten below.
    if (t.CacheStations[slot] && t.CacheStations[slot] != station) wlanKeyCacheSlotClear(context, slot);
    if (tkip) {
        if (slot < 32 && companionsFree(t, slot, station))
            bindCompanions(t, slot, station);
        else
            *outFlag = 0;
    }
    t.CacheStations[slot] = station;
    return slot;
}

// Releases the companions of a slot below 32 that are held by the same station, and leaves the
// slot itself alone. Companions taken by another station stay bound.
void wlanKeyCacheSlotClear(Dot1xContext* context, USHORT slot) {
    keytable& t = table(context);
    if (slot >= 32 || !t.CacheStations) return;
    for (USHORT k = 1; k < 4; ++k) {
        const USHORT c = static_cast<USHORT>(slot + 32 * k);
        if (t.CacheStations[c] && t.CacheStations[c] == t.CacheStations[slot]) {
            t.CacheStations[c] = nullptr;
            t.CacheKeys[c] = nullptr;
        }
    }
}

void wlanKeyCacheSlotFree(Dot1xContext* context, USHORT slot) {
    keytable& t = table(context);
    if (slot >= kKeyCacheSlots || !t.CacheStations) return;
    // Companions go first, as they can no longer be matched once the slot is null. The slot's
    // CacheKeys entry is left for the caller to clear.
    wlanKeyCacheSlotClear(context, slot);
    t.CacheStations[slot] = nullptr;
}

void wlanKeyCacheUnbind(Dot1xContext* context, sibEntry* station) {
    keytable& t = table(context);
    // An unbound station carries 0x7FFF, which fails this range test, so a second call changes
    // nothing.
    if (station->KeyCacheSlot < kKeyCacheSlots && t.CacheKeys) t.CacheKeys[station->KeyCacheSlot] = nullptr;
    station->KeyCacheSlot = kKeySlotNone;
}

void wlanKeyCacheDrop(Dot1xContext* context, KeyEntry* entry) {
    keytable& t = table(context);
    if (!t.CacheKeys) return;
    for (USHORT s = 0; s < kKeyCacheSlots; ++s) {
        if (t.CacheKeys[s] != entry) continue;
        t.CacheKeys[s] = nullptr;
        sibEntry* holder = t.CacheStations[s];
        // A holder that has since moved to another key keeps that key and its slot number.
        if (holder && holder->Key == entry) {
            holder->Key = nullptr;
            holder->KeyCacheSlot = kKeySlotNone;
        }
    }
}

// A null address stages a group key for the broadcast address, and a null entry stages a request
// with no key and length 0. Without an adapter the binding is still recorded and the slot
// returned.
USHORT wlanKeyHwInstall(Dot1xContext* context, USHORT slot, sibEntry* station, const UCHAR* address,
                        KeyEntry* entry) {
    keytable& t = table(context);
    if (slot != kKeySlotNone && slot >= kKeyCacheSlots) return kKeySlotNone;
    UCHAR flag = 1;
    slot = wlanKeyCacheSlotAlloc(context, slot, station, entry ? entry->CipherType : kKeyCipherTypeNoEntry, &flag);
    if (slot == kKeySlotNone) return kKeySlotNone;
    t.CacheKeys[slot] = entry;
    ApKeyRequest request{};
    request.Key = entry ? entry->Key : nullptr;
    request.KeyLength = static_cast<UCHAR>(entry ? entry->KeyBits / 8 : 0);
    request.KeyIndex = static_cast<UCHAR>(slot);
    request.Flags = static_cast<USHORT>(kApKeyInstall | (address ? kApKeyPairwise : kApKeyGroup));
    const UCHAR* mac = address ? address : kBroadcast;
    // Each word holds two address bytes, the first in the low half: 0x12, 0x34 become 0x3412.
    for (int i = 0; i < 3; ++i) request.AddressWords[i] = static_cast<USHORT>(mac[2 * i] | mac[2 * i + 1] << 8);
    request.Address = mac;
    if (context->Adapter) Ap_StageKeyInstall(context->Adapter, &request);
    return slot;
}

USHORT wlanKeyHwInstallWrap(Dot1xContext* context, USHORT slot, sibEntry* station, const UCHAR* address,
                            KeyEntry* entry) {
    return wlanKeyHwInstall(context, slot, station, address, entry);
}

// The entry must belong to this table, as the index is a pointer difference within its array.
USHORT wlanKeyEntryIndex(Dot1xContext* context, const KeyEntry* entry) {
    const keytable& t = table(context);
    return static_cast<USHORT>(entry - t.Entries);
}

void wlanKeyMask(const UCHAR* source, UCHAR* destination, UCHAR mask, ULONG count) {
    for (ULONG i = 0; i < count; ++i) destination[i] = static_cast<UCHAR>(source[i] ^ mask);
}

int wlanKeyInstall(Dot1xContext* context, sibEntry* station, USHORT keyIndex, USHORT slot, ULONG suite) {
    keytable& t = table(context);
    if (!t.Entries || keyIndex >= t.nentries) return kAuthFailure;
    KeyEntry* e = &t.Entries[keyIndex];
    if (wlanKeyIsFree(e)) return kAuthFailure;
    e->Flags = static_cast<USHORT>(e->Flags & ~kKeyFlagInstallMark);
    // A selector read as a little-endian word (OUI first) carries its type
    // in the top byte; a bare type is taken as it is.
    const ULONG type = suite > 0xFF ? suite >> 24 : suite;
    const bool pairwise = (e->Flags & kKeyFlagIndexMask) == kKeyFlagPairwiseIndex;
    // The bytes 00 0F AC 04 read as 0x04AC0F00, which gives type 4.
    if (type == 4) {
        e->CipherType = kKeyCipherTypeCcmp;
        // A mask of 0 makes this a plain copy of the first 16 key bytes.
        wlanKeyMask(e->Key, e->CcmpKey, 0, sizeof e->CcmpKey);
        e->CcmpKeyBits = e->KeyBits;
        ccmpCtxInit(e);
    } else if (type == 2) {
        e->CipherType = kKeyCipherTypeTkip;
        // Bytes 16 to 23 of the key are the transmit Michael key and 24 to 31 the receive one. A
        // group key fills just the transmit half, and the receive half is zeroed.
        std::memcpy(e->MichaelTx, e->Key + 16, 8);
        if (pairwise)
            std::memcpy(e->MichaelRx, e->Key + 24, 8);
        else
            std::memset(e->MichaelRx, 0, 8);
        tkipCtxInit(e);
    } else {
        e->CipherType = kKeyCipherTypeWep;
    }
    const bool hadSlot = station && station->KeyCacheSlot != kKeySlotNone;
    const USHORT used = wlanKeyHwInstall(context, slot, station, pairwise && station ? station->Mac : nullptr, e);
    // The chosen slot is remembered just when the station had none and the caller left the choice
    // open; a slot named by the caller is not written to the station.
    if (station && !hadSlot && slot == kKeySlotNone && used != kKeySlotNone) station->KeyCacheSlot = used;
    return kAuthSuccess;
}
