// The adapter's hardware key cache: its registers, its 424-word memory and
// the choice of key for a frame.
//
// Registers (32-bit, side effects on the low-half write, mac_registers.h):
//   0x700  low byte the mode: 0 key cache off (nothing is encrypted or
//          decrypted), 1 or 2 on; bit 8 set while entries are written
//   0x704  valid bits of pairwise entries 0-31 (bit i = entry i)
//   0x708  valid bits of entries 32-39 in bits 0-7
//   0x70C  word address in bits 0-30; with bit 31 set the write commits the
//          data register into that word, without it selects the word for
//          reading
//   0x710  data register. The first read of its low half after a select
//          returns the register as it was (the high half then returns the
//          matching old half) and loads the selected word into it; later
//          reads return that word. So a host that reads twice and uses the
//          second value sees the word; a single read sees stale data.
// A commit or select while 0x700 bit 8 is clear is a violation (it is
// still carried out); an address of 424 or more commits nothing and loads
// 0 (a violation).
//
// Memory (32-bit words, keys little-endian, byte 0 in bits 0-7):
//   0-59     peer address of pairwise entry i: byte k in word 6 (i div 4)
//            + k, bits 8 (i mod 4) .. + 7
//   60-64    cipher code of entry i: word 60 + (i div 8), bits 4 (i mod 8)
//            .. + 3
//   65       cipher code of the default keys
//   66-385   key of entry i: eight words from 66 + 8i
//   386-417  default key k (0-3): eight words from 386 + 8k
//   418-423  spare
// Cipher codes: 1 WEP-40 (5 bytes), 2 TKIP (16), 4 CCMP (16), 5 WEP-104
// (13), 6 WEP with a 29-byte key; the code decides how many key bytes are
// used.
//
// Key choice (lookups use the memory as it stands, also while bit 8 is
// set). An entry is usable when its valid bit is set and its cipher nibble
// is not 0.
//   - Ext IV frames (TKIP or CCMP): a group receiver takes the usable entry
//     whose address is FF:FF:FF:FF:FF:FF; a unicast frame the usable entry
//     whose address is the peer (the receiver on transmit, the transmitter
//     on receive); the lowest such entry wins. With none, the default key
//     of the frame's key id (IV byte 3 >> 6) when word 65 holds 2 or 4.
//   - WEP frames: the usable entry chosen the same way when it holds a WEP
//     key (a group WEP key in the broadcast entry), else the default key of
//     the key id, when word 65 holds 1, 5 or 6.
//   - The key's cipher must agree with the frame (CCMP class or TKIP Ext
//     IV, or WEP); otherwise, and with the mode 0, there is no key.
//
// Key bytes are never written to the trace: key-cache operations are
// traced by address (TraceKind::KeyCache), with values only for the
// address, cipher and spare words.
//
// Not thread-safe: the device calls it under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint16_t kKeyControlRegister = 0x700;
constexpr std::uint16_t kKeyValidLowRegister = 0x704;
constexpr std::uint16_t kKeyValidHighRegister = 0x708;
constexpr std::uint16_t kKeyAddressRegister = 0x70C;
constexpr std::uint16_t kKeyDataRegister = 0x710;
constexpr std::size_t kKeyCacheWords = 424;
constexpr std::size_t kKeyPairwiseEntries = 40;
constexpr std::size_t kKeyDefaultKeys = 4;
constexpr std::uint32_t kKeyCipherWord = 60;
constexpr std::uint32_t kKeyDefaultCipherWord = 65;
constexpr std::uint32_t kKeyPairwiseBase = 66;
constexpr std::uint32_t kKeyDefaultBase = 386;

// What protection a frame asks for, from its header.
enum class KeyFamily {
    Wep,     // class 0x11 without Ext IV / received without Ext IV
    Tkip,    // class 0x11 with Ext IV
    Ccmp,    // class 0x0D
    ExtIv,   // received with Ext IV: TKIP or CCMP, as the key says
};

struct KeyChoice {
    std::uint8_t cipher = 0;
    std::vector<std::uint8_t> key;
    int entry = -1;       // pairwise entry, or -1
    int defaultKey = -1;  // default key number, or -1
};

enum class KeyLookupStatus { Found, NoKey, Mismatch };

struct KeyLookup {
    KeyLookupStatus status = KeyLookupStatus::NoKey;
    KeyChoice choice;  // when Found
};

class KeyCache {
public:
    explicit KeyCache(DeviceTrace& trace) : trace_(trace) {}

    static bool isKeyRegister(std::uint16_t reg) { return reg >= kKeyControlRegister && reg <= kKeyDataRegister; }

    // A low-half write of a key-cache register (the 32 bits as committed).
    void commit(std::uint16_t reg, std::uint32_t value);
    // A read of the data register's low or high half (device words 0x9710,
    // 0x9712), with the load of a pending select.
    std::uint16_t readDataLow();
    std::uint16_t readDataHigh();

    std::uint8_t mode() const { return static_cast<std::uint8_t>(control_ & 0xFF); }
    // Memory word `address` (0 beyond the memory), without side effects.
    std::uint32_t word(std::size_t address) const { return address < kKeyCacheWords ? words_[address] : 0; }

    // The key for a frame: `group` receiver, `peer` (receiver on transmit,
    // transmitter on receive), the key id of its IV, what it asks for.
    KeyLookup choose(bool group, std::span<const std::uint8_t, 6> peer, std::uint8_t keyId, KeyFamily family) const;

private:
    bool entryUsable(std::size_t i) const;
    std::uint8_t entryCipher(std::size_t i) const;
    bool entryAddressIs(std::size_t i, std::span<const std::uint8_t, 6> address) const;
    std::vector<std::uint8_t> keyBytes(std::uint32_t base, std::uint8_t cipher) const;
    void traceOp(const char* what, std::uint32_t address, std::optional<std::uint32_t> value);

    DeviceTrace& trace_;
    std::array<std::uint32_t, kKeyCacheWords> words_{};
    std::uint32_t control_ = 0;
    std::uint32_t validLow_ = 0;
    std::uint32_t validHigh_ = 0;
    std::uint32_t data_ = 0;
    std::uint16_t latchedHigh_ = 0;
    std::uint32_t selected_ = 0;
    bool loadPending_ = false;
};

}  // namespace vx::sim
