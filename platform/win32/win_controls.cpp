// The built-in controls as state: buttons (push, check, radio, group box),
// edits with limit, caret and change notifications, statics and static
// icons, combo boxes (list and editable), report list views, trackbars and
// progress bars. Each is a window procedure over the window's ControlState;
// changes are reported to the window observers.
#include <algorithm>

#include "platform/win32/win_internal.h"

namespace vx::win32::detail {
namespace {

// Messages go to one procedure per control class, chosen by name in BuiltinClassProc, and those a
// procedure does not handle go on to DefWindowProcW. Reads work on a copy of the state taken by
// stateOf; writes run inside change, which edits the live state and then, unless told not to,
// informs the observers. EM_REPLACESEL goes through EditUserInput, which filters, cuts and inserts
// the text and then reports to the parent by WM_COMMAND. Parallel lists, such as items with
// itemData or rows with rowState and rowData, must grow and shrink together, because one index
// serves them.
constexpr UINT kEditMaxLimit = 0x7FFFFFFE;

// Copies the whole state, lists included, so the caller can go on reading after WithWindow has
// returned. Edits to the copy do not reach the window; use change for those. If the callback does
// not run, the result is a default ControlState.
ControlState stateOf(HWND hwnd) {
    ControlState s;
    WithWindow(hwnd, [&](Window& w) { s = w.control; });
    return s;
}

// Runs fn on the live state and reports once WithWindow has returned, so observers are called
// after the edit is complete. The report goes out even when fn returned early without changing
// anything. Callers that need a result set a captured variable inside fn and start it at the
// failure value.
template <typename Fn>
void change(HWND hwnd, Fn&& fn, bool notify = true) {
    WithWindow(hwnd, [&](Window& w) { fn(w.control); });
    if (notify) NotifyWindowChanged(hwnd, WindowChange::State);
}

DWORD styleOf(HWND hwnd) { return WindowStyle(hwnd); }

// ---- Buttons ----
LRESULT buttonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case BM_GETCHECK: return stateOf(hwnd).check;
    case BM_SETCHECK: change(hwnd, [&](ControlState& s) { s.check = static_cast<int>(wParam); }); return 0;
    // The check state is changed before BN_CLICKED goes out, so a parent that asks for BM_GETCHECK
    // in its handler gets the new value. Button types without an automatic state just send the
    // notification.
    case BM_CLICK: {
        const DWORD type = styleOf(hwnd) & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            change(hwnd, [](ControlState& s) { s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
        } else if (type == BS_AUTO3STATE) {
            // Steps through unchecked, checked and indeterminate (0, 1, 2) and back to 0.
            change(hwnd, [](ControlState& s) { s.check = (s.check + 1) % 3; });
        } else if (type == BS_AUTORADIOBUTTON) {
            // The clicked button is checked and every other radio button of
            // its group (WS_GROUP to the next WS_GROUP) cleared.
            HWND dialog = GetParent(hwnd);
            // Starts after the clicked button and ends when the walk comes round to it again or
            // finds no further control. Buttons that are already clear are skipped, so observers
            // hear just of those that change.
            for (HWND other = GetNextDlgGroupItem(dialog, hwnd, FALSE); other && other != hwnd;
                 other = GetNextDlgGroupItem(dialog, other, FALSE)) {
                if (IsRadioButton(styleOf(other)) && stateOf(other).check)
                    change(other, [](ControlState& s) { s.check = BST_UNCHECKED; });
            }
            // Set after the others are cleared, so a switch passes through a moment with no button
            // checked rather than two.
            change(hwnd, [](ControlState& s) { s.check = BST_CHECKED; });
        } else if (type == BS_GROUPBOX) {
            // Returns before the notification below: a group box does not report clicks.
            return 0;
        }
        NotifyParentCommand(hwnd, BN_CLICKED);
        return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- Edits ----
void sendEditChange(HWND hwnd) {
    // An edit inside a combo box reports as the combo box does.
    if (WindowClass(hwnd) == WC_COMBOBOX) {
        NotifyParentCommand(hwnd, CBN_EDITUPDATE);
        NotifyParentCommand(hwnd, CBN_EDITCHANGE);
    } else {
        // The messages are sent, not posted, so the parent has finished with the update before it
        // gets the change.
        NotifyParentCommand(hwnd, EN_UPDATE);
        NotifyParentCommand(hwnd, EN_CHANGE);
    }
}

LRESULT editProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT: {
        // Setting the text by program is not cut at the limit; it puts the
        // caret at the start and reports the change as typing does.
        DefWindowProcW(hwnd, msg, wParam, lParam);
        change(hwnd, [](ControlState& s) { s.selStart = s.selEnd = 0; });
        sendEditChange(hwnd);
        return TRUE;
    }
    case EM_LIMITTEXT:
        // Zero asks for the largest limit and is stored as kEditMaxLimit, because a stored 0 means
        // that no limit was set. Observers are not told, as nothing shown changes.
        change(hwnd, [&](ControlState& s) { s.limit = wParam ? static_cast<UINT>(wParam) : kEditMaxLimit; }, false);
        return 0;
    case EM_GETLIMITTEXT: {
        const UINT l = stateOf(hwnd).limit;
        // An edit whose limit was not set reports 30000, the same figure EditUserInput applies;
        // change both together.
        return l ? l : 30000;
    }
    case EM_SETSEL: {
        const auto len = static_cast<LONG_PTR>(WindowText(hwnd).size());
        // Negative and too large positions both go to the end of the text: with five characters, 9
        // gives 5 and so does -3.
        auto clampPos = [&](LONG_PTR v) { return static_cast<DWORD>(v < 0 || v > len ? len : v); };
        LONG_PTR a = static_cast<LONG_PTR>(wParam);
        LONG_PTR b = lParam;
        // (0, -1) selects everything; a start of -1 removes the selection.
        if (static_cast<int>(a) == -1) {
            // The start moves to the stored end, so a selection from 2 to 6 becomes a caret at 6.
            change(hwnd, [&](ControlState& s) { s.selStart = s.selEnd; });
            return 0;
        }
        change(hwnd, [&](ControlState& s) {
            // The two ends are kept in the order given, so selStart may be the larger one. Code
            // that reads them has to take the minimum and maximum, as EM_GETSEL and EditUserInput
            // do.
            s.selStart = clampPos(static_cast<int>(a));
            s.selEnd = static_cast<int>(b) == -1 ? static_cast<DWORD>(len) : clampPos(static_cast<int>(b));
        });
        return 0;
    }
    case EM_GETSEL: {
        ControlState s = stateOf(hwnd);
        const DWORD lo = std::min(s.selStart, s.selEnd);
        const DWORD hi = std::max(s.selStart, s.selEnd);
        // Either pointer may be null when the caller wants just one end or the packed result.
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = lo;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = hi;
        // The packed result holds 16 bits for each end; positions above 65535 come back whole only
        // through the pointers.
        return MAKELONG(lo, hi);
    }
    // Takes the same path as typing, so the limit, ES_READONLY, ES_NUMBER and ES_UPPERCASE apply
    // here, unlike in WM_SETTEXT.
    case EM_REPLACESEL: EditUserInput(hwnd, FromPtr(reinterpret_cast<LPCWSTR>(lParam))); return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- Statics ----
LRESULT staticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case STM_SETICON: {
        // Read before the change, since the previous icon is the result. It is handed back to the
        // caller and not destroyed here.
        HICON old = stateOf(hwnd).icon;
        change(hwnd, [&](ControlState& s) { s.icon = reinterpret_cast<HICON>(wParam); });
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(stateOf(hwnd).icon);
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- Combo boxes ----
bool editableCombo(HWND hwnd) { return (styleOf(hwnd) & CBS_TYPEMASK) != CBS_DROPDOWNLIST; }

// The shown text follows the selection: a list shows the selected item; an
// editable combo box takes the item's text into its edit.
void showSelection(HWND hwnd) {
    ControlState s = stateOf(hwnd);
    std::u16string text = s.curSel >= 0 && s.curSel < static_cast<int>(s.items.size()) ? s.items[s.curSel] : u"";
    // An editable combo box without a selection keeps the text it has, which the user may have
    // typed. A list without one goes blank.
    if (!editableCombo(hwnd) || s.curSel >= 0) {
        // Writes the text directly. Sending WM_SETTEXT to a list would select the item again
        // through CB_SETCURSEL and so come back here.
        WithWindow(hwnd, [&](Window& w) { w.text = text; });
        NotifyWindowChanged(hwnd, WindowChange::Text);
    }
}

// Searches in a circle, ignoring case, from the item after the given index, and looks at that item
// last. With four items and after = 2 the order is 3, 0, 1, 2. Returns the index or CB_ERR.
LRESULT findItem(HWND hwnd, WPARAM after, LPARAM text, bool exact) {
    ControlState s = stateOf(hwnd);
    const std::u16string wanted = UpperCase(FromPtr(reinterpret_cast<LPCWSTR>(text)));
    const int n = static_cast<int>(s.items.size());
    if (n == 0) return CB_ERR;
    int start = static_cast<int>(after);
    // An index outside the list starts the search at the first item: start becomes -1, and -1 + 1
    // is 0. It also keeps the modulo below from giving a negative index.
    if (start < -1 || start >= n) start = -1;
    for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        const std::u16string item = UpperCase(s.items[i]);
        // The prefix form compares no more than the length of the wanted text, so an empty text
        // matches the first item looked at.
        if (exact ? item == wanted : item.compare(0, wanted.size(), wanted) == 0) return i;
    }
    return CB_ERR;
}

LRESULT comboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const std::u16string text = FromPtr(reinterpret_cast<LPCWSTR>(lParam));
        LRESULT at = CB_ERR;
        // Sorting applies to CB_ADDSTRING alone; CB_INSERTSTRING uses the index it is given even
        // in a sorted box.
        const bool sorted = msg == CB_ADDSTRING && (styleOf(hwnd) & CBS_SORT);
        change(hwnd, [&](ControlState& s) {
            int n = static_cast<int>(s.items.size());
            int i = msg == CB_ADDSTRING ? n : static_cast<int>(wParam);
            if (sorted) {
                // The walk passes equal items, so a duplicate goes after those already there:
                // adding "b" to a, B, c puts it at index 2.
                i = 0;
                while (i < n && UpperCase(s.items[i]) <= UpperCase(text)) ++i;
            }
            if (i < 0 || i > n) i = n;
            // Tests the index as it was passed, because i has already been pulled back to n. An
            // index of -1 therefore appends, while one past the end is refused and leaves CB_ERR
            // as the result.
            if (msg == CB_INSERTSTRING && static_cast<int>(wParam) > n) return;
            s.items.insert(s.items.begin() + i, text);
            s.itemData.insert(s.itemData.begin() + i, 0);
            // Keeps the selection on the same item: with item 2 selected, an insertion at 1 makes
            // curSel 3. A curSel of -1 is below any i and stays.
            if (s.curSel >= i) ++s.curSel;
            at = i;
        });
        return at;
    }
    case CB_DELETESTRING: {
        LRESULT left = CB_ERR;
        change(hwnd, [&](ControlState& s) {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= static_cast<int>(s.items.size())) return;
            s.items.erase(s.items.begin() + i);
            s.itemData.erase(s.itemData.begin() + i);
            // Deleting the selected item leaves no selection. Deleting an earlier one moves the
            // index down, so that with item 3 selected, deleting item 1 gives 2.
            if (s.curSel == i)
                s.curSel = -1;
            else if (s.curSel > i)
                --s.curSel;
            left = static_cast<LRESULT>(s.items.size());
        });
        return left;
    }
    case CB_RESETCONTENT:
        change(hwnd, [](ControlState& s) {
            s.items.clear();
            s.itemData.clear();
            s.curSel = -1;
        });
        // A list shows nothing but its selected item, so its text must be cleared too; an editable
        // box keeps what its edit holds.
        if (!editableCombo(hwnd)) showSelection(hwnd);
        return 0;
    case CB_GETCOUNT: return static_cast<LRESULT>(stateOf(hwnd).items.size());
    case CB_GETCURSEL: return stateOf(hwnd).curSel;
    case CB_SETCURSEL: {
        const int i = static_cast<int>(wParam);
        const int n = static_cast<int>(stateOf(hwnd).items.size());
        // An index outside the list, -1 included, clears the selection. Nothing in this case sends
        // the parent a WM_COMMAND, so a program that sets the selection does not hear its own
        // change.
        const int sel = i >= 0 && i < n ? i : -1;
        change(hwnd, [&](ControlState& s) { s.curSel = sel; });
        showSelection(hwnd);
        return sel == -1 && i != -1 ? CB_ERR : sel;
    }
    case CB_GETLBTEXT: {
        ControlState s = stateOf(hwnd);
        const int i = static_cast<int>(wParam);
        if (i < 0 || i >= static_cast<int>(s.items.size())) return CB_ERR;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // The message carries no buffer size. The caller must provide room for the length from
        // CB_GETLBTEXTLEN plus one unit for the zero, which the returned count leaves out.
        std::copy(s.items[i].begin(), s.items[i].end(), out);
        out[s.items[i].size()] = 0;
        return static_cast<LRESULT>(s.items[i].size());
    }
    case CB_GETLBTEXTLEN: {
        ControlState s = stateOf(hwnd);
        const int i = static_cast<int>(wParam);
        if (i < 0 || i >= static_cast<int>(s.items.size())) return CB_ERR;
        return static_cast<LRESULT>(s.items[i].size());
    }
    case CB_GETITEMDATA: {
        ControlState s = stateOf(hwnd);
        const int i = static_cast<int>(wParam);
        if (i < 0 || i >= static_cast<int>(s.items.size())) return CB_ERR;
        return s.itemData[i];
    }
    case CB_SETITEMDATA: {
        bool ok = false;
        change(hwnd, [&](ControlState& s) {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= static_cast<int>(s.items.size())) return;
            s.itemData[i] = lParam;
            ok = true;
        }, false);
        return ok ? 0 : CB_ERR;
    }
    case CB_FINDSTRING: return findItem(hwnd, wParam, lParam, false);
    case CB_FINDSTRINGEXACT: return findItem(hwnd, wParam, lParam, true);
    case CB_SELECTSTRING: {
        const LRESULT i = findItem(hwnd, wParam, lParam, false);
        // Going through CB_SETCURSEL brings the shown text along with the index. Without a match
        // the old selection stays and CB_ERR is returned.
        if (i != CB_ERR) comboProc(hwnd, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        return i;
    }
    case CB_LIMITTEXT:
        change(hwnd, [&](ControlState& s) { s.limit = wParam ? static_cast<UINT>(wParam) : kEditMaxLimit; }, false);
        return TRUE;
    case WM_SETTEXT: {
        // The edit of an editable combo box takes any text; a list shows
        // only an item, which the text selects.
        if (editableCombo(hwnd)) return DefWindowProcW(hwnd, msg, wParam, lParam);
        // Starting from -1 looks at the items from the first one on. The whole text must match
        // apart from case; otherwise neither text nor selection changes.
        const LRESULT i = findItem(hwnd, static_cast<WPARAM>(-1), lParam, true);
        if (i == CB_ERR) return CB_ERR;
        comboProc(hwnd, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        return TRUE;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- List views ----
LRESULT listProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case LVM_INSERTCOLUMNW: {
        const auto* c = reinterpret_cast<const LVCOLUMNW*>(lParam);
        LRESULT at = -1;
        change(hwnd, [&](ControlState& s) {
            ListColumn col;
            if (c->mask & LVCF_TEXT) col.text = FromPtr(c->pszText);
            if (c->mask & LVCF_WIDTH) col.width = c->cx;
            if (c->mask & LVCF_FMT) col.format = c->fmt;
            // An index outside the range goes to the nearer end, so with three columns 9 becomes 3
            // and appends.
            int i = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s.columns.size()));
            s.columns.insert(s.columns.begin() + i, col);
            at = i;
        });
        return at;
    }
    case LVM_DELETECOLUMN: {
        bool ok = false;
        change(hwnd, [&](ControlState& s) {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= static_cast<int>(s.columns.size())) return;
            s.columns.erase(s.columns.begin() + i);
            // The cell under the column goes with it, so the cells to its right stay in line with
            // their headers. A row can hold fewer cells than there are columns, hence the size
            // check.
            for (auto& row : s.rows)
                if (i < static_cast<int>(row.size())) row.erase(row.begin() + i);
            ok = true;
        });
        return ok;
    }
    case LVM_GETCOLUMNWIDTH: {
        ControlState s = stateOf(hwnd);
        const int i = static_cast<int>(wParam);
        return i >= 0 && i < static_cast<int>(s.columns.size()) ? s.columns[i].width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        bool ok = false;
        change(hwnd, [&](ControlState& s) {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= static_cast<int>(s.columns.size())) return;
            s.columns[i].width = static_cast<int>(lParam);
            ok = true;
        });
        return ok;
    }
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        LRESULT at = -1;
        change(hwnd, [&](ControlState& s) {
            int i = std::clamp(item->iItem, 0, static_cast<int>(s.rows.size()));
            // A row has at least one cell even before any column exists, so the write to row[0]
            // below is within bounds.
            std::vector<std::u16string> row(std::max<std::size_t>(s.columns.size(), 1));
            if (item->mask & LVIF_TEXT) row[0] = FromPtr(item->pszText);
            s.rows.insert(s.rows.begin() + i, row);
            // State and data go in at the same index as the row. What the mask does not supply
            // starts at 0, since the lists must stay equally long.
            s.rowState.insert(s.rowState.begin() + i, (item->mask & LVIF_STATE) ? (item->state & item->stateMask) : 0);
            s.rowData.insert(s.rowData.begin() + i, (item->mask & LVIF_PARAM) ? item->lParam : 0);
            if (s.selectionMark >= i) ++s.selectionMark;
            at = i;
        });
        return at;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        // The text message carries the row in wParam, the general one in the item itself.
        const int row = msg == LVM_SETITEMTEXTW ? static_cast<int>(wParam) : item->iItem;
        bool ok = false;
        change(hwnd, [&](ControlState& s) {
            if (row < 0 || row >= static_cast<int>(s.rows.size()) || item->iSubItem < 0) return;
            if (msg == LVM_SETITEMTEXTW || (item->mask & LVIF_TEXT)) {
                auto& cells = s.rows[row];
                // Cells are added on demand: writing subitem 3 of a row with one cell makes four,
                // the two between them empty.
                if (item->iSubItem >= static_cast<int>(cells.size())) cells.resize(item->iSubItem + 1);
                cells[item->iSubItem] = FromPtr(item->pszText);
            }
            if (msg == LVM_SETITEMW && (item->mask & LVIF_PARAM)) s.rowData[row] = item->lParam;
            // Changes just the bits in stateMask: a state of 3 with mask 2 and new state 0 becomes
            // 1.
            if (msg == LVM_SETITEMW && (item->mask & LVIF_STATE))
                s.rowState[row] = (s.rowState[row] & ~item->stateMask) | (item->state & item->stateMask);
            ok = true;
        });
        return ok;
    }
    case LVM_GETITEMTEXTW:
    case LVM_GETITEMW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        ControlState s = stateOf(hwnd);
        const int row = msg == LVM_GETITEMTEXTW ? static_cast<int>(wParam) : item->iItem;
        if (row < 0 || row >= static_cast<int>(s.rows.size())) return msg == LVM_GETITEMW ? FALSE : 0;
        std::u16string text;
        // A cell that was not written yet reads as empty text and is no failure.
        if (item->iSubItem >= 0 && item->iSubItem < static_cast<int>(s.rows[row].size()))
            text = s.rows[row][item->iSubItem];
        int n = 0;
        if (msg == LVM_GETITEMTEXTW || (item->mask & LVIF_TEXT)) n = CopyOut(text, item->pszText, item->cchTextMax);
        if (msg == LVM_GETITEMW) {
            if (item->mask & LVIF_PARAM) item->lParam = s.rowData[row];
            if (item->mask & LVIF_STATE) item->state = s.rowState[row] & item->stateMask;
            return TRUE;
        }
        return n;
    }
    case LVM_DELETEITEM: {
        bool ok = false;
        change(hwnd, [&](ControlState& s) {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= static_cast<int>(s.rows.size())) return;
            s.rows.erase(s.rows.begin() + i);
            s.rowState.erase(s.rowState.begin() + i);
            s.rowData.erase(s.rowData.begin() + i);
            // The mark follows its row as the combo box selection does: it is lost with its own
            // row and moves down when an earlier row goes.
            if (s.selectionMark == i)
                s.selectionMark = -1;
            else if (s.selectionMark > i)
                --s.selectionMark;
            ok = true;
        });
        return ok;
    }
    case LVM_DELETEALLITEMS:
        change(hwnd, [](ControlState& s) {
            s.rows.clear();
            s.rowState.clear();
            s.rowData.clear();
            s.selectionMark = -1;
        });
        return TRUE;
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(stateOf(hwnd).rows.size());
    case LVM_GETSELECTIONMARK: return stateOf(hwnd).selectionMark;
    case LVM_SETSELECTIONMARK: {
        int old = -1;
        change(hwnd, [&](ControlState& s) {
            old = s.selectionMark;
            s.selectionMark = static_cast<int>(lParam);
        });
        return old;
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        change(hwnd, [&](ControlState& s) {
            // A row of -1 applies the change to every row; a row that does not exist changes none,
            // and the result is still TRUE.
            const int row = static_cast<int>(static_cast<LONG_PTR>(wParam));
            for (int i = 0; i < static_cast<int>(s.rows.size()); ++i) {
                if (row != -1 && row != i) continue;
                s.rowState[i] = (s.rowState[i] & ~item->stateMask) | (item->state & item->stateMask);
            }
        });
        return TRUE;
    }
    case LVM_GETITEMSTATE: {
        ControlState s = stateOf(hwnd);
        const int row = static_cast<int>(wParam);
        if (row < 0 || row >= static_cast<int>(s.rows.size())) return 0;
        return s.rowState[row] & static_cast<UINT>(lParam);
    }
    case LVM_GETNEXTITEM: {
        ControlState s = stateOf(hwnd);
        // The search begins after the given row, so -1 starts at row 0 and a caller feeds each
        // result back in until it gets -1. With rows 1 and 4 selected, LVNI_SELECTED gives 1, 4,
        // -1.
        for (int i = static_cast<int>(static_cast<LONG_PTR>(wParam)) + 1; i < static_cast<int>(s.rows.size()); ++i) {
            if ((LOWORD(lParam) & LVNI_SELECTED) && !(s.rowState[i] & LVIS_SELECTED)) continue;
            return i;
        }
        return -1;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = 0;
        change(hwnd, [&](ControlState& s) {
            old = s.extendedStyle;
            // A mask of 0 means that the whole style is replaced. Otherwise bits outside the mask
            // stay: 0x21 with mask 0x20 and value 0 becomes 0x01.
            const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
            s.extendedStyle = (s.extendedStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
        });
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return stateOf(hwnd).extendedStyle;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- Trackbars and progress bars ----
LRESULT rangeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // std::clamp needs a lower bound that is not above the upper one. The maximum ensures this
    // when the range is reversed, as between two separate range messages; the position then
    // becomes rangeMin.
    auto clampPos = [](ControlState& s) { s.pos = std::clamp(s.pos, s.rangeMin, std::max(s.rangeMin, s.rangeMax)); };
    switch (msg) {
    case TBM_GETPOS: return stateOf(hwnd).pos;  // also PBM_... values differ
    case TBM_GETRANGEMIN: return stateOf(hwnd).rangeMin;
    case TBM_GETRANGEMAX: return stateOf(hwnd).rangeMax;
    case TBM_SETPOS:
        // The position is stored in either case; a wParam of 0 merely keeps the observers from
        // being told.
        change(hwnd, [&](ControlState& s) {
            s.pos = static_cast<int>(lParam);
            clampPos(s);
        }, wParam != 0);
        return 0;
    case TBM_SETRANGE:
        change(hwnd, [&](ControlState& s) {
            // The halves are read as signed 16-bit numbers, so 0xFFF6 is a minimum of -10. The two
            // messages below take a full int.
            s.rangeMin = static_cast<SHORT>(LOWORD(lParam));
            s.rangeMax = static_cast<SHORT>(HIWORD(lParam));
            clampPos(s);
        });
        return 0;
    case TBM_SETRANGEMIN:
        // The position is clamped at once, so the order of the two range messages matters. With a
        // range of 0 to 100 and position 50, a new minimum of 200 moves the position to 200 before
        // the maximum follows.
        change(hwnd, [&](ControlState& s) { s.rangeMin = static_cast<int>(lParam); clampPos(s); });
        return 0;
    case TBM_SETRANGEMAX:
        change(hwnd, [&](ControlState& s) { s.rangeMax = static_cast<int>(lParam); clampPos(s); });
        return 0;
    case TBM_SETTICFREQ: change(hwnd, [&](ControlState& s) { s.ticFreq = static_cast<int>(wParam); }); return 0;
    case TBM_SETPAGESIZE: {
        int old = 0;
        change(hwnd, [&](ControlState& s) {
            old = s.pageSize;
            s.pageSize = static_cast<int>(lParam);
        }, false);
        return old;
    }
    case TBM_GETPAGESIZE: return stateOf(hwnd).pageSize;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

LRESULT trackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return rangeProc(hwnd, msg, wParam, lParam); }

// Has its own switch instead of passing messages to rangeProc, because both families are numbered
// from WM_USER: there PBM_SETRANGE would be taken for TBM_GETRANGEMIN.
LRESULT progressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case PBM_SETRANGE: {
        const ControlState before = stateOf(hwnd);
        change(hwnd, [&](ControlState& s) {
            // Here the halves are unsigned, so limits run from 0 to 65535, unlike those of the
            // trackbar.
            s.rangeMin = LOWORD(lParam);
            s.rangeMax = HIWORD(lParam);
        });
        return MAKELONG(before.rangeMin, before.rangeMax);
    }
    case PBM_SETRANGE32: {
        const ControlState before = stateOf(hwnd);
        change(hwnd, [&](ControlState& s) {
            s.rangeMin = static_cast<int>(wParam);
            s.rangeMax = static_cast<int>(lParam);
        });
        // The old limits are packed into 16 bits each, so larger ones come back cut although the
        // state holds them in full.
        return MAKELONG(before.rangeMin, before.rangeMax);
    }
    case PBM_SETPOS: {
        const int old = stateOf(hwnd).pos;
        change(hwnd, [&](ControlState& s) {
            s.pos = std::clamp(static_cast<int>(wParam), s.rangeMin, std::max(s.rangeMin, s.rangeMax));
        });
        return old;
    }
    case PBM_GETPOS: return stateOf(hwnd).pos;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Compares the exact spelling of the class name. Any other name gives null, which the caller must
// check before using the result.
WNDPROC BuiltinClassProc(const std::u16string& cls) {
    if (cls == WC_BUTTON) return buttonProc;
    if (cls == WC_EDIT) return editProc;
    if (cls == WC_STATIC) return staticProc;
    if (cls == WC_COMBOBOX) return comboProc;
    if (cls == WC_LISTVIEW) return listProc;
    if (cls == TRACKBAR_CLASS) return trackbarProc;
    if (cls == PROGRESS_CLASS) return progressProc;
    if (cls == WC_DIALOG) return DefDlgProcW;
    return nullptr;
}

// Manual radio buttons count as well, so a click on an automatic one also clears checked manual
// ones in its group.
bool IsRadioButton(DWORD style) {
    const DWORD type = style & BS_TYPEMASK;
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool IsButtonClass(const std::u16string& cls) { return cls == WC_BUTTON; }

void NotifyParentCommand(HWND control, WORD code) {
    HWND parent = GetParent(control);
    if (!parent) return;
    const int id = GetDlgCtrlID(control);
    // The identifier goes in the low word and the code in the high word: control 5 with EN_CHANGE
    // (0x0300) gives 0x03000005. An identifier above 65535 would lose its upper bits.
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Replaces the selection with the typed text in the order filter, cut, store, report. The order
// matters, because refused characters must not use up room under the limit. It also serves combo
// boxes, whose edit shares the window's text and ControlState.
void EditUserInput(HWND edit, const std::u16string& typed) {
    const DWORD style = WindowStyle(edit);
    if (style & ES_READONLY) return;
    std::u16string text = WindowText(edit);
    ControlState s = stateOf(edit);
    std::u16string insert;
    for (char16_t c : typed) {
        // Characters are dropped one at a time, so pasting "a1b2" into a number field inserts
        // "12".
        if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) continue;  // the platform refuses it
        if (style & ES_UPPERCASE) c = UpperCase(std::u16string(1, c))[0];
        insert.push_back(c);
    }
    // The stored selection can lie beyond the text, since showSelection replaces the text without
    // moving it. Without the clamp, replace below would throw for a start past the end.
    DWORD lo = std::min<DWORD>(std::min(s.selStart, s.selEnd), static_cast<DWORD>(text.size()));
    DWORD hi = std::min<DWORD>(std::max(s.selStart, s.selEnd), static_cast<DWORD>(text.size()));
    const std::size_t limit = s.limit ? s.limit : 30000;
    // The selected text counts as already gone: with limit 10, ten characters and three of them
    // selected, seven remain and three fit. The comparison comes first because WM_SETTEXT may have
    // stored more than the limit, and the unsigned subtraction would then wrap.
    const std::size_t room = limit > text.size() - (hi - lo) ? limit - (text.size() - (hi - lo)) : 0;
    const bool cut = insert.size() > room;
    if (cut) insert.resize(room);
    // With nothing to insert or delete, no change is reported, just that the limit was hit. An
    // empty insertion over a selection goes on and deletes it.
    if (insert.empty() && lo == hi) {
        if (cut) NotifyParentCommand(edit, EN_MAXTEXT);
        return;
    }
    text.replace(lo, hi - lo, insert);
    // Text and caret are set in one step and before the notifications, so an observer or parent
    // that reads them back finds them matching.
    WithWindow(edit, [&](Window& w) {
        w.text = text;
        w.control.selStart = w.control.selEnd = lo + static_cast<DWORD>(insert.size());
    });
    NotifyWindowChanged(edit, WindowChange::Text);
    sendEditChange(edit);
    if (cut) NotifyParentCommand(edit, WindowClass(edit) == WC_COMBOBOX ? CBN_EDITCHANGE : EN_MAXTEXT);
}

}  // namespace vx::win32::detail

namespace vx::win32 {
// Gives code outside the detail namespace a copy of the state, which it can inspect without
// altering the control.
ControlState GetControlState(HWND control) { return detail::stateOf(control); }
}  // namespace vx::win32
