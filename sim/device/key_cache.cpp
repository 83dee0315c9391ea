// The key cache's registers, memory and key choice.
#include "sim/device/key_cache.h"

#include <algorithm>
#include <string>

#include "sim/device/frame_cipher.h"

namespace vx::sim {

namespace {

// Bit 8 lies outside the mode byte, so mode() gives 2 for both 0x102 and 2.
constexpr std::uint32_t kControlWriting = 0x100;
constexpr std::uint32_t kAddressCommit = 0x80000000u;

// Words whose values are not secret: peer addresses, cipher codes, spare.
bool publicWord(std::uint32_t address) {
    // The secret range is words 66 to 417: 386 + 8 * 4 = 418 is the first spare word. Word 65, the
    // default keys' cipher code, still counts as public.
    return address < kKeyPairwiseBase || address >= kKeyDefaultBase + 8 * kKeyDefaultKeys;
}

}  // namespace

// A secret word still gets its trace entry, with the value left out. The control write passes
// address 0, a public word, so its value is shown.
void KeyCache::traceOp(const char* what, std::uint32_t address, std::optional<std::uint32_t> value) {
    TraceEntry& e = trace_.add(TraceKind::KeyCache);
    e.text = what;
    e.address = address;
    if (value && publicWord(address)) e.value = *value;
}

// A data register write changes no memory by itself; the address write that follows decides where
// the value goes. An unknown register is ignored.
void KeyCache::commit(std::uint16_t reg, std::uint32_t value) {
    switch (reg) {
        case kKeyControlRegister:
            control_ = value;
            traceOp("control", 0, value);
            break;
        case kKeyValidLowRegister:
            validLow_ = value;
            break;
        case kKeyValidHighRegister:
            validHigh_ = value;
            break;
        case kKeyAddressRegister: {
            const bool commitWord = (value & kAddressCommit) != 0;
            const std::uint32_t address = value & ~kAddressCommit;
            // Both checks only record, and the write then goes on, so a single address write can
            // raise two violations.
            if ((control_ & kControlWriting) == 0)
                trace_.violation(std::string("key-cache ") + (commitWord ? "commit" : "select") + " of word " +
                                 std::to_string(address) + " while 0x700 bit 8 is clear");
            if (address >= kKeyCacheWords) {
                trace_.violation("key-cache " + std::string(commitWord ? "commit" : "select") + " of word " +
                                 std::to_string(address) + " beyond the " + std::to_string(kKeyCacheWords) +
                                 "-word memory");
            }
            if (commitWord) {
                // The checks above do not return, so this bound is what keeps a large address from
                // writing outside words_.
                if (address < kKeyCacheWords) words_[address] = data_;
                traceOp("commit", address, data_);
            } else {
                // Nothing is fetched yet. A second select before the read replaces the first, and
                // word() turns an address beyond the memory into 0 at load time.
                selected_ = address;
                loadPending_ = true;
                traceOp("select", address, std::nullopt);
            }
            break;
        }
        case kKeyDataRegister:
            data_ = value;
            break;
        default:
            break;
    }
}

// With 0x11112222 in the register and 0x33334444 in the selected word, the first low and high
// reads give 0x2222 and 0x1111, the next pair 0x4444 and 0x3333.
std::uint16_t KeyCache::readDataLow() {
    const std::uint16_t low = static_cast<std::uint16_t>(data_);
    // Latched before the load replaces data_; taken later, the high half would belong to a
    // different word than the low half returned.
    latchedHigh_ = static_cast<std::uint16_t>(data_ >> 16);
    if (loadPending_) {
        // The select's word arrives after this read has been answered.
        data_ = word(selected_);
        loadPending_ = false;
        traceOp("load", selected_, data_);
    }
    return low;
}

// Depends on an earlier readDataLow(); until the first one it returns 0.
std::uint16_t KeyCache::readDataHigh() { return latchedHigh_; }

// Entry 33 uses bit 33 % 32 = 1 of validHigh_.
bool KeyCache::entryUsable(std::size_t i) const {
    const std::uint32_t valid = i < 32 ? validLow_ : validHigh_;
    return ((valid >> (i % 32)) & 1) != 0 && entryCipher(i) != 0;
}

// Entry 33: word 60 + 4 = 64, shifted right by 4.
std::uint8_t KeyCache::entryCipher(std::size_t i) const {
    return static_cast<std::uint8_t>((words_[kKeyCipherWord + i / 8] >> (4 * (i % 8))) & 0xF);
}

// Entry 33: words 48 to 53, bits 8 to 15 of each.
bool KeyCache::entryAddressIs(std::size_t i, std::span<const std::uint8_t, 6> address) const {
    for (std::size_t k = 0; k < 6; ++k)
        if (((words_[6 * (i / 4) + k] >> (8 * (i % 4))) & 0xFF) != address[k]) return false;
    return true;
}

// A 13-byte key takes three whole words and the low byte of the fourth.
std::vector<std::uint8_t> KeyCache::keyBytes(std::uint32_t base, std::uint8_t cipher) const {
    std::vector<std::uint8_t> key(cipherKeyBytes(cipher));
    for (std::size_t b = 0; b < key.size(); ++b)
        key[b] = static_cast<std::uint8_t>(words_[base + b / 4] >> (8 * (b % 4)));
    return key;
}

KeyLookup KeyCache::choose(bool group, std::span<const std::uint8_t, 6> peer, std::uint8_t keyId,
                           KeyFamily family) const {
    KeyLookup r;
    if (mode() == 0) return r;
    auto fits = [family](std::uint8_t cipher) {
        switch (family) {
            case KeyFamily::Wep: return cipherIsWep(cipher);
            case KeyFamily::Tkip: return cipher == kCipherTkip;
            case KeyFamily::Ccmp: return cipher == kCipherCcmp;
            case KeyFamily::ExtIv: return cipher == kCipherTkip || cipher == kCipherCcmp;
        }
        return false;
    };
    // On a mismatch r.choice keeps its defaults: entry and defaultKey -1, cipher 0, no key bytes.
    auto found = [&](std::uint8_t cipher, std::uint32_t base, int entry, int defaultKey) {
        if (!fits(cipher)) {
            r.status = KeyLookupStatus::Mismatch;
            return r;
        }
        r.status = KeyLookupStatus::Found;
        r.choice.cipher = cipher;
        r.choice.key = keyBytes(base, cipher);
        r.choice.entry = entry;
        r.choice.defaultKey = defaultKey;
        return r;
    };
    static constexpr std::array<std::uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // For a group receiver the peer is ignored.
    const std::span<const std::uint8_t, 6> want = group ? std::span<const std::uint8_t, 6>(kBroadcast) : peer;
    for (std::size_t i = 0; i < kKeyPairwiseEntries; ++i) {
        if (!entryUsable(i) || !entryAddressIs(i, want)) continue;
        // A WEP frame takes an entry only when the entry holds a WEP key (a
        // group WEP key in the broadcast entry); otherwise the default keys.
        if (family == KeyFamily::Wep && !cipherIsWep(entryCipher(i))) break;
        // Returns on a mismatch too, so a TKIP frame whose peer has a CCMP entry never falls back
        // to the default key.
        return found(entryCipher(i), kKeyPairwiseBase + 8 * static_cast<std::uint32_t>(i), static_cast<int>(i), -1);
    }
    const std::uint8_t defaultCipher = static_cast<std::uint8_t>(words_[kKeyDefaultCipherWord] & 0xF);
    // A code without key bytes ends as NoKey, not Mismatch.
    if (defaultCipher == 0 || cipherKeyBytes(defaultCipher) == 0) return r;
    // The mask keeps the base within 386 to 410.
    const std::uint8_t k = keyId & 3;
    return found(defaultCipher, kKeyDefaultBase + 8u * k, -1, k);
}

}  // namespace vx::sim
