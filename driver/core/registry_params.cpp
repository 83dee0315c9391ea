// Reading the adapter's registry key into the AdapterContext.
#include "driver/core/registry_params.h"

#include <cstring>

#include "driver/phy/continuous_tx.h"

namespace {

// Stores the low `width` bytes of the value into the row's field.
void StoreParam(AdapterContext* adapter, const RegistryParam& row, ULONG value) {
    unsigned char* field = static_cast<unsigned char*>(static_cast<void*>(adapter)) + row.target;
    switch (row.width) {
        case 1: {
            const UCHAR v = static_cast<UCHAR>(value);
            std::memcpy(field, &v, sizeof v);
            break;
        }
        case 2: {
            const USHORT v = static_cast<USHORT>(value);
            std::memcpy(field, &v, sizeof v);
            break;
        }
        default: {
            std::memcpy(field, &value, sizeof value);
            break;
        }
    }
}

// An integer value; false when it is missing or not an integer.
bool ReadInteger(NDIS_HANDLE configurationHandle, NDIS_STRING* name, ULONG* value) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
    NdisReadConfiguration(&status, &parameter, configurationHandle, name, NdisParameterInteger);
    if (status != NDIS_STATUS_SUCCESS || parameter == nullptr) return false;
    if (parameter->ParameterType != NdisParameterInteger &&
        parameter->ParameterType != NdisParameterHexInteger) {
        return false;
    }
    *value = parameter->ParameterData.IntegerData;
    return true;
}

// A text value converted to 8-bit characters into `buffer`
// (kRegistryTextBufferBytes long), zero-terminated. Returns the number of
// characters before the first zero, or -1 when the value is missing, not
// text, or too long for the buffer (the conversion then fails).
int ReadText(NDIS_HANDLE configurationHandle, NDIS_STRING* name, char* buffer) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
    NdisReadConfiguration(&status, &parameter, configurationHandle, name, NdisParameterString);
    if (status != NDIS_STATUS_SUCCESS || parameter == nullptr ||
        parameter->ParameterType != NdisParameterString) {
        return -1;
    }
    std::memset(buffer, 0, kRegistryTextBufferBytes);
    ANSI_STRING text{0, kRegistryTextBufferBytes, buffer};
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&text, &parameter->ParameterData.StringData,
                                                 FALSE)) ||
        text.Length >= kRegistryTextBufferBytes) {
        return -1;
    }
    buffer[text.Length] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

// Copies `length` characters and a zero into a text field.
void StoreText(UCHAR* field, std::size_t fieldBytes, const char* text, std::size_t length) {
    std::memset(field, 0, fieldBytes);
    std::memcpy(field, text, length);
}

void ReadCountry(AdapterContext* adapter, NDIS_HANDLE configurationHandle, char* buffer) {
    NDIS_STRING name = NDIS_STRING_CONST(u"Country");
    const int length = ReadText(configurationHandle, &name, buffer);
    if (length < 0) {
        adapter->RegistryCountry[0] = 0xFF;
        return;
    }
    // A longer value is cut to the field.
    std::size_t kept = static_cast<std::size_t>(length);
    if (kept > kRegistryCountryBytes - 1) kept = kRegistryCountryBytes - 1;
    StoreText(adapter->RegistryCountry, kRegistryCountryBytes, buffer, kept);
}

void ReadSsid(AdapterContext* adapter, NDIS_HANDLE configurationHandle, char* buffer) {
    NDIS_STRING name = NDIS_STRING_CONST(u"SSID");
    const int length = ReadText(configurationHandle, &name, buffer);
    // An SSID has at most 32 bytes, and one cut short would name another
    // network: a longer value counts as missing.
    if (length < 0 || static_cast<std::size_t>(length) > kMaxSsidBytes) {
        adapter->RegistrySsid[0] = 0;
        return;
    }
    StoreText(adapter->RegistrySsid, kRegistrySsidBytes, buffer, static_cast<std::size_t>(length));
}

void ReadSaveSsid(AdapterContext* adapter, NDIS_HANDLE configurationHandle, char* buffer) {
    NDIS_STRING name = NDIS_STRING_CONST(u"SAVESSID");
    const int length = ReadText(configurationHandle, &name, buffer);
    if (length < 0 || static_cast<std::size_t>(length) > kMaxSsidBytes) {
        adapter->SaveSsid[0] = 0;
        adapter->SaveSsidLength = 0;
        return;
    }
    StoreText(adapter->SaveSsid, kSaveSsidBytes, buffer, static_cast<std::size_t>(length));
    adapter->SaveSsidLength = static_cast<UCHAR>(length);
}

// The soft access point's identity used when the configuration EEPROM holds
// none. A value that is missing, or of a length the access point cannot use
// (an SSID of 1 to 32 bytes, a WPA passphrase of 8 to 63 characters), leaves
// the built-in default.
constexpr char kDefaultSoftApSsid[] = "Kestrel_Soft_AP";
constexpr char kDefaultSoftApPassphrase[] = "90417395";

