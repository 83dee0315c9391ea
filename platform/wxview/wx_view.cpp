// The wx view of the window core: one wx control per core control, kept in
// step through the observer, the user's input sent back through the core's
// user-input calls, the core's waits on this thread run as wx event
// dispatching, message boxes and pop-up menus shown by wx.
#include "platform/wxview/wx_view.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/win32/win_dialog.h"
#include "platform/win32/win_menu.h"

namespace vx::wxview {

using win32::WindowChange;

wxString ToWx(const std::u16string& text) {
    wxString out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += wxUniChar(static_cast<wxUint32>(c));
    }
    return out;
}

std::u16string FromWx(const wxString& text) {
    std::u16string out;
    for (wxUniChar ch : text) {
        const wxUint32 c = ch.GetValue();
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

namespace {

class Updating {
public:
    explicit Updating(int& depth) : depth_(depth) { ++depth_; }
    ~Updating() { --depth_; }

private:
    int& depth_;
};

bool IsTopLevel(HWND hwnd) { return !(win32::WindowStyle(hwnd) & WS_CHILD); }

// A top-level core window: a modeless wx dialog whose client area is the
// core window's; the core's modal loop, not wx's, makes it modal.
class TopLevel : public wxDialog {
public:
    TopLevel(wxWindow* owner, const wxString& title, const RECT& r, DWORD style)
        : wxDialog(owner, wxID_ANY, title, wxPoint(r.left, r.top), wxDefaultSize,
                   wxCAPTION | ((style & WS_SYSMENU) ? (wxSYSTEM_MENU | wxCLOSE_BOX) : 0)) {
        // Dialog layouts are made for a small dialog font: with the
        // toolkit's larger default, labels would not fit their controls.
        SetFont(wxFontInfo(8));
        SetClientSize(r.right - r.left, r.bottom - r.top);
    }
};

}  // namespace

View::View() {
    win32::AddWindowObserver(this);
    win32::SetUserAgent(this);
    win32::SetThreadWaitHook(this);
    // Windows made before the view: parents first (the table is in handle
    // order, and a parent's handle is older than its children's).
    for (HWND h : win32::AllWindows()) create(h);
}

View::~View() {
    win32::SetThreadWaitHook(nullptr);
    if (win32::CurrentUserAgent() == this) win32::SetUserAgent(nullptr);
    win32::RemoveWindowObserver(this);
    std::vector<wxWindow*> tops;
    for (auto& [h, e] : entries_)
        if (e.kind == Kind::TopLevel) tops.push_back(e.window);
    entries_.clear();
    for (wxWindow* w : tops) w->Destroy();
}

View::Entry* View::find(HWND hwnd) {
    auto it = entries_.find(hwnd);
    return it == entries_.end() ? nullptr : &it->second;
}

wxWindow* View::WindowOf(HWND hwnd) const {
    auto it = entries_.find(hwnd);
    return it == entries_.end() ? nullptr : it->second.window;
}

HWND View::HandleOf(const wxWindow* window) const {
    for (auto& [h, e] : entries_)
        if (e.window == window) return h;
    return nullptr;
}

void View::create(HWND hwnd) {
    if (entries_.count(hwnd) || !IsWindow(hwnd)) return;
    const std::u16string cls = win32::WindowClass(hwnd);
    const DWORD style = win32::WindowStyle(hwnd);
    const wxString text = ToWx(win32::WindowText(hwnd));
    RECT r;
    GetWindowRect(hwnd, &r);
    Updating guard(updating_);
    Entry e;
    if (!(style & WS_CHILD)) {
        HWND owner = GetParent(hwnd);
        Entry* o = owner ? find(owner) : nullptr;
        e.window = new TopLevel(o ? wxGetTopLevelParent(o->window) : nullptr, text, r, style);
        e.kind = Kind::TopLevel;
    } else {
        Entry* p = find(GetParent(hwnd));
        if (!p) return;  // a child of a window the view does not show
        wxWindow* parent = p->window;
        const wxPoint pos(r.left, r.top);
        const wxSize size(std::max<int>(r.right - r.left, 1), std::max<int>(r.bottom - r.top, 1));
        if (cls == WC_BUTTON) {
            switch (style & BS_TYPEMASK) {
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
                e.window = new wxCheckBox(parent, wxID_ANY, text, pos, size);
                e.kind = Kind::CheckBox;
                break;
            case BS_3STATE:
            case BS_AUTO3STATE:
                e.window = new wxCheckBox(parent, wxID_ANY, text, pos, size, wxCHK_3STATE);
                e.kind = Kind::CheckBox;
                break;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
            {
                // The wx group is the core's: a button with WS_GROUP, or one
                // that does not follow a radio button, starts one. wx then
                // clears the others when the core's checked one is set.
                HWND prev = GetWindow(hwnd, GW_HWNDPREV);
                const DWORD ps = prev ? win32::WindowStyle(prev) : 0;
                const bool follows = prev && win32::WindowClass(prev) == WC_BUTTON &&
                                     ((ps & BS_TYPEMASK) == BS_RADIOBUTTON || (ps & BS_TYPEMASK) == BS_AUTORADIOBUTTON);
                e.window = new wxRadioButton(parent, wxID_ANY, text, pos, size,
                                             (style & WS_GROUP) || !follows ? wxRB_GROUP : 0);
            }
                e.kind = Kind::RadioButton;
                break;
            case BS_GROUPBOX:
                e.window = new wxStaticBox(parent, wxID_ANY, text, pos, size);
                e.kind = Kind::GroupBox;
                break;
            default: {
                auto* b = new wxButton(parent, wxID_ANY, text, pos, size);
                if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) b->SetDefault();
                e.window = b;
                e.kind = Kind::PushButton;
            }
            }
        } else if (cls == WC_EDIT) {
            long s = 0;
            if (style & ES_PASSWORD) s |= wxTE_PASSWORD;
            if (style & ES_READONLY) s |= wxTE_READONLY;
            if (style & ES_MULTILINE) s |= wxTE_MULTILINE;
            e.window = new wxTextCtrl(parent, wxID_ANY, text, pos, size, s);
            e.kind = Kind::Edit;
        } else if (cls == WC_STATIC) {
            if ((style & SS_TYPEMASK) == SS_ICON) {
                // Icons are resource ids without pictures: a stock one shows where.
                e.window = new wxStaticBitmap(parent, wxID_ANY,
                                              wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_OTHER, size),
                                              pos, size);
                e.kind = Kind::Icon;
            } else {
                e.window = new wxStaticText(parent, wxID_ANY, text, pos, size, wxST_NO_AUTORESIZE);
                e.kind = Kind::Static;
            }
        } else if (cls == WC_COMBOBOX) {
            const bool list = (style & CBS_TYPEMASK) == CBS_DROPDOWNLIST;
            e.window = new wxComboBox(parent, wxID_ANY, list ? wxString() : text, pos, size, 0, nullptr,
                                      list ? wxCB_READONLY : 0);
            e.kind = Kind::Combo;
        } else if (cls == WC_LISTVIEW) {
            long s = wxLC_REPORT;
            if (style & LVS_SINGLESEL) s |= wxLC_SINGLE_SEL;
            e.window = new wxListCtrl(parent, wxID_ANY, pos, size, s);
            e.kind = Kind::ListView;
        } else if (cls == TRACKBAR_CLASS) {
            e.window = new wxSlider(parent, wxID_ANY, 0, 0, 100, pos, size);
            e.kind = Kind::Trackbar;
        } else if (cls == PROGRESS_CLASS) {
            e.window = new wxGauge(parent, wxID_ANY, 100, pos, size);
            e.kind = Kind::Progress;
        } else {
            // A window of a class of the program's own: its area only.
            e.window = new wxPanel(parent, wxID_ANY, pos, size);
            e.kind = Kind::Other;
        }
    }
    Entry& entry = entries_[hwnd] = e;
    if (entry.kind != Kind::TopLevel) syncGeometry(hwnd, entry);
    bindInput(hwnd, entry);
    syncState(hwnd, entry);
    entry.window->Enable(IsWindowEnabled(hwnd));
    syncVisible(hwnd, entry);
}

