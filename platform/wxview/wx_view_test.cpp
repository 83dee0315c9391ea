// The view on a display (Xvfb): a dialog of the core shown by wx, the
// user's clicks, typing and choices made through wx reaching the dialog
// procedure as the platform's messages, the core's changes reaching wx, a
// message box answered in wx while the core's timers go on, the utility's
// information dialog over a scripted driver, and screenshots of both
// dialogs saved as artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "platform/vxwlan/fake_driver_link.h"
#include "platform/win32/win_dialog.h"
#include "platform/win32/win_test_scope.h"
#include "platform/win32/win_user.h"
#include "platform/win32/win_window.h"
#include "platform/wxview/wx_view.h"
#include "utility/dialog_templates.h"
#include "utility/information_dialog.h"
#include "utility/main_window_state.h"

namespace {

using namespace vx::win32;
using vx::wxview::FromWx;
using vx::wxview::ToWx;
using vx::wxview::View;

bool g_display = false;

enum : int {
    kStatus = 1000,
    kEdit = 1001,
    kCheck = 1002,
    kRadio1 = 1003,
    kRadio2 = 1004,
    kRadio3 = 1005,
    kCombo = 1006,
    kList = 1007,
    kAsk = 1008,
};

// A settings dialog of the kinds of controls the utility uses, titled as
// the utility titles its windows.
DialogTemplate SettingsDialog() {
    DialogTemplate t;
    t.caption = u"AirDesk Console Plus";
    t.style |= WS_VISIBLE;
    t.cx = 250;
    t.cy = 190;
    t.items = {
        DialogItem(WC_STATIC, -1, SS_LEFT, u"Network name (SSID):", 8, 10, 80, 10),
        DialogItem(WC_EDIT, kEdit, ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, u"", 90, 8, 150, 14),
        DialogItem(WC_BUTTON, kCheck, BS_AUTOCHECKBOX | WS_TABSTOP, u"Data encryption (WEP)", 8, 28, 120, 12),
        DialogItem(WC_BUTTON, -1, BS_GROUPBOX, u"Network type", 8, 44, 234, 30),
        DialogItem(WC_BUTTON, kRadio1, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, u"Infrastructure", 14, 56, 70, 12),
        DialogItem(WC_BUTTON, kRadio2, BS_AUTORADIOBUTTON, u"Ad hoc", 90, 56, 60, 12),
        DialogItem(WC_BUTTON, kRadio3, BS_AUTORADIOBUTTON, u"Access point", 156, 56, 80, 12),
        DialogItem(WC_STATIC, -1, SS_LEFT, u"Transmit rate:", 8, 82, 80, 10),
        DialogItem(WC_COMBOBOX, kCombo, CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP, u"", 90, 80, 80, 60),
        DialogItem(WC_LISTVIEW, kList, LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, u"", 8, 98, 234, 50),
        DialogItem(WC_STATIC, kStatus, SS_LEFT, u"Ready", 8, 154, 120, 10),
        DialogItem(WC_BUTTON, kAsk, BS_PUSHBUTTON | WS_TABSTOP, u"Apply...", 8, 168, 54, 14),
        DialogItem(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK", 132, 168, 50, 14),
        DialogItem(WC_BUTTON, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, u"Cancel", 188, 168, 50, 14),
    };
    return t;
}

// What the dialog procedure received.
struct Seen {
    std::vector<std::pair<int, int>> commands;  // (id, notification)
    std::vector<std::pair<int, UINT>> notifies;  // (row, code)
    std::vector<int> answers;
    int ticks = 0;
    int ticksDuringBox = 0;
};
Seen* g_seen = nullptr;

LONG_PTR SettingsProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        CheckRadioButton(dlg, kRadio1, kRadio3, kRadio1);
        for (const char16_t* rate : {u"Auto", u"11 Mbps", u"54 Mbps"})
            SendDlgItemMessageW(dlg, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
        SendDlgItemMessageW(dlg, kCombo, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageW(dlg, kEdit, EM_LIMITTEXT, 8, 0);
        HWND list = GetDlgItem(dlg, kList);
        const char16_t* heads[] = {u"SSID", u"Channel", u"Signal"};
        for (int c = 0; c < 3; ++c) {
            LVCOLUMNW col;
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.cx = c == 0 ? 180 : 110;
            col.pszText = const_cast<LPWSTR>(heads[c]);
            SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
        }
        const char16_t* rows[][3] = {{u"café", u"6", u"-45 dBm"}, {u"home", u"11", u"-60 dBm"}};
        for (int r = 0; r < 2; ++r) {
            LVITEMW it;
            it.mask = LVIF_TEXT;
            it.iItem = r;
            it.pszText = const_cast<LPWSTR>(rows[r][0]);
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
            for (int c = 1; c < 3; ++c) {
                it.iSubItem = c;
                it.pszText = const_cast<LPWSTR>(rows[r][c]);
                SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&it));
            }
        }
        SetTimer(dlg, 5, 20, nullptr);
        return TRUE;
    }
    case WM_TIMER:
        if (g_seen) ++g_seen->ticks;
        return TRUE;
    case WM_COMMAND:
        if (!g_seen) return FALSE;
        g_seen->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        if (LOWORD(wParam) == kEdit && HIWORD(wParam) == EN_CHANGE) {
            const std::u16string status = u"Name: " + WindowText(GetDlgItem(dlg, kEdit));
            SetDlgItemTextW(dlg, kStatus, status.c_str());
        }
        if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && HIWORD(wParam) == BN_CLICKED)
            EndDialog(dlg, LOWORD(wParam));
        if (LOWORD(wParam) == kAsk && HIWORD(wParam) == BN_CLICKED) {
            const int before = g_seen->ticks;
            g_seen->answers.push_back(MessageBoxW(dlg, u"Apply the settings now?", u"AirDesk Console Plus",
                                                  MB_YESNO | MB_ICONQUESTION));
            g_seen->ticksDuringBox = g_seen->ticks - before;
        }
        return FALSE;
    case WM_NOTIFY: {
        if (!g_seen) return FALSE;
        auto* n = reinterpret_cast<NMITEMACTIVATE*>(lParam);
        g_seen->notifies.push_back({n->iItem, n->hdr.code});
        return FALSE;
    }
    default: return FALSE;
    }
}

