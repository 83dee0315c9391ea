// Two readers of received beacons and probe responses the scan uses: the
// b/g rate test of a rate byte and the DS Parameter Set channel.
#include <algorithm>

#include "driver/core/rx_records.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/rx_frame.h"

namespace {

// The 802.11b/g rates in 500-kb/s units.
constexpr UCHAR kBgRates[12] = {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108};
constexpr UCHAR kRateMask = 0x7F;

// Elements follow the header, time stamp, beacon interval and capability.
constexpr ULONG kElementsStart = 41;
constexpr UCHAR kIdDsParameterSet = 3;

}  // namespace

BOOLEAN Mgt_IsValidRate(UCHAR rate) {
    const UCHAR r = rate & kRateMask;
    return std::find(std::begin(kBgRates), std::end(kBgRates), r) != std::end(kBgRates);
}

UCHAR Mgt_GetDsChannel(const RxDescriptor* d) {
    // The elements end before the device trailer and within the frame area.
    const ULONG length = std::min<ULONG>(Rx_FrameLength(d), kRxFrameAreaBytes);
    if (length <= kRxTrailerBytes) return 0;
    const ULONG end = length - kRxTrailerBytes;
    const UCHAR* area = Rx_FrameArea(d);
    UCHAR channel = 0;
    ULONG pos = kElementsStart;
    // An element is taken while its last byte lies before the end.
    while (pos + 1 < end) {
        const UCHAR elementLength = area[pos + 1];
        if (pos + elementLength + 1 >= end) break;
        if (area[pos] == kIdDsParameterSet && elementLength != 0) channel = area[pos + 2];
        pos += 2 + elementLength;
    }
    return channel;
}
