// Test support for the system tests that run vxlab and the kernel's tools
// as processes: running a program and reading its output, starting one in
// the background, and the stage (a network namespace, the lab process and
// a working directory) taken down whatever way a test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vx::proc {

namespace fs = std::filesystem;

inline fs::path binDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Ran {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output
};

// Runs `args` (no shell), standard output captured, standard error to
// `errPath` (or discarded); waits for it.
inline Ran run(const std::vector<std::string>& args, const std::string& errPath = "/dev/null") {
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
inline pid_t spawn(const std::vector<std::string>& args, const std::string& logPath) {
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

inline bool have(const std::string& tool) {
    return run({"sh", "-c", "command -v \"$0\"", tool}).status == 0;
}

inline std::optional<std::string> field(const std::string& out, const std::string& key) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    return std::nullopt;
}

inline std::string fileText(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The namespace, the lab process and the working directory, taken down
// whatever way the test ends.
struct Stage {
    std::string netns;
    fs::path dir;
    pid_t lab = -1;
    bool netnsMade = false;

    // `name` names the namespace (with the process id) and the directory.
    explicit Stage(const std::string& name) : netns(name + "-" + std::to_string(::getpid())) {
        std::string templ = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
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
    std::vector<std::string> in(std::vector<std::string> args) const { return inNetns(std::move(args)); }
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

// A further namespace (besides the Stage's), deleted whatever way the test ends.
struct OtherNetns {
    std::string name;
    bool made = false;
    explicit OtherNetns(std::string n) : name(std::move(n)) {}
    ~OtherNetns() {
        if (made) run({"ip", "netns", "delete", name});
    }
    std::vector<std::string> in(std::vector<std::string> args) const {
        args.insert(args.begin(), {"ip", "netns", "exec", name});
        return args;
    }
};

// The files of one lab run in a stage's directory: an owner-only directory
// for the control sockets, the scenario, the capture and the lab's log.
struct RunFiles {
    fs::path controlDir, scenario, pcap, log;
    explicit RunFiles(const fs::path& dir)
        : controlDir(dir / "control"), scenario(dir / "scenario.json"), pcap(dir / "capture.pcap"),
          log(dir / "vxlab.log") {
        fs::create_directory(controlDir);
        fs::permissions(controlDir, fs::perms::owner_all);
    }
};

// Gives a TAP interface its IPv4 address and brings it up, in the namespace
// of `ns` (a Stage or an OtherNetns). IPv6 is switched off first, so the
// interface sends only what the test does. True when the address and the
// link are set.
template <class Namespace>
bool addressUp(const Namespace& ns, const std::string& tap, const std::string& cidr) {
    run(ns.in({"sysctl", "-qw", "net.ipv6.conf." + tap + ".disable_ipv6=1"}));
    return run(ns.in({"ip", "addr", "add", cidr, "dev", tap})).status == 0 &&
           run(ns.in({"ip", "link", "set", tap, "up"})).status == 0;
}

// tshark's options that decrypt WPA and WPA2 from the passphrase and SSID
// alone, with a blank after them.
inline std::string wpaPwdOptions(const std::string& passphrase, const std::string& ssid) {
    return "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + passphrase + ":" + ssid + "\"' ";
}

template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace vx::proc
