// The PSK runners, their key callbacks and the forced re-association.
#include "utility/supplicant_runners.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vx::utility {

namespace {

// Runs the WPA or WPA2 pre-shared key handshake for a session until its run flag is cleared or no
// key can be derived. runPsk waits for an association, fills a fresh context and hands it to
// keyagent, which calls back to write keys to the driver and to read the association's elements.
// When the association is lost, the stored settings are sent to the adapter again and the outer
// loop starts over. The callbacks hold the session by reference, so it must outlive the run.
constexpr int kAssociationPolls = 50;
constexpr int kAssociationPollMs = 100;

// Writes the low byte first. The caller must have sized the buffer, since the offset is not
// checked.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void notify(SupplicantSession& s, const RunnerEvent& e) {
    if (s.observer) s.observer(e);
}

// Suite type to cipher flags (the group flags, or the pairwise flags with
// the group flags found first).
std::uint32_t groupFlags(std::uint8_t type, std::uint8_t id) {
    // A type that is not listed falls back by element: 8 for WPA (221), as for type 2, and 16
    // otherwise, as for type 4.
    switch (type) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 8;
    case 4: return 16;
    case 5: return 4;
    default: return id == 221 ? 8 : 16;
    }
}
std::uint32_t pairwiseFlags(std::uint8_t type, std::uint8_t id, std::uint32_t group) {
    // In a WPA2 element, type 0 means the group cipher is used for pairwise traffic too, so the
    // group flags are passed through: group 16 gives pairwise 16. For WPA it gives 1.
    if (type == 0) return id == 221 ? 1 : group;
    return groupFlags(type, id);
}

enum class Forced { Reassociate, Direct };

void force(SupplicantSession& s, Forced how) {
    if (how == Forced::Direct) ReassociateDirect(s);
    else Reassociate(s);
}

// Waits until the adapter is associated: false after 50 polls 100 ms apart
// (or when the run flag is cleared).
bool awaitAssociation(SupplicantSession& s) {
    int n = 0;
    while (s.SupplicantRunFlag.load() && vxwlan::QueryWL_ConnectState(s.adapter) != 0) {
        // The count is raised before the test, so there are 50 pauses and the 51st unsuccessful
        // query gives up.
        if (++n > kAssociationPolls) return false;
        vxwlan::SleepMs(s.adapter, kAssociationPollMs);
    }
    // Reached when the adapter is associated and also when the run flag was cleared, so the caller
    // has to test the flag again before going on.
    return true;
}

struct RunnerKind {
    std::uint8_t elementId;  // 221 WPA, 48 WPA2
    bool pmkid;
};

