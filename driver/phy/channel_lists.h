// The allowed channel lists of both bands, built from the regulatory table
// for RegionCode and BandCapability, with the 5-GHz power reductions; and
// the change of region asked for by a request.
#pragma once

#include "driver/core/adapter_context.h"

// Rebuilds ChannelList24 and ChannelList5 (and their counts).
void Rf_BuildRegionChannelLists(AdapterContext* adapter);

// Sets the region from a request: `code` 0 takes the configuration image's
// region code (register 0x900). A code that no regulatory entry has is
// refused with NDIS_STATUS_INVALID_DATA, keeping the current region and
// lists. Otherwise the lists are rebuilt and a single-band adapter whose
// CurrentChannel is no longer allowed is retuned.
NDIS_STATUS Rf_SetRegionCode(AdapterContext* adapter, USHORT code);
