// Command-line parsing for vxlab and its help text.
#include "lab/lab_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdlib>

#include "lab/faults.h"

namespace vx::lab {

namespace {

// Turns the text of a seconds option into nanoseconds; "2.5" becomes 2500000000. Each way of
// failing throws the same message, which starts with the option's name.
Nanos secondsOption(const std::string& option, const std::string& text) {
    const std::string form = option + ": needs a number of seconds from 0 to 1000000000";
    // The length limit counts characters, not value, so 33 zeros are refused although they spell
    // 0.
    if (text.empty() || text.size() > 32) throw UsageError(form);
    // strtod alone would also take signs, exponents, hex, "nan", "inf" and leading blanks.
    // Allowing only digits and dots refuses "-1", "5s" and "1e999" before it runs.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) throw UsageError(form);
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // Catches what the character check lets through: "." converts nothing and leaves end at the
    // start, and "1.2.3" stops at the second dot, so end falls short of the full length.
    if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kMaxRunSeconds)
        throw UsageError(form);
    // Rounding keeps a product that lands just under a whole nanosecond from losing one. The
    // largest accepted value gives 1e18, which still fits the long long that llround returns.
    return static_cast<Nanos>(std::llround(seconds * 1e9));
}

}  // namespace

// Works in stages: the help forms return early, the verb picks the kind, one pass over the
// remaining arguments fills the settings, and the rules that tie options together come last
// because options may stand in any order.
Command parseCommandLine(const std::vector<std::string>& args) {
    Command cmd;
    if (args.empty()) throw UsageError("no command given");
    const std::string& verb = args[0];
    if (verb == "--help" || verb == "-h") {
        if (args.size() > 1) throw UsageError("--help takes nothing after it");
        cmd.kind = Command::Kind::Help;
        return cmd;
    }
    if (verb == "help") {
        if (args.size() > 2) throw UsageError("help takes at most one command name");
        if (args.size() == 2 && args[1] != "run" && args[1] != "demo")
            throw UsageError("help: unknown command " + args[1] + " (run or demo)");
        cmd.kind = Command::Kind::Help;
        if (args.size() == 2) cmd.helpTopic = args[1];
        return cmd;
    }
    // Looks through all arguments after the verb before any of them is checked, so "run --fast
    // --help" gives help and not a refusal of --fast.
    if ((verb == "run" || verb == "demo") &&
        std::find_if(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
            args.end()) {
        cmd.kind = Command::Kind::Help;
        cmd.helpTopic = verb;
        return cmd;
    }
    if (verb == "run") {
        cmd.kind = Command::Kind::Run;
    } else if (verb == "demo") {
        cmd.kind = Command::Kind::Demo;
    } else {
        throw UsageError("unknown command " + verb);
    }
    const bool run = cmd.kind == Command::Kind::Run;
    LabSettings& s = cmd.settings;
    std::vector<std::string> seen;
    // Called before an option's value is read, so a repeated option is refused as repeated even
    // when its second value is missing or bad.
    auto once = [&](const std::string& option) {
        for (auto& o : seen)
            if (o == option) throw UsageError(option + ": given twice");
        seen.push_back(option);
    };
    // Takes the loop index by reference and moves it onto the value, so the loop's own increment
    // then steps past it. A value may begin with a dash: in "--for -1" the -1 is handed on and
    // secondsOption refuses it.
    auto valueOf = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw UsageError(args[i] + ": needs a value");
        return args[++i];
    };
    bool haveScenario = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // This reference is bound to the option's own element, so it still names the option in
        // messages after valueOf has moved i.
        const std::string& a = args[i];
        if (a == "--for") {
            once(a);
            s.runFor = secondsOption(a, valueOf(i));
        } else if (run && a == "--virtual-time") {
            once(a);
            s.virtualTime = true;
        } else if (a == "--pcap") {
            once(a);
            s.pcapPath = valueOf(i);
            // valueOf only proves that an argument follows. An empty one must be refused here,
            // because an empty path in the settings means no capture.
            if (s.pcapPath.empty()) throw UsageError("--pcap: needs a file name");
        } else if (a == "--control-dir") {
            once(a);
            s.controlDir = valueOf(i);
            if (s.controlDir.empty()) throw UsageError("--control-dir: needs a directory");
        } else if (!run && a == "--tap") {
            once(a);
            cmd.demoTap = true;
        } else if (a == "--trace-oids") {
            once(a);
            s.traceOidsPath = valueOf(i);
            if (s.traceOidsPath.empty()) throw UsageError("--trace-oids: needs a file name");
        } else if (run && a == "--engineering") {
            once(a);
            s.engineering = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // An option of the other command ends up here too, since its branch tests run: "demo
            // --virtual-time" is unknown for demo. A lone "-" is too short to count as an option
            // and is treated as a plain argument.
            throw UsageError("unknown option " + a + " for " + verb);
        } else if (run && !haveScenario) {
            // The first plain argument of run is the scenario. A second one, or any for demo,
            // falls through to the refusal below.
            cmd.scenarioPath = a;
            haveScenario = true;
        } else {
            throw UsageError("unexpected argument " + a);
        }
    }
    if (run && !haveScenario) throw UsageError("run: needs a scenario file");
    if (s.virtualTime && !s.controlDir.empty())
        throw UsageError("--virtual-time cannot be used with --control-dir "
                         "(programs talking to the sockets live in real time)");
    // Virtual time with nothing to end it would race through clock time
    // without bound.
    if (s.virtualTime && !s.runFor) throw UsageError("--virtual-time needs --for SECONDS");
    return cmd;
}

