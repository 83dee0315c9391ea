// The link's event lines and the scenario's connect and disconnect events.
#include "lab/link_watch.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_values.h"
#include "platform/kernel/kernel.h"
#include "tools/ctl/ap_records.h"

namespace vx::lab {

namespace {

// Request tags: the kind in the low byte, the link-up generation above it.
constexpr std::uint64_t kTagBssid = 1;
constexpr std::uint64_t kTagSsid = 2;
constexpr std::uint64_t kTagConfiguration = 3;
// The kinds fit in one byte, so masking with kTagKind gives the kind back and shifting right by 8
// gives the generation or channel. A new kind must stay below 0x100 and differ from the others.
constexpr std::uint64_t kTagEventSet = 0x10;
constexpr std::uint64_t kTagApStartSsid = 0x20;  // the channel above the kind
// Shared by both steps of an access-point start, the configuration and the record that hides the
// SSID.
constexpr std::uint64_t kTagApSet = 0x21;
constexpr std::uint64_t kTagKind = 0xFF;

// Flag bits in the KeyIndex field, above the key number in its low byte.
constexpr std::uint32_t kKeyTransmit = 0x80000000u;
constexpr std::uint32_t kKeyPairwise = 0x40000000u;
constexpr std::size_t kKeyHeaderBytes = 32;  // NDIS_802_11_KEY up to KeyMaterial

// Reads byte by byte, so neither host byte order nor alignment matters. A buffer that is too short
// reads as 0, which callers take as an empty SSID or an unknown frequency.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (b.size() < at + 4) return 0;
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Records are sized first and filled at their offsets.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // Low byte first: 0x11223344 is stored as 44 33 22 11. The vector must already reach at + 4,
    // as nothing here grows it.
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The caller must have sized the vector to at least at + n.
void putBytes(std::vector<std::uint8_t>& b, std::size_t at, const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[at + i] = data[i];
}

std::vector<std::uint8_t> u32Bytes(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    put32(b, 0, v);
    return b;
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// A value outside the known results still gets a word, so the event line is written either way.
const char* resultName(std::uint32_t result) {
    switch (result) {
        case KxExchangeOk: return "ok";
        case KxExchangeTimeout: return "timeout";
        case KxExchangeRefused: return "refused";
        default: return "unknown";
    }
}

}  // namespace

// Hooks into the machine in three ways. Notes bring join, exchange and loss details, the request
// observer sees finished requests, and the binding delivers status indications and the answers to
// this object's own requests. The callbacks keep this pointer, so the object must not move and
// must live for as long as they can be called.
LinkWatch::LinkWatch(Machine& machine, EventLog& log, std::string name)
    : host_(ndis::MiniportHost::of(machine)), log_(log), name_(std::move(name)) {
    machine.linkNotes = [this](std::uint32_t kind, std::uint32_t value, std::uint32_t detail) {
        note(kind, value, detail);
    };
    host_.observeRequests([this](const ndis::RequestResult& r) { observe(r); });
    host_.bind(*this);
}

// The fallback is the same word that status() uses when a link goes down with no noted reason.
const char* LinkWatch::lossName(std::uint32_t loss) {
    switch (loss) {
        case KxLossDeauthentication: return "deauth";
        case KxLossDisassociation: return "disassoc";
        case KxLossBeacons: return "beacon-loss";
        case KxLossRequest: return "request";
        case KxLossRoam: return "roam";
        default: return "other";
    }
}

// Returns 0 for a frequency that matches no channel, which the link-up line shows as "unknown".
// 2437000 gives (2437 - 2407) / 5 = 6, and 5180000 gives (5180 - 5000) / 5 = 36.
int LinkWatch::channelOfKhz(std::uint32_t khz) {
    const std::uint32_t mhz = khz / 1000;
    // Channel 14 lies off the 5 MHz grid of the others, so the formula below cannot produce it.
    if (mhz == 2484) return 14;
    if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) return static_cast<int>((mhz - 2407) / 5);
    if (mhz >= 5000 && mhz <= 5900 && mhz % 5 == 0) return static_cast<int>((mhz - 5000) / 5);
    return 0;
}

// The address is packed low byte first: four octets in value, two in the low half of detail. Value
// 0x00000002 with detail 0x00030101 gives 02:00:00:00:01:01; the upper half, here 3, is the
// association id or reason that the caller prints.
std::string LinkWatch::noteMac(std::uint32_t value, std::uint32_t detail) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", value & 0xFF, (value >> 8) & 0xFF,
                  (value >> 16) & 0xFF, value >> 24, detail & 0xFF, (detail >> 8) & 0xFF);
    return text;
}

