// The access-point event lines of a lab machine, from the link notes its
// driver gives: the start with its SSID, and each station's join and
// leave with its address, association id or reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "lab/lab.h"
#include "lab/link_watch.h"
#include "platform/kernel/kernel.h"
#include "tests/event_capture.h"
#include "tests/link_hook.h"

namespace vx {
namespace {

TEST(ApEventLines, StationAddressesComeFromTheNoteValueAndDetail) {
    EXPECT_EQ(lab::LinkWatch::noteMac(0x33221100, 0x00055544), "00:11:22:33:44:55");
    EXPECT_EQ(lab::LinkWatch::noteMac(0xFFFFFFFF, 0xFFFFFFFF), "ff:ff:ff:ff:ff:ff");
}

TEST(ApEventLines, NotesBecomeStartJoinAndLeaveLines) {
    test::EventCapture out;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = kNanosPerSecond;
    // An access-point machine without its network: nothing starts it, the
    // notes below stand for its driver's.
    lab::Lab lab(lab::parseScenarioText(R"({ "machines": [ { "name": "hub", "role": "ap" } ] })"), settings,
                 out.sink());
    lab.boot();
    Machine& m = *lab.machine(0).machine;
    ASSERT_TRUE(m.linkNotes);
    // The SSID the driver reports once its access point is up.
    test::setLink(m, {0x02, 0x56, 0x58, 0, 0, 1});
    test::onMachineThread(m, [](AdapterContext* adapter) {
        const char ssid[] = "vx ap";
        adapter->DesiredSsid[0] = 0;
        adapter->DesiredSsid[1] = 5;
        std::copy(ssid, ssid + 5, adapter->DesiredSsid + 2);
    });
    m.linkNotes(KxNoteApStart, 11, 0);
    m.linkNotes(KxNoteStationJoin, 0x00563402, 1u << 16 | 0x0201);
    m.linkNotes(KxNoteStationJoin, 0x00563402, 31u << 16 | 0x1F01);
    m.linkNotes(KxNoteStationLeave, 0x00563402, 4u << 16 | 0x0201);
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);
    std::vector<std::string> ap;
    for (const std::string& line : out.snapshot()) {
        const auto at = line.find(" hub ");
        if (at == std::string::npos) continue;
        const std::string event = line.substr(at + 5);
        if (event.starts_with("ap-start") || event.starts_with("sta-")) ap.push_back(event);
    }
    const std::vector<std::string> joins = {"sta-join mac=02:34:56:00:01:02 aid=1",
                                            "sta-join mac=02:34:56:00:01:1f aid=31",
                                            "sta-leave mac=02:34:56:00:01:02 reason=4"};
    // The start line waits for its SSID query; the station lines do not.
    ASSERT_EQ(ap.size(), 4u);
    EXPECT_NE(std::find(ap.begin(), ap.end(), "ap-start ssid=\"vx ap\" channel=11"), ap.end());
    ap.erase(std::remove_if(ap.begin(), ap.end(), [](const std::string& e) { return e.starts_with("ap-start"); }),
             ap.end());
    EXPECT_EQ(ap, joins);
}

}  // namespace
}  // namespace vx
