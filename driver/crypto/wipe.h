// Clearing of key material: buffers that held a key, a pad or an intermediate
// value are wiped before the function that owns them returns, with stores the
// compiler may not drop as dead.
#pragma once

#include <cstddef>

namespace vx {

void cryptoWipe(void* buffer, std::size_t length);

}  // namespace vx
