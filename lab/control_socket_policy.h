// Which requests the control socket passes to the driver: without
// --engineering it refuses the OIDs the driver hands to its engineering
// handlers and the diagnostic and factory extension OID, and the query of
// the configuration extension OID whose record asks for the access point's
// passphrase (code 147, answered in the clear), also when one of them is the
// inner request of a request tunnel (0xFF220000), at any depth.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lab/control_protocol.h"

namespace vx::control {

inline constexpr std::uint32_t kOidRequestTunnel = 0xFF220000;
inline constexpr std::uint32_t kOidExtensionDiagnostic = 0xFF129902;
inline constexpr std::uint32_t kOidExtensionConfig = 0xFF129901;
inline constexpr std::uint32_t kExtensionPassphraseCode = 147;

bool isEngineeringSet(std::uint32_t oid);
bool isEngineeringQuery(std::uint32_t oid);

// The engineering OID the request would reach (itself or through tunnels),
// or nothing when it reaches none. `buffer` is the whole request buffer.
std::optional<std::uint32_t> engineeringTarget(RequestKind kind, std::uint32_t oid,
                                               std::span<const std::uint8_t> buffer);

}  // namespace vx::control
