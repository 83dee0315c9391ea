// LocalAlloc and LocalFree of the Win32 stand-in: the memory that calls such
// as CryptProtectData hand to their caller, who gives it back with LocalFree.
#pragma once

#include "platform/win32/win_types.h"

using HLOCAL = void*;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as the real call does.
HLOCAL LocalFree(HLOCAL memory);
