// The window table, the per-thread message queues, sent and posted
// messages, timers and thread tasks on the clock, worker threads and their
// handles, and registered message numbers.
#include "platform/win32/win_window.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/win32/win_internal.h"

namespace vx::win32 {
namespace {

using detail::Window;

// ---- The clock ----
std::atomic<vx::Clock*> g_clock{nullptr};

// The fallback for CurrentClock() while no clock has been set. The static is built on the first
// call, so a program that sets its own clock before anything asks for the time does not create
// this one.
vx::Clock& ownRealClock() {
    static vx::Clock clock(vx::ClockMode::Real);
    return clock;
}

// ---- Threads and their queues ----
struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    // Added to the retrieval time to give the next due time. A thread task leaves it 0, because
    // the task is erased before it runs.
    vx::Nanos period = 0;
    // An absolute time on the current clock, not a delay. A timer stays in the list until killed
    // and only this value moves on.
    vx::Nanos due = 0;
    TIMERPROC proc = nullptr;
    // Also tells the two kinds of entry apart: an empty function means a real timer. The timer
    // calls test this so that they do not reset or remove a task whose hwnd and id happen to be
    // null and 0.
    std::function<void()> task;  // a thread task (one shot)
};

// One message on its way to another thread. It lives on the stack of SendMessageW, and the
// receiving queue holds a bare pointer to it, so the sender must not return before `done` is set.
// Both `done` and `result` are written under the clock's lock.
struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    struct ThreadQueue* sender = nullptr;
};

// Everything one thread needs to receive messages. Other threads reach posted, sent, waiter and
// the wait hook, so those need the clock's lock; focus, current and hook belong to the owning
// thread alone. A single retrieval serves sent messages first, then looks for a posted message,
// then the quit request, then a due timer or task.
struct ThreadQueue {
    DWORD id = 0;
    std::deque<MSG> posted;
    std::deque<SentMessage*> sent;
    std::vector<Timer> timers;
    // A flag, not a queued message: WM_QUIT is made up at retrieval, once no posted message fits
    // the filter. Messages posted before or after PostQuitMessage are therefore still delivered
    // ahead of it.
    bool quit = false;
    int quitCode = 0;
    // Points at a node on the stack of waitLocked, so it must be null again before that function
    // returns.
    vx::WaitNode* waiter = nullptr;  // set while the thread waits in the core
    HWND focus = nullptr;
    // A stack, because a procedure may send a further message whose procedure runs inside it. The
    // innermost message is at the back.
    std::vector<const MSG*> current;
    CreationHook hook;
    ThreadWaitHook* waitHook = nullptr;
    // Remembers a wake that comes while the thread is not yet in its hook. Without it, a message
    // arriving between the last look at the queue and the start of the wait would go unnoticed.
    bool hookWoken = false;
};

// Queues live as long as any thread refers to them; guarded by the clock's
// lock (the queue of a thread is only woken under it).
std::mutex g_queuesMutex;
// Shared ownership matters here: a sender that has looked up a queue may still be using it when
// the owning thread ends and erases its entry.
std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> g_queues;
// Starts well above 0, because windowThread() uses 0 to say that a window does not exist.
std::atomic<DWORD> g_nextThreadId{1000};
thread_local std::shared_ptr<ThreadQueue> tl_queue;
// Set while the clock counts this thread. CreateThread's workers have it set before their start
// routine runs, so a UiThreadScope inside one does not count the thread twice.
thread_local bool tl_uiCounted = false;

// The calling thread's queue, made and registered on first use. A thread from CreateThread already
// has its queue in tl_queue, so it keeps the id that its creator was given.
ThreadQueue& myQueue() {
    if (!tl_queue) {
        tl_queue = std::make_shared<ThreadQueue>();
        tl_queue->id = g_nextThreadId++;
        std::lock_guard<std::mutex> g(g_queuesMutex);
        g_queues[tl_queue->id] = tl_queue;
    }
    return *tl_queue;
}

// Returns a share in the queue, so it stays valid after the registry lock is dropped, or null for
// an unknown or finished thread.
std::shared_ptr<ThreadQueue> queueOf(DWORD thread) {
    std::lock_guard<std::mutex> g(g_queuesMutex);
    auto it = g_queues.find(thread);
    return it == g_queues.end() ? nullptr : it->second;
}

// Requires the clock's lock.
void wakeQueueLocked(ThreadQueue& q) {
    // The flag is set before the hook is woken, so the wake counts even when the hook is not
    // waiting yet. wake() runs with the clock's lock held and therefore must not take that lock or
    // call anything here that does.
    if (q.waitHook) {
        q.hookWoken = true;
        q.waitHook->wake();
    }
    if (q.waiter) CurrentClock().wake(*q.waiter);
}

// ---- The window table ----
std::mutex g_tableMutex;
// Handles are given out in rising order, so walking this map visits windows from the oldest to the
// newest. FindWindowW and the enumerations take their order from that.
std::map<HWND, std::unique_ptr<Window>> g_windows;
std::uintptr_t g_nextHandle = 0x10000;
std::map<std::u16string, WNDCLASSW> g_classes;
// Registered message numbers; programs register theirs from static
// initialisers, so the table is built on first use.
struct RegisteredMessages {
    std::mutex mutex;
    std::map<std::u16string, UINT> numbers;
    UINT next = kFirstRegisteredMessage;
};
// A function-local static is built safely on first call even with several threads, and does not
// depend on the order in which source files are initialised.
RegisteredMessages& registeredMessages() {
    static RegisteredMessages table;
    return table;
}
HWND g_foreground = nullptr;
// What FindWindowW gives for a window of another process.
const HWND kForeignWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xF0000));

// 0 means that there is no such window. Callers use this as their existence test as well as to
// learn the owner.
DWORD windowThread(HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    Window* w = detail::FindLocked(hwnd);
    return w ? w->thread : 0;
}

// Hands out the procedure and drops the table lock. The procedure has to run without that lock,
// since nearly every window call takes it and std::mutex cannot be locked twice by one thread.
WNDPROC windowProc(HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    Window* w = detail::FindLocked(hwnd);
    return w ? w->proc : nullptr;
}

// Calls the window's procedure on this thread, keeping the message current.
LRESULT callProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Looked up afresh for each message, so a procedure replaced through SetWindowLongPtrW takes
    // effect with the next one. A window that is already gone gives 0.
    WNDPROC proc = windowProc(hwnd);
    if (!proc) return 0;
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    ThreadQueue& q = myQueue();
    // GetCurrentMessage() hands out this address, so the pointer it returns is good only until the
    // procedure returns.
    q.current.push_back(&m);
    LRESULT r = proc(hwnd, msg, wParam, lParam);
    q.current.pop_back();
    return r;
}

