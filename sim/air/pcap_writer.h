// The capture of the medium: a pcap file (link type 127, radiotap + 802.11)
// with one record per transmission as it was on the air, the 802.11 frame
// with its FCS after a 24-byte radiotap header (TSFT, flags, rate, channel,
// antenna signal, antenna). A record's time is the clock time of its first
// bit plus the writer's time base: the wall-clock time at clock 0 in a
// real-time run, a fixed start (kVirtualCaptureStart) in virtual time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/air/medium.h"

namespace vx::air {

struct CaptureRecord {
    Nanos start = 0;          // clock time of the first bit (record time and TSFT)
    AirBand band = AirBand::Band24;
    int channel = 0;
    std::uint8_t rate = 2;    // 500-kb/s units
    bool shortPreamble = false;
    bool fcsBad = false;      // the frame was corrupted for every receiver
    int signalDbm = 0;
    std::uint8_t antenna = 0; // 0 = A, 1 = B
};

// 2000-01-01 00:00:00 UTC: where the records of a virtual-time capture start.
inline constexpr Nanos kVirtualCaptureStart = 946684800LL * kNanosPerSecond;

// The 24-byte radiotap header of one record.
std::vector<std::uint8_t> radiotapHeader(const CaptureRecord& record);

class PcapWriter {
public:
    // Creates (truncates) the file and writes the file header. Throws
    // std::runtime_error naming the file and the system's reason when it
    // cannot.
    explicit PcapWriter(const std::string& path);
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // `frame`: the MPDU with its FCS. Write errors are remembered and
    // reported by ok(); the capture never stops the medium.
    void write(const CaptureRecord& record, std::span<const std::uint8_t> frame);
    bool ok() const { return ok_; }
    // What record times add to the clock time (kVirtualCaptureStart until
    // set); set before the first record.
    void setTimeBase(Nanos base) { timeBase_ = base; }
    std::uint64_t records() const { return records_; }
    void flush();

private:
    std::FILE* file_ = nullptr;
    bool ok_ = true;
    std::uint64_t records_ = 0;
    Nanos timeBase_ = kVirtualCaptureStart;
};

}  // namespace vx::air
