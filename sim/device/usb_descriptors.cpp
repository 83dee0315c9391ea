// Building the simulated adapter's device, configuration and string
// descriptors (standard USB byte layouts, little-endian words).
#include "sim/device/usb_descriptors.h"

#include <algorithm>
#include <string>

namespace vx::sim {

namespace {

// Assembles each descriptor front to back in a fresh byte vector, with putWord adding 16-bit
// values low byte first. Device and string descriptors are finished as they are appended. The
// configuration descriptor is not: its total length can be filled in only after the interface,
// endpoints and padding are in place.
void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint8_t type,
                 std::uint16_t maxPacket, std::uint8_t interval) {
    out.insert(out.end(), {7, 5, address, type});
    putWord(out, maxPacket);
    out.push_back(interval);
}

std::vector<std::uint8_t> stringDescriptor(const std::string& text) {
    // The length byte counts itself, the type byte and two bytes per character, so 15 characters
    // give 32. It can describe at most 126 characters (254).
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    // The cast to unsigned keeps a character above 0x7F from being sign-extended into the high
    // byte.
    for (char c : text) putWord(out, static_cast<std::uint8_t>(c));
    return out;
}

}  // namespace

std::vector<std::uint8_t> buildDeviceDescriptor(const DeviceProfile& profile) {
    std::vector<std::uint8_t> d{18, 1};
    putWord(d, 0x0200);              // bcdUSB
    d.insert(d.end(), {0xFF, 0xFF, 0xFF, 64});  // class, subclass, protocol, control packet
    putWord(d, profile.vendorId);
    putWord(d, profile.productId);
    putWord(d, profile.bcdDevice);
    // String indexes 1, 2 and 3 must match the maker, product and serial cases in
    // buildStringDescriptor.
    d.insert(d.end(), {1, 2, 3, 1});  // strings; one configuration
    return d;
}

std::vector<std::uint8_t> buildConfigurationDescriptor(const DeviceProfile& profile) {
    constexpr std::uint8_t kBulk = 2, kInterrupt = 3;
    // Bytes 2 and 3 hold the total length and stay 0 until the end. 0xFA is 250 units of 2 mA, so
    // 500 mA.
    std::vector<std::uint8_t> c{9, 2, 0, 0, 1, kConfigurationValue, 0, 0x80, 0xFA};
    // The 4 after the two zeros is the endpoint count and must match the putEndpoint calls below.
    c.insert(c.end(), {9, 4, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0});
    putEndpoint(c, kEndpointBulkOut, kBulk, profile.bulkInMaxPacket, 0);
    putEndpoint(c, kEndpointBulkIn, kBulk, profile.bulkInMaxPacket, 0);
    putEndpoint(c, kEndpointReportIn, kInterrupt, 64, 1);
    putEndpoint(c, kEndpointCommandOut, kInterrupt, 64, 1);
    // Padding: vendor-specific descriptors (type 0xFF) of at most 255 bytes;
    // a remainder of one byte is folded into the one before.
    if (profile.configPadding > c.size()) {
        std::size_t remaining = profile.configPadding - c.size();
        while (remaining >= 2) {  // validate() rules out a single byte
            std::size_t length = std::min<std::size_t>(remaining, 255);
            // A descriptor needs two bytes for its own length and type. With 46 bytes built and a
            // padding target of 302, 256 remain: taking 255 would strand one, so the split is 254
            // and 2.
            if (remaining - length == 1) --length;
            c.push_back(static_cast<std::uint8_t>(length));
            c.push_back(0xFF);
            c.insert(c.end(), length - 2, 0);
            remaining -= length;
        }
    }
    c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
    c[3] = static_cast<std::uint8_t>(c.size() >> 8);
    return c;
}

std::optional<std::vector<std::uint8_t>> buildStringDescriptor(const DeviceProfile& profile,
                                                               std::uint8_t index) {
    switch (index) {
    case 0: {
        std::vector<std::uint8_t> d{4, 3};
        putWord(d, kLanguageUsEnglish);
        return d;
    }
    case 1:
        return stringDescriptor("Simulated maker");
    case 2:
        return stringDescriptor("VX7100BU simulated adapter");
    case 3: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string serial;
        // Each byte gives two digits, high half first, so 0x0A becomes "0A" and leading zeros are
        // kept.
        for (std::uint8_t b : profile.mac) {
            serial.push_back(kHex[b >> 4]);
            serial.push_back(kHex[b & 0x0F]);
        }
        return stringDescriptor(serial);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace vx::sim
