// vxlab: runs scenarios of simulated machines on one clock and one medium.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "lab/demo_scenario.h"
#include "lab/lab.h"
#include "lab/lab_options.h"
#include "lab/scenario.h"
#include "lab/signal_watch.h"

namespace {

using namespace vx::lab;

int usageError(const std::string& message) {
    std::fprintf(stderr, "vxlab: %s\n%s", message.c_str(), usageText().c_str());
    return 2;
}

int runLab(Scenario scenario, const LabSettings& settings) {
    Lab lab(std::move(scenario), settings);
    SignalWatch signals([&lab](int) { lab.requestStop(); });
    return lab.run();
}

// The vxctl beside this program, as the user would type it.
std::string vxctlPath(const char* argv0) {
    std::string self = argv0 ? argv0 : "";
    auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string("vxctl") : self.substr(0, slash + 1) + "vxctl";
}

// The demo boots, then says what to try while it runs.
int runDemo(Scenario scenario, const LabSettings& settings, const std::string& vxctl) {
    Lab lab(std::move(scenario), settings);
    SignalWatch signals([&lab](int) { lab.requestStop(); });
    lab.boot();
    std::string dir = settings.controlDir;
    if (dir.back() != '/') dir += '/';
    const std::string sta = vxctl + " --socket " + dir + "sta.sock";
    const std::string ap = vxctl + " --socket " + dir + "ap.sock";
    const std::string passphrase(demoPassphrase());
    std::printf("The demo runs access-point machine ap (WPA2 network vxdemo on channel 6, passphrase \"%s\")\n"
                "and station machine sta. Event lines (ap-start, sta-join, link up, keys, ...) appear on\n"
                "standard error. In another terminal try:\n"
                "  %s status\n"
                "  %s scan\n"
                "  echo '%s' | %s connect vxdemo --psk-file -\n"
                "      (joins with the passphrase and stays in the foreground while joined; Ctrl-C leaves)\n"
                "  %s status\n"
                "  %s ap stations\n",
                passphrase.c_str(), sta.c_str(), sta.c_str(), passphrase.c_str(), sta.c_str(), sta.c_str(),
                ap.c_str());
    if (!lab.scenario().machines.empty() && lab.scenario().machines[0].tap)
        std::printf("The machines' traffic goes through the TAP interfaces %s and %s.\n", kDemoApTap,
                    kDemoStationTap);
    std::printf("Press Ctrl-C to stop the demo.\n");
    std::fflush(stdout);
    lab.runUntilEnd();
    return lab.halt();
}


// A fresh owner-only directory for the demo's control sockets.
std::string makeControlDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxlab-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a directory like " + pattern + ": " + std::strerror(errno));
    return buf.data();
}

}  // namespace

int main(int argc, char** argv) {
    // Every thread of the lab (started after this, so they inherit it) wakes
    // as close to its deadline as the kernel can: on the real clock the
    // default slack of 50 us would be added to each step of air time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Command cmd;
    try {
        cmd = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        return usageError(e.what());
    }
    try {
        switch (cmd.kind) {
            case Command::Kind::Help:
                std::fputs(helpText(cmd.helpTopic).c_str(), stdout);
                return 0;
            case Command::Kind::Run: {
                Scenario scenario;
                try {
                    scenario = loadScenarioFile(cmd.scenarioPath);
                } catch (const ScenarioError& e) {
                    std::fprintf(stderr, "vxlab: %s\n", e.what());
                    return 2;
                }
                if (!cmd.settings.controlDir.empty()) ensureControlDirectory(cmd.settings.controlDir);
                return runLab(std::move(scenario), cmd.settings);
            }
            case Command::Kind::Demo: {
                Scenario scenario = parseScenarioText(demoScenarioText(), "demo scenario");
                if (cmd.demoTap) {
                    scenario.machines.at(0).tap = kDemoApTap;
                    scenario.machines.at(1).tap = kDemoStationTap;
                }
                LabSettings settings = cmd.settings;
                bool made = true;
                if (settings.controlDir.empty())
                    settings.controlDir = makeControlDir();
                else
                    made = ensureControlDirectory(settings.controlDir);
                std::printf("control-dir: %s\n", settings.controlDir.c_str());
                std::fflush(stdout);
                int status = runDemo(std::move(scenario), settings, vxctlPath(argv[0]));
                if (made) ::rmdir(settings.controlDir.c_str());  // left alone when something is in it
                return status;
            }
        }
    } catch (const UsageError& e) {
        // An option that fails once the run starts (a capture file that
        // cannot be created).
        return usageError(e.what());
    } catch (const ScenarioError& e) {
        // A scenario key that fails once the run starts (a TAP interface
        // that cannot be created).
        std::fprintf(stderr, "vxlab: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxlab: %s\n", e.what());
        return 1;
    }
    return 1;
}
