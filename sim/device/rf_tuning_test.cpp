// Tests of the radio tuning model: every channel of every RF type decoded
// from the words that type sends, unknown words, settling, the band
// register check, and the path through the device's command pipe.
#include "sim/device/rf_tuning.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sim/device/rf_channel_tables.h"
#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using test::AdapterRig;
using test::writeCommand;

// A word as the host sends it, before canonical() changes its form.
struct Word {
    RfWordSource source;
    std::uint32_t bits;
    std::uint32_t value;
};
// Type 14 passes 18 as the width. For the types that keep serial words unchanged, the width has no
// effect on decoding.
Word serial(std::uint32_t v, std::uint32_t bits = 24) { return {RfWordSource::Serial, bits, v}; }
Word three(std::uint32_t v) { return {RfWordSource::ThreeByte, 24, v}; }
Word reg(std::uint32_t v) { return {RfWordSource::Register, 32, v}; }

// The channel is the one decode() should report, which for two of type 2's rows is not the row's
// own channel.
struct Tuning {
    int channel;
    RfBand band;
    int ambiguous;
    std::vector<Word> words;
};

// The words a channel change of each type sends, in its order, for every
// channel of the type's tables.
std::vector<Tuning> tuningsOf(int type) {
    std::vector<Tuning> out;
    const RfBand b24 = RfBand::Band24, b5 = RfBand::Band5;
    switch (type) {
    case 4:
    case 10:
    case 12:
        // The third word is sent as well, to show that a word outside the key does not disturb the
        // match.
        for (const RfWords3& r : kRfWords12) out.push_back({r.channel, b24, 0, {three(r.a), three(r.b), three(r.c)}});
        break;
    case 5:
    case 6:
        for (const RfDual24Row& r : kRfDual24)
            out.push_back({r.channel, b24, 0, {three(r.a56), three(r.b56), three(0x3C9000)}});
        for (const RfDual5Row& r : kRfDual5) {
            // Channel 36 gets 0x3E2800 and channel 100 gets 0x3C1420. Both words land on address
            // 3, which no row of types 5 and 6 uses.
            const std::uint32_t range = r.channel > 48 && r.channel < 184 ? 0x3C1420 : 0x3E2800;
            // Repeats the 0x1000 difference that rowsFor() applies, so the words sent match the
            // row of the type under test.
            const std::uint32_t c = type == 5 ? r.c6 - 0x1000 : r.c6;
            out.push_back({r.channel, b5, 0, {three(range), three(r.a56), three(r.b56), three(c)}});
        }
        break;
    case 3:
        for (const RfDual24Row& r : kRfDual24) out.push_back({r.channel, b24, 0, {three(r.a3), three(r.b3)}});
        for (const RfDual5Row& r : kRfDual5) out.push_back({r.channel, b5, 0, {three(r.a3), three(r.b3)}});
        break;
    case 2:
        // B goes out twice with another word between. The 0x00BFxx words land on address 0,
        // outside the keys at 1 and 2.
        for (const RfDual24Row& r : kRfDual24)
            out.push_back({r.channel, b24, 0,
                           {serial(r.a2), serial(r.b2), serial(0x00BF05), serial(r.b2), serial(0x00BF02)}});
        for (const RfDual5Row& r : kRfDual5) {
            // Rows 12 and 36 must both give channel 36 with 12 as ambiguous, and rows 16 and 40
            // must both give 40 with 16. These two lines and the condition below map either row of
            // a pair to that one result.
            const int ambiguous = r.channel == 36 ? 12 : r.channel == 40 ? 16 : 0;
            const int channel = r.channel == 12 ? 36 : r.channel == 16 ? 40 : r.channel;
            out.push_back({channel, b5, r.channel == 12 || r.channel == 16 ? r.channel : ambiguous,
                           {serial(0x300402), serial(r.a2), serial(r.b2), serial(0x00BF1D), serial(r.b2),
                            serial(0x00BF1A)}});
        }
        break;
    case 7:
        for (const RfWords1& r : kRfWords7) out.push_back({r.channel, b24, 0, {serial(r.w)}});
        break;
    case 11:
        for (const RfWords1& r : kRfWords11) out.push_back({r.channel, b24, 0, {serial(r.w)}});
        break;
    case 15:
        // The three fixed words end in 1, 2 and 3, so they fill those addresses and leave the
        // channel word at address 0 alone.
        for (const RfWords1& r : kRfWords15)
            out.push_back({r.channel, b24, 0, {reg(r.w), reg(0xBB5081), reg(0x8082), reg(0x83)}});
        break;
    case 13:
        for (const RfWords2& r : kRfWords13) out.push_back({r.channel, b24, 0, {serial(r.first), serial(r.second)}});
        break;
    case 14:
        for (const RfWords2& r : kRfWords14) {
            std::vector<Word> w = {serial(r.first, 18), serial(r.second, 18)};
            // The low digits of these words avoid 3 and 4, the two key addresses. A word ending in
            // either would overwrite half of the channel just sent.
            for (std::uint32_t x : {0x00400, 0x00CA1, 0x10072, 0x18645, 0x04006, 0x000A7, 0x08258, 0x03FC9, 0x0040A,
                                    0x0000B, 0x0026C})
                w.push_back(serial(x, 18));
            out.push_back({r.channel, b24, 0, w});
        }
        break;
    // Channel 1 is sent with A = 0x106847, channel 2 with A = 0x100047, and the row mask must
    // accept both forms. Of the fixed words, 0x346662 goes to address 3 and the others to address
    // 0, neither of which is a key address.
    case 9:
        // Block 11 (A with 0x6800) on odd channels, blocks 0-10 on even ones.
        for (const RfWords3& r : kRfWords9)
            out.push_back({r.channel, b24, 0,
                           {serial(r.channel % 2 ? r.b : r.a), serial(r.c), serial(0x346662), serial(0x025F98),
                            serial(0x025F9A), serial(0x025F94), serial(0x027FD4)}});
        break;
    // The last four words are the bit reversals of the last four that type 9 sends; 0x19FA40, for
    // example, is 0x025F98 reversed.
    case 8:
        for (const RfWords3& r : kRfWords8)
            out.push_back({r.channel, b24, 0,
                           {three(r.a), three(r.b), three(r.c), three(0x19FA40), three(0x59FA40), three(0x29FA40),
                            three(0x2BFE40)}});
        break;
    }
    return out;
}

