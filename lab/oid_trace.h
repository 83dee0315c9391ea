// The OID trace of a lab run (vxlab run ... --trace-oids FILE): one line
// for every OID request a machine's driver finished, whoever sent it (the
// control socket, the utility's in-process link, the lab itself), in the
// event-line form
//   <clock seconds> <machine> oid kind=query|set oid=0x%08X [name=NAME]
//       length=N done=N needed=N status=0x%08X data=HEX|redacted [cut=N]
// `length` is the request buffer's size, `done` the bytes the driver read
// (set) or wrote (query); `data` is the set's buffer or the query's answer
// (its first `done` bytes), at most kTraceDataBytes of it (`cut` then gives
// how many more there were).
//
// The payloads of the OIDs that carry keys, passphrases or PMKIDs are
// written as `redacted` (see isSecretCarrier); only their length and status
// show. An extension record (0xFF129901, 0xFF129902) shows its length and
// command code and hides its data when the command carries a passphrase.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lab/event_log.h"
#include "platform/clock/clock.h"
#include "platform/ndis/ndis_host.h"

namespace vx::lab {

inline constexpr std::size_t kTraceDataBytes = 256;

// The OIDs whose buffers carry secrets, in either direction: the key, WEP
// key and PMKID OIDs with all their mirrors, the wireless configuration
// block, the access point's start records, and the request tunnel (which
// may carry any of them inside).
bool isSecretCarrier(std::uint32_t oid);
// Extension commands whose data is a passphrase (set and query).
bool isSecretExtensionCommand(std::uint32_t code);

// The key=value fields of one request's line.
std::vector<EventField> oidTraceFields(const ndis::RequestResult& r);

class OidTrace {
public:
    // Opens (truncates) the file, owner-only; throws std::runtime_error
    // with the system's reason when it cannot.
    OidTrace(const std::string& path, Clock& clock);
    ~OidTrace();
    OidTrace(const OidTrace&) = delete;
    OidTrace& operator=(const OidTrace&) = delete;

    // From any thread; never waits on the clock.
    void record(std::string_view machine, const ndis::RequestResult& r);
    // Flushes; false when a write failed.
    bool finish();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::mutex mutex_;  // guards failed_; the log serialises lines itself
    std::unique_ptr<EventLog> log_;
};

}  // namespace vx::lab
