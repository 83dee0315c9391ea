// How stations join the access point: probe requests, open-system and
// shared-key authentication (with a fresh random challenge per attempt),
// association and reassociation (rates, protection, the peer slot of the
// station's association id).
#include "driver/ap/ap_join.h"

#include <cstring>

#include "driver/ap/ap_mac_filter.h"
#include "driver/ap/ap_station_table.h"
#include "driver/core/adapter_context.h"
#include "driver/core/config_worker.h"
#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/rx_frame.h"

namespace {

constexpr ULONG kIvBytes = 4;
constexpr ULONG kAuthFixedBytes = 6;            // algorithm, transaction sequence, status
constexpr ULONG kChallengeElementBytes = 2 + kApChallengeBytes;
constexpr UCHAR kChallengeElementId = 16;
constexpr USHORT kAlgorithmOpen = 0;
constexpr USHORT kAlgorithmSharedKey = 1;
constexpr USHORT kStatusChallengeFailure = 15;
constexpr USHORT kStatusBasicRates = 18;
constexpr USHORT kEssCapability = 0x0001;
constexpr USHORT kPrivacyCapability = 0x0010;
constexpr USHORT kShortPreambleCapability = 0x0020;
constexpr USHORT kShortSlotCapability = 0x0400;
constexpr UCHAR kErpNonErpPresent = 0x01;
constexpr UCHAR kErpUseProtection = 0x02;
constexpr UCHAR kErpBarkerPreamble = 0x04;
constexpr UCHAR kUnknownRateIndex = 100;
constexpr ULONG kRequestRates = 16;  // a station announces at most 8 + 8 distinct rates

USHORT le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }

// The body of a received frame: its start and the bytes it holds before the
// device trailer (0 when the frame is shorter than its header).
struct Body {
    const UCHAR* Frame;
    const UCHAR* Bytes;
    ULONG Length;
};
Body bodyOf(const RxPacketRecord* record) {
    const RxDescriptor* d = record->DescriptorHead;
    const UCHAR* f = Rx_FrameArea(d);
    const ULONG length = Rx_FrameLength(d);
    const ULONG n = length > kRxBody + kRxTrailerBytes ? length - kRxBody - kRxTrailerBytes : 0;
    return {f, f + kRxBody, n};
}

// OFDM rates may be used with stations: a high-speed bus, or the registry's
// permission on a full-speed one.
bool ofdmUsable(const AdapterContext* a) { return a->GModeEnabled || a->Use_G_Mode_in_Usb1_1 == 1; }

bool ownSsidElementEquals(const AdapterContext* a, const UCHAR* element, ULONG available) {
    const ULONG n = a->DesiredSsid[1];
    if (n > 32 || available < 2 + n) return false;
    return element[0] == 0 && element[1] == n && std::memcmp(element + 2, a->DesiredSsid + 2, n) == 0;
}

void sendAuth(AdapterContext* a, ApStation* s, USHORT algorithm, USHORT sequence, USHORT status, bool challenge,
              KIRQL* irql) {
    Ap_SendAuthResponse(a, s, algorithm, sequence, status, challenge ? TRUE : FALSE, irql);
}

// The rates of one association request: the rate bytes (for the basic-rate
// check) and the peer slot's rate indices, each at most 16, without
// duplicates and without rates the rate tables do not know.
struct RequestRates {
    UCHAR Rates[kRequestRates];
    ULONG RateCount;
    UCHAR Indices[kRequestRates];
    ULONG IndexCount;

    void addRate(UCHAR rate) {
        for (ULONG i = 0; i < RateCount; ++i)
            if (Rates[i] == rate) return;
        if (RateCount < kRequestRates) Rates[RateCount++] = rate;
    }
    void addIndex(UCHAR index) {
        if (index == kUnknownRateIndex) return;
        for (ULONG i = 0; i < IndexCount; ++i)
            if (Indices[i] == index) return;
        if (IndexCount < kRequestRates) Indices[IndexCount++] = index;
    }
};