// Runs the sent messages waiting for this thread. Requires the clock's
// lock in `held`; releases it around each procedure.
void serveSentLocked(ThreadQueue& q, std::unique_lock<std::mutex>& held) {
    // The queue is tested again after each message, because more can arrive while the lock is
    // released. Each entry is popped before its procedure runs, so a nested call from that
    // procedure cannot serve the same message again.
    while (!q.sent.empty()) {
        SentMessage* s = q.sent.front();
        q.sent.pop_front();
        held.unlock();
        LRESULT r = callProc(s->hwnd, s->msg, s->wParam, s->lParam);
        held.lock();
        s->result = r;
        s->done = true;
        // This must come before the lock is released: once the sender can see `done`, it returns
        // from SendMessageW and the SentMessage on its stack is gone.
        if (s->sender) wakeQueueLocked(*s->sender);
    }
}

// Waits for something to arrive in the queue or for `deadline`. Requires
// the clock's lock in `held`.
void waitLocked(ThreadQueue& q, std::unique_lock<std::mutex>& held, std::optional<vx::Nanos> deadline,
                const char* what) {
    // A thread with a wait hook waits in the hook instead of in the clock. The lock is released
    // meanwhile so that others can queue messages. The hook may return for any reason, because the
    // callers look at the queue again and wait once more if nothing fits.
    if (ThreadWaitHook* hook = q.waitHook) {
        if (!q.hookWoken) {
            held.unlock();
            hook->wait(deadline);
            held.lock();
        }
        q.hookWoken = false;
        return;
    }
    // The node lives in this stack frame and is reachable by other threads through q.waiter while
    // the thread is blocked. Clearing the pointer straight after block() keeps a later wake from
    // touching a dead node.
    vx::WaitNode node;
    node.deadline = deadline;
    node.what = what;
    q.waiter = &node;
    CurrentClock().block(held, node);
    q.waiter = nullptr;
}

// A null window accepts messages of all windows and of the thread itself; 0 for both ends of the
// range means no range filter. Otherwise both ends are included: a range of 0x100 to 0x108 takes
// 0x108 but not WM_TIMER, which is 0x113.
bool matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// One step of message retrieval: serves sent messages and due tasks, then
// takes a posted message, the quit request or a due timer. Returns true with
// `out` filled, false when nothing is there (the lock is held throughout,
// except around the procedures and tasks it runs).
bool retrieveLocked(ThreadQueue& q, std::unique_lock<std::mutex>& held, MSG& out, HWND hwnd, UINT first,
                    UINT last, bool remove, std::optional<vx::Nanos>& nextDue) {
    vx::Clock& clock = CurrentClock();
    for (;;) {
        // Repeated on each pass, since a task run below may have taken a while. Sent messages
        // ignore the window and range filters, so a sender is not held up by a narrow filter here.
        serveSentLocked(q, held);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!matches(*it, hwnd, first, last)) continue;
            // Copied before the erase, which destroys the element. Without `remove` the message
            // stays where it is and the next call finds it again.
            out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
        // Reached when no posted message fits the filter. The filter is not applied to the quit
        // request itself, so even a loop that reads one window's messages gets WM_QUIT.
        if (q.quit) {
            out = MSG{};
            out.message = WM_QUIT;
            out.wParam = static_cast<WPARAM>(q.quitCode);
            if (remove) q.quit = false;
            return true;
        }
        const vx::Nanos now = clock.nowLocked();
        // Recomputed on each pass, because a task may have added or removed timers and time may
        // have moved on.
        nextDue.reset();
        // The earliest due timer or task first.
        std::size_t best = q.timers.size();
        // Splits the entries into those due, of which the earliest becomes `best`, and those still
        // ahead, of which the earliest becomes `nextDue`. At time 100 with entries due at 90, 70
        // and 130, the one due at 70 is chosen and nextDue is 130. On a tie the entry nearer the
        // front wins.
        for (std::size_t i = 0; i < q.timers.size(); ++i) {
            const Timer& t = q.timers[i];
            if (hwnd && !t.task && t.hwnd != hwnd) continue;
            // Builds the WM_TIMER message this timer would give, so that it passes the same filter
            // as posted messages. Tasks skip both tests and run whatever the filter is.
            if (!t.task && !matches(MSG{t.hwnd, WM_TIMER, 0, 0, 0, {}}, hwnd, first, last)) continue;
            if (t.due <= now) {
                if (best == q.timers.size() || t.due < q.timers[best].due) best = i;
            } else if (!nextDue || t.due < *nextDue) {
                nextDue = t.due;
            }
        }
        // nextDue now tells the caller how long it may wait; it is empty when no fitting timer or
        // task lies ahead, which means waiting without a deadline.
        if (best == q.timers.size()) return false;
        Timer& t = q.timers[best];
        if (t.task) {
            // The task is moved out and its entry erased while the lock is still held. A task may
            // post further tasks or set timers, which can reallocate the vector, so `t` and `best`
            // must not be used after the unlock.
            auto task = std::move(t.task);
            q.timers.erase(q.timers.begin() + static_cast<std::ptrdiff_t>(best));
            held.unlock();
            task();
            held.lock();
            continue;
        }
        out = MSG{};
        out.hwnd = t.hwnd;
        out.message = WM_TIMER;
        out.wParam = t.id;
        // Carries the timer's procedure, if it has one, to DispatchMessageW, which calls it in
        // place of the window procedure.
        out.lParam = reinterpret_cast<LPARAM>(t.proc);
        out.time = static_cast<DWORD>(now / vx::kNanosPerMilli);
        // Counted from now and not from the old due time, so a late reader gets one message and
        // not a burst. With a period of 10, due at 100 and read at 135, the timer comes next at
        // 145. When the message is only peeked at, the timer stays due.
        if (remove) t.due = now + t.period;
        return true;
    }
}

// ---- Kernel objects: thread handles ----
struct ThreadObject {
    std::thread thread;
    bool ended = false;
    // Written by the thread itself before it sets `ended` under the clock's lock, and read by
    // GetExitCodeThread only after seeing `ended`.
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
    // True from a suspended creation until ResumeThread. During that time no std::thread exists
    // yet.
    bool suspended = false;
    std::function<void()> start;
    std::vector<vx::WaitNode*> waiters;  // guarded by the clock's lock
};
std::mutex g_handlesMutex;
std::map<HANDLE, std::shared_ptr<ThreadObject>> g_threads;
std::uintptr_t g_nextKernelHandle = 0x4000;

std::shared_ptr<ThreadObject> findThread(HANDLE h) {
    std::lock_guard<std::mutex> g(g_handlesMutex);
    auto it = g_threads.find(h);
    return it == g_threads.end() ? nullptr : it->second;
}

