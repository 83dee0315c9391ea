// The private-profile (INI file) reads of the utility: its settings file and
// its language file.
//
// Files: UTF-16LE with a byte-order mark as the utility's files are shipped;
// a UTF-8 mark, a UTF-16BE mark, or no mark at all (bytes of the 8-bit code
// page, each the character of the same value) are read as well. Lines are
// "[Section]", "Key=Value" and ';' comments; blanks around names and values
// do not count and one pair of matching quotes around a value is taken off.
// Section and key names compare case-insensitively; of two equal sections or
// keys the first counts. Every call reads the file afresh (nothing is cached,
// so a changed file is seen at once). File paths may use '\' as the
// separator. The utility never writes these files, so there are no writers.
#pragma once

#include "platform/win32/win_types.h"

// Copies the value of `key` in `section`, or `defaultText` (without its
// trailing blanks) when the file, the section or the key is missing, into
// `out`, cut at size - 1 characters and zero-terminated; returns the number
// of characters copied. A null section lists the section names, a null key
// the section's keys, each zero-terminated and the list ended by one more
// zero (a list cut short returns size - 2).
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR out, DWORD size,
                               LPCWSTR fileName);
// The value of `key` as a signed decimal number (leading blanks and a sign
// allowed; 0 when it does not start with a number), `defaultValue` when the
// key is missing. The result is the number's 32-bit pattern, so a caller
// that reads an int gets negative values back.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);

#define GetPrivateProfileString GetPrivateProfileStringW
#define GetPrivateProfileInt GetPrivateProfileIntW