// The view runs in real time on this thread, which is wx's main thread and
// the core's user-interface thread.
class WxView : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_display) GTEST_SKIP() << "no display: run under Xvfb (xvfb-run)";
        core_.emplace(clock_);
        view_ = std::make_unique<View>();
        RegisterDialogTemplate(300, SettingsDialog());
        g_seen = &seen_;
    }
    void TearDown() override {
        g_seen = nullptr;
        if (!view_) return;
        view_.reset();
        core_.reset();
        // Deferred deletions of wx windows.
        wxTheApp->ProcessIdle();
    }

    template <typename T>
    T* wx(HWND dlg, int id) {
        return dynamic_cast<T*>(view_->WindowOf(GetDlgItem(dlg, id)));
    }
    // Runs `script` inside the dialog's modal loop, once it has started.
    INT_PTR RunDialog(std::function<void(HWND)> script) {
        PostThreadTask([this, script] {
            HWND dlg = nullptr;
            for (HWND h : AllWindows())
                if (WindowClass(h) == WC_DIALOG && IsWindowVisible(h)) dlg = h;
            ASSERT_TRUE(dlg);
            view_->Flush();
            script(dlg);
        });
        return DialogBoxParamW(nullptr, MAKEINTRESOURCE(300), nullptr, SettingsProc, 0);
    }
    // The window as drawn once the X server has drawn the latest changes.
    wxImage Shot(wxWindow* top) {
        view_->Flush();
        const wxBitmap shot = View::Snapshot(top);
        EXPECT_TRUE(shot.IsOk());
        return shot.IsOk() ? shot.ConvertToImage() : wxImage();
    }
    // Saves the shot as artifacts/<file>; the number of colours in it.
    std::size_t SaveScreenshot(wxWindow* top, const std::string& file) {
        const wxImage image = Shot(top);
        if (!image.IsOk()) return 0;
        std::filesystem::create_directories(VX_ARTIFACT_DIR);
        EXPECT_TRUE(image.SaveFile(std::string(VX_ARTIFACT_DIR) + "/" + file, wxBITMAP_TYPE_PNG));
        std::vector<unsigned long> colours;
        for (int y = 0; y < image.GetHeight(); y += 3)
            for (int x = 0; x < image.GetWidth(); x += 3) {
                const unsigned long rgb = (static_cast<unsigned long>(image.GetRed(x, y)) << 16) |
                                          (image.GetGreen(x, y) << 8) | image.GetBlue(x, y);
                if (std::find(colours.begin(), colours.end(), rgb) == colours.end()) colours.push_back(rgb);
            }
        return colours.size();
    }
    static void Send(wxWindow* w, wxEvent& ev) {
        ev.SetEventObject(w);
        ev.SetId(w->GetId());
        w->GetEventHandler()->ProcessEvent(ev);
    }
    static void TypeChar(wxWindow* w, int key, wxChar uni) {
        wxKeyEvent ev(wxEVT_CHAR);
        ev.m_keyCode = key;
        ev.m_uniChar = uni;
        Send(w, ev);
    }
    static void TypeText(wxWindow* w, const wxString& text) {
        for (wxUniChar c : text) TypeChar(w, c.GetValue() < 128 ? static_cast<int>(c.GetValue()) : WXK_NONE, c);
    }
    bool Saw(int id, int code) const {
        return std::find(seen_.commands.begin(), seen_.commands.end(), std::make_pair(id, code)) !=
               seen_.commands.end();
    }

    vx::Clock clock_{vx::ClockMode::Real};
    std::optional<CoreTestScope> core_;
    std::unique_ptr<View> view_;
    Seen seen_;
};

