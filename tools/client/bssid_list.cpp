// The BSSID list reader and the security derived from the elements.
#include "tools/client/bssid_list.h"

#include <algorithm>

namespace vx::client {

namespace {

// NDIS_WLAN_BSSID_EX offsets.
constexpr std::size_t kLength = 0, kMac = 4, kSsidLength = 12, kSsid = 16, kPrivacy = 48, kRssi = 52,
                      kNetworkType = 56, kBeaconPeriod = 64, kDsConfig = 72, kInfrastructure = 92,
                      kIeLength = 112, kIes = 116;
constexpr std::size_t kFixedIes = 12;  // timestamp, beacon interval, capability

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

const char* securityName(Security s) {
    switch (s) {
        case Security::Open: return "open";
        case Security::Wep: return "wep";
        case Security::Wpa: return "wpa";
        case Security::Wpa2: return "wpa2";
    }
    return "open";
}

int channelFromKHz(std::uint32_t kHz) {
    if (kHz == 0) return 0;
    const std::uint32_t mhz = kHz / 1000;
    if (kHz <= 2484000) {
        if (kHz == 2484000) return 14;
        if (mhz < 2412) return 0;
        return static_cast<int>((mhz - 2412) / 5 + 1);
    }
    if (kHz > 4000000 && kHz < 5000000) return static_cast<int>((mhz - 4000) / 5);
    if (mhz < 5000) return 0;
    return static_cast<int>((mhz - 5000) / 5);
}

Security securityFrom(bool privacy, std::span<const std::uint8_t> elements) {
    bool rsn = false, wpa = false;
    std::size_t at = 0;
    while (at + 2 <= elements.size()) {
        const std::uint8_t id = elements[at];
        const std::size_t len = elements[at + 1];
        if (at + 2 + len > elements.size()) break;  // a cut element counts for nothing
        auto body = elements.subspan(at + 2, len);
        if (id == 48 && len >= 2) rsn = true;
        if (id == 221 && len >= 4 && body[0] == 0x00 && body[1] == 0x50 && body[2] == 0xF2 && body[3] == 0x01)
            wpa = true;
        at += 2 + len;
    }
    if (rsn) return Security::Wpa2;
    if (wpa) return Security::Wpa;
    return privacy ? Security::Wep : Security::Open;
}

std::vector<BssidEntry> parseBssidList(std::span<const std::uint8_t> buffer, std::size_t written) {
    auto b = buffer.first(std::min(written, buffer.size()));
    if (b.size() < 4) throw BadBssidList("the list is shorter than its item count");
    const std::uint32_t count = get32(b, 0);
    std::vector<BssidEntry> out;
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i + 1);
        if (b.size() - at < kIes) throw BadBssidList(which + " runs past the bytes written");
        auto e = b.subspan(at);
        const std::uint32_t length = get32(e, kLength);
        if (length < kIes || length > e.size()) throw BadBssidList(which + " has a bad Length");
        const std::uint32_t ieLength = get32(e, kIeLength);
        if (ieLength > length - kIes || ieLength < kFixedIes) throw BadBssidList(which + " has a bad IELength");
        BssidEntry x;
        std::copy_n(e.begin() + kMac, 6, x.bssid.begin());
        const std::uint32_t ssidLength = get32(e, kSsidLength);
        if (ssidLength > 32) throw BadBssidList(which + " has an SSID longer than 32 bytes");
        x.ssid.assign(e.begin() + kSsid, e.begin() + kSsid + ssidLength);
        x.rssi = static_cast<std::int32_t>(get32(e, kRssi));
        x.networkType = get32(e, kNetworkType);
        x.beaconPeriod = get32(e, kBeaconPeriod);
        x.dsConfigKHz = get32(e, kDsConfig);
        x.channel = channelFromKHz(x.dsConfigKHz);
        x.infrastructureMode = get32(e, kInfrastructure);
        x.capability = static_cast<std::uint16_t>(e[kIes + 10] | (e[kIes + 11] << 8));
        x.privacy = get32(e, kPrivacy) != 0 || (x.capability & 0x0010) != 0;
        x.elements.assign(e.begin() + kIes + kFixedIes, e.begin() + kIes + ieLength);
        x.security = securityFrom(x.privacy, x.elements);
        out.push_back(std::move(x));
        at += length;
    }
    return out;
}

}  // namespace vx::client
