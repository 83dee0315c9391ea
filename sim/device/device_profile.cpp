// Checks of a device profile's values before a device is built from it.
#include "sim/device/device_profile.h"

#include <stdexcept>

namespace vx::sim {

// Throws at the first field out of range, so a profile with several bad values reports just one of
// them.
void DeviceProfile::validate() const {
    if (rfType < 0 || rfType > 15) throw std::invalid_argument("profile rf_type must be 0..15");
    if (bulkInMaxPacket != 512 && bulkInMaxPacket != 64)
        throw std::invalid_argument("profile bulk_in_max_packet must be 512 or 64");
    if (configPadding != 0 && configPadding < 48)
        throw std::invalid_argument("profile config_padding must be 0 or at least 48");
    if (ledMode < 1 || ledMode > 3) throw std::invalid_argument("profile led_mode must be 1..3");
    // size() counts bytes, not characters, so a name of two-byte UTF-8 letters is full after 16 of
    // them.
    if (apSsid.size() > 32) throw std::invalid_argument("profile soft_ap ssid must be at most 32 bytes");
    // An absent name is accepted. A present one must not contain NUL, which would cut the path
    // short where the system takes a C string.
    if (eepromFile && (eepromFile->empty() || eepromFile->find('\0') != std::string::npos))
        throw std::invalid_argument("profile eeprom_file must be a file name");
    if (flashFile && (flashFile->empty() || flashFile->find('\0') != std::string::npos))
        throw std::invalid_argument("profile flash_file must be a file name");
    if (apPassphrase.size() > 64)
        throw std::invalid_argument("profile soft_ap passphrase must be at most 64 bytes");
}

}  // namespace vx::sim
