// A tiny miniport driver for the NDIS tests: registers the 5.1 handler set,
// initialises with a context, pools, work items and an error-log entry,
// completes sends and requests from work items, indicates received packets
// on request, resets after a delay, and frees everything at halt unless told
// to leave something behind. Its state lives in the machine record.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"

namespace testminiport {

// Behaves like a small network driver that finishes sends, OID requests, resets and receives on
// worker threads instead of in the call that accepted them. DriverEntry registers the handlers and
// Initialize builds one Adapter, whose address NDIS hands back as the context. A handler stores
// its work in the Adapter, raises busy, schedules a work item and returns; the item does the work,
// reports to NDIS and lowers busy. Teardown waits for busy to reach 0 before it frees what the
// items use. Driver holds the options that tests set and the records they read.
constexpr ULONG kTag = 0x30303156;  // "V100"

struct Adapter {
    NDIS_HANDLE handle = nullptr;
    void* block = nullptr;  // pool memory, freed at halt
    NDIS_HANDLE packetPool = nullptr;
    NDIS_HANDLE bufferPool = nullptr;
    KSPIN_LOCK lock = 0;
    NDIS_WORK_ITEM sendItem{}, requestItem{}, resetItem{}, rxItem{};
    // True from the moment an item is scheduled until it finds the queue empty. Changed under
    // lock, because scheduling an item that is still queued is a violation.
    bool sendScheduled = false;
    bool rxScheduled = false;
    std::deque<NDIS_PACKET*> sends;                              // under lock
    std::deque<std::pair<NDIS_STATUS, std::vector<std::uint8_t>>> rx;  // under lock
    // RxWork's buffers point into these arrays, so the bytes must outlive each indication. Entries
    // are kept until the Adapter is deleted.
    std::vector<std::unique_ptr<std::uint8_t[]>> rxData;         // indicated frames
    // The request being served.
    bool isQuery = false;
    // There is one slot for requests, so a new Query or Set overwrites the previous one. The
    // caller's pointers must stay valid until the completion call.
    NDIS_OID oid = 0;
    void* buffer = nullptr;
    ULONG length = 0;
    ULONG* done = nullptr;
    ULONG* needed = nullptr;
    bool resetPending = false;
    // Work items scheduled and not yet finished; halt waits for 0.
    volatile LONG busy = 0;
};

struct Driver {
    // ---- options --------------------------------------------------------
    std::function<void(NDIS_MINIPORT_CHARACTERISTICS&)> editCharacteristics;
    std::function<void(NDIS_HANDLE adapterHandle, NDIS_HANDLE configContext)> onInitialize;
    bool leakBlock = false;       // halt leaves the context block allocated
    bool completeTwice = false;   // the first send is completed twice
    vx::Nanos resetDelay = 100 * vx::kNanosPerMilli;

