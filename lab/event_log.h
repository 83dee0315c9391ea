// Event lines: what the lab reports on standard error, one line per event,
//   <clock seconds, six decimals> <machine or peer name> <event> key=value ...
// A value holding a blank, a quote or a control character is written in
// double quotes, with \" and \\ inside and control characters as \xHH (so a
// line never breaks); an empty value is written "". Lines from many threads
// never mix: each is formatted whole and written under one lock.
#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"

namespace vx::lab {

struct EventField {
    EventField(std::string_view k, std::string_view v) : key(k), value(v) {}
    EventField(std::string_view k, const char* v) : key(k), value(v) {}
    EventField(std::string_view k, const std::string& v) : key(k), value(v) {}
    template <std::integral T>
    EventField(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
    std::string key;
    std::string value;
};

class EventLog {
public:
    // Receives each finished line, newline included.
    using Sink = std::function<void(std::string_view line)>;

    // Writes to `sink`, or to standard error when it is empty.
    explicit EventLog(Clock& clock, Sink sink = nullptr);
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Writes one line stamped with the clock's time. Must not be called with
    // the clock's lock held (reading the time takes it).
    void event(std::string_view source, std::string_view event,
               std::initializer_list<EventField> fields = {});
    void event(std::string_view source, std::string_view event, const std::vector<EventField>& fields);

    static std::string formatLine(Nanos time, std::string_view source, std::string_view event,
                                  const EventField* fields, std::size_t count);
    static std::string formatValue(std::string_view value);
    static std::string formatTime(Nanos time);  // seconds with six decimals

private:
    void write(std::string_view source, std::string_view event, const EventField* fields,
               std::size_t count);

    Clock& clock_;
    Sink sink_;
    std::mutex mutex_;
};

}  // namespace vx::lab
