// Lookups in the regulatory region table.
#include "driver/phy/regulatory_tables.h"

namespace {

const RegionEntry* findRegion(USHORT code) {
    for (const RegionEntry& entry : kRegionTable)
        if (static_cast<USHORT>(entry.Code & 0xFFFF) == code) return &entry;
    return nullptr;
}

}  // namespace

const RegionEntry& Rf_FindRegionEntry(USHORT code) {
    const RegionEntry* entry = findRegion(code);
    // An unlisted code returns the same reference as entry 0's own code, so a caller that must
    // tell the two apart has to ask Rf_IsKnownRegion.
    return entry ? *entry : kRegionTable[0];
}

bool Rf_IsKnownRegion(USHORT code) { return findRegion(code) != nullptr; }