void View::forget(HWND hwnd) {
    auto it = entries_.find(hwnd);
    if (it == entries_.end()) return;
    wxWindow* w = it->second.window;
    const bool top = it->second.kind == Kind::TopLevel;
    entries_.erase(it);
    // A top-level goes once wx is idle (it may be destroyed from inside one
    // of its own event handlers); a child is hidden and goes with it, since
    // the core may destroy the control whose event is being handled.
    if (top) {
        std::erase_if(entries_, [&](auto& kv) { return wxGetTopLevelParent(kv.second.window) == w; });
        w->Destroy();
    } else {
        w->Hide();
    }
}

void View::bindInput(HWND hwnd, Entry& entry) {
    wxWindow* w = entry.window;
    auto user = [this, hwnd](auto&& input) {
        if (updating_ || !find(hwnd)) return;
        input();
        resyncSiblings(hwnd);
    };
    switch (entry.kind) {
    case Kind::TopLevel:
        w->Bind(wxEVT_CLOSE_WINDOW, [this, hwnd](wxCloseEvent& ev) {
            if (!find(hwnd)) {
                ev.Skip();
                return;
            }
            if (ev.CanVeto()) ev.Veto();
            win32::UserSysCommand(hwnd, SC_CLOSE, true);
        });
        // Enter and Esc go to the core as keys of the focused window; its
        // dialog handling presses the default button or cancels.
        w->Bind(wxEVT_CHAR_HOOK, [this, hwnd](wxKeyEvent& ev) {
            const int key = ev.GetKeyCode();
            if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER && key != WXK_ESCAPE) || !find(hwnd)) {
                ev.Skip();
                return;
            }
            HWND target = ::GetFocus();
            if (!target || (target != hwnd && !::IsChild(hwnd, target))) target = hwnd;
            win32::UserKey(target, key == WXK_ESCAPE ? VK_ESCAPE : VK_RETURN);
        });
        break;
    case Kind::PushButton:
        w->Bind(wxEVT_BUTTON, [=](wxCommandEvent&) { user([&] { win32::UserClick(hwnd); }); });
        break;
    case Kind::CheckBox:
        w->Bind(wxEVT_CHECKBOX, [=](wxCommandEvent&) { user([&] { win32::UserClick(hwnd); }); });
        break;
    case Kind::RadioButton:
        w->Bind(wxEVT_RADIOBUTTON, [=](wxCommandEvent&) { user([&] { win32::UserClick(hwnd); }); });
        break;
    case Kind::Edit:
        w->Bind(wxEVT_CHAR, [this, hwnd](wxKeyEvent& ev) { typeInto(hwnd, ev); });
        break;
    case Kind::Combo:
        w->Bind(wxEVT_COMBOBOX, [=](wxCommandEvent& ev) {
            const int sel = ev.GetSelection();
            user([&] { win32::UserSelectItem(hwnd, sel); });
        });
        w->Bind(wxEVT_COMBOBOX_DROPDOWN, [=](wxCommandEvent&) { user([&] { win32::UserDropDown(hwnd); }); });
        if ((win32::WindowStyle(hwnd) & CBS_TYPEMASK) != CBS_DROPDOWNLIST)
            w->Bind(wxEVT_CHAR, [this, hwnd](wxKeyEvent& ev) { typeInto(hwnd, ev); });
        break;
    case Kind::ListView:
        w->Bind(wxEVT_LIST_ITEM_SELECTED, [=](wxListEvent& ev) {
            const int row = static_cast<int>(ev.GetIndex());
            user([&] { win32::UserClickRow(hwnd, row); });
        });
        w->Bind(wxEVT_LIST_ITEM_ACTIVATED, [=](wxListEvent& ev) {
            const int row = static_cast<int>(ev.GetIndex());
            user([&] { win32::UserClickRow(hwnd, row, true); });
        });
        break;
    case Kind::Trackbar:
        w->Bind(wxEVT_SLIDER, [=](wxCommandEvent& ev) {
            const int pos = ev.GetInt();
            user([&] { win32::UserMoveTrackbar(hwnd, pos); });
        });
        break;
    default: break;
    }
    if (entry.kind != Kind::TopLevel) {
        // The core's focus follows the user's.
        w->Bind(wxEVT_SET_FOCUS, [this, hwnd](wxFocusEvent& ev) {
            ev.Skip();
            if (!updating_ && find(hwnd) && ::GetFocus() != hwnd) ::SetFocus(hwnd);
        });
    }
}

