// Tests of the RF front ends with power-level tables (types 8, 9) and of
// type 10: the block tables, type 9's block search with both lock checks,
// type 8's bit-reversed words and batches, the per-channel antenna rule,
// the channel's power level, and type 10's differences from type 12.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/phy/rf_powerlevel_tables.h"
#include "driver/phy/rf_program.h"
#include "driver/phy/rf_program_test_support.h"
#include "driver/phy/tx_power.h"

namespace {

using rf_test::Ev;
using rf_test::Event;
using rf_test::P;
using rf_test::R;
using rf_test::RfRig;
using rf_test::RfWords;
using rf_test::S;
using rf_test::W3;

// Maps bit i to bit 23 - i, so 0x106847 becomes 0xE21608. Bits above 23 are dropped, which matches
// the 24-bit RF words, and applying it twice gives the word back.
std::uint32_t BitReverse24(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 24; ++i)
        if (v & (1u << i)) r |= 1u << (23 - i);
    return r;
}

// Keeps the recorded order within one kind but loses how those events interleave with other kinds.
// Tests that need the interleaving compare the full event list instead.
std::vector<Event> Only(const std::vector<Event>& events, Ev kind) {
    std::vector<Event> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const Event& e) { return e.kind == kind; });
    return out;
}

// Counts read events alone, so a raw write to the same address, as in type 8's lock probe of
// 0x85C1, does not raise the number.
std::size_t CountReads(const std::vector<Event>& events, std::uint32_t address) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
        return e.kind == Ev::Read && e.a == address;
    }));
}

TEST(RfPowerLevelTables, BlockTablesFollowTheSequenceAndTheirEdges) {
    // The table pointer keeps the two inner dimensions in its type, so t[block][channel][word]
    // indexes correctly for each of the four tables; a, b and c are words 0, 1 and 2 of that
    // entry.
    struct Case {
        const char* table;
        const ULONG (*t)[kRfTableSlots][3];
        ULONG block;
        ULONG channel;
        ULONG a, b, c;
    };
    // The values are literals so that a mistake in how the tables are generated cannot hide in the
    // expectation. In 9A, block 0, channel 3 has 0x34664D with 0x600 cleared, giving 0x34604D, and
    // block 4, channel 7 has 0x34667D with 0x200 cleared, giving 0x34647D. Block 11 also differs
    // in the first word, 0x106847 against block 0's 0x100047 for channel 1.
    const Case cases[] = {
        {"9A", RfChannelTable9A, 0, 1, 0x100047, 0x200999, 0x34664D},
        {"9A", RfChannelTable9A, 0, 3, 0x100067, 0x200998, 0x34604D},   // bits 0x600 cleared
        {"9A", RfChannelTable9A, 4, 7, 0x100057, 0x200998, 0x34647D},   // bit 0x200 cleared
        {"9A", RfChannelTable9A, 10, 14, 0x10004F, 0x200CCC, 0x346673},
        {"9A", RfChannelTable9A, 11, 1, 0x106847, 0x200999, 0x346662},
        {"9A", RfChannelTable9A, 11, 12, 0x106877, 0x20099A, 0x346662},
        {"8A", RfChannelTable8A, 0, 3, 0x100067, 0x200998, 0x34664D},   // no bits cleared
        {"8A", RfChannelTable8A, 10, 1, 0x100047, 0x200999, 0x34665B},  // S[13]
        {"8A", RfChannelTable8A, 11, 14, 0x10684F, 0x200CCC, 0x346662},
        {"8B", RfChannelTable8B, 0, 1, 0x100047, 0x200999, 0x34664D},   // k = 3
        {"8B", RfChannelTable8B, 0, 3, 0x100067, 0x200998, 0x346675},   // k = 2
        {"8B", RfChannelTable8B, 0, 11, 0x100077, 0x200998, 0x346665},  // k = 0
        {"8B", RfChannelTable8B, 11, 7, 0x106857, 0x200998, 0x346762},
        {"9B", RfChannelTable9B, 5, 10, 0x100057, 0x20099B, 0x34667D},  // S[5 + 1]
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " block " + std::to_string(c.block) + " channel " +
                     std::to_string(c.channel));
        EXPECT_EQ(c.t[c.block][c.channel][0], c.a);
        EXPECT_EQ(c.t[c.block][c.channel][1], c.b);
        EXPECT_EQ(c.t[c.block][c.channel][2], c.c);
    }
    // The sweeps cover what the picked rows cannot: the unused slot 0 in each block, and the
    // equality of 8B and 9B for each real channel, by which a literal checked above for one of
    // these two tables also holds for the other.
    for (ULONG b = 0; b < kRfTableBlocks; ++b) {
        for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(RfChannelTable8A[b][0][w], 0u);  // slot 0 holds no channel
            EXPECT_EQ(RfChannelTable9A[b][0][w], 0u);
        }
        for (ULONG ch = 1; ch < kRfTableSlots; ++ch)
            for (int w = 0; w < 3; ++w) EXPECT_EQ(RfChannelTable8B[b][ch][w], RfChannelTable9B[b][ch][w]);
    }
    // Type 8's words are block 11 of 8A bit-reversed.
    for (ULONG ch = 1; ch < kRfTableSlots; ++ch)
        for (int w = 0; w < 3; ++w) EXPECT_EQ(RfChannelTable8Reversed[ch][w], BitReverse24(RfChannelTable8A[11][ch][w]));
    // Literal anchors for the reversed table, independent of the helper: channel 1's 0x106847
    // reverses to 0xE21608 and channel 14's 0x200CCC to 0x333004.
    EXPECT_EQ(RfChannelTable8Reversed[1][0], 0xE21608u);
    EXPECT_EQ(RfChannelTable8Reversed[14][1], 0x333004u);
    // Type 10: the type-12 words with word C 0xB00000.
    EXPECT_EQ(RfChannelTable10[1][0], 0x09EFC0u);
    EXPECT_EQ(RfChannelTable10[1][1], 0x8CCCC0u);
    EXPECT_EQ(RfChannelTable10[14][0], 0x03E7C0u);
    EXPECT_EQ(RfChannelTable10[14][1], 0x866660u);
    for (ULONG ch = 1; ch < kRfTableSlots; ++ch) EXPECT_EQ(RfChannelTable10[ch][2], 0xB00000u);
    // Channel 15 is one past the last channel in the tables and must fall back to slot 0 instead
    // of indexing beyond them.
    EXPECT_EQ(Rf_PowerLevelSlot(15), 0u);
}

