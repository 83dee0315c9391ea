// The control socket of one machine: a Unix stream socket, owner-only, that
// carries OID queries and sets to the machine's NDIS host, status
// indications to subscribers and frames of one EtherType to and from a
// subscriber. The protocol is in lab/control_protocol.h and
// docs/control-socket.md.
//
// One thread per socket serves every client with poll(); it never blocks on
// a client (sockets are non-blocking, output is capped per client) and never
// waits for the machine: requests are queued here and handed to NDIS at most
// one query and one set at a time, and their completions come back through
// the socket's protocol binding.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/ndis/ndis_host.h"

namespace vx::lab {

struct ControlSocketOptions {
    // Pass the engineering and diagnostic-extension OIDs (vxlab --engineering).
    bool engineering = false;
    // The one user id whose processes may connect; unset: the lab's own
    // effective user id.
    std::optional<uid_t> allowedUid;
    // Live connections served at a time; one more is accepted only to be
    // told TooManyClients and closed.
    std::size_t maxClients = 8;
    // A connection must complete its first request within this time of
    // being accepted, and a request it has begun within this time of its
    // first byte; otherwise it is told TimedOut and closed. Once a client
    // has completed a request it may stay idle (a status listener does).
    // Measured on the monotonic clock, as the socket's thread polls.
    std::chrono::milliseconds requestTimeLimit{5000};
    // Requests waiting for NDIS, over all clients and per client; beyond
    // them a request is answered "busy".
    std::size_t maxQueuedRequests = 64;
    std::size_t maxQueuedPerClient = 16;
    // Answers and indications waiting to be written to one client; a
    // client that lets more pile up is disconnected.
    std::size_t maxOutputBytes = 4u << 20;
};

class ControlSocket {
public:
    // Creates the socket file at `path` (replacing a stale socket there,
    // never another kind of file) and starts serving. Throws
    // std::runtime_error with the reason when the socket cannot be made.
    ControlSocket(std::string path, std::string machineName, ndis::MiniportHost& host,
                  ControlSocketOptions options = {});
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Closes every connection and the listening socket and removes the
    // socket file. Requests already handed to NDIS complete in the machine;
    // their answers are dropped. Idempotent.
    void stop();

    const std::string& path() const;
    // Connected clients (for tests and diagnostics).
    std::size_t clientCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vx::lab
