// The management thread's pass over one dequeued management frame: the
// reason code of a deauthentication or disassociation; the own network's
// beacon (ad-hoc peer rates, a channel switch announced on a radar channel,
// ERP protection, Barker preamble and slot time, the beacon statistics);
// the count of received sweep test frames; the soft access point's
// protection from overlapping networks; and the reconnect after an
// inactivity deauthentication.
#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/mac/beacon_elements.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/medium_timing_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mlme_thread.h"
#include "driver/mac/peer_table.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr UCHAR kDeauthentication = 0xC0;
constexpr UCHAR kDisassociation = 0xA0;
constexpr UCHAR kSweepTestFrame = 0xE0;

constexpr UCHAR kModeAdHoc = 0;
constexpr UCHAR kModeInfrastructure = 1;
constexpr UCHAR kModeSoftAp = 4;
constexpr ULONG kBand24 = 3;

constexpr USHORT kCapabilityEss = 0x0001;
constexpr USHORT kReasonInactivity = 4;

// ERP information bits.
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr UCHAR kErpUseProtection = 0x02;
constexpr UCHAR kErpBarkerPreamble = 0x04;

// Register 0x60 = 0 stops transmission; register 0x638 takes the preamble
// change (the same value either way).
constexpr ULONG kTransmitControl = 0x60;
constexpr ULONG kPreambleRegister = 0x638;
constexpr ULONG kPreambleChange = 0x30000;

// Saved back-off words of the long and the short slot time.
constexpr ULONG kLongSlotBackoff = 0;
constexpr ULONG kShortSlotBackoff = 1;

// The soft access point takes protection only from overlapping networks
// heard above this signal, and never in protection mode 3.
constexpr UCHAR kOverlapSignalFloor = 10;
constexpr ULONG kApProtectionNever = 3;

constexpr USHORT readLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }

ULONG slotWord(const AdapterContext* a, ULONG first, ULONG second) { return Mgt_SlotWordForRfType(a, first, second); }

}  // namespace

void Mgt_FollowChannelSwitch(AdapterContext* a, UCHAR mode, UCHAR channel, UCHAR count) {
    if (mode == 1) {
        a->TxQuieted = 1;
        Rf_IncRegAccessCount(a);
        Hw_WriteRegister(a, kTransmitControl, 0);
        Rf_DecRegAccessCount(a);
    }
    if (count < 3 && channel != a->CurrentChannel) {
        Rf_EvacuateRadarChannel(a);
        Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 1);
        a->HomeChannel = a->CurrentChannel;
        a->RequestedChannel = a->CurrentChannel;
    }
}

