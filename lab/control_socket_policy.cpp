// The control socket's refusal of engineering requests, tunnels included.
#include "lab/control_socket_policy.h"

namespace vx::control {

namespace {

constexpr std::uint32_t kEngineeringSets[] = {0xFF010181, 0xFF010183, 0xFF01018C, 0xFF02018D,
                                              0xFF0201A0, 0xFF0201A2, 0xFF0201A7, 0xFF0201AC};
constexpr std::uint32_t kEngineeringQueries[] = {0xFF010181, 0xFF010183, 0xFF02018D, 0xFF02019E,
                                                 0xFF02019F, 0xFF0201A4, 0xFF0201AF, 0xFF0201B1,
                                                 0xFF0201C0, 0xFF0201C1, 0xFF0201C2, 0xFFFFFFFF};

// The tunnel's header: isSet at 0, inner OID at 4, inner buffer from 24.
constexpr std::size_t kTunnelHeader = 24;

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

bool isEngineeringSet(std::uint32_t oid) {
    if (oid == kOidExtensionDiagnostic) return true;
    for (std::uint32_t v : kEngineeringSets)
        if (v == oid) return true;
    return false;
}

bool isEngineeringQuery(std::uint32_t oid) {
    if (oid == kOidExtensionDiagnostic) return true;
    for (std::uint32_t v : kEngineeringQueries)
        if (v == oid) return true;
    return false;
}

std::optional<std::uint32_t> engineeringTarget(RequestKind kind, std::uint32_t oid,
                                               std::span<const std::uint8_t> buffer) {
    // Each tunnel level takes 24 bytes of the buffer, so the walk ends.
    for (;;) {
        if (kind == RequestKind::Set ? isEngineeringSet(oid) : isEngineeringQuery(oid)) return oid;
        // The record's command code at 4; a shorter record runs no command.
        if (kind == RequestKind::Query && oid == kOidExtensionConfig && buffer.size() >= 8 &&
            get32(buffer, 4) == kExtensionPassphraseCode)
            return oid;
        if (kind != RequestKind::Query || oid != kOidRequestTunnel) return std::nullopt;
        // A tunnel too short to name its inner request runs none.
        if (buffer.size() < 8) return std::nullopt;
        kind = get32(buffer, 0) == 0 ? RequestKind::Query : RequestKind::Set;
        oid = get32(buffer, 4);
        buffer = buffer.size() > kTunnelHeader ? buffer.subspan(kTunnelHeader) : std::span<const std::uint8_t>{};
    }
}

}  // namespace vx::control
