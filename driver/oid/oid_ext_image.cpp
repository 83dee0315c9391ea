// The configuration extension commands that write the access point's SSID
// (144), passphrase (147) and BSSID (149) into the configuration image's
// access-point string area, and the reload of the image window and the
// calibration (131). The string area is loaded into the window registers
// 0x900 onwards, byte k of the area in register 0x900 + (k & ~3) at bit
// 8 x (k & 3), edited there and stored back; the normal image words are
// loaded back before the command ends.
#include <algorithm>
#include <cstring>

#include "driver/core/eeprom_controller.h"
#include "driver/core/register_access.h"
#include "driver/oid/oid_ext_config.h"
#include "driver/phy/calibration_data.h"

namespace {

constexpr ULONG kWindow = 0x900;
constexpr ULONG kWindowHigh = 0x940;
constexpr ULONG kWindowSecond = 0x904;
constexpr USHORT kOldImageVersion = 0x4301;
constexpr USHORT kImageWords = 0x17;
constexpr USHORT kImageCount = 0x7E;
constexpr ULONG kSsidAt = 0;
constexpr ULONG kPassphraseAt = 33;
constexpr ULONG kBssidAt = 98;
constexpr ULONG kBcdDeviceOffset = 12;

ULONG readRegister(AdapterContext* a, ULONG reg) {
    ULONG v = 0;
    Hw_ReadRegister(a, reg, &v);
    return v;
}

// Writes `count` bytes at area byte `at`; a register is read first only
// when the bytes leave part of it to a neighbour.
void writeArea(AdapterContext* a, ULONG at, const UCHAR* bytes, ULONG count) {
    ULONG k = at;
    const ULONG end = at + count;
    while (k < end) {
        const ULONG reg = kWindow + (k & ~3u);
        const ULONG first = k & 3u;
        const ULONG last = std::min<ULONG>(4, end - (k & ~3u));
        ULONG value = (first == 0 && last == 4) ? 0 : readRegister(a, reg);
        for (ULONG b = first; b < last; ++b) {
            value &= ~(0xFFu << (8 * b));
            value |= static_cast<ULONG>(bytes[(k & ~3u) + b - at]) << (8 * b);
        }
        Hw_WriteRegister(a, reg, value);
        k = (k & ~3u) + 4;
    }
}

// The field of the command, checked against the record; false writes
// nothing.
bool writeField(AdapterContext* a, const ExtRecord& x) {
    UCHAR field[1 + 64] = {};
    switch (x.Code) {
        case 144: {
            if (x.DataLength() < 4) return false;
            const ULONG claimed = x.U32(8) & 0xFF;
            const ULONG n = std::min<ULONG>(claimed, 32);
            if (x.Usable() < 12 + n) return false;
            field[0] = static_cast<UCHAR>(claimed);
            std::memcpy(field + 1, x.Bytes + 12, n);
            writeArea(a, kSsidAt, field, 1 + n);
            return true;
        }
        case 147: {
            if (x.DataLength() < 4) return false;
            const ULONG n = x.U32(8);
            if (n < 8 || n > 64 || x.Usable() < 12 + n) return false;
            field[0] = static_cast<UCHAR>(n);
            std::memcpy(field + 1, x.Bytes + 12, n);
            writeArea(a, kPassphraseAt, field, 1 + n);
            std::memset(field, 0, sizeof field);
            return true;
        }
        case 149:
            if (x.DataLength() < 6) return false;
            writeArea(a, kBssidAt, x.Bytes + 8, 6);
            return true;
        default: return false;
    }
}

}  // namespace

void Oid_ExtEditImage(AdapterContext* a, const ExtRecord& x) {
    const USHORT version = static_cast<USHORT>(readRegister(a, kWindow));
    const bool old = version < kOldImageVersion;
    ULONG saved940 = 0;
    if (old) {
        saved940 = readRegister(a, kWindowHigh);
        Hw_WriteRegister(a, kWindowHigh, (saved940 & 0xFFFF0000u) | 0x0101u);
    }
    const UCHAR* d = a->DeviceDescriptor;
    const ULONG bcd = d ? static_cast<ULONG>(d[kBcdDeviceOffset] | (d[kBcdDeviceOffset + 1] << 8)) : 0;
    Hw_WriteRegister(a, kWindow, (readRegister(a, kWindow) & 0xFFFF0000u) | bcd);
    Hw_WriteRegister(a, kWindowHigh, (readRegister(a, kWindowHigh) & 0xFFFF0000u) | bcd);

    Hw_EepromLoadWindow(a, kEepromApSettingsWord, kEepromApSettingsWords);
    if (readRegister(a, kWindow) == kApSettingsBlankMark || readRegister(a, kWindowSecond) == kApSettingsUnreadableMark) {
        Hw_EepromLoadWindow(a, kImageWords, kImageCount);
    } else {
        writeField(a, x);
        Hw_EepromCommand(a, kEepromApSettingsWord, kEepromWindowWord, kEepromApSettingsWords);
        Hw_EepromLoadWindow(a, kImageWords, kImageCount);
        Hw_ReadEepromStrings(a);
    }
    if (old) Hw_WriteRegister(a, kWindowHigh, saved940);
}

void Oid_ExtReloadImage(AdapterContext* a) {
    Hw_EepromLoadWindow(a, kImageWords, kImageCount);
    Rf_ReadEepromCalibration(a);
}
