// Probe responses of an IBSS member: the request's SSID checked (any SSID or
// the own one), the time stamp read from the device's TSF, the response
// staged in MgmtFrameBuffer and sent as an internal management frame.
#include <cstring>

#include "driver/core/register_access.h"
#include "driver/core/rx_records.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/ibss.h"
#include "driver/mac/mgmt_send.h"
#include "driver/mac/rx_frame.h"

namespace {

constexpr UCHAR kProbeResponse = 0x50;
constexpr ULONG kTsfLowRegister = 0x514;
constexpr ULONG kTsfHighRegister = 0x518;
constexpr ULONG kSsidBytesMax = 32;
constexpr UCHAR kSsidId = 0;

ULONG ssidLength(const UCHAR* element) { return element[1] < kSsidBytesMax ? element[1] : kSsidBytesMax; }

// The request asks for any SSID (an empty SSID element) or for DesiredSsid.
// A request without an SSID element inside the frame asks for nothing.
bool asksForUs(const AdapterContext* a, const RxDescriptor* d) {
    ULONG length = Rx_FrameLength(d);
    if (length > kRxFrameAreaBytes) length = kRxFrameAreaBytes;
    if (length < kRxBody + kRxTrailerBytes) return false;
    const UCHAR* f = d->FrameBuffer + kRxFrameAreaOffset;
    const ULONG end = length - kRxTrailerBytes;
    for (ULONG at = kRxBody; at + 2 <= end;) {
        const ULONG bodyLength = f[at + 1];
        if (at + 2 + bodyLength > end) return false;
        if (f[at] == kSsidId) {
            if (bodyLength == 0) return true;
            const ULONG own = ssidLength(a->DesiredSsid);
            return bodyLength == own && std::memcmp(f + at + 2, a->DesiredSsid + 2, own) == 0;
        }
        at += 2 + bodyLength;
    }
    return false;
}

UCHAR* putElement(UCHAR* p, UCHAR id, const UCHAR* body, ULONG length) {
    p[0] = id;
    p[1] = static_cast<UCHAR>(length);
    std::memcpy(p + 2, body, length);
    return p + 2 + length;
}

}  // namespace

BOOLEAN Mgt_SendProbeResponse(AdapterContext* a, RxPacketRecord* record) {
    if (!record || record->DescriptorCount != 1 || !record->DescriptorHead) return TRUE;
    const RxDescriptor* d = record->DescriptorHead;
    // Another network's directed probe is not ours to answer.
    if (!asksForUs(a, d)) return TRUE;

    // The TSF first: a register read waits for the command pipe, which must
    // never happen with AdapterLock held (the send below takes it).
    ULONG tsfLow = 0, tsfHigh = 0;
    Hw_ReadRegister(a, kTsfLowRegister, &tsfLow);
    Hw_ReadRegister(a, kTsfHighRegister, &tsfHigh);

    Mgt_WaitSendSlot(a);
    const UCHAR* prober = d->FrameBuffer + kRxFrameAreaOffset + kRxAddress2;
    const ULONG ssid = ssidLength(a->DesiredSsid);
    const RateElement& rates = a->SupportedRatesElement;
    const RateElement& extended = a->ExtendedRatesElement;
    ULONG bodyLength = ssid + rates.Length + 23;
    if (extended.Length != 0) bodyLength += extended.Length + 2u;

    UCHAR* body = Mgt_StageHeader(a, prober, bodyLength);
    UCHAR* p = body;
    for (int i = 0; i < 4; ++i) *p++ = static_cast<UCHAR>(tsfLow >> (8 * i));
    for (int i = 0; i < 4; ++i) *p++ = static_cast<UCHAR>(tsfHigh >> (8 * i));
    *p++ = static_cast<UCHAR>(a->BeaconInterval);
    *p++ = static_cast<UCHAR>(a->BeaconInterval >> 8);
    *p++ = static_cast<UCHAR>(a->CapabilityInfo);
    *p++ = static_cast<UCHAR>(a->CapabilityInfo >> 8);
    p = putElement(p, kSsidId, a->DesiredSsid + 2, ssid);
    p = putElement(p, kSupportedRatesId, rates.Rates, rates.Length);
    p = putElement(p, 3, &a->CurrentChannel, 1);
    const UCHAR window[2] = {static_cast<UCHAR>(a->AtimWindow), static_cast<UCHAR>(a->AtimWindow >> 8)};
    p = putElement(p, 6, window, 2);
    if (extended.Length != 0) p = putElement(p, kExtendedRatesId, extended.Rates, extended.Length);

    Mgt_SendStagedFrame(a, kMgmtStagedHeaderBytes + bodyLength, kProbeResponse, 0, false);
    return TRUE;
}
