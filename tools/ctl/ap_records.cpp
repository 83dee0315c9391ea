// Access-point configuration records, built and read at their offsets.
#include "tools/ctl/ap_records.h"

#include <algorithm>
#include <cctype>

namespace vx::ctl {

namespace {

// OID_QRW_AP_CONFIG record.
constexpr std::size_t kCfgStop = 0x2C;
// 32 bytes, ending exactly where the length word begins at 0x50. A longer copy would overwrite the
// length.
constexpr std::size_t kCfgSsid = 0x30;
constexpr std::size_t kCfgSsidLength = 0x50;
constexpr std::size_t kCfgChannel = 0x54;
constexpr std::size_t kCfgWirelessMode = 0x58;
constexpr std::size_t kCfgKeyIndex = 0x60;
constexpr std::size_t kCfgWepAuth = 0x64;
constexpr std::size_t kCfgEncryption = 0x68;
// Four slots: 0x6C + 4 * 16 = 0xAC, the start of the lengths.
constexpr std::size_t kCfgWepKeys = 0x6C;        // 16 bytes per key
// Four words: 0xAC + 4 * 4 = 0xBC, the start of the passphrase.
constexpr std::size_t kCfgWepKeyLengths = 0xAC;  // u32 per key
// 64 bytes, up to the length at 0xFC.
constexpr std::size_t kCfgPassphrase = 0xBC;
constexpr std::size_t kCfgPassphraseLength = 0xFC;
constexpr std::size_t kCfgBeaconInterval = 0x100;
constexpr std::size_t kCfgPreamble = 0x10C;
constexpr std::size_t kCfgDtimPeriod = 0x118;

// 0 (any word but 4) selects wireless mode 1 on 2.4 GHz: CCK rates with the
// OFDM rates as extended rates, 802.11b/g; 4 would select mode 3, CCK only.
constexpr std::uint32_t kCfgMode80211g = 0;
// This record numbers its modes differently from the start record: open is 1 here and 0 there. The
// two sets of constants must not be mixed.
constexpr std::uint8_t kCfgAuthOpen = 1, kCfgAuthShared = 2;
constexpr std::uint8_t kCfgEncryptionNone = 0, kCfgEncryptionWep = 1, kCfgEncryptionWpa2 = 3, kCfgEncryptionWpa = 5;
constexpr std::uint16_t kBeaconInterval = 100;  // TU
constexpr std::uint32_t kPreambleAutomatic = 2;
constexpr std::uint32_t kDtimPeriod = 3;

// 0xFFF50004 / 0xFFF50000 start record.
constexpr std::size_t kStartFrequency = 0;
constexpr std::size_t kStartSsid = 4;
constexpr std::size_t kStartSsidLength = 0x28;
constexpr std::size_t kStartHidden = 0x34;
constexpr std::size_t kStartFragThreshold = 0x3C;
constexpr std::size_t kStartRtsThreshold = 0x40;
constexpr std::size_t kStartAuthMode = 0x48;
// Four slots of 30 bytes: 0x4C + 120 = 0xC4. Unlike the configuration record, one length word
// follows for the keys, not one per key.
constexpr std::size_t kStartWepKeys = 0x4C;  // 30 bytes per key
constexpr std::size_t kStartWepKeyLength = 0xC4;
constexpr std::size_t kStartKeyIndex = 0xC8;
constexpr std::size_t kStartFilter = 0xCC;
// 0xCC + 105 = 0x135, where the filter mode byte sits.
constexpr std::size_t kStartFilterBytes = 105;
constexpr std::size_t kStartFilterEntry = 12;  // valid byte, MAC, 5 unused
constexpr std::size_t kStartFilterMode = 0x135;
constexpr std::size_t kStartEncryption = 0x138;
constexpr std::size_t kStartPassphraseLength = 0x13C;
constexpr std::size_t kStartPassphrase = 0x140;

// Zero is a real choice in both lists: open authentication, but WEP encryption. A record left
// zeroed would therefore ask for WEP, so "none" has to be written explicitly.
constexpr std::uint8_t kNdisAuthOpen = 0, kNdisAuthShared = 1, kNdisAuthWpaPsk = 4, kNdisAuthWpa2Psk = 7;
constexpr std::uint8_t kNdisEncryptionWep = 0, kNdisEncryptionNone = 1, kNdisEncryptionTkip = 4, kNdisEncryptionAes = 6;
constexpr std::size_t kPassphraseBytes = 64;

// Station-list answer.
constexpr std::size_t kListRecords = 4;
// The station list is a count word followed by records of this size; the offsets below are
// relative to a record's start.
constexpr std::size_t kListRecordSize = 36;
constexpr std::size_t kListAid = 8;
constexpr std::size_t kListAssocTime = 24;
constexpr std::size_t kListUpTime = 28;

// The put helpers write little-endian into a buffer that must already be large enough; they
// neither grow it nor check the offset.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The caller limits n to the size of the field. With n = 0 nothing is copied.
void putBytes(std::vector<std::uint8_t>& b, std::size_t at, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::copy(p, p + n, b.begin() + static_cast<std::ptrdiff_t>(at));
}

// `bytes` and `length` are offsets of the SSID field and of its length word. The full 32-byte
// field must be present even for a short SSID. A length of 0 gives an empty string, which differs
// from nullopt for a short record or a length over 32.
std::optional<std::string> ssidAt(std::span<const std::uint8_t> r, std::size_t bytes, std::size_t length) {
    if (r.size() < length + 4 || r.size() < bytes + 32) return std::nullopt;
    const std::uint32_t n = get32(r, length);
    if (n > 32) return std::nullopt;
    return std::string(r.begin() + static_cast<std::ptrdiff_t>(bytes),
                       r.begin() + static_cast<std::ptrdiff_t>(bytes + n));
}

}  // namespace

// Returns the reason for refusal, or nullopt when the passphrase is acceptable. Exactly 64
// characters is handled first, as that length is valid for hexadecimal digits but too long for a
// text passphrase.
std::optional<std::string> apPassphraseError(const std::string& p) {
    if (p.size() == 64) {
        for (char c : p)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return "a passphrase of 64 characters is 64 hexadecimal digits";
        return std::nullopt;
    }
    if (p.size() < 8 || p.size() > 63) return "a passphrase has 8 to 63 characters (or 64 hexadecimal digits)";
    for (char c : p)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return "a passphrase is printable ASCII";
    return std::nullopt;
}

// Stops at the first problem found. The record builders below do not call it; they merely cut
// oversized fields, so a caller that wants bad settings reported must check here first.
std::optional<std::string> apSettingsError(const ApSettings& s) {
    if (s.ssid.empty() || s.ssid.size() > 32) return "an SSID has 1 to 32 bytes";
    if (s.channel < 1 || s.channel > 14) return "the channel must be 1 to 14";
    if (s.wpa != ApWpa::None) {
        // WEP and WPA exclude each other. The builders test the WEP key first, so if both were
        // set, WEP would win and the passphrase would be left out.
        if (!s.wepKey.empty() || s.sharedKey) return "WPA takes no WEP key";
        return apPassphraseError(s.passphrase);
    }
    // An empty key means no WEP at all, which is why 0 passes here and is refused only together
    // with shared-key authentication.
    const std::size_t k = s.wepKey.size();
    if (k != 0 && k != 5 && k != 13 && k != 16) return "a WEP key has 5, 13 or 16 bytes";
    if (k == 0 && s.sharedKey) return "shared-key authentication needs a WEP key";
    return std::nullopt;
}

// The builder drops entries beyond the limit without a word, so a list that is too long is
// reported here.
std::optional<std::string> apFilterError(const ApFilter& f) {
    if (f.mode == ApFilterMode::Off && !f.macs.empty()) return "the filter off takes no addresses";
    if (f.macs.size() > kApFilterMaxEntries) return "the filter holds at most 9 addresses";
    return std::nullopt;
}

// Channels 1 to 13 are 5 MHz apart: channel 6 is 2407 + 30 = 2437 MHz, so 2,437,000. Channel 14
// breaks the pattern, where the formula would give 2477. Any other number gives 0.
std::uint32_t apChannelKhz(int channel) {
    if (channel >= 1 && channel <= 13) return static_cast<std::uint32_t>(2407 + 5 * channel) * 1000;
    if (channel == 14) return 2484000;
    return 0;
}

// Starts from a zeroed record, so fields not written below, such as unused key slots, go out as 0.
// The hidden flag and the address filter have no place here; apStartRecord() carries them.
std::vector<std::uint8_t> apConfigStartRecord(const ApSettings& s) {
    std::vector<std::uint8_t> r(kApConfigRecordSize, 0);
    put32(r, kCfgStop, 0);
    // Data and length are cut by the same limit, so the length never claims more bytes than were
    // copied.
    putBytes(r, kCfgSsid, s.ssid.data(), std::min<std::size_t>(s.ssid.size(), 32));
    put32(r, kCfgSsidLength, static_cast<std::uint32_t>(std::min<std::size_t>(s.ssid.size(), 32)));
    put32(r, kCfgChannel, static_cast<std::uint32_t>(s.channel));
    put32(r, kCfgWirelessMode, kCfgMode80211g);
    if (!s.wepKey.empty()) {
        // Key index 1 goes with the first slot, the one filled below; the other slots keep length
        // 0.
        put32(r, kCfgKeyIndex, 1);
        r[kCfgWepAuth] = s.sharedKey ? kCfgAuthShared : kCfgAuthOpen;
        r[kCfgEncryption] = kCfgEncryptionWep;
        const std::size_t n = std::min<std::size_t>(s.wepKey.size(), 16);
        putBytes(r, kCfgWepKeys, s.wepKey.data(), n);
        put32(r, kCfgWepKeyLengths, static_cast<std::uint32_t>(n));
    } else if (s.wpa != ApWpa::None) {
        // The authentication byte stays 0 in this branch; the encryption byte alone tells WPA from
        // WPA2.
        r[kCfgEncryption] = s.wpa == ApWpa::Wpa2 ? kCfgEncryptionWpa2 : kCfgEncryptionWpa;
        // 64 hexadecimal digits fill the field completely and leave no terminator, so the length
        // word is what marks the end.
        const std::size_t n = std::min(s.passphrase.size(), kPassphraseBytes);
        putBytes(r, kCfgPassphrase, s.passphrase.data(), n);
        put32(r, kCfgPassphraseLength, static_cast<std::uint32_t>(n));
    } else {
        r[kCfgWepAuth] = kCfgAuthOpen;
        r[kCfgEncryption] = kCfgEncryptionNone;
    }
    put16(r, kCfgBeaconInterval, kBeaconInterval);
    put32(r, kCfgPreamble, kPreambleAutomatic);
    put32(r, kCfgDtimPeriod, kDtimPeriod);
    return r;
}

// The nonzero stop word is also how apStartedSsid() tells this record from a start.
std::vector<std::uint8_t> apConfigStopRecord() {
    std::vector<std::uint8_t> r(kApConfigRecordSize, 0);
    put32(r, kCfgStop, 1);
    return r;
}

// Describes the same settings as apConfigStartRecord() in another layout: a frequency instead of a
// channel number, and the other set of authentication and encryption values. A new security mode
// has to be added to both.
std::vector<std::uint8_t> apStartRecord(const ApSettings& s, const ApFilter& filter) {
    std::vector<std::uint8_t> r(kApStartRecordSize, 0);
    put32(r, kStartFrequency, apChannelKhz(s.channel));
    const std::size_t ssidLength = std::min<std::size_t>(s.ssid.size(), 32);
    putBytes(r, kStartSsid, s.ssid.data(), ssidLength);
    put32(r, kStartSsidLength, static_cast<std::uint32_t>(ssidLength));
    r[kStartHidden] = s.hidden ? 1 : 0;
    put32(r, kStartFragThreshold, 2346);
    put32(r, kStartRtsThreshold, 2347);
    if (!s.wepKey.empty()) {
        r[kStartAuthMode] = s.sharedKey ? kNdisAuthShared : kNdisAuthOpen;
        r[kStartEncryption] = kNdisEncryptionWep;
        const std::size_t n = std::min<std::size_t>(s.wepKey.size(), 16);
        putBytes(r, kStartWepKeys, s.wepKey.data(), n);
        put32(r, kStartWepKeyLength, static_cast<std::uint32_t>(n));
        // The key index is 16 bits wide here, against 32 in the configuration record.
        put16(r, kStartKeyIndex, 1);
    } else if (s.wpa != ApWpa::None) {
        r[kStartAuthMode] = s.wpa == ApWpa::Wpa2 ? kNdisAuthWpa2Psk : kNdisAuthWpaPsk;
        // The cipher follows from the WPA version: AES for WPA2, TKIP for WPA.
        r[kStartEncryption] = s.wpa == ApWpa::Wpa2 ? kNdisEncryptionAes : kNdisEncryptionTkip;
        const std::size_t n = std::min(s.passphrase.size(), kPassphraseBytes);
        putBytes(r, kStartPassphrase, s.passphrase.data(), n);
        put32(r, kStartPassphraseLength, static_cast<std::uint32_t>(n));
    } else {
        r[kStartAuthMode] = kNdisAuthOpen;
        r[kStartEncryption] = kNdisEncryptionNone;
    }
    const std::size_t entries = std::min(filter.macs.size(), kApFilterMaxEntries);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entry i starts at 0xCC + 12 * i, so the third one (i = 2) is at 0xE4. Its first byte
        // marks it as valid and the address follows; unused entries stay 0.
        const std::size_t at = kStartFilter + kStartFilterEntry * i;
        r[at] = 1;
        putBytes(r, at + 1, filter.macs[i].data(), 6);
    }
    r[kStartFilterMode] = static_cast<std::uint8_t>(filter.mode);
    // Nine full entries would take 108 bytes, more than the 105 there are. The last needs just its
    // first 7 bytes: 12 * 8 + 7 = 103 fits, so the filter mode byte is not overwritten.
    static_assert(kStartFilter + kStartFilterEntry * (kApFilterMaxEntries - 1) + 7 <= kStartFilter + kStartFilterBytes);
    return r;
}

