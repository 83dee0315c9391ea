// The information dialog on a lab machine: the utility's adapter record
// opened on the machine's driver in process, the dialog run headless with
// a scripted user, and what it shows checked against the machine's own
// address and against the driver's answers in the lab's OID trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lab/lab.h"
#include "lab/machine_supplicant.h"
#include "platform/vxwlan/vxwlan.h"
#include "platform/win32/win_scripted_user.h"
#include "tests/event_capture.h"
#include "utility/dialog_templates.h"
#include "utility/information_dialog.h"
#include "utility/main_window_state.h"

namespace vx::lab {
namespace {

using namespace vx::utility;

// The data of the trace's first answered query of `oid` by `machine`.
std::string queryData(const std::string& tracePath, const std::string& machine, const std::string& oid) {
    std::ifstream in(tracePath);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" " + machine + " oid kind=query oid=" + oid + " ") == std::string::npos) continue;
        if (line.find(" status=0x00000000 ") == std::string::npos) continue;
        const auto at = line.find(" data=");
        if (at == std::string::npos) continue;
        const auto end = line.find(' ', at + 6);
        return line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    }
    return {};
}

TEST(InformationDialogLab, ShowsTheMachinesDriverVersionAndAddress) {
    const std::string trace = std::filesystem::temp_directory_path() /
                              ("information-trace-" + std::to_string(::getpid()));
    test::EventCapture events;
    LabSettings s;
    s.virtualTime = true;
    s.runFor = 2 * kNanosPerSecond;
    s.traceOidsPath = trace;
    Lab lab(parseScenarioText(R"({
      "machines": [ { "name": "sta", "role": "station", "profile": { "mac": "00:1a:2b:ac:bd:ce" } } ] })",
                              "test"),
            s, events.sink());
    lab.boot();

    std::u16string driver, mac;
    INT_PTR result = 0;
    {
        // The adapter as adapter selection opens it: the machine's driver
        // behind the utility's one record, the family of the lab's adapter.
        vxwlan::RegisterAdapter({"lab-information", "VX7100BU", "0000",
                                 [&lab] { return utilityLinkOf(lab.machine(0)); }});
        vxwlan::NICAdapte(AppWlanAdapter);
        std::snprintf(AppWlanAdapter.name, sizeof AppWlanAdapter.name, "%s", "lab-information");
        ASSERT_EQ(vxwlan::VxOpenAdapter(AppWlanAdapter), 1);
        AdapterFamily = 1;

        // The window core on the lab's clock. This thread stays outside
        // the clock's count, as the lab's own thread is: the dialog does not
        // wait, and its queries wait on the lab's machine.
        win32::SetClock(&lab.clock());
        {
            win32::ResetForTests();
            RegisterDialogTemplates();
            win32::ScriptedUser user;
            user.onDialog(u"", [&](HWND h) {
                driver = win32::WindowText(GetDlgItem(h, IDC_INFO_DRIVER_VERSION));
                mac = win32::WindowText(GetDlgItem(h, IDC_INFO_MAC_ADDRESS));
                win32::UserClick(GetDlgItem(h, IDOK));
            });
            CInformationDlg dlg;
            result = dlg.DoModal();
            win32::ResetForTests();
        }
        win32::SetClock(nullptr);
        vxwlan::VxCloseAdapter(AppWlanAdapter);
        vxwlan::UnregisterAdapter("lab-information");
        ActiveDialogNumber = 0;
        NumberedDialogWindows = {};
    }
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);

    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(mac, u"00 1A 2B AC BD CE") << "the machine's address";
    // The driver answered its version (little-endian) and the dialog shows
    // it in the family's form; the address it answered is the machine's.
    EXPECT_EQ(queryData(trace, "sta", "0x00010116"), "2d030701");
    EXPECT_EQ(driver, u"1.7.032D.2000");
    EXPECT_EQ(queryData(trace, "sta", "0x01010102"), "001a2bacbdce");
    std::filesystem::remove(trace);
}

}  // namespace
}  // namespace vx::lab
