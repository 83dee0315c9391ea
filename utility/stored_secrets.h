// The protected form of the secrets the utility stores (the WEP keys, the
// WPA passphrase and the 802.1X password): the text's UTF-16 bytes
// protected for the current user with CryptProtectData, stored as
// "PROTECTED:" followed by the blob in upper-case hex. A stored text without
// that mark is an older plain value and reads as it stands; a marked value
// that does not unprotect (altered, or another user's) reads as empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::utility {

// Whether the store keeps this value protected: "Dot1xPassword",
// "Dot1xPassphrase" and every "WEPKey..." value (case-insensitive).
bool IsSecretValueName(std::u16string_view name);
// Nothing when protection failed (the caller then writes nothing).
std::optional<std::u16string> ProtectStoredSecret(const std::u16string& plain);
std::u16string UnprotectStoredSecret(const std::u16string& stored);

}  // namespace vx::utility
