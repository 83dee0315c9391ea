// The control socket: socket file creation, peer check, the poll loop that
// reads, checks and answers client messages, the request queue in front of
// NDIS, and the protocol binding through which answers, status indications
// and frames come back from the machine.
#include "lab/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lab/control_protocol.h"
#include "lab/control_socket_policy.h"
#include "lab/errno_text.h"
#include "lab/wake_event.h"
#include "platform/ndis/ndis_internal.h"

namespace vx::lab {

using control::ErrorCode;
using control::Message;
using control::Type;

namespace {


// Serves control clients from one thread, which alone touches the client list, the request queues
// and the sockets of accepted clients. Callbacks from the machine reach it through ControlBinding,
// which copies what it is given and posts it to the inbound queue, then wakes the poll. Each pass
// of the loop delivers those items, reads and answers clients, closes late ones, accepts new ones,
// removes dead ones and hands waiting requests to the host. A client that fails is first marked
// dead and erased later in the pass, so indexes and references stay valid meanwhile. Of the two
// locks, the binding's is taken first and the queue's inside it.
std::string hex32(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// What the binding hands the socket's thread.
struct Inbound {
    // Tells which one of the three members below is filled; the others keep their defaults.
    enum class Kind { Result, Status, Frame } kind = Kind::Result;
    ndis::RequestResult result;
    ndis::StatusEvent status;
    std::vector<std::uint8_t> frame;
};

class InboundSink {
public:
    virtual ~InboundSink() = default;
    // Called with the binding's lock held, so an implementation must not call back into the
    // binding.
    virtual void post(Inbound item) = 0;
};

// Also sets how many frames can be on their way to the driver at once, since each one holds a
// packet until sendComplete.
constexpr UINT kPacketPoolSize = 32;

// The socket's protocol binding. It lives in the machine's state, as long
// as the machine, so the host may complete a request or a send to it at
// any time; once the socket detaches, late completions are dropped (frames
// are still freed).
class ControlBinding : public ndis::Binding {
public:
    explicit ControlBinding(ndis::MiniportHost& host) : host_(host) {
        packetPool_ = host_.core().newPacketPool(kPacketPoolSize, 16, false);
        bufferPool_ = host_.core().newBufferPool(kPacketPoolSize, false);
    }

    void attach(InboundSink* sink) {
        std::lock_guard<std::mutex> g(mutex_);
        sink_ = sink;
    }
    // The callbacks post under this same lock, so once detach returns none of them is still using
    // the sink, and the socket may be destroyed while the binding lives on.
    void detach() {
        std::lock_guard<std::mutex> g(mutex_);
        sink_ = nullptr;
        etherTypes_.clear();
    }
    // Replaces the whole list. A type that two clients want may appear twice, which does not
    // matter to the search in receive.
    void setEtherTypes(std::vector<std::uint16_t> types) {
        std::lock_guard<std::mutex> g(mutex_);
        etherTypes_ = std::move(types);
    }

    // Hands one Ethernet frame to the driver; false when every packet of
    // the binding's pool is out. Called on the socket's thread, which for
    // the allocation briefly becomes a platform thread of the machine.
    bool sendFrame(const std::vector<std::uint8_t>& frame) {
        PlatformThreadScope scope(host_.machine());
        // The packet points at these bytes and does not own them, so they need a heap block that
        // stays put until the send completes. Moving the unique_ptr into the table leaves the
        // address unchanged.
        auto data = std::make_unique<std::uint8_t[]>(frame.size());
        std::memcpy(data.get(), frame.data(), frame.size());
        NDIS_PACKET* packet = ndis::buildFramePacket(packetPool_, bufferPool_, data.get(), frame.size());
        if (!packet) return false;
        {
            // The bytes are filed before the send, because sendComplete looks them up and may run
            // before send returns. The lock ends with this block: a completion arriving inside
            // send would otherwise wait for it forever.
            std::lock_guard<std::mutex> g(mutex_);
            storage_.emplace(packet, std::move(data));
        }
        host_.send(*this, {packet});
        return true;
    }

    // Copies the frame and keeps no hold on the packet; the return value is false on every path,
    // taken or not.
    bool receive(ndis::MiniportHost&, NDIS_PACKET* packet, bool) override {
        std::vector<std::uint8_t> bytes = ndis::packetBytes(packet);
        if (bytes.size() < control::kMinFrame || bytes.size() > control::kMaxFrame) return false;
        // The EtherType is big-endian in the frame, unlike the numbers of the control protocol:
        // bytes 88 8E give 0x888E.
        const auto type = static_cast<std::uint16_t>((bytes[12] << 8) | bytes[13]);
        std::lock_guard<std::mutex> g(mutex_);
        if (!sink_ || std::find(etherTypes_.begin(), etherTypes_.end(), type) == etherTypes_.end())
            return false;
        Inbound in;
        in.kind = Inbound::Kind::Frame;
        in.frame = std::move(bytes);
        sink_->post(std::move(in));
        return false;
    }

    // The send's status is not passed on: the client's Ack went out when the frame was handed
    // over, and says nothing about how the send ended.
    void sendComplete(ndis::MiniportHost&, NDIS_PACKET* packet, NDIS_STATUS) override {
        // The frame's bytes leave the table before the packet goes back to
        // its pool: the next send may be handed the same packet at once and
        // file its own bytes under it.
        std::unique_ptr<std::uint8_t[]> data;
        {
            std::lock_guard<std::mutex> g(mutex_);
            auto it = storage_.find(packet);
            if (it != storage_.end()) {
                // Moved out instead of just erased, so the bytes live until the function returns,
                // after the packet that points at them has been freed.
                data = std::move(it->second);
                storage_.erase(it);
            }
        }
        ndis::freeSentPacket(packet);
    }

    // The event is copied into the queue item, because the socket's thread looks at it after this
    // call has returned.
    void status(ndis::MiniportHost&, const ndis::StatusEvent& event) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (!sink_) return;
        Inbound in;
        in.kind = Inbound::Kind::Status;
        in.status = event;
        sink_->post(std::move(in));
    }

    void requestComplete(ndis::MiniportHost&, const ndis::RequestResult& result) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (!sink_) return;
        Inbound in;
        in.kind = Inbound::Kind::Result;
        in.result = result;
        sink_->post(std::move(in));
    }

private:
    ndis::MiniportHost& host_;
    std::mutex mutex_;  // never held across a call into the host
    InboundSink* sink_ = nullptr;
    std::vector<std::uint16_t> etherTypes_;
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    // Bytes of the frames now being sent, by packet; an entry lasts from just before the send to
    // its completion.
    std::map<NDIS_PACKET*, std::unique_ptr<std::uint8_t[]>> storage_;
};

// Every control binding a machine has had; they live as long as it.
struct ControlBindings {
    std::mutex mutex;
    // Stopping a socket leaves its entry here, which is what keeps the binding alive for a
    // completion that comes late.
    std::vector<std::shared_ptr<ControlBinding>> all;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// One connection. Clients sit in a vector, so a pointer or reference to one is good only until the
// vector grows or loses an element; whatever lasts longer refers to a client by serial.
struct Client {
    int fd = -1;
    // Not reused, unlike the descriptor number, which the system may give to the next connection.
    // A late answer can therefore not reach the wrong client.
    std::uint64_t serial = 0;
    std::vector<std::uint8_t> in;
    std::deque<std::vector<std::uint8_t>> out;
    std::size_t outOffset = 0;  // into out.front()
    // Unsent bytes in the whole queue. With messages of 12 and 32 bytes and 5 already sent,
    // outOffset is 5 and outBytes is 39.
    std::size_t outBytes = 0;
    bool statusOn = false;
    std::uint16_t etherType = 0;
    std::size_t queued = 0;  // requests waiting, not yet handed to NDIS
    // Set on failure or hang-up. The entry stays in the vector until the removal step of the pass,
    // and code that walks the clients has to skip it.
    bool dead = false;
    SteadyTime acceptedAt{};
    bool spoke = false;  // has completed a message
    // When the bytes of a message not yet complete began to arrive.
    std::optional<SteadyTime> partialSince;
};

struct Waiting {
    std::uint64_t client = 0;
    std::uint32_t id = 0;
    control::RequestKind kind = control::RequestKind::Query;
    std::uint32_t oid = 0;
    std::vector<std::uint8_t> buffer;
};

// Items the binding may queue for the thread before older ones are
// taken; beyond it status indications and frames are dropped (answers to
// requests never are: at most two are outstanding).
constexpr std::size_t kMaxInbound = 4096;

}  // namespace

// The thread and the binding both hold this object's address, so it must not move; ControlSocket
// keeps it behind a pointer.
struct ControlSocket::Impl : InboundSink {
    Impl(std::string p, std::string name, ndis::MiniportHost& h, ControlSocketOptions o)
        : path(std::move(p)), machineName(std::move(name)), host(h), options(o) {
        // Without a configured user id, the one the process runs as is allowed. From here on the
        // optional has a value, which acceptClients relies on.
        if (!options.allowedUid) options.allowedUid = ::geteuid();
    }

