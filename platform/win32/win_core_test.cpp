// The headless window core driven directly, in virtual time, with a
// scripted user: nested modal loops and their timers, ending an outer
// dialog, radio groups, edits, combo boxes, menus, message boxes, system
// commands, threads, and the ANSI code page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win_codepage.h"
#include "platform/win32/win_dialog.h"
#include "platform/win32/win_menu.h"
#include "platform/win32/win_scripted_user.h"
#include "platform/win32/win_shell.h"
#include "platform/win32/win_test_scope.h"
#include "platform/win32/win_user.h"
#include "platform/win32/win_window.h"

namespace {

using namespace vx::win32;

// Virtual time and a clean window table for each test; this thread is the
// user-interface thread.
class WinCore : public ::testing::Test {
protected:
    // Turns seconds into the nanosecond count that the clock reports, so 2.5 becomes 2500000000
    // and can be compared with clock_.now() exactly.
    vx::Nanos seconds(double s) { return static_cast<vx::Nanos>(s * 1e9); }
    // The order of these members matters. The clock is built first because core_ is constructed
    // from it, and it is destroyed after core_. The scripted user is built last, once the core is
    // set up, and goes away first.
    vx::Clock clock_{vx::ClockMode::Virtual};
    CoreTestScope core_{clock_};
    ScriptedUser user_;
};

// Builds a control with zero position and size. The tests reach controls by id or handle, so the
// layout plays no part.
DialogItemTemplate item(const WCHAR* cls, int id, DWORD style, const WCHAR* text = u"") {
    return DialogItem(cls, id, style, text, 0, 0, 0, 0);
}

// ---- Nested modal loops ----

struct NestedRun {
    // The dialog procedures are plain functions that can capture nothing, so they share their
    // state with the test through this record and g_run.
    std::vector<std::string> log;
    HWND outer = nullptr;
    HWND inner = nullptr;
    int ticks = 0;
    INT_PTR innerResult = 0;
    vx::Clock* clock = nullptr;
};
// Points at a local of the running test. Both procedures and at() use it without a null check, so
// it has to be set before the first dialog opens.
NestedRun* g_run = nullptr;

// Stamps an event with the current clock time in whole milliseconds. A tick one virtual second
// after the start is logged as "tick@1000".
std::string at(const char* what) {
    return std::string(what) + "@" + std::to_string(g_run->clock->now() / vx::kNanosPerMilli);
}

// Only hands out its window handle. The inner dialog has no way to end itself, so outerProc has to
// end it through g_run->inner.
LONG_PTR innerProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        g_run->inner = dlg;
        return TRUE;
    }
    return FALSE;
}

// The outer dialog ticks once a second. On its first tick it opens the
// inner dialog modally; its timer keeps firing inside the inner loop. On
// tick 3 it ends itself (the outer), which must not end the inner loop;
// on tick 5 it ends the inner dialog, and only then does the outer run end.
LONG_PTR outerProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        g_run->outer = dlg;
        SetTimer(dlg, 7, 1000, nullptr);
        return TRUE;
    case WM_TIMER:
        if (wParam != 7) return FALSE;
        // Counted before the branches below, because tick 1 does not return until tick 5 is done.
        // The nested calls of this procedure must already see 2, 3, 4 and 5.
        ++g_run->ticks;
        g_run->log.push_back(at("tick"));
        if (g_run->ticks == 1) {
            // This call blocks inside the handler of tick 1. Its loop dispatches ticks 2 to 5,
            // which enter outerProc again on top of this frame, and it returns 55 once tick 5 has
            // ended the inner dialog.
            g_run->innerResult = DialogBoxParamW(nullptr, MAKEINTRESOURCE(2), dlg, innerProc, 0);
            g_run->log.push_back(at("inner returned"));
        } else if (g_run->ticks == 3) {
            // Leaves the result 33 with the outer dialog, whose own loop is still stuck below the
            // inner one. Ticks 4 and 5 therefore still arrive before the outer call can return.
            EndDialog(g_run->outer, 33);
        } else if (g_run->ticks == 5) {
            EndDialog(g_run->inner, 55);
        }
        return TRUE;
    default: return FALSE;
    }
}

TEST_F(WinCore, OuterTimerFiresInsideNestedLoopAndEndingTheOuterDialogWaitsForTheInner) {
    DialogTemplate outer;
    outer.caption = u"Outer";
    RegisterDialogTemplate(1, outer);
    DialogTemplate inner;
    inner.caption = u"Inner";
    RegisterDialogTemplate(2, inner);
    NestedRun run;
    // Has to be filled in before a dialog runs, since at() reads the time through it.
    run.clock = &clock_;
    g_run = &run;
    auto wallStart = std::chrono::steady_clock::now();

    const INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCE(1), nullptr, outerProc, 0);
    g_run->log.push_back(at("outer returned"));

    EXPECT_EQ(result, 33);
    EXPECT_EQ(run.innerResult, 55);
    // Three entries share 5000. Tick 5 logs itself and ends the inner dialog, the frame of tick 1
    // then resumes and logs, and the outer loop finally sees that it was ended. Virtual time does
    // not move between these steps.
    const std::vector<std::string> expected = {"tick@1000", "tick@2000", "tick@3000",   "tick@4000",
                                               "tick@5000", "inner returned@5000", "outer returned@5000"};
    EXPECT_EQ(run.log, expected);
    // The inner dialog was owned by the outer one, which took no input meanwhile.
    EXPECT_FALSE(IsWindow(run.inner));
    EXPECT_FALSE(IsWindow(run.outer));
    // Five seconds of clock time, no wall time to speak of.
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(20));
    g_run = nullptr;
}