void runPsk(SupplicantSession& s, const RunnerKind kind, const char* ssid, const char* key, int format) {
    auto ctx = std::make_unique<keyagent::KeyNegotiationContext>();
    keyagent::KeyAgent agent;
    bool started = false;
    // An SSID has at most 32 bytes. The limit also keeps the scan from running on when the text
    // has no terminator within them.
    const std::size_t ssidLength = ssid ? strnlen(ssid, 32) : 0;
    while (s.SupplicantRunFlag.load()) {
        // 1. Wait for the association; force a new one after 5 s without.
        if (!awaitAssociation(s)) {
            force(s, Forced::Reassociate);
            continue;
        }
        // 2.
        if (!s.SupplicantRunFlag.load()) break;
        // 3.
        started = true;
        std::array<std::uint8_t, 6> own{}, bssid{};
        vxwlan::GetNICAdapterMAC(s.adapter, own.data());
        vxwlan::QueryWL_BSSID(s.adapter, bssid.data());
        // 5. The context, afresh.
        ctx->clear();
        // These start at zero because GetAssociationCipher leaves them alone when the element is
        // not found.
        std::uint32_t pairwise = 0, group = 0;
        GetAssociationCipher(s, kind.elementId, &pairwise, &group);
        ctx->pairwiseCipher = pairwise;
        ctx->groupCipher = group;
        // The session keeps its own copies because SetPairwiseOrGroupKey reports the cipher from
        // there.
        s.pairwiseCipher = pairwise;
        s.groupCipher = group;
        ctx->setKey = [&s](const std::uint8_t* rsc, const std::uint8_t* k, std::uint32_t n, std::uint32_t id,
                           std::uint32_t kindOfKey) { SetPairwiseOrGroupKey(s, rsc, k, n, id, kindOfKey); };
        ctx->readElement = [&s](std::uint8_t id, std::uint8_t* out) { ReadAssociationElement(s, id, out); };
        ctx->ownMac = own;
        bool pskOk = true;
        if (format == 1) {
            // With format 1 the key is the 32-byte master key itself and not text, so the caller
            // must supply 32 readable bytes.
            if (key) std::memcpy(ctx->pmk.data(), key, 32);
            else pskOk = false;
        } else {
            // Otherwise the key is a passphrase, hashed with the SSID as salt in the 4096 rounds
            // WPA prescribes. The SSID must therefore match the network's byte for byte.
            pskOk = keyagent::Get_PSK_Key_32byte(key, reinterpret_cast<const std::uint8_t*>(ssid),
                                                 static_cast<int>(ssidLength), 4096, ctx->pmk.data(), 32) == 0;
        }
        if (!pskOk) {
            // No key can be derived from what was given: the handshake can
            // only fail, so the runner reports the failure and stops.
            s.SupplicantStatus = -1;
            break;
        }
        ctx->fixedValue = kContextFixedValue;
        // 6.
        if (kind.pmkid) {
            // The PMKID depends on the master key and both addresses, so it is computed again for
            // each association. If that fails, the handshake goes on without it.
            std::array<std::uint8_t, 16> id{};
            if (keyagent::Get_PMKID(ctx->pmk.data(), bssid.data(), own.data(), id.data()) == 0)
                WritePmkid(s, bssid.data(), id.data());
        }
        // 7.
        keyagent::do_key_negotiation_init(agent, s.adapter, *ctx);
        keyagent::do_eapol_start(agent, bssid.data(), own.data());
        // 8. keyagent paces the loop (each run waits for the next frame).
        bool lost = false;
        while (s.SupplicantRunFlag.load()) {
            keyagent::do_key_negotiation_run(agent, *ctx);
            // The state is checked after each run, so a loss is noticed once the current run has
            // returned.
            if (vxwlan::QueryWL_ConnectState(s.adapter) != 0) {
                lost = true;
                break;
            }
        }
        if (lost) {
            // The status is set before the observer is told, so an observer that reads it sees the
            // failure.
            s.SupplicantStatus = -1;
            RunnerEvent e;
            e.kind = RunnerEvent::Kind::AssociationLost;
            notify(s, e);
            force(s, Forced::Reassociate);
        }
    }
    // Skipped when the runner was stopped before it saw an association.
    if (started) keyagent::Shutdown_Dot1x_Module(agent);
    ctx->clear();
}

}  // namespace

const std::array<std::uint8_t, 16> kContextFixedValue = {'V', 'X', 'W', 'L', 'A', 'N', '-', 'K',
                                                         'E', 'Y', 'A', 'G', 'E', 'N', 'T', '1'};

