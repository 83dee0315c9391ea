// Message maps of the MFC stand-in. A class declares DECLARE_MESSAGE_MAP()
// and lists its entries between BEGIN_MESSAGE_MAP(Class, Base) and
// END_MESSAGE_MAP(); each entry holds a small function that calls the named
// member with the message's arguments unpacked as the platform's framework
// does. A class's map is searched first, then its base's.
//
// Registered messages (ON_REGISTERED_MESSAGE) name the variable that holds
// the number RegisterWindowMessageW gave; the variable is read when a
// message is matched, so it may be filled by a static initialiser.
#pragma once

#include "platform/win32/win_messages.h"
#include "platform/win32/win_types.h"

class CCmdTarget;
class CWnd;

using AFX_PMSG_THUNK = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;         // WM_COMMAND, WM_NOTIFY or the message; 0 ends the map
    UINT nCode;            // notification code of WM_COMMAND / WM_NOTIFY entries
    UINT nID;              // first control or command id
    UINT nLastID;          // last id of a range
    const UINT* registered;  // a registered message's variable, else null
    AFX_PMSG_THUNK thunk;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

using LPCREATESTRUCT = CREATESTRUCTW*;
using CScrollBar = CWnd;  // scroll notifications name the control as a window

#define afx_msg

#define DECLARE_MESSAGE_MAP()                      \
protected:                                         \
    static const AFX_MSGMAP* GetThisMessageMap();  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                    \
        using ThisClass [[maybe_unused]] = theClass;  /* unused by an empty map */     \
        using TheBaseClass = baseClass;                                                  \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                \
    {0, 0, 0, 0, nullptr, nullptr}};                                                     \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                  \
    }

#define VX_AFX_THUNK(body) \
    [](CCmdTarget* target_, WPARAM wParam_, LPARAM lParam_) -> LRESULT { \
        auto* self_ = static_cast<ThisClass*>(target_);                   \
        (void)self_; (void)wParam_; (void)lParam_;                        \
        body                                                              \
    }

// ---- Window messages ----
#define ON_WM_CREATE() \
    {WM_CREATE, 0, 0, 0, nullptr, VX_AFX_THUNK(return self_->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam_));)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, nullptr, VX_AFX_THUNK(self_->OnDestroy(); return 0;)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, nullptr, VX_AFX_THUNK(self_->OnClose(); return 0;)},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, nullptr, VX_AFX_THUNK(self_->OnTimer(static_cast<UINT_PTR>(wParam_)); return 0;)},
#define ON_WM_HSCROLL()                                                                                   \
    {WM_HSCROLL, 0, 0, 0, nullptr,                                                                        \
     VX_AFX_THUNK(self_->OnHScroll(LOWORD(wParam_), HIWORD(wParam_),                                      \
                                   CWnd::FromHandle(reinterpret_cast<HWND>(lParam_))); return 0;)},
#define ON_WM_VSCROLL()                                                                                   \
    {WM_VSCROLL, 0, 0, 0, nullptr,                                                                        \
     VX_AFX_THUNK(self_->OnVScroll(LOWORD(wParam_), HIWORD(wParam_),                                      \
                                   CWnd::FromHandle(reinterpret_cast<HWND>(lParam_))); return 0;)},
#define ON_WM_ENDSESSION() \
    {WM_ENDSESSION, 0, 0, 0, nullptr, VX_AFX_THUNK(self_->OnEndSession(static_cast<BOOL>(wParam_)); return 0;)},
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0, 0, nullptr, VX_AFX_THUNK(self_->OnSysCommand(static_cast<UINT>(wParam_), lParam_); return 0;)},
#define ON_WM_SHOWWINDOW()                                                                                  \
    {WM_SHOWWINDOW, 0, 0, 0, nullptr,                                                                       \
     VX_AFX_THUNK(self_->OnShowWindow(static_cast<BOOL>(wParam_), static_cast<UINT>(lParam_)); return 0;)},
#define ON_MESSAGE(message, memberFxn) \
    {message, 0, 0, 0, nullptr, VX_AFX_THUNK(return self_->memberFxn(wParam_, lParam_);)},
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
    {0xC000, 0, 0, 0, &nMessageVariable, VX_AFX_THUNK(return self_->memberFxn(wParam_, lParam_);)},

// ---- Commands and control notifications ----
#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), nullptr, VX_AFX_THUNK(self_->memberFxn(); return 0;)},
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                               \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr,                \
     VX_AFX_THUNK(self_->memberFxn(static_cast<UINT>(LOWORD(wParam_))); return 0;)},
#define ON_CONTROL(code, id, memberFxn)                                                            \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr, \
     VX_AFX_THUNK(self_->memberFxn(); return 0;)},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn)                                                              \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr,  \
     VX_AFX_THUNK(LRESULT result_ = 0;                                                            \
                  self_->memberFxn(reinterpret_cast<NMHDR*>(lParam_), &result_); return result_;)},
