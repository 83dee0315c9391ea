// The MFC stand-in over the window core, in virtual time: data exchange
// and its lock-out of notifications, message maps with registered
// messages, virtual handlers and base-class entries, modal dialogs ending
// from the outside, CString formatting, the command line and worker
// threads.
#include <gtest/gtest.h>

#include "platform/mfc/afx.h"
#include "platform/win32/win_scripted_user.h"
#include "platform/win32/win_test_scope.h"

namespace {

using namespace vx::win32;

// Fixture for the tests that need windows or time. Members are built in the order written, so the
// virtual clock exists before the core scope made from it, and are torn down in reverse. A test
// hands its script to user_.onDialog before it calls DoModal; the script then acts as the user
// while the modal call is running, and clock_ shows how much virtual time went by.
class Mfc : public ::testing::Test {
protected:
    vx::Clock clock_{vx::ClockMode::Virtual};
    CoreTestScope core_{clock_};
    ScriptedUser user_;
};

DialogItemTemplate item(const WCHAR* cls, int id, DWORD style, const WCHAR* text = u"") {
    return DialogItem(cls, id, style, text, 0, 0, 0, 0);
}

// ---- Data exchange ----

constexpr int kKeyEdit = 1044;
// DDX_Radio turns this pair into an index: this button is 0 and kRadio104 is 1.
constexpr int kRadio40 = 1207;
constexpr int kRadio104 = 1208;
constexpr int kCheck = 1212;

// The order of the items matters. DDX_Radio walks from kRadio40 through the following controls
// until one has WS_GROUP, so the check box's WS_GROUP ends the group after two buttons.
void registerKeyDialog() {
    DialogTemplate t;
    t.caption = u"Keys";
    t.items = {item(WC_EDIT, kKeyEdit, WS_TABSTOP),
               item(WC_BUTTON, kRadio40, BS_AUTORADIOBUTTON | WS_GROUP),
               item(WC_BUTTON, kRadio104, BS_AUTORADIOBUTTON),
               item(WC_BUTTON, kCheck, BS_AUTOCHECKBOX | WS_GROUP),
               item(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON, u"OK")};
    RegisterDialogTemplate(157, t);
}

class CKeyDialog : public CDialog {
public:
    CKeyDialog() : CDialog(157) {}
    CString m_key;
    // An index into the radio group, not a control id: 1 checks kRadio104 on load.
    int m_length = 1;
    int m_check = 0;
    int changes = 0;
    int updates = 0;
    // The control's text at each EN_CHANGE, which proves that the edit already holds the new text
    // when the handler runs.
    std::vector<CString> seenInHandler;

protected:
    // Runs in both directions. DDV_MaxChars has to come straight after the DDX_Text of the same
    // control, because it works on the control that was prepared last: that one gets the typing
    // limit on load and the focus when the check fails.
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Text(dx, kKeyEdit, m_key);
        DDV_MaxChars(dx, m_key, 10);
        DDX_Radio(dx, kRadio40, m_length);
        DDX_Check(dx, kCheck, m_check);
    }
    // Reads the control rather than m_key, since m_key changes only when UpdateData saves.
    afx_msg void OnChangeKey() {
        ++changes;
        CString now;
        GetDlgItemText(kKeyEdit, now);
        seenInHandler.push_back(now);
    }
    afx_msg void OnUpdateKey() { ++updates; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CKeyDialog, CDialog)
ON_EN_CHANGE(kKeyEdit, OnChangeKey)
ON_EN_UPDATE(kKeyEdit, OnUpdateKey)
END_MESSAGE_MAP()

TEST_F(Mfc, NotificationsAreDroppedWhileDataIsExchangedAndDeliveredOtherwise) {
    registerKeyDialog();
    CKeyDialog dlg;
    dlg.m_key = u"0123456789";
    user_.onDialog(u"Keys", [&](HWND hwnd) {
        // OnInitDialog loaded the fields: the edit's EN_CHANGE did not reach the map.
        EXPECT_EQ(WindowText(GetDlgItem(hwnd, kKeyEdit)), u"0123456789");
        EXPECT_EQ(dlg.changes, 0);
        EXPECT_EQ(IsDlgButtonChecked(hwnd, kRadio104), 1u);
        EXPECT_EQ(SendMessageW(GetDlgItem(hwnd, kKeyEdit), EM_GETLIMITTEXT, 0, 0), 10) << "DDV_MaxChars limits on load";
        // A control object for a control of the dialog, kept for its window.
        CEdit* edit = dlg.GetDlgItemAs<CEdit>(kKeyEdit);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit, dlg.GetDlgItemAs<CEdit>(kKeyEdit));
        EXPECT_EQ(edit->GetLimitText(), 10u);
        // Loading again while values change: still nothing.
        dlg.m_key = u"abc";
        dlg.UpdateData(FALSE);
        EXPECT_EQ(dlg.changes, 0);
        // Outside data exchange the same change is reported, typing too.
        SetWindowTextW(GetDlgItem(hwnd, kKeyEdit), u"abcd");
        UserType(GetDlgItem(hwnd, kKeyEdit), u"e");
        // One change comes from SetWindowTextW and one from the typed letter. The
        // UpdateData(FALSE) before them added none.
        EXPECT_EQ(dlg.changes, 2);
        EXPECT_EQ(dlg.updates, 2);
        UserClick(GetDlgItem(hwnd, kRadio40));
        UserClick(GetDlgItem(hwnd, kCheck));
        UserClick(GetDlgItem(hwnd, IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_key, CString(u"eabcd"));  // a new text puts the caret at the start
    // The click on kRadio40, the first button of the group, was saved as index 0 when OK ran the
    // exchange.
    EXPECT_EQ(dlg.m_length, 0);
    EXPECT_EQ(dlg.m_check, 1);
    // Saving on OK reads the controls and sets no text, so it adds no third entry.
    ASSERT_EQ(dlg.seenInHandler.size(), 2u);
    EXPECT_EQ(dlg.seenInHandler[0], CString(u"abcd"));
    EXPECT_EQ(dlg.m_hWnd, nullptr) << "the object lets go of its window";
}

TEST_F(Mfc, OkWithAnOverlongTextIsRefusedAndTheDialogStays) {
    registerKeyDialog();
    CKeyDialog dlg;
    int oks = 0;
    user_.onDialog(u"Keys", [&](HWND hwnd) {
        // The limit set on load holds back typing but not SetWindowTextW, so 14 characters get in
        // and the check on saving has something to refuse.
        SetWindowTextW(GetDlgItem(hwnd, kKeyEdit), u"01234567890123");  // longer than the DDV limit
        UserClick(GetDlgItem(hwnd, IDOK));
        // Reached while the dialog is still open: the refused OK came back to the script instead
        // of ending the modal loop.
        ++oks;
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_FALSE(IsDialogEnded(hwnd));
        SetWindowTextW(GetDlgItem(hwnd, kKeyEdit), u"ok");
        UserClick(GetDlgItem(hwnd, IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(oks, 1);
    // The second OK saves two characters, which pass, so the one box belongs to the first attempt.
    ASSERT_EQ(user_.boxes().size(), 1u);
    EXPECT_EQ(user_.boxes()[0].text, u"Enter no more than 10 characters.");
    EXPECT_EQ(dlg.m_key, CString(u"ok"));
}

// ---- Message maps ----

UINT TaskbarCreatedMessage = RegisterWindowMessageW(u"TaskbarCreated");

// The base half of the routing test. Its log is shared with CMainWnd, so the order of entries
// shows which class handled each message.
class CBaseWnd : public CDialog {
public:
    explicit CBaseWnd(UINT id) : CDialog(id) {}
    std::vector<std::string> log;
    afx_msg virtual void OnSysCommand(UINT id, LPARAM pos) {
        // The low four bits of a system command are used by the system itself and are masked off
        // before the value is logged. The position is logged as 0 or 1.
        log.push_back("base sys " + std::to_string(id & 0xFFF0) + " " + std::to_string(pos != 0));
        CDialog::OnSysCommand(id, pos);
    }

protected:
    afx_msg void OnTimer(UINT_PTR id) { log.push_back("base timer " + std::to_string(id)); }
    afx_msg void OnBaseCommand() { log.push_back("base 32771"); }
    DECLARE_MESSAGE_MAP()
};

// The system command is mapped here and not in CMainWnd. The entry calls a virtual method, so
// CMainWnd's override runs even though its own map lacks the entry.
BEGIN_MESSAGE_MAP(CBaseWnd, CDialog)
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_COMMAND(32771, OnBaseCommand)
ON_COMMAND(32773, OnBaseCommand)
END_MESSAGE_MAP()

class CMainWnd : public CBaseWnd {
public:
    CMainWnd() : CBaseWnd(156) {}
    // A nonzero pos stands for the mouse, zero for the keyboard. Hiding and bringing forward skip
    // the base call, so the default handling of close and minimise does not run.
    void OnSysCommand(UINT id, LPARAM pos) override {
        // The minimise and close buttons hide the window; the keyboard only
        // brings it forward.
        const UINT cmd = id & 0xFFF0;
        if ((cmd == SC_MINIMIZE || cmd == SC_CLOSE) && pos) {
            ShowWindow(SW_HIDE);
            log.push_back("hidden");
        } else if (cmd == SC_MINIMIZE || cmd == SC_CLOSE) {
            SetForegroundWindow();
            log.push_back("foreground");
        } else {
            CBaseWnd::OnSysCommand(id, pos);
        }
    }
    // TRUE means the message is used up and goes no further. Otherwise Enter would press the
    // default button, and the dialog would end with IDOK instead of the 0 the test expects.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
            log.push_back("key eaten");
            return TRUE;
        }
        return CBaseWnd::PreTranslateMessage(msg);
    }

protected:
    // This entry can be logged only if the object is attached to its window before WM_CREATE
    // arrives.
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        log.push_back("create");
        return CBaseWnd::OnCreate(cs);
    }
    afx_msg void OnTimer(UINT_PTR id) {
        log.push_back("main timer " + std::to_string(id));
        // The second tick stops the timer, so the log holds two timer entries although the dialog
        // stays open for five seconds.
        if (id == 1 && ++ticks_ == 2) KillTimer(1);
    }
    afx_msg LRESULT OnTaskbarCreated(WPARAM w, LPARAM l) {
        log.push_back("taskbar " + std::to_string(w) + " " + std::to_string(l));
        return 0;
    }
    afx_msg void OnExit() {
        log.push_back("exit");
        EndDialog(0);
    }
    int ticks_ = 0;
    DECLARE_MESSAGE_MAP()
};

// This map is searched before the base's. Command 32773 is in both and reaches OnExit; 32771 is
// missing here and falls through to OnBaseCommand.
BEGIN_MESSAGE_MAP(CMainWnd, CBaseWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_REGISTERED_MESSAGE(TaskbarCreatedMessage, OnTaskbarCreated)
ON_COMMAND(32773, OnExit)
END_MESSAGE_MAP()

TEST_F(Mfc, MessageMapsRouteRegisteredMessagesVirtualHandlersAndFallBackToTheBase) {
    DialogTemplate t;
    t.caption = u"Main";
    t.items = {item(WC_EDIT, 1000, WS_TABSTOP), item(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON)};
    RegisterDialogTemplate(156, t);
    CMainWnd wnd;
    user_.onDialog(u"Main", [&](HWND hwnd) {
        wnd.SetTimer(1, 1000);
        // The shell's broadcast comes under the number its name was given.
        ::SendMessageW(hwnd, RegisterWindowMessageW(u"TaskbarCreated"), 3, 4);
        ::SendMessageW(hwnd, RegisterWindowMessageW(u"SomethingElse"), 5, 6);
        UserKey(GetDlgItem(hwnd, 1000), VK_RETURN);
        UserSysCommand(hwnd, SC_CLOSE, /*withMouse=*/false);
        UserSysCommand(hwnd, SC_MINIMIZE, /*withMouse=*/true);
        // CMainWnd has no case for SC_RESTORE and passes it on. SC_RESTORE is 0xF120, or 61728,
        // and without the mouse pos is 0, hence "base sys 61728 0".
        UserSysCommand(hwnd, SC_RESTORE, false);
        ::PostMessageW(hwnd, WM_COMMAND, 32771, 0);  // only the base maps it
        // Five seconds leave room for the ticks at one and two seconds and fix the final clock
        // value.
        PostThreadTask([hwnd] { ::PostMessageW(hwnd, WM_COMMAND, 32773, 0); }, 5000);
    });
    EXPECT_EQ(wnd.DoModal(), 0);
    // "SomethingElse" leaves no entry, because a registered message matches by its own number.
    const std::vector<std::string> expected = {"create",       "taskbar 3 4", "key eaten",     "foreground",
                                               "hidden",       "base sys 61728 0", "base 32771", "main timer 1",
                                               "main timer 1", "exit"};
    EXPECT_EQ(wnd.log, expected);
    EXPECT_EQ(clock_.now(), 5 * vx::kNanosPerSecond);
}

// ---- Ending an outer dialog from within an inner one ----

class CInnerDlg : public CDialog {
public:
    // The outer dialog is held as a plain pointer and must outlive this object.
    CInnerDlg(CWnd* parent, CDialog* outer) : CDialog(131, parent), outer_(outer) {}
    std::vector<std::string>* log = nullptr;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The timer repeats every 500 ms: the first tick ends the outer dialog, the second this
        // one.
        SetTimer(2, 500);
        return TRUE;
    }
    afx_msg void OnTimer(UINT_PTR) {
        ++ticks_;
        if (ticks_ == 1) {
            // The outer DoModal is further up the same call stack, so it cannot return before the
            // inner one does. This call settles its result in the meantime.
            outer_->EndDialog(IDCANCEL);  // the exit walk ends the opener first
            log->push_back(std::string("outer ended, inner alive ") + (::IsWindow(m_hWnd) ? "yes" : "no"));
        } else if (ticks_ == 2) {
            EndDialog(IDOK);
        }
    }
    int ticks_ = 0;
    CDialog* outer_;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CInnerDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(Mfc, AnOuterDialogEndedUnderAnInnerOneEndsOnceTheInnerReturns) {
    DialogTemplate outerT;
    outerT.caption = u"Outer";
    RegisterDialogTemplate(130, outerT);
    DialogTemplate innerT;
    innerT.caption = u"Inner";
    RegisterDialogTemplate(131, innerT);
    CDialog outer(130);
    std::vector<std::string> log;
    user_.onDialog(u"Outer", [&](HWND) {
        // Created inside the outer dialog's script, so its modal loop runs nested in the outer
        // one.
        CInnerDlg inner(&outer, &outer);
        inner.log = &log;
        const INT_PTR r = inner.DoModal();
        log.push_back("inner returned " + std::to_string(r));
    });
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    const std::vector<std::string> expected = {"outer ended, inner alive yes", "inner returned 1"};
    EXPECT_EQ(log, expected);
    // Two ticks of 500 ms make one second.
    EXPECT_EQ(clock_.now(), vx::kNanosPerSecond);
}

// ---- CString ----

TEST(CStringFormat, FollowsThePlatformsRules) {
    struct Case {
        CString got;
        const char16_t* want;
    };
    CString s;
    // The arguments go on through a C variable argument list, which carries no types, so each must
    // have the type its format letter expects.
    auto fmt = [](LPCWSTR f, auto... args) {
        CString r;
        r.Format(f, args...);
        return r;
    };
    const DWORD big = 0xFFFFFFFFu;
    const Case cases[] = {
        {fmt(u"%s   %s", u"AirDesk Console Plus", u"RT73"), u"AirDesk Console Plus   RT73"},
        {fmt(u"%d", -30), u"-30"},
        {fmt(u"%lu", big), u"4294967295"},  // `l` is 32 bits, as on the platform
        {fmt(u"%02X-%02x", 0x0Au, 0xBCu), u"0A-bc"},
        {fmt(u"[%-5s][%5s]", u"ab", u"cd"), u"[ab   ][   cd]"},
        {fmt(u"%S|%hs", "narrow\xE9", "x"), u"narrow\u00E9|x"},
        {fmt(u"%I64d %lld", -5000000000LL, 7LL), u"-5000000000 7"},
        {fmt(u"%c%c", u'O', u'K'), u"OK"},
        {fmt(u"%.3s|%%", u"abcdef"), u"abc|%"},
        {fmt(u"%s -issued by %s", u"CN=me", u"CN=ca"), u"CN=me -issued by CN=ca"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.str(), std::u16string(c.want));
    s = u"  Profile 1 \t";
    // Trim and MakeUpper change s itself and return it, so the checks below work on "PROFILE 1",
    // where the digit stands at index 8.
    EXPECT_EQ(s.Trim().MakeUpper(), CString(u"PROFILE 1"));
    EXPECT_EQ(s.Find(u'1'), 8);
    // "PRO" from the front joined with " 1", the rest from index 7.
    EXPECT_EQ(s.Left(3) + s.Mid(7), CString(u"PRO 1"));
    EXPECT_EQ(CString(u"user@realm").Left(CString(u"user@realm").Find(u'@')), CString(u"user"));
    EXPECT_EQ(CString(u"mschap").CompareNoCase(u"MSCHAP"), 0);
    LPWSTR buf = s.GetBuffer(20);
    buf[0] = u'x';
    buf[1] = 0;
    // Takes the length up to the zero written at index 1, which drops the rest of the old text. It
    // has to come before s is used again.
    s.ReleaseBuffer();
    EXPECT_EQ(s, CString(u"x"));
}

// ---- Command line ----

class SwitchInfo : public CCommandLineInfo {
public:
    std::vector<std::pair<std::u16string, BOOL>> seen;
    // Records each parameter in order, with a marker after the final one, so the test sees both
    // the order and the last flag.
    void ParseParam(LPCWSTR param, BOOL flag, BOOL last) override {
        seen.push_back({param, flag});
        if (last) seen.push_back({u"<last>", last});
    }
};

TEST(CommandLine, SwitchesLoseTheirPrefixAndArePassedInOrder) {
    CWinApp app;
    app.SetCommandLine(u"C:\\Program Files\\AirDesk\\AirDesk.exe", {u"/EXIT", u"-forcevx", u"file.txt"});
    EXPECT_EQ(std::u16string(app.m_pszAppName), u"AirDesk") << "no name given: the program's";
    SwitchInfo info;
    app.ParseCommandLine(info);
    const std::vector<std::pair<std::u16string, BOOL>> expected = {
        {u"EXIT", TRUE}, {u"forcevx", TRUE}, {u"file.txt", FALSE}, {u"<last>", TRUE}};
    EXPECT_EQ(info.seen, expected);
    WCHAR path[8];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 8), 8u) << "a cut path reports the buffer's size";
    // Seven characters and the terminating zero fill the buffer of eight.
    EXPECT_EQ(std::u16string(path), u"C:\\Prog");
}

// ---- Worker threads ----

struct Work {
    int done = 0;
};
// The return value becomes the thread's exit code, and the sleep accounts for the four seconds on
// the clock.
UINT workerProc(LPVOID arg) {
    Sleep(4000);
    static_cast<Work*>(arg)->done = 1;
    return 3;
}

TEST_F(Mfc, AWorkerThreadIsJoinedWithoutATimeLimitInVirtualTime) {
    Work work;
    // Started suspended so that automatic deletion can be turned off before the thread runs.
    // Otherwise the object could be gone by the time its handle is waited on.
    CWinThread* t = AfxBeginThread(workerProc, &work, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_TRUE(t);
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t->m_hThread, &code);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(work.done, 1);
    EXPECT_EQ(clock_.now(), 4 * vx::kNanosPerSecond);
    // With automatic deletion off, the test owns the object. It is deleted after the last use of
    // its handle.
    delete t;
}

}  // namespace
