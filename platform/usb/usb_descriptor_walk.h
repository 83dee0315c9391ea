// Walking the descriptors inside a configuration descriptor (byte layout),
// shared by the configuration helpers and the bus's configuration selection.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/usb/usb_urb.h"

namespace vx::usb {

// Byte offsets of the descriptors of a configuration descriptor, the
// configuration descriptor itself first, within its wTotalLength. The walk
// stops at the first malformed descriptor (bLength below 2, or one running
// past wTotalLength). Empty when the configuration descriptor itself is
// malformed.
std::vector<std::size_t> configurationDescriptorOffsets(const UCHAR* configuration);

// The endpoint descriptors (offsets) that belong to the interface
// descriptor at `interfaceOffset`: those after it, before the next interface
// descriptor.
std::vector<std::size_t> interfaceEndpointOffsets(const UCHAR* configuration,
                                                  std::size_t interfaceOffset);

}  // namespace vx::usb