TEST_F(WinCore, ModalLoopDisablesTheOwnerShowsTheDialogAndRunsTheUserScript) {
    DialogTemplate owner;
    owner.caption = u"Owner";
    RegisterDialogTemplate(3, owner);
    DialogTemplate child;
    child.caption = u"Child";
    child.items = {item(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK")};
    RegisterDialogTemplate(4, child);
    HWND ownerWnd = CreateDialogParamW(nullptr, MAKEINTRESOURCE(3), nullptr, nullptr, 0);
    ASSERT_TRUE(ownerWnd);
    // Both flags start with the value the test does not expect, so a script that failed to run
    // would make the checks below fail.
    bool ownerEnabledInside = true;
    bool childVisibleInside = false;
    // The script runs while the modal call further down is blocked, which is the only time the
    // owner's disabled state can be observed. It must also end the dialog, as no dialog procedure
    // is given that could.
    user_.onDialog(u"Child", [&](HWND dlg) {
        ownerEnabledInside = IsWindowEnabled(ownerWnd);
        childVisibleInside = IsWindowVisible(dlg);
        EndDialog(dlg, 9);
    });
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(4), ownerWnd, nullptr, 0), 9);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(childVisibleInside);
    // The owner must be usable again as soon as the modal call has returned.
    EXPECT_TRUE(IsWindowEnabled(ownerWnd));
    DestroyWindow(ownerWnd);
}

// ---- Controls ----

struct Notifications {
    std::vector<std::pair<int, int>> commands;  // (id, code)
    // Pairs of item index and notification code.
    std::vector<std::pair<int, UINT>> notifies;
    std::vector<std::pair<int, int>> scrolls;   // (code, pos)
};
// Null outside a WinControls test. recordingProc checks for that, because messages can still reach
// it after the record is gone.
Notifications* g_notes = nullptr;

// Records what controls report and returns FALSE each time, so that the dialog's default
// processing goes on as if nobody had looked.
LONG_PTR recordingProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!g_notes) return FALSE;
    if (msg == WM_COMMAND) g_notes->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
    if (msg == WM_NOTIFY) {
        // The cast is valid only for senders whose record is an NMITEMACTIVATE, as with the clicks
        // of a list view. Another kind of control that sends WM_NOTIFY would need its code checked
        // first.
        auto* n = reinterpret_cast<NMITEMACTIVATE*>(lParam);
        g_notes->notifies.push_back({n->iItem, n->hdr.code});
    }
    // The scroll code is in the low word and the position in the high word, so positions recorded
    // here are limited to 16 bits.
    if (msg == WM_HSCROLL) g_notes->scrolls.push_back({LOWORD(wParam), HIWORD(wParam)});
    return FALSE;
}

class WinControls : public WinCore {
protected:
    // Creates a modeless dialog with the given controls and keeps it in dlg_. No modal loop runs,
    // so the tests drive the controls by direct calls.
    HWND make(std::vector<DialogItemTemplate> items) {
        DialogTemplate t;
        t.caption = u"Controls";
        t.style |= WS_VISIBLE;  // a user only reaches controls of a shown window
        t.items = std::move(items);
        RegisterDialogTemplate(10, t);
        // Set before the window is created, since the procedure may already be called during
        // creation.
        g_notes = &notes_;
        dlg_ = CreateDialogParamW(nullptr, MAKEINTRESOURCE(10), nullptr, recordingProc, 0);
        // Drops whatever creation itself reported, so the tests compare only the notifications
        // caused by their own steps.
        notes_ = {};
        return dlg_;
    }
    // Runs before notes_ and the base fixture's core_ are destroyed. A message sent while the
    // windows are torn down then finds a null pointer instead of a dead record.
    ~WinControls() override { g_notes = nullptr; }
    Notifications notes_;
    HWND dlg_ = nullptr;
};

TEST_F(WinControls, RadioGroupsAreBoundedByWsGroup) {
    // Three groups: 101 to 103, 201 and 202, and 301 by itself. A group runs from one WS_GROUP
    // control up to the next, so the flag on 301 is also what closes the second group.
    make({item(WC_BUTTON, 101, BS_AUTORADIOBUTTON | WS_GROUP), item(WC_BUTTON, 102, BS_AUTORADIOBUTTON),
          item(WC_BUTTON, 103, BS_AUTORADIOBUTTON), item(WC_BUTTON, 201, BS_AUTORADIOBUTTON | WS_GROUP),
          item(WC_BUTTON, 202, BS_AUTORADIOBUTTON), item(WC_BUTTON, 301, BS_AUTOCHECKBOX | WS_GROUP)});
    CheckDlgButton(dlg_, 101, BST_CHECKED);
    CheckDlgButton(dlg_, 201, BST_CHECKED);
    UserClick(GetDlgItem(dlg_, 103));
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 101), 0u);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 103), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 201), 1u) << "the next group is left alone";
    UserClick(GetDlgItem(dlg_, 202));
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 201), 0u);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 103), 1u);
    UserClick(GetDlgItem(dlg_, 301));
    UserClick(GetDlgItem(dlg_, 301));
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 301), 0u) << "an auto check box toggles";
    // The two CheckDlgButton calls leave no entry. Only the four user clicks notify, and the check
    // box does so on each of its two clicks.
    const std::vector<std::pair<int, int>> clicks = {{103, BN_CLICKED}, {202, BN_CLICKED}, {301, BN_CLICKED}, {301, BN_CLICKED}};
    EXPECT_EQ(notes_.commands, clicks);
    // The group walk wraps within the group.
    EXPECT_EQ(GetNextDlgGroupItem(dlg_, GetDlgItem(dlg_, 103), FALSE), GetDlgItem(dlg_, 101));
    // TRUE asks for the previous control. Going back from 201, the first of its group, wraps to
    // 202, the last one, and does not step into the group before it.
    EXPECT_EQ(GetNextDlgGroupItem(dlg_, GetDlgItem(dlg_, 201), TRUE), GetDlgItem(dlg_, 202));
}

