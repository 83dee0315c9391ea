// The access point's own frames: the senders of null data, authentication,
// (re)association responses, disassociation, deauthentication and probe
// responses (composed in the management buffers in 802.3 form, the
// transmit path adds the 802.11 header), and the beacon with its TIM,
// composed whole and uploaded into the device's beacon template.
#pragma once

#include "driver/ap/ap_state.h"
#include "platform/ndis/ndis.h"

struct AdapterContext;
struct RxPacketRecord;

constexpr ULONG kApBeaconMaxBytes = 132;  // the FCS placeholder included
constexpr UCHAR kApCsaStartCount = 20;

// Senders. The caller holds AdapterLock (its saved IRQL at *irql); the
// frame is dropped silently when no management buffer, packet or buffer
// descriptor is free or the transmit queue is full.
void Ap_SendNullData(AdapterContext* adapter, ApStation* station, KIRQL* irql);
// With `withChallenge` a fresh challenge text is drawn into the station's
// record and sent as element 16 behind the three fields.
void Ap_SendAuthResponse(AdapterContext* adapter, ApStation* station, USHORT algorithm, USHORT sequence,
                         USHORT status, BOOLEAN withChallenge, KIRQL* irql);
void Ap_SendAssocResponse(AdapterContext* adapter, ApStation* station, USHORT status, KIRQL* irql);
void Ap_SendReassocResponse(AdapterContext* adapter, ApStation* station, USHORT status, KIRQL* irql);
void Ap_SendDisassoc(AdapterContext* adapter, const UCHAR* address, USHORT reason, KIRQL* irql);
void Ap_SendDeauth(AdapterContext* adapter, const UCHAR* address, USHORT reason, KIRQL* irql);
// Answers the probe request of `record` (to its source address) with the
// real SSID, hidden or not. The lock is released around the two reads of
// the device's time stamp.
void Ap_SendProbeResponse(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql);

// Beacon. Built on the management thread (or the configuration OID's work
// item) at PASSIVE_LEVEL without AdapterLock; the TIM is taken under it.
void Ap_BuildBeacon(AdapterContext* adapter);
// The composing step of Ap_BuildBeacon, with all its effects but the
// upload: writes the frame (FCS placeholder included) to `out`, which holds
// kApBeaconBufferBytes, and returns its length.
constexpr ULONG kApBeaconBufferBytes = kApBeaconMaxBytes + 64;
ULONG Ap_ComposeBeacon(AdapterContext* adapter, UCHAR* out);
// Refreshes the partial virtual bitmap from the stations' queues (caller
// holds AdapterLock).
void Ap_BuildTimBitmap(AdapterContext* adapter);
// Writes one TIM element (id 5) at `out` from the 5-byte bitmap; returns
// its size in bytes (2 + length).
ULONG Ap_BuildTimElement(UCHAR* out, const UCHAR* bitmap, UCHAR dtimCount, UCHAR dtimPeriod, UCHAR highestAid,
                         BOOLEAN groupTraffic);
