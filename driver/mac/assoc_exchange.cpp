// Association and reassociation with the access point being joined: the
// security rotation, the request (capability, listen interval, current
// access point, SSID, rates, 802.11h, WPA or RSN with a cached PMKID, WMM)
// staged in MgmtFrameBuffer, and the wait for the access point's response.
#include <algorithm>
#include <cstring>

#include "driver/core/register_access.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_send.h"
#include "driver/mac/mgmt_wait.h"
#include "driver/mac/security_rotation.h"

namespace {

constexpr UCHAR kAssociationRequest = 0x00;
constexpr UCHAR kReassociationRequest = 0x20;
constexpr UCHAR kAssociationResponse = 0x10;
constexpr UCHAR kReassociationResponse = 0x30;
// Keeps the type and subtype of the first frame control byte and drops the two protocol version
// bits.
constexpr UCHAR kSubtypeMask = 0xFC;

// Response body: capability, status, association id.
constexpr ULONG kStatusAt = kMgmtRxBody + 2;
constexpr ULONG kAidAt = kMgmtRxBody + 4;
constexpr ULONG kResponseFixedEnd = kMgmtRxBody + 6;
constexpr USHORT kAidMask = 0x3FFF;
constexpr USHORT kStatusShortPreambleRefused = 19;
constexpr USHORT kStatusShortSlotRefused = 25;

constexpr ULONG kAnswerLimit = 5'000'000;  // 0.5 s in 100-ns units
constexpr UCHAR kTimeoutsBeforePlainAssociation = 2;

// Bit 3 of register 0x678 is set while the response is awaited.
constexpr ULONG kCipherControlRegister = 0x678;
constexpr ULONG kAwaitingResponseBit = 0x8;

constexpr USHORT kCapShortPreamble = 0x0020;
// Short preamble plus 0x0010, which is the privacy bit of the 802.11 capability field.
constexpr USHORT kCapShortPreamblePbcc = 0x0030;

constexpr ULONG kSsidMax = 32;

// The WPA vendor element: OUI 00-50-F2 type 1, version 1, one TKIP group
// and pairwise suite, one pre-shared-key suite, no capabilities.
constexpr UCHAR kWpaTemplate[26] = {221,  24,   0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                                    0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x00};
// Offsets count from the element id: id and length, OUI and type, and version fill bytes 0 to 7,
// then the 4-byte group suite. A 2-byte count precedes each of the other two suites.
constexpr ULONG kWpaGroupAt = 8;
constexpr ULONG kWpaPairwiseAt = 14;
constexpr ULONG kWpaAkmAt = 20;
// The RSN element: version 1, TKIP group and pairwise, pre-shared key.
constexpr UCHAR kRsnTemplate[22] = {48,   20,   0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00,
                                    0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
constexpr ULONG kRsnGroupAt = 4;
constexpr ULONG kRsnPairwiseAt = 10;
constexpr ULONG kRsnAkmAt = 16;
constexpr ULONG kPmkidBytes = 16;
constexpr ULONG kPmkidEntries = 16;

constexpr UCHAR kOuiWpa[3] = {0x00, 0x50, 0xF2};
constexpr UCHAR kOuiRsn[3] = {0x00, 0x0F, 0xAC};
constexpr UCHAR kSuiteCcmp = 0x04;
constexpr UCHAR kSuite8021X = 0x01;

// 802.11h: Power Capability (minimum 2, maximum 15 dBm) and the 5-GHz
// Supported Channels (36-48, 52-64, 100-140).
constexpr UCHAR kPowerCapability[4] = {33, 2, 2, 15};
// After id and length come pairs of first channel and channel count; in steps of four, 100 with 11
// channels ends at 140.
constexpr UCHAR kSupportedChannels[8] = {36, 6, 36, 4, 52, 4, 100, 11};
// WMM information element, version 1, QoS info 0.
constexpr UCHAR kWmmInformation[9] = {221, 7, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};

constexpr ULONG kAuthWpa = 3;
constexpr ULONG kAuthWpaPsk = 4;
constexpr ULONG kAuthWpa2 = 6;
constexpr ULONG kAuthWpa2Psk = 7;
constexpr UCHAR kStatusDisabled = 1;
constexpr UCHAR kStatusAes = 6;

// Writes 4 bytes at the given place: the three OUI bytes, then the suite type.
void putSuite(UCHAR* at, const UCHAR (&oui)[3], UCHAR type) {
    std::memcpy(at, oui, 3);
    at[3] = type;
}

// The WPA element offered, stored at the start of WpaElementArea (the
// access point's group suite is read first). Returns its size.
ULONG buildWpaElement(AdapterContext* a) {
    // Built in a local copy because WpaElementArea is both the source of the group suite and the
    // destination.
    UCHAR element[sizeof kWpaTemplate];
    std::memcpy(element, kWpaTemplate, sizeof element);
    const ULONG group = a->WpaElementOffset + kWpaGroupAt;
    // If the suite would run past the area, the TKIP group of the template stays.
    if (group + 4 <= sizeof a->WpaElementArea) std::memcpy(element + kWpaGroupAt, a->WpaElementArea + group, 4);
    if (a->EncryptionStatus == kStatusAes) putSuite(element + kWpaPairwiseAt, kOuiWpa, kSuiteCcmp);
    if (a->AuthMode == kAuthWpa) putSuite(element + kWpaAkmAt, kOuiWpa, kSuite8021X);
    std::memcpy(a->WpaElementArea, element, sizeof element);
    a->SentElementIsRsn = 0;
    return sizeof element;
}

// The cached PMKID of CurrentBssid (first match), nullptr without one.
const UCHAR* cachedPmkid(const AdapterContext* a) {
    // The stored count is capped at the table size before it bounds the loop. An entry is the
    // 6-byte BSSID followed by the PMKID, and the result points into the cache itself.
    const ULONG count = std::min<ULONG>(a->PmkidCount, kPmkidEntries);
    for (ULONG i = 0; i < count; ++i)
        if (std::memcmp(a->PmkidCache[i], a->CurrentBssid, 6) == 0) return a->PmkidCache[i] + 6;
    return nullptr;
}

// The RSN element offered, with the PMKID when one is given, stored in
// RsnElement. Returns its size.
ULONG buildRsnElement(AdapterContext* a, const UCHAR* pmkid) {
    UCHAR element[sizeof kRsnTemplate + 2 + kPmkidBytes];
    std::memcpy(element, kRsnTemplate, sizeof kRsnTemplate);
    // The group suite must already be in RsnElement at this offset. The finished element is
    // written back over it with the same suite in the same place, so building again for the same
    // access point gives the same group.
    std::memcpy(element + kRsnGroupAt, a->RsnElement + kRsnGroupAt, 4);
    if (a->EncryptionStatus == kStatusAes) putSuite(element + kRsnPairwiseAt, kOuiRsn, kSuiteCcmp);
    if (a->AuthMode == kAuthWpa2) putSuite(element + kRsnAkmAt, kOuiRsn, kSuite8021X);
    ULONG size = sizeof kRsnTemplate;
    if (pmkid) {
        // A 2-byte little-endian PMKID count of 1, then the PMKID. The element grows from 22 to 40
        // bytes, so its length byte goes from 20 to 38.
        element[size] = 1;
        element[size + 1] = 0;
        std::memcpy(element + size + 2, pmkid, kPmkidBytes);
        size += 2 + kPmkidBytes;
        element[1] = static_cast<UCHAR>(size - 2);
    }
    std::memcpy(a->RsnElement, element, size);
    a->SentElementIsRsn = 1;
    return size;
}

// Only sets bits, directly in the context, so they remain in CapabilityInfo for later requests
// too.
void adjustCapability(AdapterContext* a) {
    if (a->DtSystem == 1)
        a->CapabilityInfo |= a->EncryptionStatus == kStatusDisabled ? kCapShortPreamble : kCapShortPreamblePbcc;
    if (a->WHQLOn == 1) a->CapabilityInfo |= kCapShortPreamblePbcc;
}

// Returns the position after the copied bytes, which lets the writes in stageRequest follow one
// another.
UCHAR* put(UCHAR* at, const void* bytes, ULONG count) {
    std::memcpy(at, bytes, count);
    return at + count;
}
UCHAR* putLe16(UCHAR* at, USHORT v) {
    at[0] = static_cast<UCHAR>(v);
    at[1] = static_cast<UCHAR>(v >> 8);
    return at + 2;
}
// Uses the same cap on Length as stageRequest does for its total, so the bytes written match the
// length announced.
UCHAR* putRates(UCHAR* at, UCHAR id, const RateElement& rates) {
    const UCHAR count = std::min<UCHAR>(rates.Length, kRateElementRates);
    at[0] = id;
    at[1] = count;
    return put(at + 2, rates.Rates, count);
}

// Stages the request; returns its staged length.
ULONG stageRequest(AdapterContext* a) {
    const bool wpa = a->SecurityElementInUse && (a->AuthMode == kAuthWpa || a->AuthMode == kAuthWpaPsk);
    const bool rsn = a->SecurityElementInUse && (a->AuthMode == kAuthWpa2 || a->AuthMode == kAuthWpa2Psk);
    const bool reassociation = a->SendReassociation != 0;
    // Sized for the larger case, an RSN element with a PMKID (40 bytes); the WPA element takes 26.
    UCHAR security[sizeof kRsnTemplate + 2 + kPmkidBytes];
    ULONG securityBytes = 0;
    if (wpa) {
        securityBytes = buildWpaElement(a);
        std::memcpy(security, a->WpaElementArea, securityBytes);
    } else if (rsn) {
        // A cached PMKID is offered only when reassociating; a plain association sends the RSN
        // element without one.
        securityBytes = buildRsnElement(a, reassociation ? cachedPmkid(a) : nullptr);
        std::memcpy(security, a->RsnElement, securityBytes);
    }
    adjustCapability(a);

    // DesiredSsid is laid out like an SSID element: byte 1 is the length and the name starts at
    // byte 2.
    const ULONG ssidLength = std::min<ULONG>(a->DesiredSsid[1], kSsidMax);
    const ULONG rates = std::min<ULONG>(a->SupportedRatesElement.Length, kRateElementRates);
    const ULONG extended = std::min<ULONG>(a->ExtendedRatesElement.Length, kRateElementRates);
    const bool powerCapability = a->SpectrumManagementBss && a->SpectrumMgmtChannel;
    const bool supportedChannels = a->SpectrumManagementBss && a->RadarChannel;
    // The body length is needed before the body is written, so each term must match a write below,
    // under the same condition. A plain association with a 4-byte SSID, 4 rates, 8 extended rates
    // and a WPA element gives 4 + 6 + 6 + 10 + 26 = 52.
    ULONG length = 4 + (reassociation ? 6 : 0) + 2 + ssidLength + 2 + rates + (extended ? 2 + extended : 0) +
                   securityBytes + (powerCapability ? sizeof kPowerCapability : 0) +
                   (supportedChannels ? sizeof kSupportedChannels : 0) + (a->WmmAssociation ? sizeof kWmmInformation : 0);

    UCHAR* at = Mgt_StageHeader(a, a->CurrentBssid, length);
    at = putLe16(at, a->CapabilityInfo);
    at = putLe16(at, a->ListenInterval);
    if (reassociation) at = put(at, a->CurrentBssid, 6);
    UCHAR* ssid = at;
    at[0] = 0;
    at[1] = static_cast<UCHAR>(ssidLength);
    at = put(at + 2, a->DesiredSsid + 2, ssidLength);
    // Keeps the SSID element as sent, with a zero after the name; the longest SSID takes 35 bytes
    // here.
    std::memcpy(a->RequestedSsid, ssid, 2 + ssidLength);
    a->RequestedSsid[2 + ssidLength] = 0;
    at = putRates(at, kSupportedRatesId, a->SupportedRatesElement);
    if (powerCapability) at = put(at, kPowerCapability, sizeof kPowerCapability);
    if (supportedChannels) at = put(at, kSupportedChannels, sizeof kSupportedChannels);
    if (extended) at = putRates(at, kExtendedRatesId, a->ExtendedRatesElement);
    // Copies nothing when neither WPA nor RSN is in use, since securityBytes is then 0.
    at = put(at, security, securityBytes);
    if (a->WmmAssociation) at = put(at, kWmmInformation, sizeof kWmmInformation);
    return kMgmtStagedHeaderBytes + length;
}

// Passed through the frame wait as its context, so that associationResponse can restore the
// register and report a refusal back to Mgt_Associate.
struct ResponseWait {
    ULONG cipherControl;  // register 0x678 as read, bit 3 clear
    USHORT refusedStatus; // the last refusal of the access point being joined, 0 = none
};

// Writes the whole saved value, so the other bits also return to what they were before the
// request. Called on acceptance by associationResponse and on failure by Mgt_Associate.
void endResponseWait(AdapterContext* a, const ResponseWait& w) {
    Hw_WriteRegister(a, kCipherControlRegister, w.cipherControl);
    a->AssocInProgress = 0;
}

bool associationResponse(AdapterContext* a, const MgmtRxFrame& f, void* context) {
    // Each read of the frame area follows a check that the frame reaches that far; a short frame
    // is no match.
    if (!f.holds(kMgmtRxFc0 + 1)) return false;
    const UCHAR subtype = f.area[kMgmtRxFc0] & kSubtypeMask;
    if (subtype != kAssociationResponse && subtype != kReassociationResponse) return false;
    if (!Mgt_FromCurrentBss(a, f) || !f.holds(kResponseFixedEnd)) return false;
    const USHORT status = f.le16(kStatusAt);
    if (status == kStatusShortPreambleRefused || status == kStatusShortSlotRefused) a->ShortOptionsDemanded = 1;
    if (status != 0) {
        // A refusal also returns false and only leaves its status behind. ShortOptionsDemanded,
        // once set above, stays set until a response with status 0 clears it.
        static_cast<ResponseWait*>(context)->refusedStatus = status;
        return false;
    }
    a->ShortOptionsDemanded = 0;
    a->BssAssociated = 1;
    // While the join suppresses the connect indication, the receive path
    // brings the link up from this same response.
    if (!a->ConnectIndicationSuppressed) {
        // The two top bits of the id field are not part of the number: 0xC005 gives association id
        // 5.
        a->Aid = static_cast<USHORT>(f.le16(kAidAt) & kAidMask);
        a->PortOpen = 0;
    }
    endResponseWait(a, *static_cast<ResponseWait*>(context));
    return true;
}

}  // namespace

// Returns TRUE when the access point accepted, and also when the send was given up; FALSE means
// the request went out but no accepting response was found.
BOOLEAN Mgt_Associate(AdapterContext* a) {
    KIRQL irql;
    // The spin lock covers the rotation only. It raises the IRQL to DISPATCH_LEVEL, where a thread
    // may not block, so it is released before the waits below.
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Mgt_AdvanceSecurityRotation(a);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // Comes before staging, because stageRequest writes into the frame buffer held in the context.
    Mgt_WaitSendSlot(a);

    const ULONG length = stageRequest(a);

    ULONG cipherControl = 0;
    Hw_ReadRegister(a, kCipherControlRegister, &cipherControl);
    // The flag and the register bit are set before the frame goes out, so that a quick response
    // already finds them in place.
    a->AssocInProgress = 1;
    Hw_WriteRegister(a, kCipherControlRegister, cipherControl | kAwaitingResponseBit);
    // Bit 3 is cleared in the saved value even if it was set when read, so ending the wait turns
    // it off in either case.
    ResponseWait wait{cipherControl & ~kAwaitingResponseBit, 0};

    // stageRequest chose the body from the same flag. It must not change in between, or the
    // subtype would not fit the body, which has the current access point address only for
    // reassociation.
    const UCHAR frameControl = a->SendReassociation ? kReassociationRequest : kAssociationRequest;
    if (Mgt_SendStagedFrame(a, length, frameControl, 0, false) == MgmtSendResult::GivenUp) return TRUE;

    if (Mgt_WaitForFrame(a, kAnswerLimit, associationResponse, &wait)) {
        // After one success the next request is a reassociation, which also allows a cached PMKID.
        // The register and AssocInProgress were already reset by associationResponse.
        a->SendReassociation = 1;
        a->ReassocFailures = 0;
        ULONG upTimeMs = 0;
        NdisGetSystemUpTime(&upTimeMs);
        a->AssocUpTimeSeconds = upTimeMs / 1000;
        Kx_NoteLink(KxNoteAssociation, KxExchangeOk, 0);
        return TRUE;
    }
    if (wait.refusedStatus != 0)
        Kx_NoteLink(KxNoteAssociation, KxExchangeRefused, wait.refusedStatus);
    else
        Kx_NoteLink(KxNoteAssociation, KxExchangeTimeout, 0);
    // Counts refusals as well as missing answers.
    ++a->AssocTimeoutCount;
    endResponseWait(a, wait);
    // Failures count only while reassociating. The first and second keep reassociation; the third
    // makes 3 > 2 and the next request is a plain association.
    if (a->SendReassociation && ++a->ReassocFailures > kTimeoutsBeforePlainAssociation) a->SendReassociation = 0;
    ++a->AssocFailureCount;
    return FALSE;
}
