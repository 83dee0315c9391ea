// The control socket's message codec: encoding and the length-checked parser.
#include "lab/control_protocol.h"

#include <algorithm>
#include <stdexcept>

namespace vx::control {

namespace {

// Turns control messages into little-endian bytes and back, keeping no state between calls.
// parseMessage judges the header as its bytes arrive, waits for the announced length, then checks
// and unpacks the body in a switch on the type. encode builds the body first, so that its size can
// fill the header's length field. The two switches mirror each other: a field added to a type has
// to be written and read at the same place in both.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to 32 bits before its shift: as a plain int, a top byte of 0x80 or more
    // shifted by 24 would reach the sign bit. The caller makes sure that four bytes exist from at
    // onwards.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Parsed malformed(std::string reason) {
    Parsed p;
    p.state = Parsed::State::Malformed;
    p.reason = std::move(reason);
    return p;
}

// The two ranges mirror the values of Type, one per direction; a value between them, such as
// 0x0042, is refused. A new Type has to be let in here, or the parser turns it away before its
// case is reached.
bool knownType(std::uint16_t t) {
    return (t >= 0x0001 && t <= 0x0005) || (t >= 0x0101 && t <= 0x0106);
}

// Bytes from 0x80 up pass, so UTF-8 names are let through; an empty name passes too.
bool printableText(std::span<const std::uint8_t> b) {
    for (std::uint8_t c : b)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

// A bad header is refused without waiting for its body. After Incomplete the caller keeps its
// bytes and calls again from the same start once it has more.
Parsed parseMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return {};
    const std::uint32_t length = get32(bytes, 0);
    // The lower bound keeps the subtraction for the body size from wrapping below zero; the upper
    // one means that no message can make a caller gather more than 65568 bytes for it.
    if (length < kHeaderBytes) return malformed("message length " + std::to_string(length) + " is shorter than the header");
    if (length > kMaxMessage)
        return malformed("message length " + std::to_string(length) + " exceeds " + std::to_string(kMaxMessage));
    if (bytes.size() < kHeaderBytes) return {};
    const std::uint16_t type = get16(bytes, 4);
    if (!knownType(type)) return malformed("unknown message type " + std::to_string(type));
    if (get16(bytes, 6) != 0) return malformed("reserved header field is not 0");
    if (bytes.size() < length) return {};

    Parsed p;
    p.state = Parsed::State::Ok;
    p.consumed = length;
    Message& m = p.message;
    m.type = static_cast<Type>(type);
    m.id = get32(bytes, 8);
    const auto body = bytes.subspan(kHeaderBytes, length - kHeaderBytes);
    // Copies the body from an offset to its end, so the Message owns its bytes and can outlive the
    // input buffer. An offset equal to the body's size gives an empty vector.
    auto tail = [&](std::size_t from) { return std::vector<std::uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(from), body.end()); };

    switch (m.type) {
        case Type::Query:
            if (body.size() < 8) return malformed("query body shorter than 8 bytes");
            m.oid = get32(body, 0);
            m.length = get32(body, 4);
            // The socket grows a query's buffer to this length when it queues the request, so the
            // bound also limits that allocation.
            if (m.length > kMaxOidBuffer)
                return malformed("query buffer length " + std::to_string(m.length) + " exceeds " +
                                 std::to_string(kMaxOidBuffer));
            // The body has at least 8 bytes here, so the subtraction cannot wrap. A length of 2
            // with three input bytes gives 11 - 8 = 3, more than 2, and is refused; input shorter
            // than the length is fine.
            if (body.size() - 8 > m.length) return malformed("query input is longer than its buffer length");
            m.data = tail(8);
            break;
        case Type::Set:
            if (body.size() < 4) return malformed("set body shorter than 4 bytes");
            m.oid = get32(body, 0);
            if (body.size() - 4 > kMaxOidBuffer) return malformed("set data exceeds the buffer limit");
            m.data = tail(4);
            break;
        case Type::SubscribeStatus: {
            if (body.size() != 4) return malformed("status subscription body is not 4 bytes");
            std::uint32_t on = get32(body, 0);
            if (on > 1) return malformed("status subscription value is neither 0 nor 1");
            m.on = on == 1;
            break;
        }
        case Type::SubscribePackets:
            if (body.size() != 2) return malformed("packet subscription body is not 2 bytes");
            m.etherType = get16(body, 0);
            // Ethernet reads a value below 0x0600 in this field as a length. The bytes 00 05
            // decode to 0x0500 and are refused, while 0 passes because it stands for no
            // subscription.
            if (m.etherType != 0 && m.etherType < 0x0600)
                return malformed("packet subscription names a length, not an EtherType");
            break;
        case Type::SendPacket:
        case Type::Packet:
            // The minimum of 14 lets the socket read the EtherType at bytes 12 and 13 without a
            // check of its own.
            if (body.size() < kMinFrame || body.size() > kMaxFrame)
                return malformed("frame of " + std::to_string(body.size()) + " bytes is outside 14 to 1514");
            m.data = tail(0);
            break;
        case Type::Hello:
            if (body.size() < 4) return malformed("hello body shorter than 4 bytes");
            m.version = get16(body, 0);
            m.flags = get16(body, 2);
            if (body.size() - 4 > kMaxName || !printableText(body.subspan(4)))
                return malformed("hello carries a bad machine name");
            m.text.assign(body.begin() + 4, body.end());
            break;
        case Type::Result: {
            if (body.size() < 20) return malformed("result body shorter than 20 bytes");
            std::uint32_t kind = get32(body, 0);
            if (kind > 1) return malformed("result kind is neither query nor set");
            m.kind = static_cast<RequestKind>(kind);
            m.oid = get32(body, 4);
            m.status = get32(body, 8);
            m.bytesDone = get32(body, 12);
            m.bytesNeeded = get32(body, 16);
            if (body.size() - 20 > kMaxOidBuffer) return malformed("result buffer exceeds the buffer limit");
            m.data = tail(20);
            break;
        }
        case Type::Status: {
            if (body.size() < 8) return malformed("status body shorter than 8 bytes");
            m.status = get32(body, 0);
            std::uint32_t complete = get32(body, 4);
            if (complete > 1) return malformed("status complete flag is neither 0 nor 1");
            m.on = complete == 1;
            if (body.size() - 8 > kMaxOidBuffer) return malformed("status data exceeds the buffer limit");
            m.data = tail(8);
            break;
        }
        case Type::Ack:
            if (!body.empty()) return malformed("acknowledgement with a body");
            break;
        case Type::Error:
            if (body.size() < 4) return malformed("error body shorter than 4 bytes");
            // The number is not compared with the named codes, so a value outside the enum's list
            // is kept as it came.
            m.code = static_cast<ErrorCode>(get32(body, 0));
            if (body.size() - 4 > kMaxErrorText) return malformed("error text too long");
            m.text.assign(body.begin() + 4, body.end());
            break;
    }
    return p;
}