TEST_F(WxView, ClicksTypingAndChoicesInWxReachTheDialogAndTheCoresChangesReachWx) {
    HWND shown = nullptr;
    const INT_PTR result = RunDialog([&](HWND dlg) {
        shown = dlg;
        auto* top = dynamic_cast<wxTopLevelWindow*>(view_->WindowOf(dlg));
        ASSERT_TRUE(top);
        EXPECT_TRUE(top->IsShown());
        EXPECT_EQ(top->GetTitle(), "AirDesk Console Plus");
        // What WM_INITDIALOG set up in the core is what wx shows.
        auto* combo = wx<wxComboBox>(dlg, kCombo);
        auto* list = wx<wxListCtrl>(dlg, kList);
        auto* radio1 = wx<wxRadioButton>(dlg, kRadio1);
        auto* radio3 = wx<wxRadioButton>(dlg, kRadio3);
        auto* check = wx<wxCheckBox>(dlg, kCheck);
        auto* edit = wx<wxTextCtrl>(dlg, kEdit);
        auto* status = wx<wxStaticText>(dlg, kStatus);
        ASSERT_TRUE(combo && list && radio1 && radio3 && check && edit && status);
        EXPECT_EQ(combo->GetCount(), 3u);
        EXPECT_EQ(combo->GetStringSelection(), "Auto");
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0, 0), ToWx(u"café"));
        EXPECT_EQ(list->GetItemText(1, 2), "-60 dBm");
        EXPECT_TRUE(radio1->GetValue());

        // The check box: wx reports the click, the core checks the box.
        wxCommandEvent click(wxEVT_CHECKBOX);
        Send(check, click);
        EXPECT_EQ(IsDlgButtonChecked(dlg, kCheck), BST_CHECKED);
        EXPECT_TRUE(check->GetValue());
        EXPECT_TRUE(Saw(kCheck, BN_CLICKED));

        // A radio button of the group: the core moves the check, and wx
        // follows for the whole group.
        wxCommandEvent radio(wxEVT_RADIOBUTTON);
        Send(radio3, radio);
        EXPECT_EQ(IsDlgButtonChecked(dlg, kRadio3), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dlg, kRadio1), BST_UNCHECKED);
        EXPECT_TRUE(radio3->GetValue());
        EXPECT_FALSE(radio1->GetValue());

        // Typing: each character reaches the core, which applies its
        // limit of 8; the procedure's answer to EN_CHANGE reaches wx.
        edit->SetFocus();
        TypeText(edit, ToWx(u"café-lab-2"));
        EXPECT_EQ(WindowText(GetDlgItem(dlg, kEdit)), u"café-lab");
        EXPECT_EQ(edit->GetValue(), ToWx(u"café-lab"));
        EXPECT_EQ(status->GetLabel(), ToWx(u"Name: café-lab"));
        EXPECT_TRUE(Saw(kEdit, EN_UPDATE));
        EXPECT_TRUE(Saw(kEdit, EN_CHANGE));
        // Backspace takes the character before the caret; typing at a caret
        // the user moved in wx inserts there.
        TypeChar(edit, WXK_BACK, WXK_NONE);
        EXPECT_EQ(WindowText(GetDlgItem(dlg, kEdit)), u"café-la");
        edit->SetInsertionPoint(0);
        TypeChar(edit, 'X', 'X');
        EXPECT_EQ(WindowText(GetDlgItem(dlg, kEdit)), u"Xcafé-la");
        EXPECT_EQ(edit->GetValue(), ToWx(u"Xcafé-la"));

        // A choice in the combo box and a click on a list row.
        combo->SetSelection(2);
        wxCommandEvent choose(wxEVT_COMBOBOX);
        choose.SetInt(2);
        Send(combo, choose);
        EXPECT_EQ(SendDlgItemMessageW(dlg, kCombo, CB_GETCURSEL, 0, 0), 2);
        EXPECT_TRUE(Saw(kCombo, CBN_SELCHANGE));
        wxListEvent row(wxEVT_LIST_ITEM_SELECTED);
        row.m_itemIndex = 1;
        Send(list, row);
        ASSERT_FALSE(seen_.notifies.empty());
        EXPECT_EQ(seen_.notifies.back(), std::make_pair(1, NM_CLICK));

        // A disabled control in the core is disabled in wx.
        EnableWindow(GetDlgItem(dlg, kAsk), FALSE);
        EXPECT_FALSE(view_->WindowOf(GetDlgItem(dlg, kAsk))->IsEnabled());
        EnableWindow(GetDlgItem(dlg, kAsk), TRUE);

        // The screenshot; not a blank rectangle: the controls' text and
        // frames are drawn.
        EXPECT_GT(SaveScreenshot(top, "wxview-settings-dialog.png"), 8u);

        // OK: the default button ends the dialog.
        wxCommandEvent ok(wxEVT_BUTTON);
        Send(wx<wxButton>(dlg, IDOK), ok);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(Saw(IDOK, BN_CLICKED));
    // The dialog is gone from the core and from wx.
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_EQ(view_->WindowOf(shown), nullptr);
}

