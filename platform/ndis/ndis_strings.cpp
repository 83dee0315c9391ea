// Counted strings: initialisation and the 8-bit / UTF-16 conversions. Text
// is converted as Latin-1; characters beyond it become '?'. A conversion
// into a caller's buffer that does not fit fails and writes nothing.
#include <cstring>

#include "platform/ndis/ndis_internal.h"

namespace vx::ndis::detail {

// Length counts bytes, so it is halved to get characters, and zeros inside the string are kept. A
// null string or buffer yields an empty result with *ok true; *ok turns false only when a
// character had to become '?'. ok itself may be null.
std::string narrow(const UNICODE_STRING* s, bool* ok) {
    std::string out;
    bool fine = true;
    if (s && s->Buffer) {
        std::size_t n = s->Length / sizeof(WCHAR);
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            char16_t ch = s->Buffer[i];
            if (ch > 0xFF) {
                fine = false;
                out.push_back('?');
            } else {
                out.push_back(static_cast<char>(ch));
            }
        }
    }
    if (ok) *ok = fine;
    return out;
}

}  // namespace vx::ndis::detail

// Copies nothing: dest points into source, which has to stay alive and is not to be passed to
// RtlFreeUnicodeString.
void RtlInitUnicodeString(UNICODE_STRING* dest, const WCHAR* source) {
    dest->Buffer = const_cast<WCHAR*>(source);
    if (!source) {
        dest->Length = dest->MaximumLength = 0;
        return;
    }
    std::size_t n = 0;
    while (source[n]) ++n;
    // Keeps both byte counts within a USHORT: 0x7FFE characters give a Length of 0xFFFC and a
    // MaximumLength of 0xFFFE. Longer text is cut in Length only.
    if (n > 0x7FFE) n = 0x7FFE;
    dest->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    dest->MaximumLength = static_cast<USHORT>(dest->Length + sizeof(WCHAR));
}

void RtlInitAnsiString(ANSI_STRING* dest, const char* source) {
    dest->Buffer = const_cast<char*>(source);
    if (!source) {
        dest->Length = dest->MaximumLength = 0;
        return;
    }
    std::size_t n = std::strlen(source);
    // Leaves room for the zero: MaximumLength then reaches 0xFFFF at most.
    if (n > 0xFFFE) n = 0xFFFE;
    dest->Length = static_cast<USHORT>(n);
    dest->MaximumLength = static_cast<USHORT>(n + 1);
}

// Either allocates the target or fills the caller's buffer, whose MaximumLength has to cover the
// terminating zero: "abc" needs 4 bytes and ends with Length 3. The size is checked before any
// write, so a failure leaves dest as it was.
NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* dest, const UNICODE_STRING* source,
                                      BOOLEAN allocate) {
    std::size_t n = source->Length / sizeof(WCHAR);
    std::size_t need = n + 1;  // with the terminating zero
    if (need > 0xFFFF) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        void* p = vx::Kx_Machine().poolAllocate(need, 0x536C7452);  // "RtlS"
        if (!p) return STATUS_INSUFFICIENT_RESOURCES;
        dest->Buffer = static_cast<char*>(p);
        // RtlFreeAnsiString passes this value back to poolFree as the block size, so it has to
        // stay unchanged until then.
        dest->MaximumLength = static_cast<USHORT>(need);
    } else if (!dest->Buffer || need > dest->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char16_t ch = source->Buffer[i];
        dest->Buffer[i] = ch > 0xFF ? '?' : static_cast<char>(ch);
    }
    dest->Buffer[n] = 0;
    dest->Length = static_cast<USHORT>(n);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* dest, const ANSI_STRING* source,
                                      BOOLEAN allocate) {
    std::size_t n = source->Length;
    std::size_t need = (n + 1) * sizeof(WCHAR);
    // The limit is on bytes: 0x7FFE characters need 0xFFFE and pass, 0x7FFF need 0x10000 and are
    // refused.
    if (need > 0xFFFF) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        void* p = vx::Kx_Machine().poolAllocate(need, 0x556C7452);  // "RtlU"
        if (!p) return STATUS_INSUFFICIENT_RESOURCES;
        dest->Buffer = static_cast<WCHAR*>(p);
        dest->MaximumLength = static_cast<USHORT>(need);
    } else if (!dest->Buffer || need > dest->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (std::size_t i = 0; i < n; ++i)
        dest->Buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(source->Buffer[i]));
    dest->Buffer[n] = 0;
    dest->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// Meant for strings whose buffer came from the allocating conversion, as the tag has to match.
// Clearing the fields makes a repeated call skip the pool.
void RtlFreeAnsiString(ANSI_STRING* s) {
    if (s->Buffer) vx::Kx_Machine().poolFree(s->Buffer, s->MaximumLength, 0x536C7452);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// Counterpart for RtlAnsiStringToUnicodeString, with that function's own tag; MaximumLength is
// again the allocated size in bytes.
void RtlFreeUnicodeString(UNICODE_STRING* s) {
    if (s->Buffer) vx::Kx_Machine().poolFree(s->Buffer, s->MaximumLength, 0x556C7452);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}
