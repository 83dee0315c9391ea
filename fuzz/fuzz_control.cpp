// Fuzz target: the control socket's message parser. Any input is parsed as
// a stream of messages, the way the socket reads a client; every message
// that parses must encode back to the very bytes it came from, and the
// request policy must judge its buffer without reading outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "lab/control_protocol.h"
#include "lab/control_socket_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    std::size_t at = 0;
    while (at < in.size()) {
        vx::control::Parsed p = vx::control::parseMessage(in.subspan(at));
        if (p.state != vx::control::Parsed::State::Ok) break;
        if (p.consumed < vx::control::kHeaderBytes || p.consumed > in.size() - at) std::abort();
        const vx::control::Message& m = p.message;
        // Error texts are cut at their limit on encoding, and the parser
        // never lets a longer one through.
        std::vector<std::uint8_t> again = vx::control::encode(m);
        if (again.size() != p.consumed || std::memcmp(again.data(), data + at, p.consumed) != 0) std::abort();
        if (m.type == vx::control::Type::Query || m.type == vx::control::Type::Set) {
            std::vector<std::uint8_t> buffer = m.data;
            if (m.type == vx::control::Type::Query) buffer.resize(m.length, 0);
            auto kind = m.type == vx::control::Type::Query ? vx::control::RequestKind::Query
                                                           : vx::control::RequestKind::Set;
            (void)vx::control::engineeringTarget(kind, m.oid, buffer);
        }
        at += p.consumed;
    }
    return 0;
}
