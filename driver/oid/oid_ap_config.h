// The access-point configuration OIDs: their values, the byte layouts of
// the records they take and the answers they give (little-endian, offsets
// in bytes), and the handlers the query and set frames call.
#pragma once

#include <cstdint>

#include "driver/oid/oid_family.h"
#include "driver/oid/oid_values.h"

// ---- OID values -----------------------------------------------------------
// OID_QRW_AP_CONFIG (0xFFA30001, set: ApConfigRecord), kOidMirrorApStart
// (0xEEA30001, the same through the mirror), OID_QRW_OPERATION_MODE
// (0xFFA30002, query: u32 0 access point, 1 station) and
// OID_QRW_AP_RGDMN_CTRY (0xFFA30006, set/query: region code) are in
// oid_values.h.
inline constexpr uint32_t kOidApStationList = 0xFFA30003;    // query: station list (below)
inline constexpr uint32_t kOidApBasicStart = 0xFFF50000;     // set: ApStartRecord
inline constexpr uint32_t kOidApStationTable = 0xFFF50001;   // query: raw station-list entries from byte 8
inline constexpr uint32_t kOidApHundred = 0xFFF50002;        // query: u32 100
inline constexpr uint32_t kOidApChannels24 = 0xFFF50003;     // query: 21 bytes
inline constexpr uint32_t kOidApStart = 0xFFF50004;          // set: ApStartRecord
inline constexpr uint32_t kOidApRegionWord = 0xFFF50005;     // query: u32
inline constexpr uint32_t kOidApSubBandMask = 0xFFF50006;    // query: u32
inline constexpr uint32_t kOidApChannelsBoth = 0xFFF50007;   // query: 57 bytes

// ---- ApConfigRecord: the buffer of 0xFFA30001 / 0xEEA30001 ----------------
// Bytes not listed are not read. The whole record must be there.
inline constexpr ULONG kApCfgStop = 0x2C;          // u32: 0 start, other stop
inline constexpr ULONG kApCfgSsid = 0x30;          // 32 bytes
inline constexpr ULONG kApCfgSsidLength = 0x50;    // u32, at most 32
inline constexpr ULONG kApCfgChannel = 0x54;       // u32: below 2412 a channel number, else MHz
inline constexpr ULONG kApCfgWirelessMode = 0x58;  // u32: 4 = 2.4-GHz access point of wireless mode 3
inline constexpr ULONG kApCfgKeyIndex = 0x60;      // u32: default WEP key 1-4
inline constexpr ULONG kApCfgWepAuth = 0x64;       // byte: 1 open, 2 shared
inline constexpr ULONG kApCfgEncryption = 0x68;    // byte: 0 none, 1 WEP, 3 WPA2-PSK/AES, 5 WPA-PSK/TKIP
inline constexpr ULONG kApCfgWepKeys = 0x6C;       // 4 x 16 bytes: key i at 0x6C + 16 * (i - 1)
inline constexpr ULONG kApCfgWepKeyLengths = 0xAC; // 4 x u32: length i at 0xAC + 4 * (i - 1); 5, 13 or 16
inline constexpr ULONG kApCfgPassphrase = 0xBC;    // 64 bytes
inline constexpr ULONG kApCfgPassphraseLength = 0xFC;  // u32: 8-63 text, 64 hexadecimal digits
inline constexpr ULONG kApCfgBeaconInterval = 0x100;   // u16, TU
inline constexpr ULONG kApCfgPreamble = 0x10C;     // u32: 0 long, 1 short, other automatic
inline constexpr ULONG kApCfgDtimPeriod = 0x118;   // u32
inline constexpr ULONG kApConfigRecordSize = 0x11C;

