// The per-machine state of the NDIS stand-in, shared by its files. Internal:
// the driver sees only ndis.h, the assembly and tests ndis_host.h.
//
// Locks: `mu` guards bookkeeping (pools, handles, records) and is held only
// for short updates. The clock lock guards everything threads wait on (the
// host's job queue, adapter state, requests, resets, packet ownership, the
// work queue). `mu` is never taken while the clock lock is held. Neither is
// held across a call into the driver or a binding.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/kernel/thread_state.h"
#include "platform/ndis/ndis_host.h"
#include "platform/registry/registry_store.h"

namespace vx::ndis::detail {

constexpr ULONG kPacketLive = 0x4C544B50;   // "PKTL"
constexpr ULONG kPacketFree = 0x46544B50;   // "PKTF"
constexpr ULONG kBufferLive = 0x4C465542;   // "BUFL"
constexpr ULONG kBufferFree = 0x46465542;   // "BUFF"
constexpr ULONG kTimerMagic = 0x524D544E;   // "NTMR"
constexpr ULONG kWorkMagic = 0x4B524F57;    // "WORK"

struct PacketPool {
    bool driverPool = true;  // allocated by the miniport (counted after halt)
    UINT capacity = 0;
    UINT protocolReserved = 0;
    std::vector<NDIS_PACKET*> all;
    std::vector<NDIS_PACKET*> free;
    UINT out = 0;
};

struct BufferPool {
    bool driverPool = true;
    UINT capacity = 0;
    std::vector<MDL*> all;
    std::vector<MDL*> free;
    UINT out = 0;
};

struct ConfigHandle {
    std::string path;
    bool exists = false;
    // What reads handed out, valid until the handle is closed.
    std::deque<NDIS_CONFIGURATION_PARAMETER> parameters;
    std::deque<std::u16string> strings;
    std::deque<std::vector<std::uint8_t>> addresses;
};

struct FileHandle {
    std::vector<std::uint8_t> bytes;
    bool mapped = false;
};

struct RegKeyHandle {
    std::string path;
    bool written = false;
};

enum class AdapterState { NoDriver, Registered, Initializing, Running, Halted, ShutDown };

struct Request {
    RequestResult result;
    Binding* from = nullptr;
    bool issued = false;
    bool inEntry = false;       // the handler has not returned yet
    bool completedInEntry = false;
    NDIS_STATUS completion = 0;
    bool done = false;
};

struct WorkEntry {
    NDIS_WORK_ITEM* item;
    NDIS_PROC routine;
    void* context;
};

struct Core {
    Core(Machine& machine, MiniportHost& host);
    ~Core();
    // Stops the host's thread and the workers and waits for them.
    void stopThreads();

    Machine& machine;
    MiniportHost& host;
    Clock& clock;

    // ---- bookkeeping under mu ---------------------------------------------
    mutable std::mutex mu;
    vx::reg::Store ownStore;
    vx::reg::Store* store = &ownStore;
    std::string keyPath = MiniportHost::kDefaultAdapterKey;
    DEVICE_OBJECT* pdo = nullptr;
    DEVICE_OBJECT* fdo = nullptr;
    DEVICE_OBJECT* nextDevice = nullptr;
    std::filesystem::path firmwareDir;
    std::map<int, std::function<int(std::vector<std::string>&)>> leakCounters;
    int nextLeakCounter = 1;
    std::unordered_map<void*, std::unique_ptr<PacketPool>> packetPools;
    std::unordered_map<void*, std::unique_ptr<BufferPool>> bufferPools;
    std::unordered_map<void*, std::unique_ptr<ConfigHandle>> configHandles;
    std::unordered_map<void*, std::unique_ptr<FileHandle>> files;
    std::unordered_map<void*, std::unique_ptr<RegKeyHandle>> regKeys;
    std::vector<ErrorLogEntry> errorLog;
    std::vector<StatusEvent> statusEvents;

    FaultCountdown packetFault, bufferFault, mapFault, regOpenFault;

    // ---- registration (host thread, and DriverEntry on it) ------------------
    struct Token {
        ULONG magic;
    };
    Token driverObject{0x52564944};   // "DIVR": what DriverEntry receives
    Token wrapper{0x50525257};        // "WRRP": the wrapper handle
    Token adapterBlock{0x50444E41};   // "ANDP": the miniport adapter handle
    Token configContext{0x47464E43};  // "CNFG": the wrapper configuration context
    std::u16string registryPathText = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\VX7100BU";
    UNICODE_STRING registryPath{};
    bool wrapperOpen = false;
    bool registered = false;
    NDIS_MINIPORT_CHARACTERISTICS chars{};
    bool inDriverEntry = false;

