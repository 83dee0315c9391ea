// RC4 with a discarded keystream prefix: the key-data cipher of EAPOL-Key
// frames of key descriptor version 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

struct Rc4State {
    std::uint32_t i;  // 0..255
    std::uint32_t j;  // 0..255
    std::uint8_t s[256];
};

// Standard key scheduling (the key, of 1 byte or more, is cycled); i = j = 0.
void rc4SetKey(Rc4State* state, const std::uint8_t* key, std::size_t keyLength);
// The next keystream byte.
std::uint8_t rc4Byte(Rc4State* state);
// output[k] = input[k] XOR next keystream byte; output may equal input.
void rc4Stream(Rc4State* state, std::uint8_t* output, const std::uint8_t* input, std::size_t length);
// Fresh state from key; the first skipCount keystream bytes are consumed by
// running rc4Stream over scratch (at least skipCount bytes, contents
// destroyed: it is left zeroed); then output = input XOR keystream. The state
// is wiped after.
void rc4Crypt(std::uint8_t* output, const std::uint8_t* input, std::size_t length,
              const std::uint8_t* key, std::size_t keyLength, std::uint8_t* scratch,
              std::size_t skipCount);

}  // namespace vx
