// LocalAlloc / LocalFree (see local_memory.h) on the C heap.
#include "platform/win32/local_memory.h"

#include <cstdlib>
#include <cstring>

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr && (flags & LMEM_ZEROINIT) != 0) std::memset(p, 0, bytes == 0 ? 1 : bytes);
    return p;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
