// The authenticator's security configuration record and the set-up part of
// its setters: defaults, the range-checked store, key management and the
// minimum-rate mode.
#pragma once

#include "platform/ndis/ndis_types.h"

constexpr ULONG kWlanConfigKeyEntries = 4;
constexpr ULONG kWlanConfigKeyBytes = 16;
constexpr ULONG kMinRatePlaceholder = 250;  // kb/s: no minimum rate chosen yet
constexpr ULONG kWlanConfigFlagStaticWep = 0x04;  // option bit 2: static WEP default key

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
ULONG wlanConfigGetMinRateMode(const WlanConfig* config);

// True when key management runs the WPA authenticator (1 or 2).
BOOLEAN wlanConfigWpaEnabled(const WlanConfig* config);
// A changed type 2 or 3 (shared key) needs privacy on or the WEP cipher: 14.
int wlanConfigSetAuthType(WlanConfig* config, ULONG type);
ULONG wlanConfigGetAuthType(const WlanConfig* config);
// Privacy off turns a shared-key type into open system.
int wlanConfigSetPrivacy(WlanConfig* config, UCHAR privacy);
UCHAR wlanConfigGetPrivacy(const WlanConfig* config);
// A changed cipher of 6 or 3 turns a shared-key type into open system.
int wlanConfigSetCipher(WlanConfig* config, ULONG cipher);
ULONG wlanConfigGetCipher(const WlanConfig* config);
// Ids 1 to 5, stored 0-based: 14 outside.
int wlanConfigSetDefaultKeyId(WlanConfig* config, ULONG id);
ULONG wlanConfigGetDefaultKeyId(const WlanConfig* config);
// The 1-based index 0xFFFF0000 asks for the first empty entry from 5 on
// (written back). 14 for a bad index or a length other than 5, 13, 16; 2
// past the key count.
constexpr ULONG kWlanConfigKeyFirstFree = 0xFFFF0000;
int wlanConfigKeyAdd(WlanConfig* config, ULONG* index, ULONG length, const UCHAR* key);
// 14 for index 0 or past the key count, 10 for an empty entry; copies the
// key (at most 16 bytes) and its length.
int wlanConfigKeyGet(const WlanConfig* config, ULONG index, ULONG* length, UCHAR* key);
ULONG wlanConfigKeyCount(const WlanConfig* config);
// Copies 64 bytes from `key` (the caller gives a 64-byte source); 14 when
// `length` is above 64.
int wlanConfigSetPassphraseKey(WlanConfig* config, const UCHAR* key, ULONG length);
const UCHAR* wlanConfigGetPassphraseKey(const WlanConfig* config);
ULONG wlanConfigGetRekeyPeriod(const WlanConfig* config);
ULONG wlanConfigGetPhyMode(const WlanConfig* config);
// True for the special minimum rates 250, 500 and 3,000 kb/s.
BOOLEAN wlanIsSpecialMinRate(ULONG rate);
// A special rate in PHY mode 2 or 4 is refused: 14; otherwise stored in
// 250..108,000 (14 outside) and option bit 6 follows it.
int wlanConfigSetMinRate(WlanConfig* config, ULONG rate);
ULONG wlanConfigGetMinRate(const WlanConfig* config);
// Bit 6 is dropped while the minimum-rate mode is non-zero.
int wlanConfigSetFlags(WlanConfig* config, ULONG flags);
ULONG wlanConfigGetFlags(const WlanConfig* config);
// Option bit 6 set when `special` and the minimum-rate mode is 0, else cleared.
int wlanConfigSyncRateFlag(WlanConfig* config, BOOLEAN special);
