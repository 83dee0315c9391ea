// Tests of the engineering OIDs through the NDIS host: settings against
// what their queries and the device show, the configuration-image window
// writes and dump, the radio test and register OIDs with the register map's
// bound, the debug commands with an effect, the counter and list queries,
// short buffers and unknown codes, and the same OIDs inside the request
// tunnel. Registers are read back from the simulated device itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/oid/oid_engineering.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using oidtest::Le32;
using oidtest::OidRig;
using oidtest::ReadLe32;

using Bytes = std::vector<std::uint8_t>;

std::uint16_t ReadLe16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// An OID_ENG_CONFIG buffer: count, sub-command, u16 arguments, padded.
Bytes Config(std::uint16_t sub, std::vector<std::uint16_t> args = {}, std::size_t size = 0) {
    Bytes b{0, 0, static_cast<std::uint8_t>(sub), static_cast<std::uint8_t>(sub >> 8)};
    for (std::uint16_t v : args) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    if (b.size() < size) b.resize(size, 0);
    if (b.size() < 6 && size == 0) b.resize(6, 0);
    return b;
}

// An OID_ENG_RADIO_TEST buffer: code and three arguments.
Bytes Radio(std::uint16_t code, std::uint16_t a1 = 0, std::uint16_t a2 = 0, std::uint16_t a3 = 0) {
    Bytes b;
    for (std::uint16_t v : {code, a1, a2, a3}) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return b;
}

// A debug command: command word with bit 15, value, padded to `size`.
Bytes Debug(std::uint32_t command, std::uint32_t value = 0, std::size_t size = 8, bool commandBit = true) {
    Bytes b = Le32(commandBit ? (command | 0x8000) : command);
    const Bytes v = Le32(value);
    b.insert(b.end(), v.begin(), v.end());
    b.resize(size, 0);
    return b;
}