TEST_F(WinControls, DisabledOrHiddenControlsTakeNoUserInput) {
    make({item(WC_BUTTON, 1, BS_PUSHBUTTON), item(WC_EDIT, 2, ES_LEFT)});
    // One control is disabled and the other hidden, so each of the two reasons to refuse input is
    // tested alone.
    EnableWindow(GetDlgItem(dlg_, 1), FALSE);
    ShowWindow(GetDlgItem(dlg_, 2), SW_HIDE);
    UserClick(GetDlgItem(dlg_, 1));
    UserType(GetDlgItem(dlg_, 2), u"x");
    EXPECT_TRUE(notes_.commands.empty());
    EXPECT_EQ(WindowText(GetDlgItem(dlg_, 2)), u"");
}

TEST_F(WinControls, EditTypingHonoursLimitCaretAndReportsUpdateThenChange) {
    make({item(WC_EDIT, 5, ES_LEFT), item(WC_EDIT, 6, ES_NUMBER)});
    HWND edit = GetDlgItem(dlg_, 5);
    SendMessageW(edit, EM_LIMITTEXT, 6, 0);
    UserType(edit, u"abcd");
    UserSetCaret(edit, 1, 3);  // select "bc"
    UserType(edit, u"XYZWV");  // replaces the selection, cut at the limit
    // Removing "bc" leaves "ad", two of the six characters allowed, so four of the five typed ones
    // fit: "XYZW" goes in and "V" is dropped. The caret ends behind the inserted text, at 1 + 4 =
    // 5, with nothing selected.
    EXPECT_EQ(WindowText(edit), u"aXYZWd");
    DWORD s = 0, e = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(e, 5u);
    UserType(edit, u"Q");
    EXPECT_EQ(WindowText(edit), u"aXYZWd") << "no room left";
    // Setting the text by program is not cut and notifies as typing does.
    SetWindowTextW(edit, u"longer than six");
    EXPECT_EQ(WindowText(edit), u"longer than six");
    // Each UserType call counts as one change, however many characters it holds. In order: "abcd"
    // gives update and change; "XYZWV" gives both and then EN_MAXTEXT for the lost character; "Q"
    // changes nothing and gives only EN_MAXTEXT; the text set by program gives the last pair.
    const std::vector<std::pair<int, int>> expected = {{5, EN_UPDATE}, {5, EN_CHANGE}, {5, EN_UPDATE},
                                                       {5, EN_CHANGE}, {5, EN_MAXTEXT}, {5, EN_MAXTEXT},
                                                       {5, EN_UPDATE}, {5, EN_CHANGE}};
    EXPECT_EQ(notes_.commands, expected);
    // An ES_NUMBER edit drops the letter and keeps the digits around it. This comes after the
    // comparison above, so its notifications do not disturb the expected list.
    UserType(GetDlgItem(dlg_, 6), u"1a2");
    EXPECT_EQ(WindowText(GetDlgItem(dlg_, 6)), u"12");
    WCHAR cut[4];
    // Four units hold three characters and the terminator, and the returned count leaves the
    // terminator out.
    EXPECT_EQ(GetDlgItemTextW(dlg_, 5, cut, 4), 3u) << "reads are cut at the buffer";
    EXPECT_EQ(std::u16string(cut), u"lon");
}

TEST_F(WinControls, ComboBoxesFindSelectAndNotify) {
    make({item(WC_COMBOBOX, 20, CBS_DROPDOWNLIST), item(WC_COMBOBOX, 21, CBS_DROPDOWN)});
    HWND list = GetDlgItem(dlg_, 20);
    for (const char16_t* s : {u"PAP", u"CHAP", u"MSCHAP", u"MSCHAPv2"})
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // Searches from the item behind the given index, so -1 starts at the top. The non-exact form
    // matches a prefix, and both forms ignore case.
    auto find = [&](int after, const char16_t* text, bool exact) {
        return SendMessageW(list, exact ? CB_FINDSTRINGEXACT : CB_FINDSTRING, static_cast<WPARAM>(after),
                            reinterpret_cast<LPARAM>(text));
    };
    // "mschap" is a prefix of item 2, MSCHAP, and item 3, MSCHAPv2. Starting behind 2 finds 3, and
    // starting behind 3 runs off the end and comes round to 2.
    EXPECT_EQ(find(-1, u"mschap", false), 2);
    EXPECT_EQ(find(2, u"mschap", false), 3);
    EXPECT_EQ(find(3, u"mschap", false), 2) << "the search wraps";
    EXPECT_EQ(find(-1, u"mschapv2", true), 3);
    EXPECT_EQ(find(-1, u"TTLS", false), CB_ERR);
    // Adding strings selects nothing, so a fresh list reports -1 until a selection is made.
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), -1);
    SendMessageW(list, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(WindowText(list), u"CHAP") << "a list shows its selection";
    EXPECT_TRUE(notes_.commands.empty()) << "selecting by program does not notify";
    UserDropDown(list);
    UserSelectItem(list, 3);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 3);
    const std::vector<std::pair<int, int>> expected = {{20, CBN_DROPDOWN}, {20, CBN_SELCHANGE}};
    EXPECT_EQ(notes_.commands, expected);
    HWND editable = GetDlgItem(dlg_, 21);
    // A CBS_DROPDOWN box takes free text that is not in its list. Its current selection stays at
    // -1, so code that reads such a box needs the text and not the index.
    SetWindowTextW(editable, u"anything");
    EXPECT_EQ(WindowText(editable), u"anything");
    EXPECT_EQ(SendMessageW(editable, CB_GETCURSEL, 0, 0), -1);
}