void LinkWatch::note(std::uint32_t kind, std::uint32_t value, std::uint32_t detail) {
    // value is the channel and travels in the tag, so channel 6 makes 0x620 and apStartAnswered
    // can recover it. The 36 bytes hold a 4-byte length and an SSID of up to 32.
    if (kind == KxNoteApStart) {
        // The SSID comes with the answer; the query runs after the start
        // set that led here has finished.
        host_.request(*this, ndis::RequestKind::Query, OID_802_11_SSID, std::vector<std::uint8_t>(36, 0),
                      static_cast<std::uint64_t>(value) << 8 | kTagApStartSsid);
    } else if (kind == KxNoteStationJoin) {
        log_.event(name_, "sta-join", {{"mac", noteMac(value, detail)}, {"aid", detail >> 16}});
    } else if (kind == KxNoteStationLeave) {
        log_.event(name_, "sta-leave", {{"mac", noteMac(value, detail)}, {"reason", detail >> 16}});
    } else if (kind == KxNoteAuthentication || kind == KxNoteAssociation) {
        const char* event = kind == KxNoteAuthentication ? "auth" : "assoc";
        if (value == KxExchangeRefused)
            log_.event(name_, event, {{"result", resultName(value)}, {"status", detail}});
        else
            log_.event(name_, event, {{"result", resultName(value)}});
    } else if (kind == KxNoteRadar) {
        log_.event(name_, "radar", {{"channel", value}});
    } else if (kind == KxNoteLinkLoss) {
        // Nothing is logged yet. The reason waits for the status indication that ends the link,
        // and status() puts it into the "link down" line.
        std::lock_guard<std::mutex> g(mutex_);
        lossReason_ = lossName(value);
        // Only these two losses carry a code worth keeping; 0 stands for none and leaves the field
        // out of the line.
        lossCode_ = value == KxLossDeauthentication || value == KxLossDisassociation ? detail : 0;
    }
}

