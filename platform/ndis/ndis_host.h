// The NDIS side that drives a miniport, one per machine: it loads the driver
// (DriverEntry), initialises, checks for hangs every period, resets, issues
// OID requests one at a time, passes sends from the bindings, handles
// surprise removal, shutdown and halt, and checks after halt that the driver
// left nothing behind. Protocol bindings at its upper edge see receives,
// send completions, status indications and request completions.
//
// Threads: only the machine's own platform threads call into the driver.
// Other threads (lab, sockets, tests) use the calls below, which hand the
// work to the host's thread. The calls that wait (loadDriver, initialize,
// query, set, halt, ...) are platform waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/machine.h"
#include "platform/ndis/ndis.h"

namespace vx::reg {
class Store;
}

namespace vx::ndis {

namespace detail {
struct Core;
}

class MiniportHost;

// One status indication or status-complete, in the order the driver made them.
struct StatusEvent {
    bool complete = false;  // NdisMIndicateStatusComplete
    NDIS_STATUS status = 0;
    std::vector<std::uint8_t> data;
    Nanos time = 0;
};

enum class RequestKind { Query, Set };

struct RequestResult {
    RequestKind kind = RequestKind::Query;
    NDIS_OID oid = 0;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    ULONG bytesDone = 0;    // written (query) or read (set)
    ULONG bytesNeeded = 0;
    std::vector<std::uint8_t> buffer;  // the whole buffer after completion
    std::uint64_t tag = 0;             // the caller's
};

struct ErrorLogEntry {
    NDIS_ERROR_CODE code = 0;
    std::vector<ULONG> values;
};

struct InitResult {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    UINT selectedMediumIndex = 0;
    NDIS_STATUS openErrorStatus = NDIS_STATUS_SUCCESS;
};

struct HaltReport {
    int leaks = 0;                      // blocks, packets, buffers, timers, work items, others
    std::vector<std::string> details;   // one line per kind of leak
};

// A protocol at the upper edge. Handlers may run on any platform thread of
// the machine; receive and sendComplete run inside the driver's call.
class Binding {
public:
    virtual ~Binding() = default;
    // A received packet, inside NdisMIndicateReceivePacket. With mayKeep
    // (status SUCCESS) the binding returns true to keep the packet and hands
    // it back later with MiniportHost::returnPacket; otherwise it copies
    // what it needs now.
    virtual bool receive(MiniportHost& host, NDIS_PACKET* packet, bool mayKeep) = 0;
    // The driver is done with a packet this binding sent. Runs inside
    // NdisMSendComplete; the binding may send again from here.
    virtual void sendComplete(MiniportHost& host, NDIS_PACKET* packet, NDIS_STATUS status) = 0;
    // Asynchronous, on the host's thread.
    virtual void status(MiniportHost& host, const StatusEvent& event) = 0;
    virtual void requestComplete(MiniportHost& host, const RequestResult& result) = 0;
};

// Frees a packet a binding built for sending: its buffers, then the packet.
void freeSentPacket(NDIS_PACKET* packet);
// A packet for sending of one buffer over `data` (`size` bytes, an Ethernet
// frame: header size 14), from the binding's pools; null when a pool is out.
// The caller keeps `data` alive until the send completes.
NDIS_PACKET* buildFramePacket(NDIS_HANDLE packetPool, NDIS_HANDLE bufferPool, std::uint8_t* data,
                              std::size_t size);
// The bytes of a packet, its buffers in order.
std::vector<std::uint8_t> packetBytes(const NDIS_PACKET* packet);

class MiniportHost {
public:
    explicit MiniportHost(Machine& machine);
    ~MiniportHost();
    MiniportHost(const MiniportHost&) = delete;
    MiniportHost& operator=(const MiniportHost&) = delete;

    // The machine's host (created on first use).
    static MiniportHost& of(Machine& machine);

    Machine& machine() { return machine_; }

    // ---- assembly ---------------------------------------------------------
    // Device objects NdisMGetDeviceProperty answers (PDO, FDO, next lower).
    void setDeviceObjects(DEVICE_OBJECT* physical, DEVICE_OBJECT* functional, DEVICE_OBJECT* next);
    // Where NdisOpenFile finds files.
    void setFirmwareDirectory(const std::filesystem::path& dir);
    // The store and the adapter key that configuration reads and
    // IoOpenDeviceRegistryKey open. Until set, the host uses a store of its
    // own (registry()) and kDefaultAdapterKey.
    void setRegistry(vx::reg::Store* store, std::string adapterKeyPath);
    vx::reg::Store& registry();
    const std::string& adapterKeyPath() const;
    static constexpr const char* kDefaultAdapterKey =
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
        "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";

    // Injected faults (packet and buffer faults hit the driver's pools only).
    FaultCountdown& packetAllocFault();
    FaultCountdown& bufferAllocFault();
    FaultCountdown& mapFault();          // MmMapLockedPagesSpecifyCache returns NULL
    FaultCountdown& registryOpenFault(); // IoOpenDeviceRegistryKey fails
    // Memory allocation faults are the machine's: machine().allocFault.

    // Other layers add what they count as left behind after halt (IRPs,
    // threads): the function returns its count and may add detail lines.
    int addLeakCounter(std::function<int(std::vector<std::string>& details)> counter);

