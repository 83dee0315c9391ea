// The in-process link of VXWLAN and keyagent to a lab machine, and the PSK
// runner on the machine's own platform thread.
#include "lab/machine_supplicant.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "lab/link_watch.h"
#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "platform/ndis/ndis_internal.h"
#include "platform/vxwlan/vxwlan.h"
#include "utility/supplicant_runners.h"

namespace vx::lab {

namespace {
// Sizes both the packet pool and the buffer pool. sendFrame gives up with false when no packet can
// be built; it does not wait for one to come back.
constexpr UINT kPacketPoolSize = 16;
constexpr std::size_t kMaxKeptFrames = 64;
// Two 6-byte addresses and the 2-byte EtherType. receive reads bytes 12 and 13 after checking only
// this bound, so it must not drop below 14.
constexpr std::size_t kMinFrame = 14;
// The 14-byte header plus the 1500-byte Ethernet payload.
constexpr std::size_t kMaxFrame = 1514;
}  // namespace

// The protocol binding of the EAPOL EtherType: frames from the driver are
// kept on the clock's lock and a waiter is woken through the clock; frames
// to it go through packets of its own pool.
class EapolBinding final : public ndis::Binding {
public:
    // Members are initialised in declaration order, and arrived_ is built from clock_, so host_,
    // clock_ and arrived_ must stay declared in that order.
    explicit EapolBinding(ndis::MiniportHost& host) : host_(host), clock_(host.machine().clock()), arrived_(clock_) {
        packetPool_ = host_.core().newPacketPool(kPacketPoolSize, 16, false);
        bufferPool_ = host_.core().newBufferPool(kPacketPoolSize, false);
    }

    // A transport opens: frames are kept from now on.
    void open() {
        std::lock_guard<std::mutex> g(clock_.lock());
        frames_.clear();
        open_ = true;
    }
    void close() {
        std::lock_guard<std::mutex> g(clock_.lock());
        frames_.clear();
        open_ = false;
        // Wakes a waiter in next(), whose loop then sees open_ false and returns nothing instead
        // of sitting out its deadline.
        arrived_.notifyAll();
    }

    // Waits up to `timeoutMs` of clock time for the next frame.
    std::optional<vxwlan::Bytes> next(int timeoutMs) {
        std::unique_lock<std::mutex> held(clock_.lock());
        // The deadline is fixed once, so a wake-up without a frame does not lengthen the wait. A
        // negative timeout counts as 0, which makes the call a plain poll of the queue.
        const Nanos deadline = clock_.nowLocked() + static_cast<Nanos>(std::max(timeoutMs, 0)) * kNanosPerMilli;
        while (frames_.empty() && open_ && clock_.nowLocked() < deadline)
            if (!arrived_.wait(held, deadline, "supplicant: the next EAPOL frame")) break;
        // The queue decides the result, not the reason the loop ended: a frame that came in just
        // as the wait gave up is still returned.
        if (frames_.empty()) return std::nullopt;
        vxwlan::Bytes f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }

    // Hands one Ethernet frame to the driver; false when it cannot.
    bool sendFrame(std::span<const std::uint8_t> frame) {
        if (frame.size() < kMinFrame || frame.size() > kMaxFrame || !host_.running()) return false;
        PlatformThreadScope scope(host_.machine());
        // The packet is built over this copy, because the caller's span need only last for the
        // call while the packet lives until sendComplete.
        auto data = std::make_unique<std::uint8_t[]>(frame.size());
        std::memcpy(data.get(), frame.data(), frame.size());
        NDIS_PACKET* packet = ndis::buildFramePacket(packetPool_, bufferPool_, data.get(), frame.size());
        if (!packet) return false;
        {
            // Stored before the send, so that a completion arriving before send returns finds its
            // entry. The block ends first because that completion takes storageMutex_ too, and the
            // mutex is not recursive.
            std::lock_guard<std::mutex> g(storageMutex_);
            storage_.emplace(packet, std::move(data));
        }
        host_.send(*this, {packet});
        // True means the host was given the frame, not that it went out; sendComplete ignores the
        // final status.
        return true;
    }

    // The bytes are copied out of the packet, so nothing in the queue refers to it afterwards. The
    // result is false on every path, whether the frame was kept or dropped.
    bool receive(ndis::MiniportHost&, NDIS_PACKET* packet, bool) override {
        std::vector<std::uint8_t> bytes = ndis::packetBytes(packet);
        if (bytes.size() < kMinFrame || bytes.size() > kMaxFrame) return false;
        // The EtherType is big-endian: bytes 0x88 and 0x8E give 0x88 << 8 | 0x8E = 0x888E.
        if ((bytes[12] << 8 | bytes[13]) != vxwlan::kEtherTypeEapol) return false;
        std::lock_guard<std::mutex> g(clock_.lock());
        // With the queue full the newest frame is the one dropped; those already waiting keep
        // their order.
        if (!open_ || frames_.size() >= kMaxKeptFrames) return false;
        frames_.push_back(std::move(bytes));
        arrived_.notifyAll();
        return false;
    }

