// Hex text, character and registry helpers (see hex_text.h).
#include "utility/hex_text.h"

#include <cstring>

#include "platform/win32/win32_registry.h"

namespace vx::utility {

// Turns bytes into hex text and back, copies text between 8-bit and UTF-16, and reads and writes
// values below HKEY_LOCAL_MACHINE. The hex routines share one digit decoder and one upper-case
// digit table, and they write into buffers whose size the caller has to get right. The two adapter
// readers take their key from the path variable defined here, so it must be set before they are
// called. They fetch the value as UTF-16 text through ReadHklmValue and then parse it as decimal
// or narrow it to bytes.
std::u16string AdapterClassKeyPath;

namespace {

// A text's closing zero also gives -1, so callers can test for a digit first and look for the end
// afterwards.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

int IsHexDigit(char c) { return hexValue(c) >= 0 ? 1 : 0; }

void ByteToHex(std::uint8_t value, char* output) {
    output[0] = kDigits[value >> 4];
    output[1] = kDigits[value & 0x0F];
    output[2] = 0;
}

int BytesToHexText(const std::uint8_t* bytes, char* output, std::size_t count, int blanks) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The blank goes in front of the second and later bytes, so none trails: 0A FF takes five
        // characters, six with the zero.
        if (blanks && i > 0) output[at++] = ' ';
        output[at++] = kDigits[bytes[i] >> 4];
        output[at++] = kDigits[bytes[i] & 0x0F];
    }
    output[at] = 0;
    return 1;
}

int BytesToSpacedHex(const std::uint8_t* bytes, char* output, std::size_t count) {
    return BytesToHexText(bytes, output, count, 1);
}

