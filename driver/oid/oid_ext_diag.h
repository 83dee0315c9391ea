// The diagnostic and factory family of the extension commands
// (OID_EXT_DIAG, 0xFF129902): register access, the configuration image
// (blocks, whole image, MAC address, commits), the external flash, the
// continuous-transmission and radio test modes, TX power, and the
// statistics, traffic and IQ-test records.
#pragma once

#include "driver/oid/oid_ext_record.h"

inline constexpr NDIS_OID OID_EXT_DIAG = 0xFF129902;

// The adapter's configuration image: 4096 words (8192 bytes); a whole-image
// write longer than this is refused.
inline constexpr ULONG kConfigImageLimitBytes = 8192;
// A complete image from word 0 holds at least this many bytes: the window
// reload takes data bytes 46 to 297.
inline constexpr ULONG kConfigImageMinimumBytes = 298;

// Both false for another OID. A buffer below 12 bytes gives
// BUFFER_TOO_SHORT with 12; a record length below 8 INVALID_LENGTH; an
// unknown code NOT_SUPPORTED.
bool Oid_ExtDiagSet(const OidRequestArgs& r, NDIS_STATUS* status);
bool Oid_ExtDiagQuery(const OidRequestArgs& r, QueryAnswer& answer);