    // ---- adapter, under the clock lock ---------------------------------------
    AdapterState state = AdapterState::NoDriver;
    bool initializing = false;
    NDIS_HANDLE context = nullptr;
    bool attributesSet = false;
    UINT hangSeconds = 0;
    ULONG attributeFlags = 0;
    std::atomic<bool> halted{false};  // MiniportHalt (or shutdown) returned
    bool haltRequested = false;
    bool haltBegan = false;
    Nanos drainDeadline = 0;
    HaltReport lastReport;
    bool reportReady = false;

    // ---- host thread, under the clock lock ---------------------------------------
    ClockCondition cond;  // every change of what is below
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    int hostThread = 0;
    std::atomic<std::thread::id> hostThreadId{};
    Nanos nextHang = 0;
    std::uint64_t hangChecks = 0;
    bool resetPending = false;
    bool resetInEntry = false;
    NDIS_STATUS resetStatus = NDIS_STATUS_SUCCESS;
    std::uint64_t resetsCompleted = 0;
    std::deque<std::shared_ptr<Request>> requestQueue;
    std::shared_ptr<Request> current;
    std::vector<Binding*> bindings;
    // Sees every finished request (set before the adapter runs).
    std::function<void(const RequestResult&)> requestObserver;
    std::unordered_map<NDIS_PACKET*, Binding*> sent;      // owned by the driver
    std::unordered_set<NDIS_PACKET*> completedSends;      // completed since last sent
    std::unordered_map<NDIS_PACKET*, int> indicated;      // holders of kept packets
    std::unordered_set<NDIS_PACKET*> reclaimed;           // taken back at halt

    // ---- work items, under the clock lock --------------------------------------------
    std::deque<WorkEntry> workQueue;
    std::unordered_set<NDIS_WORK_ITEM*> queuedItems;
    int idleWorkers = 0;
    int runningItems = 0;
    bool workStopping = false;
    std::vector<int> workerThreads;
    int freeCheckId = 0;

    // ---- helpers --------------------------------------------------------------------
    bool onHostThread() const { return std::this_thread::get_id() == hostThreadId.load(); }
    // Runs fn on the host's thread (at once when already there) and waits.
    void runOnHost(const std::function<void()>& fn);
    // Queues fn for the host's thread.
    void post(std::function<void()> fn);
    void hostLoop();
    bool drainedLocked() const;
    void performHalt(bool shutdown);
    HaltReport collectLeaks();
    void runHangCheck();
    void issueRequest(const std::shared_ptr<Request>& req);
    void completeRequest(RequestKind kind, NDIS_STATUS status);
    void callReturnPacket(NDIS_PACKET* packet);
    void callSendPackets(std::vector<NDIS_PACKET*> packets);
    void deliverStatus(const StatusEvent& event);
    // Driver-side checks of an adapter handle passed to a call.
    void checkAdapter(NDIS_HANDLE handle, const char* call);

    // work items
    void startWorker();
    void workerLoop();
    int workItemsOutstanding();

    // packets
    NDIS_HANDLE newPacketPool(UINT count, UINT protocolReserved, bool driverPool);
    NDIS_HANDLE newBufferPool(UINT count, bool driverPool);
    void freePacketPool(NDIS_HANDLE pool);
    void freeBufferPool(NDIS_HANDLE pool);
    int packetLeaks(std::vector<std::string>& details);
};

// The calling thread is inside a binding handler called by NDIS.
extern thread_local int tl_upcallDepth;

struct UpcallScope {
    UpcallScope() { ++tl_upcallDepth; }
    ~UpcallScope() { --tl_upcallDepth; }
};

// The current machine's core (the host is created on first use).
Core& core();

// Runs a driver handler at the given IRQL and checks that it returns at
// that IRQL with no spin lock held.
template <class F>
void callDriverAt(KIRQL irql, const char* what, F&& f) {
    auto& ts = vx::Kx_Thread();
    KIRQL entry = ts.irql;
    if (irql > entry) ts.irql = irql;
    KIRQL during = ts.irql;
    std::size_t locks = ts.locks.size();
    try {
        f();
    } catch (const vx::PlatformViolation&) {
        // Already recorded where it was raised.
    }
    if (ts.locks.size() != locks) {
        if (ts.machine) ts.machine->record(std::string(what) + " returned holding a spin lock");
        ts.locks.resize(std::min(ts.locks.size(), locks));
    }
    if (ts.irql != during && ts.machine)
        ts.machine->record(std::string(what) + " returned at another IRQL than it was called at");
    ts.irql = entry;
}

void requirePassive(const char* call);
void requireAtMostDispatch(const char* call);
std::string narrow(const UNICODE_STRING* s, bool* ok = nullptr);

}  // namespace vx::ndis::detail