// Drives the model without a device: each send() stands for one command followed by 1 ms of
// waiting. That is longer than the default 500 us, so the result has settled when send() returns.
struct Model {
    explicit Model(int type) : tuning(type, trace) {}
    void send(const std::vector<Word>& words) {
        for (const Word& w : words) tuning.word(w.source, w.bits, w.value);
        tuning.afterCommand(now);
        now += kNanosPerMilli;
        tuning.settle(now);
    }
    // Declared before tuning, which keeps a reference to it, so the trace is built first and
    // destroyed last.
    DeviceTrace trace{nullptr};
    RfTuning tuning;
    Nanos now = 0;
};

TEST(RfTuning, EveryChannelOfEveryTypeDecodesFromItsWords) {
    // 2 to 15 is the whole range effectiveRfType() can return, since nibbles 0 and 1 become 12.
    for (int type = 2; type <= 15; ++type) {
        // One model serves both passes, so words of the previous channel or band are still in the
        // shadow when the next ones arrive and must not produce a false match.
        Model m(type);
        const std::vector<Tuning> tunings = tuningsOf(type);
        // Without this check an empty table would pass, as the loops below would have nothing to
        // compare.
        ASSERT_GE(tunings.size(), 14u) << "type " << type;
        // Forward and then backward, so every channel follows another.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < tunings.size(); ++i) {
                // The last channel comes twice in a row at the turn, which also covers sending
                // unchanged words.
                const Tuning& t = tunings[pass ? tunings.size() - 1 - i : i];
                m.send(t.words);
                SCOPED_TRACE("type " + std::to_string(type) + " channel " + std::to_string(t.channel));
                EXPECT_EQ(m.tuning.tuned().channel, t.channel);
                EXPECT_EQ(m.tuning.tuned().band, t.band);
                EXPECT_EQ(m.tuning.tuned().ambiguous, t.ambiguous);
            }
    }
}

