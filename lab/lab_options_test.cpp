// The vxlab command line: the forms it accepts and the option each refusal
// names.
#include "lab/lab_options.h"

#include <gtest/gtest.h>

#include "lab/faults.h"

namespace vx::lab {
namespace {

TEST(LabOptions, RunWithEveryOption) {
    Command c = parseCommandLine({"run", "s.json", "--for", "2.5", "--pcap", "air.pcap", "--control-dir", "/tmp/x",
                                  "--engineering"});
    EXPECT_EQ(c.kind, Command::Kind::Run);
    EXPECT_EQ(c.scenarioPath, "s.json");
    EXPECT_EQ(c.settings.runFor, 2500 * kNanosPerMilli);
    EXPECT_EQ(c.settings.pcapPath, "air.pcap");
    EXPECT_EQ(c.settings.controlDir, "/tmp/x");
    EXPECT_TRUE(c.settings.engineering);
    EXPECT_FALSE(c.settings.virtualTime);

    c = parseCommandLine({"run", "--virtual-time", "s.json", "--for", "5"});
    EXPECT_TRUE(c.settings.virtualTime);
    EXPECT_EQ(c.settings.runFor, 5 * kNanosPerSecond);

    c = parseCommandLine({"demo"});
    EXPECT_EQ(c.kind, Command::Kind::Demo);
    EXPECT_FALSE(c.settings.runFor);
    EXPECT_EQ(parseCommandLine({"demo", "--for", "0.25"}).settings.runFor, 250 * kNanosPerMilli);
    c = parseCommandLine({"demo", "--pcap", "d.pcap", "--control-dir", "/tmp/d"});
    EXPECT_EQ(c.settings.pcapPath, "d.pcap");
    EXPECT_EQ(c.settings.controlDir, "/tmp/d");
    EXPECT_EQ(parseCommandLine({"--help"}).kind, Command::Kind::Help);
}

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
            ADD_FAILURE() << "accepted: " << (c.args.empty() ? "" : c.args[0]);
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(LabOptions, HelpListsTheFaults) {
    std::string help = helpText();
    EXPECT_NE(help.find("vxlab run SCENARIO.json"), std::string::npos);
    EXPECT_NE(help.find("machines[].faults"), std::string::npos);
    for (const FaultName& f : knownFaults()) EXPECT_NE(help.find(f.name), std::string::npos) << f.name;
}

}  // namespace
}  // namespace vx::lab