// Tries to create first and inspects only after a failure, so true means this very call made the
// directory. An existing directory keeps its permissions. Only the last path component is created;
// a missing parent is an error.
bool ensureControlDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // Saved at once because the stat call below may overwrite errno.
    const int error = errno;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted as one.
    if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    // For a path that exists, the system's text would only say so; the message names the real
    // obstacle instead.
    throw UsageError("--control-dir " + dir + ": " +
                     (error == EEXIST ? std::string("not a directory") : std::string(std::strerror(error))));
}

std::string usageText() {
    return "usage: vxlab run SCENARIO.json [--virtual-time] [--for SECONDS] [--pcap FILE]\n"
           "                 [--control-dir DIR] [--engineering] [--trace-oids FILE]\n"
           "       vxlab demo [--for SECONDS] [--pcap FILE] [--control-dir DIR] [--tap] [--trace-oids FILE]\n"
           "       vxlab help [run|demo]\n";
}

namespace {

// Options are described here, in the general text of helpText and in the forms of usageText, so a
// change to an option of run has to be made in each.
const char* const kRunHelp =
    "usage: vxlab run SCENARIO.json [--virtual-time] [--for SECONDS] [--pcap FILE]\n"
    "                 [--control-dir DIR] [--engineering] [--trace-oids FILE]\n"
    "\n"
    "Builds the machines and peers of SCENARIO.json (its keys: docs/scenarios.md) and\n"
    "runs them until --for has elapsed on the lab's clock, or until SIGINT or SIGTERM.\n"
    "Event lines go to standard error.\n"
    "\n"
    "  --virtual-time      clock time jumps ahead whenever every thread waits (needs --for)\n"
    "  --for SECONDS       stop after SECONDS of clock time (default: at SIGINT or SIGTERM)\n"
    "  --pcap FILE         capture the medium's frames into FILE (radiotap + 802.11; records\n"
    "                      carry the wall-clock time, or start at 2000-01-01 in virtual time)\n"
    "  --control-dir DIR   machine NAME serves DIR/NAME.sock (DIR is made, owner-only, when\n"
    "                      it does not exist)\n"
    "  --engineering       let the control sockets pass the engineering requests\n"
    "  --trace-oids FILE   write one line per OID request a machine's driver finished into\n"
    "                      FILE (kind, OID, length, status, data; key, passphrase and PMKID\n"
    "                      payloads redacted; docs/scenarios.md, \"OID trace\")\n"
    "\n"
    "Exit status: 0 every machine halted clean, 1 a machine's checks failed,\n"
    "2 a usage or scenario error.\n";

const char* const kDemoHelp =
    "usage: vxlab demo [--for SECONDS] [--pcap FILE] [--control-dir DIR] [--tap] [--trace-oids FILE]\n"
    "\n"
    "Runs an access-point machine (ap) with a WPA2 network (SSID vxdemo, channel 6,\n"
    "passphrase \"vxdemo passphrase\") and a station machine (sta), in real time. The\n"
    "first line on standard output is \"control-dir: DIR\", then the vxctl commands to\n"
    "try; event lines go to standard error. Ctrl-C stops it.\n"
    "\n"
    "  --for SECONDS       stop after SECONDS (default: at SIGINT or SIGTERM)\n"
    "  --pcap FILE         capture the medium's frames into FILE\n"
    "  --control-dir DIR   serve DIR/ap.sock and DIR/sta.sock (default: a fresh directory\n"
    "                      under $TMPDIR or /tmp; made, owner-only, when it does not exist)\n"
    "  --tap               bind ap and sta to the TAP interfaces vxdemo-ap and vxdemo-sta\n"
    "                      (needs root), so the kernel's ping crosses the air\n"
    "  --trace-oids FILE   write one line per OID request a machine's driver finished into\n"
    "                      FILE (kind, OID, length, status, data; key, passphrase and PMKID\n"
    "                      payloads redacted; docs/scenarios.md, \"OID trace\")\n";

}  // namespace

