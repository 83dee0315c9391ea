// CString of the MFC stand-in: a UTF-16 string (TCHAR = WCHAR) with the
// operations the utility uses, printf-style formatting with the platform's
// rules (%s is wide text, %S and %hs 8-bit text in the ANSI code page, an
// `l` length is 32 bits, I64 and ll are 64 bits), trimming, searching and a
// writable buffer.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString(LPCWSTR text);  // NOLINT: implicit, as in MFC
    CString(LPCWSTR text, int length);
    CString(const char* ansi);  // converted from the ANSI code page
    CString(WCHAR ch, int repeat = 1);
    CString(const std::u16string& text) : s_(text) {}  // NOLINT
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCWSTR text);
    CString& operator=(WCHAR ch);
    CString& operator=(const char* ansi);

    operator LPCWSTR() const { return s_.c_str(); }  // NOLINT
    LPCWSTR GetString() const { return s_.c_str(); }
    const std::u16string& str() const { return s_; }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    WCHAR GetAt(int i) const { return s_.at(static_cast<std::size_t>(i)); }
    void SetAt(int i, WCHAR ch) { s_.at(static_cast<std::size_t>(i)) = ch; }
    WCHAR operator[](int i) const { return GetAt(i); }

    CString& operator+=(const CString& other) { s_ += other.s_; return *this; }
    CString& operator+=(LPCWSTR text) { if (text) s_ += text; return *this; }
    CString& operator+=(WCHAR ch) { s_.push_back(ch); return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, LPCWSTR b) { CString r(a); r += b; return r; }
    friend CString operator+(LPCWSTR a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, WCHAR b) { CString r(a); r += b; return r; }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.s_ == (b ? b : u""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
    friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

    // <0, 0, >0 as the platform's string comparisons; NoCase folds letters.
    int Compare(LPCWSTR other) const;
    int CompareNoCase(LPCWSTR other) const;

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(WCHAR ch, int start = 0) const;
    int Find(LPCWSTR sub, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(LPCWSTR set) const;
    CString SpanIncluding(LPCWSTR set) const;
    CString SpanExcluding(LPCWSTR set) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    // Blanks are space, tab, CR, LF, VT and FF.
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim();
    CString& TrimLeft(WCHAR ch);
    CString& TrimRight(WCHAR ch);
    CString& Trim(WCHAR ch);
    CString& TrimLeft(LPCWSTR set);
    CString& TrimRight(LPCWSTR set);
    int Replace(WCHAR from, WCHAR to);
    int Replace(LPCWSTR from, LPCWSTR to);
    int Remove(WCHAR ch);
    int Insert(int at, WCHAR ch);
    int Insert(int at, LPCWSTR text);
    int Delete(int at, int count = 1);

    void Format(LPCWSTR format, ...);
    void AppendFormat(LPCWSTR format, ...);
    void FormatV(LPCWSTR format, va_list args);

    // A writable buffer of at least `minLength` characters plus the
    // terminating zero; ReleaseBuffer(-1) takes the length up to the first
    // zero, ReleaseBuffer(n) takes n characters.
    LPWSTR GetBuffer(int minLength = 0);
    LPWSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

private:
    std::u16string s_;
};

// Formats into a new string (the formatter CString::Format uses).
std::u16string AfxFormatV(LPCWSTR format, va_list args);
