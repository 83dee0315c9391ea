// Radio on and off per RF type, the software and hardware switches in every
// combination, the PHY power words, the power-down and the switch poll.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/pending_parts.h"
#include "driver/core/sim_device_test_support.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/phy_test_support.h"
#include "driver/phy/radio_switch.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

constexpr NDIS_STATUS kMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
constexpr std::uint16_t kPhyWord = 0x85C0;

struct RadioRig : PhyRig {
    explicit RadioRig(ULONG rfType) {
        a->RfType = rfType;
        a->LedMode = 2;  // no PHY power words
        a->Type13RadioOptions = 4;
        a->LinkLedBits = 0x200;
        a->TxDisabled = 1;
        a->RfSerialWidth = 24;  // as the RF programming sets it
        baseStatuses = t.rig.host.statusEvents().size();
        // Type 13: RF off on antenna B (bit 1), as the antenna switch left it.
        setRegister(0x28, 0x83);
        a->AntennaInUse = 1;
    }
    std::size_t baseStatuses = 0;
    // Media-disconnect indications since the rig was made.
    int disconnects() {
        int n = 0;
        const auto events = t.rig.host.statusEvents();
        for (std::size_t i = baseStatuses; i < events.size(); ++i)
            if (!events[i].complete && events[i].status == kMediaDisconnect) ++n;
        return n;
    }
};

struct RadioCase {
    ULONG rfType;
    std::vector<ULONG> onSerial;
    std::vector<RegWrite> onWrites;
    std::vector<ULONG> offSerial;
    std::vector<RegWrite> offWrites;
};

const std::vector<RegWrite> kControlOn = {{0x2C, 0}, {0x3EC, 127}};
const std::vector<RegWrite> kControlOff = {{0x2C, 20}, {0x3EC, 47}};

const RadioCase kRadioCases[] = {
    {4, {}, kControlOn, {}, kControlOff},
    {5, {}, kControlOn, {}, kControlOff},
    {6, {}, kControlOn, {}, kControlOff},
    {10, {}, kControlOn, {}, kControlOff},
    {12, {}, kControlOn, {}, kControlOff},
    {8, {0x25F94}, kControlOn, {0x25F90}, {{0x2C, 4}, {0x3EC, 47}}},
    {9, {0x25F94}, kControlOn, {0x25F90}, {{0x2C, 4}, {0x3EC, 47}}},
    // Type 13 changes only the RF-on bit of 0x28: antenna B stays selected;
    // with the start options (4) no serial word goes out.
    {13, {}, {{0x28, 0x8B}, {0x2C, 0}}, {}, {{0x2C, 21}, {0x28, 0x83}}},
    {2, {}, {}, {}, {}},
    {3, {}, {}, {}, {}},
    {7, {}, {}, {}, {}},
    {11, {}, {}, {}, {}},
    {14, {}, {}, {}, {}},
    {15, {}, {}, {}, {}},
};

TEST(RadioSwitch, OnAndOffWritePerRfType) {
    for (const RadioCase& c : kRadioCases) {
        SCOPED_TRACE(c.rfType);
        RadioRig r(c.rfType);
        r.clear();
        Rf_RadioOn(r.a);
        EXPECT_EQ(r.serialWords(), c.onSerial);
        EXPECT_EQ(r.writes(), c.onWrites);
        EXPECT_EQ(r.a->TxDisabled, 0);
        r.clear();
        Rf_RadioOff(r.a);
        EXPECT_EQ(r.serialWords(), c.offSerial);
        EXPECT_EQ(r.writes(), c.offWrites);
        EXPECT_EQ(r.a->TxDisabled, 1);
        EXPECT_EQ(r.disconnects(), 0);
    }
}

// Rf_RadioOn acts only while neither the software switch (Radio) nor the
// polled hardware switch says off; Rf_RadioOff always acts and disconnects
// when the hardware switch caused it.
TEST(RadioSwitch, SoftwareAndHardwareSwitchesInEveryCombination) {
    struct Case {
        ULONG radio;
        UCHAR rfSwitch;
        UCHAR switchOff;
        bool onActs;
    };
    const Case cases[] = {
        {0, 0, 0, true},  {0, 0, 1, true},  {0, 1, 0, true},  {0, 1, 1, false},
        {1, 0, 0, false}, {1, 0, 1, false}, {1, 1, 0, false}, {1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Radio " << c.radio << " RFSwitch " << int(c.rfSwitch)
                                        << " RadioSwitchOff " << int(c.switchOff));
        RadioRig r(4);
        r.a->Radio = c.radio;
        r.a->RFSwitch = c.rfSwitch;
        r.a->RadioSwitchOff = c.switchOff;
        r.a->MediaConnected = 1;
        r.a->ScanListCount = 7;
        r.clear();
        Rf_RadioOn(r.a);
        EXPECT_EQ(r.writes(), c.onActs ? kControlOn : std::vector<RegWrite>{});
        EXPECT_EQ(r.a->TxDisabled, c.onActs ? 0 : 1);
        EXPECT_EQ(r.a->RadioSwitchOff, c.switchOff);

        r.clear();
        Rf_RadioOff(r.a);
        std::vector<RegWrite> expected = kControlOff;
        if (c.switchOff) {
            // The link LEDs go off with the link (register 0x644 read, then written).
            expected.push_back({0x644, 0});
            expected.push_back({0x644, 0});
        }
        EXPECT_EQ(r.writes(), expected);
        EXPECT_EQ(r.a->TxDisabled, 1);
        EXPECT_EQ(r.disconnects(), c.switchOff ? 1 : 0);
        EXPECT_EQ(r.a->MediaConnected, c.switchOff ? 0 : 1);
        EXPECT_EQ(r.a->ScanListCount, c.switchOff ? 0u : 7u);
    }
}