void LinkWatch::status(ndis::MiniportHost& host, const ndis::StatusEvent& event) {
    if (event.complete) return;
    if (event.status == NDIS_STATUS_MEDIA_CONNECT) {
        bool roamed = false;
        bool handshakeFailed = false;
        std::string reason = "roam";
        std::uint32_t code = 0;
        std::uint64_t generation = 0;
        {
            // The lock covers only the state change. Logging and requests come after it, because a
            // request that completed on this thread would lead to linkUpAnswered, which takes the
            // same mutex.
            std::lock_guard<std::mutex> g(mutex_);
            // A connect while the link is already up counts as a roam. This and the handshake
            // check must read the old flags before the lines below reset them.
            roamed = linkUp_;
            handshakeFailed = roamed && handshakeExpected_ && !pairwiseSinceUp_;
            pairwiseSinceUp_ = false;
            if (!lossReason_.empty()) reason = lossReason_;
            code = lossCode_;
            linkUp_ = true;
            lossReason_.clear();
            lossCode_ = 0;
            // Each link-up gets a new generation: linkQuery_ 0x200 becomes 0x300, and its queries
            // carry 0x301 to 0x303. Answers tagged 0x201 to 0x203 then no longer match.
            generation = (linkQuery_ >> 8) + 1;
            linkQuery_ = generation << 8;
            // The count and the collected fields start afresh together, so the new link line
            // cannot mix in answers about the old network.
            answers_ = 0;
            bssid_.clear();
            ssid_.clear();
            channel_ = 0;
        }
        // A passphrase connect whose link ends with no pairwise key installed is reported as a key
        // timeout, ahead of the "link down" line it explains.
        if (handshakeFailed) log_.event(name_, "keys", {{"result", "timeout"}});
        // The driver rejoined without indicating the loss (fast roaming):
        // the old link ended for the reason it gave, or for the roam.
        if (roamed && code != 0)
            log_.event(name_, "link down", {{"reason", reason}, {"code", code}});
        else if (roamed)
            log_.event(name_, "link down", {{"reason", reason}});
        // The indication's own data says nothing of the network: ask the
        // driver, as a protocol would.
        host.request(*this, ndis::RequestKind::Query, OID_802_11_BSSID, std::vector<std::uint8_t>(6, 0),
                     generation << 8 | kTagBssid);
        host.request(*this, ndis::RequestKind::Query, OID_802_11_SSID, std::vector<std::uint8_t>(36, 0),
                     generation << 8 | kTagSsid);
        host.request(*this, ndis::RequestKind::Query, OID_802_11_CONFIGURATION, std::vector<std::uint8_t>(32, 0),
                     generation << 8 | kTagConfiguration);
    } else if (event.status == NDIS_STATUS_MEDIA_DISCONNECT) {
        std::string reason;
        std::uint32_t code = 0;
        bool handshakeFailed = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            // A reason noted while no link is up must not stick to the next link that really goes
            // down, so it is dropped.
            if (!linkUp_) {
                // Disconnected already (as at start-up): nothing changes.
                lossReason_.clear();
                return;
            }
            linkUp_ = false;
            // Evaluated before the flag is cleared on the next line; the other order would report
            // each expected handshake as failed.
            handshakeFailed = handshakeExpected_ && !pairwiseSinceUp_;
            pairwiseSinceUp_ = false;
            reason = lossReason_.empty() ? "other" : lossReason_;
            code = lossCode_;
            lossReason_.clear();
            lossCode_ = 0;
            // Adds one to the generation and leaves the low byte at zero, so 0x300 becomes 0x400
            // and pending answers tagged 0x301 to 0x303 are ignored.
            linkQuery_ += 1 << 8;  // late link-up answers are dropped
        }
        if (handshakeFailed) log_.event(name_, "keys", {{"result", "timeout"}});
        if (code != 0)
            log_.event(name_, "link down", {{"reason", reason}, {"code", code}});
        else
            log_.event(name_, "link down", {{"reason", reason}});
    }
}

// Sorts completions by the kind in the tag's low byte. Link queries go to linkUpAnswered, the SSID
// read-back to apStartAnswered, and the access-point sets are chained here.
void LinkWatch::requestComplete(ndis::MiniportHost&, const ndis::RequestResult& result) {
    const std::uint64_t kind = result.tag & kTagKind;
    if (kind == kTagBssid || kind == kTagSsid || kind == kTagConfiguration) {
        linkUpAnswered(result);
    } else if (kind == kTagApStartSsid) {
        apStartAnswered(result);
    } else if (kind == kTagApSet) {
        std::vector<std::uint8_t> hide;
        {
            std::lock_guard<std::mutex> g(mutex_);
            // Taking the record out ends the chain. The configuration's completion finds it and
            // sends it under the same tag; that second completion finds nothing and stops. After a
            // failed configuration the record is discarded unsent.
            hide.swap(apHideRecord_);
        }
        if (result.status != NDIS_STATUS_SUCCESS)
            log_.event(name_, "error",
                       {{"during", "ap-start"}, {"oid", hex32(result.oid)}, {"status", hex32(result.status)}});
        else if (!hide.empty())
            host_.request(*this, ndis::RequestKind::Set, ctl::kOidApStart, std::move(hide), kTagApSet);
    } else if (kind == kTagEventSet && result.status != NDIS_STATUS_SUCCESS &&
               result.oid != OID_802_11_ADD_KEY) {
        // Key outcomes have their own lines.
        log_.event(name_, "error", {{"during", "event"}, {"oid", hex32(result.oid)}, {"status", hex32(result.status)}});
    }
}

