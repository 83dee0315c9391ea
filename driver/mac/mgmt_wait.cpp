// The wait of the management exchanges for their answers on MgmtRxQueue.
#include "driver/mac/mgmt_wait.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/rx_pools.h"
#include "driver/core/rx_records.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"

namespace {

constexpr ULONG kPollMicroseconds = 1000;

// Interrupt time since `start`: the difference as a signed 32-bit value,
// made absolute.
ULONG elapsedSince(ULONGLONG start) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(KeQueryInterruptTime() - start));
    const std::int64_t magnitude = difference < 0 ? -static_cast<std::int64_t>(difference) : difference;
    return static_cast<ULONG>(magnitude);
}

}  // namespace

MgmtRxFrame Mgt_ViewRxFrame(const RxDescriptor* d) {
    const ULONG length = std::min<ULONG>(Rx_FrameLength(d), kRxFrameAreaBytes);
    return MgmtRxFrame{Rx_FrameArea(d), length > kRxTrailerBytes ? length - kRxTrailerBytes : 0};
}

bool Mgt_FromCurrentBss(const AdapterContext* a, const MgmtRxFrame& f) {
    return f.holds(kMgmtRxBody) && std::memcmp(f.area + kMgmtRxAddress2, a->CurrentBssid, 6) == 0 &&
           std::memcmp(f.area + kMgmtRxAddress3, a->CurrentBssid, 6) == 0;
}

BOOLEAN Mgt_WaitForFrame(AdapterContext* a, ULONG limit, MgmtFrameTest test, void* context) {
    const ULONGLONG start = KeQueryInterruptTime();
    for (;;) {
        if (elapsedSince(start) > limit) return FALSE;
        RxPacketRecord* record = nullptr;
        if (!Mgt_DequeueRxFrame(a, &record)) {
            Drv_DelayMicroseconds(kPollMicroseconds);
            continue;
        }
        // A frame reassembled from several buffers is no answer of an exchange.
        bool matched = false;
        if (record->DescriptorCount == 1 && record->DescriptorHead && record->DescriptorHead->FrameBuffer)
            matched = test(a, Mgt_ViewRxFrame(record->DescriptorHead), context);
        Rx_ReturnRecord(a, record);
        if (matched) return TRUE;
    }
}
