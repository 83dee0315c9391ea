// The control socket's messages: their layout, encoding and the parser.
// The parser is a pure function over bytes, shared by the lab's socket and
// by the clients (vxctl, the utility's VXWLAN stand-in); docs/control-socket.md
// describes the protocol.
//
// Every message, both ways, is a 12-byte header and a body, little-endian:
//   0 u32 length of the whole message (header included)
//   4 u16 type
//   6 u16 reserved, 0
//   8 u32 request id (chosen by the client, echoed in the answer; 0 for
//         messages the lab sends on its own)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::control {

inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::size_t kHeaderBytes = 12;
// The largest OID buffer a request may carry or ask for.
inline constexpr std::size_t kMaxOidBuffer = 65536;
// The largest message either side accepts: the largest legal one, a Result
// (20 bytes of fields) carrying a whole OID buffer.
inline constexpr std::size_t kMaxMessage = kHeaderBytes + 20 + kMaxOidBuffer;
// Frames to and from a packet subscriber: an Ethernet header and at most
// 1500 bytes of payload.
inline constexpr std::size_t kMinFrame = 14;
inline constexpr std::size_t kMaxFrame = 1514;
inline constexpr std::size_t kMaxName = 64;
inline constexpr std::size_t kMaxErrorText = 512;

enum class Type : std::uint16_t {
    // client to lab
    Query = 0x0001,            // u32 oid, u32 buffer length, input bytes (at most the length)
    Set = 0x0002,              // u32 oid, data
    SubscribeStatus = 0x0003,  // u32 on (0 or 1)
    SubscribePackets = 0x0004, // u16 EtherType (0: none)
    SendPacket = 0x0005,       // an Ethernet frame of the subscribed EtherType
    // lab to client
    Hello = 0x0101,   // u16 version, u16 flags (bit 0: engineering), machine name
    Result = 0x0102,  // u32 kind, u32 oid, u32 status, u32 bytes done, u32 bytes needed, buffer
    Status = 0x0103,  // u32 status, u32 complete (0 or 1), data
    Packet = 0x0104,  // an Ethernet frame
    Ack = 0x0105,     // empty: a subscription or a send was taken
    Error = 0x0106,   // u32 code, text (UTF-8)
};

enum class ErrorCode : std::uint32_t {
    Malformed = 1,      // the connection is closed after this answer
    PeerRefused = 2,    // another user id; closed
    Forbidden = 3,      // an engineering request without --engineering
    Busy = 4,           // too many requests queued; try again
    TooManyClients = 5, // closed
    NotSubscribed = 6,  // a frame of another EtherType than the subscribed one
    Stopping = 7,       // the machine is stopping; closed
    TimedOut = 8,       // no complete request in time; closed
};

inline constexpr std::uint16_t kHelloEngineering = 0x0001;

enum class RequestKind : std::uint32_t { Query = 0, Set = 1 };

// One decoded message; which fields count depends on the type.
struct Message {
    Type type = Type::Error;
    std::uint32_t id = 0;
    std::uint32_t oid = 0;                 // Query, Set, Result
    std::uint32_t length = 0;              // Query: the buffer length asked for
    RequestKind kind = RequestKind::Query; // Result
    std::uint32_t status = 0;              // Result, Status
    std::uint32_t bytesDone = 0;           // Result
    std::uint32_t bytesNeeded = 0;         // Result
    bool on = false;                       // SubscribeStatus; Status: complete
    std::uint16_t etherType = 0;           // SubscribePackets
    std::uint16_t version = 0;             // Hello
    std::uint16_t flags = 0;               // Hello
    ErrorCode code = ErrorCode::Malformed; // Error
    std::string text;                      // Hello: machine name; Error: message
    std::vector<std::uint8_t> data;        // Query: input; Set: data; Result: buffer;
                                           // Status: data; SendPacket, Packet: frame
};

struct Parsed {
    enum class State { Incomplete, Malformed, Ok };
    State state = State::Incomplete;
    std::size_t consumed = 0;  // Ok: bytes of the message
    std::string reason;        // Malformed: what is wrong
    Message message;           // Ok
};

// Parses the first message in `bytes`. Incomplete: more bytes are needed
// (never when the header already announces a bad length). Malformed: the
// bytes can never become a valid message; the reason says why.
Parsed parseMessage(std::span<const std::uint8_t> bytes);

// The bytes of one message; the fields must be within the limits above
// (encode throws std::length_error otherwise).
std::vector<std::uint8_t> encode(const Message& m);

// Shorthands for the messages the two sides build.
Message makeQuery(std::uint32_t id, std::uint32_t oid, std::uint32_t length, std::vector<std::uint8_t> input);
Message makeSet(std::uint32_t id, std::uint32_t oid, std::vector<std::uint8_t> data);
Message makeError(std::uint32_t id, ErrorCode code, std::string text);

}  // namespace vx::control