// Starts the real thread for an object. The lambda holds a share in the object, so the object
// outlives a closed handle. It also keeps a reference to the clock current at launch, which must
// therefore exist until the thread has ended.
void launch(const std::shared_ptr<ThreadObject>& obj) {
    vx::Clock& clock = CurrentClock();
    // Announced by the creating thread before the new one exists, so that the clock already counts
    // it when it begins to run.
    clock.threadStarting();
    obj->thread = std::thread([obj, &clock] {
        vx::Clock::setCurrentThreadCounted(true);
        tl_uiCounted = true;
        obj->start();
        {
            // `ended` is set and the waiters are woken under the same lock that
            // WaitForSingleObject holds while it tests and registers. A waiter thus either sees
            // the flag or is in the list, and no wake is lost.
            std::lock_guard<std::mutex> g(clock.lock());
            obj->ended = true;
            for (vx::WaitNode* n : obj->waiters) clock.wake(*n);
            obj->waiters.clear();
        }
        tl_uiCounted = false;
        vx::Clock::setCurrentThreadCounted(false);
        // From here on, posting to this thread fails because queueOf() finds nothing. The queue
        // itself goes when its last holder lets go.
        if (tl_queue) {
            std::lock_guard<std::mutex> g(g_queuesMutex);
            g_queues.erase(tl_queue->id);
        }
        clock.threadExited();
    });
}

// ---- The window directory: top-level windows of the user's processes ----
// Each process that has a directory set keeps one file there, named by its
// process id, listing its top-level windows as lines of the class and the
// title in hexadecimal UTF-16 (so any text survives). FindWindowW reads the
// files of the other processes that are still alive.
std::mutex g_directoryMutex;
// Empty means that the directory is switched off: nothing is published, and other processes'
// windows are not searched.
std::filesystem::path g_windowDirectory;

// Four lowercase digits for each UTF-16 unit, highest first, so "A" becomes "0041". The result
// cannot contain a space or a line break, which is what lets those separate the fields and the
// lines.
std::string hexOf(const std::u16string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char16_t c : text)
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(c >> shift) & 0xF]);
    return out;
}

// The reverse of hexOf(): "00410042" gives "AB", and an empty string gives an empty text. A length
// that is not a multiple of 4 or a digit outside 0-9 and a-f gives false, and `out` may then be
// partly filled.
bool unhex(const std::string& hex, std::u16string& out) {
    if (hex.size() % 4) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = hex[i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
            if (d < 0) return false;
            v = (v << 4) | static_cast<unsigned>(d);
        }
        out.push_back(static_cast<char16_t>(v));
    }
    return true;
}

// Rewrites this process's whole file from the window table. It takes the directory lock first and
// the table lock inside it, so it must not be called with either held. Child windows are left out.
void publishTopLevelWindows() {
    std::lock_guard<std::mutex> d(g_directoryMutex);
    if (g_windowDirectory.empty()) return;
    std::string lines;
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        for (auto& [h, w] : g_windows)
            if (!(w->style & WS_CHILD)) lines += hexOf(w->cls) + " " + hexOf(w->text) + "\n";
    }
    // The list is written to a second file and then renamed over the real one, so a reader in
    // another process finds either the old list or the new one, not half of one. The stream is
    // closed by its scope before the rename.
    const std::filesystem::path file = g_windowDirectory / ("windows-" + std::to_string(::getpid()));
    const std::filesystem::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << lines;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
}

// Looks through the other processes' files for a window that fits. The two flags say which of the
// texts count; that keeps a title not asked for apart from a title that must be empty.
bool findForeignWindow(const std::u16string& cls, bool byClass, const std::u16string& title, bool byTitle) {
    std::lock_guard<std::mutex> d(g_directoryMutex);
    if (g_windowDirectory.empty()) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_windowDirectory, ec)) {
        const std::string name = entry.path().filename().string();
        // The dot test skips the temporary "windows-<pid>.new" files that publishTopLevelWindows()
        // is still writing.
        if (name.rfind("windows-", 0) != 0 || name.find('.') != std::string::npos) continue;
        const std::string pidText = name.substr(8);
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::strtol(pidText.c_str(), nullptr, 10);
        // The caller has already searched this process's own windows in the table. Zero and
        // negative numbers must not reach kill(), where they would stand for groups of processes.
        if (pid == ::getpid() || pid <= 0) continue;
        // A process that is gone leaves a stale file: it names no window.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            std::u16string c, t;
            if (!unhex(line.substr(0, space), c) || !unhex(line.substr(space + 1), t)) continue;
            // One fitting line is enough, since the caller needs only to know that such a window
            // exists. Lines that cannot be decoded were skipped above.
            if ((!byClass || c == cls) && (!byTitle || t == title)) return true;
        }
    }
    return false;
}

}  // namespace

// ---- Environment ----
void SetClock(vx::Clock* clock) { g_clock = clock; }
// The pointer is read anew on each call, so SetClock() takes effect for later calls, and setting
// null goes back to the real clock.
vx::Clock& CurrentClock() {
    vx::Clock* c = g_clock.load();
    return c ? *c : ownRealClock();
}

// Counts the thread with the clock for the life of the scope. A nested scope finds the flag set,
// leaves counted_ alone and so does nothing in its destructor either; only the outermost one takes
// the thread out again.
UiThreadScope::UiThreadScope() {
    if (tl_uiCounted) return;
    counted_ = true;
    tl_uiCounted = true;
    CurrentClock().threadStarting();
    vx::Clock::setCurrentThreadCounted(true);
}

UiThreadScope::~UiThreadScope() {
    if (!counted_) return;
    tl_uiCounted = false;
    vx::Clock::setCurrentThreadCounted(false);
    CurrentClock().threadExited();
}

// Queues the task on the calling thread itself, as a timer entry with a function in it. It runs
// inside that thread's next GetMessageW or PeekMessageW at or after the due time, so even a delay
// of 0 does not run it here. No wake is needed, because the owner is the caller.
void PostThreadTask(std::function<void()> task, DWORD delayMs) {
    ThreadQueue& q = myQueue();
    vx::Clock& clock = CurrentClock();
    std::lock_guard<std::mutex> g(clock.lock());
    Timer t;
    t.due = clock.nowLocked() + static_cast<vx::Nanos>(delayMs) * vx::kNanosPerMilli;
    t.task = std::move(task);
    q.timers.push_back(std::move(t));
}

void SetWindowObject(HWND hwnd, void* object) {
    detail::WithWindow(hwnd, [&](Window& w) { w.object = object; });
}

void* GetWindowObject(HWND hwnd) {
    void* o = nullptr;
    detail::WithWindow(hwnd, [&](Window& w) { o = w.object; });
    return o;
}

// Kept per thread. CreateWindowExW calls the hook once the window is in the table but before
// WM_NCCREATE, so the hook can prepare the window before its procedure sees a message.
void SetCreationHook(CreationHook hook) { myQueue().hook = std::move(hook); }

