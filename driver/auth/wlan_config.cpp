// The security configuration record: defaults and the set-up setters.
#include "driver/auth/wlan_config.h"

#include <cstring>

#include "driver/auth/auth_status.h"

int wlanConfigInit(WlanConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->RekeyPeriod = 1800;
    config->KeyManagement = 0;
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

int wlanConfigSetRange(ULONG* field, ULONG value, ULONG minimum, ULONG maximum) {
    if (value < minimum || value > maximum) return kAuthInvalidParameter;
    *field = value;
    return kAuthSuccess;
}

int wlanConfigSetKeyMgmt(WlanConfig* config, ULONG mode) {
    return wlanConfigSetRange(&config->KeyManagement, mode, 0, 2);
}

ULONG wlanConfigGetKeyMgmt(const WlanConfig* config) { return config->KeyManagement; }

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