// ---- ApStartRecord: the buffer of 0xFFF50004 and 0xFFF50000 ---------------
inline constexpr ULONG kApStartFrequency = 0x00;   // u32, kHz
inline constexpr ULONG kApStartSsid = 0x04;        // 32 bytes
inline constexpr ULONG kApStartSsidLength = 0x28;  // u32, at most 32
inline constexpr ULONG kApStartHidden = 0x34;      // byte: 1 hidden SSID
inline constexpr ULONG kApStartSpareOption = 0x38; // byte
inline constexpr ULONG kApStartFragThreshold = 0x3C;  // u32
inline constexpr ULONG kApStartRtsThreshold = 0x40;   // u32
inline constexpr ULONG kApStartWepOn = 0x44;       // u32: 0xFFF50000 only: 0 no WEP, 1 WEP
inline constexpr ULONG kApStartAuthMode = 0x48;    // byte: NDIS numbering (0 open, 1 shared, 2 auto, 4 WPA-PSK, 7 WPA2-PSK)
inline constexpr ULONG kApStartWepKeys = 0x4C;     // 4 x 30 bytes: key i (0-3) at 0x4C + 30 * i
inline constexpr ULONG kApStartWepKeyStride = 30;
inline constexpr ULONG kApStartWepKeyLength = 0xC4;  // u32: one length for all keys: 5, 13 or 16
inline constexpr ULONG kApStartKeyIndex = 0xC8;    // u16: default key 1-4 (0: no default key)
inline constexpr ULONG kApStartFilterTable = 0xCC; // 105 bytes: filter entries 1-9 (12 bytes each:
                                                   // valid byte, MAC, 5 unused) and 9 bytes of entry 10
inline constexpr ULONG kApStartFilterBytes = 105;
inline constexpr ULONG kApStartFilterMode = 0x135; // byte: 0 off, 1 allow listed, 2 deny listed
inline constexpr ULONG kApStartEncryption = 0x138; // byte: NDIS numbering: 0 WEP, 1 none, 4 TKIP, 6 AES
inline constexpr ULONG kApStartPassphraseLength = 0x13C;  // u32
inline constexpr ULONG kApStartPassphrase = 0x140; // 64 bytes
inline constexpr ULONG kApStartRecordSize = 384;

// ---- Station-list answer of 0xFFA30003 ------------------------------------
// u32 count at 0, then per station a 36-byte record at 4 + 36 * i: MAC at
// +0, u32 AID at +8, u32 association time (s of up-time) at +24, u32 system
// up-time (s) at +28. At most 16 records; the buffer must hold 580 bytes.
inline constexpr ULONG kApListCount = 0;
inline constexpr ULONG kApListRecords = 4;
inline constexpr ULONG kApListRecordSize = 36;
inline constexpr ULONG kApListMac = 0;
inline constexpr ULONG kApListAid = 8;
inline constexpr ULONG kApListAssocTime = 24;
inline constexpr ULONG kApListUpTime = 28;
inline constexpr ULONG kApListMaxStations = 16;
inline constexpr ULONG kApListAnswerSize = 4 + 16 * 36;

// ---- Station-list entries (Ap_GetStationList, and 0xFFF50001 from byte 8) --
// 16 entries of 12 bytes: valid byte (1) at 0, MAC at 1, AID byte at 7, u32
// association time (ms of up-time) at 8. 0xFFF50001 needs 8 + 192 bytes.
inline constexpr ULONG kApEntrySize = 12;
inline constexpr ULONG kApEntriesBytes = 192;
inline constexpr ULONG kApStationTableOffset = 8;

// ---- handlers ---------------------------------------------------------------
// The sets of the family; false for an OID that is not one of them.
// Refusals: a buffer shorter than its record gives INVALID_LENGTH with the
// record size as bytes needed; an SSID longer than 32 bytes, a WEP key
// length other than 5, 13 or 16, a default key index outside 1-4 (WEP
// only) or a passphrase length outside 8-64 (WPA only) gives INVALID_DATA;
// a WPA or WPA2 start gives NOT_ACCEPTED (this build runs open and WEP
// access points). A refused set changes nothing.
bool Oid_ApConfigSet(const OidRequestArgs& r, NDIS_STATUS* status);
// The queries of the family; false for an OID that is not one of them. An
// answer is written only when the buffer holds it: else BUFFER_TOO_SHORT
// (INVALID_LENGTH for the station lists) with the size needed.
bool Oid_ApConfigQuery(const OidRequestArgs& r, QueryAnswer& answer);
