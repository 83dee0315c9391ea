// The TAP binding: creating the interface (name, address, carrier), the
// reader thread that posts the kernel's frames to the machine's NDIS host,
// the sends made on the host's thread and freed at their completion,
// indicated frames written to the interface, and the carrier following the
// media-state indications.
#include "lab/tap_binding.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lab/errno_text.h"
#include "lab/wake_event.h"
#include "platform/ndis/ndis_internal.h"

namespace vx::lab {

namespace {

// OID_GEN_MEDIA_CONNECT_STATUS: 0 connected, 1 not.
constexpr NDIS_OID kOidMediaConnectStatus = 0x00010114;

// Every TAP binding a machine has had; they live as long as the machine,
// so the host may still complete a send or deliver a status to one after
// the interface is closed.
struct TapBindings {
    std::mutex mutex;
    std::vector<std::shared_ptr<TapBinding::Impl>> all;
};

}  // namespace

struct TapBinding::Impl : ndis::Binding, std::enable_shared_from_this<TapBinding::Impl> {
    Impl(std::string n, ndis::MiniportHost& h) : name(std::move(n)), host(h) {}

    const std::string name;
    ndis::MiniportHost& host;
    NDIS_HANDLE packetPool = nullptr;
    NDIS_HANDLE bufferPool = nullptr;
    // The reader's wake-up: a completion freed a slot, or stop. A completion
    // after close() may still wake the reader, so it lives as long as the
    // binding.
    WakeEvent wakeEvent;
    std::thread reader;
    bool readerStopped = false;  // the owner's thread only
    bool closed = false;         // the owner's thread only

    mutable std::mutex mutex;  // guards what follows; never held across a call into the host
    int fd = -1;               // the interface; -1 once closed
    bool stopping = false;
    int inFlight = 0;          // posted to the host or with the driver
    bool sawMediaEvent = false;  // a connect or disconnect came since the binding
    std::map<NDIS_PACKET*, std::unique_ptr<std::uint8_t[]>> storage;
    Counters counters;

    void open(const std::array<std::uint8_t, 6>& mac);
    void wake() { wakeEvent.wake(); }
    void readLoop();
    // Takes one slot for a frame; false when all are taken.
    bool takeSlot();
    void releaseSlot();
    void sendOnHost(const std::vector<std::uint8_t>& frame);
    void freePacket(NDIS_PACKET* packet);