    const std::string path;
    const std::string machineName;
    ndis::MiniportHost& host;
    ControlSocketOptions options;

    int listenFd = -1;
    WakeEvent wakeEvent;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    std::thread thread;
    std::shared_ptr<ControlBinding> binding;
    // Lets the destructor call stop again after an explicit stop without doing the work twice.
    bool stopped = false;

    // Shared with the binding.
    std::mutex mutex;
    std::deque<Inbound> inbound;
    bool stopping = false;
    // A copy of the client list's size for other threads, which may not look at the list itself.
    std::size_t clientCount = 0;

    // The thread's own.
    std::vector<Client> clients;
    std::uint64_t nextSerial = 1;
    std::deque<Waiting> queries, sets;
    // Equals the sizes of queries and sets added together; each place that adds to or removes from
    // a queue has to keep it so.
    std::size_t queuedTotal = 0;
    // True while the host works on a query or a set. One of each kind may run at the same time,
    // but not two of a kind.
    bool queryOut = false, setOut = false;
    std::uint64_t nextTag = 1;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> outstanding;  // tag -> client, id

    void post(Inbound item) override {
        {
            std::lock_guard<std::mutex> g(mutex);
            // A lost Result would leave queryOut or setOut true for good and stall that queue, so
            // results get in even when the queue is full.
            if (item.kind != Inbound::Kind::Result && inbound.size() >= kMaxInbound) return;
            inbound.push_back(std::move(item));
        }
        wake();
    }

