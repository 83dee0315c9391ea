// The ad-hoc (IBSS) network of the station and the device's beacon
// template: the search, join or start of an IBSS, the beacon it builds and
// keeps (so that a channel change can upload it again), the upload into the
// template registers, the test beacon, the certification link timer and the
// probe responses of an IBSS member.
//
// Template registers (32-bit): 0x694 control (bit 1 = template ready; 0
// before and 1 after an upload), 0x670 data port (0x672 its high half),
// 0x664 template length (0x666 its high half), 0x620 beacon length and PLCP
// word; 0x520 bit 25 switches IBSS beaconing on.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

constexpr ULONG kTemplateControlRegister = 0x694;
constexpr ULONG kTemplateDataRegister = 0x670;
constexpr ULONG kTemplateLengthRegister = 0x664;
constexpr ULONG kBeaconPlcpRegister = 0x620;

// Looks for an IBSS of DesiredSsid in the scan list, scanning again up to
// IBSSSearchCycles times, and joins it; otherwise starts one with a random
// locally administered BSSID. Either way the beacon is built, kept in
// IbssBeaconFrame and uploaded. MlmeThread (RQ_CONNECT, mode 0) and the
// configuration-block OID, PASSIVE_LEVEL.
void Mgt_JoinOrStartIbss(AdapterContext* adapter);

// Uploads a beacon of `length` bytes (its four trailing FCS bytes included)
// into the template under BeaconRegisterLock; `keepMode` 0 also switches
// register 0x520 to IBSS beaconing (access-point beaconing off), 1 leaves
// the mode bits alone. A frame longer than the template holds is refused.
void Mgt_LoadBeaconTemplate(AdapterContext* adapter, USHORT length, UCHAR keepMode, const UCHAR* frame);

// The beacon of the test beacon mode: random BSSID (not programmed),
// address 2 zero, interval 100, one-byte SSID, the four CCK rates.
void Mgt_LoadTestBeacon(AdapterContext* adapter);

// Uploads the beacon the last ad-hoc join or start built again, with its DS
// element naming CurrentChannel (after the channel changed). Nothing while
// no IBSS is set up in ad-hoc mode.
void Mgt_ReloadIbssBeacon(AdapterContext* adapter);

// The certification-mode link timer (one-shot, 1 s after a join): link up
// and media connect. Initialised once by MiniportInitialize, cancelled by
// MiniportHalt.
void Mgt_IbssLinkTimer(void* systemSpecific1, void* context, void* systemSpecific2, void* systemSpecific3);

// Answers a queued probe request (receive record of one descriptor) with a
// probe response, when it asks for any SSID or for DesiredSsid. Always TRUE.
BOOLEAN Mgt_SendProbeResponse(AdapterContext* adapter, RxPacketRecord* record);

// Six bytes from the kernel generator seeded with the interrupt time, the
// first made locally administered and unicast.
void Mgt_DrawIbssBssid(UCHAR* bssid);
