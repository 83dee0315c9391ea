// vxctl's WPA/WPA2 join: VXWLAN on the control socket and the utility's
// PSK runner on a thread, with the key lines printed from its observer.
#include "tools/ctl/psk_connect.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/vxwlan/vxwlan.h"
#include "tools/client/vx_client.h"
#include "utility/supplicant_runners.h"

namespace vx::ctl {

// Holds together what a passphrase join needs while it runs: the VXWLAN adapter record, the
// supplicant session built on it, and a second control connection that listens for status
// indications. openPskSession fills these before the join, runPskSession then runs the PSK
// handshake on a thread while its own loop watches the link, and PskSessionClose takes them down.
// The runner's observer and that loop share a few flags under one mutex, and those flags decide
// what is printed and which exit status comes back.
class PskSession {
public:
    // session is constructed from rec, so rec has to stay declared ahead of it: members are built
    // in declaration order, whatever this list says.
    explicit PskSession(const PskJoin& j) : join(j), session(rec) {}
    PskJoin join;
    vxwlan::WlanAdapter rec;
    utility::SupplicantSession session;
    std::string adapterName;
    // The machine's status indications: a media disconnect is an
    // association lost even when the driver joins again before the
    // runner's next look at the link.
    std::unique_ptr<client::Connection> status;
};

// Matches single flag values, not masks: 16 gives "ccmp", but a combination such as 24 (8 and 16)
// gives "unknown".
const char* cipherFlagsName(std::uint32_t flags) {
    switch (flags) {
    case 1: return "none";
    case 2: return "wep40";
    case 4: return "wep104";
    case 8: return "tkip";
    case 16: return "ccmp";
    default: return "unknown";
    }
}

std::string readPassphraseFile(const std::string& path) {
    std::string line;
    if (path == "-") {
        // Throws when nothing at all could be read. A blank first line is read successfully and
        // comes back as an empty string, which passphraseProblem then rejects for its length.
        if (!std::getline(std::cin, line) && line.empty()) throw std::runtime_error("--psk-file -: nothing on standard input");
    } else {
        std::ifstream f(path);
        if (!f) throw std::runtime_error("--psk-file: cannot read " + path);
        std::getline(f, line);
    }
    // getline removes the newline but leaves the carriage return of a CRLF file, which would
    // otherwise count as part of the passphrase.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> passphraseProblem(const std::string& p) {
    if (p.size() < 8 || p.size() > 63) return "a passphrase has 8 to 63 characters";
    for (unsigned char c : p)
        if (c < 0x20 || c > 0x7E) return "a passphrase is printable ASCII";
    return std::nullopt;
}

PskSessionPtr openPskSession(const PskJoin& join) {
    PskSessionPtr s(new PskSession(join));
    s->adapterName = "vxctl:" + join.socketPath;
    // The session keeps no settings after it ends, so no instance key of
    // its own is needed.
    vxwlan::RegisterControlSocketAdapter(join.socketPath, s->adapterName, "0000");
    vxwlan::NICAdapte(s->rec);
    std::snprintf(s->rec.name, sizeof s->rec.name, "%s", s->adapterName.c_str());
    // From here a throw unwinds through PskSessionPtr, so PskSessionClose closes and unregisters
    // the adapter on the failure paths too.
    if (!vxwlan::VxOpenAdapter(s->rec) || !vxwlan::EapolPath(s->rec))
        throw std::runtime_error("connect: cannot open the adapter's EAPOL channel on " + join.socketPath);
    try {
        s->status = std::make_unique<client::Connection>(join.socketPath);
        s->status->subscribeStatus(true);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("connect: ") + e.what());
    }
    // The stored network the runner re-associates with.
    utility::AdapterSettingsStore& st = s->session.settings;
    st.WriteStoredString(utility::kStationMode, u"SSID", utility::AnsiToStoreText(join.ssid));
    // The two modes are stored as decimal text, so authentication mode 7 is written as "7".
    st.WriteStoredString(utility::kStationMode, u"AuthenticationMode",
                         utility::AnsiToStoreText(std::to_string(join.authMode)));
    st.WriteStoredString(utility::kStationMode, u"WEPStatus", utility::AnsiToStoreText(std::to_string(join.wepStatus)));
    return s;
}