    void wake() { wakeEvent.wake(); }

    void createSocketFile();
    void loop();
    void acceptClients();
    void readClient(Client& c);
    void flushClient(Client& c);
    void handle(Client& c, const Message& m);
    void queueMessage(Client& c, const Message& m);
    void refuse(int fd, ErrorCode code, const std::string& text);
    void dropClient(Client& c);
    std::size_t liveClients();
    std::optional<SteadyTime> deadlineOf(const Client& c) const;
    int pollTimeoutMs(SteadyTime now) const;
    void closeLateClients(SteadyTime now);
    void drainInbound();
    void issueRequests();
    void updateEtherTypes();
    Client* clientBySerial(std::uint64_t serial);
};

// The socket is bound inside a fresh 0700 directory beside the final path,
// made owner-only there, and renamed into place: at no moment can another
// user reach it.
void ControlSocket::Impl::createSocketFile() {
    const std::size_t slash = path.rfind('/');
    // The directory of "a.sock" is ".", of "/a.sock" is "/", and of "/run/x/a.sock" is "/run/x".
    // Staying in the same directory keeps the later rename within one file system.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string privTemplate = dir + "/.vxsock-XXXXXX";
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error(path + ": socket path too long");
    // The temporary name is checked as well, as it can be longer than the final one; the 2 stands
    // for the "/s" added to it.
    if (privTemplate.size() + 2 >= sizeof addr.sun_path)
        throw std::runtime_error(path + ": socket path too long");
    struct stat existing {};
    // A socket left at the path is accepted here and replaced by the rename; a file of another
    // kind stops the start instead of being overwritten.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode))
        throw std::runtime_error(path + ": exists and is not a socket");

    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) throw std::runtime_error(errnoText("socket"));
    // mkdtemp writes the name it chose into its argument, so it needs a writable, terminated copy.
    std::vector<char> priv(privTemplate.begin(), privTemplate.end());
    priv.push_back('\0');
    if (!::mkdtemp(priv.data())) throw std::runtime_error(errnoText("cannot create a directory in " + dir));
    const std::string privDir = priv.data();
    const std::string tempPath = privDir + "/s";
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, tempPath.c_str(), tempPath.size() + 1);
    auto fail = [&](const std::string& what) {
        // The error text is taken first, because unlink and rmdir may change errno.
        std::string text = errnoText(what);
        ::unlink(tempPath.c_str());
        ::rmdir(privDir.c_str());
        throw std::runtime_error(text);
    };
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind " + tempPath);
    if (::chmod(tempPath.c_str(), 0600) != 0) fail("chmod " + tempPath);
    // Listening starts before the rename, so a client that sees the path can connect at once.
    if (::listen(listenFd, 16) != 0) fail("listen " + path);
    if (::rename(tempPath.c_str(), path.c_str()) != 0) fail("rename to " + path);
    ::rmdir(privDir.c_str());
    struct stat st {};
    // Device and inode identify this very file, so stop can tell it from one that has since taken
    // the same name.
    if (::lstat(path.c_str(), &st) == 0) {
        fileDev = st.st_dev;
        fileIno = st.st_ino;
    }
}

