// Private-profile reads (see private_profile.h): decoding the file and
// finding a section's key.
#include "platform/win32/private_profile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/utf16_text.h"

namespace {

using vx::win32::utf16ToUtf8;
using vx::win32::utf8ToUtf16;
using vx::win32::wideView;

// Answers profile queries by loading the whole file, decoding it to UTF-16, parsing it into
// sections with their entries and searching those lists. GetPrivateProfileStringW runs this chain
// and picks a value, the default or a name list; GetPrivateProfileIntW calls it and converts the
// text. A file that cannot be read is handled as one without sections, so callers get the default
// or an empty list. Nothing is shared between calls. The limit here is 4 MiB.
constexpr std::size_t kMaxProfileFile = 4u << 20;

struct Entry {
    std::u16string key, value;
};
// Sections and entries stay in file order with duplicates kept; the searches rely on that order to
// let the first of two equal names win.
struct Section {
    std::u16string name;
    std::vector<Entry> entries;
};

std::optional<std::u16string> readFileText(LPCWSTR fileName) {
    std::string path = utf16ToUtf8(wideView(fileName));
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    // The last block is usually short: read then fails but gcount is above 0, so its bytes still
    // count. A file of 10000 bytes arrives as 8192 and then 1808.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // A file above the limit is given up as a whole and treated like an unreadable one, not
        // cut.
        if (bytes.size() > kMaxProfileFile) return std::nullopt;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u16string text;
    if (bytes.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        // Both bytes of a pair must be present, so an odd last byte is dropped. After the mark FF
        // FE, the bytes 41 00 give the letter A.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]));
    } else if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        text = utf8ToUtf16(std::string_view(bytes).substr(3));
    } else {
        for (unsigned char c : bytes) text += static_cast<char16_t>(c);
    }
    return text;
}

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string trim(std::u16string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return std::u16string(s.substr(a, b - a));
}

// Folds the letters a to z and nothing else, so names that differ in the case of an accented
// letter are different names.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::vector<Section> parse(const std::u16string& text) {
    std::vector<Section> sections;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Either character ends a line. A CR LF pair therefore yields one extra empty line between
        // the two, which is skipped below.
        std::size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string line = trim(std::u16string_view(text).substr(pos, end - pos));
        pos = end + 1;
        // A semicolon starts a comment at the beginning of a line; in "k=1;x" it is part of the
        // value.
        if (line.empty() || line[0] == u';') continue;
        if (line[0] == u'[') {
            // Without a closing bracket the rest of the line is the name, and text after the
            // bracket is ignored. For "[One]" close is 4, so 3 characters are taken from position
            // 1.
            const std::size_t close = line.find(u']');
            sections.push_back(Section{trim(std::u16string_view(line).substr(
                                           1, (close == std::u16string::npos ? line.size() : close) - 1)),
                                       {}});
            continue;
        }
        if (sections.empty()) continue;  // lines before the first section belong to none
        const std::size_t eq = line.find(u'=');
        Entry e;
        // A line without '=' is kept as a key with an empty value, so it shows up in key lists and
        // is found by name.
        if (eq == std::u16string::npos) {
            e.key = line;
        } else {
            // The first '=' divides the line: "a=b=c" gives the key a and the value b=c.
            e.key = trim(std::u16string_view(line).substr(0, eq));
            e.value = trim(std::u16string_view(line).substr(eq + 1));
            // Runs after the trim, so blanks inside the quotes survive. The length test keeps a
            // lone quote character from counting as both ends of a pair.
            if (e.value.size() >= 2 && (e.value.front() == u'"' || e.value.front() == u'\'') &&
                e.value.back() == e.value.front())
                e.value = e.value.substr(1, e.value.size() - 2);
        }
        sections.back().entries.push_back(std::move(e));
    }
    return sections;
}

// The result points into the vector, so it is good only as long as the caller keeps that vector
// unchanged.
const Section* findSection(const std::vector<Section>& sections, std::u16string_view name) {
    for (const Section& s : sections)
        if (sameName(s.name, name)) return &s;
    return nullptr;
}

const Entry* findEntry(const Section& section, std::u16string_view key) {
    for (const Entry& e : section.entries)
        if (sameName(e.key, key)) return &e;
    return nullptr;
}

DWORD copyCut(std::u16string_view text, LPWSTR out, DWORD size) {
    // The size must be at least 1, or size - 1 would wrap around; GetPrivateProfileStringW returns
    // early for 0. With size 4, "100% %s" is cut to "100".
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

// A list of zero-terminated names ended by one more zero.
DWORD copyList(const std::vector<std::u16string>& names, LPWSTR out, DWORD size) {
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    std::size_t at = 0;
    for (const std::u16string& name : names) {
        if (at + name.size() + 1 > size - 1) {
            // Cut short: what fits, then the two zeros.
            const std::size_t room = size - 2 - at;
            std::copy_n(name.begin(), std::min(room, name.size()), out + at);
            out[size - 2] = 0;
            out[size - 1] = 0;
            return size - 2;
        }
        std::copy(name.begin(), name.end(), out + at);
        at += name.size();
        out[at++] = 0;
    }
    out[at] = 0;
    // An empty list still ends in two zeros, so a caller that walks the names up to an empty one
    // stops at once. The size is at least 2 here.
    if (at == 0) out[1] = 0;
    return static_cast<DWORD>(at);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR out, DWORD size,
                               LPCWSTR fileName) {
    if (out == nullptr || size == 0) return 0;
    const std::optional<std::u16string> text = readFileText(fileName);
    const std::vector<Section> sections = text ? parse(*text) : std::vector<Section>{};
    if (section == nullptr) {
        std::vector<std::u16string> names;
        for (const Section& s : sections) names.push_back(s.name);
        return copyList(names, out, size);
    }
    const Section* s = findSection(sections, wideView(section));
    // A section that does not exist gives the same empty list as a section without keys.
    if (key == nullptr) {
        std::vector<std::u16string> names;
        if (s != nullptr)
            for (const Entry& e : s->entries) names.push_back(e.key);
        return copyList(names, out, size);
    }
    if (s != nullptr) {
        // A key that is present with an empty value returns 0 characters here; the default is for
        // a missing key.
        if (const Entry* e = findEntry(*s, wideView(key)); e != nullptr) return copyCut(e->value, out, size);
    }
    std::u16string_view fallback = wideView(defaultText);
    while (!fallback.empty() && blank(fallback.back())) fallback.remove_suffix(1);
    return copyCut(fallback, out, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
    // A default that no value can have tells "missing" from "present".
    const char16_t missing[] = u"\x1\x2missing";
    WCHAR buffer[64];
    GetPrivateProfileStringW(section, key, missing, buffer, 64, fileName);
    const std::u16string_view value = wideView(buffer);
    if (value == std::u16string_view(missing)) return static_cast<UINT>(defaultValue);
    std::size_t i = 0;
    while (i < value.size() && blank(value[i])) ++i;
    bool negative = false;
    // Steps over the sign whichever it is and remembers whether it was a minus.
    if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
    // Stops at the first character that is no digit, so "40ms" gives 40 and "abc" gives 0. The
    // arithmetic is unsigned, so a number too large for 32 bits wraps around.
    std::uint32_t n = 0;
    while (i < value.size() && value[i] >= u'0' && value[i] <= u'9') n = n * 10 + (value[i++] - u'0');
    // For -105 this is 0 - 105 = 4294967191, which a caller reading an int sees as -105.
    return negative ? static_cast<UINT>(0u - n) : static_cast<UINT>(n);
}
