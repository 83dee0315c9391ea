// The saved connection profile (see saved_profile.h). WEP keys cross the
// registry only as the hex text of WEPDefaultKeys; nothing here logs them.
#include "driver/core/saved_profile.h"

#include <cstring>

#include "driver/mac/mac_mode_registers.h"
#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/phy/channel_setting.h"
#include "platform/ndis/ndis.h"

namespace {

// The registry's conversion buffer: the longest key text (4 x 29 bytes as
// 232 digits) and its terminating zero.
constexpr USHORT kTextBufferBytes = sizeof(AdapterContext::SavedWepKeyText);
// Longest SSID value written: 32 characters, the zero and one spare.
constexpr ULONG kSsidWideChars = 34;
// Longest key text written: 232 digits and the zero.
constexpr ULONG kKeyTextWideChars = 233;

struct WepShape {
    UCHAR mode;        // EncryptionMode
    UCHAR status;      // WEPStatus
    UCHAR keyLength;   // bytes of one key
};
constexpr WepShape kWepShapes[] = {{2, 2, 5}, {3, 6, 13}, {5, 7, 29}};

const WepShape* shapeOfMode(UCHAR mode) {
    for (const WepShape& s : kWepShapes)
        if (s.mode == mode) return &s;
    return nullptr;
}

const WepShape* shapeOfStatus(USHORT status) {
    for (const WepShape& s : kWepShapes)
        if (s.status == status) return &s;
    return nullptr;
}

void setDword(HANDLE key, const WCHAR* name, ULONG value) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    UCHAR data[4] = {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value >> 16),
                     static_cast<UCHAR>(value >> 24)};
    (void)ZwSetValueKey(key, &n, 0, REG_DWORD, data, sizeof data);
}

// Widens `length` 8-bit characters into `wide` (room for length + 1) and
// writes them as a string with its zero.
void setString(HANDLE key, const WCHAR* name, const char* text, ULONG length, WCHAR* wide) {
    UCHAR* bytes = reinterpret_cast<UCHAR*>(wide);
    for (ULONG i = 0; i <= length; ++i) {
        const UCHAR c = i < length ? static_cast<UCHAR>(text[i]) : 0;
        bytes[2 * i] = c;
        bytes[2 * i + 1] = 0;
    }
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    (void)ZwSetValueKey(key, &n, 0, REG_SZ, wide, 2 * length + 2);
}

// A text value in 8-bit characters into `buffer` (kTextBufferBytes, zeroed
// first); -1 when missing, not text or too long for the buffer.
int readText(NDIS_HANDLE configuration, const WCHAR* name, char* buffer) {
    NDIS_STRING n;
    RtlInitUnicodeString(&n, name);
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
    NdisReadConfiguration(&status, &parameter, configuration, &n, NdisParameterString);
    if (status != NDIS_STATUS_SUCCESS || !parameter || parameter->ParameterType != NdisParameterString) return -1;
    std::memset(buffer, 0, kTextBufferBytes);
    ANSI_STRING text{0, kTextBufferBytes, buffer};
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&text, &parameter->ParameterData.StringData, FALSE)) ||
        text.Length >= kTextBufferBytes)
        return -1;
    buffer[text.Length] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

bool readInteger(NDIS_HANDLE configuration, const WCHAR* name, ULONG* value) {
    NDIS_STRING n;
    RtlInitUnicodeString(&n, name);
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
    NdisReadConfiguration(&status, &parameter, configuration, &n, NdisParameterInteger);
    if (status != NDIS_STATUS_SUCCESS || !parameter) return false;
    if (parameter->ParameterType != NdisParameterInteger && parameter->ParameterType != NdisParameterHexInteger)
        return false;
    *value = parameter->ParameterData.IntegerData;
    return true;
}

