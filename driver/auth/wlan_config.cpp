// The security configuration record: defaults and the set-up setters.
#include "driver/auth/wlan_config.h"

#include <cstring>

#include "driver/auth/auth_status.h"

// Zeroing the whole record marks all key slots empty, since a Length of 0 means unused; the zero
// assignments below merely spell out defaults.
int wlanConfigInit(WlanConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->RekeyPeriod = 1800;
    config->KeyManagement = 0;
    // Stands for "no rate chosen yet"; wlanConfigSetMinRateMode replaces it with a default suited
    // to the PHY mode.
    config->MinRate = kMinRatePlaceholder;
    config->AuthType = 0;
    config->PhyMode = 8;
    config->Cipher = 6;
    config->Privacy = 0;
    config->OptionFlags = 0;
    config->KeyCount = kWlanConfigKeyEntries;
    config->DefaultKeyId = 0;
    config->MinRateMode = 1;
    return kAuthSuccess;
}

// Both bounds are inclusive, and a refused value leaves the field as it was.
int wlanConfigSetRange(ULONG* field, ULONG value, ULONG minimum, ULONG maximum) {
    if (value < minimum || value > maximum) return kAuthInvalidParameter;
    *field = value;
    return kAuthSuccess;
}

int wlanConfigSetKeyMgmt(WlanConfig* config, ULONG mode) {
    return wlanConfigSetRange(&config->KeyManagement, mode, 0, 2);
}

ULONG wlanConfigGetKeyMgmt(const WlanConfig* config) { return config->KeyManagement; }

// Stores the flag, then fills in a default minimum rate if none was chosen. With PhyMode 8, as set
// by wlanConfigInit, a nonzero flag turns the placeholder into 1000; PhyMode 1 or 2 gives 6000. A
// rate already set is kept.
int wlanConfigSetMinRateMode(WlanConfig* config, ULONG flag) {
    if (config->MinRateMode != flag) config->MinRateMode = flag;
    if (config->MinRate != kMinRatePlaceholder || config->PhyMode == 0 || flag == 0) return kAuthSuccess;
    switch (config->PhyMode) {
    case 1:
    case 2:
        return wlanConfigSetRange(&config->MinRate, 6000, 250, 108000);
    case 4:
    case 8:
    case 16:
        return wlanConfigSetRange(&config->MinRate, 1000, 250, 108000);
    default:
        return kAuthSuccess;
    }
}

ULONG wlanConfigGetMinRateMode(const WlanConfig* config) { return config->MinRateMode; }

namespace {
constexpr ULONG kFlagSpecialMinRate = 0x40;
// Types 2 and 3 depend on privacy or cipher being 1; the setters for type, privacy and cipher all
// consult this test.
bool sharedKeyType(ULONG type) { return type == 2 || type == 3; }
}  // namespace

BOOLEAN wlanConfigWpaEnabled(const WlanConfig* config) {
    return config->KeyManagement == 1 || config->KeyManagement == 2 ? TRUE : FALSE;
}

// Types 2 and 3 need Privacy 1 or Cipher 1, so those must be set first: straight after
// wlanConfigInit (privacy 0, cipher 6) type 2 is refused, after wlanConfigSetPrivacy(config, 1) it
// is accepted. Setting the current type again succeeds.
int wlanConfigSetAuthType(WlanConfig* config, ULONG type) {
    if (type != config->AuthType && sharedKeyType(type) && config->Privacy != 1 && config->Cipher != 1)
        return kAuthInvalidParameter;
    config->AuthType = type;
    return kAuthSuccess;
}

ULONG wlanConfigGetAuthType(const WlanConfig* config) { return config->AuthType; }

int wlanConfigSetPrivacy(WlanConfig* config, UCHAR privacy) {
    if (privacy != config->Privacy) {
        config->Privacy = privacy;
        // Switching privacy away from 1 pulls types 2 and 3 back to 1, even if Cipher is 1.
        if (privacy != 1 && sharedKeyType(config->AuthType)) config->AuthType = 1;
    }
    return kAuthSuccess;
}

UCHAR wlanConfigGetPrivacy(const WlanConfig* config) { return config->Privacy; }

// Changing to cipher 3 or 6 resets types 2 and 3 to 1. Other ciphers leave the type alone, and the
// cipher value itself is not range-checked.
int wlanConfigSetCipher(WlanConfig* config, ULONG cipher) {
    if (cipher != config->Cipher && (cipher == 6 || cipher == 3) && sharedKeyType(config->AuthType))
        config->AuthType = 1;
    config->Cipher = cipher;
    return kAuthSuccess;
}

ULONG wlanConfigGetCipher(const WlanConfig* config) { return config->Cipher; }

// Callers count from 1 and the record from 0: ids 1 to 5 are stored as 0 to 4, and the getter adds
// the 1 back.
int wlanConfigSetDefaultKeyId(WlanConfig* config, ULONG id) {
    if (id == 0 || id > 5) return kAuthInvalidParameter;
    config->DefaultKeyId = static_cast<UCHAR>(id - 1);
    return kAuthSuccess;
}