// Moves this process's list to another directory, or ends it when `dir` is empty. The file in the
// old directory is removed first so that it does not go on naming windows there.
void SetWindowDirectory(const std::filesystem::path& dir) {
    {
        std::lock_guard<std::mutex> d(g_directoryMutex);
        if (!g_windowDirectory.empty()) {
            std::error_code ec;
            std::filesystem::remove(g_windowDirectory / ("windows-" + std::to_string(::getpid())), ec);
        }
        g_windowDirectory = dir;
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        }
    }
    // Called after the block has released the directory lock, because this function takes the same
    // lock itself.
    publishTopLevelWindows();
}

// Set for the calling thread; null goes back to waiting in the clock. The clock's lock is needed
// because other threads read the hook when they wake this queue.
void SetThreadWaitHook(ThreadWaitHook* hook) {
    ThreadQueue& q = myQueue();
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    q.waitHook = hook;
    q.hookWoken = false;
}

std::vector<HWND> AllWindows() {
    std::lock_guard<std::mutex> g(g_tableMutex);
    std::vector<HWND> out;
    for (auto& [h, w] : g_windows) out.push_back(h);
    return out;
}

std::u16string WindowClass(HWND hwnd) {
    std::u16string s;
    detail::WithWindow(hwnd, [&](Window& w) { s = w.cls; });
    return s;
}

std::u16string WindowText(HWND hwnd) {
    std::u16string s;
    detail::WithWindow(hwnd, [&](Window& w) { s = w.text; });
    return s;
}

DWORD WindowStyle(HWND hwnd) {
    DWORD s = 0;
    detail::WithWindow(hwnd, [&](Window& w) { s = w.style; });
    return s;
}

// Counts posted messages of the calling thread only: sent messages, due timers, tasks and a
// pending quit are not included.
std::size_t QueuedMessageCount() {
    ThreadQueue& q = myQueue();
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    return q.posted.size();
}

// Drops all windows and classes at once, without sending WM_DESTROY or telling observers. Of the
// queues, only the calling thread's is cleared, and its pending tasks go together with its timers.
void ResetForTests() {
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        g_windows.clear();
        g_classes.clear();
        // Registered message numbers stay: programs keep them in statics.
        g_foreground = nullptr;
    }
    ThreadQueue& q = myQueue();
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    q.posted.clear();
    q.timers.clear();
    q.quit = false;
    q.focus = nullptr;
}

namespace detail {

std::mutex& TableMutex() { return g_tableMutex; }

// Requires the table lock. The pointer is good only while that lock is held, because another
// thread may destroy the window once it is released.
Window* FindLocked(HWND hwnd) {
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second.get();
}

// `max` counts the closing zero: "Hello" with a max of 4 writes "Hel" and a zero and returns 3.
// With a null buffer or no room it writes nothing and returns 0.
int CopyOut(const std::u16string& text, LPWSTR out, int max) {
    if (!out || max <= 0) return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), max - 1);
    std::copy(text.begin(), text.begin() + n, out);
    out[n] = 0;
    return n;
}

std::u16string FromPtr(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Changes a to z and the Latin-1 letters 0xE0 to 0xFE, whose capitals lie 32 lower, as 0xE9 to
// 0xC9. 0xF7 is the division sign and stays; 0xFF is outside the range because its capital is not
// 32 below it. Other characters are left alone.
std::u16string UpperCase(std::u16string text) {
    for (char16_t& c : text) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 32);
    }
    return text;
}

}  // namespace detail
}  // namespace vx::win32

using namespace vx::win32;
using vx::win32::detail::Window;

// ---- Window classes and windows ----
BOOL RegisterClassW(const WNDCLASSW* cls) {
    // A second registration under the same name replaces the first. Windows that already exist are
    // not affected, because each one took a copy of the procedure when it was created.
    if (!cls || !cls->lpszClassName || !cls->lpfnWndProc) return FALSE;
    std::lock_guard<std::mutex> g(g_tableMutex);
    g_classes[cls->lpszClassName] = *cls;
    return TRUE;
}

// Puts the window into the table, then lets its procedure accept or refuse it. Everything from the
// creation hook on runs without the table lock, so the hook and the procedure can use the new
// handle like any other.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int cx,
                     int cy, HWND parent, HMENU menu, HINSTANCE, LPVOID param) {
    const std::u16string cls = detail::FromPtr(className);
    // Built-in classes are tried first, so a program that registers a class under a built-in name
    // still gets the built-in procedure.
    WNDPROC proc = detail::BuiltinClassProc(cls);
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        if (!proc) {
            auto it = g_classes.find(cls);
            if (it == g_classes.end()) return nullptr;
            proc = it->second.lpfnWndProc;
        }
        // Tested before a handle is taken, so a failure leaves no trace. For a window without
        // WS_CHILD, `parent` is an owner and is not checked.
        if ((style & WS_CHILD) && !detail::FindLocked(parent)) return nullptr;
        auto w = std::make_unique<Window>();
        hwnd = reinterpret_cast<HWND>(g_nextHandle);
        g_nextHandle += 4;
        w->handle = hwnd;
        w->cls = cls;
        w->text = detail::FromPtr(text);
        w->style = style;
        w->exStyle = exStyle;
        w->parent = parent;
        // May take the queue registry's lock while the table lock is held. The table lock must
        // therefore not be taken by code that already holds the registry's lock.
        w->thread = myQueue().id;
        w->proc = proc;
        w->rect = RECT{x, y, x + cx, y + cy};
        w->isDialog = cls == WC_DIALOG;
        if (style & WS_CHILD) {
            // For a child window the menu argument carries the control id, as the platform defines
            // it. For other windows the id is not taken from it.
            w->id = static_cast<int>(reinterpret_cast<std::uintptr_t>(menu));
            // Appended, so the parent's list stays in creation order, which GetDlgItem and the
            // sibling walk of GetWindow follow.
            detail::FindLocked(parent)->children.push_back(hwnd);
        }
        g_windows[hwnd] = std::move(w);
    }
    if (auto& hook = myQueue().hook) hook(hwnd);
    CREATESTRUCTW cs;
    cs.lpCreateParams = param;
    cs.hwndParent = parent;
    cs.hMenu = menu;
    cs.x = x;
    cs.y = y;
    cs.cx = cx;
    cs.cy = cy;
    cs.style = static_cast<LONG>(style);
    cs.dwExStyle = exStyle;
    cs.lpszName = text;
    cs.lpszClass = className;
    // Zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. It is then taken down by the
    // ordinary route, so its procedure still gets WM_DESTROY and WM_NCDESTROY.
    if (!callProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        callProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    NotifyWindowChanged(hwnd, WindowChange::Created);
    if (!(style & WS_CHILD)) publishTopLevelWindows();
    return hwnd;
}