// After a failed read the configuration is closed and opened again.
void reopen(NDIS_HANDLE* configuration, NDIS_HANDLE wrapper) {
    if (*configuration) NdisCloseConfiguration(*configuration);
    *configuration = nullptr;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NdisOpenConfiguration(&status, configuration, wrapper);
    if (status != NDIS_STATUS_SUCCESS) *configuration = nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool Drv_IsHexDigit(char c) { return hexValue(c) >= 0; }

int Drv_ParseHexByte(const char* text) {
    int value = 0;
    for (const char* p = text; *p; ++p) {
        const int d = hexValue(*p);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

void Drv_HexEncode(char* text, const UCHAR* bytes, ULONG count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (ULONG i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

int Drv_ParseHexKey(const char* text, UCHAR* out, ULONG count) {
    std::memset(out, 0, count);
    ULONG produced = 0;
    const char* p = text;
    while (*p && produced < count) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        if (!Drv_IsHexDigit(*p)) break;
        char digits[3] = {*p, 0, 0};
        ++p;
        if (Drv_IsHexDigit(*p)) {
            digits[1] = *p;
            ++p;
        } else if (*p != 0 && *p != ' ' && *p != '\t') {
            break;  // a lone digit must stand before a blank, a tab or the end
        }
        out[produced++] = static_cast<UCHAR>(Drv_ParseHexByte(digits));
    }
    return 1;
}

void Drv_SaveProfile(AdapterContext* a) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(a->PhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key)))
        return;

    WCHAR wide[kKeyTextWideChars];
    // SSID: empty for the WPA ciphers, whose keys the profile cannot carry.
    ULONG ssidLength = a->DesiredSsid[1] < kMaxSsidBytes ? a->DesiredSsid[1] : kMaxSsidBytes;
    if (a->EncryptionMode == 1 || a->EncryptionMode == 4) ssidLength = 0;
    static_assert(kSsidWideChars <= kKeyTextWideChars);
    setString(key, u"SSID", reinterpret_cast<const char*>(a->DesiredSsid + 2), ssidLength, wide);

    const WepShape* shape = shapeOfMode(a->EncryptionMode);
    setDword(key, u"WEPStatus", shape ? shape->status : 0);
    setDword(key, u"NetworkType", a->OperatingMode);
    setDword(key, u"Capability", a->CapabilityInfo);
    setDword(key, u"WEPDefaultKeyId", static_cast<ULONG>(a->DefaultKeyIndex) + 1);
    if (a->EncryptionMode != 0) {
        char text[kKeyTextWideChars] = {};
        ULONG digits = 0;
        if (shape) {
            digits = 2u * 4u * shape->keyLength;
            Drv_HexEncode(text, a->WepKeyTable, 4u * shape->keyLength);
        }
        setString(key, u"WEPDefaultKeys", text, digits, wide);
        std::memset(text, 0, sizeof text);
    }
    std::memset(wide, 0, sizeof wide);
    ZwClose(key);
}

void Drv_LoadProfile(AdapterContext* a, NDIS_HANDLE wrapper) {
    a->SavedWepStatus = 0;
    a->SavedNetworkType = 1;
    std::memset(a->RegistrySsid, 0, sizeof a->RegistrySsid);

    NDIS_HANDLE configuration = nullptr;
    reopen(&configuration, wrapper);
    if (!configuration) return;
    char buffer[kTextBufferBytes];

    // VendorDesc: up to 99 characters, a longer value cut to the field.
    int length = readText(configuration, u"VendorDesc", buffer);
    if (length >= 0) {
        const ULONG kept = static_cast<ULONG>(length) < sizeof a->VendorDescription - 1
                               ? static_cast<ULONG>(length)
                               : static_cast<ULONG>(sizeof a->VendorDescription - 1);
        std::memset(a->VendorDescription, 0, sizeof a->VendorDescription);
        std::memcpy(a->VendorDescription, buffer, kept);
        a->VendorDescriptionLength = static_cast<USHORT>(kept);
    } else {
        reopen(&configuration, wrapper);
    }

    // SSID: a value longer than an SSID may be names no network; cut short
    // it would name another one, so it counts as missing.
    length = configuration ? readText(configuration, u"SSID", buffer) : -1;
    if (length >= 0 && static_cast<ULONG>(length) <= kMaxSsidBytes) {
        std::memcpy(a->RegistrySsid, buffer, static_cast<ULONG>(length));
    } else {
        reopen(&configuration, wrapper);
    }

    ULONG value = 0;
    if (configuration && readInteger(configuration, u"WEPStatus", &value))
        a->SavedWepStatus = static_cast<USHORT>(value);
    else
        reopen(&configuration, wrapper);
    if (configuration && readInteger(configuration, u"NetworkType", &value))
        a->SavedNetworkType = static_cast<USHORT>(value);
    else
        reopen(&configuration, wrapper);
    // A key id outside 1..4 would index past the key table: it leaves the
    // index as it is.
    if (configuration && readInteger(configuration, u"WEPDefaultKeyId", &value)) {
        if (value >= 1 && value <= 4) a->SavedDefaultKeyIndex = static_cast<USHORT>(value - 1);
    } else {
        reopen(&configuration, wrapper);
    }
    if (configuration) {
        length = readText(configuration, u"WEPDefaultKeys", buffer);
        if (length >= 0) std::memcpy(a->SavedWepKeyText, buffer, sizeof a->SavedWepKeyText);
        NdisCloseConfiguration(configuration);
    }
    std::memset(buffer, 0, sizeof buffer);
    Drv_ApplyProfile(a);
}

void Drv_ApplyProfile(AdapterContext* a) {
    ULONG ssidLength = 0;
    while (ssidLength < kMaxSsidBytes && a->RegistrySsid[ssidLength] != 0) ++ssidLength;
    if (ssidLength == 0) return;

    Mgt_SetOperatingMode(a, static_cast<UCHAR>(a->SavedNetworkType));
    a->DesiredSsid[0] = 0;
    a->DesiredSsid[1] = static_cast<UCHAR>(ssidLength);
    std::memcpy(a->DesiredSsid + 2, a->RegistrySsid, ssidLength);
    a->DesiredSsid[2 + ssidLength] = 0;
    if (a->OperatingMode == kModeAdHoc || a->OperatingMode == kModeTestBeacon)
        Rf_SetChannel(a, a->IBSSChannelNumber, a->RfType, 1);

    if (a->SavedWepStatus == 0) return;
    a->DefaultKeyIndex = static_cast<UCHAR>(a->SavedDefaultKeyIndex);
    const WepShape* shape = shapeOfStatus(a->SavedWepStatus);
    if (!shape) return;
    const ULONG digits = 2u * shape->keyLength;
    for (UCHAR i = 0; i < 4; ++i) {
        Oid_SetEncryptionMode(a, shape->mode);
        // One key's digits as their own zero-terminated text.
        char text[2 * 29 + 1] = {};
        std::memcpy(text, a->SavedWepKeyText + digits * i, digits);
        UCHAR* key = a->WepKeyTable + static_cast<ULONG>(shape->keyLength) * i;
        Drv_ParseHexKey(text, key, shape->keyLength);
        std::memset(text, 0, sizeof text);
        Oid_InstallHwKey(a, 0x80, shape->mode, i, std::span<const UCHAR>(key, shape->keyLength));
    }
}
