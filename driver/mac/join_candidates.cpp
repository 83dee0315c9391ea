// The candidate list of a join with EnableFastRoaming and the list of access
// points that failed to join: recording a join's outcome, ordering the
// candidates by signal and choosing the first one that has not failed three
// times.
#include <cstring>

#include "driver/mac/join_infrastructure.h"

namespace {

constexpr UCHAR kFailuresBeforeSkip = 3;

// Slot of `bssid` in the failure list, or -1.
int failureSlot(const AdapterContext* a, const UCHAR* bssid) {
    const ULONG count = a->JoinFailureList.Count < AdapterContext::JoinFailureRecord::kSlots
                            ? a->JoinFailureList.Count
                            : AdapterContext::JoinFailureRecord::kSlots;
    for (ULONG i = 0; i < count; ++i)
        if (std::memcmp(a->JoinFailureList.Bssid[i], bssid, 6) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

void Mgt_RecordJoinFailure(AdapterContext* adapter, BOOLEAN success) {
    auto& list = adapter->JoinFailureList;
    if (success) {
        list.Count = 0;
        return;
    }
    const int slot = failureSlot(adapter, adapter->CurrentBssid);
    if (slot >= 0) {
        ++list.Failures[slot];
        return;
    }
    if (list.Count >= AdapterContext::JoinFailureRecord::kSlots) return;  // a full list records nothing new
    std::memcpy(list.Bssid[list.Count], adapter->CurrentBssid, 6);
    list.Failures[list.Count] = 1;
    ++list.Count;
}

void Mgt_SortBySignal(AdapterContext* adapter) {
    auto& c = adapter->JoinCandidates;
    const ULONG count = c.Count < AdapterContext::JoinCandidateList::kSlots ? c.Count
                                                                              : AdapterContext::JoinCandidateList::kSlots;
    for (ULONG i = 0; i + 1 < count; ++i) {
        for (ULONG j = i + 1; j < count; ++j) {
            if (c.Signal[i] < c.Signal[j]) {
                const UCHAR index = c.Index[i];
                const UCHAR signal = c.Signal[i];
                c.Index[i] = c.Index[j];
                c.Signal[i] = c.Signal[j];
                c.Index[j] = index;
                c.Signal[j] = signal;
            }
        }
    }
}

USHORT Mgt_ChooseCandidate(AdapterContext* adapter) {
    const auto& c = adapter->JoinCandidates;
    const ULONG count = c.Count < AdapterContext::JoinCandidateList::kSlots ? c.Count
                                                                              : AdapterContext::JoinCandidateList::kSlots;
    if (count == 0) return kNoJoinCandidate;
    for (ULONG i = 0; i < count; ++i) {
        if (c.Index[i] >= kBssListSlots) continue;
        const int slot = failureSlot(adapter, adapter->ReportedList[c.Index[i]].Bssid);
        if (slot < 0 || adapter->JoinFailureList.Failures[slot] < kFailuresBeforeSkip) return c.Index[i];
    }
    // Every candidate failed three times or more: the strongest all the same.
    return c.Index[0];
}
