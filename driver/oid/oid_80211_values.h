// The NDIS 5.1 values of the standard 802.11 OIDs: the network OIDs, the
// BSS list, and the security and key OIDs that the set guard names.
#pragma once

#include <cstdint>

// Gives the standard OID numbers as typed constants that work as case labels and need no
// definition in a source file. The numbers belong to the NDIS interface and arrive from outside
// the driver, so they must not be renumbered. The names are those that ntddndis.h defines as
// macros; with that header included first, the preprocessor would replace the names here with
// numbers and the declarations would not compile.
inline constexpr uint32_t OID_802_11_BSSID = 0x0D010101;
inline constexpr uint32_t OID_802_11_SSID = 0x0D010102;
inline constexpr uint32_t OID_802_11_INFRASTRUCTURE_MODE = 0x0D010108;
inline constexpr uint32_t OID_802_11_ADD_WEP = 0x0D010113;
inline constexpr uint32_t OID_802_11_REMOVE_WEP = 0x0D010114;
inline constexpr uint32_t OID_802_11_DISASSOCIATE = 0x0D010115;
inline constexpr uint32_t OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
inline constexpr uint32_t OID_802_11_PRIVACY_FILTER = 0x0D010119;
inline constexpr uint32_t OID_802_11_BSSID_LIST_SCAN = 0x0D01011A;
inline constexpr uint32_t OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
// A second name for 0x0D01011B, so a switch can list just one of the two as a case.
inline constexpr uint32_t OID_802_11_WEP_STATUS = OID_802_11_ENCRYPTION_STATUS;
inline constexpr uint32_t OID_802_11_RELOAD_DEFAULTS = 0x0D01011C;
inline constexpr uint32_t OID_802_11_ADD_KEY = 0x0D01011D;
inline constexpr uint32_t OID_802_11_REMOVE_KEY = 0x0D01011E;
inline constexpr uint32_t OID_802_11_ASSOCIATION_INFORMATION = 0x0D01011F;
inline constexpr uint32_t OID_802_11_TEST = 0x0D010120;
inline constexpr uint32_t OID_802_11_MEDIA_STREAM_MODE = 0x0D010121;
inline constexpr uint32_t OID_802_11_CAPABILITY = 0x0D010122;
inline constexpr uint32_t OID_802_11_PMKID = 0x0D010123;

// From here the third byte is 02, the optional group, where the block above has 01.
inline constexpr uint32_t OID_802_11_NETWORK_TYPES_SUPPORTED = 0x0D010203;
inline constexpr uint32_t OID_802_11_NETWORK_TYPE_IN_USE = 0x0D010204;
inline constexpr uint32_t OID_802_11_TX_POWER_LEVEL = 0x0D010205;
inline constexpr uint32_t OID_802_11_RSSI = 0x0D010206;
inline constexpr uint32_t OID_802_11_RSSI_TRIGGER = 0x0D010207;
inline constexpr uint32_t OID_802_11_FRAGMENTATION_THRESHOLD = 0x0D010209;
inline constexpr uint32_t OID_802_11_RTS_THRESHOLD = 0x0D01020A;
inline constexpr uint32_t OID_802_11_NUMBER_OF_ANTENNAS = 0x0D01020B;
inline constexpr uint32_t OID_802_11_RX_ANTENNA_SELECTED = 0x0D01020C;
inline constexpr uint32_t OID_802_11_TX_ANTENNA_SELECTED = 0x0D01020D;
inline constexpr uint32_t OID_802_11_SUPPORTED_RATES = 0x0D01020E;
inline constexpr uint32_t OID_802_11_DESIRED_RATES = 0x0D010210;
inline constexpr uint32_t OID_802_11_CONFIGURATION = 0x0D010211;
inline constexpr uint32_t OID_802_11_POWER_MODE = 0x0D010216;
inline constexpr uint32_t OID_802_11_BSSID_LIST = 0x0D010217;

// The second byte, 02 instead of 01, puts this one among the statistics OIDs.
inline constexpr uint32_t OID_802_11_STATISTICS = 0x0D020212;