    // ---- driver life cycle (wait for the host's thread) -------------------
    NDIS_STATUS loadDriver(DRIVER_ENTRY entry);
    bool driverRegistered() const;
    // The characteristics DriverEntry registered.
    NDIS_MINIPORT_CHARACTERISTICS characteristics() const;
    InitResult initialize(std::vector<NDIS_MEDIUM> media = {NdisMedium802_3});
    bool running() const;
    NDIS_HANDLE adapterContext() const;
    ULONG attributeFlags() const;
    // Starts MiniportReset; false when a reset is outstanding or the adapter
    // does not run. waitReset() returns the completion status.
    bool startReset();
    bool resetPending() const;
    NDIS_STATUS waitReset();
    // MiniportPnPEventNotify(surprise removed) at PASSIVE_LEVEL. The bus is
    // expected to fail requests before this is called.
    void surpriseRemove();
    // MiniportShutdown in place of halt; halt is never called after it.
    HaltReport shutdown();
    // Waits for sends and requests to end and indicated packets to come
    // back (up to drainLimit of clock time; what remains is recorded as a
    // failed check), then MiniportHalt, then the leak check.
    HaltReport halt(Nanos drainLimit = 10 * kNanosPerSecond);
    // What is left behind right now (also usable after a failed initialize).
    HaltReport leakReport();

    // ---- upper edge ---------------------------------------------------------
    void bind(Binding& binding);
    void unbind(Binding& binding);
    // Sees every request the driver finished (whoever sent it), on the
    // thread that finished it and before the sender's requestComplete; it
    // must not wait. Set before the adapter runs.
    void observeRequests(std::function<void(const RequestResult&)> observer);
    // Hands packets to MiniportSendPackets. From inside a binding handler
    // (send complete, receive) the call is made on the calling thread;
    // otherwise on the host's thread, later. Refused packets are completed
    // to the binding with NDIS_STATUS_FAILURE.
    void send(Binding& from, std::vector<NDIS_PACKET*> packets);
    // Gives a kept packet back (MiniportReturnPacket), on the same rules.
    void returnPacket(NDIS_PACKET* packet);
    // OID requests, one at a time overall; the result reaches the
    // binding's requestComplete.
    void request(Binding& from, RequestKind kind, NDIS_OID oid, std::vector<std::uint8_t> buffer,
                 std::uint64_t tag = 0);
    // Waiting forms.
    RequestResult query(NDIS_OID oid, ULONG length);
    // A query whose buffer starts with input (records that name what they ask).
    RequestResult query(NDIS_OID oid, std::vector<std::uint8_t> buffer);
    RequestResult set(NDIS_OID oid, std::vector<std::uint8_t> data);

    // ---- what the driver reported ----------------------------------------
    std::vector<StatusEvent> statusEvents() const;
    std::vector<ErrorLogEntry> errorLog() const;
    std::uint64_t hangChecks() const;

    detail::Core& core() { return *core_; }

private:
    Machine& machine_;
    std::unique_ptr<detail::Core> core_;
};

// A binding that records everything; for tests.
class TestBinding : public Binding {
public:
    struct Received {
        std::vector<std::uint8_t> bytes;  // the packet's data, all buffers
        UINT headerSize = 0;
        NDIS_STATUS status = 0;
        bool kept = false;
        NDIS_PACKET* packet = nullptr;
    };
    struct Completed {
        NDIS_PACKET* packet = nullptr;
        NDIS_STATUS status = 0;
        bool fromInsideComplete = false;  // sent by the send-complete handler
    };

    explicit TestBinding(MiniportHost& host, UINT poolSize = 64);
    ~TestBinding() override;

    // Keep packets indicated with SUCCESS instead of handing them back at once.
    void holdReceived(bool hold);
    // Hands the held packets back now (returns how many).
    int returnHeld();
    std::vector<NDIS_PACKET*> held() const;
    // The next n send completions each send one more frame of `bytes`
    // from inside the handler.
    void resendFromComplete(int n, std::vector<std::uint8_t> bytes);

    // A packet of this binding's pools over a copy of `bytes`, in buffers
    // of at most `piece` bytes; `mapped` false leaves the buffers without a
    // system address. Returned to the pool when its send completes.
    NDIS_PACKET* makePacket(const std::vector<std::uint8_t>& bytes, std::size_t piece = 0,
                            bool mapped = true, std::uintptr_t ieee8021q = 0);
    void send(const std::vector<std::uint8_t>& bytes);

    std::vector<Received> received() const;
    std::vector<Completed> completed() const;
    std::vector<StatusEvent> statuses() const;
    std::vector<RequestResult> requests() const;
    int packetsOut() const;  // made and not yet completed

    // Binding
    bool receive(MiniportHost& host, NDIS_PACKET* packet, bool mayKeep) override;
    void sendComplete(MiniportHost& host, NDIS_PACKET* packet, NDIS_STATUS status) override;
    void status(MiniportHost& host, const StatusEvent& event) override;
    void requestComplete(MiniportHost& host, const RequestResult& result) override;

private:
    void releasePacket(NDIS_PACKET* packet);

    MiniportHost& host_;
    mutable std::mutex mutex_;  // guards the records; never held across a call out
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    bool hold_ = false;
    int resend_ = 0;
    std::vector<std::uint8_t> resendBytes_;
    std::vector<Received> received_;
    std::vector<Completed> completed_;
    std::vector<StatusEvent> statuses_;
    std::vector<RequestResult> requests_;
    std::vector<NDIS_PACKET*> held_;
    std::vector<NDIS_PACKET*> insideSent_;  // sent from inside sendComplete
    // Data behind the packets this binding made.
    std::vector<std::pair<NDIS_PACKET*, std::unique_ptr<std::uint8_t[]>>> storage_;
};

}  // namespace vx::ndis
