// The vxlab command line:
//   vxlab run SCENARIO.json [--virtual-time] [--for SECONDS] [--pcap FILE]
//             [--control-dir DIR] [--engineering] [--trace-oids FILE]
//   vxlab demo [--for SECONDS] [--pcap FILE] [--control-dir DIR] [--trace-oids FILE]
//   vxlab help [run|demo], vxlab --help, vxlab run --help, vxlab demo --help
// Parsing only; a bad command line throws UsageError naming the option.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace vx::lab {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr double kMaxRunSeconds = 1e9;

// How one lab run is driven.
struct LabSettings {
    bool virtualTime = false;
    std::optional<Nanos> runFor;     // --for; unset: until SIGINT or SIGTERM
    std::string pcapPath;            // --pcap; empty: no capture
    std::string controlDir;          // --control-dir; empty: no control sockets
    bool engineering = false;        // --engineering
    std::string traceOidsPath;       // --trace-oids; empty: no OID trace
};

struct Command {
    enum class Kind { Help, Run, Demo };
    Kind kind = Kind::Help;
    std::string helpTopic;     // Help: "", "run" or "demo"
    std::string scenarioPath;  // Run
    bool demoTap = false;      // Demo: bind both machines to TAP interfaces
    LabSettings settings;
};

// args excludes the program name.
Command parseCommandLine(const std::vector<std::string>& args);

// Makes a --control-dir that does not exist, owner-only (0700); true when
// it made it. Throws UsageError naming the option, the directory and the
// system's reason when it cannot, or when the path is not a directory.
bool ensureControlDirectory(const std::string& dir);

std::string usageText();  // the forms, one per line
// Usage, options and the fault names; for "run" or "demo", that command's
// form and options.
std::string helpText(const std::string& topic = "");

}  // namespace vx::lab