void PskSessionClose::operator()(PskSession* s) const {
    // rec and adapterName are members of s, so both calls have to come before the delete.
    vxwlan::VxCloseAdapter(s->rec);
    vxwlan::UnregisterAdapter(s->adapterName);
    std::fill(s->join.passphrase.begin(), s->join.passphrase.end(), '\0');
    delete s;
}

int runPskSession(PskSession& p, std::ostream& out, std::ostream& err) {
    std::mutex m;
    bool pairwiseEver = false;
    bool pairwisePending = false;
    bool lostBeforeKeys = false;
    bool runnerDone = false;
    utility::SupplicantSession& s = p.session;
    s.observer = [&](const utility::RunnerEvent& e) {
        std::lock_guard g(m);
        if (e.kind == utility::RunnerEvent::Kind::AssociationLost) {
            if (!pairwiseEver) lostBeforeKeys = true;
            else out << "keys lost association\n" << std::flush;
            pairwisePending = false;
        } else if (e.keyKind == 0) {
            // A pairwise key is not announced at once: it marks itself pending, and the group key
            // that follows prints both on one line. A pairwise key that arrives after an earlier
            // pair was completed is also reported as a rekey.
            if (pairwiseEver && !pairwisePending) out << "keys rekey pairwise=" << cipherFlagsName(e.cipherFlags) << "\n";
            pairwiseEver = true;
            pairwisePending = true;
        } else if (pairwisePending) {
            out << "keys installed pairwise=" << cipherFlagsName(s.pairwiseCipher.load())
                << " group=" << cipherFlagsName(e.cipherFlags) << " index=" << e.keyId << "\n";
            pairwisePending = false;
        } else {
            out << "keys rekey group=" << cipherFlagsName(e.cipherFlags) << " index=" << e.keyId << "\n";
        }
        out << std::flush;
    };
    // Set before the thread starts, because the same flag is cleared below to tell the runner to
    // end.
    s.SupplicantRunFlag = 1;
    std::thread runner([&] {
        const std::string& pass = p.join.passphrase;
        if (p.join.wpa) utility::doWPA_PSK(s, p.join.ssid.c_str(), pass.c_str(), 0);
        else utility::doWPA2_PSK(s, p.join.ssid.c_str(), pass.c_str(), 0);
        std::lock_guard g(m);
        runnerDone = true;
    });
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int exit = 0;
    constexpr std::uint32_t kMediaConnect = 0x4001000B;
    constexpr std::uint32_t kMediaDisconnect = 0x4001000C;
    // The subscription began before the join: its first media connect is
    // the join's; a disconnect, or a further connect (the driver joins
    // again at once after a deauthentication), means that association was
    // lost.
    int connects = 0;
    for (;;) {
        bool lost = false;
        try {
            if (auto st = p.status->nextStatus(100)) {
                if (st->status == kMediaDisconnect) lost = true;
                if (st->status == kMediaConnect && ++connects > 1) lost = true;
            }
        } catch (const client::ConnectionError&) {
            break;  // the machine stopped: the join ends as --for would
        }
        // Taken after the wait for a status, not around it, so the observer can take the mutex
        // while this loop is waiting. It is released when the loop is left; join would otherwise
        // wait for a runner that needs the mutex to set runnerDone.
        std::unique_lock g(m);
        if (lost && !pairwiseEver) lostBeforeKeys = true;
        {
            if (lostBeforeKeys) {
                err << "vxctl: connect: the association was lost before any pairwise key was installed "
                       "(a wrong passphrase?)\n";
                exit = 1;
                break;
            }
            if (runnerDone) {
                if (s.SupplicantStatus.load() < 0) {
                    err << "vxctl: connect: no key could be derived from the passphrase\n";
                    exit = 1;
                }
                break;
            }
            // Tests whether a limit was given, not its value: a limit of 0 ends the session on the
            // first pass.
            if (p.join.forSeconds &&
                Clock::now() - start >= std::chrono::duration<double>(*p.join.forSeconds))
                break;
        }
    }
    s.SupplicantRunFlag = 0;
    runner.join();
    // The observer refers to locals of this function, so it is removed before they go, and after
    // the join so that the runner is no longer using it.
    s.observer = nullptr;
    return exit;
}

}  // namespace vx::ctl
