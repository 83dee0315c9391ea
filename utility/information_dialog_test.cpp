// The information dialog against a scripted driver, headless with a
// scripted user: the texts it shows (title, sub-title, labels, the driver
// version by adapter family, the utility's build, the MAC address), the
// driver gone, a second language from the shipped language file, and its
// place in the main window's chain of numbered dialogs.
#include "utility/information_dialog.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/vxwlan/fake_driver_link.h"
#include "platform/win32/utf16_text.h"
#include "platform/win32/win_scripted_user.h"
#include "platform/win32/win_test_scope.h"
#include "utility/dialog_templates.h"
#include "utility/language_table.h"
#include "utility/main_window_state.h"

namespace vx::utility {
namespace {

using namespace vx::win32;

// What the dialog showed when its modal run started.
struct Shown {
    std::u16string title, subTitle, driverLabel, utilityLabel, macLabel;
    std::u16string driver, utility, mac;
    CDialog* entry4 = nullptr;
    int active = -1;
    INT_PTR result = 0;
};

class InformationDialog : public ::testing::Test {
protected:
    InformationDialog() {
        RegisterDialogTemplates();
        user_.onDialog(u"", [this](HWND h) {
            if (onOpen_) onOpen_(h);
        });
    }
    ~InformationDialog() override {
        vxwlan::VxCloseAdapter(AppWlanAdapter);
        AppLanguageTable = CLanguageTable();
        AdapterFamily = 1;
        ActiveDialogNumber = 0;
        NumberedDialogWindows = {};
    }
    // A driver that answers `version` (none: it does not answer) and the MAC.
    std::shared_ptr<vxwlan::test::FakeDriver> openDriver(std::optional<std::uint32_t> version,
                                                         std::array<std::uint8_t, 6> mac) {
        auto d = vxwlan::test::openFake(AppWlanAdapter, "information-fake");
        if (!d) return d;
        if (version)
            d->answers[0x00010116] = {static_cast<std::uint8_t>(*version), static_cast<std::uint8_t>(*version >> 8),
                                      static_cast<std::uint8_t>(*version >> 16),
                                      static_cast<std::uint8_t>(*version >> 24)};
        d->mac = mac;
        return d;
    }
    // Runs the dialog; `more` runs on the open dialog before OK is pressed.
    Shown show(CInformationDlg& dlg, const std::function<void(HWND)>& more = {}) {
        Shown s;
        onOpen_ = [&](HWND h) {
            auto text = [h](int id) { return WindowText(GetDlgItem(h, id)); };
            s.title = WindowText(h);
            s.subTitle = text(IDC_INFO_SUB_TITLE);
            s.driverLabel = text(IDC_INFO_DRIVER_LABEL);
            s.utilityLabel = text(IDC_INFO_UTILITY_LABEL);
            s.macLabel = text(IDC_INFO_MAC_LABEL);
            s.driver = text(IDC_INFO_DRIVER_VERSION);
            s.utility = text(IDC_INFO_UTILITY_VERSION);
            s.mac = text(IDC_INFO_MAC_ADDRESS);
            s.entry4 = NumberedDialogWindows[4];
            s.active = ActiveDialogNumber;
            if (more) more(h);
            UserClick(GetDlgItem(h, IDOK));
        };
        s.result = dlg.DoModal();
        onOpen_ = {};
        return s;
    }
    static void loadShippedLanguages() {
        ASSERT_EQ(AppLanguageTable.Load(utf8ToUtf16(VX_SOURCE_DIR "/utility/resources/VXMLu.INI"), u"LANGUAGES"), 1);
    }