// Gathers the three answers of one link-up in whatever order they arrive. The last one writes the
// "link up" line and then installs the connect event's static keys.
void LinkWatch::linkUpAnswered(const ndis::RequestResult& r) {
    std::string bssid, ssid;
    int channel = 0;
    std::vector<ConnectKeySpec> keys;
    std::array<std::uint8_t, 6> mac{};
    {
        std::lock_guard<std::mutex> g(mutex_);
        if ((r.tag >> 8) != (linkQuery_ >> 8)) return;  // of an earlier link
        const bool ok = r.status == NDIS_STATUS_SUCCESS;
        switch (r.tag & kTagKind) {
            case kTagBssid:
                if (ok && r.buffer.size() >= 6) {
                    MacAddress m{};
                    std::copy_n(r.buffer.begin(), 6, m.begin());
                    bssid_ = formatMac(m);
                }
                break;
            case kTagSsid:
                if (ok) {
                    // The driver's length is capped at 32 and then checked against the bytes
                    // received, so a bad length leaves the SSID empty and reads nothing past the
                    // buffer.
                    const std::uint32_t n = std::min<std::uint32_t>(le32(r.buffer, 0), 32);
                    if (r.buffer.size() >= 4 + n) ssid_.assign(r.buffer.begin() + 4, r.buffer.begin() + 4 + n);
                }
                break;
            case kTagConfiguration:
                // DSConfig, the frequency in kHz, sits at offset 12 of the configuration record. A
                // failed or short answer leaves the channel at 0.
                if (ok) channel_ = channelOfKhz(le32(r.buffer, 12));
                break;
        }
        // Failed answers count too, so one refused query does not hold the line back forever.
        if (++answers_ < 3) return;
        // Unanswered (the requests a halt ends fail): no link to report.
        if (bssid_.empty()) return;
        bssid = bssid_;
        ssid = ssid_;
        channel = channel_;
        // Copied, not taken: the list stays for later link-ups, so a roam or rejoin installs the
        // keys again until the next connect or disconnect changes it.
        keys = keysToAdd_;
        // Turns the text back into bytes, with octet i starting at character 3 * i. 17 is the
        // length of a full address; at any other length mac stays zero.
        for (std::size_t i = 0; i < 6 && bssid_.size() == 17; ++i)
            mac[i] = static_cast<std::uint8_t>(std::stoul(bssid_.substr(i * 3, 2), nullptr, 16));
    }
    if (channel != 0)
        log_.event(name_, "link up", {{"bssid", bssid}, {"ssid", ssid}, {"channel", channel}});
    else
        log_.event(name_, "link up", {{"bssid", bssid}, {"ssid", ssid}, {"channel", "unknown"}});
    // The connect event's static keys belong to this link.
    for (const ConnectKeySpec& k : keys) {
        std::uint32_t keyIndex = static_cast<std::uint32_t>(k.index);
        // Pairwise key 0 becomes 0xC0000000, while group key 1 stays 1 without the transmit flag.
        if (k.pairwise) keyIndex |= kKeyTransmit | kKeyPairwise;
        // NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID at 12,
        // padding, KeyRSC (0) at 24, KeyMaterial from 32.
        std::vector<std::uint8_t> rec(kKeyHeaderBytes + k.material.size(), 0);
        // Length covers the header and the material, so a 16-byte key makes a record of 48 with a
        // KeyLength of 16.
        put32(rec, 0, static_cast<std::uint32_t>(rec.size()));
        put32(rec, 4, keyIndex);
        put32(rec, 8, static_cast<std::uint32_t>(k.material.size()));
        putBytes(rec, 12, mac.data(), mac.size());
        putBytes(rec, kKeyHeaderBytes, k.material.data(), k.material.size());
        set(OID_802_11_ADD_KEY, std::move(rec));
    }
}

void LinkWatch::apStartAnswered(const ndis::RequestResult& r) {
    std::string ssid;
    {
        std::lock_guard<std::mutex> g(mutex_);
        ssid = apSsid_;
    }
    // The SSID remembered by observe() wins; the driver's answer only fills in when none is held.
    // If the query failed too, the line is still written, with an empty SSID.
    if (ssid.empty() && r.status == NDIS_STATUS_SUCCESS) {
        const std::uint32_t n = std::min<std::uint32_t>(le32(r.buffer, 0), 32);
        if (r.buffer.size() >= 4 + n) ssid.assign(r.buffer.begin() + 4, r.buffer.begin() + 4 + n);
    }
    const std::uint64_t channel = r.tag >> 8;
    log_.event(name_, "ap-start", {{"ssid", ssid}, {"channel", channel}});
}

