// UTF-16 to and from the fixed ANSI code page (ISO-8859-1) and UTF-8.
#include "platform/win32/win_codepage.h"

#include <vector>

namespace vx::win32 {
namespace {

// Text is converted whole, in memory, by two loops: decode widens bytes and encode narrows UTF-16
// units, and both treat a code page other than CP_UTF8 as the one-byte page. The string helpers
// call them directly. The two platform-style functions first check the source pointer and the
// page, copy the source, convert it, and look at the destination size last. No state is kept
// between calls, so a character split over two calls is not joined. A broken UTF-8 sequence gives
// U+FFFD for its first byte, and decoding resumes at the next byte.
std::u16string decode(UINT cp, const std::string& in) {
    std::u16string out;
    if (cp != CP_UTF8) {
        for (unsigned char c : in) out.push_back(static_cast<char16_t>(c));
        return out;
    }
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // Stays U+FFFD when no branch sets it, as for a stray continuation byte.
        char32_t cpv = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cpv = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > in.size()) {
                len = 1;
            } else {
                // Keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
                // 0x0F, so v goes 0x2, 0x82, 0x20AC.
                char32_t v = c & (0xFF >> (len + 1));
                bool ok = true;
                for (std::size_t k = 1; k < len; ++k) {
                    const unsigned char d = static_cast<unsigned char>(in[i + k]);
                    if ((d & 0xC0) != 0x80) ok = false;
                    v = (v << 6) | (d & 0x3F);
                }
                // Falling back to one byte lets the bytes after a bad lead be read again: C3 41
                // gives U+FFFD and then 'A'.
                if (ok) cpv = v;
                else len = 1;
            }
        }
        if (cpv >= 0x10000 && cpv <= 0x10FFFF) {
            cpv -= 0x10000;
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (cpv >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cpv & 0x3FF)));
        } else {
            // A four-byte value above U+10FFFF also lands here and becomes U+FFFD.
            out.push_back(static_cast<char16_t>(cpv > 0xFFFF ? 0xFFFD : cpv));
        }
        i += len;
    }
    return out;
}

// Sets lossy to true but does not clear it, so the caller must start it at false.
std::string encode(UINT cp, const std::u16string& in, char fallback, bool* lossy) {
    std::string out;
    if (cp != CP_UTF8) {
        for (char16_t c : in) {
            if (c <= 0xFF) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back(fallback);
                if (lossy) *lossy = true;
            }
        }
        return out;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t v = in[i];
        if (v >= 0xD800 && v <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600; the second unit is then
            // skipped.
            v = 0x10000 + ((v - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        if (v < 0x80) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (v >> 18)));
            out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
    return out;
}

bool known(UINT cp) { return cp == CP_ACP || cp == kAnsiCodePage || cp == CP_UTF8; }

}  // namespace

std::u16string AnsiToWide(const std::string& text) { return decode(CP_ACP, text); }
std::string WideToAnsi(const std::u16string& text, bool* lossy) {
    if (lossy) *lossy = false;
    return encode(CP_ACP, text, '?', lossy);
}
std::u16string Utf8ToWide(const std::string& text) { return decode(CP_UTF8, text); }
std::string WideToUtf8(const std::u16string& text) { return encode(CP_UTF8, text, '?', nullptr); }

}  // namespace vx::win32

UINT GetACP() { return kAnsiCodePage; }

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    if (!src || !vx::win32::known(codePage)) return 0;
    // The constructor stops before the terminating zero, so it is put back to be converted and
    // counted.
    std::string in = srcLen < 0 ? std::string(src) + std::string(1, '\0') : std::string(src, static_cast<std::size_t>(srcLen));
    const std::u16string out = vx::win32::decode(codePage, in);
    // Comes before the check of dst, so a size query may pass a null buffer.
    if (dstLen == 0) return static_cast<int>(out.size());
    if (!dst || static_cast<int>(out.size()) > dstLen) return 0;  // the buffer is too small
    std::copy(out.begin(), out.end(), dst);
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        BOOL* usedDefault) {
    if (!src || !vx::win32::known(codePage)) return 0;
    std::u16string in = srcLen < 0 ? std::u16string(src) + std::u16string(1, u'\0')
                                   : std::u16string(src, static_cast<std::size_t>(srcLen));
    bool lossy = false;
    const std::string out = vx::win32::encode(codePage, in, defaultChar ? *defaultChar : '?', &lossy);
    // Written before the size checks, so a size query also reports whether a character would be
    // lost.
    if (usedDefault) *usedDefault = lossy ? TRUE : FALSE;
    if (dstLen == 0) return static_cast<int>(out.size());
    if (!dst || static_cast<int>(out.size()) > dstLen) return 0;
    std::copy(out.begin(), out.end(), dst);
    return static_cast<int>(out.size());
}
