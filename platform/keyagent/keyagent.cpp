// keyagent's calls: the PSK and PMKID, and the key negotiation of one
// association over the adapter's EAPOL path.
#include "platform/keyagent/keyagent.h"

#include <cstring>
#include <string_view>

#include "tools/client/bssid_list.h"

namespace vx::keyagent {

// Joins a caller's context and adapter record to one Supplicant. Init stores both pointers and
// opens the EAPOL path, start builds a fresh engine from the context, run passes one frame at a
// time from the path to the engine, and shutdown lets go of all of them. The PMK, ciphers and
// callbacks are copied at start, so later edits to the context do not reach a running engine. The
// adapter record is held by plain pointer and must outlive the engine, which reads the survey list
// through it.
void KeyNegotiationContext::clear() {
    wipe(ownMac);
    wipe(pmk);
    wipe(eapKeyMaterial);
    wipe(fixedValue);
    word408 = 0;
    pairwiseCipher = 0;
    groupCipher = 0;
    setKey = nullptr;
    readElement = nullptr;
}

// Shutdown only resets pointers, so running it again after an explicit call changes nothing.
KeyAgent::~KeyAgent() { Shutdown_Dot1x_Module(*this); }

int Get_PSK_Key_32byte(const char* passphrase, const std::uint8_t* ssid, int ssidLength, int iterations,
                       std::uint8_t* out, int length) {
    if (!passphrase || !out || length <= 0 || ssidLength < 0 || ssidLength > 32 || (ssidLength > 0 && !ssid))
        return -1;
    // The bound of 64 is enough to tell a 63-character passphrase from a longer one without
    // scanning the rest.
    const std::size_t n = strnlen(passphrase, 64);
    if (n < 8 || n > 63) return -1;
    return derivePassphraseKey(std::string_view(passphrase, n),
                               std::span<const std::uint8_t>(ssid, static_cast<std::size_t>(ssidLength)), iterations,
                               std::span<std::uint8_t>(out, static_cast<std::size_t>(length)))
               ? 0
               : -1;
}

int Get_PMKID(const std::uint8_t* pmk, const std::uint8_t* bssid, const std::uint8_t* ownMac, std::uint8_t* out16) {
    if (!pmk || !bssid || !ownMac || !out16) return -1;
    Bytes id = pmkid(std::span(pmk, 32), std::span(bssid, 6), std::span(ownMac, 6));
    if (id.size() != 16) return -1;
    std::memcpy(out16, id.data(), 16);
    return 0;
}

std::optional<Bytes> beaconElementOf(vxwlan::WlanAdapter& rec, const std::array<std::uint8_t, 6>& bssid,
                                     std::uint8_t id) {
    Bytes survey(vxwlan::kSiteSurveyBufferBytes);
    // The list is fetched anew on each call. A failed query, an unreadable list and a missing
    // element all give an empty result, and message3 compares elements only when one is returned.
    if (vxwlan::WL_RetrieveSiteSurveyData(rec, survey.data(), static_cast<int>(survey.size())) != 0)
        return std::nullopt;
    std::vector<client::BssidEntry> list;
    try {
        list = client::parseBssidList(survey, survey.size());
    } catch (const client::BadBssidList&) {
        return std::nullopt;
    }
    for (const auto& e : list) {
        if (e.bssid != bssid) continue;
        std::span<const std::uint8_t> ies(e.elements);
        std::size_t at = 0;
        // Both header bytes and the whole body must fit: a length byte of 20 needs 22 bytes from
        // at. Advancing before the filters lets each continue move on to the next element.
        while (at + 2 <= ies.size() && at + 2 + ies[at + 1] <= ies.size()) {
            auto el = ies.subspan(at, ies[at + 1] + 2u);
            at += el.size();
            if (el[0] != id) continue;
            // Id 221 is shared by many vendor elements, so the walk goes on until the OUI and type
            // match.
            if (id == 221 && !(el.size() >= 6 && el[2] == 0x00 && el[3] == 0x50 && el[4] == 0xF2 && el[5] == 1))
                continue;
            return Bytes(el.begin(), el.end());
        }
    }
    return std::nullopt;
}

int do_key_negotiation_init(KeyAgent& agent, vxwlan::WlanAdapter& rec, KeyNegotiationContext& ctx) {
    // With the old engine gone, a frame read before the next do_eapol_start cannot reach the
    // previous association's handshake.
    agent.engine_.reset();
    agent.adapter_ = &rec;
    agent.context_ = &ctx;
    agent.eapol_ = vxwlan::EapolPath(rec);
    return agent.eapol_ ? 0 : -1;
}

int do_eapol_start(KeyAgent& agent, const std::uint8_t* bssid, const std::uint8_t* ownMac) {
    if (!agent.context_ || !agent.adapter_ || !bssid || !ownMac) return -1;
    KeyNegotiationContext& ctx = *agent.context_;
    SupplicantConfig c;
    std::memcpy(c.bssid.data(), bssid, 6);
    std::memcpy(c.ownMac.data(), ownMac, 6);
    c.pmk = ctx.pmk;
    c.pairwiseCipher = ctx.pairwiseCipher;
    c.groupCipher = ctx.groupCipher;
    c.setKey = ctx.setKey;
    c.readElement = ctx.readElement;
    vxwlan::WlanAdapter* rec = agent.adapter_;
    // Copied because c is moved into the engine below while the lambda lives on.
    const auto apBssid = c.bssid;
    c.beaconElement = [rec, apBssid](std::uint8_t id) { return beaconElementOf(*rec, apBssid, id); };
    // The engine's send callback holds its own reference, so the path lasts as long as the engine
    // does.
    std::shared_ptr<vxwlan::EapolTransport> eapol = agent.eapol_;
    c.send = [eapol](const Bytes& frame) {
        if (eapol) eapol->send(frame);
    };
    agent.engine_ = std::make_unique<Supplicant>(std::move(c));
    return 0;
}

int do_key_negotiation_run(KeyAgent& agent, KeyNegotiationContext&) {
    if (!agent.eapol_) {
        if (agent.adapter_) vxwlan::SleepMs(*agent.adapter_, kRunWaitMs);
        return 0;
    }
    auto frame = agent.eapol_->receive(kRunWaitMs);
    if (!frame) return 0;
    // The result stays 1 even if the engine drops the frame; lastDrop() tells the two apart.
    if (agent.engine_) agent.engine_->receive(*frame);
    return 1;
}

void Shutdown_Dot1x_Module(KeyAgent& agent) {
    agent.engine_.reset();
    agent.eapol_.reset();
    agent.context_ = nullptr;
    agent.adapter_ = nullptr;
}

}  // namespace vx::keyagent