void ReadSoftApIdentity(AdapterContext* adapter, NDIS_HANDLE configurationHandle, char* buffer) {
    NDIS_STRING ssidName = NDIS_STRING_CONST(u"SoftApSsid");
    int length = ReadText(configurationHandle, &ssidName, buffer);
    if (length < 1 || static_cast<std::size_t>(length) > kSoftApSsidBytes) {
        std::memcpy(buffer, kDefaultSoftApSsid, sizeof kDefaultSoftApSsid);
        length = static_cast<int>(sizeof kDefaultSoftApSsid - 1);
    }
    StoreText(adapter->SoftApDefaultSsid, kSoftApSsidBytes, buffer, static_cast<std::size_t>(length));
    adapter->SoftApDefaultSsidLength = static_cast<ULONG>(length);

    NDIS_STRING passphraseName = NDIS_STRING_CONST(u"SoftApPassphrase");
    length = ReadText(configurationHandle, &passphraseName, buffer);
    if (length < 8 || length > 63) {
        std::memcpy(buffer, kDefaultSoftApPassphrase, sizeof kDefaultSoftApPassphrase);
        length = static_cast<int>(sizeof kDefaultSoftApPassphrase - 1);
    }
    StoreText(adapter->SoftApDefaultPassphrase, kSoftApPassphraseBytes, buffer,
              static_cast<std::size_t>(length));
    adapter->SoftApDefaultPassphraseLength = static_cast<ULONG>(length);
    // The conversion buffer is shared: do not leave the passphrase in it.
    std::memset(buffer, 0, kRegistryTextBufferBytes);
}

// StationModeEnabled is 0 only when ApConfiguration\OpMode is present and 0.
void ReadOpMode(AdapterContext* adapter, NDIS_HANDLE configurationHandle) {
    NDIS_STRING subKeyName = NDIS_STRING_CONST(u"ApConfiguration");
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE subKey = nullptr;
    NdisOpenConfigurationKeyByName(&status, configurationHandle, &subKeyName, &subKey);
    bool accessPoint = false;
    if (status == NDIS_STATUS_SUCCESS && subKey != nullptr) {
        NDIS_STRING name = NDIS_STRING_CONST(u"OpMode");
        ULONG opMode = 0;
        accessPoint = ReadInteger(subKey, &name, &opMode) && opMode == 0;
        NdisCloseConfiguration(subKey);
    }
    adapter->StationModeEnabled = accessPoint ? 0 : 1;
}

}  // namespace

NDIS_STATUS Drv_ReadRegistryParameters(AdapterContext* adapter, NDIS_HANDLE configurationHandle) {
    for (const RegistryParam& row : RegistryParamTable) {
        NDIS_STRING name = RegistryParamName(row);
        ULONG value = 0;
        if (ReadInteger(configurationHandle, &name, &value)) {
            if (value < row.minimum || value > row.maximum) value = static_cast<ULONG>(row.defaultValue);
        } else {
            if (row.mandatory != 0) return NDIS_STATUS_FAILURE;
            value = static_cast<ULONG>(row.defaultValue);
        }
        StoreParam(adapter, row, value);
    }

    // One conversion buffer serves the three text values.
    char buffer[kRegistryTextBufferBytes];
    ReadCountry(adapter, configurationHandle, buffer);
    ReadSsid(adapter, configurationHandle, buffer);
    ReadSaveSsid(adapter, configurationHandle, buffer);
    ReadSoftApIdentity(adapter, configurationHandle, buffer);

    NDIS_STRING networkTypeName = NDIS_STRING_CONST(u"NetworkType");
    ULONG networkType = 0;
    if (!ReadInteger(configurationHandle, &networkTypeName, &networkType)) networkType = 0;
    adapter->RegistryNetworkType = static_cast<USHORT>(networkType);
    adapter->OperatingMode = static_cast<UCHAR>(networkType);

    NDIS_STRING capabilityName = NDIS_STRING_CONST(u"Capability");
    ULONG capability = 0;
    if (!ReadInteger(configurationHandle, &capabilityName, &capability)) capability = 0;
    adapter->RegistryCapability = static_cast<USHORT>(capability);
    adapter->CapabilityInfo = static_cast<USHORT>(capability);

    ReadOpMode(adapter, configurationHandle);

    // How long a continuous-transmission test may run before the driver
    // ends it (seconds; missing, 0 or above the maximum: the default).
    NDIS_STRING limitName = NDIS_STRING_CONST(u"ContinuousTxTimeLimit");
    ULONG limit = 0;
    if (!ReadInteger(configurationHandle, &limitName, &limit) || limit == 0 || limit > kContinuousTxMaxLimitSeconds)
        limit = kContinuousTxDefaultLimitSeconds;
    adapter->ContinuousTxLimitSeconds = limit;
    return NDIS_STATUS_SUCCESS;
}