    // ---- records (atomics or under mutex) --------------------------------
    std::mutex mutex;
    std::atomic<bool> terminatedWrapper{false};
    std::atomic<int> halts{0}, shutdowns{0}, pnpEvents{0}, returns{0};
    std::atomic<int> hangDuringReset{0};
    std::vector<vx::Nanos> hangTimes;
    std::vector<KIRQL> hangIrqls;
    KIRQL pnpIrql = 0xFF, haltIrql = 0xFF;
    // Set as the last step of a successful Initialize and cleared by FreeAdapter, so it is null
    // outside that span.
    Adapter* adapter = nullptr;
};

inline Driver& driver() { return vx::Kx_Machine().state<Driver>(); }

// ---- handlers -------------------------------------------------------------

inline void SendWork(NDIS_WORK_ITEM*, void* context) {
    auto* a = static_cast<Adapter*>(context);
    Driver& d = driver();
    for (;;) {
        KIRQL old;
        KeAcquireSpinLock(&a->lock, &old);
        if (a->sends.empty()) {
            // Cleared under the same lock hold that saw the queue empty. If the lock were dropped
            // in between, SendPackets could add a packet, see the flag still set and schedule
            // nothing, leaving that packet stranded.
            a->sendScheduled = false;
            KeReleaseSpinLock(&a->lock, old);
            break;
        }
        NDIS_PACKET* p = a->sends.front();
        a->sends.pop_front();
        // Released before completing, so that a protocol which sends again from its completion
        // callback can enter SendPackets, which takes this lock.
        KeReleaseSpinLock(&a->lock, old);
        NdisMSendComplete(a->handle, p, NDIS_STATUS_SUCCESS);
        if (d.completeTwice) {
            // The faulty path: done with the adapter first, since the
            // second completion fails loudly.
            d.completeTwice = false;
            KeAcquireSpinLock(&a->lock, &old);
            a->sendScheduled = false;
            KeReleaseSpinLock(&a->lock, old);
            InterlockedDecrement(&a->busy);
            NdisMSendComplete(a->handle, p, NDIS_STATUS_SUCCESS);
            return;
        }
    }
    InterlockedDecrement(&a->busy);
}

// Serves the request that Query or Set stored. Each completion call lets NDIS issue the next
// request, which may overwrite these fields, so the results are written before it.
inline void RequestWork(NDIS_WORK_ITEM*, void* context) {
    auto* a = static_cast<Adapter*>(context);
    if (a->isQuery) {
        // The answer is 4 bytes long. A shorter buffer gets the required size through needed and
        // is left untouched.
        if (a->length < 4) {
            *a->needed = 4;
            NdisMQueryInformationComplete(a->handle, NDIS_STATUS_BUFFER_TOO_SHORT);
            InterlockedDecrement(&a->busy);
            return;
        }
        auto* b = static_cast<std::uint8_t*>(a->buffer);
        // Answers with the OID itself, low byte first: 0x00010106 becomes 06 01 01 00. A test can
        // thus tell which request an answer belongs to.
        for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(a->oid >> (8 * i));
        *a->done = 4;
        NdisMQueryInformationComplete(a->handle, NDIS_STATUS_SUCCESS);
    } else {
        *a->done = a->length;
        NdisMSetInformationComplete(a->handle, NDIS_STATUS_SUCCESS);
    }
    InterlockedDecrement(&a->busy);
}

inline void ResetWork(NDIS_WORK_ITEM*, void* context) {
    auto* a = static_cast<Adapter*>(context);
    // Nanoseconds become the microseconds NdisMSleep takes: the default 100 ms gives 100000. The
    // sleep needs PASSIVE_LEVEL, so it comes before the lock is taken.
    NdisMSleep(static_cast<ULONG>(driver().resetDelay / vx::kNanosPerMicro));
    KIRQL old;
    KeAcquireSpinLock(&a->lock, &old);
    a->resetPending = false;
    NdisMResetComplete(a->handle, NDIS_STATUS_SUCCESS, FALSE);
    KeReleaseSpinLock(&a->lock, old);
    InterlockedDecrement(&a->busy);
}

// Indicates the queued frames at DISPATCH_LEVEL, one packet each.
inline void RxWork(NDIS_WORK_ITEM*, void* context) {
    auto* a = static_cast<Adapter*>(context);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (;;) {
        KIRQL o2;
        KeAcquireSpinLock(&a->lock, &o2);
        if (a->rx.empty()) {
            a->rxScheduled = false;
            KeReleaseSpinLock(&a->lock, o2);
            break;
        }
        auto frame = std::move(a->rx.front());
        a->rx.pop_front();
        // Indicating happens without the lock, so a receive callback may send and a test may queue
        // more frames meanwhile.
        KeReleaseSpinLock(&a->lock, o2);
        NDIS_STATUS st;
        NDIS_PACKET* p = nullptr;
        NdisAllocatePacket(&st, &p, a->packetPool);
        // With no packet descriptor free, this frame is dropped and the loop goes on to the next.
        // The pool holds 8, so packets that a protocol keeps can bring this about.
        if (st != NDIS_STATUS_SUCCESS) continue;
        auto data = std::make_unique<std::uint8_t[]>(frame.second.size());
        std::memcpy(data.get(), frame.second.data(), frame.second.size());
        NDIS_BUFFER* b = nullptr;
        NdisAllocateBuffer(&st, &b, a->bufferPool, data.get(), static_cast<UINT>(frame.second.size()));
        // Moving the unique_ptr leaves the array at the same address, so the pointer given to the
        // buffer descriptor stays good.
        a->rxData.push_back(std::move(data));
        NdisChainBufferAtBack(p, b);
        // 14 bytes is the Ethernet header: two 6-byte addresses and a 2-byte type.
        NDIS_SET_PACKET_HEADER_SIZE(p, 14);
        NDIS_SET_PACKET_STATUS(p, frame.first);
        p->MiniportReservedPointers[0] = a;
        NdisMIndicateReceivePacket(a->handle, &p, 1);
        // NDIS_STATUS_RESOURCES makes the protocol copy the data during the call, so the packet is
        // the driver's again at once and is freed here. With other statuses it may be kept, and is
        // freed in ReturnPacket.
        if (frame.first == NDIS_STATUS_RESOURCES) {
            IoFreeMdl(b);
            NdisFreePacket(p);
        }
    }
    KeLowerIrql(old);
    InterlockedDecrement(&a->busy);
}

// Records the time and IRQL of each poll, and counts polls made while a reset is pending.
// Returning FALSE tells NDIS the adapter is not hung, so no reset is requested from here.
inline BOOLEAN CheckForHang(NDIS_HANDLE context) {
    auto* a = static_cast<Adapter*>(context);
    Driver& d = driver();
    if (a->resetPending) ++d.hangDuringReset;
    std::lock_guard<std::mutex> g(d.mutex);
    d.hangTimes.push_back(vx::Kx_Machine().clock().now());
    d.hangIrqls.push_back(KeGetCurrentIrql());
    return FALSE;
}

// Polls busy every 1000 microseconds, which needs PASSIVE_LEVEL, and only then frees the pools,
// the block and the Adapter. Freeing earlier would pull memory from under a running work item. The
// length 256 matches the allocation in Initialize.
inline void FreeAdapter(Adapter* a) {
    Driver& d = driver();
    while (a->busy != 0) NdisMSleep(1000);
    NdisFreePacketPool(a->packetPool);
    NdisFreeBufferPool(a->bufferPool);
    if (!d.leakBlock) NdisFreeMemory(a->block, 256, 0);
    d.adapter = nullptr;
    delete a;
}

inline void Halt(NDIS_HANDLE context) {
    Driver& d = driver();
    d.haltIrql = KeGetCurrentIrql();
    ++d.halts;
    FreeAdapter(static_cast<Adapter*>(context));
}

inline void Shutdown(NDIS_HANDLE context) {
    ++driver().shutdowns;
    FreeAdapter(static_cast<Adapter*>(context));
}

inline NDIS_STATUS Initialize(NDIS_STATUS*, UINT* selected, NDIS_MEDIUM* media, UINT count,
                              NDIS_HANDLE handle, NDIS_HANDLE configContext) {
    // Finds Ethernet in the list NDIS offers and returns its index. If i reaches count, nothing
    // matched, and the call fails before anything is allocated.
    UINT i = 0;
    while (i < count && media[i] != NdisMedium802_3) ++i;
    if (i == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selected = i;
    Driver& d = driver();
    // The hook runs before the Adapter exists, while the configuration context is still usable.
    if (d.onInitialize) d.onInitialize(handle, configContext);
    auto* a = new Adapter;
    a->handle = handle;
    if (NdisAllocateMemoryWithTag(&a->block, 256, kTag) != NDIS_STATUS_SUCCESS) {
        delete a;
        return NDIS_STATUS_RESOURCES;
    }
    // From here NDIS passes this Adapter as the context of the other handlers. Deserialized means
    // the driver guards its own queues, hence the spin lock.
    NdisMSetAttributesEx(handle, a, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfaceInternal);
    NDIS_STATUS st;
    NdisAllocatePacketPool(&st, &a->packetPool, 8, 16);
    NdisAllocateBufferPool(&st, &a->bufferPool, 8);
    NdisInitializeWorkItem(&a->sendItem, SendWork, a);
    NdisInitializeWorkItem(&a->requestItem, RequestWork, a);
    NdisInitializeWorkItem(&a->resetItem, ResetWork, a);
    NdisInitializeWorkItem(&a->rxItem, RxWork, a);
    // The 4 is the number of values that follow. They travel as variable arguments, so each is
    // given the exact ULONG type; the Adapter's address is cut to 32 bits.
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 4, ULONG{10}, ULONG{0},
                           static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(a)), ULONG{0});
    // The adapter starts out reporting no link.
    NdisMIndicateStatus(handle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(handle);
    d.adapter = a;
    return NDIS_STATUS_SUCCESS;
}

inline NDIS_STATUS Query(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length, ULONG* written,
                         ULONG* needed) {
    auto* a = static_cast<Adapter*>(context);
    a->isQuery = true;
    a->oid = oid;
    a->buffer = buffer;
    a->length = length;
    a->done = written;
    a->needed = needed;
    // Raised before scheduling: the item could otherwise run and finish first, or teardown could
    // see 0 with an item still queued.
    InterlockedIncrement(&a->busy);
    NdisScheduleWorkItem(&a->requestItem);
    return NDIS_STATUS_PENDING;
}

inline NDIS_STATUS Set(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length, ULONG* read,
                       ULONG* needed) {
    auto* a = static_cast<Adapter*>(context);
    // The only field whose value differs from a query; it makes RequestWork report all length
    // bytes as read and complete through the set call.
    a->isQuery = false;
    a->oid = oid;
    a->buffer = buffer;
    a->length = length;
    a->done = read;
    a->needed = needed;
    InterlockedIncrement(&a->busy);
    NdisScheduleWorkItem(&a->requestItem);
    return NDIS_STATUS_PENDING;
}

inline NDIS_STATUS Reset(BOOLEAN* addressing, NDIS_HANDLE context) {
    auto* a = static_cast<Adapter*>(context);
    *addressing = TRUE;
    KIRQL old;
    KeAcquireSpinLock(&a->lock, &old);
    // Set before the item is scheduled, so that ResetWork cannot clear it first. CheckForHang
    // counts its polls while it is true.
    a->resetPending = true;
    KeReleaseSpinLock(&a->lock, old);
    InterlockedIncrement(&a->busy);
    NdisScheduleWorkItem(&a->resetItem);
    return NDIS_STATUS_PENDING;
}

// Takes back a packet the protocol had kept. RxWork chained exactly one buffer, so Head is the
// whole chain, and it is read before the packet is freed.
inline void ReturnPacket(NDIS_HANDLE, NDIS_PACKET* p) {
    ++driver().returns;
    IoFreeMdl(p->Private.Head);
    NdisFreePacket(p);
}

inline void SendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT n) {
    auto* a = static_cast<Adapter*>(context);
    KIRQL old;
    KeAcquireSpinLock(&a->lock, &old);
    for (UINT i = 0; i < n; ++i) a->sends.push_back(packets[i]);
    // Only the call that finds the flag clear schedules the item. If 3 packets and then 2 more
    // arrive before the worker starts, one item completes all 5.
    bool schedule = !a->sendScheduled;
    a->sendScheduled = true;
    KeReleaseSpinLock(&a->lock, old);
    if (!schedule) return;
    InterlockedIncrement(&a->busy);
    NdisScheduleWorkItem(&a->sendItem);
}

