// The Win32 registry calls of the utility: HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE kept in two REGEDIT4 files of the user's own (the
// registry store of platform/registry holds each hive).
//
// Where the files live: the directory set by SetRegistryDirectory, else the
// environment variable VX_WIN32_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/airdesk/registry (~/.config/airdesk/registry). The files
// are current_user.reg and local_machine.reg; each has a lock file beside it
// (NAME.lock).
//
// Sharing: several utility processes (and several threads of one) may use
// the same files. Every call takes the hive's lock file (shared for reading,
// exclusive for writing), re-reads the file when it changed since it was
// last read (another process wrote it) and, for a change, writes the file
// back before it lets go of the lock. So a value written by one process is
// what the next read of any other process returns.
//
// Strings are UTF-16 to the caller and UTF-8 in the file. Names compare
// case-insensitively. A key handle remembers the rights it was opened with:
// writing through a handle opened for reading answers ERROR_ACCESS_DENIED.
// Test hooks can make opening a key answer ERROR_ACCESS_DENIED, as a key
// whose security forbids the user does (DenyRegistryAccess).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key names are at most 255 characters, value names 16383.
inline constexpr DWORD kRegMaxKeyNameChars = 255;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Results are the Win32 codes of win_types.h: ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND (no such key or value), ERROR_ACCESS_DENIED,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_MORE_DATA (the buffer
// is too small; the size says what is needed), ERROR_NO_MORE_ITEMS.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);  // all access
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM sam, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);  // all access
LONG RegCloseKey(HKEY key);
// size: in, the buffer's size in bytes; out, the value's size (strings: UTF-16
// with the terminating zero). data may be null to ask for the size only.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
// REG_SZ data is UTF-16; a terminating zero in the data is not stored.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no subkeys (as the NT family does).
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// nameChars: in, the buffer's size in characters; out, the name's length
// without the terminating zero.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWrite);
LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars);

#define RegOpenKeyEx RegOpenKeyExW
#define RegOpenKey RegOpenKeyW
#define RegCreateKeyEx RegCreateKeyExW
#define RegCreateKey RegCreateKeyW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumKey RegEnumKeyW

namespace vx::win32 {

// Where the hive files live (see the file comment). Takes effect for the
// next call; handles stay valid (they name paths, not file contents). An
// empty path goes back to the default.
void SetRegistryDirectory(const std::filesystem::path& dir);
std::filesystem::path RegistryDirectory();

// Access-denied injection: opening or creating the key `path` (a full path
// that begins with the hive name, e.g.
// "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{...}\0001"), or
// any key below it, with rights that include any of `denied` answers
// ERROR_ACCESS_DENIED. Rules stay until cleared.
void DenyRegistryAccess(const std::string& path, REGSAM denied);
void ClearDeniedRegistryAccess();

// The network adapter class key of the NT family, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kNetClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// The hardware id the simulated adapter is installed with.
inline constexpr const char* kSimulatedAdapterHardwareId = "USB\\VID_FFFF&PID_7100";

// One adapter of a lab machine, as its control socket offers it.
struct LabAdapter {
    std::string machineName;    // the lab machine's name
    std::string controlSocket;  // path of its control socket
    std::string mac;            // "02:00:00:00:00:01"
    std::string hardwareId = kSimulatedAdapterHardwareId;
};

// Writes one network-class instance key ("0000", "0001", ...) per adapter
// below kNetClassKey, with "MatchingDeviceId" (the hardware id in lower case,
// as installation writes it), "DriverDesc", "NetworkAddress" (the MAC as 12
// hex digits), "VxLabMachine" and "VxControlSocket". A machine keeps the
// instance key it was given before (found by its "VxLabMachine" value); a new
// one takes the lowest free number. Returns the instance keys, in the order
// of `adapters`. Throws vx::reg::RegistryError when the file cannot be
// written.
std::vector<std::string> WriteLabAdapterClassKeys(const std::vector<LabAdapter>& adapters);

}  // namespace vx::win32
