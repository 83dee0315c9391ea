// UTF-16 and UTF-8 conversions (see utf16_text.h).
#include "platform/win32/utf16_text.h"

namespace vx::win32 {

// Converts between UTF-16 and UTF-8 without failing on bad input. One direction joins surrogate
// pairs and writes one to four bytes for a code point; the other decodes such sequences and splits
// large code points into pairs again. Input that does not decode is carried over instead of being
// dropped. The two pointer helpers let callers pass null as an empty text.
std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
            // then passes over the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+65E5 gives E6 97 A5. An unpaired surrogate also takes this branch.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // The bound is tested before the byte, so a sequence cut off by the end of the text counts as
    // invalid and is not read past.
    auto cont = [&](std::size_t k) {
        return k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
    };
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = b;
        std::size_t n = 1;
        if (b >= 0xC0 && b < 0xE0 && cont(i + 1)) {
            c = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3F);
            n = 2;
        } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
            c = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3F);
            n = 3;
        } else if (b >= 0xF0 && b < 0xF8 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3F);
            n = 4;
        }
        // A byte that starts no valid sequence stands for itself (Latin-1),
        // so a file written in the 8-bit code page still reads.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Undoes the pairing: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give D83D
            // and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // Four bytes can encode more than 0x10FFFF. For F4 90 80 80 the first byte stands for
            // itself, and n = 1 lets the loop look at the other three on their own.
            out += static_cast<char16_t>(b);
            n = 1;
        }
        i += n;
    }
    return out;
}

std::size_t wideLength(const WCHAR* text) {
    std::size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0) ++n;
    }
    return n;
}

// The view borrows the caller's text, which must stay in place while the view is used.
std::u16string_view wideView(const WCHAR* text) {
    return text == nullptr ? std::u16string_view{} : std::u16string_view(text, wideLength(text));
}

}  // namespace vx::win32