inline void AllocateComplete(NDIS_HANDLE, void*, NDIS_PHYSICAL_ADDRESS*, ULONG, void*) {}
// Cancelling does nothing, so queued packets are still completed with success by SendWork.
inline void CancelSendPackets(NDIS_HANDLE, void*) {}

inline void PnPEventNotify(NDIS_HANDLE, NDIS_DEVICE_PNP_EVENT event, void*, ULONG) {
    Driver& d = driver();
    // Only surprise removal is counted, while the IRQL below is recorded for every event.
    if (event == NdisDevicePnPEventSurpriseRemoved) ++d.pnpEvents;
    d.pnpIrql = KeGetCurrentIrql();
}

inline NDIS_MINIPORT_CHARACTERISTICS Characteristics() {
    NDIS_MINIPORT_CHARACTERISTICS ch{};
    ch.MajorNdisVersion = 5;
    ch.MinorNdisVersion = 1;
    ch.CheckForHangHandler = CheckForHang;
    ch.HaltHandler = Halt;
    ch.InitializeHandler = Initialize;
    ch.QueryInformationHandler = Query;
    ch.ResetHandler = Reset;
    ch.SetInformationHandler = Set;
    ch.ReturnPacketHandler = ReturnPacket;
    ch.SendPacketsHandler = SendPackets;
    ch.AllocateCompleteHandler = AllocateComplete;
    ch.CancelSendPacketsHandler = CancelSendPackets;
    ch.PnPEventNotifyHandler = PnPEventNotify;
    ch.AdapterShutdownHandler = Shutdown;
    return ch;
}

