// The saved connection profile: the connection in use (SSID, operating
// mode, capability word, WEP state and keys) written into the adapter's
// driver key at halt, read back at the next start and re-applied before the
// first scan, so that the adapter rejoins the same network on its own. The
// start also reads VendorDesc here. The hex-text helpers of the WEP keys.
#pragma once

#include "driver/core/adapter_context.h"

// Writes the profile into the driver key; nothing when the key cannot be
// opened. PASSIVE_LEVEL (MiniportHalt).
void Drv_SaveProfile(AdapterContext* adapter);
// Reads VendorDesc and the profile from the configuration of
// MiniportInitialize, then applies it. PASSIVE_LEVEL.
void Drv_LoadProfile(AdapterContext* adapter, NDIS_HANDLE wrapperConfigurationContext);
// Applies a loaded profile: nothing without a registry SSID.
void Drv_ApplyProfile(AdapterContext* adapter);

// Writes 2 x count upper-case hex digits, high nibble first, no terminator.
void Drv_HexEncode(char* text, const UCHAR* bytes, ULONG count);
// Parses up to count bytes from zero-terminated text: two digits make a
// byte, a single digit before a blank, a tab or the end makes one; blanks
// and tabs between bytes are skipped; any other character ends the parse.
// The bytes not parsed are zero. Returns 1.
int Drv_ParseHexKey(const char* text, UCHAR* out, ULONG count);
bool Drv_IsHexDigit(char c);
// The value of zero-terminated hex digits, or -1 when one is not a digit.
int Drv_ParseHexByte(const char* text);
