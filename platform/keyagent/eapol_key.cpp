// EAPOL-Key frame reading and building at explicit offsets.
#include "platform/keyagent/eapol_key.h"

#include <algorithm>

namespace vx::keyagent {

namespace {

// Translates between raw Ethernet bytes and EapolKeyFrame. Parsing checks each length against the
// one enclosing it before copying fields out, then prepares micInput for a later eapolKeyMic call;
// it does not verify the MIC itself. Building writes the same offsets into a zero-filled buffer
// and fills in the MIC last, because the MIC covers the rest of the EAPOL frame.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void putBe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::optional<EapolKeyFrame> parseEapolKey(std::span<const std::uint8_t> frame) {
    // At least 14 + 99 = 113 bytes, which keeps every fixed-offset read below in bounds.
    if (frame.size() < kEthernetHeader + kEapolKeyHeader) return std::nullopt;
    if (be16(frame, 12) != kEtherTypeEapol) return std::nullopt;
    const auto e = frame.subspan(kEthernetHeader);
    if (e[1] != 3) return std::nullopt;  // not an EAPOL-Key frame
    const std::size_t body = be16(e, 2);
    // The body length leaves out the 4-byte EAPOL header, so the smallest accepted value is 95.
    // Received bytes past body + 4, such as Ethernet padding, are tolerated and ignored.
    if (body + 4 > e.size() || body + 4 < kEapolKeyHeader) return std::nullopt;
    const std::size_t dataLength = be16(e, 97);
    // Key data must end inside the body, not merely inside the received bytes: a body of 117
    // leaves room for 117 + 4 - 99 = 22 bytes.
    if (kEapolKeyHeader + dataLength > body + 4) return std::nullopt;
    EapolKeyFrame f;
    std::copy_n(frame.begin(), 6, f.destination.begin());
    std::copy_n(frame.begin() + 6, 6, f.source.begin());
    f.eapolVersion = e[0];
    f.descriptor = e[4];
    f.info = be16(e, 5);
    f.keyLength = be16(e, 7);
    for (int k = 0; k < 8; ++k) f.replayCounter = f.replayCounter << 8 | e[9 + k];
    std::copy_n(e.begin() + 17, 32, f.nonce.begin());
    std::copy_n(e.begin() + 49, 16, f.iv.begin());
    std::copy_n(e.begin() + 65, 8, f.rsc.begin());
    std::copy_n(e.begin() + kMicOffset, 16, f.mic.begin());
    f.keyData.assign(e.begin() + kEapolKeyHeader, e.begin() + static_cast<std::ptrdiff_t>(kEapolKeyHeader + dataLength));
    f.micInput.assign(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(body + 4));
    std::fill_n(f.micInput.begin() + kMicOffset, 16, 0);
    return f;
}

Bytes buildEapolKey(const EapolKeyFrame& f, std::span<const std::uint8_t> kck) {
    Bytes out(kEthernetHeader + kEapolKeyHeader + f.keyData.size(), 0);
    std::copy(f.destination.begin(), f.destination.end(), out.begin());
    std::copy(f.source.begin(), f.source.end(), out.begin() + 6);
    putBe16(out, 12, kEtherTypeEapol);
    const std::size_t e = kEthernetHeader;
    out[e + 0] = f.eapolVersion;
    out[e + 1] = 3;
    putBe16(out, e + 2, static_cast<std::uint16_t>(kEapolKeyHeader - 4 + f.keyData.size()));
    out[e + 4] = f.descriptor;
    putBe16(out, e + 5, f.info);
    putBe16(out, e + 7, f.keyLength);
    for (int k = 0; k < 8; ++k) out[e + 9 + k] = static_cast<std::uint8_t>(f.replayCounter >> (56 - 8 * k));
    std::copy(f.nonce.begin(), f.nonce.end(), out.begin() + e + 17);
    std::copy(f.iv.begin(), f.iv.end(), out.begin() + e + 49);
    std::copy(f.rsc.begin(), f.rsc.end(), out.begin() + e + 65);
    putBe16(out, e + 97, static_cast<std::uint16_t>(f.keyData.size()));
    std::copy(f.keyData.begin(), f.keyData.end(), out.begin() + e + kEapolKeyHeader);
    // The MIC is computed with its own field still zero, as out was created, so this must follow
    // all other writes. A version that eapolKeyMic does not support leaves the field zero.
    if (kck.empty()) {
        std::copy(f.mic.begin(), f.mic.end(), out.begin() + e + kMicOffset);
    } else if (auto mic = eapolKeyMic(f.version(), kck, std::span(out).subspan(e))) {
        std::copy(mic->begin(), mic->end(), out.begin() + e + kMicOffset);
    }
    return out;
}

}  // namespace vx::keyagent
