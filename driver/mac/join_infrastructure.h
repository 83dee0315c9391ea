// Joining an infrastructure network: choosing an entry of the reported BSS
// list, taking over its channel, rates, timing and security elements, and
// authenticating and associating with it; the candidate list and the list
// of access points that failed to join.
#pragma once

#include "driver/core/adapter_context.h"

// TRUE when associated (with EnableFastRoaming: see the failure list).
BOOLEAN Mgt_JoinInfrastructure(AdapterContext* adapter);
// Whether the first scan-list network with this SSID offers what the
// security settings need. `ssidElement` points at the length byte of an
// SSID element (the SSID follows it).
BOOLEAN Mgt_CheckBssSecurity(AdapterContext* adapter, const UCHAR* ssidElement);
// Success empties JoinFailureList; failure counts one for CurrentBssid.
void Mgt_RecordJoinFailure(AdapterContext* adapter, BOOLEAN success);
// Orders JoinCandidates by signal, strongest first.
void Mgt_SortBySignal(AdapterContext* adapter);
// Reported-list index of the first candidate with fewer than 3 failures
// (the strongest when all have 3 or more); kNoJoinCandidate when there are
// no candidates.
constexpr USHORT kNoJoinCandidate = 0xFFFF;
USHORT Mgt_ChooseCandidate(AdapterContext* adapter);
