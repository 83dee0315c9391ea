// Test support for the medium: a counted test thread that lets virtual time
// run to an instant, a radio that records what it hears, and a tshark runner
// (the independent dissector of the capture).
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/air/ip_host.h"
#include "sim/air/medium.h"
#include "sim/air/scripted_ap.h"

namespace vx::air::testing {

// Makes the calling thread a counted platform thread for its lifetime, so
// the clock waits for it and sleepUntil() lets the medium run up to there.
class CountedThread {
public:
    explicit CountedThread(Clock& clock) : clock_(clock) {
        clock_.threadStarting();
        Clock::setCurrentThreadCounted(true);
    }
    ~CountedThread() {
        Clock::setCurrentThreadCounted(false);
        clock_.threadExited();
    }
    CountedThread(const CountedThread&) = delete;
    CountedThread& operator=(const CountedThread&) = delete;

private:
    Clock& clock_;
};

// Records every frame the medium hands it; optionally ACKs unicast frames
// addressed to `ackAs` SIFS after them, as a response. `ackSlowness`
// (real clock): how long it sleeps before answering, a sender whose thread
// gets there late; `ackClockDelay` the same as a wait on the clock.
// `ackLateBy`: the ACK is sent as an ordinary request that much after SIFS,
// so the medium stamps it late.
class RecordingRadio final : public Radio {
public:
    void receive(const AirFrame& frame) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            frames_.push_back(frame);
        }
        if (medium && ackAs && frame.bytes.size() >= 20 && (frame.bytes[0] & 0x0C) != 0x04 &&
            std::equal(ackAs->begin(), ackAs->end(), frame.bytes.begin() + 4)) {
            if (ackSlowness.count() > 0) std::this_thread::sleep_for(ackSlowness);
            if (ackClockDelay > 0) medium->clock().sleepFor(ackClockDelay, "late ACK");
            std::vector<std::uint8_t> ack{0xD4, 0, 0, 0};
            ack.insert(ack.end(), frame.bytes.begin() + 10, frame.bytes.begin() + 16);
            std::uint32_t crc = 0xFFFFFFFFu;
            for (std::uint8_t b : ack) {
                crc ^= b;
                for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
            crc = ~crc;
            for (int i = 0; i < 4; ++i) ack.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
            TxRequest r;
            r.bytes = std::move(ack);
            r.rate = 2;
            if (ackLateBy > 0) r.at = frame.end + sifs(frame.band) + ackLateBy;
            else r.answersFrameEnd = frame.end;
            medium->transmit(id, std::move(r));
        }
    }
    std::vector<AirFrame> frames() const {
        std::lock_guard<std::mutex> g(mutex_);
        return frames_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex_);
        frames_.clear();
    }

    Medium* medium = nullptr;
    RadioId id = 0;
    std::optional<std::array<std::uint8_t, 6>> ackAs;
    std::chrono::microseconds ackSlowness{0};
    Nanos ackLateBy = 0;
    // A wait on the clock before answering (either clock): in virtual time a
    // responder whose thread gets there late, exactly that much late.
    Nanos ackClockDelay = 0;

private:
    mutable std::mutex mutex_;
    std::vector<AirFrame> frames_;
};

// A file name in the test directory of its own for this process (several
// builds may run the same tests at once).
inline std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TEST_TMPDIR");
    std::string base = dir && *dir ? dir : "/tmp";
    if (base.back() != '/') base += '/';
    return base + std::to_string(::getpid()) + "-" + name;
}

inline bool haveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// Runs tshark on `pcap` with `args` (fields, filters) and returns its
// standard output, one line per frame.
inline std::vector<std::string> tshark(const std::string& pcap, const std::string& args) {
    const std::string cmd = "tshark -n -r '" + pcap + "' " + args + " 2>/dev/null";
    std::vector<std::string> lines;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::string line;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) {
        line += buf.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    ::pclose(p);
    return lines;
}

// The fields of one line of tshark's output, separated by `by`.
inline std::vector<std::string> splitFields(const std::string& line, char by) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, by)) out.push_back(field);
    return out;
}

// An open 2.4-GHz scripted access point.
inline ApConfig openApConfig(const char* name, const char* ssid, const Mac& bssid, int channel, int signal) {
    ApConfig c;
    c.name = name;
    c.ssid = ssid;
    c.bssid = bssid;
    c.band = AirBand::Band24;
    c.channel = channel;
    c.signalDbm = signal;
    return c;
}

// The station 198.18.0.2 asking the host 198.18.0.1 behind an access point:
// an ARP request from `from`, and an ICMP echo request (identifier 0x0BAD)
// carrying `data`.
inline std::vector<std::uint8_t> arpRequest(const Mac& from) {
    std::vector<std::uint8_t> p = {0, 1, 8, 0, 6, 4, 0, 1};
    p.insert(p.end(), from.begin(), from.end());
    p.insert(p.end(), {198, 18, 0, 2, 0, 0, 0, 0, 0, 0, 198, 18, 0, 1});
    return p;
}

inline std::vector<std::uint8_t> echoRequest(std::uint16_t seq, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> p = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 1, 0, 0, 198, 18, 0, 2, 198, 18, 0, 1};
    std::vector<std::uint8_t> icmp = {8, 0, 0, 0, 0x0B, 0xAD, static_cast<std::uint8_t>(seq >> 8),
                                      static_cast<std::uint8_t>(seq)};
    icmp.insert(icmp.end(), data.begin(), data.end());
    const std::uint16_t total = static_cast<std::uint16_t>(20 + icmp.size());
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    const std::uint16_t hc = internetChecksum(p);
    p[10] = static_cast<std::uint8_t>(hc >> 8);
    p[11] = static_cast<std::uint8_t>(hc);
    const std::uint16_t ic = internetChecksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(ic >> 8);
    icmp[3] = static_cast<std::uint8_t>(ic);
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

}  // namespace vx::air::testing
