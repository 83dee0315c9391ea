// The device's hardware key cache: its registers and word layout, the write
// of one key by the access point's staged install, the clear of every key,
// and the decipher of the Blowfish-enciphered WEP keys of a configuration
// block.
//
// Key-cache memory (32-bit words, through registers 0x70C/0x710):
//   0-59     peer addresses: word 6 * (i / 4) + k holds byte k of entry i's
//            address in byte lane i % 4
//   60-64    cipher codes of pairwise entries: nibble i % 8 of word 60 + i / 8
//   65       cipher code of the default keys
//   66-385   pairwise key i: eight words from 66 + 8 * i
//   386-417  default key k: eight words from 386 + 8 * k
// Valid bits: register 0x704 bit i for entries 0-31, 0x708 bit i - 32.
// Everything here waits for the command pipe: PASSIVE_LEVEL only.
#pragma once

#include <span>

#include "driver/core/adapter_context.h"

// Register numbers of the key cache.
constexpr ULONG kKeyCacheControl = 0x700;
constexpr ULONG kKeyCacheValidLow = 0x704;   // entries 0-31
constexpr ULONG kKeyCacheValidHigh = 0x708;  // entries 32-39
constexpr ULONG kKeyCacheAddress = 0x70C;
constexpr ULONG kKeyCacheData = 0x710;
constexpr ULONG kKeyCacheCommit = 0x80000000;  // address bit: store the data register there
constexpr ULONG kKeyCacheWriting = 0x100;      // control bit while entries are written

// Word addresses.
constexpr ULONG kKeyCachePairwiseCipherWord = 60;
constexpr ULONG kKeyCacheDefaultCipherWord = 65;
constexpr ULONG kKeyCachePairwiseKeyBase = 66;
constexpr ULONG kKeyCacheDefaultKeyBase = 386;
constexpr ULONG kKeyCacheWordsPerKey = 8;
constexpr ULONG kKeyCachePairwiseEntries = 40;
constexpr ULONG kKeyCacheDefaultKeys = 4;

// Cipher codes of the key cache.
constexpr UCHAR kKeyCipherWep40 = 1;
constexpr UCHAR kKeyCipherTkip = 2;
constexpr UCHAR kKeyCipherCcmp = 4;
constexpr UCHAR kKeyCipherWep104 = 5;
constexpr UCHAR kKeyCipherWep232 = 6;

// Key bytes of a cipher code (0 for a code the cache does not know).
ULONG Hw_KeyCacheKeyBytes(UCHAR cipher);

// Writes one key, only while ApKeyInstallState is 2 (the staged install),
// and ends the install (state 0). Ciphers 2 and 4 are pairwise entries:
// `index` 0-39, `peer` the entry's 6-byte address. Ciphers 1, 5, 6 are
// default keys: `index` 0-3, and every pairwise entry becomes invalid.
// `key` holds the cipher's key bytes. A cipher or index outside these
// ranges writes nothing. The control register ends at 2 with `modeFlag`
// set, else 1.
void Hw_WriteKeyCacheEntry(AdapterContext* adapter, UCHAR cipher, const UCHAR* key, ULONG index,
                           const UCHAR* peer, UCHAR modeFlag);

// Removes every key: every pairwise entry invalid, every word of the four
// default keys zero, the adapter's key state cleared. With `modeFlag` 0 the
// access point's security state is reset as well.
void Hw_ClearKeyCache(AdapterContext* adapter, UCHAR modeFlag);

// Deciphers one WEP key of a configuration block with the adapter's
// Blowfish schedule: nothing for length code 0, the first 8-byte block for
// 5, both blocks otherwise. Halves are little-endian 32-bit values.
void Mgt_DecryptKeyBlob(AdapterContext* adapter, std::span<const UCHAR, 16> blob, ULONG lengthCode,
                        std::span<UCHAR, 16> out);

// Holds and releases KeyCacheLock around a sequence of key-cache accesses.
void Hw_LockKeyCache(AdapterContext* adapter);
void Hw_UnlockKeyCache(AdapterContext* adapter);
