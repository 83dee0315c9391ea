// The station's management exchanges with an access point: open-system and
// shared-key authentication, (re)association with the security rotation,
// deauthentication, the send slot of the management senders, and the two
// small beacon readers the scan uses. All run on the management thread
// (deauthentication also at halt) and wait for their answers on the
// management receive queue against the clock.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

// Answers are taken only from the access point being joined (address 2
// and address 3 both CurrentBssid); any other frame taken off the queue
// while an exchange waits is returned and the wait goes on.

// Open-system authentication with CurrentBssid. TRUE on success or when
// RQ_HALT ended the send; FALSE when no answer came within 0.5 s.
BOOLEAN Mgt_Authenticate(AdapterContext* adapter);
// Shared-key authentication (four frames). TRUE on success or halt. The
// third frame is sent only for a challenge text element of 128 bytes that
// lies wholly inside the second frame.
BOOLEAN Mgt_AuthenticateSharedKey(AdapterContext* adapter);
// Security rotation, then association or reassociation. TRUE on success or halt.
BOOLEAN Mgt_Associate(AdapterContext* adapter);
// One deauthentication frame with DeauthReason, or reason 3 (leaving the
// BSS) when none was set; always TRUE. The reason is used up and the
// association with CurrentBssid ends.
BOOLEAN Mgt_Deauthenticate(AdapterContext* adapter, BOOLEAN singleTry);
// TRUE while the station is associated with an access point (infrastructure
// mode): only then may it send the frames that need an association (null
// data, PS-Poll) or a deauthentication, which goes to CurrentBssid.
bool Mgt_IsAssociated(const AdapterContext* adapter);
// Waits for the previous test-sweep frame to leave, then takes the slot.
void Mgt_WaitSendSlot(AdapterContext* adapter);
// TRUE when the low 7 bits are an 802.11b/g rate in 500-kb/s units.
BOOLEAN Mgt_IsValidRate(UCHAR rate);
// Channel of the last non-empty DS Parameter Set element of a received
// beacon or probe response; 0 when none.
UCHAR Mgt_GetDsChannel(const RxDescriptor* descriptor);
