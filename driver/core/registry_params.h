// Reading the adapter's registry parameters into its AdapterContext: the
// table of integer parameters with their defaults and limits, then the text
// values Country, SSID, SAVESSID, SoftApSsid and SoftApPassphrase,
// NetworkType, Capability and ApConfiguration\OpMode.
#pragma once

#include <cstddef>

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis_types.h"

constexpr std::size_t kRegistryParamCount = 94;
// Wide and narrow name room in a row, terminator included.
constexpr std::size_t kRegistryParamNameChars = 32;
// Conversion buffer shared by the text values: 63 characters and a zero.
constexpr USHORT kRegistryTextBufferBytes = 64;

// One integer parameter. The names are held in the row itself, so the table
// is constant data without relocations; RegistryParamName gives the counted
// string NdisReadConfiguration takes.
struct RegistryParam {
    WCHAR name[kRegistryParamNameChars];        // registry value name, zero-terminated
    USHORT nameLength;                          // bytes of name, without the zero
    char narrowName[kRegistryParamNameChars];   // the name in 8-bit characters
    ULONG mandatory;                            // 1 = a missing value fails the read
    ULONG target;                               // byte offset of the field in AdapterContext
    ULONG width;                                // bytes stored: 1, 2 or 4 (the low bytes)
    LONG defaultValue;                          // taken when missing or out of range
    ULONG minimum;                              // inclusive range, compared unsigned
    ULONG maximum;
};

extern const RegistryParam RegistryParamTable[kRegistryParamCount];

// The row's name as a counted string pointing into the row.
NDIS_STRING RegistryParamName(const RegistryParam& row);

// Reads every parameter from an open configuration. Returns
// NDIS_STATUS_SUCCESS, or NDIS_STATUS_FAILURE when a mandatory parameter is
// missing. PASSIVE_LEVEL.
NDIS_STATUS Drv_ReadRegistryParameters(AdapterContext* adapter, NDIS_HANDLE configurationHandle);