// Typing: wx inserts nothing itself; each character goes to the core at the
// caret the user left in wx, and the core's text (with its limit, its
// ES_NUMBER filter and whatever the dialog procedure makes of EN_CHANGE)
// comes back through the observer. Positions are counted in characters of
// the basic plane.
void View::typeInto(HWND hwnd, wxKeyEvent& ev) {
    Entry* e = find(hwnd);
    if (!e || updating_) {
        ev.Skip();
        return;
    }
    auto* text = dynamic_cast<wxTextEntry*>(e->window);
    if (!text || ev.ControlDown() || ev.AltDown()) {
        ev.Skip();
        return;
    }
    long from = 0, to = 0;
    text->GetSelection(&from, &to);
    const int key = ev.GetKeyCode();
    const wxChar ch = ev.GetUnicodeKey();
    std::u16string typed;
    if (key == WXK_BACK || key == WXK_DELETE) {
        if (from == to) {
            if (key == WXK_BACK && from > 0) --from;
            else if (key == WXK_DELETE && to < text->GetLastPosition()) ++to;
            else return;
        }
    } else if (ch != WXK_NONE && ch >= 32 && ch != 127) {
        typed = FromWx(wxString(ch));
    } else {
        ev.Skip();  // caret keys, Tab, Enter: wx's own handling
        return;
    }
    win32::UserSetCaret(hwnd, static_cast<DWORD>(from), static_cast<DWORD>(to));
    win32::UserType(hwnd, typed);
    resyncSiblings(hwnd);
}

