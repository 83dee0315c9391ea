// Test support: reading the device's key cache back through its registers,
// as a host would: select a word, read the data register twice (the second
// read holds the word), with bit 8 of the control register set meanwhile.
#pragma once

#include <vector>

#include "driver/core/register_access.h"
#include "driver/mac/key_cache.h"

namespace keytest {

inline ULONG readRegister(AdapterContext* a, ULONG r) {
    ULONG v = 0;
    Hw_ReadRegister(a, r, &v);
    return v;
}

inline std::vector<ULONG> readKeyCacheWords(AdapterContext* a, ULONG first, ULONG count) {
    std::vector<ULONG> out;
    Hw_WriteRegister(a, kKeyCacheControl, 0x100 | a->KeyCacheMode);
    for (ULONG w = first; w < first + count; ++w) {
        Hw_WriteRegister(a, kKeyCacheAddress, w);
        ULONG v = 0;
        Hw_ReadRegister(a, kKeyCacheData, &v);
        Hw_ReadRegister(a, kKeyCacheData, &v);
        out.push_back(v);
    }
    Hw_WriteRegister(a, kKeyCacheControl, a->KeyCacheMode);
    return out;
}

}  // namespace keytest
