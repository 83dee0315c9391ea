// Tests of the dual-band RF front ends (types 2, 3, 5, 6): the words and
// register writes the device receives for full initialisations and channel
// changes on both bands, the band-switch memory, the edge-channel values,
// the channel-range word and the undoing of the 6-Mb/s set-point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/phy/rf_dualband_tables.h"
#include "driver/phy/rf_program.h"
#include "driver/phy/rf_program_test_support.h"

namespace {

using rf_test::Ev;
using rf_test::Event;
using rf_test::P;
using rf_test::R;
using rf_test::RfRig;
using rf_test::RfWords;
using rf_test::S;
using rf_test::W3;

using Routine = void (*)(AdapterContext*, ULONG, UCHAR);

// Keeps the events of one kind in the order they were recorded, so a test can count or compare
// direct writes or batch pairs without the RF words between them.
std::vector<Event> Only(const std::vector<Event>& events, Ev kind) {
    std::vector<Event> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const Event& e) { return e.kind == kind; });
    return out;
}

// The batch pairs of registers 0x200-0x208 that follow the last RF word.
std::vector<Event> EdgePairs(const std::vector<Event>& events) {
    // base() of this reverse iterator is the element just after the last RF word. If the list
    // holds no word it equals begin(), and the whole list is scanned.
    auto last = std::find_if(events.rbegin(), events.rend(), [](const Event& e) { return e.kind == Ev::Word3; });
    std::vector<Event> out;
    // Pairs ahead of the last word are passed over because the 5-GHz band registers of a full
    // initialisation include 0x200-0x208 too. Direct writes to these registers are not collected.
    for (auto it = last.base(); it != events.end(); ++it)
        if (it->kind == Ev::Pair && it->a >= 0x200 && it->a <= 0x208) out.push_back(*it);
    return out;
}

// Compares the whole event list, so the order counts as much as the values. The range word
// 0x3E2800 and the three row words must lie between the two writes of 0x3EC; the three closing
// words follow, and direct register writes stand before and after the batch.
TEST(RfDualBand, Type6ChannelChangeTo36On5GHzAfterThe5GHzBandSet) {
    RfRig rig;
    rig.a->BandMode = 2;
    // The band memory already matches BandMode, which keeps the band set out of the expected list.
    rig.a->LastRfBand = 2;
    // This field and the next two start at values other than the expected 2, 2 and 0, so the
    // checks at the end fail if the routine leaves them alone.
    rig.a->RxGainState = 1;
    rig.a->BackoffTableState = 1;
    rig.a->EdgeChannelRfState = 3;
    Rf_ProgramRfType6(rig.a, 36, 1);
    const std::vector<Event> expected = {
        R(0x3C0, 0x57), R(0x24, 0xE4), R(0x680, 0x20),
        P(0x3EC, 0x2F), W3(0x3E2800), W3(0x06AFF0), W3(0x855550), W3(0x21FBFE), P(0x3EC, 0x7F),
        W3(0xF20019), W3(0xF2001C), W3(0xF20018), P(0x32C, 4),
        R(0x680, 0xA0), R(0x3C0, 0x80), R(0x32C, 4)};
    EXPECT_EQ(rig.events(), expected);
    EXPECT_EQ(rig.a->LastRfBand, 2u);
    EXPECT_EQ(rig.a->RxGainState, 2);
    EXPECT_EQ(rig.a->BackoffTableState, 2);
    EXPECT_EQ(rig.a->EdgeChannelRfState, 0);
}

