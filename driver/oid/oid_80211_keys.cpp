// The 802.11 key OIDs and the key installation into the station's key state
// and the device's key table.
#include "driver/oid/oid_80211_keys.h"

#include <cstring>

#include "driver/core/register_access.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/pmkid_candidates.h"
#include "driver/mac/tkip_michael.h"
#include "driver/mac/tkip_mixing.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"
#include "driver/phy/radio_switch.h"

namespace {

// EncryptionMode values.
constexpr UCHAR kModeCcmp = 1;
constexpr UCHAR kModeWep40 = 2;
constexpr UCHAR kModeWep104 = 3;
constexpr UCHAR kModeTkip = 4;
constexpr UCHAR kModeWep232 = 5;
// EncryptionStatus values.
constexpr UCHAR kWepEnabled = 0;
constexpr UCHAR kTkipEnabled = 4;
constexpr UCHAR kAesEnabled = 6;
constexpr ULONG kAuthWpaNone = 5;
constexpr UCHAR kModeAdHoc = 0;
constexpr UCHAR kModeTestBeacon = 3;
constexpr UCHAR kModeSoftAp = 4;

constexpr ULONG kWepRecordHeaderBytes = 12;
// The minimum lies above the 12-byte header, so once it has passed, length - kWepRecordHeaderBytes
// is at least 4 and cannot wrap.
constexpr ULONG kWepRecordMinBytes = 16;
constexpr ULONG kWepKeyIndexTransmit = 0x80000000;
constexpr ULONG kRemoveKeyRecordBytes = 14;  // Length, KeyIndex, BSSID
constexpr ULONG kWepKeys = 4;
constexpr ULONG kKeyMaterialMax = 32;
constexpr ULONG kTkipKeyBytes = 32;
constexpr ULONG kCcmpKeyBytes = 16;
constexpr ULONG kTemporalKeyBytes = 16;
constexpr ULONG kMichaelFirst = 16;   // the Michael key of KeyMaterial bytes 16-23
constexpr ULONG kMichaelSecond = 24;  // and of bytes 24-31
constexpr ULONG kCcmpTuningValue = 0x1310;

// Register batch capacity: masks 4, control 2 + 2, cipher 4, address 24,
// key 32.
constexpr std::size_t kKeyBatchPairs = 72;

// One row of the mapping from the driver's key-table ciphers to the codes the device expects.
// Bytes sets how many key words are written; 0 marks an unknown cipher, and Oid_WriteHwKeyEntry
// then writes nothing.
struct HwCipher {
    UCHAR Code;   // key-cache cipher code
    ULONG Bytes;  // key bytes
};

HwCipher hwCipher(UCHAR cipher) {
    switch (cipher) {
    case kHwKeyCcmp: return {kKeyCipherCcmp, 16};
    case kHwKeyWep40: return {kKeyCipherWep40, 5};
    case kHwKeyWep104: return {kKeyCipherWep104, 13};
    case kHwKeyTkip: return {kKeyCipherTkip, 16};
    case kHwKeyWep232: return {kKeyCipherWep232, 29};
    default: return {0, 0};
    }
}

bool isWepLength(ULONG length) { return length == 5 || length == 13 || length == 29; }
// The longest length accepted here is 32, which is also the size of KeyRequest::KeyMaterial.
// parseKeyRequest relies on that before it copies, so a longer length needs a larger array too.
bool isKeyLength(ULONG length) { return isWepLength(length) || length == kCcmpKeyBytes || length == kTkipKeyBytes; }

// Oid_SetEncryptionMode value and key-table cipher of a WEP key length.
bool wepCipher(ULONG length, UCHAR* mode, UCHAR* cipher) {
    // A length outside the three leaves both outputs untouched, so callers must test the result
    // before they use mode or cipher.
    switch (length) {
    case 5: *mode = kModeWep40; *cipher = kHwKeyWep40; return true;
    case 13: *mode = kModeWep104; *cipher = kHwKeyWep104; return true;
    case 29: *mode = kModeWep232; *cipher = kHwKeyWep232; return true;
    default: return false;
    }
}

// Stores a default key in the software table: key i of length L at i * L.
void storeWepKey(AdapterContext* a, ULONG index, const UCHAR* key, ULONG length) {
    // The offset depends on the length, so a reader needs the same length to find the key: index 2
    // is at byte 26 for 13-byte keys and at byte 58 for 29-byte keys.
    std::memcpy(a->WepKeyTable + index * length, key, length);
}

bool certification(const AdapterContext* a) { return a->DtSystem || a->WHQLOn; }

// Reads an NDIS_802_11_KEY: the header, then KeyLength bytes of key
// material, all inside the buffer and inside the record's own Length.
NDIS_STATUS parseKeyRequest(const OidRequestArgs& r, KeyRequest* k) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // Passing this check means at least 32 bytes are present, which covers the fixed offsets read
    // below and keeps the subtraction in the bounds check from wrapping.
    if (Oid_SetTooShort(r, kKeyRequestHeaderBytes, &status)) return status;
    const ULONG length = Oid_Length(r);
    const UCHAR* p = Oid_Bytes(r);
    k->Length = Oid_ReadLe32(p + 0);
    k->KeyIndex = Oid_ReadLe32(p + 4);
    k->KeyLength = Oid_ReadLe32(p + 8);
    std::memcpy(k->Bssid, p + 12, 6);
    std::memcpy(k->KeyRsc, p + 24, 8);
    // KeyLength is compared with the space left instead of being added to the header size:
    // 0xFFFFFFF0 + 32 would wrap to 16 and pass, while against length - 32 it is refused.
    if (k->Length > length || k->KeyLength > length - kKeyRequestHeaderBytes) return NDIS_STATUS_INVALID_LENGTH;
    // Must come before the copy, because it limits KeyLength to 32. Bytes past a shorter key stay
    // zero, since setAddKey starts from a zeroed record.
    if (!isKeyLength(k->KeyLength)) return NDIS_STATUS_INVALID_DATA;
    std::memcpy(k->KeyMaterial, p + kKeyRequestHeaderBytes, k->KeyLength);
    return NDIS_STATUS_SUCCESS;
}