// Runs the full initialisation from a deliberately disturbed state and checks the RF words, the
// batching, the direct writes after the batch and the driver state, in that order.
TEST(RfPowerLevel, Type8FullInitialisationOnChannel14) {
    RfRig rig;
    AdapterContext* a = rig.a;
    a->RfType = 8;
    // The block and the state fields start at values the routine would not leave behind, so the
    // checks at the end can tell an untouched field from a written one and a reset from a lucky
    // default.
    a->RfTableBlock = 5;
    // Power values are indexed by channel - 1, so entry 13 belongs to channel 14.
    a->TxPower24[13] = 7;
    a->RxGainState = a->RxGainState89 = 1;
    a->BandPowerWordRequest = 3;
    a->TxPowerZeroRequest = 3;
    a->TxPowerStepRequest = 3;
    Rf_ProgramRfType8(a, 14, 0);
    const std::vector<Event> events = rig.events();

    // These are the thirteen initialisation words that the type 9 search test expects, each
    // bit-reversed: 0xD40002 is 0x40002B and 0xE20008 is 0x100047. The latter is channel 1's first
    // word, so the sequence does not depend on the requested channel 14.
    const std::vector<std::uint32_t> initWords = {0xD40002, 0xF2798A, 0xB581F6, 0x7FFFCE, 0x39FA40,
                                                  0xE20008, 0x999004, 0x406E0C, 0xC6062C, 0x19FA40,
                                                  0x59FA40, 0x29FA40, 0x2BFE40};
    std::vector<std::uint32_t> words = RfWords(events);
    // Must stop the test here, because the next check takes thirteen elements from the front. Only
    // this prefix is compared; the power word sent later is checked with the tail.
    ASSERT_GE(words.size(), initWords.size());
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.begin() + 13), initWords);

    // Opening without register 0x24; 59 baseband pairs and the words: 98
    // pairs in seven commands.
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 2),
              (std::vector<Event>{R(0x3C0, 0x57), R(0x680, 0x20)}));
    // A three-byte word occupies three register pairs, so thirteen words make 39 pairs and 59 + 39
    // = 98. Commands are counted by noting each change of command number between neighbouring
    // batch events; direct writes carry no pairs and are skipped.
    std::size_t pairs = 0;
    std::vector<std::size_t> commands;
    for (const Event& e : events) {
        if (e.kind != Ev::Pair && e.kind != Ev::Word3) continue;
        pairs += e.kind == Ev::Pair ? 1 : 3;
        if (commands.empty() || commands.back() != e.command) commands.push_back(e.command);
    }
    EXPECT_EQ(pairs, 98u);
    EXPECT_EQ(commands.size(), 7u);
    EXPECT_EQ(events[2], P(0x028, 0x89));

    // After the batch: bracket closed, 0x3C0, one lock probe, the fixed
    // registers, the power level word, the receiver.
    auto close = std::find(events.begin(), events.end(), R(0x680, 0xA0));
    ASSERT_NE(close, events.end());
    std::vector<Event> tail(close, events.end());
    // The comparison runs to the end of the recording, so it also proves that nothing follows the
    // receiver write. The raw write of 0x0F to 0x85C1 and the read after it form the single lock
    // probe, and 0x70FF9F is the serial power word for level 7.
    std::vector<Event> expectedTail = {
        R(0x680, 0xA0), R(0x3C0, 0x80), Event{Ev::Raw, 0x85C1, 0x0F, 0}, Event{Ev::Read, 0x85C1, 0, 0},
        R(0x200, 0x14), R(0x204, 0x12), R(0x208, 0x10), R(0x140, 0x30), R(0x144, 0x30), R(0x13C, 0x58),
        R(0x030, 0xF0), R(0x134, 0x1B), R(0x138, 0x58), S(0x70FF9F), R(0x32C, 6)};
    EXPECT_EQ(tail, expectedTail);

    EXPECT_EQ(a->RfTableBlock, 5);  // a full initialisation writes no table words
    EXPECT_EQ(a->TxPowerLevel, 7);
    EXPECT_EQ(a->ChannelPowerLevel, 7);
    EXPECT_EQ(a->RxGainState, 2);
    EXPECT_EQ(a->RxGainState89, 2);
    EXPECT_EQ(a->BandPowerWordRequest, 0);
    EXPECT_EQ(a->TxPowerZeroRequest, 0);
    EXPECT_EQ(a->TxPowerStepRequest, 0);
}

