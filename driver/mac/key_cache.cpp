// The hardware key cache: the staged key write of the access point, the
// clear of every key, and the decipher of enciphered WEP keys.
#include "driver/mac/key_cache.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/crypto/blowfish.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/statistics_clear.h"
#include "driver/phy/channel_setting.h"

namespace {

// The value ApKeyInstallState must hold for Hw_WriteKeyCacheEntry to touch the hardware; in any
// other state the call returns without writing.
constexpr USHORT kInstallWriting = 2;
constexpr ULONG kModeNormal = 1;
constexpr ULONG kModeFlagged = 2;

// These two ciphers go into the per-peer table and need a peer address; the WEP ciphers use the
// default key slots.
bool isPairwiseCipher(UCHAR cipher) { return cipher == kKeyCipherTkip || cipher == kKeyCipherCcmp; }

// Selects word `address` and reads it: the data register is read twice and
// the second value is the word.
ULONG readWord(AdapterContext* a, ULONG address) {
    Hw_WriteRegister(a, kKeyCacheAddress, address);
    ULONG value = 0;
    Hw_ReadRegister(a, kKeyCacheData, &value);
    Hw_ReadRegister(a, kKeyCacheData, &value);
    return value;
}

void writeWord(AdapterContext* a, ULONG address, ULONG value) {
    // The data goes first because the address write carries the commit bit, which stores whatever
    // the data register holds at that moment.
    Hw_WriteRegister(a, kKeyCacheData, value);
    Hw_WriteRegister(a, kKeyCacheAddress, kKeyCacheCommit | address);
}

// Replaces the field `mask` << `shift` of word `address` with `value`.
void replaceField(AdapterContext* a, ULONG address, ULONG shift, ULONG mask, ULONG value) {
    // Several entries share one word, so it is read, changed in one field and written back to keep
    // the neighbours. The caller holds the key cache lock, or a second update could be lost
    // between read and write.
    ULONG word = readWord(a, address);
    word = (word & ~(mask << shift)) | ((value & mask) << shift);
    writeWord(a, address, word);
}

// One bit per entry over two registers: index 35 is bit 3 of the high one.
void setValidBit(AdapterContext* a, ULONG index, bool valid) {
    const ULONG reg = index < 32 ? kKeyCacheValidLow : kKeyCacheValidHigh;
    const ULONG bit = 1u << (index % 32);
    ULONG mask = 0;
    Hw_ReadRegister(a, reg, &mask);
    Hw_WriteRegister(a, reg, valid ? (mask | bit) : (mask & ~bit));
}

}  // namespace

// Zero marks an unknown cipher, which Hw_WriteKeyCacheEntry refuses.
ULONG Hw_KeyCacheKeyBytes(UCHAR cipher) {
    switch (cipher) {
    case kKeyCipherWep40: return 5;
    case kKeyCipherTkip:
    case kKeyCipherCcmp: return 16;
    case kKeyCipherWep104: return 13;
    case kKeyCipherWep232: return 29;
    default: return 0;
    }
}

void Hw_LockKeyCache(AdapterContext* adapter) {
    // The wait has no timeout, so the caller must run below DISPATCH_LEVEL.
    KeWaitForSingleObject(&adapter->KeyCacheLock, Executive, KernelMode, FALSE, nullptr);
}

void Hw_UnlockKeyCache(AdapterContext* adapter) { KeSetEvent(&adapter->KeyCacheLock, IO_NO_INCREMENT, FALSE); }

void Hw_WriteKeyCacheEntry(AdapterContext* adapter, UCHAR cipher, const UCHAR* key, ULONG index,
                           const UCHAR* peer, UCHAR modeFlag) {
    AdapterContext* a = adapter;
    Hw_LockKeyCache(a);
    // The state is tested under the lock because Hw_ClearKeyCache resets it under the same lock: a
    // clear that runs first cancels this write.
    if (a->ApKeyInstallState != kInstallWriting) {
        Hw_UnlockKeyCache(a);
        return;
    }
    const ULONG keyBytes = Hw_KeyCacheKeyBytes(cipher);
    const bool pairwise = isPairwiseCipher(cipher);
    const ULONG entries = pairwise ? kKeyCachePairwiseEntries : kKeyCacheDefaultKeys;
    // An unknown cipher or an index past its table would overwrite other
    // entries' words: nothing is written, the install ends.
    if (keyBytes == 0 || index >= entries || key == nullptr || (pairwise && peer == nullptr)) {
        a->ApKeyInstallState = 0;
        Hw_UnlockKeyCache(a);
        return;
    }

    ULONG base = kKeyCacheDefaultKeyBase;
    if (pairwise) {
        // The entry stays invalid while its cipher, address and key change, so a half-written key
        // is not marked usable.
        setValidBit(a, index, false);
        base = kKeyCachePairwiseKeyBase;
    } else {
        // A default key makes every pairwise entry invalid.
        Hw_WriteRegister(a, kKeyCacheValidLow, 0);
        Hw_WriteRegister(a, kKeyCacheValidHigh, 0);
    }
    Hw_WriteRegister(a, kKeyCacheControl, kKeyCacheWriting | kModeNormal);

    if (pairwise) {
        // Eight 4-bit cipher fields share a word: index 10 lands in the second word at shift 8.
        replaceField(a, kKeyCachePairwiseCipherWord + index / 8, 4 * (index % 8), 0xF, cipher);
        // Four entries share six words, one address byte per word. Index 5 uses words 6 to 11 at
        // shift 8.
        for (ULONG k = 0; k < 6; ++k) replaceField(a, 6 * (index / 4) + k, 8 * (index % 4), 0xFF, peer[k]);
    } else {
        // The whole word is replaced, so this cipher holds for all default keys, not just for this
        // index.
        writeWord(a, kKeyCacheDefaultCipherWord, cipher);
    }

    // Key bytes four to a word, little-endian; spare bytes of the last word 0.
    const ULONG words = (keyBytes + 3) / 4;
    // A 13-byte key takes four words, the last holding only key[12]. Words of the slot past that
    // are not written.
    for (ULONG w = 0; w < words; ++w) {
        ULONG value = 0;
        for (ULONG b = 0; b < 4 && 4 * w + b < keyBytes; ++b) value |= static_cast<ULONG>(key[4 * w + b]) << (8 * b);
        writeWord(a, base + kKeyCacheWordsPerKey * index + w, value);
        vx::cryptoWipe(&value, sizeof value);
    }

    // This comes last, once all words of the entry are in place.
    if (pairwise) setValidBit(a, index, true);
    const ULONG mode = modeFlag ? kModeFlagged : kModeNormal;
    // Writing the mode without kKeyCacheWriting ends the write phase begun above.
    Hw_WriteRegister(a, kKeyCacheControl, mode);
    a->KeyCacheMode = mode;
    a->ApKeyInstallState = 0;
    Hw_UnlockKeyCache(a);
}