// The socket file comes first, so a path that cannot be used fails before the machine is touched.
// The binding must exist before the thread starts, as the loop uses it without a check.
ControlSocket::ControlSocket(std::string path, std::string machineName, ndis::MiniportHost& host,
                             ControlSocketOptions options)
    : impl_(std::make_unique<Impl>(std::move(path), std::move(machineName), host, options)) {
    Impl& s = *impl_;
    try {
        s.createSocketFile();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here.
        if (s.listenFd >= 0) ::close(s.listenFd);
        throw;
    }
    auto& holder = host.machine().state<ControlBindings>();
    s.binding = std::make_shared<ControlBinding>(host);
    {
        std::lock_guard<std::mutex> g(holder.mutex);
        holder.all.push_back(s.binding);
    }
    // Attached before it is bound, so nothing the host indicates from the start is dropped; items
    // wait in the queue until the thread runs.
    s.binding->attach(&s);
    host.bind(*s.binding);
    s.thread = std::thread([&s] { s.loop(); });
}

ControlSocket::~ControlSocket() { stop(); }

// The thread is joined before the binding is detached, because until then it may still send frames
// or requests through it. Clients get their parting message from the thread itself.
void ControlSocket::stop() {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        s.stopping = true;
    }
    // The poll may be waiting without a time limit, so setting the flag alone would not end it.
    s.wake();
    if (s.thread.joinable()) s.thread.join();
    s.binding->detach();
    s.host.unbind(*s.binding);
    // Only the file this socket made is removed.
    struct stat st {};
    if (::lstat(s.path.c_str(), &st) == 0 && st.st_dev == s.fileDev && st.st_ino == s.fileIno)
        ::unlink(s.path.c_str());
    ::close(s.listenFd);
}

const std::string& ControlSocket::path() const { return impl_->path; }

std::size_t ControlSocket::clientCount() const {
    // Gives the count published by the last finished pass, so it can lag behind connections just
    // made or lost.
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->clientCount;
}

// ---- the thread ------------------------------------------------------------------

