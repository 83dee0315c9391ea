// Small shared helpers of the utility: hex text of keys, addresses and rate
// lists; 8-bit text of the driver-access library next to the UTF-16 text of
// the windows; a few values of the system part of the registry. No state but
// the selected adapter's class key path, which adapter selection sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/win_types.h"

namespace vx::utility {

// ---- hex text (8-bit) --------------------------------------------------------
// Nonzero for 0-9, A-F, a-f.
int IsHexDigit(char c);
// Two upper-case hex digits and a zero into output[3].
void ByteToHex(std::uint8_t value, char* output);
// Two upper-case digits per byte, with `blanks` one blank between bytes and
// none after the last, then a zero: output holds 3 * count bytes (1 for
// count 0). Returns 1.
int BytesToHexText(const std::uint8_t* bytes, char* output, std::size_t count, int blanks);
// BytesToHexText with blanks.
int BytesToSpacedHex(const std::uint8_t* bytes, char* output, std::size_t count);
// The value of a text made only of hex digits (empty: 0), -1 at any other
// character. Values beyond 31 bits wrap as the 32-bit pattern does.
int HexTextToInt(const char* text);
// Hex text to bytes: blanks and tabs separate groups, every second digit of
// a run closes a byte, a lone digit is closed by a separator or the end;
// stops at any other character (dropping a lone pending digit) or at a new
// digit once `maximum` bytes were made. The output is zeroed up to `maximum`
// first. Returns 1.
int ParseHexBytes(const char* text, std::uint8_t* output, std::size_t maximum);
// The low n bits (n = 1..16) as '1'/'0', most significant first, and a zero;
// any other n gives an empty text. output holds n + 1 characters.
void BitsToText(unsigned value, int n, char* output);
// output[5]: "0000" with the (at most four) decimal digits standing directly
// before the first ']' of the text copied in from the right.
void ReadBracketNumber(const char* text, char* output);

// ---- characters --------------------------------------------------------------
// Each byte becomes the UTF-16 unit of the same (unsigned) value. The output
// holds `outputChars` units; the text is cut to outputChars - 1 and ended
// with a zero. Nothing is written when outputChars is 0.
void CopyAnsiToWide(const char* text, WCHAR* output, std::size_t outputChars);
// Each unit becomes its low byte; cut to outputBytes - 1 and ended with a zero.
void CopyWideToAnsi(const WCHAR* text, char* output, std::size_t outputBytes);

// ---- registry (HKEY_LOCAL_MACHINE) -------------------------------------------
// 0, or -1 when the key cannot be opened for reading or the value not read
// (a buffer too small counts as not read). size: in, the buffer's bytes; out,
// the value's bytes.
int ReadHklmValue(const WCHAR* subkeyPath, const WCHAR* valueName, std::uint8_t* data, DWORD* size);
// Writes the text as a string value with its terminating zero. 0, or -1 when
// the key cannot be opened with full access or the write fails.
int WriteHklmValue(const WCHAR* subkeyPath, const WCHAR* valueName, const WCHAR* text);

// The selected adapter's network-class key below HKEY_LOCAL_MACHINE, kept by
// adapter selection.
extern std::u16string AdapterClassKeyPath;
// The class key path of a network-class instance key ("0001").
std::u16string AdapterClassKeyFor(const std::u16string& instanceKey, bool windows95);
// A value of the selected adapter's class key, read into 512 bytes. 1, or 0
// with a zero / empty result when the read fails. The int form reads the
// text as decimal; the string form narrows it with CopyWideToAnsi into
// `outputBytes`.
int ReadAdapterRegInt(const WCHAR* valueName, int* value);
int ReadAdapterRegString(const WCHAR* valueName, char* output, std::size_t outputBytes);

}  // namespace vx::utility
