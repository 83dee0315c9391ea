// What crosses the upper edge: status indications (recorded, handed to the
// bindings later), send completions with the ownership check, received
// packets with the keep-and-return rule, request and reset completions, and
// the sends and returns the bindings make.
#include <algorithm>
#include <cstdio>

#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;
using vx::ndis::Binding;
using vx::ndis::StatusEvent;
using vx::ndis::detail::Core;
using vx::ndis::detail::UpcallScope;

namespace vx::ndis::detail {

// Copies the list under the clock lock and calls the handlers after releasing it, so a handler may
// itself call bind or unbind, which take the same lock. The status goes to the bindings present at
// delivery, not to those present when the driver indicated it.
void Core::deliverStatus(const StatusEvent& event) {
    std::vector<Binding*> targets;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        targets = bindings;
    }
    for (Binding* b : targets) b->status(host, event);
}

void Core::callReturnPacket(NDIS_PACKET* packet) {
    W_RETURN_PACKET_HANDLER h = chars.ReturnPacketHandler;
    NDIS_HANDLE ctx = context;
    KIRQL irql = std::max<KIRQL>(Kx_Thread().irql, DISPATCH_LEVEL);
    callDriverAt(irql, "MiniportReturnPacket", [&] { h(ctx, packet); });
}

// The driver gets a pointer into this function's own vector, so the array is valid only until the
// handler returns. The packets stay in sent until NdisMSendComplete takes them out.
void Core::callSendPackets(std::vector<NDIS_PACKET*> packets) {
    W_SEND_PACKETS_HANDLER h = chars.SendPacketsHandler;
    NDIS_HANDLE ctx = context;
    KIRQL irql = std::max<KIRQL>(Kx_Thread().irql, DISPATCH_LEVEL);
    callDriverAt(irql, "MiniportSendPackets",
                 [&] { h(ctx, packets.data(), static_cast<UINT>(packets.size())); });
}

}  // namespace vx::ndis::detail

// ---- status -------------------------------------------------------------------------------

static void recordStatus(Core& c, StatusEvent event) {
    // Stamped here, so the time is that of the indication and not of the later delivery.
    event.time = c.clock.now();
    {
        std::lock_guard<std::mutex> g(c.mu);
        c.statusEvents.push_back(event);
    }
    // Posted after mu is released, because post takes the clock lock. The lambda holds its own
    // copy, since the recorded event can move when statusEvents grows.
    c.post([&c, event] { c.deliverStatus(event); });
}

void NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS generalStatus,
                         void* statusBuffer, UINT statusBufferSize) {
    vx::ndis::detail::requireAtMostDispatch("NdisMIndicateStatus");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMIndicateStatus");
    StatusEvent e;
    e.status = generalStatus;
    // Copied because delivery may come after this call has returned to the driver. A null pointer
    // or a zero size leaves data empty.
    if (statusBuffer && statusBufferSize) {
        auto* p = static_cast<const std::uint8_t*>(statusBuffer);
        e.data.assign(p, p + statusBufferSize);
    }
    recordStatus(c, std::move(e));
}

void NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle) {
    vx::ndis::detail::requireAtMostDispatch("NdisMIndicateStatusComplete");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMIndicateStatusComplete");
    StatusEvent e;
    e.complete = true;
    recordStatus(c, std::move(e));
}

// ---- sends ------------------------------------------------------------------------------------

