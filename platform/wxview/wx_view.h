// The view: shows the headless window core's windows as wxWidgets windows
// on the user-interface thread, which is wx's main thread. It watches the
// core through the window observer and keeps one wx control per core
// control in step; what the user does in wx goes back into the core through
// the user-input calls (UserClick, UserType, ...), which send the messages
// the real platform would. It is the core's user agent too (message boxes
// as modeless wx dialogs, pop-up menus as wx menus), and the core's wait
// hook on this thread, so a core modal loop waits by running wx's events.
//
// The core never sees wx; this library is the only one that includes it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include "platform/win32/win_user.h"
#include "platform/win32/win_window.h"

namespace vx::wxview {

// wx text from the core's UTF-16 and back (surrogate pairs kept).
wxString ToWx(const std::u16string& text);
std::u16string FromWx(const wxString& text);

class View : public win32::WindowObserver, public win32::UserAgent, public win32::ThreadWaitHook {
public:
    // Call on wx's main thread once wx is initialised (a wxApp exists):
    // installs the view as observer, user agent and this thread's wait hook,
    // and shows the core windows that already exist.
    View();
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The wx window showing a core window, or null; and the other way round.
    wxWindow* WindowOf(HWND hwnd) const;
    HWND HandleOf(const wxWindow* window) const;

    // Runs wx's pending events (and the core's work they start) until none
    // is left; the realisation of windows by the X server included.
    void Flush();

    // The window as drawn on the display now, children included.
    static wxBitmap Snapshot(wxWindow* window);

    // WindowObserver
    void windowChanged(HWND hwnd, win32::WindowChange change) override;
    // UserAgent
    void messageBox(win32::MessageBoxRequest& request) override;
    void popupMenu(win32::PopupMenuRequest& request) override;
    // ThreadWaitHook
    void wait(std::optional<vx::Nanos> deadline) override;
    void wake() override;

private:
    enum class Kind { TopLevel, PushButton, CheckBox, RadioButton, GroupBox, Edit, Static, Icon,
                      Combo, ListView, Trackbar, Progress, Other };
    struct Entry {
        wxWindow* window = nullptr;
        Kind kind = Kind::Other;
    };

    void create(HWND hwnd);
    void forget(HWND hwnd);
    void bindInput(HWND hwnd, Entry& entry);
    // Brings the wx control to the core's state.
    void syncText(HWND hwnd, Entry& entry);
    void syncState(HWND hwnd, Entry& entry);
    void syncGeometry(HWND hwnd, Entry& entry);
    void syncVisible(HWND hwnd, Entry& entry);
    // After user input: the control and its siblings (a radio group, a
    // text the dialog procedure rewrote) follow the core again.
    void resyncSiblings(HWND hwnd);
    void typeInto(HWND hwnd, wxKeyEvent& event);
    Entry* find(HWND hwnd);

    std::map<HWND, Entry> entries_;
    // Set while the view itself changes wx controls, so the events wx
    // raises for those changes are not taken for the user's.
    int updating_ = 0;
    std::atomic<bool> woken_{false};
    wxGUIEventLoop loop_;
};

}  // namespace vx::wxview