void View::resyncSiblings(HWND hwnd) {
    HWND parent = IsTopLevel(hwnd) ? hwnd : GetParent(hwnd);
    std::vector<HWND> todo;
    for (auto& [h, e] : entries_)
        if (h == hwnd || GetParent(h) == parent) todo.push_back(h);
    for (HWND h : todo)
        if (Entry* e = find(h)) syncState(h, *e);
}

void View::syncText(HWND hwnd, Entry& e) {
    const wxString text = ToWx(win32::WindowText(hwnd));
    switch (e.kind) {
    case Kind::TopLevel:
        if (auto* d = dynamic_cast<wxTopLevelWindow*>(e.window); d && d->GetTitle() != text) d->SetTitle(text);
        break;
    case Kind::Edit:
    case Kind::Combo:
        if (auto* t = dynamic_cast<wxTextEntry*>(e.window)) {
            if (e.kind == Kind::Combo && (win32::WindowStyle(hwnd) & CBS_TYPEMASK) == CBS_DROPDOWNLIST) break;
            if (t->GetValue() != text) t->ChangeValue(text);
        }
        break;
    case Kind::Icon:
    case Kind::ListView:
    case Kind::Trackbar:
    case Kind::Progress:
    case Kind::Other: break;
    default:
        if (e.window->GetLabel() != text) e.window->SetLabel(text);
    }
}

