// The BSSID list reader and the security derived from the elements.
#include "tools/client/bssid_list.h"

#include <algorithm>
#include <cstdio>

namespace vx::client {

namespace {

// NDIS_WLAN_BSSID_EX offsets.
constexpr std::size_t kLength = 0, kMac = 4, kSsidLength = 12, kSsid = 16, kPrivacy = 48, kRssi = 52,
                      kNetworkType = 56, kBeaconPeriod = 64, kDsConfig = 72, kInfrastructure = 92,
                      kIeLength = 112, kIes = 116;
// 8 + 2 + 2 bytes. The capability is the last of the three, at bytes 10 and 11 of the IEs, which
// is where parseBssidList reads it.
constexpr std::size_t kFixedIes = 12;  // timestamp, beacon interval, capability

// Little-endian, built byte by byte, so neither alignment nor host byte order matters. Nothing is
// bounds-checked: the caller must know that at + 4 bytes exist.
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::uint8_t kRsnOui[3] = {0x00, 0x0F, 0xAC};
constexpr std::uint8_t kWpaOui[3] = {0x00, 0x50, 0xF2};

// Needs a suite of 4 bytes: three of OUI, one of type. The OUI is compared with that of the
// enclosing element, so 00-0F-AC type 4 is "ccmp" inside an RSN element but "000fac-4" inside a
// WPA one.
std::string suiteName(std::span<const std::uint8_t> suite, const std::uint8_t (&oui)[3], bool akm) {
    const bool ours = suite[0] == oui[0] && suite[1] == oui[1] && suite[2] == oui[2];
    const int type = suite[3];
    if (ours && akm) {
        if (type == 1) return "eap";
        if (type == 2) return "psk";
        return "akm" + std::to_string(type);
    }
    if (ours) {
        switch (type) {
            case 1: return "wep40";
            case 2: return "tkip";
            case 4: return "ccmp";
            case 5: return "wep104";
            default: return "cipher" + std::to_string(type);
        }
    }
    // The longest text is 6 hex digits, a dash, 3 decimal digits and the terminator: 11 bytes.
    char b[24];
    std::snprintf(b, sizeof b, "%02x%02x%02x-%d", suite[0], suite[1], suite[2], type);
    return b;
}

// One RSN or WPA element's body after its OUI and type (WPA) or from its
// version (RSN): version, group suite, pairwise suites, key management
// suites; each missing field takes its default.
std::string describeElement(std::span<const std::uint8_t> body, const char* proto, const std::uint8_t (&oui)[3],
                            int defaultCipher) {
    // The defaults carry the element's own OUI, so suiteName() gives them their short names. They
    // must outlive the spans that point at them below.
    const std::uint8_t defaultGroup[4] = {oui[0], oui[1], oui[2], static_cast<std::uint8_t>(defaultCipher)};
    const std::uint8_t defaultAkm[4] = {oui[0], oui[1], oui[2], 1};
    std::size_t at = 2;  // the version
    if (body.size() < at) return proto;
    std::span<const std::uint8_t> group(defaultGroup, 4);
    // A body may end right after the version, which keeps the default group. With 1 to 3 bytes
    // left the group suite is cut, and the result is the bare protocol name.
    if (body.size() >= at + 4) {
        group = body.subspan(at, 4);
        at += 4;
    } else if (body.size() != at) {
        return proto;
    }
    // A suite list: a count, then the suites; nothing left: the default.
    auto list = [&](std::span<const std::uint8_t> fallback, bool akm, bool& cut) {
        // The lambda shares `at` by reference, so each call starts where the previous one stopped.
        // The calls must therefore follow the order of the fields in the element.
        std::string out;
        if (body.size() == at) return suiteName(fallback, oui, akm);
        if (body.size() < at + 2) {
            cut = true;
            return out;
        }
        const std::size_t n = static_cast<std::size_t>(body[at] | (body[at + 1] << 8));
        at += 2;
        // The size is compared by subtraction, which cannot wrap because at + 2 was checked above.
        // A count of zero is treated like a cut list, not like a missing one.
        if (n == 0 || body.size() - at < 4 * n) {
            cut = true;
            return out;
        }
        for (std::size_t i = 0; i < n; ++i, at += 4) {
            auto suite = body.subspan(at, 4);
            // Type 0 under the element's own OUI means "use the group suite", so the group's name
            // is printed in its place. Key management suites are excluded, since type 0 has no
            // such meaning there.
            std::string name = !akm && suite[0] == oui[0] && suite[1] == oui[1] && suite[2] == oui[2] && suite[3] == 0
                                   ? suiteName(group, oui, false)
                                   : suiteName(suite, oui, akm);
            out += (out.empty() ? "" : "+") + name;
        }
        return out;
    };
    bool cut = false;
    // The group suite is the fallback for a missing pairwise list. An RSN body of just the 2
    // version bytes thus gives "wpa2-eap/ccmp": default group type 4, default key management type
    // 1.
    const std::string pairwise = list(group, false, cut);
    if (cut) return proto;
    const std::string akm = list(std::span<const std::uint8_t>(defaultAkm, 4), true, cut);
    if (cut) return proto;
    return std::string(proto) + "-" + akm + "/" + pairwise;
}

}  // namespace

// Walks the id, length, body triples. describeElement() returns at least the protocol name, so a
// non-empty string marks a kind as seen and the first element of each kind wins. The elements
// accepted here must stay the same as in securityFrom(), or the text and the enum of an entry
// would disagree.
std::string securityDescription(bool privacy, std::span<const std::uint8_t> elements) {
    std::string rsn, wpa;
    std::size_t at = 0;
    while (at + 2 <= elements.size()) {
        const std::uint8_t id = elements[at];
        const std::size_t len = elements[at + 1];
        if (at + 2 + len > elements.size()) break;  // a cut element counts for nothing
        auto body = elements.subspan(at + 2, len);
        if (id == 48 && len >= 2 && rsn.empty()) rsn = describeElement(body, "wpa2", kRsnOui, 4);
        // The length test comes first because the four body bytes are read without a check. A body
        // of exactly 4 bytes leaves an empty span, which describeElement() turns into plain "wpa".
        if (id == 221 && len >= 4 && body[0] == 0x00 && body[1] == 0x50 && body[2] == 0xF2 && body[3] == 0x01 &&
            wpa.empty())
            wpa = describeElement(body.subspan(4), "wpa", kWpaOui, 2);
        at += 2 + len;
    }
    if (!rsn.empty() && !wpa.empty()) return rsn + "," + wpa;
    if (!rsn.empty()) return rsn;
    if (!wpa.empty()) return wpa;
    return privacy ? "wep" : "open";
}

const char* securityName(Security s) {
    switch (s) {
        case Security::Open: return "open";
        case Security::Wep: return "wep";
        case Security::Wpa: return "wpa";
        case Security::Wpa2: return "wpa2";
    }
    return "open";
}

// Returns 0 for a frequency outside the known ranges. Examples: 2,437,000 gives (2437 - 2412) / 5
// + 1 = 6, and 5,180,000 gives (5180 - 5000) / 5 = 36.
int channelFromKHz(std::uint32_t kHz) {
    if (kHz == 0) return 0;
    const std::uint32_t mhz = kHz / 1000;
    if (kHz <= 2484000) {
        // Channel 14 lies off the 5 MHz grid; the formula below would give (2484 - 2412) / 5 + 1 =
        // 15.
        if (kHz == 2484000) return 14;
        if (mhz < 2412) return 0;
        return static_cast<int>((mhz - 2412) / 5 + 1);
    }
    // The range between 4 and 5 GHz counts from 4000 MHz: 4,920,000 gives 184. Both ends are
    // excluded, and 4,000,000 falls through to 0.
    if (kHz > 4000000 && kHz < 5000000) return static_cast<int>((mhz - 4000) / 5);
    if (mhz < 5000) return 0;
    return static_cast<int>((mhz - 5000) / 5);
}

// The whole list is walked before deciding, so RSN outranks WPA whatever their order. The privacy
// bit counts when neither was found.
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

// One bad entry throws and discards the entries read before it; there is no partial result.
std::vector<BssidEntry> parseBssidList(std::span<const std::uint8_t> buffer, std::size_t written) {
    auto b = buffer.first(std::min(written, buffer.size()));
    if (b.size() < 4) throw BadBssidList("the list is shorter than its item count");
    // The count comes from the driver and is not used to reserve memory. If it is too large, the
    // size check in the loop throws once the bytes run out.
    const std::uint32_t count = get32(b, 0);
    std::vector<BssidEntry> out;
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i + 1);
        // The subtraction cannot wrap: `at` grows by a Length already checked against the bytes
        // left. This check also covers the fixed-offset reads below.
        if (b.size() - at < kIes) throw BadBssidList(which + " runs past the bytes written");
        auto e = b.subspan(at);
        const std::uint32_t length = get32(e, kLength);
        // The lower bound keeps length - kIes from wrapping in the next check and makes sure that
        // `at` advances.
        if (length < kIes || length > e.size()) throw BadBssidList(which + " has a bad Length");
        const std::uint32_t ieLength = get32(e, kIeLength);
        // At least 12 bytes of IEs are required because the capability and the start of the
        // variable elements are taken from them. With a Length of 128, the one accepted IELength
        // is 12.
        if (ieLength > length - kIes || ieLength < kFixedIes) throw BadBssidList(which + " has a bad IELength");
        BssidEntry x;
        std::copy_n(e.begin() + kMac, 6, x.bssid.begin());
        const std::uint32_t ssidLength = get32(e, kSsidLength);
        // The SSID field has 32 bytes, from offset 16 up to the privacy word at 48.
        if (ssidLength > 32) throw BadBssidList(which + " has an SSID longer than 32 bytes");
        x.ssid.assign(e.begin() + kSsid, e.begin() + kSsid + ssidLength);
        x.rssi = static_cast<std::int32_t>(get32(e, kRssi));
        x.networkType = get32(e, kNetworkType);
        x.beaconPeriod = get32(e, kBeaconPeriod);
        x.dsConfigKHz = get32(e, kDsConfig);
        x.channel = channelFromKHz(x.dsConfigKHz);
        x.infrastructureMode = get32(e, kInfrastructure);
        x.capability = static_cast<std::uint16_t>(e[kIes + 10] | (e[kIes + 11] << 8));
        // Either source is enough: the driver's privacy word or the Privacy bit (0x0010) of the
        // capability field.
        x.privacy = get32(e, kPrivacy) != 0 || (x.capability & 0x0010) != 0;
        x.elements.assign(e.begin() + kIes + kFixedIes, e.begin() + kIes + ieLength);
        x.security = securityFrom(x.privacy, x.elements);
        x.securityText = securityDescription(x.privacy, x.elements);
        out.push_back(std::move(x));
        // Steps by Length, not by the IEs' end, so padding after the IEs is skipped.
        at += length;
    }
    return out;
}

}  // namespace vx::client