std::vector<std::uint8_t> keyRecord(const std::uint8_t* rsc, const std::uint8_t* key, std::uint32_t n,
                                    std::uint32_t keyId, std::uint32_t kind, const std::uint8_t* bssid) {
    // The key starts at offset 32, which leaves seven zero bytes behind it: a 16-byte key gives 55
    // bytes, with the key in 32 to 47.
    std::vector<std::uint8_t> b(n + 39, 0);
    // Kind 0 ends as 0xE0000000 and ignores the key id; kind 1 with id 2 gives 0x20000002.
    std::uint32_t index = 0x20000000u;
    if (kind == 0) index |= 0x80000000u | 0x40000000u;
    else if (kind == 1) index |= keyId;
    put32(b, 0, n + 39);
    put32(b, 4, index);
    put32(b, 8, n);
    // The address fills bytes 12 to 17 and the receive counter 24 to 31. Whatever is not supplied
    // stays zero.
    if (bssid) std::copy_n(bssid, 6, b.begin() + 12);
    if (rsc) std::copy_n(rsc, 8, b.begin() + 24);
    if (key && n) std::copy_n(key, n, b.begin() + 32);
    return b;
}

std::vector<std::uint8_t> pmkidRecord(const std::uint8_t* bssid, const std::uint8_t* pmkid) {
    // The address at 8 and the PMKID at 14 end at byte 30; the last two bytes stay zero.
    std::vector<std::uint8_t> b(32, 0);
    put32(b, 0, 32);
    put32(b, 4, 1);
    std::copy_n(bssid, 6, b.begin() + 8);
    std::copy_n(pmkid, 16, b.begin() + 14);
    return b;
}

void SetPairwiseOrGroupKey(SupplicantSession& s, const std::uint8_t* rsc, const std::uint8_t* key,
                           std::uint32_t n, std::uint32_t keyId, std::uint32_t kind) {
    std::array<std::uint8_t, 6> bssid{};
    vxwlan::QueryWL_BSSID(s.adapter, bssid.data());
    std::vector<std::uint8_t> rec = keyRecord(rsc, key, n, keyId, kind, bssid.data());
    const int written =
        vxwlan::WriteOid(s.adapter, OID_VX_802_11_ADD_KEY, rec.data(), static_cast<std::uint32_t>(rec.size()));
    // The record contains a copy of the key, so it is wiped whether or not the driver took it.
    keyagent::wipe(rec);
    // A pairwise key the driver took: this association's authentication
    // succeeded, and a failure shown from before no longer holds.
    if (kind == 0 && written == 0) s.SupplicantStatus = 0;
    RunnerEvent e;
    e.kind = RunnerEvent::Kind::KeyWritten;
    e.keyKind = kind;
    e.keyId = keyId;
    e.keyLength = n;
    e.cipherFlags = kind == 0 ? s.pairwiseCipher.load() : s.groupCipher.load();
    notify(s, e);
}

void WritePmkid(SupplicantSession& s, const std::uint8_t* bssid, const std::uint8_t* pmkid) {
    std::vector<std::uint8_t> rec = pmkidRecord(bssid, pmkid);
    vxwlan::WriteOid(s.adapter, OID_VX_802_11_PMKID, rec.data(), static_cast<std::uint32_t>(rec.size()));
}

void associationElementFrom(std::span<const std::uint8_t> info, std::uint8_t id, std::uint8_t* out) {
    // The last field read below occupies bytes 36 to 39.
    if (info.size() < 40) return;
    // Offsets 20 and 36 hold where the request and the response elements begin. The request's
    // elements are taken to run up to the start of the response's.
    const std::size_t from = get32(info, 20);
    const std::size_t to = get32(info, 36);
    if (to <= from || from >= info.size()) return;
    const std::size_t end = std::min(to, info.size());
    std::size_t at = from;
    while (at + 2 <= end) {
        const std::size_t n = info[at + 1] + 2u;
        if (at + n > end) break;
        // A vendor element counts for 221 only as the WPA element
        // (00-50-F2 type 1): the WMM element that follows it in a request
        // to a WMM access point must not stand in for it.
        const bool wpa = n >= 6 && info[at + 2] == 0x00 && info[at + 3] == 0x50 && info[at + 4] == 0xF2 &&
                         info[at + 5] == 1;
        if (info[at] == id && (id != 221 || wpa)) {
            // The walk goes on after a match, so the last matching element wins. With its header
            // and the closing zero an element can take 258 bytes, which the output must have room
            // for.
            std::copy_n(info.begin() + static_cast<std::ptrdiff_t>(at), n, out);
            out[n] = 0;
        }
        at += n;
    }
}