void ControlSocket::Impl::loop() {
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mutex);
            if (stopping) break;
        }
        fds.clear();
        // The order is fixed: the wake event at 0, the listening socket at 1, and client i at i +
        // 2, which is how the results are read below.
        fds.push_back({wakeEvent.fd(), POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (Client& c : clients) {
            short events = POLLIN;
            // An idle socket is nearly always writable, so asking for POLLOUT with nothing to send
            // would make poll return at once, again and again.
            if (c.outBytes > 0) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        int n = ::poll(fds.data(), fds.size(), pollTimeoutMs(std::chrono::steady_clock::now()));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The event is cleared before the queue is taken. An item posted in between sets it again,
        // and the next poll returns at once; in the other order that item could lie unnoticed.
        if (fds[0].revents & POLLIN) wakeEvent.drain();
        drainInbound();
        // Clients connected before this pass; those accepted now are served next pass.
        const std::size_t served = clients.size();
        for (std::size_t i = 0; i < served; ++i) {
            Client& c = clients[i];
            const short re = fds[i + 2].revents;
            if (!c.dead && (re & (POLLIN | POLLHUP | POLLERR))) readClient(c);
            // Tried whatever poll said about writing, since the queue may have been filled just
            // now by an inbound item or by a request read in this pass.
            if (!c.dead && c.outBytes > 0) flushClient(c);
        }
        // Done before accepting, so the places of clients that ran out of time are free for new
        // ones.
        closeLateClients(std::chrono::steady_clock::now());
        if (fds[1].revents & POLLIN) acceptClients();
        bool removed = false;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->dead) {
                dropClient(*it);
                it = clients.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        if (removed) updateEtherTypes();
        {
            std::lock_guard<std::mutex> g(mutex);
            clientCount = clients.size();
        }
        // Comes last, so requests read in this pass go out without another wait, and those of
        // clients just removed are already gone from the queues.
        issueRequests();
    }
    // Stopping: tell every client, then close.
    for (Client& c : clients) {
        if (c.dead) continue;
        queueMessage(c, control::makeError(0, ErrorCode::Stopping, "the machine " + machineName + " is stopping"));
        // One attempt without blocking: what the socket does not take at once is lost, and a slow
        // client cannot hold up the stop.
        flushClient(c);
        dropClient(c);
    }
    clients.clear();
    std::lock_guard<std::mutex> g(mutex);
    clientCount = 0;
}

// Takes over the descriptor and closes it, so the caller must not use it again. No Client is made
// for a refused connection.
void ControlSocket::Impl::refuse(int fd, ErrorCode code, const std::string& text) {
    std::vector<std::uint8_t> bytes = control::encode(control::makeError(0, code, text));
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;  // best effort: the connection is closed either way
    ::close(fd);
}

void ControlSocket::Impl::acceptClients() {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
            refuse(fd, ErrorCode::PeerRefused, "the peer's credentials cannot be read");
            continue;
        }
        // The user is checked before the places are counted, so connections from other users do
        // not take any.
        if (cred.uid != *options.allowedUid) {
            refuse(fd, ErrorCode::PeerRefused,
                   "refused: user id " + std::to_string(cred.uid) + " is not the lab's user id " +
                       std::to_string(*options.allowedUid));
            continue;
        }
        if (liveClients() >= options.maxClients) {
            refuse(fd, ErrorCode::TooManyClients,
                   "refused: " + std::to_string(options.maxClients) + " clients are already connected");
            continue;
        }
        Client c;
        c.fd = fd;
        c.serial = nextSerial++;
        c.acceptedAt = std::chrono::steady_clock::now();
        // May move the whole vector, so the new client is reached through back() from here on, and
        // no older reference to a client may be used.
        clients.push_back(std::move(c));
        Message hello;
        hello.type = Type::Hello;
        hello.version = control::kProtocolVersion;
        hello.flags = options.engineering ? control::kHelloEngineering : 0;
        // Cut to the protocol's limit of 64 bytes, because encode throws on a longer name.
        hello.text = machineName.substr(0, control::kMaxName);
        // Queued before anything is read from the client, so Hello comes ahead of any answer.
        queueMessage(clients.back(), hello);
        flushClient(clients.back());
    }
}