Bytes Pair(std::uint32_t a, std::uint32_t b) {
    Bytes x = Le32(a);
    const Bytes y = Le32(b);
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// The request tunnel's buffer carrying `inner`.
Bytes Tunnel(bool isSet, NDIS_OID oid, const Bytes& inner) {
    Bytes b = Le32(isSet ? 1 : 0);
    for (std::uint32_t v : {static_cast<std::uint32_t>(oid), 0u, static_cast<std::uint32_t>(inner.size()), 0u, 0u}) {
        const Bytes w = Le32(v);
        b.insert(b.end(), w.begin(), w.end());
    }
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

class Engineering : public ::testing::Test {
public:
    OidRig rig;
    AdapterContext* a() { return rig.a(); }
    std::uint32_t reg(std::uint16_t r) { return rig.device->registerValue(r); }
    std::uint16_t configAnswer(std::uint16_t sub) {
        auto q = rig.query(OID_ENG_CONFIG, Config(sub, {}, 40));
        EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS) << std::hex << sub;
        return ReadLe16(q.buffer, 4);
    }
};

TEST_F(Engineering, SettingsAreAnsweredByTheirQueries) {
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    const std::uint16_t mode = configAnswer(0xFC00);
    struct Case {
        std::uint16_t sub;
        std::uint16_t value;
        std::uint16_t answer;
    };
    const Case cases[] = {
        {0xFC00, 3, 3},          {0xFC00, 2, 3},  // 2 and 4 are no modes here: unchanged
        {0xFC00, 4, 3},          {0xFC82, 2347, 2346}, {0xFC83, 500, 500},
        {0xFC0A, 4, 4},          {0xFC36, 1, 0x100},   {0xFC7F, 0x1234, 0x1234},
        {0xFC7F, 0, 0},          {0xFC84, 8, 8},       {0xFC84, 6, 8},  // no one-bit mask: rate kept
        {0xFC84, 15, 15},        {0xFCB0, 2, 2},       {0xFCB5, 0x77, 0x77},
        {0xFCB6, 0x30, 0x30},    {0xFC23, 2, 2},       {0xFC09, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sub << " " << c.value);
        auto s = rig.set(OID_ENG_CONFIG, Config(c.sub, {c.value}));
        EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(s.bytesDone, 6u);
        EXPECT_EQ(configAnswer(c.sub), c.answer);
    }
    EXPECT_NE(mode, 3);
    EXPECT_EQ(a()->ForceIdle, 1);              // 0xFC0A with 4
    EXPECT_EQ(a()->LowTrafficThreshold, 20000u);
    EXPECT_EQ(a()->FixedTxRate, 0);            // 0xFC84 with 15 last
    EXPECT_EQ(a()->TxRateIndex, a()->MaxRateIndex);
    EXPECT_EQ(a()->AtimWindow, 5);             // 0xFC09 with 1

    // The fixed rate, seen through the same answer as the 802.11 rate code.
    rig.set(OID_ENG_CONFIG, Config(0xFC84, {3}));
    EXPECT_EQ(a()->FixedTxRate, 1);
    EXPECT_EQ(configAnswer(0xFD44), 2);  // mask 3 is rate index 1

    // The calibration table goes out as it came in.
    rig.set(OID_ENG_CONFIG, Config(0xFC37, {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E}));
    auto cal = rig.query(OID_ENG_CONFIG, Config(0xFC37, {}, 18));
    for (int k = 0; k < 7; ++k) EXPECT_EQ(ReadLe16(cal.buffer, 4 + 2 * k), 0x0102 + 0x0202 * k) << k;
}

TEST_F(Engineering, SsidTextIsBoundedToThirtyTwoBytes) {
    // Unterminated text filling the buffer: 32 bytes are taken, nothing past.
    Bytes b = Config(0xFC02, {}, 6);
    b.resize(6 + 40, 'x');
    EXPECT_EQ(rig.set(OID_ENG_CONFIG, b).status, NDIS_STATUS_SUCCESS);
    auto q = rig.query(OID_ENG_CONFIG, Config(0xFC02, {}, 38));
    EXPECT_EQ(ReadLe16(q.buffer, 4), 32);
    EXPECT_EQ(std::string(q.buffer.begin() + 6, q.buffer.begin() + 38), std::string(32, 'x'));

    // A terminated one, and text cut by the end of the buffer.
    Bytes t = Config(0xFC02, {}, 6);
    for (char c : std::string("lab\0zz", 6)) t.push_back(static_cast<std::uint8_t>(c));
    rig.set(OID_ENG_CONFIG, t);
    EXPECT_EQ(configAnswer(0xFC04), 3);
    Bytes cut = Config(0xFC02, {}, 6);
    cut.push_back('q');
    rig.set(OID_ENG_CONFIG, cut);
    EXPECT_EQ(configAnswer(0xFD41), 1);
    // The answer needs its 38 bytes.
    auto shortAnswer = rig.query(OID_ENG_CONFIG, Config(0xFC02, {}, 37));
    EXPECT_EQ(shortAnswer.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortAnswer.bytesNeeded, 38u);
}

TEST_F(Engineering, ConfigurationImageWindowWritesAndDump) {
    // Bytes come from the low byte of each u16 argument.
    rig.set(OID_ENG_CONFIG, Config(0xFFF0));
    rig.set(OID_ENG_CONFIG, Config(0xFFFB, {0x102, 0x134, 0x156, 0x178, 0x19A, 0x1BC}));
    EXPECT_EQ(reg(0x908), 0x78563402u);
    EXPECT_EQ(reg(0x90C) & 0xFFFF, 0xBC9Au);
    const std::uint32_t before930 = reg(0x930);
    rig.set(OID_ENG_CONFIG, Config(0xFFF7, {0xAB, 0xCD}));
    EXPECT_EQ(reg(0x930), (0xCDABu << 16) | (before930 & 0xFFFF));
    rig.set(OID_ENG_CONFIG, Config(0xFFFC));

    // The dump: every window register split into bytes, one per word.
    auto dump = rig.query(OID_ENG_CONFIG, Config(0xFFFD, {}, 516));
    ASSERT_EQ(dump.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe16(dump.buffer, 0), 256);
    for (int r = 0; r < 64; ++r) {
        const std::uint32_t v = reg(static_cast<std::uint16_t>(0x900 + 4 * r));
        for (int k = 0; k < 4; ++k) ASSERT_EQ(ReadLe16(dump.buffer, 4 + 2 * (4 * r + k)), (v >> (8 * k)) & 0xFF) << r;
    }
}

TEST_F(Engineering, UnknownSubCommandsAndShortBuffers) {
    struct Case {
        bool isSet;
        Bytes buffer;
        NDIS_STATUS status;
        ULONG needed;
    };
    const Case cases[] = {
        {true, Config(0xFCB7, {1}), NDIS_STATUS_NOT_SUPPORTED, 0},
        {true, Config(0xFFF1, {1}), NDIS_STATUS_NOT_SUPPORTED, 0},
        {true, Config(0xFFFD, {1}), NDIS_STATUS_NOT_SUPPORTED, 0},  // a query only
        {false, Config(0xFC01, {}, 8), NDIS_STATUS_NOT_SUPPORTED, 0},
        {true, Bytes{0, 0, 0x00, 0xFC}, NDIS_STATUS_INVALID_LENGTH, 6},        // no argument
        {true, Config(0xFFFA, {1, 2}), NDIS_STATUS_INVALID_LENGTH, 64},      // 30 arguments read
        {false, Config(0xFFFD, {}, 515), NDIS_STATUS_BUFFER_TOO_SHORT, 516},
        {false, Config(0xFFFE, {}, 23), NDIS_STATUS_BUFFER_TOO_SHORT, 24},
        {false, Bytes{0, 0}, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << ReadLe16(c.buffer.size() >= 4 ? c.buffer : Bytes(4), 2));
        auto r = c.isSet ? rig.set(OID_ENG_CONFIG, c.buffer) : rig.query(OID_ENG_CONFIG, c.buffer);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        EXPECT_EQ(r.bytesDone, 0u);
        if (!c.isSet) {
            EXPECT_EQ(r.buffer, c.buffer);  // nothing written
        }
    }
}

TEST_F(Engineering, TestCountersClearTheStatistics) {
    a()->TxFailedCount = 7;
    a()->HwStatCounters[1] = 0x1234;  // 0x6A4
    auto q = rig.query(OID_ENG_CONFIG, Config(0xFFFE, {}, 24));
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe16(q.buffer, 4), 0x1234);
    EXPECT_EQ(ReadLe16(q.buffer, 20), 0);  // counting off
    EXPECT_EQ(ReadLe16(q.buffer, 22), 0);
    EXPECT_EQ(a()->TxFailedCount, 0u);
}