void Hw_ClearKeyCache(AdapterContext* adapter, UCHAR modeFlag) {
    AdapterContext* a = adapter;
    Hw_LockKeyCache(a);
    // Drops a staged install, so a writer still waiting for the lock finds nothing to do.
    a->ApKeyInstallState = 0;
    if (!modeFlag) Ap_ResetSecurityState(a);
    Mgt_SendNotification(a, RQ_AP_DISASSOC_ALL);

    Rf_PhyRegHook(a);
    // Pairwise entries are retired by their valid bits alone; the loop below zeroes only the
    // default key words.
    Hw_WriteRegister(a, kKeyCacheValidLow, 0);
    Hw_WriteRegister(a, kKeyCacheValidHigh, 0);

    a->PortOpen = 0;
    a->GroupKeySet = 0;
    a->GroupKeyTkip = 0;
    a->DefaultKeyIndex = 0;
    a->KeyType = 0;
    a->TxIvLow = 0;
    a->TxIvHigh = 0;
    a->LastKeyLength = 0;
    a->KeyStateWord = 0;
    Oid_ClearStatistics(a);
    std::memset(a->RxErrorFrames, 0, sizeof a->RxErrorFrames);

    // Every word a default key can use: a 29-byte key fills all eight.
    const ULONG writing = kKeyCacheWriting | (modeFlag ? kModeFlagged : kModeNormal);
    for (ULONG k = 0; k < kKeyCacheDefaultKeys; ++k) {
        Hw_WriteRegister(a, kKeyCacheControl, writing);
        for (ULONG j = 0; j < kKeyCacheWordsPerKey; ++j)
            writeWord(a, kKeyCacheDefaultKeyBase + kKeyCacheWordsPerKey * k + j, 0);
    }
    const ULONG mode = modeFlag ? kModeFlagged : kModeNormal;
    Hw_WriteRegister(a, kKeyCacheControl, mode);
    a->KeyCacheMode = mode;
    Rf_PhyRegHook(a);
    Hw_UnlockKeyCache(a);
}

void Mgt_DecryptKeyBlob(AdapterContext* adapter, std::span<const UCHAR, 16> blob, ULONG lengthCode,
                        std::span<UCHAR, 16> out) {
    if (lengthCode == 0) return;
    // Blowfish works on 8-byte blocks, so code 5 yields 8 bytes and leaves out[8] to out[15]
    // untouched, while 13 yields all 16. Code 0 leaves out as it was.
    const ULONG blocks = lengthCode == 5 ? 1 : 2;
    for (ULONG b = 0; b < blocks; ++b) {
        const UCHAR* in = blob.data() + 8 * b;
        UCHAR* o = out.data() + 8 * b;
        // Both halves are loaded before the block's output is stored, so blob and out may be the
        // same buffer.
        std::uint32_t left = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                             static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
        std::uint32_t right = static_cast<std::uint32_t>(in[4]) | static_cast<std::uint32_t>(in[5]) << 8 |
                              static_cast<std::uint32_t>(in[6]) << 16 | static_cast<std::uint32_t>(in[7]) << 24;
        vx::blowfishDecrypt(&adapter->KeyBlobSchedule, &left, &right);
        for (int i = 0; i < 4; ++i) {
            o[i] = static_cast<UCHAR>(left >> (8 * i));
            o[4 + i] = static_cast<UCHAR>(right >> (8 * i));
        }
        vx::cryptoWipe(&left, sizeof left);
        vx::cryptoWipe(&right, sizeof right);
    }
}