void ReadAssociationElement(SupplicantSession& s, std::uint8_t id, std::uint8_t* out) {
    std::vector<std::uint8_t> info(kAssociationInformationBytes, 0);
    // When the query fails the output is left untouched, so callers should pass a zeroed buffer to
    // recognise that case.
    if (vxwlan::ReadOid(s.adapter, OID_802_11_ASSOCIATION_INFORMATION, info.data(),
                        static_cast<std::uint32_t>(info.size())) != 0)
        return;
    associationElementFrom(info, id, out);
}

void cipherFromElement(const std::uint8_t* e, std::uint8_t id, std::uint32_t* pairwise, std::uint32_t* group) {
    if (e[0] != id || (id != 221 && id != 48)) return;
    const std::size_t total = e[1] + 2u;
    // The positions differ because the WPA element has four more bytes, the vendor code and type,
    // ahead of its version. In both, the type is the last byte of a four-byte suite.
    const std::size_t groupAt = id == 221 ? 11 : 7;
    const std::size_t countAt = id == 221 ? 12 : 8;
    const std::size_t firstAt = id == 221 ? 17 : 13;
    // Bytes past the element's end read as the zero that follows it in
    // the buffer, never beyond it.
    auto byteAt = [&](std::size_t at) -> std::uint8_t { return at < total ? e[at] : 0; };
    const std::uint32_t g = groupFlags(byteAt(groupAt), id);
    *group = g;
    const std::uint16_t count = static_cast<std::uint16_t>(byteAt(countAt) | byteAt(countAt + 1) << 8);
    // Just the first pairwise suite counts, and a count of zero leaves the output as it was. A
    // WPA2 element with group type 2 and first pairwise type 4 gives 8 and 16.
    if (count >= 1) *pairwise = pairwiseFlags(byteAt(firstAt), id, g);
}

void GetAssociationCipher(SupplicantSession& s, std::uint8_t id, std::uint32_t* pairwise, std::uint32_t* group) {
    std::array<std::uint8_t, 260> element{};
    ReadAssociationElement(s, id, element.data());
    if (element[0] != 221 && element[0] != 48) return;
    cipherFromElement(element.data(), id, pairwise, group);
}

void ReassociateDirect(SupplicantSession& s) {
    AdapterSettingsStore& st = s.settings;
    // Read once, so that all three values come from the same section even if the mode changes
    // meanwhile.
    const int mode = st.CurrentOperationMode;
    // The SSID goes out with its length in bytes, after the code page.
    std::string ssid = StoreTextToAnsi(st.ReadStoredString(mode, u"SSID"));
    if (ssid.size() > 32) ssid.resize(32);
    // The SSID goes last because setting it makes the adapter associate, and authentication and
    // encryption must be in place by then.
    SetAuthenticationModeAndStore(s.adapter, st, st.ReadStoredTextAsInt(mode, u"AuthenticationMode"));
    SetWepStatusAndStore(s.adapter, st, st.ReadStoredTextAsInt(mode, u"WEPStatus"));
    SetSsidAndStore(s.adapter, st, reinterpret_cast<const std::uint8_t*>(ssid.data()), static_cast<int>(ssid.size()));
}

void Reassociate(SupplicantSession& s) {
    vxwlan::SetWL_Disassociate(s.adapter);
    ReassociateDirect(s);
}

void doWPA_PSK(SupplicantSession& s, const char* ssid, const char* key, int format) {
    runPsk(s, {221, false}, ssid, key, format);
}

void doWPA2_PSK(SupplicantSession& s, const char* ssid, const char* key, int format) {
    runPsk(s, {48, true}, ssid, key, format);
}

}  // namespace vx::utility