TEST_F(Engineering, RadioTestRegistersStayInsideTheMap) {
    struct Case {
        Bytes buffer;
        NDIS_STATUS status;
        std::uint16_t reg;     // 0: none to look at
        std::uint32_t value;
    };
    const Case cases[] = {
        {Radio(51, 0x180, 0x5678, 0x1234), NDIS_STATUS_SUCCESS, 0x180, 0x12345678},
        {Radio(49, 8, 0x77), NDIS_STATUS_SUCCESS, 0x20, 0x77},       // 8 names register 0x20
        {Radio(49, 0x1A0, 0x66), NDIS_STATUS_SUCCESS, 0x340, 0x66},  // others twice the number
        {Radio(49, 0x900, 1), NDIS_STATUS_INVALID_DATA, 0, 0},       // 0x1200: past the map
        {Radio(51, 0x1000, 1), NDIS_STATUS_INVALID_DATA, 0, 0},
        {Radio(70), NDIS_STATUS_SUCCESS, 0, 0},
        {Radio(99), NDIS_STATUS_NOT_SUPPORTED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ReadLe16(c.buffer, 0));
        auto s = rig.set(OID_ENG_RADIO_TEST, c.buffer);
        EXPECT_EQ(s.status, c.status);
        if (c.reg) {
            EXPECT_EQ(reg(c.reg), c.value);
        }
    }
    auto read = rig.query(OID_ENG_RADIO_TEST, Radio(50, 0x180));
    EXPECT_EQ(ReadLe16(read.buffer, 2), 0x5678);
    EXPECT_EQ(ReadLe16(read.buffer, 4), 0x1234);
    EXPECT_EQ(rig.query(OID_ENG_RADIO_TEST, Radio(50, 0x180, 1)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(rig.set(OID_ENG_RADIO_TEST, Bytes(6)).status, NDIS_STATUS_INVALID_LENGTH);

    // A transmit test mode ends with 0x464 = 5 once 0x6C8 reports idle, and
    // gives up (0x464 back to 0) when it never does.
    EXPECT_EQ(rig.set(OID_ENG_RADIO_TEST, Radio(64, 1, 1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(0x464), 5u);
    EXPECT_EQ(reg(0x24) & 0x18, 0x18u);
    rig.device->injectFault("test_busy_forever");
    EXPECT_EQ(rig.set(OID_ENG_RADIO_TEST, Radio(64, 1, 2)).status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(reg(0x464), 0u);
}

TEST_F(Engineering, RegisterOidsWriteTheMacMapOrADeviceWord) {
    EXPECT_EQ(rig.set(OID_ENG_REGISTER, Pair(0x180, 0xCAFEF00D)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(0x180), 0xCAFEF00Du);
    auto q = rig.query(OID_ENG_REGISTER_READ, Le32(0x180));
    EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.bytesDone, 4u);
    EXPECT_EQ(ReadLe32(q.buffer), 0xCAFEF00Du);
    // A device word: the value is the address's upper half.
    EXPECT_EQ(rig.set(OID_ENG_REGISTER, Pair(0x00AB8E10, 0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0x8E10), 0x00AB);
    // Bits 12-15 clear but the address past the MAC map: refused.
    EXPECT_EQ(rig.set(OID_ENG_REGISTER, Pair(0x00010180, 1)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(reg(0x180), 0xCAFEF00Du);
    EXPECT_EQ(rig.query(OID_ENG_REGISTER_READ, Le32(0x00010180)).status, NDIS_STATUS_INVALID_DATA);
    auto shortRead = rig.query(OID_ENG_REGISTER_READ, Bytes(3));
    EXPECT_EQ(shortRead.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortRead.bytesNeeded, 4u);
    EXPECT_EQ(rig.set(OID_ENG_REGISTER, Bytes(7)).status, NDIS_STATUS_INVALID_LENGTH);

    // Radio ownership.
    rig.set(OID_ENG_RADIO_OWNED, Le32(5));
    EXPECT_EQ(a()->RadioOwnerMode, 1u);
    rig.set(OID_ENG_RADIO_OWNED, Le32(0));
    EXPECT_EQ(a()->RadioOwnerMode, 0u);

    // The upload: length - 7 bytes from offset 6; fewer than 7 refused.
    auto tiny = rig.set(OID_ENG_UPLOAD_BLOCK, Bytes(6));
    EXPECT_EQ(tiny.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(tiny.bytesNeeded, 7u);
}

TEST_F(Engineering, DebugCommandsWithAnEffect) {
    struct Case {
        std::uint32_t command;
        std::uint32_t value;
        std::function<bool(Engineering&)> effect;
    };
    const Case cases[] = {
        {0x1180, 0x4321, [](Engineering& t) { return t.reg(0x180) == 0x4321; }},
        {0x903, 0x85, [](Engineering& t) { return t.a()->TxRateIndex == 5 && t.a()->FixedTxRate == 1 && t.reg(0x78) == 0x49; }},
        {0x889, 1, [](Engineering& t) { return (t.a()->TestTrafficFlags & 0x08) != 0; }},
        {0x887, 5000, [](Engineering& t) { return t.a()->TestFrameLength == 1500 && (t.a()->TestTrafficFlags & 0x04); }},
        {0x887, 4059, [](Engineering& t) { return t.a()->TestFrameLength == 1500; }},
        {0x887, 1200, [](Engineering& t) { return t.a()->TestFrameLength == 1200 && t.reg(0xBC) == 0x18; }},
        {0x88C, 300, [](Engineering& t) { return t.a()->SweepEndLength == 300; }},
        {0x88D, 250, [](Engineering& t) { return t.a()->SweepPauseMicroseconds == 250; }},
        {0xA0C, 1, [](Engineering& t) { return t.reg(0x674) == 1 && (t.a()->TestTrafficFlags & 0x10); }},
        {0xA0C, 0, [](Engineering& t) { return t.reg(0x674) == 0 && !(t.a()->TestTrafficFlags & 0x10); }},
        {0x740, 3, [](Engineering& t) { return t.a()->DtimPeriod == 3; }},
        {0xA3F, 0x1234, [](Engineering& t) { return t.a()->ERThresholdAt48M == 0x1234; }},
        {0x912, 0x44332211, [](Engineering& t) { return t.a()->EngDebug.SpareBytes[0] == 0x11 && t.a()->EngDebug.SpareBytes[3] == 0x44; }},
        {0x11, 1, [](Engineering& t) { return t.a()->RadioOwnerMode == 1; }},
        {0x11, 0, [](Engineering& t) { return t.a()->RadioOwnerMode == 0; }},
        {0xA2F, 4, [](Engineering& t) { return t.a()->TxPowerBackoff == 4 && t.a()->TxPowerOffset == 0; }},
        // Seen through another OID: the thresholds the settings OID answers.
        {0x901, 1000, [](Engineering& t) { return t.configAnswer(0xFC82) == 1000; }},
        {0x908, 700, [](Engineering& t) { return t.configAnswer(0xFC83) == 700; }},
        {0x7FFF, 1, [](Engineering&) { return true; }},  // unknown: success, nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command << " " << c.value);
        auto s = rig.set(OID_ENG_DEBUG_COMMAND, Debug(c.command, c.value));
        EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(s.bytesDone, 8u);
        EXPECT_TRUE(c.effect(*this));
    }

    // Bit 15 clear: nothing is done.
    a()->DtimPeriod = 1;
    EXPECT_EQ(rig.set(OID_ENG_DEBUG_COMMAND, Debug(0x740, 9, 8, false)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->DtimPeriod, 1);
    // Register access off and on again.
    rig.set(OID_ENG_DEBUG_COMMAND, Debug(0xA2D));
    EXPECT_EQ(a()->RegisterAccessEnabled, 0);
    rig.set(OID_ENG_DEBUG_COMMAND, Debug(0xA2E));
    EXPECT_EQ(a()->RegisterAccessEnabled, 1);
    EXPECT_EQ(rig.set(OID_ENG_DEBUG_COMMAND, Bytes(7)).status, NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(Engineering, DebugAnswersNeedTheirBuffers) {
    a()->TransferRestarts = 3;
    auto restarts = rig.set(OID_ENG_DEBUG_COMMAND, Debug(0x90D, 0, 36));
    EXPECT_EQ(restarts.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(restarts.buffer, 8), 6u);
    EXPECT_EQ(ReadLe32(restarts.buffer, 32), 3u);

    rig.set(OID_ENG_REGISTER, Pair(0x32C, 0x5A5A));
    Bytes dumpRequest = Debug(0xA12, 0, 828);
    dumpRequest[8] = 10;  // the count grows from what the caller put there
    auto dump = rig.set(OID_ENG_DEBUG_COMMAND, dumpRequest);
    EXPECT_EQ(dump.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(dump.buffer, 8), 10u + 204u);
    EXPECT_EQ(ReadLe32(dump.buffer, 12 + 0x32C), 0x5A5Au);

    struct Case {
        std::uint32_t command;
        std::size_t size;
        ULONG needed;
    };
    for (const Case& c : {Case{0x90D, 35, 36}, Case{0xA12, 827, 828}}) {
        const Bytes request = Debug(c.command, 0, c.size);
        auto r = rig.set(OID_ENG_DEBUG_COMMAND, request);
        EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        EXPECT_EQ(r.buffer, request);
    }
}

TEST_F(Engineering, CountersAndListAnswersNeedTheirBuffers) {
    struct Case {
        NDIS_OID oid;
        ULONG needed;
        NDIS_STATUS refusal;
    };
    const Case cases[] = {
        {OID_ENG_COUNTERS, 168, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_ENG_HW_COUNTERS, 136, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_ENG_AP_MODE, 4, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_ENG_MAC_FILTER_MODE, 4, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_ENG_BSS_QUALITY, 1, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_ENG_BSS_SIGNAL, 1, NDIS_STATUS_BUFFER_TOO_SHORT},
        {OID_ENG_BSS_LIST, 4, NDIS_STATUS_INVALID_LENGTH},
    };
    a()->ScanListCount = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        auto shortOne = rig.query(c.oid, c.needed - 1);
        EXPECT_EQ(shortOne.status, c.refusal);
        EXPECT_EQ(shortOne.bytesNeeded, c.needed);
        EXPECT_EQ(shortOne.buffer, Bytes(c.needed - 1, 0));
        auto whole = rig.query(c.oid, c.needed);
        EXPECT_EQ(whole.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(whole.bytesDone, c.needed);
    }

    // The statistics reset, seen in the counter dump.
    a()->TxUnicastFrames = 5;
    a()->RxCckFrames = 6;
    a()->HwStatCounters[6] = 7;  // retries
    auto before = rig.query(OID_ENG_COUNTERS, 168);
    EXPECT_EQ(ReadLe32(before.buffer, 0), 5u);
    EXPECT_EQ(ReadLe32(before.buffer, 5 * 8), 6u);
    EXPECT_EQ(ReadLe32(before.buffer, 7 * 8), 7u);
    EXPECT_EQ(rig.set(OID_ENG_CLEAR_STATISTICS, Le32(0)).status, NDIS_STATUS_SUCCESS);
    auto after = rig.query(OID_ENG_COUNTERS, 168);
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20}) EXPECT_EQ(ReadLe32(after.buffer, 8 * i), 0u) << i;

    // The access-point mode and the MAC filter.
    a()->OperatingMode = 4;
    EXPECT_EQ(ReadLe32(rig.query(OID_ENG_AP_MODE, 4).buffer), 1u);
    a()->OperatingMode = 1;
    EXPECT_EQ(ReadLe32(rig.query(OID_ENG_AP_MODE, 4).buffer), 0u);
    std::memset(a()->Ap.FilterTable, 0xEE, sizeof a()->Ap.FilterTable);
    auto filter = rig.query(OID_ENG_MAC_FILTER, 500);
    EXPECT_EQ(filter.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(filter.buffer[191], 0xEE);
    EXPECT_EQ(filter.buffer[192], 0);
}

TEST_F(Engineering, BssListInThePlainForm) {
    struct Entry {
        std::uint8_t last;  // last BSSID byte
        std::uint8_t channel;
        ULONG type;
        std::uint16_t capability;
        ULONG ds;
    };
    const Entry entries[] = {
        {1, 14, 3, 0x01, 2484000}, {2, 1, 3, 0x12, 2412000}, {1, 6, 3, 0x01, 0},  // repeat of the first
        {3, 36, 2, 0x01, 5180000}, {4, 184, 2, 0x02, 4920000},
    };
    // The threads that scan and age the list are ended first (debug
    // commands 0xB and 0xC), so the entries below stay as written.
    rig.set(OID_ENG_DEBUG_COMMAND, Debug(0xB));
    rig.set(OID_ENG_DEBUG_COMMAND, Debug(0xC));
    AdapterContext* ad = a();
    std::memset(ad->ScanList, 0, sizeof(BssEntry) * 5);
    for (std::size_t i = 0; i < 5; ++i) {
        BssEntry& e = ad->ScanList[i];
        const std::uint8_t mac[6] = {2, 0, 0, 0, 0, entries[i].last};
        std::memcpy(e.Bssid, mac, 6);
        e.Channel = entries[i].channel;
        e.NetworkType = entries[i].type;
        e.Capability = entries[i].capability;
        e.Ssid[1] = 3;
        std::memcpy(e.Ssid + 2, "net", 3);
        e.Signal = static_cast<UCHAR>(40 + i);
        e.Rates[1] = 10;  // only 8 are taken
        for (int k = 0; k < 10; ++k) e.Rates[2 + k] = static_cast<UCHAR>(0x80 + k);
    }
    ad->ScanListCount = 5;
    ad->JoinedEntryIndex = 0xFF;

    // Room for all five is needed, even though one is a repeat.
    auto tight = rig.query(OID_ENG_BSS_LIST, 5 * 104 + 3);
    EXPECT_EQ(tight.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(tight.bytesNeeded, 5u * 104 + 4);

    Bytes buffer(5 * 104 + 4, 0xA5);
    auto q = rig.query(OID_ENG_BSS_LIST, buffer);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(q.buffer, 0), 4u);
    EXPECT_EQ(q.bytesDone, 4u * 104 + 4);
    std::size_t item = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == 2) continue;
        SCOPED_TRACE(i);
        const std::size_t p = 4 + 104 * item++;
        EXPECT_EQ(ReadLe32(q.buffer, p), 104u);
        EXPECT_EQ(q.buffer[p + 9], entries[i].last);
        EXPECT_EQ(ReadLe32(q.buffer, p + 12), 3u);
        EXPECT_EQ(ReadLe32(q.buffer, p + 48), entries[i].capability & 0x10u);
        EXPECT_EQ(ReadLe32(q.buffer, p + 72), entries[i].ds);
        EXPECT_EQ(ReadLe32(q.buffer, p + 92), (entries[i].capability & 1) ? 1u : 0u);
        EXPECT_EQ(q.buffer[p + 103], 0x87);
        EXPECT_EQ(q.buffer[p + 10], 0xA5);  // reserved bytes left alone
    }

    // No current BSS: the signal bytes answer 0; with one, its bytes.
    EXPECT_EQ(rig.query(OID_ENG_BSS_SIGNAL, 1).buffer[0], 0);
    ad->JoinedEntryIndex = 1;
    ad->ScanList[1].Quality = 77;
    EXPECT_EQ(rig.query(OID_ENG_BSS_SIGNAL, 1).buffer[0], 41);
    EXPECT_EQ(rig.query(OID_ENG_BSS_QUALITY, 1).buffer[0], 77);
}

TEST_F(Engineering, TheSameOidsInsideTheTunnel) {
    // A set carried inside a query: the register write lands in the device.
    auto s = rig.query(OID_MRD_NT4_NDIS_REQUEST, Tunnel(true, OID_ENG_REGISTER, Pair(0x180, 0x1357)));
    EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(0x180), 0x1357u);
    auto q = rig.query(OID_MRD_NT4_NDIS_REQUEST, Tunnel(false, OID_ENG_REGISTER_READ, Le32(0x180)));
    EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(q.buffer, 16), 4u);
    EXPECT_EQ(ReadLe32(q.buffer, 24), 0x1357u);
    auto d = rig.query(OID_MRD_NT4_NDIS_REQUEST, Tunnel(true, OID_ENG_DEBUG_COMMAND, Debug(0x740, 4)));
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->DtimPeriod, 4);
    // Refusals come back through the tunnel as they are.
    auto bad = rig.query(OID_MRD_NT4_NDIS_REQUEST, Tunnel(true, OID_ENG_REGISTER, Pair(0x10180, 1)));
    EXPECT_EQ(bad.status, NDIS_STATUS_INVALID_DATA);
    auto shortInner = rig.query(OID_MRD_NT4_NDIS_REQUEST, Tunnel(false, OID_ENG_COUNTERS, Bytes(100)));
    EXPECT_EQ(shortInner.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(ReadLe32(shortInner.buffer, 20), 168u);
    auto unknown = rig.query(OID_MRD_NT4_NDIS_REQUEST, Tunnel(true, OID_ENG_CONFIG, Config(0xFCB7, {1})));
    EXPECT_EQ(unknown.status, NDIS_STATUS_NOT_SUPPORTED);
}

// Debug commands 0xB and 0xC end the two threads; the halt that follows
// finds them ended and frees everything (the leak check runs at exit).
TEST(EngineeringThreads, EndedThreadsThenACleanHalt) {
    OidRig rig;
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rig.set(OID_ENG_DEBUG_COMMAND, Debug(0xB)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rig.a()->HousekeepingThreadHandle, nullptr);
    EXPECT_NE(rig.a()->MlmeThreadHandle, nullptr);
    EXPECT_EQ(rig.set(OID_ENG_DEBUG_COMMAND, Debug(0xC)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rig.a()->MlmeThreadHandle, nullptr);
    // Requests still run without the threads.
    EXPECT_EQ(rig.query(OID_ENG_AP_MODE, 4).status, NDIS_STATUS_SUCCESS);
}

}  // namespace
