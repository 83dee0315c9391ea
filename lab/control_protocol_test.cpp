// The control protocol's codec: every message survives a round trip, a
// message split anywhere is incomplete until its last byte, and bytes that
// can never make a valid message are refused with a reason.
#include "lab/control_protocol.h"

#include <gtest/gtest.h>

namespace vx::control {
namespace {

// Checks the codec from both ends: messages built as structs go through encode and back through
// parseMessage, while illegal ones are put together byte by byte. The two byte builders write the
// layout themselves instead of calling encode, which would throw on some of the bad values and
// cannot set the reserved field. That also pins the byte order down independently of the code
// under test. The tests share no state and can run in any order.
std::vector<std::uint8_t> header(std::uint32_t length, std::uint16_t type, std::uint16_t reserved = 0) {
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    b.push_back(static_cast<std::uint8_t>(type));
    b.push_back(static_cast<std::uint8_t>(type >> 8));
    b.push_back(static_cast<std::uint8_t>(reserved));
    b.push_back(static_cast<std::uint8_t>(reserved >> 8));
    for (int i = 0; i < 4; ++i) b.push_back(0x11);
    return b;
}

// The announced length matches the body, so a refusal comes from the type's own checks and not
// from the header. Three body bytes, for example, announce 15.
std::vector<std::uint8_t> withBody(std::uint16_t type, std::vector<std::uint8_t> body) {
    auto b = header(static_cast<std::uint32_t>(kHeaderBytes + body.size()), type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(ControlProtocol, MessagesSurviveARoundTripAndSplitsStayIncomplete) {
    std::vector<Message> all;
    all.push_back(makeQuery(7, 0x00010101, 1024, {1, 2, 3}));
    all.push_back(makeSet(8, 0x0D010102, std::vector<std::uint8_t>(36, 0x41)));
    // Each number in this Result is different, so two fields swapped between encode and the parser
    // would show up in the comparison.
    Message r;
    r.type = Type::Result;
    r.id = 9;
    r.kind = RequestKind::Set;
    r.oid = 0xFF220000;
    r.status = 0xC0010016;
    r.bytesDone = 3;
    r.bytesNeeded = 804;
    r.data = {9, 8, 7};
    all.push_back(r);
    Message h;
    h.type = Type::Hello;
    h.version = kProtocolVersion;
    h.flags = kHelloEngineering;
    h.text = "sta";
    all.push_back(h);
    Message st;
    st.type = Type::Status;
    st.status = 0x4001000B;
    st.on = true;
    all.push_back(st);
    Message sp;
    sp.type = Type::SubscribePackets;
    sp.etherType = 0x888E;
    all.push_back(sp);
    Message f;
    f.type = Type::Packet;
    f.data.assign(60, 0xAB);
    all.push_back(f);
    all.push_back(makeError(3, ErrorCode::Forbidden, "no"));

    for (const Message& m : all) {
        std::vector<std::uint8_t> bytes = encode(m);
        // Cuts run from 0 to one byte short of the whole. A cut inside the header has to give
        // Incomplete too, so the parser may not judge a field before it has all of its bytes.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut)
            ASSERT_EQ(parseMessage(std::span(bytes).first(cut)).state, Parsed::State::Incomplete)
                << "type " << static_cast<int>(m.type) << " cut at " << cut;
        bytes.push_back(0xEE);  // the start of the next message is left alone
        Parsed p = parseMessage(bytes);
        ASSERT_EQ(p.state, Parsed::State::Ok) << p.reason;
        // The added byte must not be counted, or a reader of the stream would lose the start of
        // the next message.
        EXPECT_EQ(p.consumed, bytes.size() - 1);
        const Message& d = p.message;
        // A field that the type does not carry stays at its default on both sides, so one list of
        // comparisons serves every message.
        EXPECT_EQ(d.type, m.type);
        EXPECT_EQ(d.id, m.id);
        EXPECT_EQ(d.oid, m.oid);
        EXPECT_EQ(d.length, m.length);
        EXPECT_EQ(d.status, m.status);
        EXPECT_EQ(d.bytesDone, m.bytesDone);
        EXPECT_EQ(d.bytesNeeded, m.bytesNeeded);
        EXPECT_EQ(d.on, m.on);
        EXPECT_EQ(d.etherType, m.etherType);
        EXPECT_EQ(d.text, m.text);
        EXPECT_EQ(d.data, m.data);
    }
}

TEST(ControlProtocol, TheLargestLegalMessageIsAResultWithAWholeBuffer) {
    Message r;
    r.type = Type::Result;
    r.data.assign(kMaxOidBuffer, 0x5A);
    Message st;
    st.type = Type::Status;
    st.data.assign(kMaxOidBuffer, 0x5A);
    Message q = makeQuery(1, 0x00010101, kMaxOidBuffer, std::vector<std::uint8_t>(kMaxOidBuffer, 1));
    Message s = makeSet(1, 0x00010101, std::vector<std::uint8_t>(kMaxOidBuffer, 1));
    // The limit the documentation gives for the length field.
    EXPECT_EQ(kMaxMessage, 65568u);
    EXPECT_EQ(encode(r).size(), kMaxMessage);
    for (const Message& m : {r, st, q, s}) {
        auto bytes = encode(m);
        // With a full buffer, a Query and a Status come to 12 + 8 + 65536 = 65556 bytes and a Set
        // to 65552; the Result's 20 bytes of fields make it the longest at 65568.
        EXPECT_LE(bytes.size(), kMaxMessage);
        EXPECT_EQ(parseMessage(bytes).state, Parsed::State::Ok) << static_cast<int>(m.type);
    }
}

TEST(ControlProtocol, BytesThatCanNeverBeAMessageAreRefused) {
    auto u32 = [](std::uint32_t v) {
        return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                         std::uint8_t(v >> 24)};
    };
    auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Most rows break one rule and keep the others, so that the intended check is the one that
    // answers. The result of kind 2 is padded to the full 20 bytes to get past the size check, and
    // the frames of 13 and 1515 bytes lie one outside each limit. The three bad lengths need no
    // more than their four bytes to be refused.
    const Case cases[] = {
        {"length below the header", {4, 0, 0, 0}},
        {"length above the limit", u32(static_cast<std::uint32_t>(kMaxMessage + 1))},
        {"length 0xFFFFFFFF", u32(0xFFFFFFFF)},
        {"unknown type", header(12, 0x0042)},
        {"reserved field set", header(12, 0x0001, 1)},
        {"query without its fields", withBody(0x0001, {1, 2, 3})},
        {"query input longer than its buffer", withBody(0x0001, cat(cat(u32(1), u32(2)), {1, 2, 3}))},
        {"query buffer above the limit", withBody(0x0001, cat(u32(1), u32(kMaxOidBuffer + 1)))},
        {"status subscription of 2", withBody(0x0003, u32(2))},
        {"packet subscription of a length", withBody(0x0004, {0x00, 0x05})},
        {"frame too short", withBody(0x0005, std::vector<std::uint8_t>(13, 0))},
        {"frame too long", withBody(0x0005, std::vector<std::uint8_t>(1515, 0))},
        {"acknowledgement with a body", withBody(0x0105, {1})},
        {"hello with a control character in the name", withBody(0x0101, {1, 0, 0, 0, 's', '\n'})},
        {"result of a third kind", withBody(0x0102, cat(u32(2), std::vector<std::uint8_t>(16, 0)))},
    };
    for (const Case& c : cases) {
        Parsed p = parseMessage(c.bytes);
        // A failed expectation does not end the loop, so one run reports each row that goes wrong.
        EXPECT_EQ(p.state, Parsed::State::Malformed) << c.what;
        EXPECT_FALSE(p.reason.empty()) << c.what;
    }
}

}  // namespace
}  // namespace vx::control
