// Receive-path supervision of the own network for every frame: frames from
// the current BSSID mark it as seen this period; on 2.4 GHz an own beacon
// announcing another DS channel than the requested one counts as heard off
// channel; after a radar evacuation the own beacons that carry no channel
// switch announcement are counted until the station leaves by itself.
#include <cstring>

#include "driver/mac/beacon_elements.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/radar_evacuation.h"

namespace {

constexpr UCHAR kModeInfrastructure = 1;
constexpr ULONG kBand24 = 3;
constexpr UCHAR kSubtypeMask = 0xFC;

// CsaWaitCount is armed to 1; four own beacons in a row without an
// announcement bring it to this value.
constexpr UCHAR kCsaWaitLimit = 5;

// The channel of the first DS parameter set element; false when none.
bool dsChannel(const BpFrame& f, UCHAR* channel) {
    bool found = false;
    Bp_WalkWholeElements(f, [&](const BpElement& e) {
        if (e.id != kBpIdDsParameter) return true;
        if (e.length >= 1) {
            *channel = e.body[0];
            found = true;
        }
        return false;
    });
    return found;
}

bool hasChannelSwitch(const BpFrame& f) {
    bool found = false;
    Bp_WalkWholeElements(f, [&](const BpElement& e) {
        if (e.id != kBpIdChannelSwitch) return true;
        found = true;
        return false;
    });
    return found;
}

}  // namespace

void Mgt_FollowBeaconChannel(AdapterContext* adapter, RxPacketRecord* record) {
    AdapterContext* a = adapter;
    BpFrame f;
    if (!Bp_GetFrame(record, &f) || !Bp_Holds(f, kRxAddress2, 6)) return;
    const bool fromBss = Bp_SameAddress(f, kRxAddress2, a->CurrentBssid);
    const bool beacon = (f.area[kRxFc0] & kSubtypeMask) == kBpBeacon;

    if (fromBss) {
        a->OwnBssSeen = 1;
        a->OwnFrameGapCount = 0;
    }
    UCHAR channel = 0;
    if (!a->DtSystem && !a->WHQLOn && a->BandMode == kBand24 && beacon && fromBss && dsChannel(f, &channel)) {
        if (channel == a->RequestedChannel) {
            a->OwnBssSeen = 1;
            a->OffChannelBeaconCount = 0;
        } else {
            a->OwnBssSeen = 0;
            ++a->OffChannelBeaconCount;
        }
    }
    if (a->DtSystem && fromBss) a->OwnBssSeen = 1;

    if (a->OperatingMode == kModeInfrastructure && a->CsaWaitCount != 0 && beacon && fromBss) {
        if (hasChannelSwitch(f)) a->CsaWaitCount = 0;
        ++a->CsaWaitCount;
        if (a->CsaWaitCount == kCsaWaitLimit) {
            Mgt_SendNotification(a, RQ_DISCONNECT);
            Rf_TakeEvacuationChannel(a);
            Mgt_SendNotification(a, RQ_RETUNE);
        }
    }
}
