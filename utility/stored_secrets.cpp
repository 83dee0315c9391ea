// Stored secrets: protection for the current user, and reading older plain
// values.
#include "utility/stored_secrets.h"

#include <cstring>
#include <vector>

#include "platform/win32/data_protection.h"

namespace vx::utility {

namespace {

// Converts a secret to protected text and back, keeping no state between calls. Protecting passes
// the UTF-16 bytes through CryptProtectData and writes the blob as hex behind this mark; reading
// looks for the mark first and undoes those steps. Both calls forbid a prompt, so they fail where
// Windows would otherwise have to ask the user.
constexpr std::u16string_view kMark = u"PROTECTED:";

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool startsWithFolded(std::u16string_view s, std::u16string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upper(s[i]) != upper(prefix[i])) return false;
    return true;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

bool IsSecretValueName(std::u16string_view name) {
    auto equalFolded = [&](std::u16string_view other) {
        return name.size() == other.size() && startsWithFolded(name, other);
    };
    // WEPKey is matched as a prefix, which covers WEPKey128_2 and also WEPKeyLength, but not
    // WEPDefaultKeyId.
    return equalFolded(u"Dot1xPassword") || equalFolded(u"Dot1xPassphrase") || startsWithFolded(name, u"WEPKey");
}

std::optional<std::u16string> ProtectStoredSecret(const std::u16string& plain) {
    std::vector<BYTE> bytes(plain.size() * 2);
    if (!plain.empty()) std::memcpy(bytes.data(), plain.data(), bytes.size());
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB out{0, nullptr};
    const BOOL ok = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Clears the copy of the secret before the result is examined, so the failure path leaves none
    // in this buffer either.
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!ok) return std::nullopt;
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text(kMark);
    for (DWORD i = 0; i < out.cbData; ++i) {
        text += digits[out.pbData[i] >> 4];
        text += digits[out.pbData[i] & 0xF];
    }
    LocalFree(out.pbData);
    return text;
}

std::u16string UnprotectStoredSecret(const std::u16string& stored) {
    if (!startsWithFolded(stored, kMark)) return stored;  // an older plain value
    const std::u16string_view hex = std::u16string_view(stored).substr(kMark.size());
    // Each byte takes two digits, so an odd count means a damaged value.
    if (hex.size() % 2 != 0) return {};
    std::vector<BYTE> blob(hex.size() / 2);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return {};
        blob[i] = static_cast<BYTE>(hi << 4 | lo);
    }
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    // The size is in bytes and two make one character; an odd last byte would be dropped.
    std::u16string plain(out.cbData / 2, u'\0');
    if (!plain.empty()) std::memcpy(plain.data(), out.pbData, plain.size() * 2);
    // The buffer holds the plain secret, so it is zeroed before it goes back to the heap.
    std::memset(out.pbData, 0, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

}  // namespace vx::utility
