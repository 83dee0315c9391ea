// Per-user protection of stored secrets: CryptProtectData and
// CryptUnprotectData of the Win32 stand-in.
//
// A protected blob is AES-256-GCM under a random 32-byte key of the user's
// own: "VXP1", a random 12-byte nonce, the cipher text and the 16-byte tag;
// the magic and the optional entropy are authenticated with it. Any change
// to the blob, another key or other entropy makes CryptUnprotectData fail.
//
// The key lives in a file only its owner may read (mode 0600): the file set
// by SetProtectionKeyFile, else the environment variable VX_WIN32_KEY_FILE,
// else user.key in the registry directory. It is made on first use (created
// exclusively and linked into place, so two processes starting together
// agree on one key). A key file that is a symbolic link, belongs to another
// user, is readable or writable by group or others, or is not 32 bytes long
// is refused, and the calls fail.
//
// What this protects against: the stored secrets being read from the
// registry file by someone who has that file (a copy, a backup, a listing of
// it) but not the user's key file, and a stored value being altered or
// swapped undetected. What it does not protect against: anyone who can read
// the user's files or run code as the user (the key file is as readable to
// them as the registry), nor the loss of the key file (the secrets are then
// gone).
#pragma once

#include <filesystem>

#include "platform/win32/local_memory.h"
#include "platform/win32/win_types.h"

struct DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = DATA_BLOB;
struct CRYPTPROTECT_PROMPTSTRUCT;

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// out->pbData is allocated with LocalAlloc; the caller frees it with
// LocalFree. The description is not kept: CryptUnprotectData returns an empty
// one. Both return FALSE (and leave *out empty) on failure.
BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, void* reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out);
BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, void* reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out);

namespace vx::win32 {

// An empty path goes back to the default.
void SetProtectionKeyFile(const std::filesystem::path& file);
std::filesystem::path ProtectionKeyFile();

}  // namespace vx::win32
