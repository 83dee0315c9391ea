// CString and its printf-style formatter.
#include "platform/mfc/afx_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/win_codepage.h"

namespace {

const char16_t kBlanks[] = u" \t\r\n\v\f";

char16_t fold(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
    return c;
}
char16_t upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    return c;
}

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool inSet(char16_t c, LPCWSTR set) {
    for (; set && *set; ++set)
        if (*set == c) return true;
    return false;
}

}  // namespace

std::u16string AfxFormatV(LPCWSTR format, va_list args) {
    std::u16string out;
    if (!format) return out;
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        ++p;
        if (*p == u'%') {
            out.push_back(u'%');
            continue;
        }
        std::string spec = "%";
        bool left = false;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            if (*p == u'-') left = true;
            spec.push_back(static_cast<char>(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(args, int);
            if (width < 0) {
                left = true;
                spec.push_back('-');
                width = -width;
            }
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            width = 0;
            while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
        }
        if (width >= 0) spec += std::to_string(width);
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
            }
            if (precision >= 0) spec += "." + std::to_string(precision);
        }
        // Length: h (short or 8-bit text), l (32 bits, or wide text), ll/I64 (64 bits).
        enum { None, Short, Long, LongLong } length = None;
        if (*p == u'h') {
            length = Short;
            ++p;
        } else if (*p == u'l') {
            ++p;
            length = Long;
            if (*p == u'l') {
                length = LongLong;
                ++p;
            }
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            length = LongLong;
            p += 3;
        } else if (*p == u'w') {
            length = Long;
            ++p;
        }
        const char16_t conv = *p;
        if (!conv) break;
        char buf[128];
        switch (conv) {
        case u'd':
        case u'i':
            if (length == LongLong) {
                std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), va_arg(args, long long));
            } else {
                int v = va_arg(args, int);
                if (length == Short) v = static_cast<short>(v);
                std::snprintf(buf, sizeof buf, (spec + "d").c_str(), v);
            }
            out += widen(buf);
            break;
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            const char c = static_cast<char>(conv);
            if (length == LongLong) {
                std::snprintf(buf, sizeof buf, (spec + "ll" + c).c_str(), va_arg(args, unsigned long long));
            } else {
                unsigned v = va_arg(args, unsigned);
                if (length == Short) v = static_cast<unsigned short>(v);
                std::snprintf(buf, sizeof buf, (spec + c).c_str(), v);
            }
            out += widen(buf);
            break;
        }
        case u'f':
        case u'e':
        case u'g':
        case u'E':
        case u'G':
            std::snprintf(buf, sizeof buf, (spec + static_cast<char>(conv)).c_str(), va_arg(args, double));
            out += widen(buf);
            break;
        case u'p':
            std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
            out += widen(buf);
            break;
        case u'c':
        case u'C': {
            const int v = va_arg(args, int);
            std::u16string t(1, (conv == u'C' || length == Short) ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                                                 : static_cast<char16_t>(v));
            if (width > 1 && !left) out.append(static_cast<std::size_t>(width - 1), u' ');
            out += t;
            if (width > 1 && left) out.append(static_cast<std::size_t>(width - 1), u' ');
            break;
        }
        case u's':
        case u'S': {
            std::u16string t;
            const bool narrow = conv == u'S' ? length != Long : length == Short;
            if (narrow) {
                const char* s = va_arg(args, const char*);
                t = s ? vx::win32::AnsiToWide(s) : u"(null)";
            } else {
                const char16_t* s = va_arg(args, const char16_t*);
                t = s ? std::u16string(s) : u"(null)";
            }
            if (precision >= 0 && t.size() > static_cast<std::size_t>(precision)) t.resize(static_cast<std::size_t>(precision));
            const std::size_t pad = width > static_cast<int>(t.size()) ? static_cast<std::size_t>(width) - t.size() : 0;
            if (!left) out.append(pad, u' ');
            out += t;
            if (left) out.append(pad, u' ');
            break;
        }
        default:
            out.push_back(u'%');
            out.push_back(conv);
            break;
        }
    }
    return out;
}

CString::CString(LPCWSTR text) : s_(text ? text : u"") {}
CString::CString(LPCWSTR text, int length) {
    if (text && length > 0) s_.assign(text, static_cast<std::size_t>(length));
}
CString::CString(const char* ansi) : s_(ansi ? vx::win32::AnsiToWide(ansi) : std::u16string()) {}
CString::CString(WCHAR ch, int repeat) : s_(static_cast<std::size_t>(std::max(repeat, 0)), ch) {}

CString& CString::operator=(LPCWSTR text) {
    s_ = text ? text : u"";
    return *this;
}
CString& CString::operator=(WCHAR ch) {
    s_.assign(1, ch);
    return *this;
}
CString& CString::operator=(const char* ansi) {
    s_ = ansi ? vx::win32::AnsiToWide(ansi) : std::u16string();
    return *this;
}

int CString::Compare(LPCWSTR other) const {
    const std::u16string o = other ? other : u"";
    return s_ < o ? -1 : (s_ == o ? 0 : 1);
}

