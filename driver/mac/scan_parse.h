// Scan results: how one received beacon or probe response becomes or
// refreshes a BssEntry of the scan list (the slot search by BSSID and band,
// the element copies, the admission of new entries), and the exchange of
// two entries that the channel sort uses.
#pragma once

#include "driver/core/adapter_context.h"

// Parses the frame of one dequeued receive record into the scan list, or
// leaves the lists unchanged when the frame is not an unprotected beacon or
// probe response in a single receive buffer. The record stays the caller's
// (the scan hands it back). Runs in the management thread during a scan.
void Mgt_ParseScanFrame(AdapterContext* adapter, RxPacketRecord* record);

// Exchanges the contents of two entries.
void Mgt_SwapBssEntries(BssEntry& first, BssEntry& second);
