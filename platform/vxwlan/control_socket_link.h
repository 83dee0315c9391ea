// DriverLink and EapolTransport over a machine's control socket
// (tools/client): one connection for OID requests, and one of its own for
// the EAPOL channel, subscribed to EtherType 0x888E when it opens, so a
// wait for a frame never holds up an OID request.
#pragma once

#include <memory>
#include <string>

#include "platform/vxwlan/driver_link.h"

namespace vx::vxwlan {

// Throws client::ConnectionError when the socket cannot be reached.
std::unique_ptr<DriverLink> openControlSocketLink(const std::string& socketPath);

}  // namespace vx::vxwlan
