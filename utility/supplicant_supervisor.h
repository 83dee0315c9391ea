// The 802.1X supervisor: StartSupplicant and StopSupplicant run at most one
// worker thread, SupplicantThreadProc, which reads the stored settings of
// CurrentOperationMode and runs the protocol runner that the stored
// authentication mode selects.
//
// - Modes 4 and 5 run doWPA_PSK, mode 7 doWPA2_PSK, with the stored SSID and
//   passphrase ("Dot1xPassphrase", "Dot1xPassphraseFormat": 1 is 64
//   hexadecimal digits, the PSK itself; else 8 to 63 characters).
// - The 802.1X families (modes 0 and 2 with dynamic WEP, 3 WPA, 6 WPA2: TLS,
//   PEAP, TTLS) have no runner yet: the thread ends with 1 and reports it.
// - There are no built-in credentials: a passphrase of the wrong form ends
//   the thread with 1, SupplicantStatus -1 and a report, instead of running
//   with a default.
//
// Start and stop wait for the thread without a time limit: the runners
// check SupplicantRunFlag after every bounded library call. A thread that
// ended by itself leaves the flag set until the next start or stop.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/vxwlan/vxwlan.h"
#include "utility/settings_store.h"
#include "utility/supplicant_runners.h"

namespace vx::utility {

class SupplicantSupervisor {
public:
    // Starts `body` on a new thread and returns what joins it. The default
    // is a std::thread; the lab gives a platform thread of its machine.
    using ThreadStarter = std::function<std::function<void()>(std::function<void()> body)>;
    // Called on the supervisor thread with what the user should be told.
    using Report = std::function<void(const std::string& text)>;

    SupplicantSupervisor(vxwlan::WlanAdapter& rec, AdapterSettingsStore& store, ThreadStarter starter = {});
    ~SupplicantSupervisor();  // stops a running supervisor
    SupplicantSupervisor(const SupplicantSupervisor&) = delete;
    SupplicantSupervisor& operator=(const SupplicantSupervisor&) = delete;

    void StartSupplicant();
    void StopSupplicant();
    // 0 after a runner returned, 1 when none was started.
    int SupplicantThreadProc();

    std::atomic<int>& SupplicantRunFlag() { return session_.SupplicantRunFlag; }
    std::atomic<int>& SupplicantStatus() { return session_.SupplicantStatus; }
    SupplicantSession& session() { return session_; }
    int WzcStoppedBySupplicant() const { return wzcStopped_; }
    // What the last thread returned (-1 while none has ended).
    int lastResult() const { return lastResult_; }
    void setReport(Report report);

private:
    void joinThread();
    void report(const std::string& text);

    vxwlan::WlanAdapter& rec_;
    AdapterSettingsStore& store_;
    ThreadStarter starter_;
    SupplicantSession session_;
    std::function<void()> join_;  // the thread's joiner; empty when forgotten
    int wzcStopped_ = 0;
    std::atomic<int> lastResult_{-1};
    std::mutex reportLock_;
    Report report_;
};

}  // namespace vx::utility
