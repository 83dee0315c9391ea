// Miniport memory: non-paged blocks with tags from the machine's pool, freed
// with their exact length.
#include "platform/ndis/ndis_internal.h"

NDIS_STATUS NdisAllocateMemoryWithTag(void** virtualAddress, UINT length, ULONG tag) {
    vx::ndis::detail::requireAtMostDispatch("NdisAllocateMemoryWithTag");
    *virtualAddress = nullptr;
    if (length == 0) return NDIS_STATUS_FAILURE;
    void* p = vx::Kx_Machine().poolAllocate(length, tag);  // failures injected there
    if (!p) return NDIS_STATUS_FAILURE;
    *virtualAddress = p;
    return NDIS_STATUS_SUCCESS;
}

void NdisFreeMemory(void* virtualAddress, UINT length, UINT) {
    vx::ndis::detail::requireAtMostDispatch("NdisFreeMemory");
    if (length == 0) vx::Kx_Violation("NdisFreeMemory without the block's length");
    // The machine checks the pointer, the length and what the block holds.
    vx::Kx_Machine().poolFree(virtualAddress, length, 0);
}