// Reads the SSID back out of a record made by the builders above. nullopt covers a stop record, a
// malformed one and an OID that starts no access point.
std::optional<std::string> apStartedSsid(std::uint32_t oid, std::span<const std::uint8_t> record) {
    if (oid == kOidApConfig) {
        // The size test must come first, as get32() reads without a check.
        if (record.size() < kCfgStop + 4 || get32(record, kCfgStop) != 0) return std::nullopt;
        return ssidAt(record, kCfgSsid, kCfgSsidLength);
    }
    if (oid == kOidApStart || oid == kOidApBasicStart) return ssidAt(record, kStartSsid, kStartSsidLength);
    return std::nullopt;
}

// An answer too short for the count word gives an empty list, not an error.
std::vector<ApStation> parseApStationList(std::span<const std::uint8_t> answer) {
    std::vector<ApStation> out;
    if (answer.size() < kListRecords) return out;
    std::size_t count = std::min<std::size_t>(get32(answer, 0), kApStationListMax);
    // The count is limited to the whole records present, so a cut last record is dropped: 100
    // bytes hold (100 - 4) / 36 = 2 records even if the count says 5.
    count = std::min(count, (answer.size() - kListRecords) / kListRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const auto rec = answer.subspan(kListRecords + kListRecordSize * i, kListRecordSize);
        ApStation s;
        std::copy_n(rec.begin(), 6, s.mac.begin());
        s.aid = get32(rec, kListAid);
        s.associatedAt = get32(rec, kListAssocTime);
        s.upTime = get32(rec, kListUpTime);
        out.push_back(s);
    }
    return out;
}

}  // namespace vx::ctl