void View::syncState(HWND hwnd, Entry& e) {
    Updating guard(updating_);
    syncText(hwnd, e);
    const win32::ControlState s = win32::GetControlState(hwnd);
    switch (e.kind) {
    case Kind::CheckBox: {
        auto* c = static_cast<wxCheckBox*>(e.window);
        if (c->Is3State())
            c->Set3StateValue(s.check == 2 ? wxCHK_UNDETERMINED : s.check ? wxCHK_CHECKED : wxCHK_UNCHECKED);
        else
            c->SetValue(s.check != 0);
        break;
    }
    case Kind::RadioButton:
        // A wx radio button is cleared by checking another of its group.
        if (s.check) static_cast<wxRadioButton*>(e.window)->SetValue(true);
        break;
    case Kind::Edit: {
        auto* t = static_cast<wxTextCtrl*>(e.window);
        t->SetMaxLength(s.limit);
        t->SetSelection(s.selStart, s.selEnd);
        break;
    }
    case Kind::Combo: {
        auto* c = static_cast<wxComboBox*>(e.window);
        wxArrayString items;
        for (auto& i : s.items) items.Add(ToWx(i));
        if (c->GetStrings() != items) {
            const wxString keep = c->GetValue();
            c->Set(items);
            if ((win32::WindowStyle(hwnd) & CBS_TYPEMASK) != CBS_DROPDOWNLIST) c->ChangeValue(keep);
        }
        if (s.curSel >= 0 && s.curSel < static_cast<int>(items.size())) {
            if (c->GetSelection() != s.curSel) c->SetSelection(s.curSel);
        } else if ((win32::WindowStyle(hwnd) & CBS_TYPEMASK) == CBS_DROPDOWNLIST && c->GetSelection() != wxNOT_FOUND) {
            c->SetSelection(wxNOT_FOUND);
        }
        break;
    }
    case Kind::ListView: {
        auto* l = static_cast<wxListCtrl*>(e.window);
        bool same = l->GetColumnCount() == static_cast<int>(s.columns.size()) &&
                    l->GetItemCount() == static_cast<int>(s.rows.size());
        for (std::size_t c = 0; same && c < s.columns.size(); ++c) {
            wxListItem col;
            col.SetMask(wxLIST_MASK_TEXT);
            l->GetColumn(static_cast<int>(c), col);
            same = col.GetText() == ToWx(s.columns[c].text);
        }
        if (!same) {
            l->ClearAll();
            for (std::size_t c = 0; c < s.columns.size(); ++c) {
                const int fmt = s.columns[c].format == LVCFMT_RIGHT    ? wxLIST_FORMAT_RIGHT
                                : s.columns[c].format == LVCFMT_CENTER ? wxLIST_FORMAT_CENTRE
                                                                       : wxLIST_FORMAT_LEFT;
                l->InsertColumn(static_cast<long>(c), ToWx(s.columns[c].text), fmt, s.columns[c].width);
            }
        }
        for (std::size_t r = 0; r < s.rows.size(); ++r) {
            const long row = static_cast<long>(r);
            if (row >= l->GetItemCount()) l->InsertItem(row, wxString());
            for (std::size_t c = 0; c < s.columns.size(); ++c) {
                const wxString cell = c < s.rows[r].size() ? ToWx(s.rows[r][c]) : wxString();
                if (l->GetItemText(row, static_cast<int>(c)) != cell) l->SetItem(row, static_cast<int>(c), cell);
            }
            const bool selected = r < s.rowState.size() && (s.rowState[r] & LVIS_SELECTED);
            l->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        }
        break;
    }
    case Kind::Trackbar: {
        auto* t = static_cast<wxSlider*>(e.window);
        if (t->GetMin() != s.rangeMin || t->GetMax() != s.rangeMax)
            t->SetRange(s.rangeMin, std::max(s.rangeMax, s.rangeMin + 1));
        t->SetValue(s.pos);
        if (s.pageSize > 0) t->SetPageSize(s.pageSize);
        break;
    }
    case Kind::Progress: {
        auto* g = static_cast<wxGauge*>(e.window);
        const int range = std::max(s.rangeMax - s.rangeMin, 1);
        if (g->GetRange() != range) g->SetRange(range);
        g->SetValue(std::clamp(s.pos - s.rangeMin, 0, range));
        break;
    }
    default: break;
    }
}