std::span<const UCHAR> material(const KeyRequest& k) { return {k.KeyMaterial, k.KeyLength}; }
// A view of the context's own bytes, valid as long as the context is. TKIP and CCMP keys both go
// to the device from here, so the mixing context has to be initialised first.
std::span<const UCHAR> temporalKey(const TkipMixContext& c) { return {c.Tk, kTemporalKeyBytes}; }

void setMichael(const KeyRequest& k, ULONG offset, ULONG* context) { Tkip_MichaelSetKey(k.KeyMaterial + offset, context); }

// Pairwise transmit key (KeyIndex bits 31 and 30).
void installPairwise(AdapterContext* a, const KeyRequest& k) {
    // Two contexts hold the same temporal key: PairwiseMixContext with the station's own address
    // as transmitter, and KeyRecord[0] with the access point's address for the receive direction.
    a->DefaultKeyIndex = 0;
    Oid_SetEncryptionMode(a, kModeTkip);
    Tkip_InitMixContext(k.KeyMaterial, a->PermanentAddress, &a->PairwiseMixContext, k.KeyRsc);
    Tkip_InitMixContext(k.KeyMaterial, a->CurrentBssid, &a->KeyRecord[0], k.KeyRsc);
    const bool authenticatorOrder = (k.KeyIndex & kKeyIndexAuthenticatorOrder) != 0;
    if (k.KeyLength == kTkipKeyBytes) {
        // The device gets the key only while TKIP is the encryption in force. The Michael keys
        // below are stored either way.
        if (a->EncryptionStatus == kTkipEnabled) {
            Oid_SetEncryptionMode(a, kModeTkip);
            Oid_InstallHwKey(a, kHwKeyPeerEntry0, kHwKeyTkip, 0, temporalKey(a->PairwiseMixContext));
        }
        // Both ends hold the same 32 bytes, so they must agree on which Michael key serves which
        // direction. With KeyIndex 0xC0000000 the station receives with bytes 16-23 and sends with
        // 24-31; with 0xD0000000 the two are exchanged.
        setMichael(k, authenticatorOrder ? kMichaelSecond : kMichaelFirst, a->RxMichael[0]);
        setMichael(k, authenticatorOrder ? kMichaelFirst : kMichaelSecond, a->TxMichael);
    } else if (k.KeyLength == kCcmpKeyBytes) {
        // As with TKIP, the device is written only when the encryption in force matches the key
        // length. The mode set at the top of the method is replaced by CCMP before the key goes
        // out.
        if (a->EncryptionStatus == kAesEnabled) {
            Oid_SetEncryptionMode(a, kModeCcmp);
            Oid_InstallHwKey(a, kHwKeyPeerEntry0, kHwKeyCcmp, 0, temporalKey(a->PairwiseMixContext));
            Hw_WriteRegister(a, 0xB84, kCcmpTuningValue);
            Hw_WriteRegister(a, 0xC8C, kCcmpTuningValue);
        }
    } else if (k.KeyLength == 5 && certification(a)) {
        // A 40-bit key installed as pairwise goes to default key 0, not to the access point's
        // entry, and takes its bytes straight from the request. addKeyBody lets this length
        // through for pairwise keys only in certification modes.
        storeWepKey(a, 0, k.KeyMaterial, 5);
        Oid_SetEncryptionMode(a, kModeWep40);
        Oid_InstallHwKey(a, kHwKeyDefaultKey, kHwKeyWep40, 0, material(k));
        a->KeyStateWord |= 1;
        a->TxKeyIndex = 0;
        a->PortOpen = 1;
        a->GroupKeySet = 1;
    }
    a->AuthEventFlags = 0;
    a->KeyStateWord = 1;
    // The transmit counter restarts at 0 with the new key, and the port opens last, when the key
    // state is in place.
    a->TxIvLow = 0;
    a->TxIvHigh = 0;
    a->PortOpen = 1;
}