TEST_F(WinControls, ListViewRowsColumnsAndClicks) {
    make({item(WC_LISTVIEW, 1243, LVS_REPORT | LVS_SINGLESEL)});
    HWND list = GetDlgItem(dlg_, 1243);
    LVCOLUMNW col;
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<LPWSTR>(u"SSID");
    col.cx = 105;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    col.pszText = const_cast<LPWSTR>(u"Strength");
    col.cx = 64;
    SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
    for (const char16_t* ssid : {u"lab", u"cafe"}) {
        LVITEMW it;
        it.mask = LVIF_TEXT;
        it.iItem = 99;  // past the end: appended
        it.pszText = const_cast<LPWSTR>(ssid);
        // The row actually used comes back from the insert, 0 and then 1, not the 99 that was
        // asked for. The second column's text has to be set with this returned index.
        const auto row = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        // The same record is reused for the second column: iSubItem picks the column, while the
        // row travels in wParam.
        it.iSubItem = 1;
        it.pszText = const_cast<LPWSTR>(u"50%");
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    }
    // A mask of 0 in wParam means that the whole style value applies, not only selected bits.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    ControlState s = GetControlState(list);
    ASSERT_EQ(s.rows.size(), 2u);
    // Cells are indexed by row first and then by column.
    EXPECT_EQ(s.rows[1][0], u"cafe");
    EXPECT_EQ(s.rows[1][1], u"50%");
    EXPECT_EQ(s.columns[1].width, 64);
    EXPECT_EQ(s.extendedStyle, LVS_EX_FULLROWSELECT);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), -1);
    UserClickRow(list, 1, /*doubleClick=*/true);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 1);
    // A double click reports a plain click first, so a handler for NM_CLICK also runs for each
    // double click.
    const std::vector<std::pair<int, UINT>> expected = {{1, NM_CLICK}, {1, NM_DBLCLK}};
    EXPECT_EQ(notes_.notifies, expected);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // Deleting the rows must also clear the selection mark, otherwise it would still name row 1 of
    // an empty list.
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), -1);
}

TEST_F(WinControls, TrackbarAndProgressBarKeepTheirRange) {
    make({item(TRACKBAR_CLASS, 1224, 0), item(PROGRESS_CLASS, 1130, 0)});
    HWND tb = GetDlgItem(dlg_, 1224);
    SendMessageW(tb, TBM_SETRANGEMIN, FALSE, 256);
    SendMessageW(tb, TBM_SETRANGEMAX, FALSE, 2346);
    // Lies above the maximum, so the position is clamped to 2346 instead of being refused.
    SendMessageW(tb, TBM_SETPOS, TRUE, 5000);
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 2346);
    UserMoveTrackbar(tb, 1000);
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 1000);
    // A user's move reports the drag, the drop and the end of tracking. The last one carries 0 and
    // not the position, so a handler must not take its high word for the new value. Setting the
    // position by program added no entry.
    const std::vector<std::pair<int, int>> expected = {{TB_THUMBTRACK, 1000}, {TB_THUMBPOSITION, 1000}, {TB_ENDTRACK, 0}};
    EXPECT_EQ(notes_.scrolls, expected);
    HWND pb = GetDlgItem(dlg_, 1130);
    // The low word is the minimum and the high word the maximum. The position of 150 set next is
    // therefore clamped to 100.
    SendMessageW(pb, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageW(pb, PBM_SETPOS, 150, 0);
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 100);
}

// ---- Keyboard and system commands ----

struct SysRecord {
    // The command as it arrived in wParam, and the lParam that holds the mouse point.
    std::vector<std::pair<UINT, LPARAM>> sys;
    int closes = 0;
    int cancels = 0;
};
SysRecord* g_sys = nullptr;

// Watches one close request pass through its three stages. Default processing turns SC_CLOSE into
// WM_CLOSE and that into a WM_COMMAND with IDCANCEL, and only there does the dialog end. Returning
// TRUE for one of the earlier messages would break the chain and leave the modal loop running.
LONG_PTR sysProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SYSCOMMAND) g_sys->sys.push_back({static_cast<UINT>(wParam), lParam});
    if (msg == WM_CLOSE) ++g_sys->closes;
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        ++g_sys->cancels;
        EndDialog(dlg, IDCANCEL);
        return TRUE;
    }
    return FALSE;  // the default processing
}

TEST_F(WinCore, SystemCommandsCarryThePointOnlyFromTheMouseAndCloseEndsTheDialogAsCancel) {
    DialogTemplate t;
    t.caption = u"Sys";
    RegisterDialogTemplate(30, t);
    SysRecord rec;
    g_sys = &rec;
    user_.onDialog(u"Sys", [](HWND dlg) {
        UserSysCommand(dlg, SC_MINIMIZE, /*withMouse=*/false);
        UserSysCommand(dlg, SC_RESTORE, false);
        UserSysCommand(dlg, SC_CLOSE, /*withMouse=*/true);
    });
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(30), nullptr, sysProc, 0), IDCANCEL);
    ASSERT_EQ(rec.sys.size(), 3u);
    // The system uses the low four bits of the command for itself, so they are masked off before
    // comparing.
    EXPECT_EQ(rec.sys[0].first & 0xFFF0, SC_MINIMIZE);
    EXPECT_EQ(rec.sys[0].second, 0);
    EXPECT_NE(rec.sys[2].second, 0) << "a mouse click carries its point";
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.cancels, 1);
    g_sys = nullptr;
}

// Ends the dialog with the id of the button that was pressed, so the result tells whether Enter or
// Esc got through.
LONG_PTR okProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

