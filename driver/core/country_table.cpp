// The country table and its lookup.
#include "driver/core/country_table.h"

#include "driver/core/country_table.inc"

USHORT Rf_LookupCountryRegDomain(const UCHAR* country) {
    for (const CountryRegDomain& row : CountryRegDomainTable) {
        // The second byte is read only when the first matched a letter, so a
        // one-character text is never read past its zero.
        if (static_cast<UCHAR>(row.letters[0]) == country[0] &&
            static_cast<UCHAR>(row.letters[1]) == country[1]) {
            return row.code != 0 ? row.code : kDefaultRegDomain;
        }
    }
    return kDefaultRegDomain;
}