inline NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    NDIS_HANDLE wrapper = nullptr;
    NdisInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
    NDIS_MINIPORT_CHARACTERISTICS ch = Characteristics();
    UINT size = sizeof ch;
    Driver& d = driver();
    // Runs on the filled table just before registration, so a test can remove a handler or change
    // the version and see how NDIS reacts.
    if (d.editCharacteristics) d.editCharacteristics(ch);
    if (ch.Reserved == 0xBAD) size -= 8;  // a test asks for a short record
    NDIS_STATUS st = NdisMRegisterMiniport(wrapper, &ch, size);
    if (st != NDIS_STATUS_SUCCESS) {
        // A failed registration must undo NdisInitializeWrapper; the flag lets a test see that
        // this path ran.
        NdisTerminateWrapper(wrapper, nullptr);
        d.terminatedWrapper = true;
    }
    return st;
}

// ---- test helpers ------------------------------------------------------------

// Queues a received frame; the driver indicates it from a work item.
inline void indicate(vx::Machine& m, NDIS_STATUS status, std::vector<std::uint8_t> bytes) {
    // Needs an initialised adapter that has not been halted, since the pointer is used at once.
    Adapter* a = m.state<Driver>().adapter;
    KIRQL old;
    KeAcquireSpinLock(&a->lock, &old);
    a->rx.emplace_back(status, std::move(bytes));
    bool schedule = !a->rxScheduled;
    a->rxScheduled = true;
    KeReleaseSpinLock(&a->lock, old);
    if (!schedule) return;
    InterlockedIncrement(&a->busy);
    NdisScheduleWorkItem(&a->rxItem);
}

inline bool anyFailure(vx::Machine& m, const std::string& text) {
    for (auto& f : m.failures())
        if (f.find(text) != std::string::npos) return true;
    return false;
}

// Lets work items run by sleeping on the machine clock. The default 50 ms is shorter than the
// default 100 ms reset delay, so waiting for a reset takes a longer span.
inline void settle(vx::Machine& m, vx::Nanos span = 50 * vx::kNanosPerMilli) { m.clock().sleepFor(span); }

}  // namespace testminiport
