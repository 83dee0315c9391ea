// The security rotation of a station profile from the configuration block:
// before every association request the next authentication mode and cipher
// to offer the access point (WPA/WPA2 with 802.1X, WPA/WPA2 with a
// pre-shared key, or open system and shared key with WEP).
#pragma once

#include "driver/core/adapter_context.h"

// Advances the rotation once when ProfileAutoSecurity is 1 and DtSystem is
// not 1; sets AuthMode, EncryptionStatus and EncryptionMode. Caller holds
// AdapterLock.
void Mgt_AdvanceSecurityRotation(AdapterContext* adapter);