// Takes a window down in the order the platform uses: owned windows, WM_DESTROY to the window, its
// children, then WM_NCDESTROY. The window stays in the table through all of this, so handlers can
// still read its text, children and properties; it is erased only afterwards.
BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> children;
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        Window* w = detail::FindLocked(hwnd);
        // The flag stops a second pass: a handler that calls DestroyWindow on a window already
        // being destroyed gets FALSE.
        if (!w || w->destroying) return FALSE;
        // Only the thread that created a window may destroy it, since the procedure runs right
        // here and the timers and focus cleared below are this thread's own.
        if (w->thread != myQueue().id) return FALSE;
        w->destroying = true;
        w->ended = true;
        // Both lists are copied because each window destroyed below removes itself from its
        // parent's list and from the table, which would upset a walk over the originals.
        children = w->children;
        for (auto& [h, o] : g_windows)
            if (o->parent == hwnd && !(o->style & WS_CHILD)) owned.push_back(h);
    }
    for (HWND o : owned) DestroyWindow(o);
    callProc(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : children) DestroyWindow(c);
    callProc(hwnd, WM_NCDESTROY, 0, 0);
    {
        vx::Clock& clock = CurrentClock();
        std::lock_guard<std::mutex> g(clock.lock());
        ThreadQueue& q = myQueue();
        // Timers of the window go, thread tasks stay. Messages already posted to it also stay in
        // the queue; DispatchMessageW drops them, because the window no longer has an owner
        // thread.
        std::erase_if(q.timers, [&](const Timer& t) { return !t.task && t.hwnd == hwnd; });
        if (q.focus == hwnd) q.focus = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        // Looked up again, as the pointer from the first block went stale when its lock was
        // released and the handlers ran.
        Window* w = detail::FindLocked(hwnd);
        if (w && w->parent) {
            if (Window* p = detail::FindLocked(w->parent)) std::erase(p->children, hwnd);
        }
        if (g_foreground == hwnd) g_foreground = nullptr;
        g_windows.erase(hwnd);
    }
    // Sent after the window has left the table, so an observer can use the handle as a key but can
    // no longer ask for the window's text or style.
    NotifyWindowChanged(hwnd, WindowChange::Destroyed);
    publishTopLevelWindows();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    return detail::FindLocked(hwnd) != nullptr;
}

HWND GetParent(HWND hwnd) {
    HWND p = nullptr;
    detail::WithWindow(hwnd, [&](Window& w) { p = w.parent; });
    return p;
}

// Climbs from the window towards the top and stops at the first one without WS_CHILD. A grandchild
// counts, an owned dialog does not, and a window is not a child of itself.
BOOL IsChild(HWND parent, HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    Window* w = detail::FindLocked(hwnd);
    while (w && (w->style & WS_CHILD)) {
        if (w->parent == parent) return TRUE;
        w = detail::FindLocked(w->parent);
    }
    return FALSE;
}

// Searches direct children only. If two share an id, the one created first is returned.
HWND GetDlgItem(HWND dialog, int id) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    Window* d = detail::FindLocked(dialog);
    if (!d) return nullptr;
    for (HWND c : d->children) {
        Window* w = detail::FindLocked(c);
        if (w && w->id == id) return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    int id = 0;
    detail::WithWindow(hwnd, [&](Window& w) { id = w.id; });
    return id;
}

// GW_CHILD and GW_OWNER are answered from the window itself. The sibling commands work from the
// parent's list, so a top-level window gets null for them, as do the first window's predecessor
// and the last one's successor.
HWND GetWindow(HWND hwnd, UINT cmd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    Window* w = detail::FindLocked(hwnd);
    if (!w) return nullptr;
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->parent;
    Window* p = detail::FindLocked(w->parent);
    if (!p || !(w->style & WS_CHILD)) return nullptr;
    auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), hwnd);
    if (cmd == GW_HWNDFIRST) return sib.front();
    if (cmd == GW_HWNDNEXT) return (it == sib.end() || it + 1 == sib.end()) ? nullptr : *(it + 1);
    if (cmd == GW_HWNDPREV) return (it == sib.begin() || it == sib.end()) ? nullptr : *(it - 1);
    return nullptr;
}

int GetClassNameW(HWND hwnd, LPWSTR out, int max) { return detail::CopyOut(WindowClass(hwnd), out, max); }

// Goes through WM_SETTEXT and does not store the text itself, so a replaced procedure or a control
// sees the change. DefWindowProcW does the storing. A null text is sent as an empty one.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd)) return FALSE;
    return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")));
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int max) {
    if (!out || max <= 0) return 0;
    // Leaves a valid empty string even if the window is missing or its procedure ignores
    // WM_GETTEXT.
    out[0] = 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

// The result is whether the window was visible before, not whether the call worked: showing a
// hidden window returns FALSE.
BOOL ShowWindow(HWND hwnd, int cmd) {
    bool was = false;
    bool now = false;
    if (!detail::WithWindow(hwnd, [&](Window& w) {
            was = (w.style & WS_VISIBLE) != 0;
            now = cmd != SW_HIDE;
            if (now)
                w.style |= WS_VISIBLE;
            else
                w.style &= ~WS_VISIBLE;
            if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED)
                w.style |= WS_MINIMIZE;
            else if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL)
                w.style &= ~WS_MINIMIZE;
        }))
        return FALSE;
    // The message is sent after the change is complete and outside the window access, as its
    // procedure may call back into these functions. Minimising or restoring a window that is
    // already visible changes only the style bit and sends nothing.
    if (was != now) {
        SendMessageW(hwnd, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
        NotifyWindowChanged(hwnd, WindowChange::Visible);
    }
    return was ? TRUE : FALSE;
}

// A window counts as visible only if it and all its ancestors up to the top-level window have
// WS_VISIBLE. A shown control in a hidden dialog is therefore not visible.
BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    Window* w = detail::FindLocked(hwnd);
    while (w) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
        w = detail::FindLocked(w->parent);
    }
    return FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled = false;
    bool changed = false;
    if (!detail::WithWindow(hwnd, [&](Window& w) {
            wasDisabled = (w.style & WS_DISABLED) != 0;
            if (enable)
                w.style &= ~WS_DISABLED;
            else
                w.style |= WS_DISABLED;
            // Equality means a real change: disabled (true) and now to be enabled (true), or
            // enabled (false) and now to be disabled (false). The return value is again the
            // earlier state.
            changed = wasDisabled == (enable != FALSE);
        }))
        return FALSE;
    if (changed) {
        SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
        NotifyWindowChanged(hwnd, WindowChange::Enabled);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    BOOL e = FALSE;
    detail::WithWindow(hwnd, [&](Window& w) { e = (w.style & WS_DISABLED) ? FALSE : TRUE; });
    return e;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (!detail::WithWindow(hwnd, [&](Window& w) {
            // The size must be measured before left and top move. A window at 10,10 to 110,60
            // moved to 50,20 with SWP_NOSIZE has width 100 and height 50, and so ends at 150,70.
            const LONG width = w.rect.right - w.rect.left;
            const LONG height = w.rect.bottom - w.rect.top;
            if (!(flags & SWP_NOMOVE)) {
                w.rect.left = x;
                w.rect.top = y;
            }
            w.rect.right = w.rect.left + ((flags & SWP_NOSIZE) ? width : cx);
            w.rect.bottom = w.rect.top + ((flags & SWP_NOSIZE) ? height : cy);
        }))
        return FALSE;
    // Sent on each successful call, even if the rectangle stayed the same, and before the window
    // is shown or hidden.
    NotifyWindowChanged(hwnd, WindowChange::Position);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    return detail::WithWindow(hwnd, [&](Window& w) { *rect = w.rect; }) ? TRUE : FALSE;
}