TEST(RfDualBand, Type6FullInitialisationOnChannel36) {
    RfRig rig;
    rig.a->BandMode = 2;
    rig.a->AntennaInUse = 1;
    rig.a->SetReg24Bit0 = 1;
    rig.a->TestTxHold = 1;  // types 5 and 6 keep their receiver pair even then
    Rf_ProgramRfType6(rig.a, 36, 0);
    const std::vector<Event> events = rig.events();

    // The order differs from a channel change: here the three row words come first and the range
    // word 0x3E2800 follows the nine band words, while a channel change sends the band set, then
    // the range word, then the row.
    const std::vector<std::uint32_t> words = {
        0x06AFF0, 0x855550, 0x21FBFE,                                                     // row 5
        0x47F8A2, 0xCDF3FA, 0xAA3C91, 0x6CF56A, 0xE043B3, 0x103FF0, 0x92DA84, 0x500407, 0xD01012,
        0x3E2800, 0xBFFFFF, 0x700000, 0xF35D48, 0xF20019, 0xF2001C, 0xF20018};
    // The 19 words take three pairs each, 57 together. With the 69 baseband pairs and the 8 other
    // pairs (two of 0x3EC, five band registers, 0x32C) this gives the 134 counted at the end.
    EXPECT_EQ(RfWords(events), words);

    // Opening, 69 baseband pairs from 0x028 to 0x3F4 each once, 0x3EC = 0x2F.
    ASSERT_GT(events.size(), 73u);
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 3),
              (std::vector<Event>{R(0x3C0, 0x57), R(0x24, 0xE0), R(0x680, 0x20)}));
    std::vector<std::uint32_t> regs;
    // Three direct writes open the list, so the baseband pairs occupy indices 3 to 71 and index 72
    // is the 0x3EC pair.
    for (std::size_t i = 3; i < 72; ++i) {
        ASSERT_EQ(events[i].kind, Ev::Pair) << i;
        regs.push_back(events[i].a);
    }
    EXPECT_EQ(regs.front(), 0x028u);
    EXPECT_EQ(regs.back(), 0x3F4u);
    EXPECT_TRUE(std::is_sorted(regs.begin(), regs.end()));
    // Sorted order with no equal neighbours means strictly ascending addresses, which is what
    // proves that no register of the block is written twice.
    EXPECT_EQ(std::adjacent_find(regs.begin(), regs.end()), regs.end());
    EXPECT_EQ(events[3], P(0x028, 0x8B));
    // SetReg24Bit0 chooses the second value set.
    for (const Event& e : std::vector<Event>(events.begin() + 3, events.begin() + 72)) {
        if (e.a == 0x1AC) {
            EXPECT_EQ(e.v, 0x28u);
        } else if (e.a == 0x1E4) {
            EXPECT_EQ(e.v, 0x6Cu);
        } else if (e.a == 0x1D4) {
            EXPECT_EQ(e.v, 0xFFu);
        }
    }
    EXPECT_EQ(events[72], P(0x3EC, 0x2F));

    // After 0xF35D48: 0x3EC = 0x7F and the 5-GHz band registers; then the
    // closing three words, the receiver and no edge-channel pairs.
    auto at = std::find(events.begin(), events.end(), W3(0xF35D48));
    ASSERT_NE(at, events.end());
    // Starts just past 0xF35D48, so anything unexpected after that word, such as a trailing
    // edge-channel pair, makes the comparison fail.
    const std::vector<Event> tail(at + 1, events.end());
    const std::vector<Event> expectedTail = {
        P(0x3EC, 0x7F), P(0x200, 0x12), P(0x204, 0x10), P(0x208, 0x10), P(0x098, 0x7F), P(0x220, 0x5F),
        W3(0xF20019), W3(0xF2001C), W3(0xF20018), P(0x32C, 4),
        R(0x680, 0xA0), R(0x3C0, 0x80), R(0x24, 0xE1), R(0x32C, 4)};
    EXPECT_EQ(tail, expectedTail);
    // 134 pairs in one batch: ten commands of up to 14 pairs.
    EXPECT_EQ(Only(events, Ev::Pair).size() + 3 * words.size(), 134u);
    // With the memory still 0, the next channel change sees a different band and sends its band
    // set, even when it stays on 5 GHz.
    EXPECT_EQ(rig.a->LastRfBand, 0u);  // a full initialisation leaves the band memory alone
}

