// The headless window core: the process's table of windows and their
// handles, one message queue per thread, sent and posted messages, window
// procedures, timers and sleeps on the platform clock, worker threads and
// their handles, and registered message numbers.
//
// Every wait of the core (an empty queue, a timer not yet due, a sent
// message waiting for its reply, a thread being joined) is a wait on the
// process's vx::Clock, so in virtual time a 1-second timer costs no wall
// time. A thread that waits in the core must be counted by that clock
// (UiThreadScope, or threads started with CreateThread).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/win32/win_messages.h"
#include "platform/win32/win_types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

// Class names of the built-in controls and of dialogs.
inline constexpr const WCHAR* WC_BUTTON = u"Button";
inline constexpr const WCHAR* WC_EDIT = u"Edit";
inline constexpr const WCHAR* WC_STATIC = u"Static";
inline constexpr const WCHAR* WC_COMBOBOX = u"ComboBox";
inline constexpr const WCHAR* WC_LISTVIEW = u"SysListView32";
inline constexpr const WCHAR* TRACKBAR_CLASS = u"msctls_trackbar32";
inline constexpr const WCHAR* PROGRESS_CLASS = u"msctls_progress32";
inline constexpr const WCHAR* WC_DIALOG = u"#32770";

// ---- Window classes and windows ----
struct WNDCLASSW {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    LPCWSTR lpszClassName = nullptr;
};
BOOL RegisterClassW(const WNDCLASSW* cls);

// hMenu carries the control id for child windows, as on the platform.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y,
                     int cx, int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
// Children in creation order (the tab order of a dialog).
HWND GetWindow(HWND hwnd, UINT cmd);
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
int GetClassNameW(HWND hwnd, LPWSTR out, int max);

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR out, int max);
int GetWindowTextLengthW(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
int GetSystemMetrics(int index);
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
BOOL BringWindowToTop(HWND hwnd);
BOOL UpdateWindow(HWND hwnd);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// A top-level window by class and title (either may be null): one of this
// process, else, with a window directory set, one of another process of the
// user, for which a handle is returned that takes no messages here.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM arg);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM arg);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// ---- Messages ----
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
UINT RegisterWindowMessageW(LPCWSTR name);
// The message being processed by the calling thread's innermost procedure.
const MSG* GetCurrentMessage();

// ---- Timers and time ----
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
void Sleep(DWORD ms);
DWORD GetTickCount();

// ---- Threads and their handles ----
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE CreateThread(void* security, std::size_t stack, LPTHREAD_START_ROUTINE start, LPVOID arg,
                    DWORD flags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);
BOOL CloseHandle(HANDLE handle);

namespace vx::win32 {

// The clock every wait of the core blocks on. Until a test sets one, the
// core uses a real-time clock of its own.
void SetClock(vx::Clock* clock);
vx::Clock& CurrentClock();

// Counts the calling thread on the core's clock for its lifetime, so that
// its waits in the core let virtual time advance. Nested scopes are no-ops.
class UiThreadScope {
public:
    UiThreadScope();
    ~UiThreadScope();
    UiThreadScope(const UiThreadScope&) = delete;
    UiThreadScope& operator=(const UiThreadScope&) = delete;

private:
    bool counted_ = false;
};

// A piece of work the calling thread's message retrieval runs once `delayMs`
// of clock time has passed (inside whatever loop pumps the queue, nested
// modal loops included). Used by scripted users and by the view.
void PostThreadTask(std::function<void()> task, DWORD delayMs = 0);

// A toolkit that runs on the user-interface thread (the view) takes over
// that thread's waits for messages, so the core's loops, modal ones too,
// run inside the toolkit's: wait() runs the toolkit's own events until
// wake() is called or the clock reaches `deadline`. wake() may come from
// any thread and while the clock's lock is held: it must only signal (a
// wake before a wait makes that wait return at once). Set for the calling
// thread; null restores the clock's own wait.
class ThreadWaitHook {
public:
    virtual ~ThreadWaitHook() = default;
    virtual void wait(std::optional<vx::Nanos> deadline) = 0;
    virtual void wake() = 0;
};
void SetThreadWaitHook(ThreadWaitHook* hook);

// The framework's link from a window to its C++ object (MFC's handle map).
void SetWindowObject(HWND hwnd, void* object);
void* GetWindowObject(HWND hwnd);

// Called on the creating thread for every new window right after its
// handle exists and before WM_NCCREATE, so a framework can attach its
// object and procedure in time for the creation messages.
using CreationHook = std::function<void(HWND)>;
void SetCreationHook(CreationHook hook);  // per thread; empty clears it

// The directory through which the user's processes see each other's
// top-level windows (FindWindowW); none by default. The program sets one
// of the user's own (owner-only) at start; an empty path stops publishing.
void SetWindowDirectory(const std::filesystem::path& dir);

// All windows of the process, for views and tests.
std::vector<HWND> AllWindows();
std::u16string WindowClass(HWND hwnd);
std::u16string WindowText(HWND hwnd);
DWORD WindowStyle(HWND hwnd);
// The number of messages waiting in the calling thread's queue.
std::size_t QueuedMessageCount();

// Forgets every window, window class and timer of the process and the
// calling thread's queue (between tests). Registered messages stay.
void ResetForTests();

}  // namespace vx::win32
