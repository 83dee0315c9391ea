// The 802.11 key OIDs: WEP keys (ADD_WEP, REMOVE_WEP, RELOAD_DEFAULTS), WPA
// and WPA2 keys (ADD_KEY, REMOVE_KEY), and the routines that turn a key into
// the station's key state and into the device's key table.
//
// Device key table as the station uses it: entry 0 is the pairwise key of
// the access point (peer address the BSSID), entry 8 the group key (peer
// address FF:FF:FF:FF:FF:FF, valid bit 8 of 0x704), default keys 0-3 the
// WEP keys. Every write goes out as one register batch, 32-bit registers
// written high half first.
#pragma once

#include <span>

#include "driver/oid/oid_family.h"

// Entry flags of Oid_WriteHwKeyEntry.
constexpr UCHAR kHwKeyPeerEntry0 = 0;     // the access point's pairwise key
constexpr UCHAR kHwKeyPeerEntry1 = 8;     // the group key (key-cache entry 8)
constexpr UCHAR kHwKeyDefaultKey = 0x80;  // a default (WEP) key

// Key-table ciphers of Oid_WriteHwKeyEntry (not the key cache's codes).
constexpr UCHAR kHwKeyCcmp = 1;    // 16 bytes, code 4
constexpr UCHAR kHwKeyWep40 = 2;   // 5 bytes, code 1
constexpr UCHAR kHwKeyWep104 = 3;  // 13 bytes, code 5
constexpr UCHAR kHwKeyTkip = 4;    // 16 bytes, code 2
constexpr UCHAR kHwKeyWep232 = 5;  // 29 bytes, code 6

// NDIS_802_11_KEY as read from a request buffer (explicit offsets); the key
// material is copied into a zeroed 32-byte area, so nothing past KeyLength
// is ever read. Wiped by the one who parsed it.
struct KeyRequest {
    ULONG Length;
    ULONG KeyIndex;
    ULONG KeyLength;
    UCHAR Bssid[6];
    UCHAR KeyRsc[8];
    UCHAR KeyMaterial[32];
};
constexpr ULONG kKeyRequestHeaderBytes = 32;
constexpr ULONG kKeyIndexTransmit = 0x80000000;
constexpr ULONG kKeyIndexPairwise = 0x40000000;
constexpr ULONG kKeyIndexRscValid = 0x20000000;
constexpr ULONG kKeyIndexAuthenticatorOrder = 0x10000000;

// Writes one key into the device's key table as one register batch. `key`
// holds the caller's key bytes; the words sent past its end are zero.
void Oid_WriteHwKeyEntry(AdapterContext* adapter, UCHAR entryFlags, UCHAR cipher, UCHAR keyIndex,
                         std::span<const UCHAR> key);
// Oid_WriteHwKeyEntry with the radio off around it while associated; the
// radio is switched on afterwards in every case.
void Oid_InstallHwKey(AdapterContext* adapter, UCHAR entryFlags, UCHAR cipher, UCHAR keyIndex,
                      std::span<const UCHAR> key);
// Installs the group key of `request` at key index `index` (0-3) by
// LastKeyLength and indicates a one-entry PMKID candidate list.
void Oid_InstallKeyFromRequest(AdapterContext* adapter, UCHAR index, const KeyRequest& request);

// The key OID sets and the zero-byte answers of their queries; false when
// the OID is not one of them.
bool Oid_Set80211Keys(const OidRequestArgs& r, NDIS_STATUS* status);
bool Oid_Query80211Keys(const OidRequestArgs& r, QueryAnswer& answer);

// PMKID cache, capability answer and privacy filter (oid_80211_pmkid.cpp).
bool Oid_Set80211Pmkid(const OidRequestArgs& r, NDIS_STATUS* status);
bool Oid_Query80211Pmkid(const OidRequestArgs& r, QueryAnswer& answer);