void fillPeerSlot(AdapterContext* a, const ApStation* s, const RequestRates& r, bool reassociation) {
    if (s->Aid >= kPeerTableEntries) return;
    PeerEntry& peer = a->PeerTable.Entries[s->Aid];
    std::memcpy(peer.Mac, s->Mac, 6);
    peer.Capability = s->Capability;
    const UCHAR n = static_cast<UCHAR>(r.IndexCount);
    std::memset(peer.UsableRates, 0, sizeof peer.UsableRates);
    std::memset(peer.AnnouncedRates, 0, sizeof peer.AnnouncedRates);
    std::memcpy(peer.UsableRates, r.Indices, n);
    std::memcpy(peer.AnnouncedRates, r.Indices, n);
    peer.UsableCount = n;
    peer.AnnouncedCount = n;
    Mgt_SortRateIndices(peer.UsableRates, n);
    Mgt_SortRateIndices(peer.AnnouncedRates, n);
    // No usable rate at all: the slot points at its first (lowest) entry.
    const UCHAR top = n ? static_cast<UCHAR>(n - 1) : 0;
    peer.CurrentRatePosition = top;
    peer.TopRatePosition = top;
    peer.DeliveredCount = 0;
    peer.FailedCount = 0;
    peer.RateChanged = 0;
    peer.GoodRunCount = 0;
    peer.BadRunCount = 0;
    if (reassociation) {
        peer.PeriodCount = 0;
        peer.FrameTotal = 0;
    }
}

void noteJoin(const ApStation* s) {
    Kx_NoteLink(KxNoteStationJoin,
                static_cast<ULONG>(s->Mac[0]) | static_cast<ULONG>(s->Mac[1]) << 8 |
                    static_cast<ULONG>(s->Mac[2]) << 16 | static_cast<ULONG>(s->Mac[3]) << 24,
                static_cast<ULONG>(s->Mac[4]) | static_cast<ULONG>(s->Mac[5]) << 8 | static_cast<ULONG>(s->Aid) << 16);
}

