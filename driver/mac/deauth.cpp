// Deauthentication from the access point being joined: one frame with
// DeauthReason, no answer awaited. Sent by the management thread and at halt.
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_send.h"

namespace {
constexpr UCHAR kDeauthentication = 0xC0;
constexpr ULONG kBodyBytes = 2;
}  // namespace

BOOLEAN Mgt_Deauthenticate(AdapterContext* a, BOOLEAN singleTry) {
    UCHAR* body = Mgt_StageHeader(a, a->CurrentBssid, kBodyBytes);
    body[0] = static_cast<UCHAR>(a->DeauthReason);
    body[1] = static_cast<UCHAR>(a->DeauthReason >> 8);
    // At halt, and on the test system, a full transmit path ends the attempt.
    const bool once = singleTry || a->DtSystem == 1;
    Mgt_SendStagedFrame(a, kMgmtStagedHeaderBytes + kBodyBytes, kDeauthentication, 0, once);
    return TRUE;
}