    // ndis::Binding
    bool receive(ndis::MiniportHost&, NDIS_PACKET* packet, bool) override;
    void sendComplete(ndis::MiniportHost&, NDIS_PACKET* packet, NDIS_STATUS) override;
    void status(ndis::MiniportHost&, const ndis::StatusEvent& event) override;
    void requestComplete(ndis::MiniportHost&, const ndis::RequestResult&) override {}
};

void TapBinding::Impl::open(const std::array<std::uint8_t, 6>& mac) {
    if (name.empty() || name.size() >= IFNAMSIZ) throw std::runtime_error("bad interface name");
    const int tun = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (tun < 0) throw std::runtime_error(errnoText("cannot open /dev/net/tun"));
    auto fail = [tun](const std::string& what) {
        std::string text = errnoText(what);
        ::close(tun);
        throw std::runtime_error(text);
    };
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (::ioctl(tun, TUNSETIFF, &ifr) != 0) fail("cannot create TAP interface \"" + name + "\"");
    int off = 0;
    if (::ioctl(tun, TUNSETCARRIER, &off) != 0) fail("cannot turn the carrier of \"" + name + "\" off");
    ifreq hw{};
    std::memcpy(hw.ifr_name, name.c_str(), name.size());
    hw.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(hw.ifr_hwaddr.sa_data, mac.data(), mac.size());
    if (::ioctl(tun, SIOCSIFHWADDR, &hw) != 0) fail("cannot set the address of \"" + name + "\"");
    std::lock_guard<std::mutex> g(mutex);
    fd = tun;
}

bool TapBinding::Impl::takeSlot() {
    std::lock_guard<std::mutex> g(mutex);
    if (inFlight >= kMaxInFlight) return false;
    ++inFlight;
    return true;
}

void TapBinding::Impl::releaseSlot() {
    bool starved;
    {
        std::lock_guard<std::mutex> g(mutex);
        starved = inFlight == kMaxInFlight;
        --inFlight;
    }
    if (starved) wake();
}

void TapBinding::Impl::readLoop() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        int tapFd;
        bool room;
        {
            std::lock_guard<std::mutex> g(mutex);
            if (stopping || fd < 0) return;
            tapFd = fd;
            room = inFlight < kMaxInFlight;
        }
        pollfd fds[2] = {{wakeEvent.fd(), POLLIN, 0}, {tapFd, static_cast<short>(room ? POLLIN : 0), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) wakeEvent.drain();
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;  // the interface went away
        if (!(fds[1].revents & POLLIN)) continue;
        // Read what is there while slots are free.
        while (takeSlot()) {
            const ssize_t n = ::read(tapFd, buf.data(), buf.size());
            if (n < 0) {
                releaseSlot();
                if (errno == EAGAIN || errno == EINTR) break;
                return;
            }
            const auto len = static_cast<std::size_t>(n);
            if (len < kMinFrame || len > kMaxFrame) {
                releaseSlot();
                std::lock_guard<std::mutex> g(mutex);
                ++counters.dropped;
                continue;
            }
            std::vector<std::uint8_t> frame(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
            {
                std::lock_guard<std::mutex> g(mutex);
                ++counters.fromInterface;
            }
            host.core().post([self = shared_from_this(), frame = std::move(frame)] { self->sendOnHost(frame); });
        }
    }
}

// On the host's thread, a platform thread of the machine at PASSIVE_LEVEL.
void TapBinding::Impl::sendOnHost(const std::vector<std::uint8_t>& frame) {
    auto data = std::make_unique<std::uint8_t[]>(frame.size());
    std::memcpy(data.get(), frame.data(), frame.size());
    NDIS_PACKET* packet = ndis::buildFramePacket(packetPool, bufferPool, data.get(), frame.size());
    if (!packet) {
        releaseSlot();
        return;
    }
    {
        std::lock_guard<std::mutex> g(mutex);
        storage.emplace(packet, std::move(data));
    }
    // On the host's thread this calls MiniportSendPackets at once; a
    // refused packet comes back through sendComplete.
    host.send(*this, {packet});
}

void TapBinding::Impl::freePacket(NDIS_PACKET* packet) {
    // The frame's bytes leave the table before the packet goes back to its
    // pool: another thread may be handed the same packet at once and file
    // its own bytes under it.
    std::unique_ptr<std::uint8_t[]> data;
    {
        std::lock_guard<std::mutex> g(mutex);
        auto it = storage.find(packet);
        if (it != storage.end()) {
            data = std::move(it->second);
            storage.erase(it);
        }
    }
    ndis::freeSentPacket(packet);
}

void TapBinding::Impl::sendComplete(ndis::MiniportHost&, NDIS_PACKET* packet, NDIS_STATUS) {
    freePacket(packet);
    {
        std::lock_guard<std::mutex> g(mutex);
        ++counters.sendsCompleted;
    }
    releaseSlot();
}

bool TapBinding::Impl::receive(ndis::MiniportHost&, NDIS_PACKET* packet, bool) {
    std::vector<std::uint8_t> bytes = ndis::packetBytes(packet);
    std::lock_guard<std::mutex> g(mutex);
    if (fd < 0) return false;
    if (bytes.size() < kMinFrame || bytes.size() > kMaxFrame) {
        ++counters.dropped;
        return false;
    }
    // Non-blocking: a frame the kernel does not take at once is lost, as
    // on a wire.
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
        ++counters.toInterface;
    else
        ++counters.dropped;
    return false;
}

void TapBinding::Impl::status(ndis::MiniportHost&, const ndis::StatusEvent& event) {
    if (event.complete) return;
    if (event.status != NDIS_STATUS_MEDIA_CONNECT && event.status != NDIS_STATUS_MEDIA_DISCONNECT) return;
    int on = event.status == NDIS_STATUS_MEDIA_CONNECT ? 1 : 0;
    std::lock_guard<std::mutex> g(mutex);
    sawMediaEvent = true;
    if (fd < 0) return;
    if (::ioctl(fd, TUNSETCARRIER, &on) == 0) counters.carrier = on != 0;
}

TapBinding::TapBinding(const std::string& name, ndis::MiniportHost& host, const std::array<std::uint8_t, 6>& mac) {
    auto impl = std::make_shared<Impl>(name, host);
    impl->open(mac);
    impl->packetPool = host.core().newPacketPool(kMaxInFlight, 16, false);
    impl->bufferPool = host.core().newBufferPool(kMaxInFlight, false);
    auto& holder = host.machine().state<TapBindings>();
    {
        std::lock_guard<std::mutex> g(holder.mutex);
        holder.all.push_back(impl);
    }
    host.bind(*impl);
    // The link may have come up before the binding was there to hear it (an
    // access point the scenario started at once): the carrier starts from
    // the adapter's state now, unless an event since the binding said more.
    const ndis::RequestResult media = host.query(kOidMediaConnectStatus, 4);
    if (media.status == NDIS_STATUS_SUCCESS && media.buffer.size() >= 4) {
        int on = media.buffer[0] == 0 && media.buffer[1] == 0 && media.buffer[2] == 0 && media.buffer[3] == 0 ? 1 : 0;
        std::lock_guard<std::mutex> g(impl->mutex);
        if (!impl->sawMediaEvent && impl->fd >= 0 && ::ioctl(impl->fd, TUNSETCARRIER, &on) == 0)
            impl->counters.carrier = on != 0;
    }
    impl->reader = std::thread([raw = impl.get()] { raw->readLoop(); });
    impl_ = std::move(impl);
}

TapBinding::~TapBinding() { close(); }

void TapBinding::stopReading() {
    Impl& s = *impl_;
    if (s.readerStopped) return;
    s.readerStopped = true;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        s.stopping = true;
    }
    s.wake();
    if (s.reader.joinable()) s.reader.join();
}

void TapBinding::close() {
    Impl& s = *impl_;
    if (s.closed) return;
    s.closed = true;
    stopReading();
    s.host.unbind(s);
    int fd;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        fd = s.fd;
        s.fd = -1;
    }
    if (fd >= 0) ::close(fd);
}

const std::string& TapBinding::name() const { return impl_->name; }

TapBinding::Counters TapBinding::counters() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->counters;
}

}  // namespace vx::lab