TEST(RfTuning, OnlyTypeTwoFiveGigahertzRowsShareTheirWords) {
    for (int type = 2; type <= 15; ++type) {
        std::map<std::vector<std::uint32_t>, int> seen;
        for (const RfTuning::Row& r : RfTuning::rowsFor(type)) {
            // Flattens a row into what decode() compares: addresses and masked words. Two rows
            // with equal lists cannot be told apart by the model.
            std::vector<std::uint32_t> key;
            for (const RfTuning::Key& k : r.keys) {
                key.push_back(k.address);
                key.push_back(k.word & k.mask);
            }
            // emplace() keeps the entry already there, so it->second is the earlier row's channel.
            // The allowed pairs are therefore written in table order, 12 before 36.
            auto [it, fresh] = seen.emplace(key, r.channel);
            if (!fresh) {
                const std::set<std::pair<int, int>> known = {{12, 36}, {16, 40}};
                EXPECT_TRUE(type == 2 && known.count({it->second, r.channel})) << "type " << type << ": channels "
                                                                               << it->second << " and " << r.channel;
            }
        }
    }
}

TEST(RfTuning, WordsOfNoChannelOfTheTypeAreUnknown) {
    struct Case {
        int type;
        std::vector<Word> words;
    } cases[] = {
        {7, {serial(0x0396C0)}},                               // type 11's channel-1 word
        {7, {serial(0x0199E1)}},                               // a word on another address only
        {11, {serial(0x039B41)}},                              // not channel 14's word
        {12, {three(0x09EFC0), three(0x866660)}},              // channel 1's A with channel 14's B
        {4, {three(0x03E7C0), three(0x8CCCD0)}},               // channel 14's A with an even B
        {13, {serial(0x181979), serial(0x1C0000)}},            // channel 1's A with channel 14's B
        {9, {serial(0x106847), serial(0x200CCC)}},             // A of channel 1, B of 14
        {2, {serial(0x1900C7), serial(0x2AAAAA)}},             // 2.4-GHz A, 5-GHz B
        {6, {three(0x06AFF0), three(0x855550), three(0x21EBFE)}},  // channel 36 with type 5's C
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so no word left by an earlier case can complete a key.
        Model m(c.type);
        m.send(c.words);
        EXPECT_FALSE(m.tuning.tuned().known()) << "type " << c.type;
        // The decoded value never left its initial unknown state, so nothing is waiting to settle.
        EXPECT_FALSE(m.tuning.retuning());
    }
}

TEST(RfTuning, CanonicalFormIsTheBitReversalOfTheSerialWord) {
    EXPECT_EQ(RfTuning::canonical(6, RfWordSource::Serial, 24, 0x93C), 0x3C9000u);
    EXPECT_EQ(RfTuning::canonical(4, RfWordSource::Serial, 24, 0x5A4), 0x25A000u);
    EXPECT_EQ(RfTuning::canonical(12, RfWordSource::Serial, 24, 0xABC), 0x3D5000u);
    // Type 8 goes the other way: its three-byte words are reversed into type 9's serial form.
    EXPECT_EQ(RfTuning::canonical(8, RfWordSource::ThreeByte, 24, 0x29FA40), 0x025F94u);
    EXPECT_EQ(RfTuning::canonical(8, RfWordSource::ThreeByte, 24, 0xD40002), 0x40002Bu);
    EXPECT_EQ(RfTuning::canonical(8, RfWordSource::ThreeByte, 24, 0xF21608), 0x10684Fu);
    // Serial words to a three-byte type tune it like the three-byte words.
    Model m(12);
    m.send({serial(0x03F7A0), serial(0x0B3331)});  // reversed 0x05EFC0 and 0x8CCCD0
    EXPECT_EQ(m.tuning.tuned().channel, 6);
}

TEST(RfTuning, EffectiveTypeFollowsTheConfigurationWord) {
    DeviceProfile p;
    p.rfType = 4;
    EXPECT_EQ(RfTuning::effectiveRfType(p), 4);
    // Nibble 4 together with bit 7 gives 0x84, which reads as type 10.
    p.configBits = 0x80;
    EXPECT_EQ(RfTuning::effectiveRfType(p), 10);
    p.rfType = 10;
    // With no extra bits, type 10 must still come out as 10, because the function itself encodes
    // it as 0x84.
    p.configBits = 0;
    EXPECT_EQ(RfTuning::effectiveRfType(p), 10);
    p.rfType = 0;
    EXPECT_EQ(RfTuning::effectiveRfType(p), 12);
    p.rfType = 1;
    EXPECT_EQ(RfTuning::effectiveRfType(p), 12);
}

