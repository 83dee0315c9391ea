// The 2.4-GHz edge-channel values of baseband registers 0x200, 0x204 and
// 0x208 that the RF programming of several types writes after the RF words:
// channels 1 and 11 get their own set while EdgeChannelTweak is set, the
// set chosen by EdgeChannelTweakSel.
#pragma once

#include "driver/core/adapter_context.h"

struct RfEdgeChannelValues {
    ULONG Reg200;
    ULONG Reg204;
    ULONG Reg208;
};

inline RfEdgeChannelValues Rf_EdgeChannelValues(const AdapterContext* adapter, ULONG channel) {
    if (adapter->EdgeChannelTweak && (channel == 1 || channel == 11))
        return adapter->EdgeChannelTweakSel ? RfEdgeChannelValues{0x12, 0x12, 0x10}
                                            : RfEdgeChannelValues{0x10, 0x10, 0x10};
    return {0x14, 0x12, 0x10};
}
