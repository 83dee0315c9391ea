// Conversions between UTF-16 and 8-bit text. The stand-in's one ANSI code
// page (CP_ACP) is ISO-8859-1: each byte is the code point of the same
// value, so widening is lossless and a character above U+00FF narrows to
// the default character '?'. CP_UTF8 is offered as well.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT kAnsiCodePage = 28591;  // ISO-8859-1

// Counts include the terminating zero when `srcLen` is -1, as on the
// platform; with a destination size of 0 the needed size is returned.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefault);
UINT GetACP();

namespace vx::win32 {
std::u16string AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::u16string& text, bool* lossy = nullptr);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
}  // namespace vx::win32