TEST(RadioSwitch, LedModeOneSwitchesThePhyPowerWord) {
    RadioRig r(7);
    r.a->LedMode = 1;
    Rf_RadioOn(r.a);
    EXPECT_EQ(r.device->word(kPhyWord), 0x100);
    Rf_RadioOff(r.a);
    EXPECT_EQ(r.device->word(kPhyWord), 0x101);
}

// On the simulated adapter whose register 0x2C never reads back 0: ten
// tries 1 ms apart, then the radio power register all the same.
TEST(RadioSwitch, RfControlThatNeverReadsZeroIsTriedTenTimes) {
    vx::sim::DeviceProfile profile;
    profile.rfType = 4;
    sim_device_test::SimDeviceRig r(profile);
    AdapterContext* a = r.a();
    Rf_InitializeRadioControl(a);
    a->RfType = 4;
    a->LedMode = 2;
    r.device->injectFault("rf_ctrl_stuck");
    Rf_RadioOn(a);
    std::vector<std::uint32_t> control, power;
    for (const vx::sim::TraceEntry& e : r.device->trace(vx::sim::TraceKind::Commit)) {
        if (e.address == 0x2C) control.push_back(e.value);
        if (e.address == 0x3EC) power.push_back(e.value);
    }
    EXPECT_EQ(control, std::vector<std::uint32_t>(10, 0));
    EXPECT_EQ(power, std::vector<std::uint32_t>{127});
    EXPECT_EQ(a->TxDisabled, 0);
}

TEST(RadioSwitch, Type13OptionsLeaveOutRegistersOrSerialWords) {
    struct Case {
        UCHAR options;
        std::vector<ULONG> onSerial;
        std::vector<RegWrite> onWrites;
        std::vector<ULONG> offSerial;
    };
    const Case cases[] = {
        {0, {7}, {{0x28, 0x8B}, {0x2C, 0}}, {15}},
        {1, {7}, {}, {15}},
        {5, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.options));
        RadioRig r(13);
        r.a->Type13RadioOptions = c.options;
        r.clear();
        Rf_RadioOn(r.a);
        EXPECT_EQ(r.serialWords(), c.onSerial);
        EXPECT_EQ(r.writes(), c.onWrites);
        r.clear();
        Rf_RadioOff(r.a);
        EXPECT_EQ(r.serialWords(), c.offSerial);
    }
}

TEST(RadioSwitch, PowerDownPerRfType) {
    const std::vector<RegWrite> tail = {{0x3F0, 255}, {0x3F4, 4}, {0x3FC, 3}, {0x3EC, 32}, {0x2C, 4}};
    for (auto [type, serial] : {std::pair<ULONG, std::vector<ULONG>>{4, {0x71687}},
                                {10, {0x71687}},
                                {5, {0x1ABAEF}},
                                {7, {}}}) {
        SCOPED_TRACE(type);
        RadioRig r(type);
        r.clear();
        Rf_PowerDown(r.a);
        EXPECT_EQ(r.serialWords(), serial);
        EXPECT_EQ(r.writes(), tail);
    }
}

// The poll follows the switch: off once (one disconnect), nothing while it
// stays off, back on without an indication; a pending scan request defers
// the off; a read that fails changes nothing.
TEST(RadioSwitch, PollFollowsTheHardwareSwitch) {
    RadioRig r(4);
    r.a->RFSwitch = 1;
    r.a->MediaConnected = 1;
    r.device->setWord(kPhyWord, 1);
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 0);
    EXPECT_EQ(r.a->TxDisabled, 1);  // no radio on without a change

    r.device->setWord(kPhyWord, 0);
    r.a->MgmtRequestFlags = RQ_SCAN;
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 0);
    r.a->MgmtRequestFlags = RQ_LIST_SCAN;
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 0);
    EXPECT_EQ(r.disconnects(), 0);

    r.a->MgmtRequestFlags = 0;
    r.clear();
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 1);
    EXPECT_EQ(r.a->TxDisabled, 1);
    EXPECT_EQ(r.writesOf(0x2C), std::vector<ULONG>{20});
    EXPECT_EQ(r.disconnects(), 1);
    EXPECT_EQ(r.a->MediaConnected, 0);

    // Other callers cannot switch the radio on against the switch.
    r.clear();
    Rf_RadioOn(r.a);
    EXPECT_TRUE(r.writes().empty());
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.disconnects(), 1);
    EXPECT_TRUE(r.writes().empty());

    // A failed read (six unanswered attempts) is no switch change.
    r.device->setWord(kPhyWord, 1);
    r.device->answers.assign(6, phy_test::ScriptedAdapter::Answer::None);
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 1);
    EXPECT_TRUE(r.writes().empty());

    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 0);
    EXPECT_EQ(r.a->TxDisabled, 0);
    EXPECT_EQ(r.writes(), kControlOn);
    EXPECT_EQ(r.disconnects(), 1);
}

TEST(RadioSwitch, PollDoesNothingWithoutRfSwitch) {
    RadioRig r(4);
    r.device->setWord(kPhyWord, 0);
    r.clear();
    Rf_PollRadioSwitch(r.a);
    EXPECT_EQ(r.a->RadioSwitchOff, 0);
    EXPECT_TRUE(r.device->commands().empty());
}

}  // namespace
