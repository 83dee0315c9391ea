// Event lines: value quoting, the clock stamp, and whole lines under
// concurrent writers.
#include "lab/event_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace vx::lab {
namespace {

// Pins the exact text of event lines: values, whole lines and times through the static formatters,
// then a live log whose sink appends to a string. The live test relies on a virtual clock that
// stays at zero, so each stamp is known in advance, and it reads the string only after the writer
// threads have joined.
TEST(EventLogFormat, ValuesAreQuotedOnlyWhenTheyMustBe) {
    // A backslash is doubled only inside quotes: a\b stays bare, while a \b is quoted for its
    // space and becomes "a \\b".
    struct Case {
        std::string value;
        const char* written;
    } cases[] = {
        {"cafe", "cafe"},
        {"00:11:22:33:44:55", "00:11:22:33:44:55"},
        {"a\\b", "a\\b"},  // a backslash alone needs no quotes
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"q\"", "\"q\\\"\""},
        {"a \\b", "\"a \\\\b\""},
        {"", "\"\""},
        {"line\nbreak", "\"line\\x0Abreak\""},  // a line never breaks
        {"tab\there", "\"tab\\x09here\""},
    };
    for (const Case& c : cases) EXPECT_EQ(EventLog::formatValue(c.value), c.written) << c.value;
}

TEST(EventLogFormat, LineLayout) {
    EventField fields[] = {{"mac", "00:11:22:33:44:55"}, {"ssid", "my net"}, {"channel", 6}};
    EXPECT_EQ(EventLog::formatLine(1234567, "sta", "ready", fields, 3),
              "0.001234 sta ready mac=00:11:22:33:44:55 ssid=\"my net\" channel=6\n");
    EXPECT_EQ(EventLog::formatLine(5 * kNanosPerSecond, "ap1", "halted", nullptr, 0), "5.000000 ap1 halted\n");
    // The fraction is cut to microseconds, not rounded: rounding would carry this to 124.000000.
    EXPECT_EQ(EventLog::formatTime(123 * kNanosPerSecond + 999999999), "123.999999");
}

TEST(EventLog, StampsWithTheClockAndKeepsLinesWhole) {
    Clock clock(ClockMode::Virtual);
    std::string out;
    // The sink takes no lock, so the threaded part depends on the log passing lines on one at a
    // time.
    EventLog log(clock, [&out](std::string_view line) { out += line; });
    log.event("sta", "boot", {{"role", "station"}});
    EXPECT_EQ(out, "0.000000 sta boot role=station\n");
    out.clear();

    constexpr int kThreads = 8, kLines = 200;
    const std::string payload(300, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) log.event("m" + std::to_string(t), "tick", {{"n", i}, {"pad", payload}});
        });
    for (auto& w : writers) w.join();
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.rfind("0.000000 m", 0), 0u) << line;
        // The 5 is the length of " pad=": head and tail must both be intact.
        ASSERT_EQ(line.substr(line.size() - payload.size() - 5), " pad=" + payload) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace vx::lab