// Any topic other than "run" or "demo", the empty one included, gets the general text with the
// fault list at its end.
std::string helpText(const std::string& topic) {
    if (topic == "run") return kRunHelp;
    if (topic == "demo") return kDemoHelp;
    std::string text =
        "vxlab: runs simulated machines, each with the VX7100BU driver and its adapter,\n"
        "on one clock and one radio medium.\n\n" +
        usageText() +
        "\n"
        "  run SCENARIO.json   build the machines and peers of the scenario and run them\n"
        "  demo                a WPA2 access-point machine and a station, in real time;\n"
        "                      prints \"control-dir: DIR\" first, then what to try\n"
        "  help [run|demo]     this text, or one command's (also: COMMAND --help)\n"
        "  --virtual-time      clock time jumps ahead whenever every thread waits (needs --for)\n"
        "  --for SECONDS       stop after SECONDS of clock time (default: at SIGINT or SIGTERM)\n"
        "  --pcap FILE         capture the medium's frames into FILE\n"
        "  --control-dir DIR   machine NAME serves DIR/NAME.sock (made owner-only if missing)\n"
        "  --engineering       let the control sockets pass the engineering requests\n"
        "  --trace-oids FILE   one line per OID request into FILE (secrets redacted)\n"
        "\n"
        "Exit status: 0 every machine halted clean, 1 a machine's checks failed,\n"
        "2 a usage or scenario error.\n"
        "\n"
        "Faults a scenario can name in machines[].faults:\n";
    if (knownFaults().empty()) text += "  (none yet)\n";
    std::size_t width = 0;
    // A first pass finds the longest name so the second can line up the descriptions.
    for (const FaultName& f : knownFaults()) width = std::max(width, f.name.size());
    for (const FaultName& f : knownFaults()) {
        std::string name(f.name);
        // Pads to two columns past the longest name: with a width of 8, a name of 5 gets 5 spaces.
        // The unsigned subtraction cannot wrap, as width is the maximum over this same list.
        text += "  " + name + std::string(width + 2 - name.size(), ' ');
        text += std::string(f.description) + "\n";
    }
    return text;
}

}  // namespace vx::lab