// No frame or caption is taken off: the client area is as large as the window, with its origin at
// 0,0.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    return detail::WithWindow(hwnd, [&](Window& w) {
               *rect = RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
           })
               ? TRUE
               : FALSE;
}

// A fixed screen of 1024 by 768, so layout does not depend on the machine. Other metrics give 0.
int GetSystemMetrics(int index) {
    if (index == SM_CXSCREEN) return 1024;
    if (index == SM_CYSCREEN) return 768;
    return 0;
}

// An unknown index and a missing window both give 0, which cannot be told from a stored 0.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    LONG_PTR v = 0;
    detail::WithWindow(hwnd, [&](Window& w) {
        switch (index) {
        case GWLP_WNDPROC: v = reinterpret_cast<LONG_PTR>(w.proc); break;
        case GWLP_ID: v = w.id; break;
        case GWL_STYLE: v = static_cast<LONG_PTR>(w.style); break;
        case GWL_EXSTYLE: v = static_cast<LONG_PTR>(w.exStyle); break;
        case GWLP_USERDATA: v = w.userData; break;
        case DWLP_MSGRESULT: v = w.dlgResult; break;
        case DWLP_DLGPROC: v = reinterpret_cast<LONG_PTR>(w.dlgProc); break;
        case DWLP_USER: v = w.dlgUser; break;
        default: break;
        }
    });
    return v;
}

// Returns the previous value, which a caller replacing GWLP_WNDPROC keeps for CallWindowProcW.
// Setting GWL_STYLE stores the bits as given: no WM_SHOWWINDOW or WM_ENABLE follows, even if the
// visible or disabled bit changes, only the Style notice to observers.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    bool styleChanged = false;
    detail::WithWindow(hwnd, [&](Window& w) {
        switch (index) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w.proc);
            w.proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_ID: old = w.id; w.id = static_cast<int>(value); break;
        case GWL_STYLE:
            old = static_cast<LONG_PTR>(w.style);
            w.style = static_cast<DWORD>(value);
            styleChanged = true;
            break;
        case GWL_EXSTYLE: old = static_cast<LONG_PTR>(w.exStyle); w.exStyle = static_cast<DWORD>(value); break;
        case GWLP_USERDATA: old = w.userData; w.userData = value; break;
        case DWLP_MSGRESULT: old = w.dlgResult; w.dlgResult = value; break;
        case DWLP_DLGPROC:
            old = reinterpret_cast<LONG_PTR>(w.dlgProc);
            w.dlgProc = reinterpret_cast<DLGPROC>(value);
            break;
        case DWLP_USER: old = w.dlgUser; w.dlgUser = value; break;
        default: break;
        }
    });
    if (styleChanged) NotifyWindowChanged(hwnd, WindowChange::Style);
    return old;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    return detail::WithWindow(hwnd, [&](Window& w) { w.props[detail::FromPtr(name)] = data; }) ? TRUE : FALSE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    HANDLE h = nullptr;
    detail::WithWindow(hwnd, [&](Window& w) {
        auto it = w.props.find(detail::FromPtr(name));
        if (it != w.props.end()) h = it->second;
    });
    return h;
}

// Gives the stored data back, so a caller that put an object there can release it. Null if the
// property was not set.
HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    HANDLE h = nullptr;
    detail::WithWindow(hwnd, [&](Window& w) {
        auto it = w.props.find(detail::FromPtr(name));
        if (it != w.props.end()) {
            h = it->second;
            w.props.erase(it);
        }
    });
    return h;
}

HWND SetFocus(HWND hwnd) {
    ThreadQueue& q = myQueue();
    HWND old = q.focus;
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    // Set before either message goes out, so a handler that asks GetFocus() already sees the new
    // window. The one losing focus is told first, then the one gaining it.
    q.focus = hwnd;
    if (old && old != hwnd) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // Setting focus to the window that already has it sends nothing. Clearing the focus with null
    // sends WM_KILLFOCUS to the old window but gives observers no Focus notice.
    if (hwnd && old != hwnd) {
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        NotifyWindowChanged(hwnd, WindowChange::Focus);
    }
    return old;
}

HWND GetFocus() { return myQueue().focus; }

// One value for the whole process, unlike the focus, which each thread has for itself. No
// activation message is sent.
BOOL SetForegroundWindow(HWND hwnd) {
    std::lock_guard<std::mutex> g(g_tableMutex);
    if (!detail::FindLocked(hwnd)) return FALSE;
    g_foreground = hwnd;
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard<std::mutex> g(g_tableMutex);
    return g_foreground;
}

// This and the next two have nothing to reorder or paint, so they only report whether the window
// exists.
BOOL BringWindowToTop(HWND hwnd) { return IsWindow(hwnd); }
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) { return IsWindow(hwnd); }

// A null class or title matches anything. This process's windows come first, the oldest match
// winning; only then are the other processes' files searched.
HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        for (auto& [h, w] : g_windows) {
            if (w->style & WS_CHILD) continue;
            if (className && w->cls != className) continue;
            if (title && w->text != title) continue;
            return h;
        }
    }
    // Another process's window, from the window directory: a handle that
    // names it but takes no messages here.
    if (findForeignWindow(className ? std::u16string(className) : std::u16string(), className != nullptr,
                          title ? std::u16string(title) : std::u16string(), title != nullptr))
        return kForeignWindow;
    return nullptr;
}

// Works on a list taken beforehand, so the callback runs without the table lock and may create or
// destroy windows. One destroyed by an earlier callback is skipped; FALSE from the callback ends
// the walk and becomes the result.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM arg) {
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        for (auto& [h, w] : g_windows)
            if (w->thread == threadId && !(w->style & WS_CHILD)) list.push_back(h);
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, arg)) return FALSE;
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM arg) {
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> g(g_tableMutex);
        Window* p = detail::FindLocked(parent);
        if (!p) return FALSE;
        // Copied, because a callback that destroys a child changes the parent's own list.
        list = p->children;
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, arg)) return FALSE;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    if (processId) *processId = GetCurrentProcessId();
    return windowThread(hwnd);
}

