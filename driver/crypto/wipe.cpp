// Clearing of key material with stores through a volatile pointer, which the
// compiler must keep even when the buffer is not read again.
#include "driver/crypto/wipe.h"

namespace vx {

void cryptoWipe(void* buffer, std::size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    for (std::size_t k = 0; k < length; ++k) p[k] = 0;
}

}  // namespace vx
