// The authenticator's pool memory, over the NDIS tagged allocator.
#include "driver/auth/os_memory.h"

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/core/usb_sync.h"
#include "platform/ndis/ndis.h"

void* osMemAlloc(ULONG size) {
    void* p = nullptr;
    if (NdisAllocateMemoryWithTag(&p, size, kDriverPoolTag) != NDIS_STATUS_SUCCESS) return nullptr;
    return p;
}

void osMemFree(void* p, ULONG size) {
    if (p) NdisFreeMemory(p, size, 0);
}

int osMemAllocBlock(Dot1xContext*, ULONG size, ULONG* address, void** pointer) {
    void* p = osMemAlloc(size);
    if (!p) {
        *address = 0;
        return kAuthNoResources;
    }
    std::memset(p, 0, size);
    *pointer = p;
    // The low 32 bits of the block's address, for the caller's bookkeeping.
    *address = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(p));
    return kAuthSuccess;
}

int osMemFreeBlock(Dot1xContext*, ULONG size, ULONG, void* pointer) {
    osMemFree(pointer, size);
    return kAuthSuccess;
}