// ---- Messages ----
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Also the existence test: sending to a window that is gone returns 0 without any call.
    const DWORD owner = windowThread(hwnd);
    if (!owner) return 0;
    ThreadQueue& me = myQueue();
    if (owner == me.id) return callProc(hwnd, msg, wParam, lParam);
    // Another thread's window: its thread runs the procedure the next time
    // it looks at its queue; meanwhile this thread serves messages sent to it.
    std::shared_ptr<ThreadQueue> target = queueOf(owner);
    if (!target) return 0;
    // On this stack, with only its address queued. The loop below must therefore not be left
    // before the other thread has set `done`.
    SentMessage s{hwnd, msg, wParam, lParam};
    s.sender = &me;
    vx::Clock& clock = CurrentClock();
    std::unique_lock<std::mutex> held(clock.lock());
    target->sent.push_back(&s);
    wakeQueueLocked(*target);
    // Serving its own queue while it waits is what keeps two threads from blocking each other: if
    // the receiver's procedure sends something back to this thread, it is answered here. The reply
    // has no deadline.
    while (!s.done) {
        serveSentLocked(me, held);
        if (s.done) break;
        waitLocked(me, held, std::nullopt, "SendMessage reply");
    }
    return s.result;
}

// Puts the message at the end of the owner's queue and returns without waiting for it to be
// handled. A null window means the calling thread's own queue.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD thread = hwnd ? windowThread(hwnd) : myQueue().id;
    if (!thread) return FALSE;
    std::shared_ptr<ThreadQueue> q = queueOf(thread);
    if (!q) return FALSE;
    vx::Clock& clock = CurrentClock();
    std::lock_guard<std::mutex> g(clock.lock());
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<DWORD>(clock.nowLocked() / vx::kNanosPerMilli);
    q->posted.push_back(m);
    wakeQueueLocked(*q);
    return TRUE;
}

// The message has no window, so DispatchMessageW ignores it and the receiving loop has to look for
// it itself. A thread from CreateThread can be posted to before it runs, even while suspended,
// since its queue is registered at creation.
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> q = queueOf(threadId);
    if (!q) return FALSE;
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    MSG m;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    q->posted.push_back(m);
    wakeQueueLocked(*q);
    return TRUE;
}

// A second call before retrieval replaces the exit code. No wake is needed, as the thread asks
// itself to quit.
void PostQuitMessage(int exitCode) {
    ThreadQueue& q = myQueue();
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    q.quit = true;
    q.quitCode = exitCode;
}

// Waits until something fits the filter. A wake may be for a message the filter excludes, or for a
// sent one, hence the loop: each pass looks again and gets a new deadline from the timers. WM_QUIT
// fills `msg` too, but returns FALSE so that the usual loop ends.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    ThreadQueue& q = myQueue();
    vx::Clock& clock = CurrentClock();
    std::unique_lock<std::mutex> held(clock.lock());
    for (;;) {
        std::optional<vx::Nanos> nextDue;
        if (retrieveLocked(q, held, *msg, hwnd, first, last, true, nextDue))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        waitLocked(q, held, nextDue, "GetMessage");
    }
}

// One look without waiting. It still runs sent messages and due tasks, so even a peek that finds
// nothing can call procedures. WM_QUIT returns TRUE here, unlike in GetMessageW, so the caller
// must test for it.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    ThreadQueue& q = myQueue();
    std::unique_lock<std::mutex> held(CurrentClock().lock());
    std::optional<vx::Nanos> nextDue;
    return retrieveLocked(q, held, *msg, hwnd, first, last, (remove & PM_REMOVE) != 0, nextDue) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// A timer with its own procedure is called directly, which is how a thread timer without a window
// works at all. Other messages without a window are dropped.
LRESULT DispatchMessageW(const MSG* msg) {
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    // A window destroyed after the message was queued has owner 0, which matches no thread, so its
    // leftover messages end here. Another thread's window is not called either.
    if (windowThread(msg->hwnd) != myQueue().id) return 0;
    return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// What a window does when its own procedure leaves a message alone. The title is stored and read
// here, so a procedure that swallows WM_SETTEXT keeps the old one. Messages not listed return 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
        const std::u16string text = detail::FromPtr(reinterpret_cast<LPCWSTR>(lParam));
        bool topLevel = false;
        if (!detail::WithWindow(hwnd, [&](Window& w) {
                w.text = text;
                topLevel = !(w.style & WS_CHILD);
            }))
            return FALSE;
        NotifyWindowChanged(hwnd, WindowChange::Text);
        if (topLevel) publishTopLevelWindows();
        return TRUE;
    }
    case WM_GETTEXT: return detail::CopyOut(WindowText(hwnd), reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(WindowText(hwnd).size());
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
        // The platform uses the low four bits of a system command itself, so they are masked
        // before comparing: 0xF063 counts as SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        // Sent as WM_CLOSE and not carried out at once, so the window's procedure can ask the user
        // or refuse.
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
        }
        return 0;
    case WM_SETICON: {
        HICON old = nullptr;
        // Two slots: 1 for the big icon, 0 for any other value. The icon replaced is returned to
        // the sender, and nothing is freed here.
        const int slot = wParam == ICON_BIG ? 1 : 0;
        detail::WithWindow(hwnd, [&](Window& w) {
            old = w.icons[slot];
            w.icons[slot] = reinterpret_cast<HICON>(lParam);
        });
        NotifyWindowChanged(hwnd, WindowChange::State);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        HICON icon = nullptr;
        detail::WithWindow(hwnd, [&](Window& w) { icon = w.icons[wParam == ICON_BIG ? 1 : 0]; });
        return reinterpret_cast<LRESULT>(icon);
    }
    default: return 0;
    }
}

// Used by a replacement procedure to pass a message on. It calls `proc` directly and pushes
// nothing onto the current-message stack, since the same message is still being handled.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    if (!name || !*name) return 0;
    RegisteredMessages& r = registeredMessages();
    std::lock_guard<std::mutex> g(r.mutex);
    // The key is the upper-case form, so names that differ only in case share one number.
    const std::u16string key = detail::UpperCase(name);
    auto it = r.numbers.find(key);
    if (it != r.numbers.end()) return it->second;
    // 0 means that the range is used up. A name registered earlier still gets its number, because
    // the lookup comes first.
    if (r.next > kLastRegisteredMessage) return 0;
    return r.numbers[key] = r.next++;
}

// The innermost message whose procedure runs on this thread, or null outside any procedure. The
// pointer must not be kept once that procedure returns.
const MSG* GetCurrentMessage() {
    ThreadQueue& q = myQueue();
    return q.current.empty() ? nullptr : q.current.back();
}

