// The 802.11 security OIDs: the authentication mode, the encryption status
// with the cipher it puts in force, the association information a
// supplicant reads after association, and (through oid_80211_keys.h) the
// WEP and WPA keys, key removal, the PMKID cache, the capability answer and
// the privacy filter.
#pragma once

#include "driver/oid/oid_family.h"

// Puts a cipher in force: EncryptionMode = mode, the group cipher cleared,
// and the privacy bit (0x0010) of CapabilityInfo set for a cipher, cleared
// for none.
void Oid_SetEncryptionMode(AdapterContext* adapter, UCHAR mode);

// Answers one security query; false when the OID is not one of them.
bool Oid_Query80211Security(const OidRequestArgs& r, QueryAnswer& answer);
// Carries out one security set and stores its status; false when the OID
// is not one of them. The caller applies the guard of the standard sets.
bool Oid_Set80211Security(const OidRequestArgs& r, NDIS_STATUS* status);
