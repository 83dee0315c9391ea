// The authenticator's pool memory: blocks tagged "V100", single records
// (not zeroed) and zeroed blocks with an address word for the caller.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;

// Pool memory with the driver's tag, not zeroed; nullptr on failure.
void* osMemAlloc(ULONG size);
// Frees memory from osMemAlloc; `size` is the size asked for.
void osMemFree(void* p, ULONG size);
// A zeroed block of `size` bytes: 0. On failure the pointer stays null, the
// address word is 0 and the result is 2.
int osMemAllocBlock(Dot1xContext* owner, ULONG size, ULONG* address, void** pointer);
int osMemFreeBlock(Dot1xContext* owner, ULONG size, ULONG address, void* pointer);
