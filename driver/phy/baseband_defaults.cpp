// Baseband defaults (every baseband control register's value before the
// first RF front-end programming) and the region tweaks after a tuning.
#include "driver/phy/baseband_defaults.h"

#include <cstddef>

#include "driver/core/command_pipe.h"
#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"

namespace {

// Two entry points write baseband registers through Hw_WriteRegister, each between a pair of
// Rf_PhyRegHook calls. The first sends two constant tables in row order, with a write of 0x274
// between them that depends on the configuration word. The second picks one of three branches by
// region code, then narrows by RfType. The included tables are arrays of this struct, so it has to
// be declared ahead of them.
struct BasebandDefault {
    USHORT Register;
    UCHAR Value;
};

#include "driver/phy/baseband_defaults.inc"

constexpr ULONG kConfigWordRegister = 0x904;
constexpr ULONG kConfigWord274Bit = 1u << 13;
constexpr ULONG kPowerCalWordRegister = 0x94A;
constexpr ULONG kRegister274 = 0x274;

constexpr ULONG kRegister10 = 0x10;
constexpr ULONG kRegister10Bit6 = 0x40;
constexpr ULONG kPowerCalRegister = 0xBC;
constexpr ULONG kType13RegionWord = 0x28252D;
constexpr UCHAR kType13RegionWordWidth = 24;

// N is deduced from the array itself, so a row added to a table is written without a count to
// update.
template <std::size_t N>
void writeAll(AdapterContext* adapter, const BasebandDefault (&table)[N]) {
    for (const BasebandDefault& d : table) Hw_WriteRegister(adapter, d.Register, d.Value);
}

bool isChannel14Region(ULONG code) { return code == 0x40 || code == 0x41 || code == 0x49; }
bool isMirrorApRegion(ULONG code) { return code == 0x74 || code == 0x9F || code == 0xCF; }

// Reads, changes and writes back, so the other bits survive: 0x81 becomes 0xC1 when setting and
// 0xC1 becomes 0x81 when clearing.
void setRegister10Bit6(AdapterContext* adapter, bool set) {
    ULONG value = 0;
    Hw_ReadRegister(adapter, kRegister10, &value);
    value = set ? (value | kRegister10Bit6) : (value & ~kRegister10Bit6);
    Hw_WriteRegister(adapter, kRegister10, value);
}

// Nothing here restores the former serial width, so it stays at 24 afterwards.
void writeType13RegionWord(AdapterContext* adapter) {
    // The word is 24 bits wide, the width every type-13 tuning uses.
    adapter->RfSerialWidth = kType13RegionWordWidth;
    Hw_WriteRfSerial(adapter, kType13RegionWord);
}

}  // namespace

void Rf_InitBasebandDefaults(AdapterContext* adapter) {
    Rf_PhyRegHook(adapter);
    writeAll(adapter, kBasebandDefaultsBefore274);
    // Starts at 0 so that a read that delivers nothing skips the 0x274 write.
    ULONG configWord = 0;
    Hw_ReadRegister(adapter, kConfigWordRegister, &configWord);
    if (configWord & kConfigWord274Bit) {
        ULONG powerCalWord = 0;
        Hw_ReadRegister(adapter, kPowerCalWordRegister, &powerCalWord);
        // The shift drops the byte at 0x94A and leaves bytes 0x94B to 0x94D: 0x44332211 is written
        // as 0x443322.
        Hw_WriteRegister(adapter, kRegister274, powerCalWord >> 8);
    }
    writeAll(adapter, kBasebandDefaultsAfter274);
    Rf_PhyRegHook(adapter);
}

void Rf_ApplyRegionTweak(AdapterContext* adapter, ULONG code) {
    Rf_PhyRegHook(adapter);
    if (isChannel14Region(code)) {
        setRegister10Bit6(adapter, true);
        ULONG type = adapter->RfType;
        if (type == 13) {
            Hw_WriteRegister(adapter, kPowerCalRegister, 0x18);
            writeType13RegionWord(adapter);
        } else if (type == 4 || type == 5 || type == 6 || type == 10 || type == 12) {
            // Types outside this list, such as 7, get only the bit in 0x10.
            Hw_WriteRegister(adapter, kPowerCalRegister, 0x18);
        }
    } else if (isMirrorApRegion(code)) {
        // This branch leaves 0x10 alone, so bit 6 stays as an earlier call left it.
        if (adapter->MirrorApStarted) Hw_WriteRegister(adapter, kPowerCalRegister, 0x15);
    } else {
        // Code 0 and every unlisted code land here, which undoes the bit a channel 14 region set
        // before.
        setRegister10Bit6(adapter, false);
        if (adapter->RfType == 13) writeType13RegionWord(adapter);
    }
    Rf_PhyRegHook(adapter);
}
