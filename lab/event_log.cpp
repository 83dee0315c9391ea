// Event-line formatting and the one lock that keeps lines whole.
#include "lab/event_log.h"

#include <cstdio>

namespace vx::lab {

// Turns events into text lines and passes them to a sink one at a time. Both event overloads
// reduce their fields to a pointer and a count for write, which takes the lock, stamps the time,
// formats the line and calls the sink. The constructor replaces an empty sink, so write can call
// it unchecked. The format functions are static and use no log state.
EventLog::EventLog(Clock& clock, Sink sink) : clock_(clock), sink_(std::move(sink)) {
    if (!sink_)
        sink_ = [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        };
}

void EventLog::event(std::string_view source, std::string_view event,
                     std::initializer_list<EventField> fields) {
    write(source, event, fields.begin(), fields.size());
}

void EventLog::event(std::string_view source, std::string_view event,
                     const std::vector<EventField>& fields) {
    write(source, event, fields.data(), fields.size());
}

void EventLog::write(std::string_view source, std::string_view event, const EventField* fields,
                     std::size_t count) {
    // The time is read under the log's lock so that lines appear in clock order.
    std::lock_guard<std::mutex> g(mutex_);
    std::string line = formatLine(clock_.now(), source, event, fields, count);
    // The sink runs with the lock held, so it must not log to this same log: std::mutex is not
    // recursive.
    sink_(line);
}

std::string EventLog::formatTime(Nanos time) {
    // A negative time would put a minus sign in the fraction too, so it is shown as 0.000000.
    if (time < 0) time = 0;
    char buf[32];
    // The fraction is cut, not rounded, and padded to six digits: 1,050,000,999 ns gives 1.050000.
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(time / kNanosPerSecond),
                  static_cast<long long>((time % kNanosPerSecond) / kNanosPerMicro));
    return buf;
}

std::string EventLog::formatValue(std::string_view value) {
    bool quote = value.empty();
    // Bytes are read as unsigned so that UTF-8 text does not compare as below 0x20. A backslash
    // alone does not cause quoting, so it is doubled only inside quotes.
    for (unsigned char c : value)
        if (c <= 0x20 || c == '"' || c == 0x7F) quote = true;
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string EventLog::formatLine(Nanos time, std::string_view source, std::string_view event,
                                 const EventField* fields, std::size_t count) {
    std::string line = formatTime(time);
    line += ' ';
    line += source;
    line += ' ';
    line += event;
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        line += fields[i].key;
        line += '=';
        line += formatValue(fields[i].value);
    }
    line += '\n';
    return line;
}

}  // namespace vx::lab
