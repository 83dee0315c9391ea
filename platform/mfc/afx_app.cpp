// CWinThread, worker threads, CCommandLineInfo, CWinApp and AfxWinMain.
#include "platform/mfc/afx_app.h"

#include "platform/win32/win_codepage.h"

namespace {
// Starts and runs the program around one application object, which registers itself in g_app when
// constructed. AfxWinMain hands it the command line, calls InitInstance and enters the message
// loop; the free functions reach the same object through g_app. Worker threads enter through
// threadEntry with their CWinThread as argument, and m_bAutoDelete decides whether the thread or
// its creator frees that object.
CWinApp* g_app = nullptr;

DWORD threadEntry(LPVOID arg) {
    auto* thread = static_cast<CWinThread*>(arg);
    const UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    // Read after the procedure has returned, so a creator that wants to keep the object must clear
    // the flag before then.
    if (thread->m_bAutoDelete) delete thread;
    return code;
}
}  // namespace

// ---- CWinThread ----
CWinThread::~CWinThread() {
    if (m_hThread) CloseHandle(m_hThread);
}

// Offers the message to its window first, then to each parent, and stops after the first window
// without WS_CHILD. A button's message thus reaches the button and its dialog but not the dialog's
// owner.
BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        if (CWnd* w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(msg)) return TRUE;
        if (!(vx::win32::WindowStyle(h) & WS_CHILD)) break;
    }
    return FALSE;
}

int CWinThread::Run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        if (PreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return ExitInstance();
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags, void*) {
    auto* thread = new CWinThread;
    thread->m_pfnThreadProc = proc;
    thread->m_pThreadParams = param;
    DWORD id = 0;
    // Created suspended whatever the caller asked for, so that handle, id and priority are set
    // before the procedure runs and perhaps deletes the object.
    thread->m_hThread = CreateThread(nullptr, stackSize, threadEntry, thread, CREATE_SUSPENDED, &id);
    thread->m_nThreadID = id;
    if (!thread->m_hThread) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
    return thread;
}

// ---- CCommandLineInfo ----
void CCommandLineInfo::ParseParam(LPCWSTR param, BOOL flag, BOOL) {
    if (!flag && m_strFileName.IsEmpty()) m_strFileName = param;
}

// ---- CWinApp ----
CWinApp::CWinApp(LPCWSTR appName) {
    if (appName) {
        appName_ = appName;
        m_pszAppName = appName_;
    }
    g_app = this;
}

CWinApp::~CWinApp() {
    // A later application object may have taken the place, and it must stay registered.
    if (g_app == this) g_app = nullptr;
}

void CWinApp::SetCommandLine(std::u16string programPath, std::vector<std::u16string> arguments) {
    programPath_ = std::move(programPath);
    arguments_ = std::move(arguments);
    // The program file's name without directory and extension.
    std::u16string name = programPath_;
    const auto slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    // Searched after the directory is gone, so a dot in a directory name cuts nothing:
    // /opt/v1.2/agent gives agent, and agent.exe does too.
    const auto dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    exeName_ = CString(name);
    m_pszExeName = exeName_;
    // A name given to the constructor wins over the file name. The pointer is set again because it
    // refers to the string just assigned.
    if (!m_pszAppName || appName_.IsEmpty()) {
        appName_ = exeName_;
        m_pszAppName = appName_;
    }
    std::u16string line;
    for (const auto& a : arguments_) {
        if (!line.empty()) line.push_back(u' ');
        line += a;
    }
    cmdLine_ = CString(line);
    m_lpCmdLine = cmdLine_;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        std::u16string a = arguments_[i];
        // Only one leading character is removed: -x arrives as x, and --x as -x, both as flags.
        const BOOL flag = !a.empty() && (a[0] == u'/' || a[0] == u'-');
        if (flag) a.erase(0, 1);
        info.ParseParam(a.c_str(), flag, i + 1 == arguments_.size());
    }
}

void CWinApp::SetRegistryKey(LPCWSTR key) {
    registryKey_ = key ? key : u"";
    m_pszRegistryKey = registryKey_;
    // Copies the application name as it is now, so a name taken from the program file needs
    // SetCommandLine first.
    profileName_ = appName_;
    m_pszProfileName = profileName_;
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return GetModuleHandleW(nullptr); }
BOOL AfxEnableControlContainer() { return TRUE; }
BOOL Enable3dControlsStatic() { return TRUE; }

DWORD GetModuleFileNameW(HMODULE, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    const std::u16string path = g_app ? g_app->ProgramPath() : std::u16string();
    // A path longer than the buffer is cut and terminated, and the result
    // is the buffer's size, as on the platform.
    const DWORD n = std::min<DWORD>(static_cast<DWORD>(path.size()), size - 1);
    std::copy(path.begin(), path.begin() + n, out);
    out[n] = 0;
    // With size 10, a path of 9 characters fits and returns 9; one of 10 is cut to 9 and returns
    // 10.
    return path.size() >= size ? size : n;
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vx::win32::Utf8ToWide(argv[i]));
    app->SetCommandLine(argc > 0 ? vx::win32::Utf8ToWide(argv[0]) : std::u16string(), std::move(args));
    vx::win32::UiThreadScope ui;
    app->m_hInstance = AfxGetInstanceHandle();
    // The loop is skipped here, so ExitInstance is called directly; otherwise Run calls it.
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
