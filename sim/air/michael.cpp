// The TKIP Michael MIC: the block function over 32-bit little-endian words,
// fed the header (DA, SA, priority, three zero bytes) and the payload as one
// stream, then the 0x5A byte and zero padding.
#include "sim/air/michael.h"

#include <bit>

namespace vx::air {
namespace {

struct MichaelState {
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    std::uint32_t word = 0;  // bytes gathered towards the next word
    unsigned bytesInWord = 0;

    static std::uint32_t xswap(std::uint32_t v) { return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8); }

    void block(std::uint32_t m) {
        l ^= m;
        r ^= std::rotl(l, 17);
        l += r;
        r ^= xswap(l);
        l += r;
        r ^= std::rotl(l, 3);
        l += r;
        r ^= std::rotr(l, 2);
        l += r;
    }

    void feed(std::uint8_t byte) {
        word |= static_cast<std::uint32_t>(byte) << (8 * bytesInWord);
        if (++bytesInWord == 4) {
            block(word);
            word = 0;
            bytesInWord = 0;
        }
    }
    void feed(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) feed(b);
    }

    // 0x5A, then zeros to the word boundary, then one more zero word: the
    // padding always adds between five and eight bytes.
    std::array<std::uint8_t, 8> finish() {
        feed(0x5A);
        while (bytesInWord != 0) feed(0);
        block(0);
        std::array<std::uint8_t, 8> out{};
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<std::uint8_t>(l >> (8 * i));
            out[4 + i] = static_cast<std::uint8_t>(r >> (8 * i));
        }
        return out;
    }
};

MichaelState start(std::span<const std::uint8_t, 8> key) {
    MichaelState s;
    for (int i = 0; i < 4; ++i) {
        s.l |= static_cast<std::uint32_t>(key[i]) << (8 * i);
        s.r |= static_cast<std::uint32_t>(key[4 + i]) << (8 * i);
    }
    return s;
}

}  // namespace

std::array<std::uint8_t, 8> michael(std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t> message) {
    MichaelState s = start(key);
    s.feed(message);
    return s.finish();
}

std::array<std::uint8_t, 8> michaelMic(std::span<const std::uint8_t, 8> key, const Mac& da, const Mac& sa,
                                       std::uint8_t priority, std::span<const std::uint8_t> payload) {
    MichaelState s = start(key);
    s.feed(da);
    s.feed(sa);
    s.feed(priority);
    s.feed(0);
    s.feed(0);
    s.feed(0);
    s.feed(payload);
    return s.finish();
}

}  // namespace vx::air