void View::syncGeometry(HWND hwnd, Entry& e) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return;
    if (e.kind == Kind::TopLevel) {
        e.window->Move(r.left, r.top);
        e.window->SetClientSize(r.right - r.left, r.bottom - r.top);
        return;
    }
    int x = r.left, y = r.top, w = std::max<int>(r.right - r.left, 1), h = std::max<int>(r.bottom - r.top, 1);
    switch (e.kind) {
    case Kind::Combo:
        // A combo box's height is that of its dropped list; the field
        // itself is as high as the toolkit draws it.
        // (The size given at creation became its minimum: forget it.)
        e.window->SetMinSize(wxDefaultSize);
        e.window->InvalidateBestSize();
        h = e.window->GetBestSize().GetHeight();
        break;
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
    case Kind::Edit:
        // A one-line control the toolkit cannot draw lower grows about
        // its middle.
        if (!(win32::WindowStyle(hwnd) & ES_MULTILINE) || e.kind != Kind::Edit) {
            const int best = e.window->GetBestSize().GetHeight();
            if (best > h) {
                y -= (best - h) / 2;
                h = best;
            }
        }
        break;
    default: break;
    }
    e.window->SetSize(x, y, w, h);
}

void View::syncVisible(HWND hwnd, Entry& e) {
    const bool shown = e.kind == Kind::TopLevel ? IsWindowVisible(hwnd) : (win32::WindowStyle(hwnd) & WS_VISIBLE) != 0;
    if (e.window->IsShown() != shown) e.window->Show(shown);
    if (shown && e.kind == Kind::TopLevel) e.window->Raise();
}

