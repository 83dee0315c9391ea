// A client of a machine's control socket: connects (the lab answers with a
// greeting or a refusal), sends OID queries and sets and waits for their
// answers, and receives status indications and frames of one EtherType.
// Used by vxctl and by the utility's driver-access stand-in.
//
// One Connection is used by one thread at a time. Indications and frames
// that arrive while an answer is awaited are kept for nextStatus() and
// nextPacket().
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/control_protocol.h"

namespace vx::client {

// The socket cannot be reached, the lab refused the connection or closed
// it, or it answered out of protocol.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The lab's Error ended the connection: its code.
    ConnectionError(const std::string& text, control::ErrorCode c) : std::runtime_error(text), code(c) {}
    std::optional<control::ErrorCode> code;
};

// The lab refused one request and keeps the connection (an engineering
// request without --engineering, a full queue, a frame of another
// EtherType).
class RequestRefused : public std::runtime_error {
public:
    RequestRefused(control::ErrorCode c, const std::string& text) : std::runtime_error(text), code(c) {}
    control::ErrorCode code;
};

struct OidResult {
    std::uint32_t status = 0;       // the NDIS status
    std::uint32_t bytesDone = 0;    // written (query) or read (set)
    std::uint32_t bytesNeeded = 0;
    std::vector<std::uint8_t> buffer;  // the whole request buffer after completion
    bool ok() const { return status == 0; }
};

struct StatusIndication {
    std::uint32_t status = 0;
    bool complete = false;  // a status-complete
    std::vector<std::uint8_t> data;
};

class Connection {
public:
    static constexpr int kDefaultTimeoutMs = 10000;

    // Connects and waits for the greeting; throws ConnectionError with the
    // lab's reason when it refuses.
    explicit Connection(const std::string& socketPath, int timeoutMs = kDefaultTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& machineName() const { return machine_; }
    bool engineering() const { return engineering_; }

    // A query with a buffer of `length` bytes that starts with `input`.
    OidResult query(std::uint32_t oid, std::uint32_t length, std::vector<std::uint8_t> input = {});
    OidResult set(std::uint32_t oid, std::vector<std::uint8_t> data);

    void subscribeStatus(bool on);
    // 0 ends the subscription.
    void subscribePackets(std::uint16_t etherType);
    void sendPacket(std::vector<std::uint8_t> frame);

    // The next indication or frame, waiting up to timeoutMs; nothing on time-out.
    std::optional<StatusIndication> nextStatus(int timeoutMs);
    std::optional<std::vector<std::uint8_t>> nextPacket(int timeoutMs);

private:
    static constexpr int kRetryPauseMs = 100;

    // One attempt: connects and waits for the greeting until the deadline.
    void greet(const std::string& socketPath, const sockaddr_un& addr, long long deadline);
    void sendMessage(const control::Message& m);
    // Reads one message, waiting until the deadline (ms of steady time);
    // false on time-out.
    bool readMessage(control::Message& out, long long deadlineMs);
    control::Message awaitAnswer(std::uint32_t id);
    void keep(control::Message m);

    int fd_ = -1;
    int timeoutMs_;
    std::uint32_t nextId_ = 1;
    std::string machine_;
    bool engineering_ = false;
    std::vector<std::uint8_t> in_;
    std::deque<StatusIndication> statuses_;
    std::deque<std::vector<std::uint8_t>> packets_;
};

}  // namespace vx::client