int HexTextToInt(const char* text) {
    std::uint32_t value = 0;
    for (; *text != 0; ++text) {
        const int digit = hexValue(*text);
        if (digit < 0) return -1;
        // Each digit moves the earlier ones up four bits: "30" gives 3, then 3 * 16 + 0 = 48. From
        // the ninth digit on, the oldest digits are shifted out.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(value);
}

int ParseHexBytes(const char* text, std::uint8_t* output, std::size_t maximum) {
    if (maximum > 0) std::memset(output, 0, maximum);
    std::size_t made = 0;
    int pending = -1;  // a first digit waiting for its second
    for (;; ++text) {
        const char c = *text;
        const int digit = hexValue(c);
        if (digit >= 0) {
            if (pending < 0) {
                // A first digit is accepted only while a byte is still free. Both writes below
                // rely on this and need no bounds check of their own.
                if (made >= maximum) break;
                pending = digit;
            } else {
                output[made++] = static_cast<std::uint8_t>((pending << 4) | digit);
                pending = -1;
            }
            continue;
        }
        // The closing zero is handled like a separator first, so that "123" gives 12 from the pair
        // and then 03 from the lone digit before the loop ends.
        if (c == ' ' || c == '\t' || c == 0) {
            if (pending >= 0) {
                output[made++] = static_cast<std::uint8_t>(pending);
                pending = -1;
            }
            if (c == 0) break;
            continue;
        }
        break;  // any other character ends the text; a lone digit is dropped
    }
    return 1;
}

void BitsToText(unsigned value, int n, char* output) {
    if (n < 1 || n > 16) {
        output[0] = 0;
        return;
    }
    // For n = 3 and value 5 the shifts are 2, 1 and 0, giving "101". Bits above the low n are
    // ignored.
    for (int i = 0; i < n; ++i) output[i] = (value >> (n - 1 - i)) & 1 ? '1' : '0';
    output[n] = 0;
}

void ReadBracketNumber(const char* text, char* output) {
    // Five bytes include the zero, so the output is a complete text on each path out of here.
    std::memcpy(output, "0000", 5);
    const char* close = std::strchr(text, ']');
    if (close == nullptr) return;
    int slot = 3;
    // Walks left from the bracket while filling slots from the right: "[12]" puts 2 in slot 3 and
    // 1 in slot 2, then stops at the '['. The test against text keeps it from reading before the
    // start.
    for (const char* p = close; p > text && slot >= 0; --slot) {
        --p;
        if (*p < '0' || *p > '9') break;
        output[slot] = *p;
    }
}

void CopyAnsiToWide(const char* text, WCHAR* output, std::size_t outputChars) {
    if (outputChars == 0) return;
    std::size_t i = 0;
    // The test on i + 1 keeps one unit free for the zero. Going through unsigned char makes byte
    // E9 the unit 00E9 even where char is signed.
    for (; text[i] != 0 && i + 1 < outputChars; ++i)
        output[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    output[i] = 0;
}

void CopyWideToAnsi(const WCHAR* text, char* output, std::size_t outputBytes) {
    if (outputBytes == 0) return;
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < outputBytes; ++i) output[i] = static_cast<char>(text[i] & 0xFF);
    output[i] = 0;
}

int ReadHklmValue(const WCHAR* subkeyPath, const WCHAR* valueName, std::uint8_t* data, DWORD* size) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    // The value's type is not asked for, so the bytes arrive as stored, whatever their type.
    const LONG rc = RegQueryValueExW(key, valueName, nullptr, nullptr, data, size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : -1;
}

int WriteHklmValue(const WCHAR* subkeyPath, const WCHAR* valueName, const WCHAR* text) {
    HKEY key = nullptr;
    // Opening does not create a key, so a missing one gives -1 as well.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkeyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return -1;
    std::size_t chars = 0;
    while (text[chars] != 0) ++chars;
    // The size is in bytes and counts the zero: "-12" is four units, eight bytes.
    const LONG rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                   static_cast<DWORD>((chars + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : -1;
}

std::u16string AdapterClassKeyFor(const std::u16string& instanceKey, bool windows95) {
    return (windows95 ? std::u16string(u"System\\CurrentControlSet\\Services\\Class\\Net\\")
                      : std::u16string(
                            u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\")) +
           instanceKey;
}

namespace {

// The value as UTF-16 text of at most 255 characters (512 bytes with the
// zero); false when it cannot be read.
bool readAdapterText(const WCHAR* valueName, WCHAR (&text)[256]) {
    // One unit is held back from the read. With the buffer zeroed first, the text stays terminated
    // even if the stored value has no zero of its own.
    DWORD size = sizeof text - sizeof(WCHAR);
    std::memset(text, 0, sizeof text);
    return ReadHklmValue(AdapterClassKeyPath.c_str(), valueName, reinterpret_cast<std::uint8_t*>(text), &size) == 0;
}

}  // namespace

int ReadAdapterRegInt(const WCHAR* valueName, int* value) {
    WCHAR text[256];
    *value = 0;
    if (!readAdapterText(valueName, text)) return 0;
    // Decimal, as the C library's reader takes it: blanks, a sign, digits.
    std::size_t i = 0;
    while (text[i] == u' ' || text[i] == u'\t') ++i;
    const bool negative = text[i] == u'-';
    if (text[i] == u'-' || text[i] == u'+') ++i;
    // Unsigned, so that a number too large wraps instead of overflowing a signed int. Text without
    // digits leaves 0 and still counts as read.
    std::uint32_t n = 0;
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i) n = n * 10 + static_cast<std::uint32_t>(text[i] - u'0');
    *value = static_cast<int>(negative ? 0u - n : n);
    return 1;
}

int ReadAdapterRegString(const WCHAR* valueName, char* output, std::size_t outputBytes) {
    WCHAR text[256];
    // Cleared before the read, so a failure leaves an empty text and not the caller's old one.
    if (outputBytes > 0) output[0] = 0;
    if (!readAdapterText(valueName, text)) return 0;
    CopyWideToAnsi(text, output, outputBytes);
    return 1;
}

}  // namespace vx::utility
