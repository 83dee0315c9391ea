// The engineering OID family: settings, registers and radio tests
// (oid_eng_config.cpp), the debug command channel (oid_eng_debug.cpp) and
// the counter, scan-list and access-point list queries (oid_eng_lists.cpp).
// Every read and write of a request stays inside its buffer, and every
// register a request names stays inside the device's MAC register map.
#pragma once

#include "driver/oid/oid_family.h"

inline constexpr NDIS_OID OID_ENG_CONFIG = 0xFF010181;
inline constexpr NDIS_OID OID_ENG_RADIO_TEST = 0xFF010183;
inline constexpr NDIS_OID OID_ENG_UPLOAD_BLOCK = 0xFF01018C;
inline constexpr NDIS_OID OID_ENG_COUNTERS = 0xFF02018D;
inline constexpr NDIS_OID OID_ENG_BSS_QUALITY = 0xFF02019E;
inline constexpr NDIS_OID OID_ENG_BSS_SIGNAL = 0xFF02019F;
inline constexpr NDIS_OID OID_ENG_RADIO_OWNED = 0xFF0201A0;
inline constexpr NDIS_OID OID_ENG_REGISTER = 0xFF0201A2;
inline constexpr NDIS_OID OID_ENG_REGISTER_READ = 0xFF0201A4;
inline constexpr NDIS_OID OID_ENG_CLEAR_STATISTICS = 0xFF0201A7;
inline constexpr NDIS_OID OID_ENG_DEBUG_COMMAND = 0xFF0201AC;
inline constexpr NDIS_OID OID_ENG_AP_MODE = 0xFF0201AF;
inline constexpr NDIS_OID OID_ENG_BSS_LIST = 0xFF0201B1;
inline constexpr NDIS_OID OID_ENG_STATION_LIST = 0xFF0201C0;
inline constexpr NDIS_OID OID_ENG_MAC_FILTER = 0xFF0201C1;
inline constexpr NDIS_OID OID_ENG_MAC_FILTER_MODE = 0xFF0201C2;
inline constexpr NDIS_OID OID_ENG_HW_COUNTERS = 0xFFFFFFFF;

// The last MAC register (32-bit registers 0x000 to 0xFFC above
// MacRegisterBase); a request naming a register past it is refused.
inline constexpr ULONG kEngLastMacRegister = 0xFFC;

// The device's fixed words that open and close the configuration image for
// writing: the two guard words for registers 0x758 and 0x75C, then the open
// or close control word for register 0x714.
inline constexpr ULONG kImageGuardRegister1 = 0x758;
inline constexpr ULONG kImageGuardRegister2 = 0x75C;
inline constexpr ULONG kImageControlRegister = 0x714;
inline constexpr ULONG kImageGuardWord1 = 0x5A5AC3C3;
inline constexpr ULONG kImageGuardWord2 = 0x3C3CA5A5;
inline constexpr ULONG kImageOpenWord = 0x00A5;
inline constexpr ULONG kImageCloseWord = 0x005A;

// Whether the engineering family carries this set or query.
bool Oid_IsEngineeringSet(NDIS_OID oid);
bool Oid_IsEngineeringQuery(NDIS_OID oid);

// The family's set and query: bytes read and written stay 0 unless the OID
// reports them. A buffer too short for the words a command reads gives
// INVALID_LENGTH (set) or BUFFER_TOO_SHORT (query) with the need.
NDIS_STATUS Oid_EngineeringSet(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length, ULONG* bytesRead,
                               ULONG* bytesNeeded);
NDIS_STATUS Oid_EngineeringQuery(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length,
                                 ULONG* bytesWritten, ULONG* bytesNeeded);

// ---- inside the family ------------------------------------------------------
NDIS_STATUS Oid_EngConfigSet(const OidRequestArgs& r);
NDIS_STATUS Oid_EngConfigQuery(const OidRequestArgs& r);
NDIS_STATUS Oid_EngRadioTestSet(const OidRequestArgs& r);
NDIS_STATUS Oid_EngRadioTestQuery(const OidRequestArgs& r);
NDIS_STATUS Oid_EngDebugCommand(const OidRequestArgs& r);
// Counters, the BSS bytes, the access-point flags and lists; false for an
// OID that is not one of them.
bool Oid_EngListsQuery(const OidRequestArgs& r, NDIS_STATUS* status);

// Opens and closes the configuration image for writing (guard words and
// control words above).
void Oid_OpenConfigImage(AdapterContext* adapter);
void Oid_CloseConfigImage(AdapterContext* adapter);
// A register number checked against the MAC register map: reads and writes
// through the MAC base. Both false (nothing done) past the map.
bool Oid_EngWriteMacRegister(AdapterContext* adapter, ULONG reg, ULONG value);
bool Oid_EngReadMacRegister(AdapterContext* adapter, ULONG reg, ULONG* value);