// Works in three steps: the fields of the type, then the data if the type carries any, then the
// header in front. A broken size limit throws before any bytes are returned.
std::vector<std::uint8_t> encode(const Message& m) {
    std::vector<std::uint8_t> body;
    auto need = [](bool ok, const char* what) {
        if (!ok) throw std::length_error(std::string("control message: ") + what);
    };
    switch (m.type) {
        case Type::Query:
            need(m.length <= kMaxOidBuffer && m.data.size() <= m.length, "query buffer");
            put32(body, m.oid);
            put32(body, m.length);
            break;
        case Type::Set:
            need(m.data.size() <= kMaxOidBuffer, "set data");
            put32(body, m.oid);
            break;
        case Type::SubscribeStatus:
            put32(body, m.on ? 1 : 0);
            break;
        case Type::SubscribePackets:
            put16(body, m.etherType);
            break;
        case Type::SendPacket:
        case Type::Packet:
            need(m.data.size() >= kMinFrame && m.data.size() <= kMaxFrame, "frame length");
            break;
        case Type::Hello:
            need(m.text.size() <= kMaxName, "machine name");
            put16(body, m.version);
            put16(body, m.flags);
            body.insert(body.end(), m.text.begin(), m.text.end());
            break;
        case Type::Result:
            need(m.data.size() <= kMaxOidBuffer, "result buffer");
            put32(body, static_cast<std::uint32_t>(m.kind));
            put32(body, m.oid);
            put32(body, m.status);
            put32(body, m.bytesDone);
            put32(body, m.bytesNeeded);
            break;
        case Type::Status:
            need(m.data.size() <= kMaxOidBuffer, "status data");
            put32(body, m.status);
            put32(body, m.on ? 1 : 0);
            break;
        case Type::Ack:
            break;
        case Type::Error: {
            // Too long a text is cut at 512 bytes instead of throwing, so a long reason cannot
            // stop the error from being sent.
            const std::size_t textBytes = std::min(m.text.size(), kMaxErrorText);
            body.reserve(4 + textBytes);
            put32(body, static_cast<std::uint32_t>(m.code));
            body.insert(body.end(), m.text.begin(), m.text.begin() + static_cast<std::ptrdiff_t>(textBytes));
            break;
        }
    }
    // For the two frame types the data is the whole body, since the first switch wrote no fields.
    // For types not listed here, data is ignored.
    switch (m.type) {
        case Type::Query:
        case Type::Set:
        case Type::SendPacket:
        case Type::Packet:
        case Type::Result:
        case Type::Status:
            body.insert(body.end(), m.data.begin(), m.data.end());
            break;
        default:
            break;
    }
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + body.size());
    // The length counts the header too, so an Ack, which has no body, announces 12.
    put32(out, static_cast<std::uint32_t>(kHeaderBytes + body.size()));
    put16(out, static_cast<std::uint16_t>(m.type));
    put16(out, 0);
    put32(out, m.id);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// length is the size of the buffer the query asks for, and input may fill just its start; the two
// are compared when the message is encoded.
Message makeQuery(std::uint32_t id, std::uint32_t oid, std::uint32_t length, std::vector<std::uint8_t> input) {
    Message m;
    m.type = Type::Query;
    m.id = id;
    m.oid = oid;
    m.length = length;
    m.data = std::move(input);
    return m;
}

Message makeSet(std::uint32_t id, std::uint32_t oid, std::vector<std::uint8_t> data) {
    Message m;
    m.type = Type::Set;
    m.id = id;
    m.oid = oid;
    m.data = std::move(data);
    return m;
}

Message makeError(std::uint32_t id, ErrorCode code, std::string text) {
    Message m;
    m.type = Type::Error;
    m.id = id;
    m.code = code;
    m.text = std::move(text);
    return m;
}

}  // namespace vx::control