// Association and reassociation: the elements start `fixed` bytes into the
// body (4 or 10).
void handleAssociation(AdapterContext* a, RxPacketRecord* record, KIRQL* irql, bool reassociation) {
    if (!record->DescriptorHead) return;
    const Body body = bodyOf(record);
    const ULONG fixed = reassociation ? 10 : 4;
    ApStation* s = Ap_FindStation(a, body.Frame + kRxAddress2);
    if (!s) return;
    s->NonErp = 1;
    if (body.Length < fixed) return;
    const USHORT capability = le16(body.Bytes);
    if (s->AuthState != 2 || !(capability & kEssCapability)) return;
    s->Capability = capability;
    if ((capability & kPrivacyCapability) && !(a->CapabilityInfo & kPrivacyCapability)) return;

    const bool ofdm = ofdmUsable(a);
    RequestRates rates{};
    // The security check's answer: a WPA or WPA2 access point admits a
    // station only with one accepted element; a refused one is answered
    // with the check's status and freed.
    USHORT securityStatus = 0;
    bool securitySeen = false;
    for (ULONG p = fixed; p + 2 <= body.Length;) {
        const UCHAR* e = body.Bytes + p;
        const ULONG length = e[1];
        if (p + 2 + length > body.Length) break;  // an element cut off by the frame's end ends the walk
        switch (e[0]) {
            case 0:
                if (!ownSsidElementEquals(a, e, 2 + length)) return;
                break;
            case kSupportedRatesId:
                for (ULONG i = 0; i < length; ++i) {
                    const UCHAR rate = static_cast<UCHAR>(e[2 + i] & 0x7F);
                    const UCHAR index = Mgt_RateToRateIndex(rate, s->Capability);
                    if (!ofdm && index != kUnknownRateIndex && index > 3) break;
                    rates.addRate(rate);
                    rates.addIndex(index);
                }
                break;
            case kExtendedRatesId:
                if (!ofdm) break;
                for (ULONG i = 0; i < length; ++i) {
                    const UCHAR rate = static_cast<UCHAR>(e[2 + i] & 0x7F);
                    const UCHAR index = Mgt_RateToRateIndex(rate, s->Capability);
                    rates.addRate(rate);
                    if (index < 4 || index > 6) rates.addIndex(index);
                }
                break;
            case 48:
            case 221:
                // Only the security element goes to the security check: a
                // vendor element such as WMM's says nothing about keys.
                if (Ap_IsSecurityElement(e, 2 + length)) {
                    UCHAR copy[2 + 255];
                    std::memcpy(copy, e, 2 + length);
                    const USHORT checked = Ap_NotifyAuthenticator(a, s->Mac, copy, 2 + length);
                    if (!securitySeen || securityStatus == 0) securityStatus = checked;
                    securitySeen = true;
                }
                break;
            default: break;
        }
        p += 2 + length;
    }
    for (ULONG i = 0; i < rates.IndexCount; ++i)
        if (rates.Indices[i] > 3) s->NonErp = 0;
    if (!securitySeen) securityStatus = Ap_NotifyAuthenticator(a, s->Mac, nullptr, 0);

    USHORT status = 0;
    if (a->Ap.WirelessMode == 0 && a->BasicRateCheck) {
        for (ULONG b = 0; b < a->BasicRateCount && status == 0; ++b) {
            const UCHAR basic = static_cast<UCHAR>(a->BasicRates[b] & 0x7F);
            bool found = false;
            for (ULONG i = 0; i < rates.RateCount; ++i)
                if (rates.Rates[i] == basic) found = true;
            if (!found) status = kStatusBasicRates;
        }
    } else if ((a->Ap.WirelessMode == 2 || a->Ap.WirelessMode == 4) && s->NonErp && a->CurrentChannel != 14) {
        status = kStatusBasicRates;
    }

    if (status == 0) status = securityStatus;

    UCHAR& erp = a->OwnErpElement[2];
    if (s->NonErp) {
        erp |= kErpNonErpPresent;
        if (a->ApProtectionMode != 3) {
            erp |= kErpUseProtection;
            if (!reassociation) a->UseProtection = 1;
        } else {
            erp = static_cast<UCHAR>(erp & ~kErpUseProtection);
            if (!reassociation) a->UseProtection = 0;
        }
        a->CapabilityInfo = static_cast<USHORT>(a->CapabilityInfo & ~kShortSlotCapability);
        Mgt_SendConfigNotification(a, RQ_CFG_LONG_SLOT);
    }
    if (!(capability & kShortPreambleCapability)) erp |= kErpBarkerPreamble;
    fillPeerSlot(a, s, rates, reassociation);

    if (reassociation)
        Ap_SendReassocResponse(a, s, status, irql);
    else
        Ap_SendAssocResponse(a, s, status, irql);

    if (status != 0) {
        Ap_FreeStation(a, s, irql);
        return;
    }
    // Only an association that was answered with success makes the station
    // associated and ends its authentication timeout.
    const bool joined = s->AssocState != 1;
    s->AssocState = 1;
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    s->AssociationTime = now;
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(&s->RelayTimer, &cancelled);
    NdisMCancelTimer(&s->HostTimer, &cancelled);
    Mgt_SendNotification(a, RQ_AP_INDICATE);
    if (joined) noteJoin(s);
}

}  // namespace

BOOLEAN Ap_IsSecurityElement(const UCHAR* e, ULONG available) {
    if (available < 2 || available < 2u + e[1]) return FALSE;
    if (e[0] == 48) return TRUE;
    return e[0] == 221 && e[1] >= 4 && e[2] == 0x00 && e[3] == 0x50 && e[4] == 0xF2 && e[5] == 0x01 ? TRUE : FALSE;
}