// The ad-hoc WPA-None key: one key for every peer, a default key.
void installWpaNone(AdapterContext* a, UCHAR index, const KeyRequest& k) {
    a->DefaultKeyIndex = index;
    Oid_SetEncryptionMode(a, kModeTkip);
    Tkip_InitMixContext(k.KeyMaterial, a->PermanentAddress, &a->PairwiseMixContext, k.KeyRsc);
    // Cleared before the key is written, so Oid_InstallHwKey skips its radio-off step and only
    // switches the radio on.
    a->MediaConnected = 0;
    // There is no authenticator side when all peers share one key, so both directions use the
    // Michael key of bytes 16-23.
    setMichael(k, kMichaelFirst, a->TxMichael);
    setMichael(k, kMichaelFirst, a->RxMichael[index]);
    Oid_InstallHwKey(a, kHwKeyDefaultKey, kHwKeyTkip, index, temporalKey(a->PairwiseMixContext));
    a->TxIvLow = 0;
    a->TxIvHigh = 0;
    a->KeyStateWord |= 1u << index;
    a->PortOpen = 1;
    a->TxKeyIndex = index;
    a->GroupKeySet = 1;
}

// Transmit key that is not pairwise: a WEP default key, the WPA-None key, or
// a group key. Returns the status of the request.
NDIS_STATUS installTransmitKey(AdapterContext* a, UCHAR index, const KeyRequest& k) {
    // Indices 4 to 255 would run past the four-entry key arrays. The request still succeeds, and
    // addKeyBody goes on to report its length as consumed.
    if (index >= kWepKeys) return NDIS_STATUS_SUCCESS;  // nothing installed
    if (k.KeyLength == kTkipKeyBytes || k.KeyLength == kCcmpKeyBytes) {
        if (k.KeyIndex & kKeyIndexAuthenticatorOrder) return NDIS_STATUS_SUCCESS;  // nothing installed
        // WPA-None applies only in the ad-hoc and test modes. In the other modes a transmit key of
        // 16 or 32 bytes is handled as a group key.
        if (a->AuthMode == kAuthWpaNone && (a->OperatingMode == kModeAdHoc || a->OperatingMode == kModeTestBeacon))
            installWpaNone(a, index, k);
        else
            Oid_InstallKeyFromRequest(a, index, k);
        return NDIS_STATUS_SUCCESS;
    }
    UCHAR mode = 0, cipher = 0;
    if (!wepCipher(k.KeyLength, &mode, &cipher)) return NDIS_STATUS_FAILURE;
    a->LastKeyLength = static_cast<UCHAR>(k.KeyLength);
    a->DefaultKeyIndex = index;
    storeWepKey(a, index, k.KeyMaterial, k.KeyLength);
    Oid_SetEncryptionMode(a, mode);
    Oid_InstallHwKey(a, kHwKeyDefaultKey, cipher, index, material(k));
    // One bit for each default key: index 1 sets 0x2 and leaves the bits of the other keys as they
    // were.
    a->KeyStateWord |= 1u << index;
    a->TxKeyIndex = index;
    a->PortOpen = 1;
    a->GroupKeySet = 1;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS addKeyBody(const OidRequestArgs& r, KeyRequest& k) {
    AdapterContext* a = r.Adapter;
    // Both flags are cleared before the record is parsed, so a refused request resets them as
    // well.
    a->GroupKeyTkip = 0;
    a->GroupKeyIndexRemapped = 0;
    const NDIS_STATUS parsed = parseKeyRequest(r, &k);
    if (parsed != NDIS_STATUS_SUCCESS) return parsed;

    const bool transmit = (k.KeyIndex & kKeyIndexTransmit) != 0;
    const bool pairwise = (k.KeyIndex & kKeyIndexPairwise) != 0;
    UCHAR index = static_cast<UCHAR>(k.KeyIndex & 0xFF);
    if (pairwise) {
        // A pairwise key needs the transmit bit and index 0: 0xC0000000 passes, while 0x40000000
        // and 0xC0000001 are refused.
        if (!transmit || index != 0) return NDIS_STATUS_INVALID_DATA;
        if (k.KeyLength != kTkipKeyBytes && k.KeyLength != kCcmpKeyBytes && !certification(a))
            return NDIS_STATUS_INVALID_DATA;
    } else if (!transmit && k.KeyLength == 29) {
        // A group key is TKIP, CCMP or 40/104-bit WEP; any other would be
        // reported installed with nothing in the key table.
        return NDIS_STATUS_INVALID_DATA;
    }
    // Oid_InstallKeyFromRequest picks the cipher by this field and not by the request, so it must
    // be set before any install. It comes after the checks, so a request refused above leaves the
    // previous value.
    a->LastKeyLength = static_cast<UCHAR>(k.KeyLength);

    if (pairwise) {
        installPairwise(a, k);
    } else if (!transmit) {
        // Record 0 and RxMichael[0] belong to the pairwise key. A receive group key sent with
        // index 0 is therefore stored as index 1, and the flag records the move.
        if (index == 0) {
            index = 1;
            a->GroupKeyIndexRemapped = 1;
        }
        if (index < kWepKeys) Oid_InstallKeyFromRequest(a, index, k);
    } else {
        const NDIS_STATUS status = installTransmitKey(a, index, k);
        if (status != NDIS_STATUS_SUCCESS) return status;
    }
    // Reports the record's own Length as consumed: 64 for a 32-byte header with a 32-byte key.
    // Refused requests return before this point and also skip the candidate indication.
    Oid_SetDone(r, k.Length);
    Mgt_IndicatePmkidCandidates(a);
    return NDIS_STATUS_SUCCESS;
}

// Owns the parsed key, so every return path of addKeyBody passes through the wipe.
NDIS_STATUS setAddKey(const OidRequestArgs& r) {
    KeyRequest k{};
    const NDIS_STATUS status = addKeyBody(r, k);
    vx::cryptoWipe(&k, sizeof k);
    return status;
}

NDIS_STATUS setAddWep(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    a->GroupKeyTkip = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kWepRecordMinBytes, &status)) return status;
    const ULONG length = Oid_Length(r);
    const UCHAR* p = Oid_Bytes(r);
    const ULONG recordLength = Oid_ReadLe32(p + 0);
    const ULONG keyIndex = Oid_ReadLe32(p + 4);
    const ULONG keyLength = Oid_ReadLe32(p + 8);
    // The key must lie inside the buffer, and so must the record.
    if (recordLength > length || keyLength > length - kWepRecordHeaderBytes) return NDIS_STATUS_INVALID_LENGTH;
    // Only bit 31 is masked off, so any other high bit leaves a value of 4 or more and the request
    // fails: 0x80000003 gives index 3, 0x40000001 is refused.
    const ULONG index = keyIndex & ~kWepKeyIndexTransmit;
    if (index >= kWepKeys) return NDIS_STATUS_FAILURE;
    if (keyIndex & kWepKeyIndexTransmit) a->DefaultKeyIndex = static_cast<UCHAR>(index);
    UCHAR mode = 0, cipher = 0;
    if (!wepCipher(keyLength, &mode, &cipher)) return NDIS_STATUS_FAILURE;
    // A zeroed local copy, wiped once the software table and the device have the key. wepCipher
    // has already limited keyLength to 29, so the copy fits.
    UCHAR key[kKeyMaterialMax] = {};
    std::memcpy(key, p + kWepRecordHeaderBytes, keyLength);
    storeWepKey(a, index, key, keyLength);
    Oid_SetEncryptionMode(a, mode);
    Oid_InstallHwKey(a, kHwKeyDefaultKey, cipher, static_cast<UCHAR>(index), {key, keyLength});
    vx::cryptoWipe(key, sizeof key);
    if (a->OperatingMode == kModeSoftAp) {
        // The access point runs the cache in mode 1. The housekeeping
        // thread writes staged keys meanwhile, so the control register is
        // written under the key-cache lock, and KeyCacheMode follows it so
        // the next key write ends in the same mode.
        Hw_LockKeyCache(a);
        Hw_WriteRegister(a, kKeyCacheControl, 1);
        a->KeyCacheMode = 1;
        Hw_UnlockKeyCache(a);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setRemoveWep(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    // Only the key at DefaultKeyIndex turns encryption off; any other value changes nothing. The
    // whole 32-bit value is compared, so a set bit 31 does not match.
    if (Oid_ReadLe32(Oid_Bytes(r)) == a->DefaultKeyIndex) Oid_SetEncryptionMode(a, 0);
    Oid_SetDone(r, 4);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setRemoveKey(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kRemoveKeyRecordBytes, &status)) return status;
    const ULONG keyIndex = Oid_ReadLe32(Oid_Bytes(r) + 4);
    // The transmit bit has no meaning in a removal. The check comes before the lock, so a refusal
    // leaves the device untouched.
    if (keyIndex & kKeyIndexTransmit) return NDIS_STATUS_INVALID_DATA;
    // Valid bit 0: the pairwise entry; bit 8: the group entry.
    const ULONG bit = (keyIndex & kKeyIndexPairwise) ? 0x1u : 0x100u;
    // Read, change and write back form one step under the lock; a key write in between would
    // otherwise have its valid bits overwritten with the older value.
    Hw_LockKeyCache(a);
    ULONG valid = 0;
    Hw_ReadRegister(a, kKeyCacheValidLow, &valid);
    // Removal clears the valid bit and leaves the key words in place. With both keys installed,
    // 0x101 becomes 0x100 after the pairwise key and 0 after the group key.
    Hw_WriteRegister(a, kKeyCacheValidLow, valid & ~bit);
    Hw_UnlockKeyCache(a);
    if (certification(a)) Oid_SetEncryptionMode(a, 0);
    Oid_SetDone(r, kRemoveKeyRecordBytes);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setReloadDefaults(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    const ULONG value = Oid_ReadLe32(Oid_Bytes(r));
    // Four bytes are the minimum, so this refuses a buffer of exactly four bytes holding the value
    // 1.
    if (certification(a) && Oid_Length(r) < 5 && value == 1) return NDIS_STATUS_INVALID_DATA;
    if (value == 0 && (a->DtSystem || a->EncryptionStatus == kWepEnabled)) {
        const UCHAR zeros[kKeyMaterialMax] = {};
        // The 29-byte cipher is used because it writes all eight words of a key, whatever length
        // was there before; the 40-bit cipher would clear two. Each write also clears the valid
        // bits of the peer entries.
        for (UCHAR i = 0; i < kWepKeys; ++i) Oid_InstallHwKey(a, kHwKeyDefaultKey, kHwKeyWep232, i, zeros);
    }
    Oid_SetDone(r, 4);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Collects the whole write in memory: valid masks, control with the writing bit, cipher word, peer
// address, key words, then control without the bit. Only the flush runs under the key-cache lock.
// An argument the table cannot hold returns before anything is sent.
void Oid_WriteHwKeyEntry(AdapterContext* adapter, UCHAR entryFlags, UCHAR cipher, UCHAR keyIndex,
                         std::span<const UCHAR> key) {
    AdapterContext* a = adapter;
    const HwCipher c = hwCipher(cipher);
    // Only the three entries the station uses; any other value would land
    // on words of other entries.
    const bool entry0 = entryFlags == kHwKeyPeerEntry0;
    const bool entry1 = entryFlags == kHwKeyPeerEntry1;
    const bool defaultKey = entryFlags == kHwKeyDefaultKey;
    // The address below adds eight words for each key index, so an index is accepted only for
    // default keys 0-3. Peer entry 0 with index 1 would land on the next entry's key.
    if (c.Bytes == 0 || !(entry0 || entry1 || defaultKey) || (defaultKey && keyIndex >= kWepKeys) ||
        (!defaultKey && keyIndex != 0))
        return;

    RegisterBatch<kKeyBatchPairs> batch{};
    ULONG keyAddress = kKeyCacheDefaultKeyBase;
    // The four default keys share one cipher word, so the last one written sets the cipher for all
    // of them.
    ULONG cipherWord = kKeyCacheDefaultCipherWord;
    // The mask replaces the valid bits instead of adding to them. A pairwise write drops the group
    // key's bit 8, so the group key must be installed after it; a group write keeps bit 0, and a
    // default key clears both.
    const USHORT validA = entry0 ? 0x0001 : entry1 ? 0x0101 : 0x0000;
    batch.Add(0x706, 0);
    batch.Add(0x704, validA);
    batch.Add(0x70A, 0);
    batch.Add(0x708, 0);
    if (entry0) {
        keyAddress = kKeyCachePairwiseKeyBase;
        cipherWord = kKeyCachePairwiseCipherWord;
    } else if (entry1) {
        keyAddress = kKeyCachePairwiseKeyBase + kKeyCacheWordsPerKey * kHwKeyPeerEntry1;
        cipherWord = kKeyCachePairwiseCipherWord + 1;
    }
    const USHORT controlHigh = static_cast<USHORT>(a->KeyCacheMode >> 16);
    const USHORT controlLow = static_cast<USHORT>(a->KeyCacheMode);
    batch.Add(0x702, controlHigh);
    // With mode 2 the control register reads 0x102 while the words are loaded and returns to 2 at
    // the end of the batch.
    batch.Add(0x700, static_cast<USHORT>(controlLow | kKeyCacheWriting));
    // Stages one key-cache word as four pairs. The data halves come before the address halves, so
    // the value is in place when the address, with bit 31 set, goes out.
    auto commit = [&](ULONG address, ULONG value) {
        batch.Add(0x712, static_cast<USHORT>(value >> 16));
        batch.Add(0x710, static_cast<USHORT>(value));
        batch.Add(0x70E, static_cast<USHORT>((address >> 16) | 0x8000));
        batch.Add(0x70C, static_cast<USHORT>(address));
    };
    commit(cipherWord, c.Code);
    // The peer address takes one word for each byte: words 0-5 for entry 0. Entry 8 uses words
    // 12-17, filled with FF as the broadcast address.
    if (entry0)
        for (ULONG i = 0; i < 6; ++i) commit(i, a->CurrentBssid[i]);
    if (entry1)
        for (ULONG w = 12; w < 18; ++w) commit(w, 0x00FF);

    // n = key bytes / 4 + 1 words; bytes past the caller's key are zero.
    UCHAR source[kKeyMaterialMax] = {};
    // 5 bytes give 2 words, 13 give 4, 16 give 5 and 29 give 8. Eight words are 32 bytes, exactly
    // the size of source, so a longer cipher would need a larger buffer.
    const ULONG words = c.Bytes / 4 + 1;
    std::memcpy(source, key.data(), key.size() < words * 4 ? key.size() : words * 4);
    ULONG address = keyAddress + kKeyCacheWordsPerKey * keyIndex;
    for (ULONG w = 0; w < words; ++w, ++address)
        commit(address, Oid_ReadLe32(source + 4 * w));
    vx::cryptoWipe(source, sizeof source);
    batch.Add(0x702, controlHigh);
    batch.Add(0x700, controlLow);

    Hw_LockKeyCache(a);
    Hw_FlushRegisterBatch(a, batch);
    Hw_UnlockKeyCache(a);
    // The batch still holds the key in its data pairs, so it is wiped after the flush just as
    // source was.
    vx::cryptoWipe(&batch, sizeof batch);
}

void Oid_InstallHwKey(AdapterContext* adapter, UCHAR entryFlags, UCHAR cipher, UCHAR keyIndex,
                      std::span<const UCHAR> key) {
    if (adapter->MediaConnected) Rf_RadioOff(adapter);
    Oid_WriteHwKeyEntry(adapter, entryFlags, cipher, keyIndex, key);
    Rf_RadioOn(adapter);
}

void Oid_InstallKeyFromRequest(AdapterContext* adapter, UCHAR index, const KeyRequest& k) {
    AdapterContext* a = adapter;
    if (index >= kWepKeys) return;
    TkipMixContext& record = a->KeyRecord[index];
    // The context is built for every key length, because TKIP and CCMP take the device key from
    // it. index selects only this software record and the Michael slot; the device copy goes to
    // entry 8.
    Tkip_InitMixContext(k.KeyMaterial, a->CurrentBssid, &record, k.KeyRsc);
    // The receive counter starts from KeyRSC only where the request marks
    // it valid; otherwise at 0, whatever the cipher (a stale field must not
    // make the new key's first frames look like replays).
    if (!(k.KeyIndex & kKeyIndexRscValid)) {
        record.Iv16 = 0;
        record.Iv32 = 0;
    }
    switch (a->LastKeyLength) {
    case kTkipKeyBytes:
        a->GroupKeyTkip = 1;
        a->KeyType = kKeyCipherTkip;
        Oid_InstallHwKey(a, kHwKeyPeerEntry1, kHwKeyTkip, 0, temporalKey(record));
        // Only the receive Michael key is stored; TxMichael stays as the pairwise or WPA-None
        // install left it.
        setMichael(k, (k.KeyIndex & kKeyIndexAuthenticatorOrder) ? kMichaelSecond : kMichaelFirst, a->RxMichael[index]);
        break;
    case kCcmpKeyBytes:
        a->KeyType = kKeyCipherCcmp;
        Oid_InstallHwKey(a, kHwKeyPeerEntry1, kHwKeyCcmp, 0, temporalKey(record));
        break;
    case 5:
        a->KeyType = kKeyCipherWep40;
        Oid_InstallHwKey(a, kHwKeyPeerEntry1, kHwKeyWep40, 0, material(k));
        break;
    case 13:
        a->KeyType = kKeyCipherWep104;
        Oid_InstallHwKey(a, kHwKeyPeerEntry1, kHwKeyWep104, 0, material(k));
        break;
    default: break;
    }
    a->TxKeyIndex = index;
    a->GroupKeySet = 1;

    // The current access point as the one candidate, without pre-authentication.
    UCHAR list[kPmkidCandidateListBytes] = {};
    Oid_WriteLe32(list + 0, 2);  // PMKID candidate list
    Oid_WriteLe32(list + 4, 1);  // version
    Oid_WriteLe32(list + 8, 1);
    std::memcpy(list + 12, a->CurrentBssid, 6);
    Mgt_IndicatePmkidCandidateList(a, list);
}

bool Oid_Set80211Keys(const OidRequestArgs& r, NDIS_STATUS* status) {
    switch (r.Oid) {
    case OID_802_11_ADD_WEP: *status = setAddWep(r); return true;
    case OID_802_11_REMOVE_WEP: *status = setRemoveWep(r); return true;
    case OID_802_11_ADD_KEY: *status = setAddKey(r); return true;
    case OID_802_11_REMOVE_KEY: *status = setRemoveKey(r); return true;
    case OID_802_11_RELOAD_DEFAULTS: *status = setReloadDefaults(r); return true;
    default: return false;
    }
}

// The WEP OIDs can only be set, so their queries succeed with zero bytes. ADD_KEY and REMOVE_KEY
// are not claimed here and return false.
bool Oid_Query80211Keys(const OidRequestArgs& r, QueryAnswer& answer) {
    switch (r.Oid) {
    case OID_802_11_ADD_WEP:
    case OID_802_11_REMOVE_WEP:
    case OID_802_11_RELOAD_DEFAULTS: answer.MainLength = 0; return true;
    default: return false;
    }
}