// Holds a single observer, and a second call replaces the first. Neither this nor observe() locks
// around it, so set it before requests can complete on another thread.
void LinkWatch::alsoObserveRequests(std::function<void(const ndis::RequestResult&)> observer) {
    alsoObserve_ = std::move(observer);
}

void LinkWatch::observe(const ndis::RequestResult& r) {
    // Runs ahead of the filters below, so the extra observer also gets queries and failed
    // requests.
    if (alsoObserve_) alsoObserve_(r);
    if (r.kind != ndis::RequestKind::Set) return;
    if (r.status == NDIS_STATUS_SUCCESS) {
        // Only a successful set may change the remembered SSID, since a refused start leaves the
        // access point as it was.
        if (auto ssid = ctl::apStartedSsid(r.oid, r.buffer)) {
            std::lock_guard<std::mutex> g(mutex_);
            apSsid_ = *ssid;
            return;
        }
        // A stop, or the mirror's start (its SSID is the driver's own):
        // the next start line reads the SSID back.
        if (r.oid == ctl::kOidApConfig || r.oid == ctl::kOidApConfigMirror) {
            std::lock_guard<std::mutex> g(mutex_);
            apSsid_.clear();
            return;
        }
    }
    if (r.oid != OID_802_11_ADD_KEY && r.oid != OID_802_11_ADD_WEP && r.oid != OID_VX_802_11_ADD_KEY) return;
    // Length, KeyIndex and KeyLength fill the first 12 bytes of the key and WEP records alike, and
    // the fields read below lie within them.
    if (r.buffer.size() < 12) return;
    const std::uint32_t keyIndex = le32(r.buffer, 4);
    // A WEP record is named by its OID alone; for the others the pairwise flag decides.
    const char* key = r.oid == OID_802_11_ADD_WEP ? "wep" : (keyIndex & kKeyPairwise) ? "pairwise" : "group";
    // Drops the flag bits, so 0xC0000001 is logged as index 1.
    const std::uint32_t index = keyIndex & 0xFF;
    std::vector<EventField> fields = {{"result", r.status == NDIS_STATUS_SUCCESS ? "ok" : "refused"},
                                      {"key", key},
                                      {"index", index}};
    // The supplicant runner's keys (the vendor mirror of the key OID) name
    // their cipher by their length; never their bytes.
    if (r.oid == OID_VX_802_11_ADD_KEY) {
        // Only a pairwise key set through the vendor OID marks the handshake as done. The static
        // keys that linkUpAnswered adds use the standard OID and do not count.
        if (r.status == NDIS_STATUS_SUCCESS && (keyIndex & kKeyPairwise)) {
            std::lock_guard<std::mutex> g(mutex_);
            pairwiseSinceUp_ = true;
        }
        const std::uint32_t length = le32(r.buffer, 8);
        fields.emplace_back("cipher", length == 32 ? "tkip" : length == 16 ? "ccmp" : length == 13 ? "wep104"
                                                                               : length == 5  ? "wep40"
                                                                                              : "unknown");
    }
    if (r.status != NDIS_STATUS_SUCCESS) fields.emplace_back("status", hex32(r.status));
    log_.event(name_, "keys", fields);
}

// Does not look at the outcome. A failure comes back to requestComplete under this tag and is
// logged there, except for ADD_KEY, which observe() reports.
void LinkWatch::set(std::uint32_t oid, std::vector<std::uint8_t> data) {
    host_.request(*this, ndis::RequestKind::Set, oid, std::move(data), kTagEventSet);
}

