// The control-socket link: OID requests and EAPOL frames through
// tools/client Connections, real-time waits.
#include "platform/vxwlan/control_socket_link.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/client/vx_client.h"

namespace vx::vxwlan {

namespace {

// Carries OID requests and EAPOL frames over separate client connections to one control socket.
// SocketLink holds the request connection and opens a SocketEapol on the same path when asked,
// which subscribes in its constructor. Once a link exists, exceptions from the client become plain
// results here: a failing answer, false, or nothing. Only opening the link itself lets a
// connection error through to the caller.
class SocketEapol final : public EapolTransport {
public:
    explicit SocketEapol(const std::string& path) : c_(path) { c_.subscribePackets(kEtherTypeEapol); }
    bool send(std::span<const std::uint8_t> frame) override {
        try {
            c_.sendPacket(Bytes(frame.begin(), frame.end()));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::optional<Bytes> receive(int timeoutMs) override {
        try {
            return c_.nextPacket(timeoutMs);
        } catch (const client::ConnectionError&) {
            // The machine went away: wait out the time as a quiet channel would.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return std::nullopt;
        }
    }

private:
    client::Connection c_;
};

OidAnswer answerOf(client::OidResult r) {
    OidAnswer a;
    a.status = r.status;
    a.bytesDone = r.bytesDone;
    a.bytesNeeded = r.bytesNeeded;
    a.buffer = std::move(r.buffer);
    return a;
}

class SocketLink final : public DriverLink {
public:
    explicit SocketLink(std::string path) : path_(std::move(path)), c_(path_) {}
    OidAnswer query(std::uint32_t oid, std::uint32_t length, const Bytes& input) override {
        try {
            // Cuts the input to the query length, so an input of 40 bytes with a length of 12
            // sends the first 12.
            return answerOf(c_.query(oid, length,
                                     Bytes(input.begin(), input.begin() + std::min<std::size_t>(input.size(), length))));
        } catch (const std::exception&) {
            // A default OidAnswer carries a failing status and zero bytesNeeded, so a caller does
            // not take it for a request to retry with a larger buffer.
            return {};
        }
    }
    OidAnswer set(std::uint32_t oid, Bytes data) override {
        try {
            return answerOf(c_.set(oid, std::move(data)));
        } catch (const std::exception&) {
            return {};
        }
    }
    std::unique_ptr<EapolTransport> openEapol() override {
        try {
            return std::make_unique<SocketEapol>(path_);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    // Must stay declared before c_, which is constructed from it.
    std::string path_;
    client::Connection c_;
};

}  // namespace

std::unique_ptr<DriverLink> openControlSocketLink(const std::string& socketPath) {
    return std::make_unique<SocketLink>(socketPath);
}

}  // namespace vx::vxwlan