void NdisMSendComplete(NDIS_HANDLE miniportAdapterHandle, PNDIS_PACKET packet, NDIS_STATUS status) {
    vx::ndis::detail::requireAtMostDispatch("NdisMSendComplete");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMSendComplete");
    Binding* from = nullptr;
    bool twice = false;
    {
        // Lookup and removal are one locked step, so when two threads complete the same packet
        // only one of them finds it in sent.
        std::lock_guard<std::mutex> g(c.clock.lock());
        auto it = c.sent.find(packet);
        if (it == c.sent.end()) {
            // completedSends tells a second completion from a packet that was not sent. It only
            // picks the wording; both are violations.
            twice = c.completedSends.count(packet) != 0;
        } else {
            from = it->second;
            c.sent.erase(it);
            c.completedSends.insert(packet);
            // sent may now be empty, which a halt waiting for its drain depends on.
            c.cond.notifyAll();
        }
    }
    if (!from) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "NdisMSendComplete of packet %p %s", static_cast<void*>(packet),
                      twice ? "completed twice" : "that the driver does not own");
        Kx_Violation(buf);
    }
    // While the scope lives, a send or returnPacket made by the handler on this thread goes
    // straight to the driver instead of through the job queue.
    UpcallScope up;
    from->sendComplete(c.host, packet, status);
}

// The whole batch is checked before anything changes: one packet still in sent is a violation for
// the entire batch, and none of it is recorded as sent. A batch refused because the adapter is not
// running or is halting never reaches the driver.
void vx::ndis::MiniportHost::send(Binding& from, std::vector<NDIS_PACKET*> packets) {
    Core& c = *core_;
    bool stillOwned = false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        for (NDIS_PACKET* p : packets)
            if (c.sent.count(p)) stillOwned = true;
        if (!stillOwned) {
            refused = c.state != detail::AdapterState::Running || c.haltRequested;
            if (refused) {
                // Completed back to the binding as refused, later.
                Binding* b = &from;
                // Pushed onto jobs directly because the clock lock is held here and post would
                // lock it a second time.
                c.jobs.push_back([&c, b, packets] {
                    for (NDIS_PACKET* p : packets) {
                        UpcallScope up;
                        b->sendComplete(c.host, p, NDIS_STATUS_FAILURE);
                    }
                });
                c.cond.notifyAll();
            } else {
                for (NDIS_PACKET* p : packets) {
                    // Ownership is recorded before the driver is called, since it may complete the
                    // packet from inside its send handler. Dropping the old completion mark starts
                    // a new round for a reused packet.
                    c.sent[p] = &from;
                    c.completedSends.erase(p);
                }
            }
        }
    }
    if (stillOwned) Kx_Violation("a binding sent a packet the driver still owns");
    if (refused || packets.empty()) return;
    if (detail::tl_upcallDepth > 0 || c.onHostThread()) {
        c.callSendPackets(std::move(packets));
        return;
    }
    c.post([&c, packets]() mutable { c.callSendPackets(std::move(packets)); });
}

// ---- receives ------------------------------------------------------------------------------------