// ---- Timers and time ----
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    // Timers live in the calling thread's queue, so a window of another thread is refused. That
    // also covers a window that does not exist.
    if (hwnd && windowThread(hwnd) != myQueue().id) return 0;
    ThreadQueue& q = myQueue();
    vx::Clock& clock = CurrentClock();
    std::lock_guard<std::mutex> g(clock.lock());
    // A window timer keeps its id; a thread timer gets a fresh one.
    static UINT_PTR nextThreadTimer = 0x7F00;
    // Without a window the id passed in is ignored. The counter is shared by all threads and
    // protected by the clock's lock taken above.
    if (!hwnd) id = nextThreadTimer++;
    // Periods below 10 ms are raised to 10, so a timer set to 0 cannot be due again at once; 250
    // stays 250.
    const vx::Nanos period = std::max<vx::Nanos>(static_cast<vx::Nanos>(elapseMs), 10) * vx::kNanosPerMilli;
    for (Timer& t : q.timers) {
        // The same window and id restart the existing timer with the new period and procedure,
        // rather than adding a second one.
        if (!t.task && t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.due = clock.nowLocked() + period;
            t.proc = proc;
            return hwnd ? (id ? id : 1) : id;
        }
    }
    Timer t;
    t.hwnd = hwnd;
    t.id = id;
    t.period = period;
    t.due = clock.nowLocked() + period;
    t.proc = proc;
    q.timers.push_back(t);
    // A window timer's result is nonzero on success (the id itself, or 1
    // for the id 0).
    return hwnd ? (id ? id : 1) : id;
}

// Reaches only timers of the calling thread. FALSE means that no such timer was set.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    ThreadQueue& q = myQueue();
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    const auto before = q.timers.size();
    std::erase_if(q.timers, [&](const Timer& t) { return !t.task && t.hwnd == hwnd && t.id == id; });
    // A WM_TIMER of this timer already taken from the queue is not recalled,
    // but none is ever queued: WM_TIMER is made when it is retrieved.
    return q.timers.size() != before ? TRUE : FALSE;
}

// The thread's queue is not looked at during the sleep, so a message sent to one of its windows
// waits until it next retrieves messages.
void Sleep(DWORD ms) { CurrentClock().sleepFor(static_cast<vx::Nanos>(ms) * vx::kNanosPerMilli, "Sleep"); }

// Milliseconds cut to 32 bits, so the count returns to 0 after about 49.7 days. Differences should
// be taken in unsigned arithmetic.
DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().now() / vx::kNanosPerMilli); }

// ---- Threads ----
DWORD GetCurrentThreadId() { return myQueue().id; }
// A constant for the process as programs see it. The window directory names its files by getpid()
// instead, where processes must be told apart.
DWORD GetCurrentProcessId() { return 1; }

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID arg, DWORD flags, LPDWORD threadId) {
    auto obj = std::make_shared<ThreadObject>();
    // The new thread's id is fixed before it runs, so the creator can post
    // to it at once.
    obj->id = g_nextThreadId++;
    auto queue = std::make_shared<ThreadQueue>();
    queue->id = obj->id;
    {
        std::lock_guard<std::mutex> g(g_queuesMutex);
        g_queues[queue->id] = queue;
    }
    // A bare pointer, because a shared one stored inside the object's own function would keep the
    // object alive for good. It stays valid during the run, since the lambda in launch() holds a
    // share.
    ThreadObject* raw = obj.get();
    obj->start = [raw, start, arg, queue] {
        // Must come before the start routine, or the thread's first call here would make a second
        // queue under another id and miss what was posted to the first.
        tl_queue = queue;
        raw->exitCode = start(arg);
    };
    HANDLE h;
    {
        std::lock_guard<std::mutex> g(g_handlesMutex);
        h = reinterpret_cast<HANDLE>(g_nextKernelHandle);
        g_nextKernelHandle += 4;
        g_threads[h] = obj;
    }
    if (threadId) *threadId = obj->id;
    // A suspended thread is only recorded: no thread exists and the clock does not count it until
    // ResumeThread launches it.
    if (flags & CREATE_SUSPENDED)
        obj->suspended = true;
    else
        launch(obj);
    return h;
}

// Returns the earlier suspend count: 1 if this call started the thread, 0 if it was not suspended,
// and -1 for an unknown handle.
DWORD ResumeThread(HANDLE thread) {
    auto obj = findThread(thread);
    if (!obj) return static_cast<DWORD>(-1);
    if (!obj->suspended) return 0;
    obj->suspended = false;
    launch(obj);
    return 1;
}

// The priority is ignored; the result only says whether the handle is known.
BOOL SetThreadPriority(HANDLE thread, int) { return findThread(thread) ? TRUE : FALSE; }

// Waits for a thread to end, without serving this thread's messages meanwhile. Only thread handles
// are known here, so any other handle gives WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
    auto obj = findThread(handle);
    if (!obj) return WAIT_FAILED;
    vx::Clock& clock = CurrentClock();
    {
        std::unique_lock<std::mutex> held(clock.lock());
        if (!obj->ended) {
            vx::WaitNode node;
            node.what = "WaitForSingleObject";
            if (ms != INFINITE) node.deadline = clock.nowLocked() + static_cast<vx::Nanos>(ms) * vx::kNanosPerMilli;
            // The node is on this stack, so it is taken out again below whatever ended the wait.
            // After a timeout it would otherwise stay in the list and be woken when it no longer
            // exists.
            obj->waiters.push_back(&node);
            clock.block(held, node);
            std::erase(obj->waiters, &node);
            // Decided by the flag and not by what ended the wait, so a thread that ends just at
            // the deadline counts as ended.
            if (!obj->ended) return WAIT_TIMEOUT;
        }
    }
    // `ended` is set a few steps before the thread is really over; the join waits for the rest. A
    // thread must not join itself.
    if (obj->thread.joinable() && obj->thread.get_id() != std::this_thread::get_id()) obj->thread.join();
    return WAIT_OBJECT_0;
}

// STILL_ACTIVE stands for a running thread and for one still suspended. The thread's own value
// counts only once `ended` is set.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code) {
    auto obj = findThread(thread);
    if (!obj || !code) return FALSE;
    std::lock_guard<std::mutex> g(CurrentClock().lock());
    *code = obj->ended ? obj->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    // Keeps the object alive after its table entry is erased, so the join or detach below runs
    // without the handle lock.
    std::shared_ptr<ThreadObject> obj;
    {
        std::lock_guard<std::mutex> g(g_handlesMutex);
        auto it = g_threads.find(handle);
        if (it == g_threads.end()) return FALSE;
        obj = it->second;
        g_threads.erase(it);
    }
    // A thread whose handle is closed while it runs goes on by itself.
    if (obj->thread.joinable()) {
        // A std::thread that is still joinable when destroyed ends the whole program, so it has to
        // be joined or detached before the object can go. Joining only a finished thread keeps
        // this call from waiting for a running one.
        bool ended;
        {
            std::lock_guard<std::mutex> g(CurrentClock().lock());
            ended = obj->ended;
        }
        if (ended)
            obj->thread.join();
        else
            obj->thread.detach();
    }
    return TRUE;
}