    void sendComplete(ndis::MiniportHost&, NDIS_PACKET* packet, NDIS_STATUS) override {
        // Declared outside the locked block so that the frame's bytes outlive freeSentPacket and
        // are released at return, without the lock.
        std::unique_ptr<std::uint8_t[]> data;
        {
            std::lock_guard<std::mutex> g(storageMutex_);
            auto it = storage_.find(packet);
            if (it != storage_.end()) {
                data = std::move(it->second);
                storage_.erase(it);
            }
        }
        ndis::freeSentPacket(packet);
    }
    void status(ndis::MiniportHost&, const ndis::StatusEvent&) override {}
    void requestComplete(ndis::MiniportHost&, const ndis::RequestResult&) override {}

    ndis::MiniportHost& host() { return host_; }

private:
    ndis::MiniportHost& host_;
    Clock& clock_;
    ClockCondition arrived_;                 // under clock_.lock()
    std::deque<vxwlan::Bytes> frames_;       // under clock_.lock()
    bool open_ = false;                      // under clock_.lock()
    std::mutex storageMutex_;                // never held across a call into the host
    std::map<NDIS_PACKET*, std::unique_ptr<std::uint8_t[]>> storage_;
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
};

namespace {

// Ties the binding's open state to the transport's lifetime. The binding has one flag and one
// queue, not a count, so opening a second transport empties the queue and destroying either one
// stops reception for both.
class InProcessEapol final : public vxwlan::EapolTransport {
public:
    explicit InProcessEapol(std::shared_ptr<EapolBinding> b) : b_(std::move(b)) { b_->open(); }
    ~InProcessEapol() override { b_->close(); }
    bool send(std::span<const std::uint8_t> frame) override { return b_->sendFrame(frame); }
    std::optional<vxwlan::Bytes> receive(int timeoutMs) override { return b_->next(timeoutMs); }

private:
    std::shared_ptr<EapolBinding> b_;
};

// The whole buffer is passed on, not cut to bytesDone, so the reader needs bytesDone to tell how
// much of it counts.
vxwlan::OidAnswer answerOf(const ndis::RequestResult& r) {
    vxwlan::OidAnswer a;
    a.status = r.status;
    a.bytesDone = r.bytesDone;
    a.bytesNeeded = r.bytesNeeded;
    a.buffer = r.buffer;
    return a;
}

class InProcessLink final : public vxwlan::DriverLink {
public:
    InProcessLink(Machine& m, std::shared_ptr<EapolBinding> eapol) : machine_(m), eapol_(std::move(eapol)) {}
    // The host's waiting forms wait on the clock; a stopped host answers
    // as a failing path.
    vxwlan::OidAnswer query(std::uint32_t oid, std::uint32_t length, const vxwlan::Bytes& input) override {
        ndis::MiniportHost& host = ndis::MiniportHost::of(machine_);
        if (!host.running()) return {};
        PlatformThreadScope scope(machine_);
        std::vector<std::uint8_t> buffer(length, 0);
        // The request is exactly `length` bytes: longer input is cut and shorter input is padded
        // with zeros. With length 8 and 4 input bytes, the last 4 stay 0.
        std::copy_n(input.begin(), std::min<std::size_t>(input.size(), length), buffer.begin());
        return answerOf(host.query(oid, std::move(buffer)));
    }
    vxwlan::OidAnswer set(std::uint32_t oid, vxwlan::Bytes data) override {
        ndis::MiniportHost& host = ndis::MiniportHost::of(machine_);
        if (!host.running()) return {};
        PlatformThreadScope scope(machine_);
        return answerOf(host.set(oid, std::move(data)));
    }
    std::unique_ptr<vxwlan::EapolTransport> openEapol() override { return std::make_unique<InProcessEapol>(eapol_); }
    void sleepMs(int ms) override { machine_.clock().sleepFor(static_cast<Nanos>(std::max(ms, 0)) * kNanosPerMilli, "supplicant: pause"); }

private:
    Machine& machine_;
    std::shared_ptr<EapolBinding> eapol_;
};

}  // namespace

std::unique_ptr<vxwlan::DriverLink> makeInProcessLink(Machine& machine, std::shared_ptr<EapolBinding> eapol) {
    return std::make_unique<InProcessLink>(machine, std::move(eapol));
}

// One runner: the adapter record, the session it shares with the runner's
// thread, and that thread.
struct RunnerState {
    // The session is built from rec, so rec must stay declared before it; it is then also
    // destroyed after it.
    explicit RunnerState(std::string name) : adapterName(std::move(name)), session(rec) {}
    std::string adapterName;
    vxwlan::WlanAdapter rec;
    utility::SupplicantSession session;
    std::string ssid;
    std::string passphrase;
    bool wpa = false;
    // Negative until startThread has returned; stop joins only from 0 up.
    int thread = -1;
};

MachineSupplicant::MachineSupplicant(MachineRuntime& runtime, LinkWatch& link)
    : runtime_(runtime), link_(link) {
    ndis::MiniportHost& host = ndis::MiniportHost::of(*runtime_.machine);
    eapol_ = std::make_shared<EapolBinding>(host);
    host.bind(*eapol_);
}

MachineSupplicant::~MachineSupplicant() { stop(); }

// The old runner ends even when the new spec has no psk; in that case nothing else happens here.
void MachineSupplicant::connect(const ConnectSpec& spec) {
    stop();
    if (!spec.psk) return;
    Machine& machine = *runtime_.machine;
    auto r = std::make_unique<RunnerState>("lab:" + runtime_.spec.name);
    r->ssid = spec.ssid;
    r->passphrase = *spec.psk;
    r->wpa = spec.wpa;
    // The link factory captures this shared pointer rather than `this`, so the binding lives as
    // long as the registration holds the factory.
    std::shared_ptr<EapolBinding> eapol = eapol_;
    vxwlan::RegisterAdapter(vxwlan::AdapterSource{r->adapterName, "VX7100BU in the lab", "0000",
                                                  [&machine, eapol] { return makeInProcessLink(machine, eapol); }});
    vxwlan::NICAdapte(r->rec);
    std::snprintf(r->rec.name, sizeof r->rec.name, "%s", r->adapterName.c_str());
    // The EAPOL path is tried only once the adapter is open. On failure the registration is undone
    // and runner_ stays empty, so a later stop has nothing to do.
    if (!vxwlan::VxOpenAdapter(r->rec) || !vxwlan::EapolPath(r->rec)) {
        runtime_.log.event(runtime_.spec.name, "error", {{"during", "connect"}, {"message", "the adapter did not open"}});
        vxwlan::UnregisterAdapter(r->adapterName);
        return;
    }
    // The stored network the runner re-associates with.
    utility::AdapterSettingsStore& st = r->session.settings;
    st.WriteStoredString(utility::kStationMode, u"SSID", utility::AnsiToStoreText(spec.ssid));
    st.WriteStoredString(utility::kStationMode, u"AuthenticationMode", utility::AnsiToStoreText(std::to_string(spec.auth)));
    st.WriteStoredString(utility::kStationMode, u"WEPStatus", utility::AnsiToStoreText(std::to_string(spec.cipher)));
    // The heap object keeps its address when the unique_ptr moves into runner_ below, so the
    // thread's pointer stays valid until stop resets it.
    RunnerState* state = r.get();
    // Raised before the thread exists, so the runner cannot start on a flag not yet set; stop
    // lowers it to end the run.
    r->session.SupplicantRunFlag = 1;
    link_.connect(spec);
    r->thread = machine.startThread("supplicant", [state] {
        utility::SupplicantSession& s = state->session;
        if (state->wpa) utility::doWPA_PSK(s, state->ssid.c_str(), state->passphrase.c_str(), 0);
        else utility::doWPA2_PSK(s, state->ssid.c_str(), state->passphrase.c_str(), 0);
    });
    runner_ = std::move(r);
}

std::unique_ptr<vxwlan::DriverLink> MachineSupplicant::link() {
    return makeInProcessLink(*runtime_.machine, eapol_);
}

std::unique_ptr<vxwlan::DriverLink> utilityLinkOf(MachineRuntime& runtime) {
    MachineParts* parts = partsOf(runtime);
    if (!parts || !parts->link || !runtime.machine) return nullptr;
    // The supplicant stays in the machine's parts, so later calls and scenario connects share one
    // binding instead of adding another to the host.
    if (!parts->supplicant) parts->supplicant = std::make_unique<MachineSupplicant>(runtime, *parts->link);
    return parts->supplicant->link();
}

// The order matters: lower the flag, join the thread, and only then close the adapter, unregister
// it and free the state, all of which the running thread may still use. A second call finds
// runner_ empty and returns.
void MachineSupplicant::stop() {
    if (!runner_) return;
    runner_->session.SupplicantRunFlag = 0;
    if (runner_->thread >= 0) runtime_.machine->joinThread(runner_->thread);
    runner_->session.observer = nullptr;
    vxwlan::VxCloseAdapter(runner_->rec);
    vxwlan::UnregisterAdapter(runner_->adapterName);
    // Must follow the join, since the runner reads the passphrase through a pointer into this
    // string.
    std::fill(runner_->passphrase.begin(), runner_->passphrase.end(), '\0');
    runner_.reset();
}

}  // namespace vx::lab
