// RegionCountryTable: the region codes the private status OIDs answer as
// two country letters.
#include "driver/oid/oid_private_status.h"

namespace {

// Turns a region code into two ASCII letters packed in one ULONG, by a walk over a constant table.
// The first letter takes bits 8 to 15 and the second the low byte, so region 0x00 gives "US" as
// 0x5553; a code without an entry gives 0.
struct RegionCountry {
    USHORT Region;
    char Letters[2];
};

// The entries fill the fixed size of 75. With fewer, the rest would be zero-filled, with region 0
// and no letters, and would turn the answer for region 0x00 into 0, since the last match wins.
constexpr RegionCountry RegionCountryTable[75] = {
    {0x00, {'U', 'S'}}, {0x10, {'U', 'S'}}, {0x20, {'C', 'A'}}, {0x40, {'J', '1'}}, {0x41, {'J', '2'}},
    {0x49, {'J', '3'}}, {0x21, {'A', 'R'}}, {0x22, {'B', 'R'}}, {0x30, {'E', 'R'}}, {0x31, {'E', 'S'}},
    {0x32, {'F', 'R'}}, {0x33, {'U', 'A'}}, {0x34, {'A', 'T'}}, {0x35, {'C', 'H'}}, {0x36, {'B', 'E'}},
    {0x42, {'A', 'U'}}, {0x43, {'C', 'N'}}, {0x44, {'H', 'K'}}, {0x45, {'K', 'R'}}, {0x46, {'N', 'Z'}},
    {0x47, {'S', 'G'}}, {0x48, {'T', 'W'}}, {0x50, {'I', 'L'}}, {0x51, {'M', 'X'}}, {0x52, {'D', 'K'}},
    {0x53, {'F', 'I'}}, {0x54, {'D', 'E'}}, {0x55, {'G', 'R'}}, {0x56, {'I', 'S'}}, {0x57, {'I', 'E'}},
    {0x58, {'I', 'T'}}, {0x59, {'L', 'U'}}, {0x5A, {'N', 'L'}}, {0x5B, {'N', 'O'}}, {0x5C, {'P', 'T'}},
    {0x5D, {'S', 'E'}}, {0x5E, {'G', 'B'}}, {0x5F, {'B', 'G'}}, {0x60, {'H', 'R'}}, {0x61, {'C', 'Y'}},
    {0x62, {'C', 'Z'}}, {0x63, {'E', 'E'}}, {0x64, {'H', 'U'}}, {0x65, {'L', 'V'}}, {0x66, {'L', 'T'}},
    {0x67, {'P', 'L'}}, {0x68, {'R', 'O'}}, {0x69, {'R', 'U'}}, {0x6A, {'S', 'K'}}, {0x6B, {'S', 'L'}},
    {0x6C, {'T', 'R'}}, {0x6D, {'I', 'N'}}, {0x6E, {'I', 'D'}}, {0x6F, {'M', 'Y'}}, {0x70, {'P', 'H'}},
    {0x71, {'T', 'H'}}, {0x72, {'B', 'H'}}, {0x73, {'E', 'G'}}, {0x74, {'J', 'O'}}, {0x75, {'K', 'W'}},
    {0x76, {'L', 'B'}}, {0x77, {'M', 'A'}}, {0x78, {'O', 'M'}}, {0x79, {'S', 'A'}}, {0x7A, {'Z', 'A'}},
    {0x7B, {'A', 'E'}}, {0x7D, {'C', 'L'}}, {0x7E, {'C', 'O'}}, {0x7F, {'E', 'C'}}, {0x80, {'P', 'E'}},
    {0x81, {'U', 'Y'}}, {0x82, {'V', 'E'}}, {0x83, {'E', '2'}}, {0x84, {'F', '2'}}, {0x85, {'L', 'I'}},
};

}  // namespace

ULONG Oid_RegionCountryLetters(ULONG regionCode) {
    ULONG letters = 0;
    // The entries are not in ascending order (0x49 comes before 0x21), so the whole table is
    // walked. No code appears twice.
    for (const RegionCountry& e : RegionCountryTable)
        if (e.Region == regionCode)
            letters = static_cast<ULONG>(static_cast<UCHAR>(e.Letters[0])) << 8 | static_cast<UCHAR>(e.Letters[1]);
    return letters;
}
