// How stations join the access point: probe requests, open-system and
// shared-key authentication, association and reassociation. The handlers
// run with AdapterLock held (its saved IRQL at *irql) on the received
// frame's record; the record stays the caller's.
#pragma once

#include "driver/ap/ap_state.h"
struct RxPacketRecord;

void Ap_HandleProbeRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);
void Ap_HandleAuthRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);
void Ap_HandleAssocRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);
void Ap_HandleReassocRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);

// TRUE for an element the association's security check takes: an RSN
// element (48), or a vendor element (221) of OUI 00-50-F2 type 1 (WPA).
// `available` is the number of bytes from `element` to the end of the body.
BOOLEAN Ap_IsSecurityElement(const UCHAR* element, ULONG available);
