// The soft access point's identity as the adapter keeps it: SSID,
// passphrase and BSSID, and whether the configuration EEPROM supplied them.
// Filled at start-up from the EEPROM's access-point settings area or from
// the adapter's defaults; read to build the access point's own scan entry.
#pragma once

#include "platform/ndis/ndis_types.h"

constexpr ULONG kSoftApSsidBytes = 32;
constexpr ULONG kSoftApPassphraseBytes = 64;

struct SoftApSettings {
    ULONG SsidLength;        // 0 to 32
    UCHAR Ssid[kSoftApSsidBytes];
    ULONG PassphraseLength;  // 0 to 64
    UCHAR Passphrase[kSoftApPassphraseBytes];
    UCHAR StoredSettings;    // 1: the configuration EEPROM holds access-point settings
    UCHAR Bssid[6];
};
