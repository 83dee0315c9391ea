// Deauthentication from the access point being joined: one frame with
// DeauthReason, no answer awaited. Sent by the management thread and at halt,
// and only while associated (Mgt_IsAssociated, which the association
// exchange and the frames that end the association keep).
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_send.h"

namespace {
constexpr UCHAR kDeauthentication = 0xC0;
constexpr ULONG kBodyBytes = 2;
// 802.11 reserves reason 0; a station that leaves on its own gives 3
// (deauthenticated because the sending station is leaving the BSS).
constexpr USHORT kReasonLeaving = 3;
}  // namespace

BOOLEAN Mgt_Deauthenticate(AdapterContext* a, BOOLEAN singleTry) {
    const USHORT reason = a->DeauthReason != 0 ? a->DeauthReason : kReasonLeaving;
    a->DeauthReason = 0;
    a->BssAssociated = 0;
    UCHAR* body = Mgt_StageHeader(a, a->CurrentBssid, kBodyBytes);
    body[0] = static_cast<UCHAR>(reason);
    body[1] = static_cast<UCHAR>(reason >> 8);
    // At halt, and on the test system, a full transmit path ends the attempt.
    const bool once = singleTry || a->DtSystem == 1;
    Mgt_SendStagedFrame(a, kMgmtStagedHeaderBytes + kBodyBytes, kDeauthentication, 0, once);
    return TRUE;
}

bool Mgt_IsAssociated(const AdapterContext* a) {
    return a->OperatingMode == kModeInfrastructure && a->BssAssociated != 0;
}
