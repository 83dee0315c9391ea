// Fuzz target: keyagent's EAPOL-Key intake (the station's side). Each
// input runs one supplicant through a real message 1 and 2 with the tests' authenticator,
// so the KCK and KEK are known, then feeds it the input's frames: raw
// Ethernet frames, or EAPOL frames given a correct MIC (and, on request,
// key data wrapped with the KEK), so the key-data walks, the GTK KDE and
// element checks behind the MIC are reached. ASan and UBSan catch reads
// past a frame; every installed key must have a valid length.
//
// Input: byte 0 bit 0 WPA2 (else WPA), bit 1 TKIP pairwise, bit 2 TKIP
// group; then records of [kind: 0 raw, 1 signed, 2 signed with wrapped key
// data][u16 length LE][bytes].
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/keyagent/supplicant.h"
#include "platform/keyagent/test_authenticator.h"

using namespace vx::keyagent;

namespace {

Bytes signedFrame(const Bytes& eapolIn, const Bytes& ptk, bool wrap) {
    Bytes eapol = eapolIn;
    if (eapol.size() < kEapolKeyHeader) eapol.resize(kEapolKeyHeader, 0);
    int version = eapol[6] & 7;
    if (version != 1 && version != 2) version = 2;
    const auto kek = std::span<const std::uint8_t>(ptk).subspan(16, 16);
    if (wrap) {
        Bytes data(eapol.begin() + kEapolKeyHeader, eapol.end());
        if (version == 2) {
            while (data.size() % 8 || data.size() < 16) data.push_back(0xDD);
            data = *aesWrap(kek, data);
        } else {
            Bytes key(eapol.begin() + 49, eapol.begin() + 65);
            key.insert(key.end(), kek.begin(), kek.end());
            rc4Skip(key, 256, data);
        }
        eapol.resize(kEapolKeyHeader);
        eapol.insert(eapol.end(), data.begin(), data.end());
        eapol[97] = static_cast<std::uint8_t>(data.size() >> 8);
        eapol[98] = static_cast<std::uint8_t>(data.size());
    }
    const std::size_t body = eapol.size() - 4;
    eapol[1] = 3;
    eapol[2] = static_cast<std::uint8_t>(body >> 8);
    eapol[3] = static_cast<std::uint8_t>(body);
    std::fill_n(eapol.begin() + kMicOffset, 16, 0);
    const Bytes mic = test::referenceMic(version, std::span(ptk).first(16), eapol);
    std::copy(mic.begin(), mic.end(), eapol.begin() + kMicOffset);
    Bytes frame(test::kSpa.begin(), test::kSpa.end());
    frame.insert(frame.end(), test::kAa.begin(), test::kAa.end());
    frame.push_back(0x88);
    frame.push_back(0x8E);
    frame.insert(frame.end(), eapol.begin(), eapol.end());
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool rsn = data[0] & 1, tkip = data[0] & 2, groupTkip = data[0] & 4;
    test::TestAuthenticator ap(rsn, tkip, groupTkip);
    std::vector<Bytes> sent;
    SupplicantConfig c;
    c.ownMac = test::kSpa;
    c.bssid = test::kAa;
    std::copy(test::kPmk.begin(), test::kPmk.end(), c.pmk.begin());
    c.pairwiseCipher = tkip ? kCipherTkip : kCipherCcmp;
    c.groupCipher = groupTkip ? kCipherTkip : kCipherCcmp;
    c.send = [&](const Bytes& f) { sent.push_back(f); };
    c.setKey = [](const std::uint8_t*, const std::uint8_t*, std::uint32_t n, std::uint32_t id, std::uint32_t kind) {
        const bool ok = kind == 0 ? (n == 16 || n == 32) : (n == 5 || n == 13 || n == 16 || n == 32);
        if (!ok || id > 3) std::abort();
    };
    const Bytes element = ap.element();
    c.readElement = [&](std::uint8_t id, std::uint8_t* out) {
        if (element[0] == id) std::copy(element.begin(), element.end(), out);
    };
    c.beaconElement = [&](std::uint8_t) { return std::optional<Bytes>(element); };
    Supplicant s(std::move(c));
    s.receive(ap.message1());
    if (sent.empty() || !ap.message2(sent.back())) std::abort();
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::uint8_t kind = data[at] % 3;
        const std::size_t n = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        Bytes body(data + at + 3, data + at + 3 + n);
        at += 3 + n;
        if (kind == 0) s.receive(body);
        else s.receive(signedFrame(body, ap.ptk(), kind == 2));
    }
    return 0;
}
