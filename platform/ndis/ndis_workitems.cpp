// Work items: a queue served by worker threads at PASSIVE_LEVEL. The pool
// grows whenever every worker is busy or blocked, so one item waiting on
// another never stalls it. Items never run inside NdisScheduleWorkItem.
#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;

namespace vx::ndis::detail {

void Core::startWorker() {
    int id = machine.startThread("ndis worker", [this] { workerLoop(); }, PASSIVE_LEVEL);
    std::lock_guard<std::mutex> g(clock.lock());
    workerThreads.push_back(id);
}

void Core::workerLoop() {
    auto& ts = Kx_Thread();
    std::unique_lock<std::mutex> held(clock.lock());
    for (;;) {
        if (workStopping) return;
        if (workQueue.empty()) {
            ++idleWorkers;
            cond.wait(held, std::nullopt, "ndis work queue", true);
            --idleWorkers;
            continue;
        }
        WorkEntry e = workQueue.front();
        workQueue.pop_front();
        queuedItems.erase(e.item);
        ++runningItems;
        held.unlock();
        if (halted) {
            machine.record("a work item was due to run after MiniportHalt returned; not run");
        } else {
            try {
                e.routine(e.item, e.context);
            } catch (const PlatformViolation&) {
                // Already recorded where it was raised.
            }
            if (!ts.locks.empty()) {
                machine.record("work item returned holding a spin lock");
                ts.locks.clear();
            }
            if (ts.irql != PASSIVE_LEVEL) {
                machine.record("work item returned above PASSIVE_LEVEL");
                ts.irql = PASSIVE_LEVEL;
            }
        }
        held.lock();
        --runningItems;
        cond.notifyAll();
    }
}

// Items still queued. A routine that has started may still be finishing
// (an OID routine completes its request before it returns); it is not
// counted.
int Core::workItemsOutstanding() {
    std::lock_guard<std::mutex> g(clock.lock());
    return static_cast<int>(workQueue.size());
}

}  // namespace vx::ndis::detail

void NdisInitializeWorkItem(NDIS_WORK_ITEM* workItem, NDIS_PROC routine, void* context) {
    auto& c = vx::ndis::detail::core();
    bool queued;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        queued = c.queuedItems.count(workItem) != 0;
    }
    if (queued) Kx_Violation("NdisInitializeWorkItem on a work item that is queued");
    workItem->Context = context;
    workItem->Routine = routine;
    workItem->Magic = vx::ndis::detail::kWorkMagic;
    workItem->Reserved = 0;
}

NDIS_STATUS NdisScheduleWorkItem(NDIS_WORK_ITEM* workItem) {
    vx::ndis::detail::requireAtMostDispatch("NdisScheduleWorkItem");
    auto& c = vx::ndis::detail::core();
    if (!workItem || workItem->Magic != vx::ndis::detail::kWorkMagic || !workItem->Routine)
        Kx_Violation("NdisScheduleWorkItem of a work item that was never initialised");
    bool twice = false;
    bool grow = false;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        if (c.queuedItems.count(workItem)) {
            twice = true;
        } else {
            c.queuedItems.insert(workItem);
            c.workQueue.push_back({workItem, workItem->Routine, workItem->Context});
            // Every worker busy or blocked: one more, so this item runs.
            grow = static_cast<int>(c.workQueue.size()) > c.idleWorkers;
            c.cond.notifyAll();
        }
    }
    if (twice) Kx_Violation("NdisScheduleWorkItem of a work item that is queued and not yet started");
    if (grow) c.startWorker();
    return NDIS_STATUS_SUCCESS;
}
