// Names of NDIS statuses and of the OIDs the adapter answers, for vxctl's
// output and for OIDs given by name on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::ctl {

// The status's name, or nothing for a status without one.
const char* statusName(std::uint32_t status);
// `0x%08X`, then the name when it has one: "0xC00000BB NDIS_STATUS_NOT_SUPPORTED".
std::string statusText(std::uint32_t status);

const char* oidName(std::uint32_t oid);
// An OID name (upper or lower case) to its number.
std::optional<std::uint32_t> oidByName(std::string_view name);

}  // namespace vx::ctl