TEST_F(WxView, EnterAndTheCloseBoxInWxGoToTheCoreAsTheirMessages) {
    // Enter in the edit presses the default button (OK).
    EXPECT_EQ(RunDialog([&](HWND dlg) {
                  auto* edit = wx<wxTextCtrl>(dlg, kEdit);
                  ASSERT_TRUE(edit);
                  wxKeyEvent enter(wxEVT_CHAR_HOOK);
                  enter.m_keyCode = WXK_RETURN;
                  Send(view_->WindowOf(dlg), enter);
              }),
              IDOK);
    // The close box is the system command, which cancels the dialog.
    EXPECT_EQ(RunDialog([&](HWND dlg) {
                  wxWindow* top = view_->WindowOf(dlg);
                  ASSERT_TRUE(top);
                  top->Close();
              }),
              IDCANCEL);
}

// Real input through the X server (XTest): a mouse click on the check box
// and keys typed into the edit travel through GTK and wx to the core.
TEST_F(WxView, ClicksAndKeysFromTheDisplayReachTheCore) {
    std::u16string typed;
    UINT checked = 0;
    RunDialog([&](HWND dlg) {
        wxUIActionSimulator sim;
        auto clickOn = [&](wxWindow* w) {
            sim.MouseMove(w->GetScreenRect().GetLeftTop() + wxPoint(8, w->GetSize().GetHeight() / 2));
            view_->Flush();
            sim.MouseClick();
            view_->Flush();
        };
        clickOn(wx<wxCheckBox>(dlg, kCheck));
        checked = IsDlgButtonChecked(dlg, kCheck);
        // With no window manager on the display no window is activated, so
        // a click does not move the keyboard focus: the edit takes it.
        auto* edit = wx<wxTextCtrl>(dlg, kEdit);
        clickOn(edit);
        edit->SetFocus();
        view_->Flush();
        sim.Text("lab");
        view_->Flush();
        typed = WindowText(GetDlgItem(dlg, kEdit));
        EndDialog(dlg, IDOK);
    });
    EXPECT_EQ(checked, BST_CHECKED);
    EXPECT_TRUE(Saw(kCheck, BN_CLICKED));
    EXPECT_EQ(typed, u"lab");
    EXPECT_TRUE(Saw(kEdit, EN_CHANGE));
}

