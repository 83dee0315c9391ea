// The control-socket client: connection, greeting, request and answer,
// indications and frames.
#include "tools/client/vx_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vx::client {

using control::ErrorCode;
using control::Message;
using control::Type;

namespace {

// The steady clock keeps deadlines from moving when the wall clock is set.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// If this throws, the destructor does not run, so greet() has to close the socket itself on every
// failure.
Connection::Connection(const std::string& socketPath, int timeoutMs) : timeoutMs_(timeoutMs) {
    sockaddr_un addr{};
    // The path must be shorter than sun_path, because the copy below includes the terminating NUL.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
        throw ConnectionError(socketPath + ": not a usable socket path");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A lab whose places are all taken closes the connections that have not
    // completed a request within its time limit, so a refusal for too many
    // clients is tried again until this connection's own time-out.
    const long long deadline = nowMs() + timeoutMs_;
    // Each attempt opens a new socket, but all share one deadline, so retries do not lengthen the
    // total wait.
    for (;;) {
        try {
            greet(socketPath, addr, deadline);
            return;
        } catch (const ConnectionError& e) {
            // Errors without a code compare unequal and are rethrown at once. With the default
            // time-out of 10000 ms and a pause of 100 ms, a refusal 9900 ms after the start is no
            // longer retried.
            if (e.code != control::ErrorCode::TooManyClients || nowMs() + kRetryPauseMs >= deadline) throw;
        }
        ::usleep(kRetryPauseMs * 1000);
    }
}

void Connection::greet(const std::string& socketPath, const sockaddr_un& addr, long long deadline) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw ConnectionError(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The error text is taken before close(), which may change errno.
        std::string why = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        throw ConnectionError(socketPath + ": " + why);
    }
    Message m;
    try {
        if (!readMessage(m, deadline)) throw ConnectionError(socketPath + ": no greeting from the lab");
        // Passes the lab's code on, since the constructor decides by it whether to try again.
        if (m.type == Type::Error) throw ConnectionError(m.text, m.code);
        if (m.type != Type::Hello) throw ConnectionError(socketPath + ": the lab did not greet");
        if (m.version != control::kProtocolVersion)
            throw ConnectionError(socketPath + ": protocol version " + std::to_string(m.version) + " is not " +
                                  std::to_string(control::kProtocolVersion));
    } catch (...) {
        ::close(fd_);
        // Marks the descriptor as gone, so that the member never names a closed one between
        // attempts.
        fd_ = -1;
        throw;
    }
    // Set after the version check, so a greeting of another protocol version leaves no trace in
    // the object.
    machine_ = m.text;
    engineering_ = (m.flags & control::kHelloEngineering) != 0;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

// Blocks until the whole message is handed to the socket; the connection's time-out does not apply
// here. send() may take part of the bytes, so the loop goes on from `at`.
void Connection::sendMessage(const Message& m) {
    std::vector<std::uint8_t> bytes = control::encode(m);
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ConnectionError(std::string("sending to the lab: ") + std::strerror(errno));
        }
        at += static_cast<std::size_t>(n);
    }
}

// Parses before it waits, because one recv() can bring several messages and the later ones are
// already in in_. A complete buffered message is returned even when the deadline has passed.
bool Connection::readMessage(Message& out, long long deadlineMs) {
    for (;;) {
        control::Parsed p = control::parseMessage(in_);
        if (p.state == control::Parsed::State::Malformed)
            throw ConnectionError("the lab sent a malformed message: " + p.reason);
        if (p.state == control::Parsed::State::Ok) {
            // Bytes after this message belong to the next one and stay in in_ for the next call.
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(p.consumed));
            out = std::move(p.message);
            return true;
        }
        // Worked out anew on every pass, so interrupted calls and messages arriving in pieces do
        // not extend the wait.
        long long left = deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd pfd{fd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ConnectionError(std::string("poll: ") + std::strerror(errno));
        }
        if (r == 0) return false;
        std::uint8_t chunk[16384];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ConnectionError(std::string("reading from the lab: ") + std::strerror(errno));
        }
        // Zero bytes from a stream socket means the peer closed it; a half-received message in in_
        // can no longer be completed.
        if (n == 0) throw ConnectionError("the lab closed the connection");
        in_.insert(in_.end(), chunk, chunk + n);
    }
}

// Sorts a message that is not the awaited answer into the queue that nextStatus() or nextPacket()
// empties. It can throw, so any wait may end with the lab's closing error.
void Connection::keep(Message m) {
    if (m.type == Type::Status) {
        statuses_.push_back({m.status, m.on, std::move(m.data)});
    } else if (m.type == Type::Packet) {
        packets_.push_back(std::move(m.data));
    } else if (m.type == Type::Error && m.id == 0) {
        // The lab ends the connection (malformed input, stopping machine).
        throw ConnectionError(m.text, m.code);
    }
    // Other messages for no pending request are ignored.
}