// A channel change takes its words from block 11 and sends them as a batch of five words and a
// batch of two. It must leave out the baseband pairs, the lock probe and, here, the power word.
TEST(RfPowerLevel, Type8ChannelChangeTo14SendsTwoBatches) {
    RfRig rig;
    AdapterContext* a = rig.a;
    a->RfType = 8;
    // Level 18 is the highest accepted value, so 19 is the nearest one that must be ignored. Both
    // level fields start at 4 to show that neither is touched.
    a->TxPower24[13] = 19;  // not a table level: power left as it is
    a->TxPowerLevel = 4;
    a->ChannelPowerLevel = 4;
    Rf_ProgramRfType8(a, 14, 1);
    const std::vector<Event> events = rig.events();
    const std::vector<Event> words = Only(events, Ev::Word3);
    // The first three are channel 14's block 11 words of table 8A reversed, for example 0x10684F
    // to 0xF21608. The other four are the same words that end the full initialisation.
    const std::vector<Event> expected = {W3(0xF21608), W3(0x333004), W3(0x46662C), W3(0x19FA40),
                                         W3(0x59FA40), W3(0x29FA40), W3(0x2BFE40)};
    EXPECT_EQ(words, expected);
    // Guards the indexing below. Words 0 to 4 carry 15 pairs over two consecutive commands, and
    // words 5 and 6 share the next command because they belong to the second batch.
    ASSERT_EQ(words.size(), 7u);
    // 15 pairs in two commands, then the last two words in a third.
    EXPECT_EQ(words[4].command + 1, words[5].command);
    EXPECT_EQ(words[5].command, words[6].command);
    EXPECT_EQ(words[4].command, words[0].command + 1);
    EXPECT_TRUE(Only(events, Ev::Pair).empty());  // no receiver pair in the batch
    EXPECT_TRUE(Only(events, Ev::Serial).empty());
    EXPECT_EQ(CountReads(events, 0x85C1), 0u);  // no probe on a channel change
    // The channel change records the block it used, unlike the full initialisation, which leaves
    // the field alone.
    EXPECT_EQ(a->RfTableBlock, 11);
    EXPECT_EQ(a->TxPowerLevel, 4);
    EXPECT_EQ(a->ChannelPowerLevel, 4);
}

