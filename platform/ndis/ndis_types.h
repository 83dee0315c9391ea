// Stand-in NDIS 5.1: base types, status codes, counted strings and the
// configuration-reading calls (over the machine's registry store).
#pragma once

#include "platform/kernel/kernel.h"

using NDIS_STATUS = std::int32_t;
using NDIS_HANDLE = void*;
using UINT = std::uint32_t;
using PNDIS_STATUS = NDIS_STATUS*;

constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0x00000000;
constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103;
constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_SPECIFIC_INDICATION = 0x40010012;
constexpr NDIS_STATUS NDIS_STATUS_FAILURE = static_cast<NDIS_STATUS>(0xC0000001u);
constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = static_cast<NDIS_STATUS>(0xC000009Au);
constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = static_cast<NDIS_STATUS>(0xC00000BBu);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011u);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014u);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = static_cast<NDIS_STATUS>(0xC0010015u);
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = static_cast<NDIS_STATUS>(0xC0010016u);
constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019u);
constexpr NDIS_STATUS NDIS_STATUS_FILE_NOT_FOUND = static_cast<NDIS_STATUS>(0xC001001Bu);
constexpr NDIS_STATUS NDIS_STATUS_ERROR_READING_FILE = static_cast<NDIS_STATUS>(0xC001001Cu);
constexpr NDIS_STATUS NDIS_STATUS_ALREADY_MAPPED = static_cast<NDIS_STATUS>(0xC001001Du);
constexpr ULONG NDIS_ERROR_CODE_OUT_OF_RESOURCES = 0xC0001389u;

// ---- counted strings ------------------------------------------------------------
struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    WCHAR* Buffer;
};
using NDIS_STRING = UNICODE_STRING;

struct ANSI_STRING {
    USHORT Length;  // bytes, without a terminator
    USHORT MaximumLength;
    char* Buffer;
};

// Points `dest` at a zero-terminated wide string (no copy).
void RtlInitUnicodeString(UNICODE_STRING* dest, const WCHAR* source);
void RtlInitAnsiString(ANSI_STRING* dest, const char* source);
// Converts to 8-bit characters. With allocate FALSE the result goes into
// dest's buffer; a string that does not fit (terminator included) fails with
// STATUS_BUFFER_OVERFLOW and writes nothing.
NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* dest, const UNICODE_STRING* source,
                                      BOOLEAN allocate);
// Widens 8-bit text; same buffer rules.
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* dest, const ANSI_STRING* source,
                                      BOOLEAN allocate);
void RtlFreeAnsiString(ANSI_STRING* s);
void RtlFreeUnicodeString(UNICODE_STRING* s);

// A constant wide string for a value name: NDIS_STRING_CONST(u"NumRfd").
#define NDIS_STRING_CONST(x) \
    UNICODE_STRING { sizeof(x) - sizeof(WCHAR), sizeof(x), const_cast<WCHAR*>(x) }

// ---- configuration ---------------------------------------------------------------
enum NDIS_PARAMETER_TYPE : LONG {
    NdisParameterInteger = 0,
    NdisParameterHexInteger = 1,
    NdisParameterString = 2,
    NdisParameterMultiString = 3,
    NdisParameterBinary = 4
};

struct BINARY_DATA {
    USHORT Length;
    void* Buffer;
};

struct NDIS_CONFIGURATION_PARAMETER {
    NDIS_PARAMETER_TYPE ParameterType;
    union {
        ULONG IntegerData;
        NDIS_STRING StringData;
        BINARY_DATA BinaryData;
    } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER*;

// Opens the adapter's registry key named by the configuration context that
// MiniportInitialize receives. PASSIVE_LEVEL.
void NdisOpenConfiguration(NDIS_STATUS* status, NDIS_HANDLE* configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext);
// Opens a subkey of an open configuration (for example "ApConfiguration").
void NdisOpenConfigurationKeyByName(NDIS_STATUS* status, NDIS_HANDLE configurationHandle,
                                    NDIS_STRING* subKeyName, NDIS_HANDLE* subKeyHandle);
// Reads one value. Integers stored as REG_DWORD, or as decimal text (or
// hex text with NdisParameterHexInteger); strings as counted wide strings
// valid until the configuration handle is closed. A missing value, or one
// that cannot be read as the type asked, fails.
void NdisReadConfiguration(NDIS_STATUS* status, PNDIS_CONFIGURATION_PARAMETER* parameterValue,
                           NDIS_HANDLE configurationHandle, NDIS_STRING* keyword,
                           NDIS_PARAMETER_TYPE parameterType);
void NdisWriteConfiguration(NDIS_STATUS* status, NDIS_HANDLE configurationHandle,
                            NDIS_STRING* keyword, NDIS_CONFIGURATION_PARAMETER* parameterValue);
// The "NetworkAddress" value (12 hex digits, separators '-' or ':' allowed).
void NdisReadNetworkAddress(NDIS_STATUS* status, void** networkAddress,
                            UINT* networkAddressLength, NDIS_HANDLE configurationHandle);
void NdisCloseConfiguration(NDIS_HANDLE configurationHandle);
