// Two-letter country codes and the regulatory-domain code each stands for,
// and the lookup that turns the registry's Country into a region code.
#pragma once

#include <cstddef>

#include "platform/kernel/kernel.h"

constexpr std::size_t kCountryRegDomainCount = 240;
// Region code of a country without a row of its own (and of rows whose code
// byte is 0).
constexpr USHORT kDefaultRegDomain = 0x10;

struct CountryRegDomain {
    char letters[3];  // two ASCII letters and a zero byte
    UCHAR code;       // regulatory-domain code
};

extern const CountryRegDomain CountryRegDomainTable[kCountryRegDomainCount];

// The code of the first row whose two letters equal the first two bytes of
// `country` (case-sensitive); kDefaultRegDomain when that code is 0 or no row
// matches. `country` is zero-terminated, or at least two bytes long.
USHORT Rf_LookupCountryRegDomain(const UCHAR* country);
