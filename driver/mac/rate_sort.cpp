// The rate-index sort of the peer table and the access point's association
// handlers: ascending by speed, equal speeds never swapped.
#include "driver/mac/beacon_processing.h"

namespace {

// Speeds of the rate indices in 500-kb/s units.
constexpr UCHAR kRateByIndex[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
constexpr UCHAR kRateIndices = 12;

}  // namespace

void Mgt_SortRateIndices(UCHAR* indices, ULONG count) {
    for (ULONG i = 0; i + 1 < count; ++i)
        for (ULONG j = i + 1; j < count; ++j)
            if (indices[i] < kRateIndices && indices[j] < kRateIndices &&
                kRateByIndex[indices[j]] < kRateByIndex[indices[i]]) {
                const UCHAR t = indices[i];
                indices[i] = indices[j];
                indices[j] = t;
            }
}
