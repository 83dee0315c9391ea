// The 802.1X supervisor thread and its start and stop.
#include "utility/supplicant_supervisor.h"

#include <algorithm>
#include <thread>

namespace vx::utility {

namespace {

// Returns true for an empty string, so the caller has to check the length as well.
bool allHex(const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

SupplicantSupervisor::SupplicantSupervisor(vxwlan::WlanAdapter& rec, AdapterSettingsStore& store,
                                           ThreadStarter starter)
    : rec_(rec), store_(store), starter_(std::move(starter)), session_(rec, store) {
    if (!starter_) {
        // The thread sits in a shared_ptr because std::function needs a copyable callable and
        // std::thread can only be moved. The joinable test makes a second call of the joiner
        // harmless.
        starter_ = [](std::function<void()> body) -> std::function<void()> {
            auto t = std::make_shared<std::thread>(std::move(body));
            return [t] {
                if (t->joinable()) t->join();
            };
        };
    }
}

SupplicantSupervisor::~SupplicantSupervisor() {
    StopSupplicant();
    // StopSupplicant returns early when the flag is already 0, so this joins a thread whose flag
    // was cleared through the accessor. The thread uses this object's members and must end before
    // they do.
    joinThread();
}

void SupplicantSupervisor::setReport(Report report) {
    std::lock_guard g(reportLock_);
    report_ = std::move(report);
}

void SupplicantSupervisor::report(const std::string& text) {
    // The lock is held during the callback, so once setReport returns the old callback is no
    // longer running. The callback itself must not call setReport, which would lock the same mutex
    // again.
    std::lock_guard g(reportLock_);
    if (report_) report_(text);
}

void SupplicantSupervisor::joinThread() {
    if (join_) join_();
    join_ = nullptr;
}

void SupplicantSupervisor::StartSupplicant() {
    session_.SupplicantStatus = 0;
    if (session_.SupplicantRunFlag) {
        // The zero-configuration service stays as it is in between.
        session_.SupplicantRunFlag = 0;
        // Joined before the flag goes back to 1; otherwise the old runner could miss the 0 and
        // carry on beside the new one.
        joinThread();
    }
    joinThread();  // a thread that ended by itself is forgotten now
    session_.SupplicantRunFlag = 1;
    // wzcStopped_ is only set here, not cleared, so a restart still remembers that an earlier
    // start stopped the service.
    if (vxwlan::QueryWL_CheckWZCStatus(rec_) != 2) {
        wzcStopped_ = 1;
        vxwlan::VXStopWZCService();
    }
    join_ = starter_([this] { lastResult_ = SupplicantThreadProc(); });
}

void SupplicantSupervisor::StopSupplicant() {
    if (!session_.SupplicantRunFlag) return;
    session_.SupplicantRunFlag = 0;
    joinThread();
    // Restarts the service only after the thread has ended, and only if a start here stopped it.
    if (wzcStopped_ == 1) {
        wzcStopped_ = 0;
        vxwlan::VXStartWZCService();
    }
}

int SupplicantSupervisor::SupplicantThreadProc() {
    const int mode = store_.CurrentOperationMode;
    if (vxwlan::QueryWL_ConnectState(rec_) != 0) Reassociate(session_);
    std::u16string ssidText = store_.ReadStoredString(mode, u"SSID");
    if (ssidText.size() > 32) ssidText.resize(32);
    std::string ssid = StoreTextToAnsi(ssidText);
    // Cut a second time because the limit is in bytes: 20 characters that convert to two bytes
    // each would give 40.
    if (ssid.size() > 32) ssid.resize(32);

    const int auth = store_.ReadStoredTextAsInt(mode, u"AuthenticationMode");
    void (*runner)(SupplicantSession&, const char*, const char*, int) = nullptr;
    switch (auth) {
        case 4:
        case 5: runner = doWPA_PSK; break;
        case 7: runner = doWPA2_PSK; break;
        case 0:
        case 2:
        case 3:
        case 6:
            // TLS, PEAP and TTLS (and dynamic WEP) need the 802.1X runners.
            report("The 802.1X authentication (TLS, PEAP, TTLS) is not available in this version.");
            return 1;
        default: return 1;
    }

    std::string passphrase = StoreTextToAnsi(store_.ReadStoredString(mode, u"Dot1xPassphrase"));
    const int format = store_.ReadStoredTextAsInt(mode, u"Dot1xPassphraseFormat") == 1 ? 1 : 0;
    std::string key;
    bool usable = false;
    if (format == 1) {
        // Exactly 64 hexadecimal digits: the PSK itself.
        if (passphrase.size() == 64 && allHex(passphrase)) {
            key.assign(32, '\0');
            ParseStoredHex(passphrase, reinterpret_cast<std::uint8_t*>(key.data()), 32);
            usable = true;
        }
    } else if (passphrase.size() >= 8 && passphrase.size() <= 63) {
        key = passphrase;
        usable = true;
    }
    // Overwritten before the early return below, so that the unusable case clears it too.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (!usable) {
        session_.SupplicantStatus = -1;
        report(format == 1 ? "The stored passphrase is not 64 hexadecimal digits; set it in WPA Setting."
                           : "The stored passphrase is not 8 to 63 characters long; set it in WPA Setting.");
        return 1;
    }
    // With format 1 the key is 32 raw bytes that may include zeros, so its length comes from the
    // format, not from a terminator. The buffer must stay unchanged until the runner returns.
    runner(session_, ssid.c_str(), key.data(), format);
    std::fill(key.begin(), key.end(), '\0');
    return 0;
}

}  // namespace vx::utility
