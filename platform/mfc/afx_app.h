// CWinThread, CWinApp and CCommandLineInfo of the MFC stand-in, and worker
// threads (AfxBeginThread).
//
// A program has one CWinApp object. AfxWinMain (called by the program's
// main with its arguments) runs InitInstance on the calling thread, which
// is the user-interface thread, then the message loop when InitInstance
// returned TRUE, then ExitInstance.
#pragma once

#include <string>
#include <vector>

#include "platform/mfc/afx_wnd.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    ~CWinThread() override;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    // Deletes the object (and closes its handle) when the thread ends.
    BOOL m_bAutoDelete = TRUE;
    CWnd* m_pMainWnd = nullptr;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
    // The message loop: dispatches until WM_QUIT, then ExitInstance.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    BOOL SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }
    CWnd* GetMainWnd() const { return m_pMainWnd; }
};

// Starts `proc(param)` on a new thread (counted on the core's clock). The
// thread starts suspended when `flags` has CREATE_SUSPENDED, so the caller
// can clear m_bAutoDelete first.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, void* security = nullptr);

class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    // One argument: `flag` is TRUE when it began with '/' or '-' (removed
    // from `param`); `last` is TRUE for the last argument. The base class
    // keeps the first plain argument as the file name.
    virtual void ParseParam(LPCWSTR param, BOOL flag, BOOL last);
    CString m_strFileName;
    BOOL m_bShowSplash = TRUE;
};

class CWinApp : public CWinThread {
public:
    // With no name the program file's name without its extension is the
    // application's name.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    LPCWSTR m_pszAppName = nullptr;
    LPCWSTR m_pszRegistryKey = nullptr;
    LPCWSTR m_pszProfileName = nullptr;
    LPCWSTR m_pszExeName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_lpCmdLine = nullptr;

    void ParseCommandLine(CCommandLineInfo& info);
    // The profile calls go to HKEY_CURRENT_USER\Software\<key>\<application>.
    void SetRegistryKey(LPCWSTR key);
    UINT GetProfileInt(LPCWSTR section, LPCWSTR entry, int defaultValue);
    BOOL WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value);
    CString GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue = nullptr);
    BOOL WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value);

    // The program's arguments and file path (set by AfxWinMain; tests may
    // set them directly).
    void SetCommandLine(std::u16string programPath, std::vector<std::u16string> arguments);
    const std::u16string& ProgramPath() const { return programPath_; }
    const std::vector<std::u16string>& Arguments() const { return arguments_; }

private:
    std::u16string programPath_;
    std::vector<std::u16string> arguments_;
    CString appName_, registryKey_, profileName_, exeName_, cmdLine_;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
BOOL AfxEnableControlContainer();
BOOL Enable3dControlsStatic();
// Runs the application object: InitInstance, then the loop when it
// returned TRUE, then ExitInstance; returns the exit code.
int AfxWinMain(int argc, char** argv);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size);