ULONG wlanConfigGetDefaultKeyId(const WlanConfig* config) { return config->DefaultKeyId + 1u; }

// `index` is in and out, counted from 1. Given kWlanConfigKeyFirstFree, it receives the slot
// found, even if a later check then fails. An existing key in a named slot is overwritten.
int wlanConfigKeyAdd(WlanConfig* config, ULONG* index, ULONG length, const UCHAR* key) {
    if (*index == kWlanConfigKeyFirstFree) {
        // The search begins at slot 5, so slots 1 to 4 are filled only by naming them. With no
        // free slot n ends at KeyCount + 1, which the capacity check turns away.
        ULONG n = 5;
        while (n <= config->KeyCount && config->Keys[n - 1].Length != 0) ++n;
        *index = n;
    }
    const ULONG n = *index;
    if (n < 1 || n > 2048) return kAuthInvalidParameter;
    if (length != 5 && length != 13 && length != 16) return kAuthInvalidParameter;
    // The table has a fixed size: nothing past it is written.
    if (n > config->KeyCount || n > kWlanConfigKeyEntries) return kAuthNoResources;
    WlanConfigKey& entry = config->Keys[n - 1];
    // Clears the whole slot so that a 5-byte key leaves no trailing bytes of a longer one before
    // it.
    std::memset(entry.Key, 0, sizeof entry.Key);
    entry.Length = static_cast<USHORT>(length);
    std::memcpy(entry.Key, key, length);
    return kAuthSuccess;
}

// `key` needs room for the longest stored key, 16 bytes, as its capacity is not passed in. An
// empty slot returns kAuthNoSuchKey and leaves both outputs untouched.
int wlanConfigKeyGet(const WlanConfig* config, ULONG index, ULONG* length, UCHAR* key) {
    if (index == 0 || index > config->KeyCount || index > kWlanConfigKeyEntries) return kAuthInvalidParameter;
    const WlanConfigKey& entry = config->Keys[index - 1];
    if (entry.Length == 0) return kAuthNoSuchKey;
    *length = entry.Length;
    std::memcpy(key, entry.Key, entry.Length);
    return kAuthSuccess;
}

ULONG wlanConfigKeyCount(const WlanConfig* config) { return config->KeyCount; }

int wlanConfigSetPassphraseKey(WlanConfig* config, const UCHAR* key, ULONG length) {
    if (length > sizeof config->PreSharedKey) return kAuthInvalidParameter;
    std::memcpy(config->PreSharedKey, key, sizeof config->PreSharedKey);
    return kAuthSuccess;
}

// Points into the record itself, so it is valid as long as `config` and shows later changes.
const UCHAR* wlanConfigGetPassphraseKey(const WlanConfig* config) { return config->PreSharedKey; }

ULONG wlanConfigGetRekeyPeriod(const WlanConfig* config) { return config->RekeyPeriod; }

ULONG wlanConfigGetPhyMode(const WlanConfig* config) { return config->PhyMode; }

BOOLEAN wlanIsSpecialMinRate(ULONG rate) { return rate == 250 || rate == 500 || rate == 3000 ? TRUE : FALSE; }

// The special rates 250, 500 and 3000 are refused for PhyMode 2 and 4. Any other rate must lie
// within 250 to 108000. The option flag is brought into line after the rate is stored, so a
// refused rate leaves the flag alone too.
int wlanConfigSetMinRate(WlanConfig* config, ULONG rate) {
    const BOOLEAN special = wlanIsSpecialMinRate(rate);
    if (special && (config->PhyMode == 4 || config->PhyMode == 2)) return kAuthInvalidParameter;
    const int status = wlanConfigSetRange(&config->MinRate, rate, 250, 108000);
    if (status == kAuthSuccess) wlanConfigSyncRateFlag(config, special);
    return status;
}

ULONG wlanConfigGetMinRate(const WlanConfig* config) { return config->MinRate; }

// The special-rate bit may stand only while MinRateMode is 0; otherwise it is dropped from what
// the caller passed and the other bits are stored as given.
int wlanConfigSetFlags(WlanConfig* config, ULONG flags) {
    if (config->MinRateMode != 0) flags &= ~kFlagSpecialMinRate;
    config->OptionFlags = flags;
    return kAuthSuccess;
}

ULONG wlanConfigGetFlags(const WlanConfig* config) { return config->OptionFlags; }

// Sets the bit for a special rate when MinRateMode is 0 and clears it otherwise, keeping the
// remaining flags. For example, flags 0x01 with rate 500 and mode 0 become 0x41; a later rate of
// 1000 brings back 0x01.
int wlanConfigSyncRateFlag(WlanConfig* config, BOOLEAN special) {
    const ULONG flags = special && config->MinRateMode == 0 ? config->OptionFlags | kFlagSpecialMinRate
                                                            : config->OptionFlags & ~kFlagSpecialMinRate;
    return wlanConfigSetFlags(config, flags);
}