TEST(RfTuning, FullInitialisationWordsLeaveTheirChannels) {
    // Type 4 on channel 1: the fixed word 0x8CCCD0 lands on address 8.
    Model t4(4);
    std::vector<Word> w4 = {three(0x09EFC0), three(0x8CCCC0), three(0xB00000)};
    // 0x8CCCD0 replaces the 0x8CCCC0 sent just before at address 8, while A stays 0x09EFC0. That
    // pair is channel 2's, hence the result below. No other word in this list goes to address 0 or
    // 8.
    for (std::uint32_t x : {0x8CCCD0, 0x481DC0, 0xCFFF00, 0x25A000, 0xA3B2F0, 0x6DA010, 0xE36280, 0x116000, 0x9DC020,
                            0x5DDB00, 0xD99000, 0x3FFBD0, 0xB00000, 0xF01A00, 0xF01B00, 0xF01E00, 0xF01A00})
        w4.push_back(three(x));
    t4.send(w4);
    EXPECT_EQ(t4.tuning.tuned().channel, 2);
    // Type 13: the sixteen words hold channel 9's; the region word moves nothing.
    Model t13(13);
    std::vector<Word> w13;
    // Only 0x1819F9 (address 6) and 0x1E6666 (address 7) decide the channel. The final 0x28252D
    // has address 10, so it leaves the key untouched.
    for (std::uint32_t x : {0x000007, 0x07DD43, 0x080959, 0x0E6666, 0x116A57, 0x17DD43, 0x1819F9, 0x1E6666, 0x214554,
                            0x25E7FA, 0x27FFFA, 0x2C0000, 0x300000, 0x340000, 0x381E0F, 0x6C180F, 0x28252D})
        w13.push_back(serial(x));
    t13.send(w13);
    EXPECT_EQ(t13.tuning.tuned().channel, 9);
    // Type 5 on 2.4 GHz: its last init word 0x03C900 lands on address 0.
    Model t5(5);
    // 0x03C900 overwrites the channel's A, 0x09EC00. B is still in place at address 8, but one key
    // alone does not match a row.
    t5.send({three(0x09EC00), three(0x8CCCC8), three(0x03C900)});
    EXPECT_FALSE(t5.tuning.tuned().known());
}

TEST(RfTuning, ChannelSettlesAfterStayingUnchangedForTheSettleTime) {
    DeviceTrace trace(nullptr);
    RfTuning t(7, trace);
    t.word(RfWordSource::Serial, 24, 0x0199E0);
    t.afterCommand(0);
    // One microsecond short of the default settling time, so channel 11 is decoded but not yet
    // tuned.
    EXPECT_FALSE(t.settle(499 * kNanosPerMicro));
    EXPECT_TRUE(t.retuning());
    EXPECT_FALSE(t.tuned().known());
    // A change within the settle time starts it again; the first value never shows.
    t.word(RfWordSource::Serial, 24, 0x019850);
    // The model has no clock of its own and measures only from decodedSince_, so passing 400 us
    // after the 499 us above is accepted.
    t.afterCommand(400 * kNanosPerMicro);
    EXPECT_FALSE(t.settle(800 * kNanosPerMicro));
    // Exactly 500 us after the change at 400 us, the first moment at which it may settle.
    EXPECT_TRUE(t.settle(900 * kNanosPerMicro));
    EXPECT_EQ(t.tuned().channel, 6);
    EXPECT_FALSE(t.retuning());
    // A settled value is reported once; further calls return false until the decoded value
    // differs.
    EXPECT_FALSE(t.settle(2 * kNanosPerMilli));
    // The same channel again is no change.
    t.word(RfWordSource::Serial, 24, 0x019850);
    t.afterCommand(3 * kNanosPerMilli);
    EXPECT_FALSE(t.settle(4 * kNanosPerMilli));
}

