// End to end through the Linux stack: vxlab runs, inside a network
// namespace of its own, a station machine bound to a TAP interface and an
// open scripted access point with an IP host behind it. vxctl joins the
// station to the network over the control socket; the kernel's own ping
// then reaches the IP host through the interface, the driver, the
// simulated adapter and the medium, and back. vxlab is stopped with SIGTERM
// and must exit 0; tshark reads the capture: authentication, association
// and data frames present, nothing malformed, no expert error.
//
// Needs root (the namespace and the interface), ip (iproute2), ping
// (iputils-ping) and tshark. Runs on the real clock, as the kernel does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/air/air_test_support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

const char* const kSsid = "vx-ping";
const char* const kBssid = "02:00:00:00:0b:01";
const char* const kHostIp = "198.18.0.1";
const char* const kStationIp = "198.18.0.2/24";
const char* const kTap = "vxping0";  // in the test's own namespace

fs::path binDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Ran {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output
};

// Runs `args` (no shell), standard output captured, standard error to
// `errPath` (or discarded); waits for it.
Ran run(const std::vector<std::string>& args, const std::string& errPath = "/dev/null") {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (err >= 0) ::dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Ran r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

// Starts `args` in the background, both outputs to `logPath`.
pid_t spawn(const std::vector<std::string>& args, const std::string& logPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool have(const std::string& tool) {
    return run({"sh", "-c", "command -v \"$0\"", tool}).status == 0;
}

std::optional<std::string> field(const std::string& out, const std::string& key) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    return std::nullopt;
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The namespace, the lab process and the working directory, taken down
// whatever way the test ends.
struct Stage {
    std::string netns = "vxping-" + std::to_string(::getpid());
    fs::path dir;
    pid_t lab = -1;
    bool netnsMade = false;

    Stage() {
        std::string templ = (fs::temp_directory_path() / "vx-tap-ping-XXXXXX").string();
        if (::mkdtemp(templ.data())) dir = templ;
    }
    ~Stage() {
        if (lab > 0) {
            ::kill(lab, SIGKILL);
            ::waitpid(lab, nullptr, 0);
        }
        if (netnsMade) run({"ip", "netns", "delete", netns});
        if (!dir.empty() && !::testing::Test::HasFailure()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    std::vector<std::string> inNetns(std::vector<std::string> args) const {
        args.insert(args.begin(), {"ip", "netns", "exec", netns});
        return args;
    }
    // Waits for the lab to exit; its exit status, or -1.
    int waitLab(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            const pid_t r = ::waitpid(lab, &st, WNOHANG);
            if (r == lab) {
                lab = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
};

template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(TapPingLab, TheKernelsPingReachesTheHostBehindTheAccessPointThroughTheStation) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes a network namespace and a TAP interface";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage;
    ASSERT_FALSE(stage.dir.empty());
    const fs::path controlDir = stage.dir / "control";
    fs::create_directory(controlDir);
    fs::permissions(controlDir, fs::perms::owner_all);
    const fs::path scenario = stage.dir / "scenario.json";
    const fs::path pcap = stage.dir / "capture.pcap";
    const fs::path log = stage.dir / "vxlab.log";
    std::ofstream(scenario) << R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 }, "tap": ")" << kTap << R"(" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": ")" << kSsid << R"(", "bssid": ")" << kBssid
                            << R"(", "channel": 11, "security": "open", "ip": "198.18.0.1/24" } ]
})";

    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0) << "ip netns add " << stage.netns;
    stage.netnsMade = true;
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--pcap", pcap.string(),
                                     "--control-dir", controlDir.string(), "--for", "120"}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string socket = (controlDir / "sta.sock").string();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(20)))
        << "no control socket; vxlab says:\n" << fileText(log);

    ASSERT_EQ(run(stage.inNetns({"ip", "addr", "add", kStationIp, "dev", kTap})).status, 0);
    ASSERT_EQ(run(stage.inNetns({"ip", "link", "set", kTap, "up"})).status, 0);

    const Ran connect = run({vxctl.string(), "--socket", socket, "connect", kSsid});
    ASSERT_EQ(connect.status, 0) << connect.out;
    std::string status;
    EXPECT_TRUE(waitUntil(
        [&] {
            status = run({vxctl.string(), "--socket", socket, "status"}).out;
            return field(status, "media") == "connected" && field(status, "bssid") == kBssid;
        },
        std::chrono::seconds(30)))
        << "not joined; last status:\n" << status << "vxlab says:\n" << fileText(log);
    EXPECT_EQ(field(status, "channel"), "11") << status;
    EXPECT_EQ(field(status, "mode"), "station") << status;

    const Ran ping = run(stage.inNetns({"ping", "-c", "3", "-W", "2", kHostIp}));
    EXPECT_EQ(ping.status, 0) << ping.out;
    EXPECT_NE(ping.out.find("3 packets transmitted, 3 received"), std::string::npos) << ping.out;

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);

    // The capture, by a dissector nobody here wrote.
    const std::string check = "-o wlan.check_checksum:TRUE -o ip.check_checksum:TRUE ";
    auto count = [&](const std::string& filter) {
        return air::testing::tshark(pcap.string(), check + "-Y '" + filter + "'").size();
    };
    EXPECT_GE(count("wlan.fc.type_subtype == 0x0b"), 2u) << "authentication";
    EXPECT_GE(count("wlan.fc.type_subtype == 0x00"), 1u) << "association request";
    EXPECT_GE(count("wlan.fc.type_subtype == 0x01"), 1u) << "association response";
    EXPECT_GE(count("wlan.fc.type == 2 && wlan.fc.ds == 1"), 1u) << "data from the station";
    EXPECT_GE(count("wlan.fc.type == 2 && wlan.fc.ds == 2"), 1u) << "data from the access point";
    EXPECT_GE(count("icmp.type == 0 && ip.src == 198.18.0.1"), 3u) << "echo replies";
    EXPECT_EQ(count("_ws.malformed"), 0u);
    EXPECT_EQ(count("_ws.expert.severity >= error"), 0u);
}

}  // namespace
}  // namespace vx
