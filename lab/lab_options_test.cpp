// The vxlab command line: the forms it accepts and the option each refusal
// names.
#include "lab/lab_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lab/faults.h"

namespace vx::lab {
namespace {

// Checks the fields that the given options fill and also some that must keep their defaults when
// their option is absent.
TEST(LabOptions, RunWithEveryOption) {
    Command c = parseCommandLine({"run", "s.json", "--for", "2.5", "--pcap", "air.pcap", "--control-dir", "/tmp/x",
                                  "--engineering", "--trace-oids", "oids.txt"});
    EXPECT_EQ(c.kind, Command::Kind::Run);
    EXPECT_EQ(c.settings.traceOidsPath, "oids.txt");
    EXPECT_EQ(c.scenarioPath, "s.json");
    // 2.5 has an exact binary form, so the conversion gives exactly 2500 milliseconds and equality
    // is a fair test.
    EXPECT_EQ(c.settings.runFor, 2500 * kNanosPerMilli);
    EXPECT_EQ(c.settings.pcapPath, "air.pcap");
    EXPECT_EQ(c.settings.controlDir, "/tmp/x");
    EXPECT_TRUE(c.settings.engineering);
    EXPECT_FALSE(c.settings.virtualTime);

    // Here an option comes before the scenario, which shows that the plain argument is found
    // wherever it stands.
    c = parseCommandLine({"run", "--virtual-time", "s.json", "--for", "5"});
    EXPECT_TRUE(c.settings.virtualTime);
    EXPECT_EQ(c.settings.runFor, 5 * kNanosPerSecond);

    c = parseCommandLine({"demo"});
    EXPECT_EQ(c.kind, Command::Kind::Demo);
    // An unset optional, unlike a zero, means that the run goes on until a signal.
    EXPECT_FALSE(c.settings.runFor);
    EXPECT_EQ(parseCommandLine({"demo", "--for", "0.25"}).settings.runFor, 250 * kNanosPerMilli);
    c = parseCommandLine({"demo", "--pcap", "d.pcap", "--control-dir", "/tmp/d"});
    EXPECT_EQ(c.settings.pcapPath, "d.pcap");
    EXPECT_EQ(c.settings.controlDir, "/tmp/d");
    EXPECT_FALSE(c.demoTap);
    EXPECT_TRUE(parseCommandLine({"demo", "--tap"}).demoTap);
    EXPECT_EQ(parseCommandLine({"--help"}).kind, Command::Kind::Help);
}

// Feeds the parsed topic straight into helpText, so the two functions must agree on the topic
// names. The topic is compared as well as the text because the general help also contains
// "--virtual-time" and "vxlab demo".
TEST(LabOptions, HelpForEachCommand) {
    struct Case {
        std::vector<std::string> args;
        const char* topic;
        const char* shows;
    } cases[] = {
        {{"help"}, "", "machines[].faults"},
        {{"help", "run"}, "run", "--virtual-time"},
        {{"run", "--help"}, "run", "--virtual-time"},
        {{"run", "s.json", "--for", "1", "-h"}, "run", "--virtual-time"},
        {{"help", "demo"}, "demo", "vxlab demo"},
        {{"demo", "--help"}, "demo", "vxlab demo"},
    };
    for (const Case& c : cases) {
        Command cmd = parseCommandLine(c.args);
        EXPECT_EQ(cmd.kind, Command::Kind::Help) << c.args[0];
        EXPECT_EQ(cmd.helpTopic, c.topic) << c.args[0];
        EXPECT_NE(helpText(cmd.helpTopic).find(c.shows), std::string::npos) << c.args[0];
    }
}

// Each case holds a piece of the expected message. The bad --for values fail at different steps:
// "-1", "5s", "nan" and "1e999" at the character check, "." only after strtod.
TEST(LabOptions, RefusalsNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"run", "s.json", "--virtual-time", "--control-dir", "/tmp", "--for", "1"}, "--virtual-time cannot be used with --control-dir"},
        {{"run", "s.json", "--virtual-time"}, "--virtual-time needs --for"},
        {{}, "no command"},
        {{"walk"}, "unknown command walk"},
        {{"run"}, "run: needs a scenario file"},
        {{"run", "a.json", "b.json"}, "unexpected argument b.json"},
        {{"run", "s.json", "--fast"}, "unknown option --fast"},
        {{"run", "s.json", "--for"}, "--for: needs a value"},
        {{"run", "s.json", "--for", "-1"}, "--for: needs a number of seconds"},
        {{"run", "s.json", "--for", "5s"}, "--for: needs a number"},
        {{"run", "s.json", "--for", "nan"}, "--for: needs a number"},
        {{"run", "s.json", "--for", "."}, "--for: needs a number"},
        {{"run", "s.json", "--for", "1e999"}, "--for: needs a number"},
        {{"run", "s.json", "--for", "1", "--for", "2"}, "--for: given twice"},
        {{"run", "s.json", "--pcap", ""}, "--pcap: needs a file name"},
        {{"run", "s.json", "--control-dir"}, "--control-dir: needs a value"},
        {{"demo", "--virtual-time"}, "unknown option --virtual-time for demo"},
        {{"demo", "--engineering"}, "unknown option --engineering for demo"},
        {{"help", "walk"}, "help: unknown command walk"},
        {{"--help", "run"}, "--help takes nothing"},
    };
    for (const Case& c : cases) {
        try {
            parseCommandLine(c.args);
            // Reached only when nothing was thrown. One case has no arguments at all, so args[0]
            // may be read only after the empty check.
            ADD_FAILURE() << "accepted: " << (c.args.empty() ? "" : c.args[0]);
        } catch (const UsageError& e) {
            // Compares a part of the message, so wording outside the named piece can change
            // without breaking the case.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(LabOptions, ControlDirectoryIsMadeOwnerOnly) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    const fs::path base = fs::temp_directory_path() / ("vxlab-options-" + std::to_string(::getpid()));
    // Removes what an earlier process with the same id may have left; otherwise "sockets" could
    // exist already and the first call would return false.
    fs::remove_all(base);
    fs::create_directory(base);
    const std::string made = (base / "sockets").string();
    EXPECT_TRUE(ensureControlDirectory(made));
    struct stat st {};
    // Has to stop the test on failure, since the checks below read st.
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions, which must give group and
    // others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(ensureControlDirectory(made));  // there already: kept as it is

    // The temporary stream closes at the end of this statement, so the file exists before the
    // cases use its path.
    std::ofstream(base / "file") << "x";
    // The first path exists but is a file; the second has no parent, which shows that parents are
    // not created along the way.
    struct Case {
        std::string dir;
        const char* says;
    } cases[] = {
        {(base / "file").string(), ": not a directory"},
        {(base / "missing" / "sockets").string(), ": No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            ensureControlDirectory(c.dir);
            ADD_FAILURE() << "accepted " << c.dir;
        } catch (const UsageError& e) {
            // The whole message is compared here: option, directory and reason.
            EXPECT_EQ(std::string(e.what()), "--control-dir " + c.dir + c.says);
        }
    }
    fs::remove_all(base);
}

// Walks the same list that helpText prints, so a newly added fault is covered without touching
// this test.
TEST(LabOptions, HelpListsTheFaults) {
    std::string help = helpText();
    EXPECT_NE(help.find("vxlab run SCENARIO.json"), std::string::npos);
    EXPECT_NE(help.find("machines[].faults"), std::string::npos);
    for (const FaultName& f : knownFaults()) EXPECT_NE(help.find(f.name), std::string::npos) << f.name;
}

}  // namespace
}  // namespace vx::lab