// Sends the settings in dependency order, with the SSID last: setting it is what asks the driver
// to associate, so mode, authentication, cipher, keys and BSSID have to be in place by then.
void LinkWatch::connect(const ConnectSpec& c) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Stored before the first set, because the link may come up while later requests are still
        // being issued and both fields are read at that point.
        keysToAdd_ = c.keys;
        handshakeExpected_ = c.psk.has_value();
    }
    // Ndis802_11IBSS (0) or Ndis802_11Infrastructure (1).
    set(OID_802_11_INFRASTRUCTURE_MODE, u32Bytes(c.adhoc ? 0 : 1));
    set(OID_802_11_AUTHENTICATION_MODE, u32Bytes(c.auth));
    set(OID_802_11_ENCRYPTION_STATUS, u32Bytes(c.cipher));
    // A 13-byte key gives a record of 25 bytes: 12 of header, then the material.
    if (!c.wep.empty()) {
        // NDIS_802_11_WEP: Length, KeyIndex (bit 31: the transmit key, index 0), KeyLength, material.
        std::vector<std::uint8_t> rec(12 + c.wep.size(), 0);
        put32(rec, 0, static_cast<std::uint32_t>(rec.size()));
        put32(rec, 4, kKeyTransmit);
        put32(rec, 8, static_cast<std::uint32_t>(c.wep.size()));
        putBytes(rec, 12, c.wep.data(), c.wep.size());
        set(OID_802_11_ADD_WEP, std::move(rec));
    }
    // The channel is sent only for an ad hoc network; for an infrastructure connect a given
    // channel is not passed on.
    if (c.adhoc && c.channel != 0) {
        // NDIS_802_11_CONFIGURATION: Length, BeaconPeriod 100 TU, ATIMWindow
        // 0, DSConfig (kHz), the frequency-hopping record zero.
        const std::uint32_t mhz = c.channel == 14 ? 2484u
                                  : c.channel <= 13 ? 2407u + 5u * static_cast<std::uint32_t>(c.channel)
                                                    : 5000u + 5u * static_cast<std::uint32_t>(c.channel);
        std::vector<std::uint8_t> rec(32, 0);
        put32(rec, 0, 32);
        put32(rec, 4, 100);
        // The inverse of channelOfKhz: channel 6 gives 2437 MHz and is stored as 2437000, channel
        // 36 as 5180000.
        put32(rec, 12, mhz * 1000);
        set(OID_802_11_CONFIGURATION, std::move(rec));
    }
    if (c.bssid) set(OID_802_11_BSSID, std::vector<std::uint8_t>(c.bssid->begin(), c.bssid->end()));
    // NDIS_802_11_SSID: SsidLength, then 32 bytes.
    std::vector<std::uint8_t> rec(36, 0);
    put32(rec, 0, static_cast<std::uint32_t>(c.ssid.size()));
    putBytes(rec, 4, reinterpret_cast<const std::uint8_t*>(c.ssid.data()), std::min<std::size_t>(c.ssid.size(), 32));
    set(OID_802_11_SSID, std::move(rec));
}

void LinkWatch::disconnect() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Cleared before the request, so a link-up answer still on its way installs no keys and
        // the coming link loss is not logged as a handshake timeout.
        keysToAdd_.clear();
        handshakeExpected_ = false;
    }
    set(OID_802_11_DISASSOCIATE, {});
}

// Only the first step is sent from here. requestComplete sends the hiding record once the
// configuration has succeeded, and logs an error if either is refused.
void LinkWatch::startAccessPoint(const ApMachineSpec& spec) {
    ctl::ApSettings s;
    s.ssid = spec.ssid;
    s.channel = spec.channel;
    s.hidden = spec.hidden;
    s.wepKey = spec.wepKey;
    s.sharedKey = spec.sharedKey;
    s.wpa = spec.wpa;
    s.passphrase = spec.passphrase;
    {
        // As vxctl does: once OID_QRW_AP_CONFIG has started the access
        // point, the start record hides its SSID.
        std::lock_guard<std::mutex> g(mutex_);
        // Cleared even for a visible network, so a record left by an earlier hidden start cannot
        // follow this one. It must be in place before the request, whose completion picks it up.
        apHideRecord_.clear();
        if (s.hidden) apHideRecord_ = ctl::apStartRecord(s, {});
    }
    host_.request(*this, ndis::RequestKind::Set, ctl::kOidApConfig, ctl::apConfigStartRecord(s), kTagApSet);
}

}  // namespace vx::lab