// Takes at most 8 chunks of 16384 bytes, 131072 in all; what is left makes the next poll return at
// once. The client may be dead afterwards, but it is not removed here.
void ControlSocket::Impl::readClient(Client& c) {
    std::uint8_t chunk[16384];
    // A few chunks per pass, so one client sending without pause cannot
    // keep the thread from the others.
    for (int pass = 0; pass < 8; ++pass) {
        ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            // A client that only closed its sending side still gets what is ready.
            flushClient(c);
            c.dead = true;
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            c.dead = true;
            return;
        }
        c.in.insert(c.in.end(), chunk, chunk + n);
        // Whole messages are taken as they come, so the input never holds
        // more than one message plus a chunk.
        std::size_t at = 0;
        // at moves over each whole message, and the bytes are erased once after the loop. Three
        // messages of 12 bytes followed by 5 more leave at on 36 and the 5 bytes waiting.
        while (!c.dead) {
            control::Parsed p = control::parseMessage(std::span<const std::uint8_t>(c.in).subspan(at));
            if (p.state == control::Parsed::State::Incomplete) break;
            if (p.state == control::Parsed::State::Malformed) {
                // After a malformed message there is no telling where the next one starts, so the
                // connection ends. The error has id 0, as no request can be named reliably.
                queueMessage(c, control::makeError(0, ErrorCode::Malformed, "malformed message: " + p.reason));
                flushClient(c);
                c.dead = true;
                return;
            }
            at += p.consumed;
            c.spoke = true;
            handle(c, p.message);
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
        // The time limit of a begun message runs from its first bytes.
        if (c.in.empty())
            c.partialSince.reset();
        else if (at > 0 || !c.partialSince)
            c.partialSince = std::chrono::steady_clock::now();
    }
}

// Connections counted against the limit: those not closed. A peer that has
// hung up since the last pass (or was accepted and gone within this one)
// has what it sent taken and is let go first, so short connections in a
// burst do not keep a real client out.
std::size_t ControlSocket::Impl::liveClients() {
    std::size_t live = 0;
    for (Client& c : clients) {
        if (c.dead) continue;
        pollfd p{c.fd, POLLIN, 0};
        // A poll with a time limit of 0 just asks for the present state. Reading takes what the
        // peer still sent and normally ends by marking it dead, which frees its place.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) readClient(c);
        if (!c.dead) ++live;
    }
    return live;
}

// A client that has not completed a message is measured from its acceptance, even if part of one
// has arrived. Later the clock runs for a begun message, and further bytes of that same message do
// not restart it. A client waiting quietly between messages has no deadline.
std::optional<SteadyTime> ControlSocket::Impl::deadlineOf(const Client& c) const {
    if (c.dead) return std::nullopt;
    if (!c.spoke) return c.acceptedAt + options.requestTimeLimit;
    if (c.partialSince) return *c.partialSince + options.requestTimeLimit;
    return std::nullopt;
}

