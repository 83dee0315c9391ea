// Tests of the single-band RF front ends (types 4, 7, 11, 12, 13, 14 and
// 15) against the simulated adapter: the register commits and RF words the
// device received for full initialisations and channel changes, the batch
// opening and closing, the pauses between type 12's closing words, the
// channels a full initialisation leaves programmed, the transmit-test and
// configuration-word choices, the power-calibration copy, and channels
// outside the tables.
#include "driver/phy/rf_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/register_access.h"
#include "driver/core/usb_transport_test_support.h"
#include "sim/device/sim_adapter.h"

namespace {

using transport_test::TransportRig;
using vx::sim::RfWordSource;
using vx::sim::SimAdapter;
using vx::sim::TraceEntry;
using vx::sim::TraceKind;
using Seq = std::vector<std::string>;

// The format must take exactly one unsigned value, so lines with two values are joined from two
// calls. Output beyond 31 characters would be cut.
std::string Hex(const char* format, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// What the device saw, one line per event: "W rrr=v" for a register
// commit, "RF3 w" / "RFS w/n" / "RFR w" for a three-byte, serial or
// register RF word. The register-0x680 bracket is left out (the device
// checks it and reports a misplaced one as a violation).
Seq Observed(const SimAdapter& device) {
    Seq seen;
    for (const TraceEntry& e : device.trace()) {
        // A commit is handled here and then dropped by the next check, which lets only RF words
        // through to the switch.
        if (e.kind == TraceKind::Commit && e.address != 0x680)
            seen.push_back(Hex("W %03X", e.address) + Hex("=%X", e.value));
        if (e.kind != TraceKind::RfWord) continue;
        switch (static_cast<RfWordSource>(e.address)) {
        case RfWordSource::ThreeByte:
            seen.push_back(Hex("RF3 %06X", e.value));
            break;
        case RfWordSource::Serial:
            // The extra field is the word's bit count, so a serial word sent with the wrong width
            // also fails the comparison.
            seen.push_back(Hex("RFS %06X", e.value) + Hex("/%u", e.extra));
            break;
        case RfWordSource::Register:
            seen.push_back(Hex("RFR %X", e.value));
            break;
        }
    }
    return seen;
}

// Where two sequences part: the index and a few lines of each from there.
std::string FirstDifference(const Seq& seen, const Seq& expected) {
    // The index stops at the end of the shorter sequence, so if one is a prefix of the other, its
    // own list prints empty and the other shows the surplus lines.
    std::size_t i = 0;
    while (i < seen.size() && i < expected.size() && seen[i] == expected[i]) ++i;
    std::string text = "first difference at " + std::to_string(i) + " of " + std::to_string(seen.size()) + "/" +
                       std::to_string(expected.size()) + "\n  seen:";
    for (std::size_t j = i; j < seen.size() && j < i + 6; ++j) text += " [" + seen[j] + "]";
    text += "\n  expected:";
    for (std::size_t j = i; j < expected.size() && j < i + 6; ++j) text += " [" + expected[j] + "]";
    return text;
}

// Expected sequences, built from the register:value lists and words as the
// device must see them.
struct Expect {
    Seq s;
    // Each pair is parsed as hexadecimal and printed again in the form the trace uses: the
    // register padded to three digits, the value unpadded. So "0C0:00" becomes "W 0C0=0".
    Expect& writes(const std::string& list) {
        std::istringstream in(list);
        std::string pair;
        while (in >> pair) {
            unsigned reg = std::stoul(pair.substr(0, pair.find(':')), nullptr, 16);
            unsigned value = std::stoul(pair.substr(pair.find(':') + 1), nullptr, 16);
            s.push_back(Hex("W %03X", reg) + Hex("=%X", value));
        }
        return *this;
    }
    // A word yields four lines, the RF word coming right after the low byte's commit. 0x09EFC0
    // gives "W 3D0=9", "W 3CC=EF", "W 3C8=C0" and "RF3 09EFC0".
    Expect& threeByte(std::initializer_list<unsigned> words) {
        for (unsigned w : words) {
            s.push_back(Hex("W 3D0=%X", (w >> 16) & 0xFF));
            s.push_back(Hex("W 3CC=%X", (w >> 8) & 0xFF));
            s.push_back(Hex("W 3C8=%X", w & 0xFF));
            s.push_back(Hex("RF3 %06X", w));
        }
        return *this;
    }
    // Serial words show up without any register commit, so each is one line. The default width is
    // 24 bits; type 14 passes 18.
    Expect& serial(std::initializer_list<unsigned> words, unsigned bits = 24) {
        for (unsigned w : words) s.push_back(Hex("RFS %06X", w) + Hex("/%u", bits));
        return *this;
    }
    // The whole word is committed to register 0x444 at once and the RF word follows it, so the
    // order of the two lines matters.
    Expect& registerWords(std::initializer_list<unsigned> words) {
        for (unsigned w : words) {
            s.push_back(Hex("W 444=%X", w));
            s.push_back(Hex("RFR %X", w));
        }
        return *this;
    }
};

// The device as the driver's USB layer sees it, with the clock time of
// every command transfer recorded as it arrives.
class StampedDevice : public vx::usb::UsbDevice {
public:
    explicit StampedDevice(const vx::sim::DeviceProfile& profile) : sim(std::make_shared<SimAdapter>(profile)) {}
    std::shared_ptr<SimAdapter> sim;
    // Null until the rig sets it, since the device is built before the clock it borrows; a command
    // arriving earlier would be stamped 0.
    vx::Clock* clock = nullptr;

    struct Command {
        vx::Nanos time;
        std::vector<std::uint8_t> bytes;
    };
    // Returns a copy made under the lock, so a test can walk the list while further transfers are
    // still being appended.
    std::vector<Command> commands() {
        std::lock_guard<std::mutex> g(m_);
        return commands_;
    }

    vx::usb::ControlResult control(const vx::usb::SetupPacket& setup, std::span<std::uint8_t> data) override {
        return sim->control(setup, data);
    }
    void transfer(vx::usb::TransferRef t) override {
        // Only outgoing transfers on the command endpoint are recorded. The bytes are copied
        // before the transfer is handed on, because the move below gives it away.
        if (!t->in() && t->endpoint() == transport_test::kCommandEndpoint) {
            std::lock_guard<std::mutex> g(m_);
            commands_.push_back({clock ? clock->now() : 0, {t->outData().begin(), t->outData().end()}});
        }
        // Forwarded after the lock's scope has ended, so the simulated device never runs with the
        // command list locked.
        sim->transfer(std::move(t));
    }
    void abort(std::uint8_t endpoint) override { sim->abort(endpoint); }
    void removed() override { sim->removed(); }

private:
    std::mutex m_;
    std::vector<Command> commands_;
};

// An adapter record started against a simulated adapter of `rfType`, the
// register gate open, 2.4 GHz, the serial width the dispatcher would set.
struct RfRig {
    explicit RfRig(int rfType) : stamped(std::make_shared<StampedDevice>(Profile(rfType))), t(stamped) {
        // Set before the start so that start-up commands are stamped too.
        stamped->clock = &t.rig.clock;
        // A non-fatal check, because googletest's fatal ones return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        a = t.adapter.get();
        a->RfType = static_cast<ULONG>(rfType);
        a->RfSerialWidth = rfType == 14 ? 18 : 24;
        a->BandMode = 3;
        // Start-up leaves its own commits in the trace; clearing them lets a test compare the
        // whole trace with its expected sequence.
        device().clearTrace();
    }
    static vx::sim::DeviceProfile Profile(int rfType) {
        vx::sim::DeviceProfile p;
        p.rfType = rfType;
        return p;
    }
    SimAdapter& device() { return *stamped->sim; }
    Seq seen() { return Observed(device()); }

    // Declared before the transport rig because members are built in declaration order and the rig
    // is constructed from this pointer.
    std::shared_ptr<StampedDevice> stamped;
    TransportRig t;
    AdapterContext* a = nullptr;
};

// A channelOnly of 0 runs the full initialisation and 1 the channel change. The function returns
// void because FAIL needs that; an unknown type records a failure but does not end the calling
// test.
void Program(AdapterContext* a, int type, ULONG channel, UCHAR channelOnly) {
    switch (type) {
    case 4: Rf_ProgramRfType4(a, channel, channelOnly); break;
    case 7: Rf_ProgramRfType7(a, channel, channelOnly); break;
    case 11: Rf_ProgramRfType11(a, channel, channelOnly); break;
    case 12: Rf_ProgramRfType12(a, channel, channelOnly); break;
    case 13: Rf_ProgramRfType13(a, channel, channelOnly); break;
    case 14: Rf_ProgramRfType14(a, channel, channelOnly); break;
    case 15: Rf_ProgramRfType15(a, channel, channelOnly); break;
    default: FAIL() << "no routine for type " << type;
    }
}

// ---- the lists of the full initialisations ---------------------------------

const char* const kType12Baseband =
    "028:89 03C:20 044:2B 05C:40 060:20 068:93 070:3E 074:00 084:28 088:30 08C:3E 0A4:24 0B0:32 0B8:99 "
    "0BC:1E 0C0:00 0C4:00 0CC:01 0D0:80 0D4:7E 104:00 108:00 10C:00 110:00 114:28 13C:58 140:30 144:30 "
    "15C:0A 164:04 16C:00 170:0A 188:8D 18C:00 194:13 198:27 1A8:24 1AC:2A 1B4:13 1B8:1F 1BC:1F 1C0:1F "
    "1C4:27 1C8:27 1CC:26 1D0:24 1D4:FA 1D8:FA 1DC:10 1E0:4F 1E4:6C 1E8:FC 1EC:57 1F4:AD 1F8:6C 1FC:03 "
    "224:50 228:A8 240:AC 258:0D";

// Type 4 shares type 12's list except for registers 0x0C0 and 0x0C4. Both texts are 13 characters
// long. If the pairs were ever edited out of the shared list, find would return npos and replace
// would throw, so the mismatch could not pass unnoticed.
std::string Type4Baseband() {
    std::string s = kType12Baseband;
    s.replace(s.find("0C0:00 0C4:00"), 13, "0C0:06 0C4:F9");
    return s;
}

const char* const kType15Baseband =
    "008:26 028:99 03C:3E 044:2D 050:8C 05C:40 060:12 068:11 06C:04 070:3F 074:00 088:2E 08C:4C 0A4:28 "
    "100:C0 1C4:F0 1DC:1E 1F4:40";

// Type 13 with p = 0x20, q = 0x2A, r = 0x20, s = 0, t not written (a
// configuration word of 0, no transmit test).
const char* const kType13Baseband =
    "008:26 024:20 028:89 02C:00 03C:D0 044:2B 04C:4A 050:10 054:0E 05C:48 060:20 068:90 06C:30 074:20 "
    "07C:B2 080:43 084:28 098:30 088:0F 08C:F0 0A4:2A 0B8:7F 0BC:1C 0CC:01 0D0:80 0D4:7E 0C0:00 0C4:00 "
    "104:00 108:00 10C:00 110:00 114:28 13C:58 140:30 144:30 148:00 14C:24 150:04 154:00 158:10 15C:2A "
    "160:10 164:24 168:48 16C:00 170:0A 174:00 178:01 17C:00 180:40 184:37 188:8D 18C:18 190:00 194:13 "
    "198:27 19C:27 1A0:18 1A4:12 1A8:20 1AC:24 1B0:0A 1B4:13 1B8:1F 1BC:27 1C0:27 1C4:27 1C8:27 1CC:26 "
    "1D0:40 1D4:FA 1D8:FA 1DC:16 1E4:6C 1E8:00 1F4:AD 1F8:6C 1FC:03 20C:08 228:A8 250:44 258:14 2A4:BB "
    "2A8:BB";

const char* const kType14Baseband =
    "05C:40 03C:20 070:3E 074:00 068:11 0B0:33 1A8:2A 1AC:1A 1B4:2B 1B8:2B 1BC:2B 1C0:2B 028:89 044:20 "
    "068:93 088:30 08C:40 0A4:24 0B0:32 0B8:90 164:18 170:0A 194:13 198:27 1A8:20 1AC:24 1B4:09 1B8:13 "
    "1BC:13 1C0:13 1C4:27 1C8:27 1CC:24 1D0:24 1D4:F4 1D8:FA 1E0:4F 1E4:77 1E8:FE";

const char* const kType11Baseband =
    "228:A8 028:89 03C:20 044:28 050:12 054:0C 05C:66 060:20 068:90 06C:46 070:70 074:80 088:06 08C:43 "
    "0A4:2A 0B0:32 0B8:16 0BC:1E 13C:58 140:30 144:30 15C:0A 164:04 170:0A 188:15 18C:18 194:27 198:27 "
    "1A8:24 1AC:2A 1B4:27 1B8:27 1BC:27 1C0:4F 1C4:4F 1C8:4F 1CC:26 1D0:24 1D4:F0 1D8:FC 1DC:1E 1E0:4F "
    "1E4:77 1E8:F0 224:88 258:0D 3EC:7F 3F0:FF 3F4:FF";

const char* const kType7Baseband =
    "008:24 028:91 030:90 03C:D0 040:40 044:5E 048:04 054:11 05C:66 060:20 068:90 06C:50 07C:80 088:06 "
    "08C:43 098:38 0B8:10 0BC:10 100:64 13C:B5 194:13 1A8:24 1B4:09 1B8:27 1BC:27 1C4:27 1C8:27 1CC:30 "
    "1D4:C0 1DC:20 1FC:03 230:C9";

// The type-14 sequence for a channel (the same in both modes) when register
// 0x32C holds `control` (bit 4 of it cleared before the words, set after).
Seq Type14Sequence(unsigned first, unsigned second, bool channelWords = true, unsigned control = 0) {
    Expect e;
    e.writes(kType14Baseband);
    // Bit 4 is cleared and the other bits kept: a control of 0x0F gives F here and 1F at the end,
    // while 0 gives 0 and 10.
    e.s.push_back(Hex("W 32C=%X", control & ~0x10u));
    // Without a channel row only these two words go; the eleven fixed ones below are still
    // expected, between the same two register writes.
    if (channelWords) e.serial({first, second}, 18);
    e.serial({0x00400, 0x00CA1, 0x10072, 0x18645, 0x04006, 0x000A7, 0x08258, 0x03FC9, 0x0040A, 0x0000B, 0x0026C},
             18);
    e.s.push_back(Hex("W 32C=%X", (control & ~0x10u) | 0x10u));
    return e.s;
}

// ---- full initialisations ------------------------------------------------------

TEST(RfFrontEnd, Type12FullInitialisationSendsTheWholeSequenceInOneBracketedBatch) {
    RfRig r(12);
    Program(r.a, 12, 1, 0);
    Expect e;
    e.writes("3C0:57 024:E0").writes(kType12Baseband).writes("3F0:34 3F4:34");
    // The words of channel row 1 come first, ahead of the fixed words.
    e.threeByte({0x09EFC0, 0x8CCCC0, 0xB00000});
    e.threeByte({0x8CCCC0, 0x481DC0, 0xCFFF00, 0x200180, 0xA3B2F0, 0x6DA010, 0xE36280, 0x116000, 0x9DC020,
                 0x5DDB00, 0xD99000, 0x3FFBD0, 0xB00000, 0xF01A00});
    e.writes("3EC:2F 3EC:7F");
    // These three are sent with pauses between them, which the trace does not show; the next test
    // measures the gaps.
    e.threeByte({0xF01B00, 0xF01E00, 0xF01A00});
    // Register 0x32C appears twice because it is the last pair of the batch and is then written
    // again directly after the closing writes.
    e.writes("32C:06 3C0:80 024:E0 32C:06");
    EXPECT_EQ(r.seen(), e.s);
    // The bracket writes are left out of the compared sequence, so this check is what catches a
    // missing or misplaced bracket.
    EXPECT_TRUE(r.device().violations().empty());
    EXPECT_EQ(r.a->RxGainState, 2);
    EXPECT_EQ(r.a->BackoffTableState, 2);
}

TEST(RfFrontEnd, Type12ClosingWordsArriveAtLeast100usApart) {
    RfRig r(12);
    Program(r.a, 12, 1, 0);
    // The command carrying each closing word's middle byte 0x1B, 0x1E, 0x1A
    // (register 0x3CC, device word 0x93CC); the last 0x1A is F01A00's.
    auto timeOf = [&](std::uint16_t middle, bool last) {
        // Starts at -1 so that a byte never found differs from a command stamped at time 0.
        vx::Nanos when = -1;
        for (const auto& c : r.stamped->commands()) {
            // Other commands do not carry register pairs, so their bytes must not be parsed as
            // such.
            if (transport_test::Word(c.bytes, 0) != CMD_WRITE_REGISTERS) continue;
            for (auto [address, value] : transport_test::WritePairs(c.bytes))
                if (address == 0x93CC && value == middle) {
                    // With `last` false the first match is returned at once; with it true the scan
                    // runs on and keeps the latest. Middle byte 0x1A needs the latter, as F01A00
                    // is sent both before F01B00 and after F01E00.
                    when = c.time;
                    if (!last) return when;
                }
        }
        return when;
    };
    vx::Nanos b = timeOf(0x1B, false), e = timeOf(0x1E, false), a = timeOf(0x1A, true);
    // Only the first time needs its own check: if 0x1E were missing, its -1 would make the first
    // difference negative and fail below.
    ASSERT_GE(b, 0);
    // Only a lower bound is tested, as a pause may run longer. The gap also shows that each word
    // was sent before its wait, since the stamps are taken when commands arrive.
    EXPECT_GE(e - b, 100 * vx::kNanosPerMicro);
    EXPECT_GE(a - e, 100 * vx::kNanosPerMicro);
}

TEST(RfFrontEnd, Type4FullInitialisationUsesItsOwnValuesAndTheAntennaBit) {
    RfRig r(4);
    // Antenna 1 turns the register 0x24 value from 0xE0 into 0xE4, both at the opening and at the
    // closing.
    r.a->AntennaInUse = 1;
    // A non-zero start value, so that the 0 checked at the end must have been stored by the
    // routine.
    r.a->EdgeChannelRfState = 3;
    Program(r.a, 4, 1, 0);
    Expect e;
    e.writes("3C0:57 024:E4").writes(Type4Baseband()).writes("3F0:34 3F4:34");
    e.threeByte({0x09EFC0, 0x8CCCC0, 0xB00000});
    // The first fixed word is 8CCCD0 where type 12 has 8CCCC0, and the fourth is 25A000 instead of
    // 200180.
    e.threeByte({0x8CCCD0, 0x481DC0, 0xCFFF00, 0x25A000, 0xA3B2F0, 0x6DA010, 0xE36280, 0x116000, 0x9DC020,
                 0x5DDB00, 0xD99000, 0x3FFBD0, 0xB00000, 0xF01A00});
    e.writes("3EC:2F 3EC:7F");
    e.threeByte({0xF01B00, 0xF01E00, 0xF01A00});
    // The first three pairs are the values used when no band-edge adjustment applies; the other
    // six are the same for each channel tested.
    e.writes("200:14 204:12 208:10 140:30 144:30 13C:58 030:F0 134:1B 138:58");
    e.writes("32C:06 3C0:80 024:E4 32C:06");
    EXPECT_EQ(r.seen(), e.s);
    EXPECT_TRUE(r.device().violations().empty());
    EXPECT_EQ(r.a->EdgeChannelRfState, 0);
    EXPECT_EQ(r.a->RxGainState, 2);
}

TEST(RfFrontEnd, SerialAndRegisterTypesFullInitialisation) {
    struct Case {
        int type;
        ULONG channel;
        Seq expected;
    };
    std::vector<Case> cases;
    {
        Expect e;
        // The first register word is channel 6's; the rest are fixed. The five words on the next
        // line are expected only in a full initialisation, not in a channel change.
        e.writes(kType15Baseband).registerWords({0x08098480, 0xBB5081, 0x8082, 0x83});
        e.registerWords({0x3C9DFB85, 0x13FF86, 0xD587, 0x1932084, 0x1932684});
        cases.push_back({15, 6, e.s});
    }
    {
        Expect e;
        e.writes(kType13Baseband);
        // Sixteen fixed words and none from channel 3's row, although that channel is requested.
        // The pair 1819F9, 1E6666 belongs to channel 9.
        e.serial({0x000007, 0x07DD43, 0x080959, 0x0E6666, 0x116A57, 0x17DD43, 0x1819F9, 0x1E6666, 0x214554,
                  0x25E7FA, 0x27FFFA, 0x2C0000, 0x300000, 0x340000, 0x381E0F, 0x6C180F});
        cases.push_back({13, 3, e.s});
    }
    // A preset of 0x0F makes the routine's read-back visible: register 0x32C must go to 0x0F and
    // end at 0x1F, with the low four bits kept.
    cases.push_back({14, 6, Type14Sequence(0x1DDD4, 0x30A23, true, 0x0F)});
    {
        Expect e;
        e.writes(kType11Baseband);
        // Only the first word, 039850, depends on the channel; it equals row 6 of the type-11
        // channel rows.
        e.serial({0x039850, 0x3FFAB1, 0x358CB2, 0x03F353, 0x580024, 0x34F025, 0xFF2226, 0x786667, 0x0FF0F8,
                  0x200009, 0x0BFD0A, 0x0103FB});
        cases.push_back({11, 6, e.s});
    }
    {
        Expect e;
        e.writes(kType7Baseband);
        e.serial({0x019850, 0x007CB1, 0x358372, 0x010A93, 0x472804, 0x456415, 0xEA5556, 0x800007, 0x7850F8,
                  0xF900C9, 0x00000A, 0x00000B});
        // Closing kick with register 0x42C holding 0x31.
        e.writes("0BC:00 42C:30 42C:31 464:05 464:00 0BC:1C");
        cases.push_back({7, 6, e.s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        RfRig r(c.type);
        // The registers the routines read back hold other bits.
        if (c.type == 14) Hw_WriteRegister(r.a, 0x32C, 0x0F);
        // From 0x31 the kick must write 0x30 and then 0x31, which shows that bit 0 alone is
        // toggled and the upper bits survive.
        if (c.type == 7) Hw_WriteRegister(r.a, 0x42C, 0x31);
        // The presets above are commits as well, so the trace is emptied again before the routine
        // runs.
        r.device().clearTrace();
        Program(r.a, c.type, c.channel, 0);
        Seq seen = r.seen();
        // The message starts at the first mismatch, since the full lists are too long to compare
        // by eye.
        EXPECT_EQ(seen, c.expected) << FirstDifference(seen, c.expected);
        EXPECT_TRUE(r.device().violations().empty());
    }
}

TEST(RfFrontEnd, Type7KickWaitsBetweenItsTwoWritesOfRegister464) {
    RfRig r(7);
    Program(r.a, 7, 6, 0);
    vx::Nanos five = -1, zero = -1;
    for (const auto& c : r.stamped->commands()) {
        if (transport_test::Word(c.bytes, 0) != CMD_WRITE_REGISTERS) continue;
        for (auto [address, value] : transport_test::WritePairs(c.bytes)) {
            // The later 0 counts only once the 5 has been seen, so an earlier write of 0 to the
            // register cannot be taken for the second half of the kick.
            if (address == 0x9464 && value == 5) five = c.time;
            if (address == 0x9464 && value == 0 && five >= 0) zero = c.time;
        }
    }
    ASSERT_GE(five, 0);
    // A missing 0 leaves -1 there, which makes the difference negative and fails this check too.
    EXPECT_GE(zero - five, 100 * vx::kNanosPerMicro);
}

// ---- channel changes -------------------------------------------------------------

// The channel words of rows 1, 6, 11 and 14 of each type.
struct ChannelRow {
    ULONG channel;
    // Types with fewer than three channel words leave the rest zero; ChannelChange reads only as
    // many as the type sends.
    unsigned w[3];
};
// Types 12 and 4 share these rows. The third word is the same in each of the four rows, so only
// the first two tell the channels apart.
constexpr ChannelRow kRows12[] = {{1, {0x09EFC0, 0x8CCCC0, 0xB00000}},
                                  {6, {0x05EFC0, 0x8CCCD0, 0xB00000}},
                                  {11, {0x0DE7C0, 0x8CCCC0, 0xB00000}},
                                  {14, {0x03E7C0, 0x866660, 0xB00000}}};
constexpr ChannelRow kRows13[] = {{1, {0x181979, 0x1E6666}}, {6, {0x1819C9, 0x1E6666}},
                                  {11, {0x181A19, 0x1E6666}}, {14, {0x181A60, 0x1C0000}}};
constexpr ChannelRow kRows14[] = {{1, {0x33334, 0x10A03}}, {6, {0x1DDD4, 0x30A23}},
                                  {11, {0x08884, 0x20A43}}, {14, {0x26664, 0x20A53}}};
// Rows 1, 6 and 11 lie 0x190 apart: 0x0396C0 + 0x190 = 0x039850, and the same again gives
// 0x0399E0. Row 14 does not continue that step.
constexpr ChannelRow kRows11[] = {{1, {0x0396C0}}, {6, {0x039850}}, {11, {0x0399E0}}, {14, {0x039B40}}};
constexpr ChannelRow kRows7[] = {{1, {0x0196C0}}, {6, {0x019850}}, {11, {0x0199E0}}, {14, {0x019B40}}};
constexpr ChannelRow kRows15[] = {{1, {0x00096C80}}, {6, {0x08098480}}, {11, {0x10099C80}}, {14, {0x0009B480}}};

// With `channelWords` false: what is left when the channel has no row.
Seq ChannelChange(int type, const ChannelRow& row, bool channelWords = true) {
    Expect e;
    switch (type) {
    case 12:
        e.writes("3C0:57 024:E0");
        if (channelWords) e.threeByte({row.w[0], row.w[1], row.w[2]});
        e.writes("32C:06 3C0:80 024:E0 32C:06");
        break;
    case 4:
        e.writes("3C0:57 024:E0");
        if (channelWords) e.threeByte({row.w[0], row.w[1], row.w[2]});
        // Type 4 adds nine pairs after the channel words, even when the channel has no row.
        e.writes("200:14 204:12 208:10 140:30 144:30 13C:58 030:F0 134:1B 138:58");
        e.writes("32C:06 3C0:80 024:E0 32C:06");
        break;
    case 13:
        e.writes("1E8:00");
        if (channelWords) e.serial({row.w[0], row.w[1]});
        break;
    case 14:
        // Type 14 has no shorter form: a channel change repeats the baseband list and the fixed
        // words too. Register 0x32C is taken to read 0 here.
        return Type14Sequence(row.w[0], row.w[1], channelWords);
    case 11:
    case 7:
        // Nothing surrounds the single word, so with no channel row the expected sequence is
        // empty.
        if (channelWords) e.serial({row.w[0]});
        break;
    case 15:
        // The baseband list is sent on each channel change as well, followed by the channel word
        // and three fixed words.
        e.writes(kType15Baseband);
        if (channelWords) e.registerWords({row.w[0]});
        e.registerWords({0xBB5081, 0x8082, 0x83});
        break;
    }
    return e.s;
}

TEST(RfFrontEnd, ChannelChangeSendsTheChannelsWordsPerType) {
    struct Type {
        int type;
        const ChannelRow* rows;
    };
    const Type types[] = {{12, kRows12}, {4, kRows12}, {13, kRows13}, {14, kRows14},
                          {11, kRows11}, {7, kRows7},  {15, kRows15}};
    for (const Type& t : types) {
        RfRig r(t.type);
        for (std::size_t i = 0; i < 4; ++i) {
            const ChannelRow& row = t.rows[i];
            SCOPED_TRACE("type " + std::to_string(t.type) + " channel " + std::to_string(row.channel));
            r.device().clearTrace();
            // Cleared for each channel, so that the 2 checked below must come from this call and
            // not from an earlier round.
            r.a->RxGainState = 0;
            r.a->BackoffTableState = 0;
            Program(r.a, t.type, row.channel, 1);
            EXPECT_EQ(r.seen(), ChannelChange(t.type, row));
            if (t.type == 12 || t.type == 4) {
                EXPECT_EQ(r.a->RxGainState, 2);
                EXPECT_EQ(r.a->BackoffTableState, 2);
            }
        }
        EXPECT_TRUE(r.device().violations().empty());
    }
}

// A type-12 channel change is one command of 10 pairs, type 4's two
// commands of 19 pairs (14 and 5). Batch commands carry the low word of each
// register only; a direct write carries both halves.
TEST(RfFrontEnd, BatchedChannelChangeTravelsInFullCommands) {
    // Three RF words make nine pairs, and the closing 0x32C pair makes ten for type 12. Type 4 has
    // nine more pairs, 19 in all, which split into 14 and 5.
    for (auto [type, sizes] : {std::pair<int, std::vector<std::size_t>>{12, {10}}, {4, {14, 5}}}) {
        RfRig r(type);
        // Commands sent during start-up are skipped by remembering how many there were.
        std::size_t before = r.stamped->commands().size();
        Program(r.a, type, 6, 1);
        std::vector<std::size_t> batchSizes;
        auto commands = r.stamped->commands();
        for (std::size_t i = before; i < commands.size(); ++i) {
            if (transport_test::Word(commands[i].bytes, 0) != CMD_WRITE_REGISTERS) continue;
            auto pairs = transport_test::WritePairs(commands[i].bytes);
            // A direct write includes the register's upper half, whose address ends in binary 10.
            // A command with no such address is therefore counted as a batch.
            bool lowWordsOnly = std::none_of(pairs.begin(), pairs.end(), [](auto p) { return (p.first & 3) == 2; });
            if (lowWordsOnly) batchSizes.push_back(pairs.size());
        }
        EXPECT_EQ(batchSizes, sizes) << "type " << type;
    }
}

// ---- what a full initialisation leaves programmed ---------------------------------

// The last RF word the device received whose address field (`shift`,
// `mask`) is `address`.
unsigned LastWordAt(const Seq& seen, const std::string& prefix, unsigned shift, unsigned mask, unsigned address) {
    // Stays 0 when no word matches, which fails the comparisons below because the expected words
    // are not zero.
    unsigned last = 0;
    for (const std::string& line : seen) {
        if (line.rfind(prefix, 0) != 0) continue;
        // Parsing stops at the first character that is not a hex digit, so the "/24" width suffix
        // of a serial line is ignored.
        unsigned w = std::stoul(line.substr(prefix.size()), nullptr, 16);
        // For serial words a shift of 18 turns 0x1819F9 into 6 and 0x1E6666 into 7; for three-byte
        // words a shift of 20 turns 0x8CCCD0 into 8.
        if (((w >> shift) & mask) == address) last = w;
    }
    return last;
}

TEST(RfFrontEnd, FullInitialisationAloneLeavesType4OnChannel2AndType13OnChannel9) {
    {
        // Type 4 on channel 1: the fixed word 8CCCD0 replaces the channel's
        // second word, which gives channel 2's pair.
        RfRig r(4);
        Program(r.a, 4, 1, 0);
        Seq seen = r.seen();
        // The first word is still channel 1's, because channels 1 and 2 share it and no later
        // fixed word has address 0.
        EXPECT_EQ(LastWordAt(seen, "RF3 ", 20, 0xF, 0x0), 0x09EFC0u);
        EXPECT_EQ(LastWordAt(seen, "RF3 ", 20, 0xF, 0x8), 0x8CCCD0u);
    }
    {
        // Type 13 on channel 3: its sixteen words hold channel 9's pair and
        // not a word of channel 3.
        RfRig r(13);
        Program(r.a, 13, 3, 0);
        Seq seen = r.seen();
        EXPECT_EQ(LastWordAt(seen, "RFS ", 18, 0x3F, 0x6), 0x1819F9u);
        EXPECT_EQ(LastWordAt(seen, "RFS ", 18, 0x3F, 0x7), 0x1E6666u);
        // 181999 is channel 3's own first word, as the channel change below shows.
        for (const std::string& line : seen) EXPECT_EQ(line.find("181999"), std::string::npos);
        // The next channel change programs the channel asked for.
        r.device().clearTrace();
        Program(r.a, 13, 3, 1);
        EXPECT_EQ(r.seen(), (Seq{"W 1E8=0", "RFS 181999/24", "RFS 1E6666/24"}));
    }
}

// ---- flags and configuration choices -------------------------------------------

TEST(RfFrontEnd, TransmitTestHoldKeepsReceiverPairOutOfTheBatchButWritesItAfter) {
    for (int type : {12, 4}) {
        RfRig r(type);
        r.a->TestTxHold = 1;
        Program(r.a, type, 6, 1);
        // The channel change without the batch's (0x32C, 6) pair.
        Seq expected = ChannelChange(type, kRows12[1]);
        // Erases the first match only, which is the pair inside the batch; the direct write at the
        // very end stays expected.
        expected.erase(std::find(expected.begin(), expected.end(), "W 32C=6"));
        EXPECT_EQ(r.seen(), expected) << type;
        EXPECT_EQ(r.seen().back(), "W 32C=6");
    }
}

TEST(RfFrontEnd, Register24ClosingValueCarriesAntennaAndSetReg24Bit0) {
    struct Case {
        int type;
        ULONG antenna;
        UCHAR bit0;
        const char* opening;
        const char* closing;
    };
    // Type 12 opens with 0xE0 even with antenna 1 selected, so only type 4 shows the antenna bit.
    // The flag affects the closing value alone: 0xE0 becomes 0xE1 and 0xE4 becomes 0xE5.
    const Case cases[] = {{12, 1, 1, "W 024=E0", "W 024=E1"},
                          {4, 0, 0, "W 024=E0", "W 024=E0"},
                          {4, 1, 0, "W 024=E4", "W 024=E4"},
                          {4, 1, 1, "W 024=E4", "W 024=E5"}};
    for (const Case& c : cases) {
        RfRig r(c.type);
        r.a->AntennaInUse = c.antenna;
        r.a->SetReg24Bit0 = c.bit0;
        Program(r.a, c.type, 6, 1);
        Seq seen = r.seen();
        // Fatal, because the indexing below would run outside a shorter sequence.
        ASSERT_GE(seen.size(), 4u);
        // Index 1 follows the write of 0x3C0. The closing value is second from the end because the
        // direct write of 0x32C comes last.
        EXPECT_EQ(seen[1], c.opening) << c.type << " " << c.antenna;
        EXPECT_EQ(seen[seen.size() - 2], c.closing) << c.type << " " << c.antenna;
    }
}

TEST(RfFrontEnd, Type4BandEdgePairs) {
    struct Case {
        ULONG band;
        ULONG channel;
        UCHAR tweak, select;
        Seq edge;  // the pairs before 0x140
    };
    // The adjustment needs the tweak flag and an edge channel. Channel 11 with selector 0 gives
    // 10, 10, 10 and channel 1 with selector 1 gives 12, 12, 10. Channel 6, or a cleared flag,
    // falls back to 14, 12, 10, and band mode 2 sends no edge pairs at all.
    const Case cases[] = {
        {3, 11, 1, 0, {"W 200=10", "W 204=10", "W 208=10"}},
        {3, 1, 1, 1, {"W 200=12", "W 204=12", "W 208=10"}},
        {3, 6, 1, 0, {"W 200=14", "W 204=12", "W 208=10"}},
        {3, 11, 0, 1, {"W 200=14", "W 204=12", "W 208=10"}},
        {2, 11, 1, 0, {}},  // not on 5 GHz
    };
    for (const Case& c : cases) {
        RfRig r(4);
        r.a->BandMode = c.band;
        r.a->EdgeChannelTweak = c.tweak;
        r.a->EdgeChannelTweakSel = c.select;
        Program(r.a, 4, c.channel, 1);
        Seq seen = r.seen();
        auto fixed = std::find(seen.begin(), seen.end(), "W 140=30");
        ASSERT_NE(fixed, seen.end());
        // B00000 is the last channel word in each row used here, so the edge pairs are exactly
        // what lies between it and the 0x140 write.
        auto lastWord = std::find(seen.begin(), seen.end(), "RF3 B00000");
        ASSERT_NE(lastWord, seen.end());
        EXPECT_EQ(Seq(lastWord + 1, fixed), c.edge) << c.band << " " << c.channel;
    }
}

TEST(RfFrontEnd, Type13ChoicesFollowTheConfigurationWordAndTheTransmitTest) {
    struct Case {
        ULONG config;
        UCHAR testTx;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // In the first case bits 16-19 are 0, so register 0x15C gets 0x2A. In the second they are 1,
    // which gives 0x00, and the running test turns 0x1E8 into 0xFF. In the third they are 2, so
    // 0x15C is not written, while bit 11 brings in the 0x224 write.
    const Case cases[] = {
        {1u << 9, 0, {"W 060=14", "W 1A8=1A", "W 15C=2A", "W 1E8=0"}, {"W 224=90"}},
        {1u << 16, 1, {"W 060=20", "W 1A8=20", "W 15C=0", "W 1E8=FF"}, {"W 224=90"}},
        {(2u << 16) | (1u << 11), 0, {"W 224=90"}, {"W 15C=2A", "W 15C=0"}},
    };
    for (const Case& c : cases) {
        RfRig r(13);
        r.a->ConfigWord = c.config;
        r.a->TestTxActive = c.testTx;
        Program(r.a, 13, 6, 0);
        Seq seen = r.seen();
        // Only presence is tested, not position; the full-initialisation test compares the order
        // of the whole list.
        for (const std::string& w : c.present) EXPECT_NE(std::find(seen.begin(), seen.end(), w), seen.end()) << w;
        for (const std::string& w : c.absent) EXPECT_EQ(std::find(seen.begin(), seen.end(), w), seen.end()) << w;
    }
    // A new rig checks the channel-change path, where register 0x1E8 is the first write and must
    // also follow the transmit test.
    RfRig r(13);
    r.a->TestTxActive = 1;
    Program(r.a, 13, 6, 1);
    EXPECT_EQ(r.seen().front(), "W 1E8=FF");
}

// ---- power calibration copy, channels outside the tables ------------------------

TEST(RfFrontEnd, PowerCalibrationCopyWritesTheImageLowByteOnlyWhenValid) {
    RfRig r(12);
    // Configuration-image bytes 0x94A-0x94D through the image window.
    Hw_WriteRegister(r.a, 0x94A, 0x3412A55Cu);
    // Removes the commit that planted the image word, so that the next check sees only what the
    // copy does.
    r.device().clearTrace();
    Rf_CopyPowerCalReg(r.a);
    // The valid flag has not been set yet, so the planted word must not reach register 0x0BC.
    EXPECT_TRUE(r.seen().empty());
    r.a->PowerCalRegValid = 1;
    Rf_CopyPowerCalReg(r.a);
    EXPECT_EQ(r.seen(), (Seq{"W 0BC=5C"}));
}

TEST(RfFrontEnd, ChannelOutsideTheTableSendsNoChannelWords) {
    for (int type : {12, 4, 13, 14, 11, 7, 15}) {
        RfRig r(type);
        // 0 lies just below the valid rows, 15 just above them, and 0xFFFFFFFF would pass as -1 if
        // the range check used signed numbers.
        for (ULONG channel : {0u, 15u, 0xFFFFFFFFu}) {
            r.device().clearTrace();
            Program(r.a, type, channel, 1);
            // The zeroed row is never read, since the last argument leaves the channel words out.
            // Types 11 and 7 must then send nothing, while the others still send their fixed
            // parts.
            EXPECT_EQ(r.seen(), ChannelChange(type, ChannelRow{channel, {}}, false)) << type << " " << channel;
        }
    }
}

}  // namespace
