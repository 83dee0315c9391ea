// Authentication events and the Michael-failure count (see the header).
#include "driver/mac/mic_failure.h"

#include <cstring>

#include "driver/crypto/byte_order.h"

#include "platform/ndis/ndis.h"

namespace {

constexpr ULONG kStatusTypeAuthentication = 0;
constexpr ULONG kAuthRequestBytes = 16;
constexpr ULONG kAuthEventFlagKeyUpdate = 0x02;

}  // namespace

void Mgt_IndicateAuthEvent(AdapterContext* a, ULONG flags) {
    if (flags == kAuthEventGroupMicFailure || flags == kAuthEventPairwiseMicFailure) {
        const ULONG count = a->MicFailureCount + 1;
        a->MicFailureCount = count;
        if (count == 1) a->MicFailureWindow = kMicFailureWindowSeconds;
        if (count == 2) a->CountermeasureDelay = kCountermeasureDelaySeconds;
    }

    // Status type, then the authentication request: its length, the BSSID,
    // two zero bytes and the flags.
    UCHAR record[kAuthEventRecordBytes] = {};
    vx::crypto_bytes::storeLe32(record + 0, kStatusTypeAuthentication);
    vx::crypto_bytes::storeLe32(record + 4, kAuthRequestBytes);
    std::memcpy(record + 8, a->CurrentBssid, 6);
    vx::crypto_bytes::storeLe32(record + 16, flags);
    NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, record, sizeof record);

    if (flags == kAuthEventKeyUpdate) a->AuthEventFlags |= kAuthEventFlagKeyUpdate;
}