void NdisMIndicateReceivePacket(NDIS_HANDLE miniportAdapterHandle, PPNDIS_PACKET receivedPackets,
                                UINT numberOfPackets) {
    vx::ndis::detail::requireAtMostDispatch("NdisMIndicateReceivePacket");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMIndicateReceivePacket");
    for (UINT i = 0; i < numberOfPackets; ++i) {
        NDIS_PACKET* p = receivedPackets[i];
        if (!p || p->Magic != vx::ndis::detail::kPacketLive)
            Kx_Violation("NdisMIndicateReceivePacket of a packet that is not allocated");
        NDIS_STATUS status = NDIS_GET_PACKET_STATUS(p);
        if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_RESOURCES)
            Kx_Violation("NdisMIndicateReceivePacket of a packet whose status is neither SUCCESS nor RESOURCES");
        // With RESOURCES the packet is not entered in indicated, so no binding may hold it past
        // its handler and no MiniportReturnPacket follows from here.
        bool mayKeep = status == NDIS_STATUS_SUCCESS;
        std::vector<Binding*> targets;
        bool again = false;
        {
            std::lock_guard<std::mutex> g(c.clock.lock());
            again = c.indicated.count(p) != 0;
            if (!again) {
                targets = c.bindings;
                // One reference for each binding and one for this call, so a
                // return from inside a handler cannot hand it back early.
                if (mayKeep) c.indicated[p] = static_cast<int>(targets.size()) + 1;
                c.reclaimed.erase(p);
            }
        }
        if (again) {
            char buf[128];
            std::snprintf(buf, sizeof buf,
                          "packet %p indicated again before the bindings returned it",
                          static_cast<void*>(p));
            Kx_Violation(buf);
        }
        int released = 0;
        for (Binding* b : targets) {
            bool kept;
            {
                UpcallScope up;
                kept = b->receive(c.host, p, mayKeep);
            }
            if (mayKeep && !kept) ++released;
        }
        if (!mayKeep) continue;
        bool giveBack = false;
        {
            std::lock_guard<std::mutex> g(c.clock.lock());
            auto it = c.indicated.find(p);
            // The entry is gone if a halt cleared indicated while the handlers ran; performHalt
            // then hands the packet back itself.
            if (it != c.indicated.end()) {
                // Drops this call's reference and those of the bindings that declined. With two
                // bindings the count starts at 3; if one keeps the packet, released is 1 and 3 - 2
                // leaves 1 for its later return. If that return already came during the handler,
                // the count was 2 and reaches 0 here. With no bindings it goes from 1 to 0.
                it->second -= released + 1;
                if (it->second <= 0) {
                    c.indicated.erase(it);
                    giveBack = true;
                }
                c.cond.notifyAll();
            }
        }
        // Nobody kept it: handed back later, from the host's thread.
        if (giveBack) c.post([&c, p] { c.callReturnPacket(p); });
    }
}

// Drops one reference. Whichever step brings the count to zero, this one or the end of the
// indication, erases the entry under the lock and hands the packet back, so the driver gets it
// once per indication.
void vx::ndis::MiniportHost::returnPacket(NDIS_PACKET* packet) {
    Core& c = *core_;
    bool giveBack = false;
    bool reclaimed = false;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        auto it = c.indicated.find(packet);
        if (it != c.indicated.end()) {
            known = true;
            if (--it->second <= 0) {
                c.indicated.erase(it);
                giveBack = true;
            }
            c.cond.notifyAll();
        } else {
            reclaimed = c.reclaimed.count(packet) != 0;
        }
    }
    if (!known) {
        if (reclaimed) {
            Kx_Violation("a binding returned a received packet after halt had taken it back");
        }
        Kx_Violation("a binding returned a packet that it does not hold");
    }
    if (!giveBack) return;
    if (detail::tl_upcallDepth > 0 || c.onHostThread()) {
        c.callReturnPacket(packet);
        return;
    }
    c.post([&c, packet] { c.callReturnPacket(packet); });
}

// ---- request and reset completion ---------------------------------------------------------------

void NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
    vx::ndis::detail::requireAtMostDispatch("NdisMQueryInformationComplete");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMQueryInformationComplete");
    // The kind must match the outstanding request: a query completed through the set call is a
    // violation and the query stays outstanding.
    c.completeRequest(vx::ndis::RequestKind::Query, status);
}

void NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
    vx::ndis::detail::requireAtMostDispatch("NdisMSetInformationComplete");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMSetInformationComplete");
    c.completeRequest(vx::ndis::RequestKind::Set, status);
}

void NdisMResetComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, BOOLEAN) {
    vx::ndis::detail::requireAtMostDispatch("NdisMResetComplete");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMResetComplete");
    bool ok = false;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        // Status and flag change in one locked step, so waitReset can read the result as soon as
        // it sees the flag down. A second completion finds the flag already clear and is a
        // violation. The notify also wakes the host loop, whose drain waits for the reset.
        if (c.resetPending) {
            ok = true;
            c.resetPending = false;
            c.resetStatus = status;
            ++c.resetsCompleted;
            c.cond.notifyAll();
        }
    }
    if (!ok) Kx_Violation("NdisMResetComplete without a reset outstanding");
}