// The band set goes out on the first channel change in a band and not on
// the next one in the same band.
TEST(RfDualBand, Types5And6WriteTheBandSetOnlyWhenTheBandChanges) {
    struct Step {
        ULONG band;
        ULONG channel;
        std::vector<std::uint32_t> words;
    };
    struct Case {
        const char* name;
        Routine routine;
        std::vector<Step> steps;
    };
    // The steps of a case depend on their order, since each one inherits the band memory of the
    // step before. Type 6 going from channel 6 to 11 stays on 2.4 GHz and shrinks from 18 words to
    // 6: the row and the closing three. On 5 GHz the range word goes out with every change, and
    // type 5 also repeats 0x190D36, so neither belongs to the band set.
    const Case cases[] = {
        {"type 6", Rf_ProgramRfType6,
         {{2, 36, {0x47F8A2, 0xCDF3FA, 0xAA3C91, 0x6CF56A, 0xE043B3, 0x103FF0, 0x92DA84, 0x500407, 0xD01012,
                   0xF35D48, 0x3E2800, 0x06AFF0, 0x855550, 0x21FBFE, 0xF20019, 0xF2001C, 0xF20018}},
          {3, 6, {0x4FF823, 0xC5F3FC, 0x21EBFE, 0xAA1401, 0x6CF56A, 0xE043B3, 0x103FF0, 0x92DA84, 0x500807,
                  0xD00010, 0x31B020, 0xF00018, 0x05EC00, 0x8CCCD8, 0x3C9000, 0xF20019, 0xF2001C, 0xF00018}},
          {3, 11, {0x0DEC00, 0x8CCCC0, 0x3C9000, 0xF20019, 0xF2001C, 0xF00018}},
          {2, 149, {0x47F8A2, 0xCDF3FA, 0xAA3C91, 0x6CF56A, 0xE043B3, 0x103FF0, 0x92DA84, 0x500407, 0xD01012,
                    0xF35D48, 0x3C1420, 0x006FF0, 0x800018, 0x21FBFE, 0xF20019, 0xF2001C, 0xF20018}},
          {2, 56, {0x3C1420, 0x01AFF0, 0x800000, 0x21FBF6, 0xF20019, 0xF2001C, 0xF20018}}}},
        {"type 5", Rf_ProgramRfType5,
         {{2, 36, {0x190D36, 0x47F8A2, 0xC5FBFA, 0xAFFCA1, 0x6CF56A, 0xE04073, 0x9DD844, 0x500607, 0xD8C010,
                   0xF35D48, 0x3E2800, 0x06AFF0, 0x855550, 0x21EBFE}},
          {3, 6, {0x4FF821, 0xC5FBFC, 0x21EBFE, 0xAFD401, 0x6CF56A, 0xE04073, 0x190D76, 0x9DD844, 0x500007,
                  0xD8C010, 0x3C9000, 0xF15D58, 0x05EC00, 0x8CCCD8, 0x3C9000}},
          {3, 14, {0x03EC00, 0x866660, 0x3C9000}},
          {2, 56, {0x190D36, 0x47F8A2, 0xC5FBFA, 0xAFFCA1, 0x6CF56A, 0xE04073, 0x9DD844, 0x500607, 0xD8C010,
                   0xF35D48, 0x3C2800, 0x01AFF0, 0x800000, 0x21EBF6}},
          {2, 196, {0x190D36, 0x3E2800, 0x0CAFF0, 0x800000, 0x21EBF6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One rig serves all steps of a case; a new one per step would lose LastRfBand and hide
        // the shorter same-band sequences.
        RfRig rig;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.channel);
            rig.clear();
            rig.a->BandMode = s.band;
            // Set again before each step because a 2.4-GHz change clears the request to 0, while a
            // 5-GHz change must leave the 3 in place.
            rig.a->RfGainRequest = 3;
            c.routine(rig.a, s.channel, 1);
            EXPECT_EQ(RfWords(rig.events()), s.words);
            EXPECT_EQ(rig.a->LastRfBand, s.band);
            EXPECT_EQ(rig.a->RfGainRequest, s.band == 3 ? 0 : 3);
        }
    }
}

TEST(RfDualBand, Types5And6TheirOwnPairsAroundTheReceiver) {
    // Type 5 adds six fixed pairs and puts the receiver after the edge
    // pairs; type 6 puts it before them.
    struct Case {
        Routine routine;
        std::vector<Event> tail;
    };
    const Case cases[] = {
        {Rf_ProgramRfType6,
         {W3(0xF00018), P(0x32C, 4), P(0x200, 0x14), P(0x204, 0x12), P(0x208, 0x10), R(0x680, 0xA0),
          R(0x3C0, 0x80), R(0x32C, 4)}},
        {Rf_ProgramRfType5,
         {W3(0x3C9000), P(0x3EC, 0x7F), P(0x140, 0x30), P(0x144, 0x30), P(0x13C, 0x58), P(0x030, 0xF0),
          P(0x134, 0x1B), P(0x138, 0x58), P(0x200, 0x14), P(0x204, 0x12), P(0x208, 0x10), P(0x32C, 4),
          R(0x680, 0xA0), R(0x3C0, 0x80), R(0x32C, 4)}},
    };
    for (const Case& c : cases) {
        RfRig rig;
        // The band memory already holds 2.4 GHz, so the run is a same-band change.
        rig.a->LastRfBand = 3;
        c.routine(rig.a, 6, 1);
        const std::vector<Event> events = rig.events();
        // Guards the iterator arithmetic below: stepping back further than the list is long would
        // be undefined.
        ASSERT_GE(events.size(), c.tail.size());
        EXPECT_EQ(std::vector<Event>(events.end() - static_cast<long>(c.tail.size()), events.end()), c.tail);
    }
}

TEST(RfDualBand, EdgeChannelValuesOn24GHzOnly) {
    struct Case {
        ULONG band;
        ULONG channel;
        UCHAR tweak;
        UCHAR sel;
        std::vector<Event> pairs;
    };
    const std::vector<Event> normal = {P(0x200, 0x14), P(0x204, 0x12), P(0x208, 0x10)};
    // On channel 11 with selector 0 the tweak lowers the values to 0x10, 0x10, 0x10; on channel 1
    // with selector 1 they become 0x12, 0x12, 0x10. Channel 6, or a tweak flag of 0, keeps the
    // normal values, and 5 GHz sends no edge pairs after the last word.
    const Case cases[] = {
        {3, 11, 1, 0, {P(0x200, 0x10), P(0x204, 0x10), P(0x208, 0x10)}},
        {3, 1, 1, 1, {P(0x200, 0x12), P(0x204, 0x12), P(0x208, 0x10)}},
        {3, 6, 1, 0, normal},
        {3, 11, 0, 1, normal},
        {2, 36, 1, 1, {}},
    };
    for (Routine routine : {Rf_ProgramRfType5, Rf_ProgramRfType6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.channel);
            // The mode is passed as the channel-only argument: 0 runs a full initialisation, 1 a
            // channel change. Both must end with the same edge pairs.
            for (UCHAR mode : {0, 1}) {
                RfRig rig;
                rig.a->BandMode = c.band;
                rig.a->LastRfBand = c.band;
                rig.a->EdgeChannelTweak = c.tweak;
                rig.a->EdgeChannelTweakSel = c.sel;
                routine(rig.a, c.channel, mode);
                EXPECT_EQ(EdgePairs(rig.events()), c.pairs) << "channel-only " << int(mode);
            }
        }
    }
}

TEST(RfDualBand, ChannelRangeWordBy5GHzChannel) {
    struct Case {
        ULONG channel;
        std::uint32_t type6;
        std::uint32_t type5;
    };
    // The rows sit on both sides of the changes: 48 and 52 at the lower one, 165 and 184 at the
    // upper one. Channels 52 to 165 take the middle word, which differs between the types; the low
    // and the high channels share 0x3E2800.
    const Case cases[] = {
        {8, 0x3E2800, 0x3E2800},   {16, 0x3E2800, 0x3E2800},  {34, 0x3E2800, 0x3E2800},
        {48, 0x3E2800, 0x3E2800},  {52, 0x3C1420, 0x3C2800},  {140, 0x3C1420, 0x3C2800},
        {165, 0x3C1420, 0x3C2800}, {184, 0x3E2800, 0x3E2800}, {196, 0x3E2800, 0x3E2800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        for (bool type5 : {false, true}) {
            RfRig rig;
            rig.a->BandMode = 2;
            // Matching the band keeps the band set out, which gives the range word a fixed index.
            rig.a->LastRfBand = 2;
            (type5 ? Rf_ProgramRfType5 : Rf_ProgramRfType6)(rig.a, c.channel, 1);
            const std::vector<std::uint32_t> words = RfWords(rig.events());
            ASSERT_GE(words.size(), 4u);
            // Type 5 sends 0x190D36 first, so its range word is at index 1 and its row at 2 to 4;
            // for type 6 these are index 0 and 1 to 3.
            EXPECT_EQ(words[type5 ? 1 : 0], type5 ? c.type5 : c.type6);
            // The channel's row follows: word C of type 5 is type 6's less 0x1000.
            const ULONG row = Rf_DualBandRow5(c.channel);
            // For channel 36 the table word is 0x21FBFE, so type 5 must send 0x21EBFE.
            EXPECT_EQ(words[type5 ? 4 : 3], type5 ? RfChannelTable6_5[row][3] - 0x1000 : RfChannelTable6_5[row][3]);
        }
    }
}

TEST(RfDualBand, TheSetPointStillInForceIsUndone) {
    for (bool type5 : {false, true}) {
        for (ULONG band : {3u, 2u}) {
            SCOPED_TRACE(type5 ? "type 5" : "type 6");
            SCOPED_TRACE(band);
            RfRig rig;
            AdapterContext* a = rig.a;
            a->BandMode = band;
            a->A6mSetpointRequest = 2;
            // The live tables get a constant fill and the saved copies a rising pattern, so a
            // skipped copy or one shifted by a byte shows up in the comparison.
            std::memset(a->CalPointPower[1], 0x77, kCalPointTableBytes);
            std::memset(a->InterpChannelPower[1], 0x77, kInterpTableBytes);
            for (ULONG i = 0; i < kCalPointTableBytes; ++i) a->A6mSavedCalPointPower[i] = static_cast<UCHAR>(i);
            for (ULONG i = 0; i < kInterpTableBytes; ++i) a->A6mSavedInterpChannelPower[i] = static_cast<UCHAR>(100 + i);
            (type5 ? Rf_ProgramRfType5 : Rf_ProgramRfType6)(a, band == 3 ? 6 : 36, 1);
            EXPECT_EQ(a->A6mSetpointRequest, 0);
            EXPECT_EQ(std::memcmp(a->CalPointPower[1], a->A6mSavedCalPointPower, kCalPointTableBytes), 0);
            EXPECT_EQ(std::memcmp(a->InterpChannelPower[1], a->A6mSavedInterpChannelPower, kInterpTableBytes), 0);
            EXPECT_EQ(a->CalPointPower[0][0], 0);  // the other tables untouched
            // The last event tells where the undoing leaves the registers: type 5 ends with a
            // direct write of 0x200 that depends on the band, type 6 with the usual receiver
            // write.
            const Event last = rig.events().back();
            if (type5) {
                EXPECT_EQ(last, R(0x200, band == 3 ? 0x14u : 0x12u));
            } else {
                EXPECT_EQ(last, R(0x32C, 4));
            }
        }
    }
}

TEST(RfDualBand, Type2FullInitialisationOnBothBands) {
    struct Case {
        ULONG band;
        ULONG channel;
        std::vector<std::uint32_t> words;
        std::vector<Event> tail;
    };
    // The first five words are the same on both bands. The channel word then goes out twice,
    // followed once by 0x00BF05 and once by 0x00BF02 on 2.4 GHz, or by 0x00BF1D and 0x00BF1A on 5
    // GHz. The 5-GHz tail has one write more, 0x3EC.
    const Case cases[] = {
        {3, 1,
         {0x73C000, 0x6601AC, 0x50413F, 0x4000FF, 0x000006, 0x300002, 0x1900C7, 0x200999, 0x00BF05, 0x200999,
          0x00BF02},
         {R(0x1E8, 0xFC), R(0x200, 0x14), R(0x204, 0x10), R(0x208, 0x10), R(0x32C, 6)}},
        {2, 36,
         {0x73C000, 0x6601AC, 0x50413F, 0x4000FF, 0x000006, 0x300402, 0x19001A, 0x2AAAAA, 0x00BF1D, 0x2AAAAA,
          0x00BF1A},
         {R(0x3EC, 0x7F), R(0x1E8, 0xFC), R(0x200, 0x0F), R(0x204, 0x0D), R(0x208, 0x0D), R(0x32C, 6)}},
    };
    ULONGLONG took[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.channel);
        RfRig rig;
        rig.a->BandMode = c.band;
        const ULONGLONG t0 = KeQueryInterruptTime();
        Rf_ProgramRfType2(rig.a, c.channel, 0);
        // The case order matters here: index 0 is the 2.4-GHz run and index 1 the 5-GHz run that
        // the final comparison uses as its baseline.
        took[i] = KeQueryInterruptTime() - t0;
        const std::vector<Event> events = rig.events();
        EXPECT_EQ(RfWords(events), c.words);
        // 53 direct baseband writes first; then only serial words and the tail.
        const std::vector<Event> direct = Only(events, Ev::Reg);
        // Serial words are a separate kind, so the direct writes are the 53 baseband ones plus the
        // tail: 58 on 2.4 GHz and 59 on 5 GHz.
        ASSERT_EQ(direct.size(), 53 + c.tail.size());
        EXPECT_EQ(direct[52], R(0x3F4, 0xFF));
        EXPECT_EQ(std::vector<Event>(direct.begin() + 53, direct.end()), c.tail);
        EXPECT_EQ(rig.a->RxGainState, 2);
    }
    // The 1-ms settling stall on 2.4 GHz (100-ns units).
    EXPECT_GE(took[0], took[1] + 10000);
}

TEST(RfDualBand, Type2ChannelChangesRepeatThe5GHzBandWordOnly) {
    RfRig rig;
    struct Step {
        ULONG band;
        ULONG channel;
        std::vector<Event> events;
    };
    // The move from 36 to 40 stays in the band yet sends 0x300402 again, so this type does not
    // skip it as types 3, 5 and 6 skip their band sets. On 5 GHz a channel change writes 0x208
    // before 0x204, the reverse of the full initialisation.
    const Step steps[] = {
        {2, 36,
         {S(0x300402), S(0x19001A), S(0x2AAAAA), S(0x00BF1D), S(0x2AAAAA), S(0x00BF1A), R(0x1E8, 0xFC),
          R(0x200, 0x0F), R(0x208, 0x0D), R(0x204, 0x0D), R(0x32C, 6)}},
        {2, 40,
         {S(0x300402), S(0x19001A), S(0x255555), S(0x00BF1D), S(0x255555), S(0x00BF1A), R(0x1E8, 0xFC),
          R(0x200, 0x0F), R(0x208, 0x0D), R(0x204, 0x0D), R(0x32C, 6)}},
        {3, 14,
         {S(0x1900C7), S(0x200CCC), S(0x00BF05), S(0x200CCC), S(0x00BF02), R(0x1E8, 0xFC), R(0x200, 0x14),
          R(0x204, 0x10), R(0x208, 0x10), R(0x32C, 6)}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.channel);
        rig.clear();
        rig.a->BandMode = s.band;
        Rf_ProgramRfType2(rig.a, s.channel, 1);
        EXPECT_EQ(rig.events(), s.events);
    }
}

TEST(RfDualBand, Type3OneBatchWithBandMemory) {
    RfRig rig;
    AdapterContext* a = rig.a;
    // Rf_ProgramRfChannel sets this width before it calls the type 3 routine; the test calls the
    // routine directly and has to do it itself.
    a->RfSerialWidth = 16;
    a->TestTxHold = 1;  // type 3 keeps its receiver pair even then

    Rf_ProgramRfType3(a, 1, 0);
    std::vector<Event> events = rig.events();
    // The sum is the opening bracket, 54 baseband pairs, 10 RF words, the receiver pair and the
    // closing bracket. The bracket at index 0 puts the last baseband pair at index 54.
    ASSERT_EQ(events.size(), 1 + 54 + 10 + 1 + 1u);
    EXPECT_EQ(events.front(), R(0x680, 0x20));
    EXPECT_EQ(events[54], P(0x3C0, 0x8F));
    const std::vector<std::uint32_t> init24 = {0x00B00B, 0x00F160, 0x001000, 0x003002, 0x005000,
                                               0x007000, 0x009000, 0x00B00B, 0x00DC30, 0x00F160};
    EXPECT_EQ(RfWords(events), init24);
    EXPECT_EQ(std::vector<Event>(events.end() - 2, events.end()), (std::vector<Event>{P(0x32C, 6), R(0x680, 0xA0)}));
    // The full initialisation leaves the memory at 0, which is why the first step below sends the
    // band words.
    EXPECT_EQ(a->LastRfBand, 0u);

    struct Step {
        ULONG band;
        ULONG channel;
        std::vector<std::uint32_t> words;
    };
    // A band change sends six band words and then the two channel words; a change within the band
    // sends the two alone. Channel 36 gives 8 words and 11 events, channel 120 gives 2 words and 5
    // events.
    const Step steps[] = {
        {2, 36, {0x001000, 0x003000, 0x005000, 0x007000, 0x009000, 0x00DC30, 0x00B408, 0x00F468}},
        {2, 120, {0x00B908, 0x00F3ED}},
        {3, 5, {0x001000, 0x003002, 0x005000, 0x007000, 0x009000, 0x00DC30, 0x00B00B, 0x00F003}},
        {3, 13, {0x00B10B, 0x00F008}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.channel);
        rig.clear();
        a->BandMode = s.band;
        Rf_ProgramRfType3(a, s.channel, 1);
        events = rig.events();
        EXPECT_EQ(RfWords(events), s.words);
        EXPECT_EQ(events.size(), s.words.size() + 3);  // bracket, words, receiver pair, bracket
        EXPECT_EQ(a->LastRfBand, s.band);
    }
}

// Row 0 is the answer for a channel that has no row, so it must stay reserved: a real channel
// stored there could not be told from a miss.
TEST(RfDualBand, ChannelsOutsideTheTablesTakeTheEmptyRow) {
    EXPECT_EQ(Rf_DualBandRow24(15), 0u);
    EXPECT_EQ(Rf_DualBandRow5(200), 0u);
    EXPECT_EQ(Rf_DualBandRow5(2), 0u);
    EXPECT_EQ(Rf_DualBandRow5(39), 6u);  // odd channels 34-48 share the row below
    EXPECT_EQ(Rf_DualBandRow5(196), 48u);
}

}  // namespace