int CString::CompareNoCase(LPCWSTR other) const {
    const std::u16string o = other ? other : u"";
    const std::size_t n = std::min(s_.size(), o.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t a = fold(s_[i]);
        const char16_t b = fold(o[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return s_.size() == o.size() ? 0 : (s_.size() < o.size() ? -1 : 1);
}

CString CString::Left(int count) const { return CString(s_.substr(0, static_cast<std::size_t>(std::max(count, 0)))); }
CString CString::Right(int count) const {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), s_.size());
    return CString(s_.substr(s_.size() - n));
}
CString CString::Mid(int first) const {
    first = std::max(first, 0);
    if (static_cast<std::size_t>(first) >= s_.size()) return CString();
    return CString(s_.substr(static_cast<std::size_t>(first)));
}
CString CString::Mid(int first, int count) const {
    first = std::max(first, 0);
    if (static_cast<std::size_t>(first) >= s_.size() || count <= 0) return CString();
    return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Find(WCHAR ch, int start) const {
    if (start < 0 || static_cast<std::size_t>(start) >= s_.size()) return -1;
    const auto at = s_.find(ch, static_cast<std::size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
int CString::Find(LPCWSTR sub, int start) const {
    if (!sub || start < 0 || static_cast<std::size_t>(start) > s_.size()) return -1;
    const auto at = s_.find(sub, static_cast<std::size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
int CString::ReverseFind(WCHAR ch) const {
    const auto at = s_.rfind(ch);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
int CString::FindOneOf(LPCWSTR set) const {
    for (std::size_t i = 0; i < s_.size(); ++i)
        if (inSet(s_[i], set)) return static_cast<int>(i);
    return -1;
}
CString CString::SpanIncluding(LPCWSTR set) const {
    std::size_t i = 0;
    while (i < s_.size() && inSet(s_[i], set)) ++i;
    return Left(static_cast<int>(i));
}
CString CString::SpanExcluding(LPCWSTR set) const {
    std::size_t i = 0;
    while (i < s_.size() && !inSet(s_[i], set)) ++i;
    return Left(static_cast<int>(i));
}

CString& CString::MakeUpper() {
    for (auto& c : s_) c = upper(c);
    return *this;
}
CString& CString::MakeLower() {
    for (auto& c : s_) c = fold(c);
    return *this;
}
CString& CString::MakeReverse() {
    std::reverse(s_.begin(), s_.end());
    return *this;
}
CString& CString::TrimLeft(LPCWSTR set) {
    std::size_t i = 0;
    while (i < s_.size() && inSet(s_[i], set)) ++i;
    s_.erase(0, i);
    return *this;
}
CString& CString::TrimRight(LPCWSTR set) {
    std::size_t n = s_.size();
    while (n > 0 && inSet(s_[n - 1], set)) --n;
    s_.resize(n);
    return *this;
}
CString& CString::TrimLeft() { return TrimLeft(kBlanks); }
CString& CString::TrimRight() { return TrimRight(kBlanks); }
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::TrimLeft(WCHAR ch) {
    const WCHAR set[2] = {ch, 0};
    return TrimLeft(set);
}
CString& CString::TrimRight(WCHAR ch) {
    const WCHAR set[2] = {ch, 0};
    return TrimRight(set);
}
CString& CString::Trim(WCHAR ch) { return TrimRight(ch).TrimLeft(ch); }

int CString::Replace(WCHAR from, WCHAR to) {
    int n = 0;
    for (auto& c : s_)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}
int CString::Replace(LPCWSTR from, LPCWSTR to) {
    if (!from || !*from) return 0;
    const std::u16string f = from;
    const std::u16string t = to ? to : u"";
    int n = 0;
    std::size_t at = 0;
    while ((at = s_.find(f, at)) != std::u16string::npos) {
        s_.replace(at, f.size(), t);
        at += t.size();
        ++n;
    }
    return n;
}
int CString::Remove(WCHAR ch) {
    const auto before = s_.size();
    std::erase(s_, ch);
    return static_cast<int>(before - s_.size());
}
int CString::Insert(int at, WCHAR ch) {
    at = std::clamp(at, 0, GetLength());
    s_.insert(s_.begin() + at, ch);
    return GetLength();
}
int CString::Insert(int at, LPCWSTR text) {
    at = std::clamp(at, 0, GetLength());
    if (text) s_.insert(static_cast<std::size_t>(at), text);
    return GetLength();
}
int CString::Delete(int at, int count) {
    if (at >= 0 && at < GetLength() && count > 0) s_.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    return GetLength();
}

void CString::Format(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}
void CString::AppendFormat(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    s_ += AfxFormatV(format, args);
    va_end(args);
}
void CString::FormatV(LPCWSTR format, va_list args) { s_ = AfxFormatV(format, args); }

LPWSTR CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) s_.resize(static_cast<std::size_t>(minLength));
    return s_.data();
}
LPWSTR CString::GetBufferSetLength(int length) {
    s_.resize(static_cast<std::size_t>(std::max(length, 0)));
    return s_.data();
}
void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        const auto zero = s_.find(u'\0');
        if (zero != std::u16string::npos) s_.resize(zero);
    } else if (static_cast<std::size_t>(newLength) <= s_.size()) {
        s_.resize(static_cast<std::size_t>(newLength));
    }
}
