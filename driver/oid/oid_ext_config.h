// The configuration family of the extension commands (OID_EXT_CONFIG,
// 0xFF129901): numbered commands that read and set driver options the
// standard OIDs do not cover. The sets and queries of the family, its region
// and channel-list commands and its edits of the configuration image's
// access-point string area.
#pragma once

#include "driver/oid/oid_ext_record.h"

inline constexpr NDIS_OID OID_EXT_CONFIG = 0xFF129901;

// Both false for another OID. A set needs 8 bytes, a query 12 (else
// BUFFER_TOO_SHORT with that need, nothing done); a record length below 8
// gives INVALID_LENGTH; an unknown code NOT_SUPPORTED.
bool Oid_ExtensionSet(const OidRequestArgs& r, NDIS_STATUS* status);
bool Oid_ExtensionQuery(const OidRequestArgs& r, QueryAnswer& answer);

// Region (set 50): the region code (0: the configuration image's), the
// channel lists rebuilt, a single-band adapter retuned into its list.
void Oid_ExtSetRegion(AdapterContext* adapter, USHORT region);
// Channel lists (set 51): INVALID_DATA when a channel is refused (the
// region's lists are then rebuilt).
NDIS_STATUS Oid_ExtSetChannelLists(AdapterContext* adapter, const UCHAR* data, ULONG length);
// Channel lists (query 51): writes the answer into the record, or gives
// BUFFER_TOO_SHORT with the need.
NDIS_STATUS Oid_ExtQueryChannelLists(AdapterContext* adapter, ExtRecord& record, ULONG* bytesWritten,
                                     ULONG* bytesNeeded);
// Configuration-image edits (sets 144 SSID, 147 passphrase, 149 BSSID).
void Oid_ExtEditImage(AdapterContext* adapter, const ExtRecord& record);
// Reload of the configuration-image window and the calibration (set 131).
void Oid_ExtReloadImage(AdapterContext* adapter);
