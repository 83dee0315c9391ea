// The authenticator's security configuration record and the set-up part of
// its setters: defaults, the range-checked store, key management and the
// minimum-rate mode.
#pragma once

#include "platform/ndis/ndis_types.h"

constexpr ULONG kWlanConfigKeyEntries = 4;
constexpr ULONG kWlanConfigKeyBytes = 16;
constexpr ULONG kMinRatePlaceholder = 250;  // kb/s: no minimum rate chosen yet

struct WlanConfigKey {
    USHORT Length;  // 0 = empty
    UCHAR Key[kWlanConfigKeyBytes];
};

struct WlanConfig {
    UCHAR PreSharedKey[64];
    ULONG RekeyPeriod;     // seconds
    ULONG KeyManagement;   // 0 none; 1 and 2 run the WPA authenticator
    ULONG MinRate;         // kb/s
    ULONG AuthType;
    ULONG PhyMode;         // 1, 2, 4, 8 or 16
    ULONG Cipher;          // 0 none, 1 WEP, 3 AES-CCMP, 5 TKIP, 6 automatic
    UCHAR Privacy;
    ULONG OptionFlags;     // bit 2 static WEP default key, bit 6 special minimum rate
    ULONG KeyCount;
    WlanConfigKey Keys[kWlanConfigKeyEntries];
    UCHAR DefaultKeyId;    // 0-based
    ULONG MinRateMode;     // non-zero: derive the minimum rate from the PHY mode
};

// Zeroes the record and loads the defaults: 0.
int wlanConfigInit(WlanConfig* config);
// 14 when `value` lies outside [minimum, maximum] (unsigned), else stores it: 0.
int wlanConfigSetRange(ULONG* field, ULONG value, ULONG minimum, ULONG maximum);
int wlanConfigSetKeyMgmt(WlanConfig* config, ULONG mode);
ULONG wlanConfigGetKeyMgmt(const WlanConfig* config);
// Stores a changed flag; while the minimum rate is still the placeholder,
// a set flag derives it from the PHY mode. 0 when nothing was derived.
int wlanConfigSetMinRateMode(WlanConfig* config, ULONG flag);