TEST_F(WinCore, EnterPressesOkAndEscCancelsUnlessTheLoopFilterTakesTheKey) {
    DialogTemplate t;
    t.caption = u"Keys";
    t.items = {item(WC_EDIT, 40, WS_TABSTOP), item(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON)};
    RegisterDialogTemplate(40, t);
    // The key goes to the edit, not to the button. The dialog's key handling has to find the
    // default push button and press it.
    user_.onDialog(u"Keys", [](HWND dlg) { UserKey(GetDlgItem(dlg, 40), VK_RETURN); });
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCE(40), nullptr, okProc, 0), IDOK);

    HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCE(40), nullptr, okProc, 0);
    int eaten = 0;
    // Queued before the loop starts, because RunModalLoop blocks this thread. Both keys are then
    // sent from inside the loop, where its filter can see them.
    PostThreadTask([&] {
        UserKey(GetDlgItem(dlg, 40), VK_RETURN);
        UserKey(GetDlgItem(dlg, 40), VK_ESCAPE);
    });
    const INT_PTR r = RunModalLoop(dlg, [&](MSG& m) {
        // Returning true swallows the message, so the dialog does not see Enter. Without the
        // filter the first key would end the run with IDOK, and IDCANCEL below shows that Esc was
        // the key that worked. The comma counts the key before returning true.
        if (m.message == WM_KEYDOWN && m.wParam == VK_RETURN) return ++eaten, true;
        return false;
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(eaten, 1);
    DestroyWindow(dlg);
}

// ---- Message boxes and menus ----

TEST_F(WinCore, ScriptedUserAnswersAndRecordsMessageBoxes) {
    // One answer is queued for two boxes, so the second box has to fall back to its first button.
    user_.answerBoxes({IDNO});
    EXPECT_EQ(MessageBoxW(nullptr, u"Use previous?", u"Title", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"Done", u"Info", MB_OK), IDOK) << "with no answer left the first button";
    ASSERT_EQ(user_.boxes().size(), 2u);
    EXPECT_EQ(user_.boxes()[0].text, u"Use previous?");
    EXPECT_EQ(user_.boxes()[0].caption, u"Title");
    EXPECT_EQ(user_.boxes()[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(user_.boxes()[1].answer, IDOK);
}

// An agent that answers later, as a view does once the user pressed a
// button: meanwhile the box's loop serves the owner's timer.
class SlowUser : public UserAgent {
public:
    // Returns without an answer and leaves the box waiting. The task keeps only a pointer to the
    // request, so the request has to outlive this call until the answer is given.
    void messageBox(MessageBoxRequest& request) override {
        MessageBoxRequest* r = &request;
        PostThreadTask([r] { r->answer(IDYES); }, 2500);
    }
    // Answers at once with 0, which is no command, so a menu would not be left waiting.
    void popupMenu(PopupMenuRequest& request) override { request.answer(0); }
};

void CALLBACK countTick(HWND, UINT, UINT_PTR, DWORD);
int g_ticks = 0;
void CALLBACK countTick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

TEST_F(WinCore, ABoxAnsweredLaterKeepsTimersRunningAndItsOwnerDisabled) {
    DialogTemplate t;
    t.caption = u"Owner";
    RegisterDialogTemplate(50, t);
    HWND owner = CreateDialogParamW(nullptr, MAKEINTRESOURCE(50), nullptr, nullptr, 0);
    SlowUser slow;
    SetUserAgent(&slow);
    g_ticks = 0;
    // With the answer due after 2500 ms, this timer fires at 1000 and 2000. The third tick would
    // come at 3000, after the box is gone, which is why g_ticks ends at 2.
    SetTimer(owner, 1, 1000, countTick);
    bool disabledMeanwhile = false;
    // Runs at 100 ms inside the box's own loop. The disabled state cannot be seen from here, since
    // this thread is blocked in MessageBoxW by then.
    PostThreadTask([&] { disabledMeanwhile = !IsWindowEnabled(owner); }, 100);
    EXPECT_EQ(MessageBoxW(owner, u"Q", u"T", MB_YESNO), IDYES);
    EXPECT_EQ(g_ticks, 2);
    EXPECT_EQ(clock_.now(), seconds(2.5));
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The slow agent is a local of this test, so the fixture's user has to be put back before the
    // local goes out of scope.
    SetUserAgent(&user_);
    DestroyWindow(owner);
}

struct CommandLog {
    std::vector<UINT> commands;
};
CommandLog* g_cmds = nullptr;
// Keeps only the command id from the low word and leaves the message to default processing.
LONG_PTR commandProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && g_cmds) g_cmds->commands.push_back(LOWORD(wParam));
    return FALSE;
}

TEST_F(WinCore, PopupMenusFromTemplatesOfferOnlyWhatTheyHold) {
    MenuTemplate m;
    // The bar has a single entry, and its three children form the popup. It is the popup that gets
    // tracked, so the test fetches it with GetSubMenu.
    m.items = {MenuItemTemplate{u"Tray", 0, {{u"Open", 32771, {}, 0}, {u"Use WZC", 32772, {}, 0}, {u"Exit", 32773, {}, 0}}, 0}};
    RegisterMenuTemplate(173, m);
    DialogTemplate t;
    t.caption = u"Main";
    RegisterDialogTemplate(60, t);
    CommandLog log;
    g_cmds = &log;
    HWND main = CreateDialogParamW(nullptr, MAKEINTRESOURCE(60), nullptr, commandProc, 0);
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCE(173));
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_TRUE(popup);
    EXPECT_EQ(GetMenuItemID(popup, 2), 32773u);
    EXPECT_TRUE(ModifyMenuW(popup, 32772, MF_BYCOMMAND | MF_STRING, 32772, u"Use Tavex"));
    // TRUE means that 0 is a position and not a command id, so the default becomes "Open".
    EXPECT_TRUE(SetMenuDefaultItem(popup, 0, TRUE));
    EXPECT_TRUE(DeleteMenu(popup, 32772, MF_BYCOMMAND));
    // Two choices are queued. 32773 is still in the menu, but 32772 was just deleted, so the
    // second call finds nothing to choose and returns FALSE.
    user_.chooseCommands({32773, 32772});
    EXPECT_TRUE(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 10, 10, 0, main, nullptr));
    EXPECT_FALSE(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 10, 10, 0, main, nullptr)) << "a removed item cannot be chosen";
    // Without TPM_RETURNCMD the choice reaches the window as a posted WM_COMMAND. The queue has to
    // be emptied before the log can show it.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(log.commands, std::vector<UINT>{32773});
    ASSERT_EQ(user_.menus().size(), 2u);
    ASSERT_EQ(user_.menus()[0].items.size(), 2u);
    EXPECT_TRUE(user_.menus()[0].items[0].isDefault);
    EXPECT_EQ(user_.menus()[0].items[1].text, u"Exit");
    user_.chooseCommands({32771});
    // With TPM_RETURNCMD the chosen id itself is the return value.
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, main, nullptr), 32771);
    // Destroying the bar also destroys its submenu, so popup must not be used or destroyed after
    // this.
    DestroyMenu(bar);
    DestroyWindow(main);
    g_cmds = nullptr;
}