// A message box asked from a dialog procedure: the core's loop waits in wx's
// events while the box is up, the dialog's timer keeps ticking, and the
// button pressed in wx is the answer MessageBoxW returns.
TEST_F(WxView, AMessageBoxIsAnsweredInWxWhileTheCoresTimersRun) {
    const INT_PTR result = RunDialog([&](HWND dlg) {
        // Press "Yes" in the box once it has been up for a while.
        PostThreadTask(
            [this] {
                wxButton* yes = nullptr;
                for (wxWindow* top : wxTopLevelWindows)
                    if (auto* t = dynamic_cast<wxTopLevelWindow*>(top);
                        t && t->IsShown() && view_->HandleOf(t) == nullptr)
                        for (wxWindow* c : t->GetChildren())
                            if (auto* b = dynamic_cast<wxButton*>(c); b && b->GetLabel() == "&Yes") yes = b;
                ASSERT_TRUE(yes);
                wxCommandEvent press(wxEVT_BUTTON);
                Send(yes, press);
            },
            300);
        wxCommandEvent ask(wxEVT_BUTTON);
        Send(wx<wxButton>(dlg, kAsk), ask);  // returns once the box is answered
        // The dialog was disabled while the box was up, and is enabled again.
        EXPECT_TRUE(view_->WindowOf(dlg)->IsEnabled());
        EndDialog(dlg, 7);
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(seen_.answers, std::vector<int>{IDYES});
    // 300 ms with a 20-ms timer: at least a few ticks, whatever the load.
    EXPECT_GE(seen_.ticksDuringBox, 3);
}

// The utility's information dialog over a scripted driver: what it read
// reaches wx, a click on OK through the X server ends it with IDOK, and its
// screenshot is saved.
TEST_F(WxView, TheUtilitysInformationDialogIsShownAndEndsWithOkClickedOnTheDisplay) {
    using namespace vx::utility;
    RegisterDialogTemplates();
    auto driver = vx::vxwlan::test::openFake(AppWlanAdapter, "wxview-information");
    ASSERT_TRUE(driver);
    driver->answers[0x00010116] = {0x2D, 0x03, 0x07, 0x01};
    driver->mac = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    AdapterFamily = 1;

    CInformationDlg dlg;
    wxString title, driverText, macText, subTitle;
    std::size_t colours = 0;
    PostThreadTask([&] {
        ASSERT_TRUE(dlg.m_hWnd);
        // A check that stops this script early must not leave the dialog
        // waiting for a click that never comes.
        struct EndUnlessEnded {
            HWND h;
            ~EndUnlessEnded() {
                if (IsWindow(h) && !IsDialogEnded(h)) EndDialog(h, -2);
            }
        } guard{dlg.m_hWnd};
        auto* top = dynamic_cast<wxTopLevelWindow*>(view_->WindowOf(dlg.m_hWnd));
        ASSERT_TRUE(top);
        view_->Flush();
        title = top->GetTitle();
        auto label = [&](int id) {
            auto* t = wx<wxStaticText>(dlg.m_hWnd, id);
            return t ? t->GetLabel() : wxString("(none)");
        };
        subTitle = label(IDC_INFO_SUB_TITLE);
        driverText = label(IDC_INFO_DRIVER_VERSION);
        macText = label(IDC_INFO_MAC_ADDRESS);
        colours = SaveScreenshot(top, "information-dialog.png");
        // A later shot shows what is drawn then: the settings dialog's shot
        // of an earlier test, or this one, is not handed out again.
        const wxImage before = Shot(top);
        SetDlgItemTextW(dlg.m_hWnd, IDC_INFO_MAC_ADDRESS, u"");
        const wxImage after = Shot(top);
        ASSERT_TRUE(before.IsOk() && after.IsOk());
        EXPECT_FALSE(before.GetWidth() == after.GetWidth() && before.GetHeight() == after.GetHeight() &&
                     std::equal(before.GetData(), before.GetData() + 3 * before.GetWidth() * before.GetHeight(),
                                after.GetData()))
            << "the shot did not change with the dialog";

        auto* ok = wx<wxButton>(dlg.m_hWnd, IDOK);
        ASSERT_TRUE(ok);
        wxUIActionSimulator sim;
        const wxRect button = ok->GetScreenRect();
        sim.MouseMove(button.GetLeftTop() + wxPoint(button.GetWidth() / 2, button.GetHeight() / 2));
        view_->Flush();
        sim.MouseClick();
        view_->Flush();
    });
    const INT_PTR result = dlg.DoModal();
    vx::vxwlan::VxCloseAdapter(AppWlanAdapter);
    ActiveDialogNumber = 0;
    NumberedDialogWindows = {};

    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(title, "Information...  ");
    EXPECT_EQ(subTitle, "S Y S T E M   I N F O R M A T I O N");
    EXPECT_EQ(driverText, "1.7.032D.2000");
    EXPECT_EQ(macText, "00 11 22 AA BB CC");
    EXPECT_GT(colours, 8u);
}

// Text crosses between the core's UTF-16 and wx unchanged, characters
// outside the basic plane (a surrogate pair in the core) included.
TEST(WxText, RoundTripsUtf16ThroughWx) {
    for (const std::u16string& text : {std::u16string(), std::u16string(u"café"), std::u16string(u"\U0001F4F6 lab"),
                                      std::u16string(u"Zugangspunkt \u00fc\u20ac")}) {
        const wxString w = ToWx(text);
        EXPECT_EQ(FromWx(w), text);
    }
    EXPECT_EQ(ToWx(u"\U0001F4F6").length(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    g_display = wxEntryStart(argc, argv) && wxTheApp && wxTheApp->CallOnInit();
    if (g_display) wxImage::AddHandler(new wxPNGHandler);
    const int rc = RUN_ALL_TESTS();
    if (g_display) {
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return rc;
}