void Ap_HandleProbeRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql) {
    if (!record->DescriptorHead) return;
    if (adapter->Ap.HiddenSsid) {
        const Body body = bodyOf(record);
        if (!ownSsidElementEquals(adapter, body.Bytes, body.Length)) return;
    }
    Ap_SendProbeResponse(adapter, record, irql);
}

void Ap_HandleAuthRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql) {
    AdapterContext* a = adapter;
    if (!record->DescriptorHead) return;
    const Body body = bodyOf(record);
    const UCHAR* source = body.Frame + kRxAddress2;
    if (!Ap_CheckAcl(a, source)) return;
    const bool protectedFrame = (body.Frame[kRxFc1] & kFc1Protected) != 0;
    const ULONG skip = protectedFrame ? kIvBytes : 0;
    if (body.Length < skip + kAuthFixedBytes) return;
    const UCHAR* fixed = body.Bytes + skip;
    // The receive filter lets a protected authentication frame through when
    // it failed the integrity check with the access point's key: only the
    // shared-key answer is ever encrypted, and one encrypted with another
    // key is a wrong answer whose fields cannot be read.
    const bool undeciphered =
        protectedFrame && (Rx_StatusByte(body.Frame, Rx_FrameLength(record->DescriptorHead)) & 0x08) != 0;
    const USHORT algorithm = undeciphered ? kAlgorithmSharedKey : le16(fixed);
    const USHORT sequence = undeciphered ? 3 : le16(fixed + 2);
    ApStation* s = Ap_FindStation(a, source);

    if (sequence == 1) {
        if (!s) {
            s = Ap_AllocStation(a);
            if (!s) return;  // the table is full: no answer
            List_AppendTail(a->Ap.StationList, s);
            std::memcpy(s->Mac, source, 6);
            // Authentication timeout: a station that does not associate in
            // time is released by its power-save timers.
            NdisMSetTimer(&s->HostTimer, kApPsTimerMs);
            if (a->StationModeEnabled != 0) NdisMSetTimer(&s->RelayTimer, kApPsTimerMs);
        }
        const ULONG mode = a->AuthMode;
        if (algorithm == kAlgorithmOpen && (mode == 0 || mode == 2 || mode == 4 || mode == 7)) {
            s->AuthState = 2;
            sendAuth(a, s, kAlgorithmOpen, 2, 0, false, irql);
        } else if (algorithm == kAlgorithmSharedKey && (mode == 1 || mode == 2)) {
            // A challenge of its own for every attempt: an answer seen on
            // the air cannot be played back.
            Kx_GenRandom(s->Challenge, kApChallengeBytes);
            s->AuthState = 1;
            sendAuth(a, s, kAlgorithmSharedKey, 2, 0, true, irql);
        }
        return;
    }
    if (sequence == 3 && s && s->AuthState == 1) {
        // The answer must arrive encrypted and whole: the challenge element
        // of 130 bytes after the fixed fields, as the station decrypted and
        // the receive path deciphered it.
        bool right =
            protectedFrame && !undeciphered && body.Length >= skip + kAuthFixedBytes + kChallengeElementBytes;
        if (right) {
            const UCHAR* answer = fixed + kAuthFixedBytes;
            right = answer[0] == kChallengeElementId && answer[1] == kApChallengeBytes &&
                    std::memcmp(answer + 2, s->Challenge, kApChallengeBytes) == 0;
        }
        if (right) {
            s->AuthState = 2;
            sendAuth(a, s, kAlgorithmSharedKey, 4, 0, false, irql);
        } else {
            sendAuth(a, s, kAlgorithmSharedKey, 4, kStatusChallengeFailure, false, irql);
        }
    }
}

void Ap_HandleAssocRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql) {
    handleAssociation(adapter, record, irql, false);
}

void Ap_HandleReassocRequest(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql) {
    handleAssociation(adapter, record, irql, true);
}