TEST(RfTuning, TypeNineBlockWordsFollowTheirSequenceAndTheTraceNamesTheBlock) {
    // Word C of block b, channel ch: S[b + k] with k by the channel's group;
    // channels 3, 4, 8, 12 clear bits 0x600, channels 7 and 11 bit 0x200.
    constexpr std::uint32_t S[14] = {0x346665, 0x346655, 0x346675, 0x34664D, 0x34666D, 0x34665D, 0x34667D,
                                     0x346643, 0x346663, 0x346653, 0x346673, 0x34664B, 0x34666B, 0x34665B};
    for (const RfBlockWords& r : kRfWords9C) {
        // k is 3 for channels 1 to 4, 2 up to 8, 1 up to 12 and 0 for 13 and 14. The highest index
        // is 10 + 3 = 13, the last entry of S.
        const int k = r.channel <= 4 ? 3 : r.channel <= 8 ? 2 : r.channel <= 12 ? 1 : 0;
        std::uint32_t clear = 0;
        if (r.channel == 3 || r.channel == 4 || r.channel == 8 || r.channel == 12) clear = 0x600;
        if (r.channel == 7 || r.channel == 11) clear = 0x200;
        // Channel 5, block 4 takes S[6] = 0x34667D with nothing cleared. Channel 3, block 0 takes
        // S[3] = 0x34664D and clears 0x600, giving 0x34604D.
        for (int b = 0; b <= 10; ++b) EXPECT_EQ(r.c[b], S[b + k] & ~clear) << "channel " << int(r.channel) << " block " << b;
        // Block 11 stands outside the sequence and holds the same word for every channel.
        EXPECT_EQ(r.c[11], 0x346662u);
    }
    Model m(9);
    // Each send has to tune another channel, because settle() adds a Tuned entry only when the
    // channel changes. Word C changing alone would leave no trace.
    m.send({serial(0x100067), serial(0x200999), serial(kRfWords9C[4].c[4])});
    m.send({serial(0x106847), serial(0x200999), serial(0x346662)});
    // 0x3ABCDE reaches address 3 but equals none of the row's twelve words, so the channel is
    // still known while the block is not.
    m.send({serial(0x100047), serial(0x20099B), serial(0x3ABCDE)});
    std::vector<std::string> blocks;
    for (const TraceEntry& e : m.trace.entries())
        if (e.kind == TraceKind::Tuned) blocks.push_back(std::to_string(e.value) + " " + e.text);
    EXPECT_EQ(blocks, (std::vector<std::string>{"5 block=4", "1 block=11", "2 block=none"}));
}

// ---- through the command pipe ------------------------------------------------

std::vector<std::uint8_t> serialCommand(std::uint32_t value, int bits = 24) {
    std::vector<std::uint8_t> c;
    test::put16(c, kCmdRfSerial);
    test::put16(c, kRfSerialMode);
    test::put16(c, static_cast<std::uint16_t>(bits));
    for (int i = bits - 1; i >= 0; --i) test::put16(c, static_cast<std::uint16_t>(0x10 | (((value >> i) & 1) << 3)));
    return c;
}

struct TuningRig : AdapterRig {
    explicit TuningRig(int type) : AdapterRig(profileOf(type)) {
        // The firmware is started before the listener is attached, so events holds only changes
        // reported after that.
        bootFirmware();
        device->setTunedListener([this](const TunedChannel& t) { events.push_back(t); });
    }
    // Static because it supplies the base class argument, before this object's own members exist.
    static DeviceProfile profileOf(int type) {
        DeviceProfile p;
        p.rfType = type;
        return p;
    }
    // Sends the high half first: 0x30000 goes out as 0x0003 to 0x963A and 0x0000 to 0x9638. A
    // failed ASSERT leaves only this helper, so the calling test carries on.
    void bandRegister(std::uint32_t v) {
        ASSERT_EQ(command(writeCommand({{0x963A, static_cast<std::uint16_t>(v >> 16)},
                                        {0x9638, static_cast<std::uint16_t>(v & 0xFFFF)}})),
                  STATUS_SUCCESS);
    }
    std::vector<TunedChannel> events;
};

TEST(RfTuningDevice, TypeTwelveBatchTunesChannelSixOnceSettled) {
    TuningRig rig(12);
    rig.bandRegister(0x30000);
    // Three words sent byte by byte, high, middle, low: 0x05EFC0, 0x8CCCD0 and 0xB00000. The write
    // to 0x93C8 latches a word, so its low byte must come last.
    ASSERT_EQ(rig.command(writeCommand({{0x93D0, 0x05}, {0x93CC, 0xEF}, {0x93C8, 0xC0}, {0x93D0, 0x8C},
                                        {0x93CC, 0xCC}, {0x93C8, 0xD0}, {0x93D0, 0xB0}, {0x93CC, 0x00},
                                        {0x93C8, 0x00}, {0x932C, 6}})),
              STATUS_SUCCESS);
    EXPECT_FALSE(rig.device->tunedChannel().known());  // still retuning
    rig.clock.sleepFor(kNanosPerMilli);
    EXPECT_TRUE(rig.events.empty());  // no device activity yet
    // Time passing does not promote the channel by itself; this read is the device activity that
    // lets the change be seen and reported.
    EXPECT_EQ(rig.read({0x932C}), std::vector<std::uint16_t>{6});
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].channel, 6);
    EXPECT_EQ(rig.events[0].band, RfBand::Band24);
    EXPECT_EQ(rig.device->tunedChannel().channel, 6);
    EXPECT_TRUE(rig.device->violations().empty());
    ASSERT_EQ(rig.device->trace(TraceKind::Tuned).size(), 1u);
}

