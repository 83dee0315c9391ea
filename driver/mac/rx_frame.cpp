// The frame predicates of the receive path.
#include "driver/mac/rx_frame.h"

// Reads header and test bytes straight from the frame buffer, changing nothing, to steer the
// receive path.
BOOLEAN Rx_HasMoreFragments(AdapterContext*, const RxDescriptor* d) {
    return (Rx_FrameArea(d)[kRxFc1] & kFc1MoreFragments) != 0;
}
BOOLEAN Rx_IsDataFrame(AdapterContext*, const RxDescriptor* d) { return Rx_IsDataType(Rx_FrameArea(d)[kRxFc0]); }
BOOLEAN Rx_MatchTestFilter(AdapterContext* adapter, const RxDescriptor* d) {
    if (adapter->TestFilterValue == 0) return TRUE;
    const UCHAR* f = Rx_FrameArea(d);
    // Byte 63 is the high half: 0x12 followed by 0x34 matches 0x1234.
    return adapter->TestFilterValue == static_cast<USHORT>(f[63] << 8 | f[64]);
}