// ---- Threads ----

struct CrossThread {
    // Shared by the test and its worker. The worker writes sentResult, and the test reads it only
    // after waiting for the thread to end.
    HWND target = nullptr;
    LRESULT sentResult = 0;
};

// Gives the worker two things to check: an answer worked out from its message, and a way to end
// the user-interface thread's loop with a chosen exit code.
LRESULT CALLBACK echoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APP) return static_cast<LRESULT>(wParam * 2);
    if (msg == WM_APP + 1) {
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

DWORD worker(LPVOID arg) {
    auto* c = static_cast<CrossThread*>(arg);
    Sleep(3000);
    // Blocks the worker until the window's thread has handled the message in its loop, and brings
    // back 21 * 2 = 42. Without a running loop on the other side it would not return.
    c->sentResult = SendMessageW(c->target, WM_APP, 21, 0);
    // Posted only after the send has come back, so the loop cannot quit before sentResult has been
    // filled in.
    PostMessageW(c->target, WM_APP + 1, 7, 0);
    return 5;
}

TEST_F(WinCore, AWorkerSendsAndPostsToTheUserInterfaceThreadInVirtualTime) {
    WNDCLASSW cls;
    cls.lpfnWndProc = echoProc;
    cls.lpszClassName = u"Echo";
    ASSERT_TRUE(RegisterClassW(&cls));
    CrossThread c;
    c.target = CreateWindowExW(0, u"Echo", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(c.target);
    HANDLE h = CreateThread(nullptr, 0, worker, &c, 0, nullptr);
    // The loop runs until WM_QUIT, for which GetMessageW returns 0. The message then holds the
    // exit code 7 in wParam.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    EXPECT_EQ(msg.wParam, 7u);
    // The worker uses the local record c, so the test has to wait for it before reading the result
    // and before c goes away.
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(c.sentResult, 42);
    // The worker's sleep is the only step that takes time. Sending, posting and waiting add
    // nothing to the virtual clock.
    EXPECT_EQ(clock_.now(), seconds(3));
    CloseHandle(h);
    DestroyWindow(c.target);
}

TEST_F(WinCore, RegisteredMessagesAreSharedByNameAndCaseInsensitive) {
    const UINT a = RegisterWindowMessageW(u"TaskbarCreated");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_EQ(RegisterWindowMessageW(u"taskbarcreated"), a);
    EXPECT_NE(RegisterWindowMessageW(u"CTrayIcon"), a);
    // An empty name is refused with 0, which callers must not take for a message number.
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}

// ---- What a view sees ----

class RecordingObserver : public WindowObserver {
public:
    std::vector<std::pair<HWND, WindowChange>> changes;
    std::vector<std::pair<HWND, bool>> loops;
    void windowChanged(HWND hwnd, WindowChange change) override { changes.push_back({hwnd, change}); }
    void modalLoopChanged(HWND dialog, bool running) override { loops.push_back({dialog, running}); }
    // Looks for one change of one window anywhere in the record, without regard to order or
    // repetition.
    bool saw(HWND hwnd, WindowChange change) const {
        for (auto& c : changes)
            if (c.first == hwnd && c.second == change) return true;
        return false;
    }
};

TEST_F(WinCore, AnObserverSeesEveryChangeAViewMustMirror) {
    RecordingObserver view;
    // Added before the dialog is opened, as the creation itself must be seen. It is removed again
    // before the checks, since the core must not keep a pointer to this local.
    AddWindowObserver(&view);
    DialogTemplate t;
    t.caption = u"Watched";
    t.items = {item(WC_STATIC, 1195, 0), item(WC_COMBOBOX, 1181, CBS_DROPDOWNLIST), item(WC_BUTTON, IDOK, BS_PUSHBUTTON)};
    RegisterDialogTemplate(70, t);
    HWND seen = nullptr;
    // Each step causes one kind of change in a child: new static text gives Text, a string added
    // to the combo box gives State, and disabling the button gives Enabled.
    user_.onDialog(u"Watched", [&](HWND dlg) {
        seen = dlg;
        SetDlgItemTextW(dlg, 1195, u"Connected");
        SendDlgItemMessageW(dlg, 1181, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"VX7100"));
        EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
        EndDialog(dlg, 1);
    });
    DialogBoxParamW(nullptr, MAKEINTRESOURCE(70), nullptr, nullptr, 0);
    RemoveWindowObserver(&view);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(view.saw(seen, WindowChange::Created));
    EXPECT_TRUE(view.saw(seen, WindowChange::Visible));
    EXPECT_TRUE(view.saw(seen, WindowChange::Destroyed));
    // The children are named by handle only while they live; their changes
    // come in the order they happened.
    std::vector<WindowChange> kinds;
    // Leaves out the dialog's own changes, and also the kinds that children report for other
    // reasons, such as being created or destroyed.
    for (auto& c : view.changes)
        if (c.first != seen && (c.second == WindowChange::Text || c.second == WindowChange::State ||
                                c.second == WindowChange::Enabled))
            kinds.push_back(c.second);
    const std::vector<WindowChange> expected = {WindowChange::Text, WindowChange::State, WindowChange::Enabled};
    EXPECT_EQ(kinds, expected);
    // The modal loop is reported exactly twice for this dialog, once when it starts and once when
    // it ends.
    const std::vector<std::pair<HWND, bool>> loops = {{seen, true}, {seen, false}};
    EXPECT_EQ(view.loops, loops);
}

// A toolkit's event loop standing in for the core's waits: it counts its
// waits and returns when the core wakes it.
class CountingWaitHook : public ThreadWaitHook {
public:
    // Blocks until wake() is called or the deadline passes. A wake that arrives before the wait is
    // not lost, because woken_ stays set under the mutex and the predicate is tested before
    // sleeping.
    void wait(std::optional<vx::Nanos> deadline) override {
        std::unique_lock<std::mutex> l(m_);
        ++waits;
        if (deadline) {
            // The deadline is a point on the core's clock, while the condition variable takes a
            // duration. One that has already passed gives a negative rest, which is raised to 0 so
            // that the wait returns at once.
            const vx::Nanos left = *deadline - CurrentClock().now();
            cv_.wait_for(l, std::chrono::nanoseconds(std::max<vx::Nanos>(left, 0)), [&] { return woken_; });
        } else {
            cv_.wait(l, [&] { return woken_; });
        }
        // Uses up the wake, so the next wait blocks again. Several wakes before one wait count as
        // a single one.
        woken_ = false;
    }
    void wake() override {
        std::lock_guard<std::mutex> l(m_);
        woken_ = true;
        cv_.notify_all();
    }
    int waits = 0;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// Posts from a second thread after 20 ms, giving the main thread time to go into its wait. The
// argument points at the test's local thread id, which has to live until this has run.
DWORD poster(LPVOID arg) {
    Sleep(20);
    PostThreadMessageW(*static_cast<DWORD*>(arg), WM_APP, 1, 0);
    return 0;
}

// The view runs in real time: this test does too, and only waits for the
// worker's short sleep.
TEST(WinWaitHook, TheCoresWaitsRunInsideTheToolkitsLoopAndPostsWakeIt) {
    vx::Clock real(vx::ClockMode::Real);
    // The hook sleeps for real durations worked out from CurrentClock(), so the core has to run on
    // a real clock here. With a virtual one the two would not agree.
    SetClock(&real);
    {
        // The inner block makes the thread scope and the hook go away while the real clock is
        // still installed.
        UiThreadScope ui;
        CountingWaitHook hook;
        SetThreadWaitHook(&hook);
        DWORD me = GetCurrentThreadId();
        HANDLE h = CreateThread(nullptr, 0, poster, &me, 0, nullptr);
        MSG msg;
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_APP);
        EXPECT_GE(hook.waits, 1);
        // A timer's deadline bounds the toolkit's wait.
        UINT_PTR timer = SetTimer(nullptr, 0, 30, nullptr);
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_TIMER);
        KillTimer(nullptr, timer);
        // Taken out before the hook, a local of this block, is destroyed. The wait for the thread
        // that follows then runs without it.
        SetThreadWaitHook(nullptr);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    SetClock(nullptr);
}

// ---- The notification area ----

struct TrayLog {
    std::vector<std::pair<WPARAM, LPARAM>> callbacks;
};
TrayLog* g_tray = nullptr;
// Filled in at run time, since a registered message has no fixed number. That is why trayProc
// compares against it and cannot use a switch case.
UINT g_trayMessage = 0;
LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // An icon's callback carries the icon's id in wParam and the mouse message in lParam.
    if (msg == g_trayMessage && g_tray) g_tray->callbacks.push_back({wParam, lParam});
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(WinCore, TheNotificationAreaKeepsIconsAndSendsTheUsersClicksBack) {
    // Starts from an empty notification area, so that the count of one icon below holds.
    ResetTray();
    WNDCLASSW cls;
    cls.lpfnWndProc = trayProc;
    cls.lpszClassName = u"TrayWnd";
    RegisterClassW(&cls);
    g_trayMessage = RegisterWindowMessageW(u"CTrayIcon");
    HWND hidden = CreateWindowExW(0, u"TrayWnd", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    NOTIFYICONDATAW d;
    d.cbSize = kNotifyIconDataV2Size;
    d.hWnd = hidden;
    d.uID = 173;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = g_trayMessage;
    d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCE(189));
    const std::u16string tip = u"VXWlan -- AirDesk Console";
    std::copy(tip.begin(), tip.end(), d.szTip);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    // An icon is known by its window and its uID together, so adding the same pair again fails.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d)) << "the same icon twice";
    // Only the fields named by the flags are taken over. This changes the icon and leaves the tip
    // as it was, which the check of icons[0].tip relies on.
    d.uFlags = NIF_ICON;
    d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCE(193));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
    auto icons = TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(IconResourceId(icons[0].icon), 193);
    EXPECT_EQ(icons[0].tip, tip);
    TrayLog log;
    g_tray = &log;
    // The clicks arrive through the message queue, so the log is compared only after the loop
    // below has dispatched them.
    EXPECT_TRUE(UserTrayEvent(hidden, 173, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(UserTrayEvent(hidden, 173, WM_LBUTTONUP));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    const std::vector<std::pair<WPARAM, LPARAM>> expected = {{173, WM_LBUTTONDBLCLK}, {173, WM_LBUTTONUP}};
    EXPECT_EQ(log.callbacks, expected);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_FALSE(UserTrayEvent(hidden, 173, WM_RBUTTONUP)) << "an icon not shown takes no clicks";
    EXPECT_TRUE(TrayIcons().empty());
    // cbSize tells which layout the caller uses. The icon was deleted above, so this failure comes
    // from the size and not from a duplicate.
    d.cbSize = 100;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d)) << "a record of another size is refused";
    g_tray = nullptr;
    DestroyWindow(hidden);
}