void View::windowChanged(HWND hwnd, WindowChange change) {
    if (change == WindowChange::Created) {
        create(hwnd);
        return;
    }
    if (change == WindowChange::Destroyed) {
        forget(hwnd);
        return;
    }
    Entry* e = find(hwnd);
    if (!e) return;
    Updating guard(updating_);
    switch (change) {
    case WindowChange::Text:
    case WindowChange::State: syncState(hwnd, *e); break;
    case WindowChange::Visible: syncVisible(hwnd, *e); break;
    case WindowChange::Enabled: e->window->Enable(IsWindowEnabled(hwnd)); break;
    case WindowChange::Position: syncGeometry(hwnd, *e); break;
    case WindowChange::Focus:
        if (::GetFocus() == hwnd && e->kind != Kind::TopLevel) e->window->SetFocus();
        break;
    case WindowChange::Style:
        if (e->kind == Kind::PushButton && (win32::WindowStyle(hwnd) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            static_cast<wxButton*>(e->window)->SetDefault();
        syncVisible(hwnd, *e);
        break;
    default: break;
    }
}

// ---- The user agent ----

namespace {

struct BoxButton {
    int id;
    const char* label;
};

std::vector<BoxButton> BoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

}  // namespace

// A modeless wx dialog; the core's loop waits until a button answers it.
// The request lives until then (the asking loop returns only once answered).
void View::messageBox(win32::MessageBoxRequest& request) {
    Entry* owner = request.owner ? find(request.owner) : nullptr;
    auto* box = new wxDialog(owner ? wxGetTopLevelParent(owner->window) : nullptr, wxID_ANY,
                             ToWx(request.caption), wxDefaultPosition, wxDefaultSize, wxCAPTION);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const UINT icon = request.type & MB_ICONMASK;
    if (icon) {
        const wxArtID art = icon == MB_ICONHAND       ? wxART_ERROR
                            : icon == MB_ICONQUESTION ? wxART_QUESTION
                            : icon == MB_ICONEXCLAMATION ? wxART_WARNING
                                                         : wxART_INFORMATION;
        row->Add(new wxStaticBitmap(box, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)), 0,
                 wxALL, 10);
    }
    row->Add(new wxStaticText(box, wxID_ANY, ToWx(request.text)), 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    column->Add(row, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    win32::MessageBoxRequest* asked = &request;
    const auto list = BoxButtons(request.type);
    const std::size_t defIndex = (request.type & MB_DEFBUTTON2) && list.size() > 1 ? 1 : 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto* b = new wxButton(box, wxID_ANY, list[i].label);
        if (i == defIndex) b->SetDefault();
        const int id = list[i].id;
        b->Bind(wxEVT_BUTTON, [box, asked, id](wxCommandEvent&) {
            box->Hide();
            box->Destroy();
            asked->answer(id);
        });
        buttons->Add(b, 0, wxALL, 5);
    }
    column->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 5);
    box->SetSizerAndFit(column);
    box->CentreOnParent();
    box->Show();
}

namespace {

void FillMenu(wxMenu& out, HMENU menu) {
    for (const auto& item : win32::MenuItems(menu)) {
        if (item.separator) {
            out.AppendSeparator();
        } else if (item.popup) {
            auto* sub = new wxMenu;
            FillMenu(*sub, item.popup);
            out.AppendSubMenu(sub, ToWx(item.text));
        } else {
            wxMenuItem* m = item.checked ? out.AppendCheckItem(static_cast<int>(item.id), ToWx(item.text))
                                         : out.Append(static_cast<int>(item.id), ToWx(item.text));
            if (item.checked) m->Check(true);
            if (item.grayed) m->Enable(false);
        }
    }
}

}  // namespace

// wx runs a menu in a loop of its own and returns the choice.
void View::popupMenu(win32::PopupMenuRequest& request) {
    Entry* owner = request.owner ? find(request.owner) : nullptr;
    wxWindow* w = owner ? owner->window : nullptr;
    if (!w || !w->IsShownOnScreen()) {
        request.answer(0);
        return;
    }
    wxMenu menu;
    FillMenu(menu, request.menu);
    const int chosen = w->GetPopupMenuSelectionFromUser(menu, w->ScreenToClient(wxPoint(request.at.x, request.at.y)));
    request.answer(chosen == wxID_NONE ? 0 : static_cast<UINT>(chosen));
}

// ---- The wait hook ----

void View::wait(std::optional<vx::Nanos> deadline) {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopActivator> activate;
    if (!loop) {
        loop = &loop_;
        activate = std::make_unique<wxEventLoopActivator>(&loop_);
    }
    while (!woken_.exchange(false)) {
        unsigned long ms = 200;
        if (deadline) {
            const vx::Nanos left = *deadline - win32::CurrentClock().now();
            if (left <= 0) break;
            ms = static_cast<unsigned long>(std::min<vx::Nanos>(left / vx::kNanosPerMilli + 1, 200));
        }
        if (loop->Pending()) loop->Dispatch();
        else if (loop->DispatchTimeout(ms) == 0 && !woken_) wxTheApp->ProcessIdle();
        // Events queued by wx itself (CallAfter, deferred deletions) run here.
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
    }
}

// Any thread, possibly under the clock's lock: only a flag and a wake-up
// of wx's main loop, which wx makes safe from other threads.
void View::wake() {
    woken_ = true;
    wxWakeUpIdle();
}

void View::Flush() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopActivator> activate;
    if (!loop) {
        loop = &loop_;
        activate = std::make_unique<wxEventLoopActivator>(&loop_);
    }
    // Windows appear on the X server asynchronously: a few rounds of the
    // loop with short waits let the map, configure and expose events in.
    for (int round = 0; round < 20; ++round) {
        while (loop->Pending()) loop->Dispatch();
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        loop->DispatchTimeout(10);
    }
}

wxBitmap View::Snapshot(wxWindow* window) {
    window->Update();
    // Read from the window itself: the screen's surface keeps the picture of
    // its first read and would hand it out again on later calls.
    const wxSize size = window->GetSize();
    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
    wxMemoryDC memory(bitmap);
    wxWindowDC source(window);
    memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &source, 0, 0);
    memory.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace vx::wxview