namespace {

// The own network's ERP information: protection, Barker preamble, and the
// slot time, which changes only when NonERP_Present changes.
void followErp(AdapterContext* a, UCHAR value) {
    a->UseProtection = (value & kErpUseProtection) ? 1 : 0;
    const UCHAR barker = (value & kErpBarkerPreamble) ? 1 : 0;
    if (barker != (a->BarkerPreambleSeen ? 1 : 0)) {
        if (a->BandMode == kBand24) Hw_WriteRegister(a, kPreambleRegister, kPreambleChange);
        a->BarkerPreambleSeen = barker;
    }
    const UCHAR nonErp = (value & kErpNonErpPresent) ? 1 : 0;
    if (nonErp && !a->NonErpPresentSeen) {
        Mgt_SetSlotTiming(a, slotWord(a, kLongSlotWordA, kLongSlotWordB));
        Mgt_SetBackoffRegisters(a, a->BackoffWord[kLongSlotBackoff]);
    } else if (!nonErp && a->NonErpPresentSeen) {
        Mgt_SetSlotTiming(a, slotWord(a, kShortSlotWordA, kShortSlotWordB));
        Mgt_SetBackoffRegisters(a, a->BackoffWord[kShortSlotBackoff]);
    }
    a->NonErpPresentSeen = nonErp;
}

// A beacon of the own network (address 3 is CurrentBssid).
void processOwnBeacon(AdapterContext* a, const BpFrame& f) {
    const USHORT capability = Bp_Holds(f, kBpCapability, 2) ? readLe16(f.area + kBpCapability) : 0;
    const UCHAR* transmitter = f.area + kRxAddress2;
    // A channel switch is taken only from the access point itself: address
    // 2 as well as address 3 must be the current BSSID.
    const bool fromBss = Bp_SameAddress(f, kRxAddress2, a->CurrentBssid);
    BOOLEAN peerEntered = FALSE;
    Bp_WalkElements(f, [&](const BpElement& e) {
        switch (e.id) {
            case kBpIdRates:
                if (a->OperatingMode == kModeAdHoc) peerEntered = Mgt_UpdatePeer(a, transmitter, e.start, capability, 0);
                break;
            case kBpIdExtendedRates:
                if (a->OperatingMode == kModeAdHoc && peerEntered) Mgt_UpdatePeer(a, transmitter, e.start, capability, 1);
                break;
            case kBpIdChannelSwitch:
                if (a->RadarChannel && fromBss && e.length >= 3) Mgt_FollowChannelSwitch(a, e.body[0], e.body[1], e.body[2]);
                break;
            case kBpIdErp:
                if ((a->CapabilityInfo & kCapabilityEss) && e.length >= 1) followErp(a, e.body[0]);
                break;
            default: break;
        }
        return true;
    });
    ++a->BeaconCount;
    a->BeaconSignalSum += Bp_Signal(f);
}

// A beacon heard by the soft access point while its scan list holds
// entries: an overlapping network with non-ERP stations (or, when the
// legacy-network flag is set, one without ERP information) turns the
// access point's protection on and restarts its age.
void protectFromOverlap(AdapterContext* a, const BpFrame& f) {
    if (Bp_Signal(f) <= kOverlapSignalFloor || a->ScanFillCount == 0) return;
    bool erpPresent = false;
    UCHAR erp = 0;
    Bp_WalkElements(f, [&](const BpElement& e) {
        if (e.id != kBpIdErp || e.length < 1) return true;
        erpPresent = true;
        erp = e.body[0];
        return false;
    });
    if (a->ApProtectionMode == kApProtectionNever) return;
    const bool needed = erpPresent ? (erp & kErpNonErpPresent) != 0 : a->ApLegacyNetwork != 0;
    if (!needed) return;
    a->UseProtection = 1;
    a->OwnErpElement[2] |= kErpUseProtection;
    a->ApProtectionCount = 0;
}

}  // namespace

ULONG Mgt_ProcessRxMgmtFrame(AdapterContext* adapter, RxPacketRecord* record, USHORT* reason) {
    AdapterContext* a = adapter;
    BpFrame f;
    if (!Bp_GetFrame(record, &f) || !Bp_Holds(f, kRxFc0, 1)) return 0;
    const UCHAR fc0 = f.area[kRxFc0];

    // The reason code: the first two body bytes, when the body holds them
    // before the device trailer; 0 (no reason) for a shorter frame.
    USHORT code = 0;
    if (fc0 == kDeauthentication || fc0 == kDisassociation) {
        if (Bp_Holds(f, kRxBody, 2 + kRxTrailerBytes)) code = readLe16(f.area + kRxBody);
        *reason = code;
    }

    const bool header = Bp_HoldsHeader(f);
    const bool ownBss = header && Bp_SameAddress(f, kRxAddress3, a->CurrentBssid);
    if (fc0 == kBpBeacon && ownBss) processOwnBeacon(a, f);
    if (fc0 == kSweepTestFrame) Mgt_CountSweepFrame(a, record);
    if (fc0 == kBpBeacon && header && a->OperatingMode == kModeSoftAp) protectFromOverlap(a, f);

    // A station without 802.11g that its access point dropped for
    // inactivity joins again at once.
    if (fc0 == kDeauthentication && ownBss && a->OperatingMode == kModeInfrastructure &&
        code == kReasonInactivity && a->ExtendedRatesElement.Length == 0 && a->GModeEnabled == 0) {
        Mgt_SendNotification(a, RQ_CONNECT);
        return kMgmtFrameReconnect;
    }
    return fc0;
}