    vx::Clock clock_{vx::ClockMode::Virtual};
    CoreTestScope core_{clock_};
    ScriptedUser user_;
    std::function<void(HWND)> onOpen_;
};

TEST_F(InformationDialog, ShowsTheVersionsAndTheMacAndIsDialog4OfTheChain) {
    ASSERT_TRUE(openDriver(0x0107032D, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    ActiveDialogNumber = 1;
    CInformationDlg dlg;
    dlg.OpenerNumber = 1;
    const Shown s = show(dlg);
    EXPECT_EQ(s.result, IDOK);
    EXPECT_EQ(s.title, u"Information...  ");
    EXPECT_EQ(s.subTitle, u"S Y S T E M   I N F O R M A T I O N");
    EXPECT_EQ(s.driverLabel, u"Driver Version:");
    EXPECT_EQ(s.utilityLabel, u"Utility Version:");
    EXPECT_EQ(s.macLabel, u"MAC Address:");
    EXPECT_EQ(s.driver, u"1.7.032D.2000");
    // Upper-case digits, one blank between bytes.
    EXPECT_EQ(s.mac, u"00 11 22 AA BB CC");
    // "2.26.4.1 - Aug  7 2008 19:42:32": the build's date and time.
    const std::string utility = utf16ToUtf8(s.utility);
    EXPECT_TRUE(std::regex_match(utility, std::regex(R"(2\.26\.4\.1 - [A-Z][a-z]{2} [ 123]\d \d{4} \d\d:\d\d:\d\d)")))
        << utility;
    // The dialog registered itself as number 4 and is on top; its opener's
    // number is the opener's to set.
    EXPECT_EQ(s.entry4, &dlg);
    EXPECT_EQ(s.active, 4);
    EXPECT_EQ(dlg.OpenerNumber, 1);
}

TEST_F(InformationDialog, TheDriverVersionFollowsTheAdapterFamily) {
    struct Case {
        std::uint32_t version;
        int family;
        const char16_t* shown;
    } cases[] = {
        {0x0107032D, 1, u"1.7.032D.2000"},
        {0x0107032D, 2, u"1.7.3.45"},
        {0x0107032D, 4, u"1.7.3.45"},
        // Bits 12-15 go to the last field; the top byte is not a sign.
        {0xFE12F3AB, 1, u"254.18.03AB.2015"},
        {0xFE12F3AB, 3, u"254.18.243.171"},
        {0x00000000, 1, u"0.0.0000.2000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(openDriver(c.version, {}));
        AdapterFamily = c.family;
        CInformationDlg dlg;
        EXPECT_EQ(show(dlg).driver, c.shown) << std::hex << c.version << " family " << c.family;
        vxwlan::VxCloseAdapter(AppWlanAdapter);
    }
}

TEST_F(InformationDialog, ADriverThatDoesNotAnswerShowsNotAvailable) {
    ASSERT_TRUE(openDriver(std::nullopt, {0x02, 0x56, 0x58, 0x00, 0x00, 0x01}));
    CInformationDlg dlg;
    const Shown s = show(dlg);
    EXPECT_EQ(s.driver, u"N/A");
    EXPECT_EQ(s.mac, u"02 56 58 00 00 01");
}

// The shipped language file's second language: the texts on opening, and
// Localize on an open dialog after a language switch.
TEST_F(InformationDialog, TextsComeFromTheCurrentLanguage) {
    loadShippedLanguages();
    ASSERT_EQ(AppLanguageTable.SelectLanguage(2), 1);
    // No adapter open at all: no version, and a MAC of zeros.
    {
        CInformationDlg dlg;
        const Shown s = show(dlg);
        EXPECT_EQ(s.title, u"Information...  ");
        EXPECT_EQ(s.driverLabel, u"Treiberversion:");
        EXPECT_EQ(s.utilityLabel, u"Programmversion:");
        EXPECT_EQ(s.macLabel, u"MAC-Adresse:");
        EXPECT_EQ(s.driver, u"k. A.");
        EXPECT_EQ(s.mac, u"00 00 00 00 00 00");
    }
    // Opened in German, switched to English while open.
    ASSERT_TRUE(openDriver(0x0107032D, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    CInformationDlg dlg;
    std::u16string label, subTitle, driver;
    show(dlg, [&](HWND h) {
        ASSERT_EQ(AppLanguageTable.SelectLanguage(1), 1);
        dlg.Localize();
        label = WindowText(GetDlgItem(h, IDC_INFO_DRIVER_LABEL));
        subTitle = WindowText(GetDlgItem(h, IDC_INFO_SUB_TITLE));
        driver = WindowText(GetDlgItem(h, IDC_INFO_DRIVER_VERSION));
    });
    EXPECT_EQ(label, u"Driver Version:");
    EXPECT_EQ(subTitle, u"S Y S T E M   I N F O R M A T I O N");
    EXPECT_EQ(driver, u"1.7.032D.2000") << "Localize leaves the values";
}

}  // namespace
}  // namespace vx::utility
