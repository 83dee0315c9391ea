// Ad-hoc link-up detection in the receive path: once the ad-hoc start or
// join has set the network up, the first frame of the own IBSS (address 3
// is CurrentBssid) brings the link up and indicates media connect; every
// such frame marks the IBSS as heard for the link-loss check.
#include <cstring>

#include "driver/mac/beacon_elements.h"
#include "driver/mac/beacon_processing.h"

namespace {

constexpr UCHAR kModeAdHoc = 0;
constexpr ULONG kSsidTextBytes = 33;  // up to 32 bytes and a zero, after id and length

// RequestedSsid and DesiredSsid (element form) compare equal as
// zero-terminated texts.
bool ssidsEqual(const AdapterContext* a) {
    const UCHAR* x = a->RequestedSsid + 2;
    const UCHAR* y = a->DesiredSsid + 2;
    for (ULONG i = 0; i < kSsidTextBytes; ++i) {
        if (x[i] != y[i]) return false;
        if (x[i] == 0) return true;
    }
    return true;
}

void indicateConnect(AdapterContext* a) {
    NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
}

// Brings the link up unless it is up already.
void connectOnce(AdapterContext* a) {
    if (a->MediaConnected) return;
    a->MediaConnected = 1;
    indicateConnect(a);
}

}  // namespace

void Mgt_DetectIbssLinkUp(AdapterContext* adapter, RxPacketRecord* record) {
    AdapterContext* a = adapter;
    if (a->OperatingMode != kModeAdHoc) return;
    BpFrame f;
    if (!Bp_GetFrame(record, &f)) return;
    const bool own = Bp_SameAddress(f, kRxAddress3, a->CurrentBssid);

    if (!a->WHQLOn && !a->DtSystem) {
        if (own && a->ImmDiscAfterRFOff && a->IbssBssidSet == 1) {
            a->IbssBeaconSeen = 1;
            connectOnce(a);
        }
    }
    if (a->DtSystem) {
        if (a->IbssAwaitingPeer == 1 && a->ImmDiscAfterRFOff) {
            if (own && ssidsEqual(a)) {
                a->IbssBeaconSeen = 1;
                connectOnce(a);
                a->IbssAwaitingPeer = 0;
            }
        } else if (a->IbssLinkTimerArmed == 1 && !a->ImmDiscAfterRFOff) {
            if (own && ssidsEqual(a)) {
                a->IbssBeaconSeen = 1;
                a->MediaConnected = 1;
                indicateConnect(a);
                a->IbssLinkTimerArmed = 0;
            }
        }
    }
    if (a->WHQLOn && a->ImmDiscAfterRFOff) {
        if (a->IbssAwaitingPeer == 1) {
            if (own && ssidsEqual(a)) {
                a->IbssBeaconSeen = 1;
                a->MediaConnected = 1;
                indicateConnect(a);
                a->IbssAwaitingPeer = 0;
            }
        } else if (a->IbssBssidSet == 1) {
            a->IbssBeaconSeen = 1;
        }
    }
}