TEST(RfTuningDevice, SerialTypesTuneThroughTheRfSerialCommand) {
    {
        TuningRig t7(7);
        ASSERT_EQ(t7.command(serialCommand(0x0199E0)), STATUS_SUCCESS);
        t7.clock.sleepFor(kNanosPerMilli);
        EXPECT_EQ(t7.device->tunedChannel().channel, 11);
    }
    TuningRig t14(14);
    // Type 14's two key words come in separate commands. After the first, only address 4 is filled
    // and the channel stays unknown; the second fills address 3 and completes the row.
    ASSERT_EQ(t14.command(serialCommand(0x26664, 18)), STATUS_SUCCESS);
    ASSERT_EQ(t14.command(serialCommand(0x20A53, 18)), STATUS_SUCCESS);
    t14.clock.sleepFor(kNanosPerMilli);
    EXPECT_EQ(t14.device->tunedChannel().channel, 14);
}

TEST(RfTuningDevice, TypeEightThreeByteWordsDecodeAsTypeNine) {
    TuningRig rig(8);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    // Reversed, these are 0x10684F, 0x200CCC and 0x346662: channel 14's A with the 0x6800 bits
    // set, its B, and the word C of block 11.
    for (std::uint32_t w : {0xF21608, 0x333004, 0x46662C}) {
        pairs.push_back({0x93D0, static_cast<std::uint16_t>(w >> 16)});
        pairs.push_back({0x93CC, static_cast<std::uint16_t>((w >> 8) & 0xFF)});
        pairs.push_back({0x93C8, static_cast<std::uint16_t>(w & 0xFF)});
    }
    ASSERT_EQ(rig.command(writeCommand(pairs)), STATUS_SUCCESS);
    rig.clock.sleepFor(kNanosPerMilli);
    EXPECT_EQ(rig.device->tunedChannel().channel, 14);
}

TEST(RfTuningDevice, BandRegisterDisagreeingWithTheWordsIsAViolation) {
    TuningRig rig(6);
    // Nothing is reported at this point, as the register is compared only when a channel settles.
    rig.bandRegister(0x30000);  // says 2.4 GHz
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    for (std::uint32_t w : {0x06AFF0, 0x855550, 0x21FBFE}) {  // type 6, 5 GHz, channel 36
        pairs.push_back({0x93D0, static_cast<std::uint16_t>(w >> 16)});
        pairs.push_back({0x93CC, static_cast<std::uint16_t>((w >> 8) & 0xFF)});
        pairs.push_back({0x93C8, static_cast<std::uint16_t>(w & 0xFF)});
    }
    ASSERT_EQ(rig.command(writeCommand(pairs)), STATUS_SUCCESS);
    rig.clock.sleepFor(kNanosPerMilli);
    TunedChannel t = rig.device->tunedChannel();
    EXPECT_EQ(t.channel, 36);
    EXPECT_EQ(t.band, RfBand::Band5);  // the words win
    // The violation belongs to the promotion, so asking for the settled channel again adds no
    // second one.
    ASSERT_EQ(rig.device->violations().size(), 1u);
    EXPECT_NE(rig.device->violations()[0].find("0x638"), std::string::npos);
}

TEST(RfTuningDevice, RegisterWordsTuneOnlyATypeFifteenDevice) {
    for (int type : {15, 7}) {
        TuningRig rig(type);
        // The halves form 0x0009B480, whose low digit 0 selects address 0. On type 15 this is
        // channel 14's word; type 7 must stay unknown after the same write.
        ASSERT_EQ(rig.command(writeCommand({{0x9446, 0x0009}, {0x9444, 0xB480}})), STATUS_SUCCESS);
        rig.clock.sleepFor(kNanosPerMilli);
        EXPECT_EQ(rig.device->tunedChannel().channel, type == 15 ? 14 : 0) << "type " << type;
    }
}

}  // namespace
}  // namespace vx::sim