// Follows the search through its outcomes: each probe is preceded by one block's channel 1 words,
// and the result decides which block is written again and stored for later channel changes.
TEST(RfPowerLevel, Type9BlockSearchWithBothLockChecks) {
    // lockAt is the number of the probe, counted from 1, at which the simulated device reports
    // lock; 0 means it never does. block is the index expected to be stored and probes the number
    // of attempts expected.
    struct Case {
        const char* name;
        int lockAt;
        bool alternative;
        UCHAR block;
        int probes;
    };
    // The stored block is one past the block that was being tried when lock appeared: a lock at
    // the fourth probe comes after blocks 0 to 3 were tried and selects block 4. Without lock,
    // blocks 0 to 9 are tried and the search falls back to block 11, passing over block 10.
    const Case cases[] = {
        {"lock at the first probe", 1, false, 1, 1},
        {"lock at the fourth probe", 4, false, 4, 4},
        {"no lock", 0, false, 11, 10},
        {"alternative check, lock at the second probe", 2, true, 2, 2},
        {"alternative check, no lock", 0, true, 11, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RfRig rig;
        AdapterContext* a = rig.a;
        a->RfType = 9;
        a->TxPower24[5] = 12;
        rig.device->lockAt = c.lockAt;
        // The value 0x80 in this flag selects the alternative lock check, which uses other device
        // addresses but must lead to the same choice of block.
        if (c.alternative) a->Rf89CalFlag = 0x80;
        Rf_ProgramRfType9(a, 6, 0);
        const std::vector<Event> events = rig.events();
        EXPECT_EQ(a->RfTableBlock, c.block);
        EXPECT_EQ(rig.device->probes, c.probes);

        // The init words, channel 1 of each block tried, then channel 1 of
        // the block in use; the channel's own power level after them.
        std::vector<std::uint32_t> expected = {0x40002B, 0x519E4F, 0x6F81AD, 0x73FFFE, 0x025F9C,
                                               0x100047, 0x200999, 0x307602, 0x346063, 0x025F98,
                                               0x025F9A, 0x025F94, 0x027FD4};
        // Blocks are tried from 0 upwards, one per probe. The words are channel 1's although
        // channel 6 was requested; only the power level comes from channel 6.
        for (int b = 0; b < c.probes; ++b)
            expected.insert(expected.end(), RfChannelTable9A[b][1], RfChannelTable9A[b][1] + 3);
        expected.insert(expected.end(), RfChannelTable9A[c.block][1], RfChannelTable9A[c.block][1] + 3);
        expected.push_back(0x71FFFF);  // level 12 of type 9
        EXPECT_EQ(RfWords(events), expected);
        // The expectation above is built from the table itself, so the fallback block is also
        // checked against literals. The range leaves out the last element, which is the power
        // word.
        if (c.block == 11) {
            EXPECT_EQ(std::vector<std::uint32_t>(expected.end() - 4, expected.end() - 1),
                      (std::vector<std::uint32_t>{0x106847, 0x200999, 0x346662}));
        }
        EXPECT_EQ(a->ChannelPowerLevel, 12);

        // The alternative check reads 0x8401 thirty times and 0x8405 once per probe, so ten probes
        // make 300 and 10 reads. The two raw writes to 0x8540 appear once for the whole search,
        // not once per probe, and 0x85C1 stays unread.
        if (c.alternative) {
            EXPECT_EQ(CountReads(events, 0x8401), 30u * static_cast<std::size_t>(c.probes));
            EXPECT_EQ(CountReads(events, 0x8405), static_cast<std::size_t>(c.probes));
            EXPECT_EQ(CountReads(events, 0x85C1), 0u);
            const std::vector<Event> raw = Only(events, Ev::Raw);
            EXPECT_EQ(raw, (std::vector<Event>{{Ev::Raw, 0x8540, 0x08, 0}, {Ev::Raw, 0x8540, 0x00, 0}}));
        } else {
            EXPECT_EQ(CountReads(events, 0x85C1), static_cast<std::size_t>(c.probes));
            EXPECT_EQ(CountReads(events, 0x8401), 0u);
        }
    }
}

// A channel change must take its words from the stored block without searching again; comparing
// the full event list shows that no probe takes place.
TEST(RfPowerLevel, Type9ChannelChangeUsesTheBlockFound) {
    RfRig rig;
    AdapterContext* a = rig.a;
    a->RfType = 9;
    a->RfTableBlock = 3;
    a->TxPower24[5] = 0;
    a->EdgeChannelTweak = 1;
    Rf_ProgramRfType9(a, 6, 1);
    const std::vector<Event> events = rig.events();
    // The order is the three channel words, the four fixed words, the edge registers, the fixed
    // registers, the power word for level 0 and the receiver last.
    const std::vector<Event> expected = {
        S(0x100067), S(0x20099B), S(0x34665D), S(0x025F98), S(0x025F9A), S(0x025F94), S(0x027FD4),
        R(0x200, 0x14), R(0x204, 0x12), R(0x208, 0x10), R(0x140, 0x30), R(0x144, 0x30), R(0x13C, 0x58),
        R(0x030, 0xF0), R(0x134, 0x1B), R(0x138, 0x58), S(0x70E313), R(0x32C, 6)};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(a->TxPowerLevel, 0);
    EXPECT_EQ(a->RfTableBlock, 3);

    // Channel 11 with both edge flags; off 2.4 GHz no edge registers.
    rig.clear();
    // Clearing the rig drops the recorded events but not the adapter's state, so EdgeChannelTweak
    // is still set from above. With both flags set, channel 11 lowers register 0x200 from 0x14 to
    // 0x12.
    a->EdgeChannelTweakSel = 1;
    Rf_ProgramRfType9(a, 11, 1);
    std::vector<Event> direct = Only(rig.events(), Ev::Reg);
    EXPECT_EQ(std::vector<Event>(direct.begin(), direct.begin() + 3),
              (std::vector<Event>{R(0x200, 0x12), R(0x204, 0x12), R(0x208, 0x10)}));
    rig.clear();
    // With BandMode 2 the three edge registers are skipped, so the first direct register write
    // becomes 0x140.
    a->BandMode = 2;
    Rf_ProgramRfType9(a, 11, 1);
    direct = Only(rig.events(), Ev::Reg);
    EXPECT_EQ(direct.front(), R(0x140, 0x30));
}

// Values above the table's levels leave the power as it is; a channel
// without calibration (255) gets the lowest level.
TEST(RfPowerLevel, PowerLevelOfTheChannel) {
    struct Case {
        USHORT value;
        UCHAR level;  // expected TxPowerLevel and ChannelPowerLevel
        std::uint32_t word8, word9;  // last RF word; 0 = no power word
    };
    // The rows sit on the limits: 18 is the top level, 19 and 254 are ignored and 255 alone maps
    // to level 0, giving the same power word as a stored 0.
    const Case cases[] = {
        {18, 18, 0x73FFFF, 0x73FFFF},
        {0, 0, 0x707FDF, 0x70E313},
        {19, 5, 0, 0},
        {254, 5, 0, 0},
        {255, 0, 0x707FDF, 0x70E313},
    };
    for (UCHAR type : {8, 9}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            RfRig rig;
            AdapterContext* a = rig.a;
            a->RfType = type;
            a->RfTableBlock = 1;
            a->TxPower24[0] = c.value;
            // The starting level 5 is neither 0 nor 18, so an ignored value can be told apart from
            // either level being set.
            a->TxPowerLevel = 5;
            a->ChannelPowerLevel = 5;
            (type == 8 ? Rf_ProgramRfType8 : Rf_ProgramRfType9)(a, 1, 1);
            EXPECT_EQ(a->TxPowerLevel, c.level);
            EXPECT_EQ(a->ChannelPowerLevel, c.level);
            const std::vector<Event> serial = Only(rig.events(), Ev::Serial);
            const std::uint32_t expected = type == 8 ? c.word8 : c.word9;
            // Type 8's only serial word is the power word; type 9 ends its
            // channel words with 0x027FD4.
            const std::uint32_t last = serial.empty() ? 0 : serial.back().v;
            // When no power word is due, the last serial word is whatever came before it: none for
            // type 8, shown as 0, because its channel words travel in batches, and 0x027FD4 for
            // type 9.
            EXPECT_EQ(last, expected ? expected : (type == 8 ? 0u : 0x027FD4u));
        }
    }
}

