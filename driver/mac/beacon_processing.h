// What received frames of the joined network keep current while the station
// is connected: the TIM check of power save, the management-frame pass of
// the management thread (reason codes, the own network's beacon: ad-hoc
// peer rates, channel switch announcements, ERP protection, preamble and
// slot time, beacon statistics; the soft access point's protection from
// overlapping networks; the reconnect after an inactivity deauthentication),
// the receive path's own-network and channel supervision and the ad-hoc
// link-up detection, and the rate-index sort shared with the peer table.
#pragma once

#include "driver/core/adapter_context.h"

struct RxPacketRecord;

// Result of Mgt_ProcessRxMgmtFrame after it asked for a reconnect.
constexpr ULONG kMgmtFrameReconnect = 0xFFFFFFFF;

// TIM check of a dequeued frame (the management thread, while the station
// announces power save on an infrastructure link): 1 = stay awake (traffic
// is pending or nothing could be decided), 0 = the access point holds
// nothing for the station. Posts RQ_PS_POLL for More Data and for the
// station's own TIM bit. PASSIVE_LEVEL; takes AdapterLock briefly.
ULONG Mgt_CheckTim(AdapterContext* adapter, RxPacketRecord* record);

// Management-frame pass of the management thread (and the access-point
// dispatcher) for one dequeued frame. Returns frame-control byte 0 of the
// frame (0 for a record without a frame), or kMgmtFrameReconnect after it
// posted RQ_CONNECT for an inactivity deauthentication. For a
// deauthentication or disassociation it writes the reason code to *reason
// (0 when the frame ends before the two reason bytes). PASSIVE_LEVEL.
ULONG Mgt_ProcessRxMgmtFrame(AdapterContext* adapter, RxPacketRecord* record, USHORT* reason);

// A channel switch announced by the own access point while the operating
// channel is a radar channel (the caller has checked both): switch mode 1
// quiets the transmitter; a switch less than three beacons away to another
// channel moves the station now. The channel records follow the channel
// actually tuned (Rf_SetChannel falls back to an allowed one when the
// announced channel is not allowed). PASSIVE_LEVEL.
void Mgt_FollowChannelSwitch(AdapterContext* adapter, UCHAR mode, UCHAR channel, UCHAR count);

// Receive path, every frame after reassembly, AdapterLock held: frames of
// the current BSSID mark the network as seen; on 2.4 GHz the own beacons'
// DS channel is compared with RequestedChannel; after a radar evacuation in
// infrastructure mode the own beacons without a channel switch announcement
// are counted (the fourth in a row disconnects and moves to
// EvacuationChannel).
void Mgt_FollowBeaconChannel(AdapterContext* adapter, RxPacketRecord* record);

// Receive path, every frame after reassembly, AdapterLock held: in ad-hoc
// mode a frame of the own IBSS brings the link up (media connect) as the
// ad-hoc start or join left it waiting for one, and marks the IBSS as heard.
void Mgt_DetectIbssLinkUp(AdapterContext* adapter, RxPacketRecord* record);

// Sorts `count` rate indices (0 to 11 of the table 1, 2, 5.5, 11, 6, 9, 12,
// 18, 24, 36, 48, 54 Mb/s) ascending by speed: each entry is exchanged with
// every later one of lower speed. An index outside the table is left where
// it is.
void Mgt_SortRateIndices(UCHAR* indices, ULONG count);