// One deadline covers the whole wait, however many other messages come in between. An answer with
// another id, such as a late one to a request that timed out, goes to keep() and is dropped there.
Message Connection::awaitAnswer(std::uint32_t id) {
    const long long deadline = nowMs() + timeoutMs_;
    for (;;) {
        Message m;
        if (!readMessage(m, deadline)) throw ConnectionError("no answer from the lab in time");
        if (m.id == id && (m.type == Type::Result || m.type == Type::Ack)) return m;
        if (m.id == id && m.type == Type::Error) {
            // These three codes concern the one request, so the caller gets RequestRefused and may
            // go on using the connection. Other codes become a ConnectionError with no code set.
            if (m.code == ErrorCode::Forbidden || m.code == ErrorCode::Busy || m.code == ErrorCode::NotSubscribed)
                throw RequestRefused(m.code, m.text);
            throw ConnectionError(m.text);
        }
        keep(std::move(m));
    }
}

OidResult Connection::query(std::uint32_t oid, std::uint32_t length, std::vector<std::uint8_t> input) {
    // Bad arguments throw before an id is taken or anything is sent, so the connection is
    // unaffected.
    if (input.size() > length) throw std::invalid_argument("query input is longer than the buffer");
    if (length > control::kMaxOidBuffer)
        throw std::invalid_argument("query buffer longer than " + std::to_string(control::kMaxOidBuffer) + " bytes");
    const std::uint32_t id = nextId_++;
    sendMessage(control::makeQuery(id, oid, length, std::move(input)));
    Message m = awaitAnswer(id);
    // awaitAnswer() also accepts an Ack, which carries no OID result.
    if (m.type != Type::Result) throw ConnectionError("the lab answered a query out of protocol");
    return {m.status, m.bytesDone, m.bytesNeeded, std::move(m.data)};
}

OidResult Connection::set(std::uint32_t oid, std::vector<std::uint8_t> data) {
    if (data.size() > control::kMaxOidBuffer)
        throw std::invalid_argument("set data longer than " + std::to_string(control::kMaxOidBuffer) + " bytes");
    const std::uint32_t id = nextId_++;
    sendMessage(control::makeSet(id, oid, std::move(data)));
    Message m = awaitAnswer(id);
    if (m.type != Type::Result) throw ConnectionError("the lab answered a set out of protocol");
    return {m.status, m.bytesDone, m.bytesNeeded, std::move(m.data)};
}

void Connection::subscribeStatus(bool on) {
    Message m;
    m.type = Type::SubscribeStatus;
    m.id = nextId_++;
    m.on = on;
    sendMessage(m);
    // Waits so that a refusal is thrown here; the answer itself has nothing to return. The message
    // was sent by reference, so m.id is still valid.
    awaitAnswer(m.id);
}

void Connection::subscribePackets(std::uint16_t etherType) {
    Message m;
    m.type = Type::SubscribePackets;
    m.id = nextId_++;
    m.etherType = etherType;
    sendMessage(m);
    awaitAnswer(m.id);
}

void Connection::sendPacket(std::vector<std::uint8_t> frame) {
    // Checked before sending: the smallest frame is a bare Ethernet header of 14 bytes, the
    // largest adds 1500 bytes of payload.
    if (frame.size() < control::kMinFrame || frame.size() > control::kMaxFrame)
        throw std::invalid_argument("a frame is 14 to 1514 bytes");
    Message m;
    m.type = Type::SendPacket;
    m.id = nextId_++;
    m.data = std::move(frame);
    sendMessage(m);
    awaitAnswer(m.id);
}

// Queued indications come first, in order of arrival. Frames read while waiting are kept for
// nextPacket(). With a time-out of 0, messages already in in_ are still parsed, but the socket is
// not polled.
std::optional<StatusIndication> Connection::nextStatus(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    while (statuses_.empty()) {
        Message m;
        if (!readMessage(m, deadline)) return std::nullopt;
        keep(std::move(m));
    }
    StatusIndication s = std::move(statuses_.front());
    statuses_.pop_front();
    return s;
}

// The mirror of nextStatus(): indications read while waiting are queued for it, so the two can be
// called in any order without losing messages.
std::optional<std::vector<std::uint8_t>> Connection::nextPacket(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    while (packets_.empty()) {
        Message m;
        if (!readMessage(m, deadline)) return std::nullopt;
        keep(std::move(m));
    }
    std::vector<std::uint8_t> f = std::move(packets_.front());
    packets_.pop_front();
    return f;
}

}  // namespace vx::client
