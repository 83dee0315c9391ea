// UTF-16 and UTF-8 conversions of the Win32 stand-in's file-backed calls:
// the registry files and paths on Linux hold UTF-8, the utility holds UTF-16.
// Unpaired surrogates survive a round trip (they are written as the three
// bytes their code point would take), so nothing the utility stores is lost.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

namespace vx::win32 {

std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
// The length of a zero-terminated UTF-16 text (0 for a null pointer).
std::size_t wideLength(const WCHAR* text);
// A zero-terminated UTF-16 text as a view (empty for a null pointer).
std::u16string_view wideView(const WCHAR* text);

}  // namespace vx::win32