// ---- Windows of other processes ----

std::string hexTitle(const std::u16string& t) {
    // Writes each UTF-16 unit as four hex digits, so "AB" becomes "00410042". Blanks inside a
    // title then cannot be mistaken for the one between class and title.
    std::string out;
    // Four digits and the terminator.
    char buf[5];
    for (char16_t c : t) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

TEST_F(WinCore, FindWindowSeesTopLevelWindowsOfTheUsersOtherLiveProcesses) {
    // The process id in the name keeps test runs in parallel from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("vx-windows-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // Set before the window is created, so that the window's title gets into the published list.
    SetWindowDirectory(dir);
    HWND own = CreateWindowExW(0, WC_DIALOG, u"AirDesk Console Plus", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               nullptr, nullptr);
    EXPECT_EQ(FindWindowW(nullptr, u"AirDesk Console Plus"), own);
    // This process's list is published for the others.
    std::ifstream mine(dir / ("windows-" + std::to_string(::getpid())));
    std::string line;
    ASSERT_TRUE(std::getline(mine, line));
    EXPECT_NE(line.find(hexTitle(u"AirDesk Console Plus")), std::string::npos);
    // A live process (our parent stands in for the other instance) and a
    // process that is gone.
    std::ofstream(dir / ("windows-" + std::to_string(::getppid()))) << hexTitle(WC_DIALOG) << " "
                                                                    << hexTitle(u"AirDesk   RT73") << "\n";
    // The number in the file name is 2^30 - 1, above the largest process id Linux hands out, so it
    // cannot belong to a live process.
    std::ofstream(dir / "windows-1073741823") << hexTitle(WC_DIALOG) << " " << hexTitle(u"Gone") << "\n";
    HWND other = FindWindowW(nullptr, u"AirDesk   RT73");
    // The handle says only that such a window exists elsewhere. Code that finds one must not treat
    // it as a window of its own, as the next check shows.
    EXPECT_NE(other, nullptr);
    EXPECT_FALSE(IsWindow(other)) << "it takes no messages here";
    EXPECT_EQ(FindWindowW(u"Other", u"AirDesk   RT73"), nullptr) << "the class must match when given";
    EXPECT_EQ(FindWindowW(nullptr, u"Gone"), nullptr);
    SetWindowDirectory({});
    // Leaving the directory removes this process's list, and the other processes' windows are no
    // longer found, although the parent's file is still there.
    EXPECT_FALSE(std::filesystem::exists(dir / ("windows-" + std::to_string(::getpid()))));
    EXPECT_EQ(FindWindowW(nullptr, u"AirDesk   RT73"), nullptr);
    DestroyWindow(own);
    std::filesystem::remove_all(dir);
}

// ---- The ANSI code page ----

TEST(CodePage, AnsiIsLatin1OneBytePerCharacter) {
    struct Case {
        std::u16string wide;
        std::string ansi;
        bool lossy;
    };
    const Case cases[] = {
        {u"lab", "lab", false},
        {u"Caf\u00E9 \u00D6st", "Caf\xE9 \xD6st", false},  // a non-ASCII SSID keeps one byte per character
        {u"\u00FF\u0080", "\xFF\x80", false},
        {u"net\u20AC", "net?", true},  // above U+00FF: the default character
        {u"\u65E5\u672C", "??", true},
    };
    for (const Case& c : cases) {
        BOOL used = FALSE;
        char buf[64] = {};
        // The length is given explicitly, so no terminator is converted or counted, and the result
        // has to be built from the returned count.
        const int n = WideCharToMultiByte(CP_ACP, 0, c.wide.c_str(), static_cast<int>(c.wide.size()), buf,
                                          sizeof buf, nullptr, &used);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.ansi);
        EXPECT_EQ(used != FALSE, c.lossy);
        // Only lossless cases can make the way back, because a "?" does not tell which character
        // it replaced.
        if (!c.lossy) {
            WCHAR back[64] = {};
            // With a length of -1 the terminator is converted too, so "lab" gives 4.
            const int m = MultiByteToWideChar(CP_ACP, 0, c.ansi.c_str(), -1, back, 64);
            EXPECT_EQ(m, static_cast<int>(c.wide.size()) + 1) << "the count holds the terminator";
            EXPECT_EQ(std::u16string(back), c.wide);
        }
    }
    // The size query, and a buffer too small fails instead of cutting.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
    char small[2];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, small, 2, nullptr, nullptr), 0);
    // U+00E9 is one byte in the ANSI code page but two in UTF-8, so the two conversions cannot
    // stand in for each other.
    EXPECT_EQ(WideToUtf8(u"Caf\u00E9"), "Caf\xC3\xA9");
    // A character above U+FFFF: four UTF-8 bytes become a surrogate pair, two UTF-16 units for one
    // character.
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x93\xB6"), std::u16string(u"\U0001F4F6"));
}

}  // namespace
