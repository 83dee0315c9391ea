// `vxctl connect SSID --psk ...`: the station's WPA or WPA2 join with a
// passphrase, run in vxctl's process as the utility runs it: VXWLAN opened
// on the machine's control socket (its EAPOL channel subscribed before the
// join, so message 1 is not missed), then the PSK runner on a thread of its
// own while vxctl prints the keys it installs (never their bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vx::ctl {

struct PskJoin {
    std::string socketPath;
    std::string ssid;
    std::string passphrase;
    bool wpa = false;             // WPA (doWPA_PSK) instead of WPA2
    std::uint32_t authMode = 7;   // the stored AuthenticationMode
    std::uint32_t wepStatus = 6;  // the stored WEPStatus
    std::optional<double> forSeconds;
};

// Reads a passphrase from a file, or standard input for "-": the first
// line without its line end. Throws std::runtime_error when unreadable.
std::string readPassphraseFile(const std::string& path);

// Checks a passphrase: 8 to 63 printable ASCII characters; the reason
// when it is not.
std::optional<std::string> passphraseProblem(const std::string& p);

class PskSession;
// Closes the adapter and forgets the passphrase.
struct PskSessionClose {
    void operator()(PskSession* s) const;
};
using PskSessionPtr = std::unique_ptr<PskSession, PskSessionClose>;

// Opens VXWLAN on the socket before the join's OID sets (throws
// std::runtime_error when it cannot).
PskSessionPtr openPskSession(const PskJoin& join);

// After the link came up: runs the runner until the association is lost
// before any pairwise key (returns 1, the reason on err), until --for
// passes (0), or for as long as the runner is let run.
int runPskSession(PskSession& s, std::ostream& out, std::ostream& err);

// The cipher flags' name: none, wep40, wep104, tkip, ccmp.
const char* cipherFlagsName(std::uint32_t flags);

}  // namespace vx::ctl
