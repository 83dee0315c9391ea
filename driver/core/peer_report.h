// The per-peer interrupt report: the device's count of failed transmissions
// to one destination.
#pragma once

#include "driver/core/adapter_context.h"

// Books a kind-0xA0 report about `peer` (6-byte MAC address) with the
// device's failure count. Called with AdapterLock held.
void Usb_HandlePeerReport(AdapterContext* adapter, const UCHAR* peer, USHORT failureCount);