int ControlSocket::Impl::pollTimeoutMs(SteadyTime now) const {
    std::optional<SteadyTime> first;
    for (const Client& c : clients)
        if (auto d = deadlineOf(c); d && (!first || *d < *first)) first = d;
    // Without a deadline, poll waits until a descriptor is ready; the wake event still ends that
    // wait.
    if (!first) return -1;
    if (*first <= now) return 0;
    // Rounded up, so the pass after the wait finds the deadline passed.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*first - now).count();
    // The cap keeps the number within an int. A deadline 90 seconds away waits 60000 ms, and the
    // next pass works out the rest.
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

void ControlSocket::Impl::closeLateClients(SteadyTime now) {
    for (Client& c : clients) {
        auto d = deadlineOf(c);
        // A deadline equal to now counts as passed, in line with the timeout of 0 that
        // pollTimeoutMs gives for it.
        if (!d || *d > now) continue;
        const auto ms = options.requestTimeLimit.count();
        queueMessage(c, control::makeError(0, ErrorCode::TimedOut,
                                           std::string(c.spoke ? "a request was not completed" : "no request came") +
                                               " within " + std::to_string(ms) + " ms; the connection is closed"));
        flushClient(c);
        c.dead = true;
    }
}

void ControlSocket::Impl::flushClient(Client& c) {
    while (!c.out.empty()) {
        const std::vector<std::uint8_t>& front = c.out.front();
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        ssize_t n = ::send(c.fd, front.data() + c.outOffset, front.size() - c.outOffset,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // The socket is full. The rest stays queued, and the loop asks for POLLOUT because
            // outBytes is above 0.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            c.dead = true;
            return;
        }
        // The socket may take part of a message. If it takes 40 of 100 bytes, the next send starts
        // at offset 40 with 60 left.
        c.outOffset += static_cast<std::size_t>(n);
        c.outBytes -= static_cast<std::size_t>(n);
        if (c.outOffset == front.size()) {
            c.out.pop_front();
            c.outOffset = 0;
        }
    }
}

// Sends nothing by itself; flushClient does. On a dead client it does nothing, so callers may go
// on without checking after each message.
void ControlSocket::Impl::queueMessage(Client& c, const Message& m) {
    if (c.dead) return;
    std::vector<std::uint8_t> bytes = control::encode(m);
    if (c.outBytes + bytes.size() > options.maxOutputBytes) {
        // A client that does not read its answers is let go rather than
        // letting them pile up.
        c.dead = true;
        return;
    }
    c.outBytes += bytes.size();
    c.out.push_back(std::move(bytes));
}

void ControlSocket::Impl::handle(Client& c, const Message& m) {
    auto ack = [&] {
        Message a;
        a.type = Type::Ack;
        a.id = m.id;
        queueMessage(c, a);
    };
    switch (m.type) {
        case Type::Query:
        case Type::Set: {
            Waiting w;
            w.client = c.serial;
            w.id = m.id;
            w.kind = m.type == Type::Query ? control::RequestKind::Query : control::RequestKind::Set;
            w.oid = m.oid;
            w.buffer = m.data;
            // The buffer takes the full length asked for, with zeros behind the input: 3 bytes
            // with a length of 1024 gain 1021 zeros. The parser has refused input longer than the
            // length, so nothing is cut off.
            if (w.kind == control::RequestKind::Query) w.buffer.resize(m.length, 0);
            if (!options.engineering) {
                if (auto target = control::engineeringTarget(w.kind, w.oid, w.buffer)) {
                    // The target differs from the OID when the request carries another one inside
                    // its buffer; the answer then names both.
                    std::string what = *target == w.oid ? "OID " + hex32(w.oid)
                                                        : "OID " + hex32(w.oid) + " (tunnelling " + hex32(*target) + ")";
                    queueMessage(c, control::makeError(m.id, ErrorCode::Forbidden,
                                                       what + " is an engineering request; the lab runs without --engineering"));
                    return;
                }
            }
            // The total guards the whole lab, the count per client keeps one client from taking
            // all the places. Requests already handed to the host count in neither.
            if (queuedTotal >= options.maxQueuedRequests || c.queued >= options.maxQueuedPerClient) {
                queueMessage(c, control::makeError(m.id, ErrorCode::Busy, "too many requests queued; try again"));
                return;
            }
            ++queuedTotal;
            ++c.queued;
            (w.kind == control::RequestKind::Query ? queries : sets).push_back(std::move(w));
            return;
        }
        case Type::SubscribeStatus:
            c.statusOn = m.on;
            ack();
            return;
        case Type::SubscribePackets:
            // A client has one EtherType at a time: a new subscription replaces the old one, and 0
            // ends it.
            c.etherType = m.etherType;
            updateEtherTypes();
            ack();
            return;
        case Type::SendPacket: {
            const auto type = static_cast<std::uint16_t>((m.data[12] << 8) | m.data[13]);
            // The test for 0 is needed because a frame with type 0 would otherwise match a client
            // without a subscription.
            if (c.etherType == 0 || type != c.etherType) {
                queueMessage(c, control::makeError(m.id, ErrorCode::NotSubscribed,
                                                   "frames must be of the subscribed EtherType"));
                return;
            }
            // The Ack below means that the driver was given the frame, not that the frame has been
            // sent.
            if (!binding->sendFrame(m.data)) {
                queueMessage(c, control::makeError(m.id, ErrorCode::Busy, "too many frames outstanding; try again"));
                return;
            }
            ack();
            return;
        }
        // Messages meant for clients, such as Hello or Result, are well formed to the parser and
        // get this far.
        default:
            queueMessage(c, control::makeError(m.id, ErrorCode::Malformed,
                                               "malformed message: type " + std::to_string(static_cast<int>(m.type)) +
                                                   " is not one a client sends"));
            flushClient(c);
            c.dead = true;
            return;
    }
}

// Removes the client's waiting requests and closes its descriptor; the caller takes the entry out
// of the vector. A request already with the host keeps its entry in outstanding until its result
// comes, which is then dropped.
void ControlSocket::Impl::dropClient(Client& c) {
    auto mine = [&](const Waiting& w) { return w.client == c.serial; };
    for (auto* q : {&queries, &sets}) {
        std::size_t before = q->size();
        q->erase(std::remove_if(q->begin(), q->end(), mine), q->end());
        queuedTotal -= before - q->size();
    }
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.dead = true;
}

// Gives null for a client that has gone or is dead. The pointer must not be kept past a change to
// the list.
Client* ControlSocket::Impl::clientBySerial(std::uint64_t serial) {
    for (Client& c : clients)
        if (c.serial == serial && !c.dead) return &c;
    return nullptr;
}

void ControlSocket::Impl::updateEtherTypes() {
    std::vector<std::uint16_t> types;
    for (const Client& c : clients)
        if (!c.dead && c.etherType != 0) types.push_back(c.etherType);
    binding->setEtherTypes(std::move(types));
}

void ControlSocket::Impl::drainInbound() {
    std::deque<Inbound> items;
    {
        std::lock_guard<std::mutex> g(mutex);
        // The swap keeps the lock short, so the machine's threads can go on posting while these
        // items are encoded and queued.
        items.swap(inbound);
    }
    for (Inbound& item : items) {
        switch (item.kind) {
            case Inbound::Kind::Result: {
                // The slot for this kind is freed before the client is looked up, so requests keep
                // flowing even if the one who asked has left.
                const ndis::RequestResult& r = item.result;
                (r.kind == ndis::RequestKind::Query ? queryOut : setOut) = false;
                auto it = outstanding.find(r.tag);
                if (it == outstanding.end()) break;
                // The pair is copied, so serial and id remain usable after the entry is erased.
                auto [serial, id] = it->second;
                outstanding.erase(it);
                Client* c = clientBySerial(serial);
                if (!c) break;
                Message m;
                m.type = Type::Result;
                m.id = id;
                m.kind = r.kind == ndis::RequestKind::Query ? control::RequestKind::Query : control::RequestKind::Set;
                m.oid = static_cast<std::uint32_t>(r.oid);
                m.status = static_cast<std::uint32_t>(r.status);
                m.bytesDone = static_cast<std::uint32_t>(r.bytesDone);
                m.bytesNeeded = static_cast<std::uint32_t>(r.bytesNeeded);
                m.data = r.buffer;
                queueMessage(*c, m);
                break;
            }
            case Inbound::Kind::Status: {
                Message m;
                m.type = Type::Status;
                m.status = static_cast<std::uint32_t>(item.status.status);
                m.on = item.status.complete;
                m.data = item.status.data;
                // encode throws on more than 65536 bytes of data, so a longer indication is
                // shortened.
                if (m.data.size() > control::kMaxOidBuffer) m.data.resize(control::kMaxOidBuffer);
                for (Client& c : clients)
                    if (!c.dead && c.statusOn) queueMessage(c, m);
                break;
            }
            case Inbound::Kind::Frame: {
                Message m;
                m.type = Type::Packet;
                m.data = std::move(item.frame);
                const auto type = static_cast<std::uint16_t>((m.data[12] << 8) | m.data[13]);
                // The binding lets through what any client wants, so each client's own type is
                // compared again here.
                for (Client& c : clients)
                    if (!c.dead && c.etherType == type) queueMessage(c, m);
                break;
            }
        }
    }
}

void ControlSocket::Impl::issueRequests() {
    auto issue = [&](std::deque<Waiting>& q, bool& out, ndis::RequestKind kind) {
        if (out || q.empty()) return;
        Waiting w = std::move(q.front());
        q.pop_front();
        --queuedTotal;
        // The count falls when the request leaves the queue, not when it is answered, which lets
        // the client queue another meanwhile.
        if (Client* c = clientBySerial(w.client)) --c->queued;
        const std::uint64_t tag = nextTag++;
        outstanding[tag] = {w.client, w.id};
        out = true;
        // The completion just puts a Result into the inbound queue. Even if it comes before this
        // call returns, it is handled in a later pass, which its wake-up starts at once.
        host.request(*binding, kind, static_cast<NDIS_OID>(w.oid), std::move(w.buffer), tag);
    };
    issue(queries, queryOut, ndis::RequestKind::Query);
    issue(sets, setOut, ndis::RequestKind::Set);
}

}  // namespace vx::lab