// Checks when a channel's own antenna setting replaces the antenna in use, and what that writes to
// register 0x24 at the start and end of a channel change.
TEST(RfPowerLevel, PerChannelAntennaRule) {
    struct Case {
        const char* name;
        UCHAR feature;
        UCHAR enable;
        UCHAR mode;
        ULONG home;
        UCHAR flag;
        int opening;  // -1: register 0x24 not written at the start
        int closing;  // type 8 with SetReg24Bit0; -1: not written
    };
    // The antenna bit 0x04 is set when exactly one of the flag and the home antenna is set: home 1
    // with flag 0 gives 0xE0 + 0x04 = 0xE4 at the start, and bit 0 makes it 0xE5 at the end. The
    // last row has no opening write, but its closing value still carries the bit from the antenna
    // in use.
    const Case cases[] = {
        {"flag and home antenna cancel", 1, 1, 1, 1, 1, 0xE0, 0xE1},
        {"home antenna alone swaps", 1, 1, 1, 1, 0, 0xE4, 0xE5},
        {"flag alone swaps", 1, 1, 1, 0, 1, 0xE4, 0xE5},
        {"neither", 1, 1, 1, 0, 0, 0xE0, 0xE1},
        {"test beacon mode", 1, 1, 3, 0, 1, -1, -1},
        {"channel list off", 1, 0, 1, 0, 1, -1, -1},
        {"feature off: the antenna in use", 0, 1, 1, 0, 1, -1, 0xE5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (UCHAR type : {8, 9}) {
            SCOPED_TRACE(int(type));
            RfRig rig;
            AdapterContext* a = rig.a;
            a->RfType = type;
            a->AntennaFeature = c.feature;
            a->ChannelAntennaEnable = c.enable;
            a->OperatingMode = c.mode;
            a->HomeAntenna = c.home;
            // Set in each case, so the rows expecting 0xE0 prove that the channel's rule overrides
            // the antenna in use. Channel 3 uses entry 2 of the flags, and power value 40 is above
            // the levels, which keeps the power word out.
            a->AntennaInUse = 1;
            a->ChannelAntennaFlags[2] = c.flag;
            a->TxPower24[2] = 40;
            a->SetReg24Bit0 = type == 8;  // type 9's serial words would add their own 0x24 writes
            (type == 8 ? Rf_ProgramRfType8 : Rf_ProgramRfType9)(a, 3, 1);
            std::vector<Event> writes24;
            for (const Event& e : rig.events())
                if (e.kind == Ev::Reg && e.a == 0x24) writes24.push_back(e);
            std::vector<Event> expected;
            if (c.opening >= 0) expected.push_back(R(0x24, static_cast<std::uint32_t>(c.opening)));
            if (type == 8 && c.closing >= 0) expected.push_back(R(0x24, static_cast<std::uint32_t>(c.closing)));
            EXPECT_EQ(writes24, expected);
            // The override marker must be 1 exactly when the rule applied, which is also when the
            // opening write is expected.
            EXPECT_EQ(a->ChannelAntennaOverride, c.opening >= 0 ? 1 : 0);
        }
    }
}

TEST(RfPowerLevel, Type10FullInitialisationAndChannelChange) {
    RfRig rig;
    AdapterContext* a = rig.a;
    a->AntennaInUse = 1;
    a->SetReg24Bit0 = 1;
    a->EdgeChannelTweak = 1;
    Rf_ProgramRfType10(a, 1, 0);
    std::vector<Event> events = rig.events();

    // Channel 1's three words come first, then the fixed words. 0xF01A00 occurs twice, at index 16
    // and as the last word at index 19, which matters for the search from the end below.
    const std::vector<std::uint32_t> words = {0x09EFC0, 0x8CCCC0, 0xB00000, 0x8CCCD0, 0x481DC0, 0xCFFF00,
                                              0x241000, 0xA3B220, 0x6DA010, 0xE36280, 0x116000, 0x9DC020,
                                              0x5DDB00, 0xD99000, 0x3FFBD0, 0xB00000, 0xF01A00, 0xF01B00,
                                              0xF01E00, 0xF01A00};
    EXPECT_EQ(RfWords(events), words);
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 3),
              (std::vector<Event>{R(0x3C0, 0x57), R(0x24, 0xE4), R(0x680, 0x20)}));
    // 65 baseband pairs, with type 10's values and the three after 0x1FC.
    std::vector<Event> baseband(events.begin() + 3, events.begin() + 3 + 65);
    EXPECT_EQ(Only(baseband, Ev::Pair).size(), 65u);
    for (const Event& e : {P(0x0C0, 0x02), P(0x0C4, 0xFE), P(0x1DC, 0x12), P(0x1E8, 0xE0), P(0x3F4, 0x34)})
        EXPECT_NE(std::find(baseband.begin(), baseband.end(), e), baseband.end()) << e;
    // The three pairs after 0x1FC load default values into the edge registers; channel 1's own
    // values replace them later in the batch, so the order matters.
    auto at1FC = std::find(baseband.begin(), baseband.end(), P(0x1FC, 0x03));
    ASSERT_LT(at1FC + 3, baseband.end());
    EXPECT_EQ(std::vector<Event>(at1FC + 1, at1FC + 4),
              (std::vector<Event>{P(0x200, 0x14), P(0x204, 0x12), P(0x208, 0x10)}));
    // The batch is sent before each pause: F01B00 ends a command, F01E00 is
    // alone in the next.
    const std::vector<Event> w3 = Only(events, Ev::Word3);
    const Event& b = w3[17];
    const Event& e = w3[18];
    const Event& last = w3[19];
    EXPECT_LT(b.command, e.command);
    EXPECT_LT(e.command, last.command);
    // After the words: the fixed pairs, channel 1's edge pairs, the
    // receiver, the closing writes.
    auto after = std::find(events.rbegin(), events.rend(), last);
    // Events compare equal without regard to their command, so a forward search would stop at the
    // earlier 0xF01A00. The reverse search finds the final one, and base() points just past it,
    // where the tail begins.
    const std::vector<Event> tail(after.base(), events.end());
    // Register 0x32C appears twice: as the last pair inside the batch and again as a direct write
    // after the batch is closed. The closing 0x24 value is 0xE4 with bit 0 added.
    const std::vector<Event> expectedTail = {
        P(0x140, 0x30), P(0x144, 0x30), P(0x13C, 0x58), P(0x030, 0xF0), P(0x134, 0x1B), P(0x138, 0x58),
        P(0x200, 0x10), P(0x204, 0x10), P(0x208, 0x10), P(0x32C, 6), R(0x680, 0xA0), R(0x3C0, 0x80),
        R(0x24, 0xE5), R(0x32C, 6)};
    EXPECT_EQ(tail, expectedTail);
    EXPECT_EQ(a->RxGainState, 2);
    EXPECT_EQ(a->BackoffTableState, 2);
    EXPECT_EQ(a->EdgeChannelRfState, 0);

    // A channel change on the other band while a transmit test holds: the
    // three words, the fixed pairs, no edge pairs and no receiver pair.
    rig.clear();
    // The adapter keeps its state from the first run, so only the fields that matter are changed:
    // no antenna bit, no bit 0, no edge pairs off the 2.4 GHz band and no receiver pair during the
    // test hold.
    a->AntennaInUse = 0;
    a->SetReg24Bit0 = 0;
    a->BandMode = 2;
    a->TestTxHold = 1;
    Rf_ProgramRfType10(a, 14, 1);
    // The test hold removes only the receiver pair inside the batch; the direct write of 0x32C at
    // the end still takes place. Register 0x24 is also written again at the end, with its opening
    // value unchanged.
    const std::vector<Event> expected = {
        R(0x3C0, 0x57), R(0x24, 0xE0), R(0x680, 0x20), W3(0x03E7C0), W3(0x866660), W3(0xB00000),
        P(0x140, 0x30), P(0x144, 0x30), P(0x13C, 0x58), P(0x030, 0xF0), P(0x134, 0x1B), P(0x138, 0x58),
        R(0x680, 0xA0), R(0x3C0, 0x80), R(0x24, 0xE0), R(0x32C, 6)};
    EXPECT_EQ(rig.events(), expected);
}

}  // namespace
