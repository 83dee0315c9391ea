// The pcap capture file and its radiotap headers.
#include "sim/air/pcap_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vx::air {

namespace {

// Writes transmissions to a pcap file, each as a 16-byte record header, a 24-byte radiotap header
// and the frame bytes. The constructor opens the file and puts down the 24-byte file header, so
// records can be appended straight after it. Each write builds its record in memory, sends it out
// in one call and flushes it. The first failure clears ok_, and write then does nothing more. The
// put helpers store little-endian values into buffers that are already large enough.
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::uint32_t kLinkTypeRadiotap = 127;
constexpr std::uint32_t kRadiotapPresent = 0x0000082F;  // TSFT, Flags, Rate, Channel, dBm signal, Antenna
// Eight fixed bytes, then TSFT at 8, flags at 16, rate at 17, channel at 18, signal at 22 and
// antenna at 23. Changing the present mask moves these offsets and this length.
constexpr std::size_t kRadiotapLength = 24;

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t channelFlags(AirBand band, std::uint8_t rate) {
    if (band == AirBand::Band5) return 0x0140;        // 5 GHz, OFDM
    return isOfdmRate(rate) ? 0x00C0 : 0x00A0;         // 2.4 GHz, OFDM / CCK
}

}  // namespace

std::vector<std::uint8_t> radiotapHeader(const CaptureRecord& r) {
    std::vector<std::uint8_t> h(kRadiotapLength, 0);
    h[0] = 0;  // version
    h[1] = 0;
    put16(h, 2, kRadiotapLength);
    put32(h, 4, kRadiotapPresent);
    put64(h, 8, static_cast<std::uint64_t>(r.start < 0 ? 0 : r.start / kNanosPerMicro));
    std::uint8_t flags = 0x10;  // the frame ends with its FCS
    if (r.shortPreamble && !isOfdmRate(r.rate)) flags |= 0x02;
    if (r.fcsBad) flags |= 0x40;
    h[16] = flags;
    h[17] = r.rate;
    put16(h, 18, static_cast<std::uint16_t>(channelFrequency(r.band, r.channel)));
    put16(h, 20, channelFlags(r.band, r.rate));
    // The field is one signed byte, so out-of-range levels are clamped instead of wrapping: -200
    // becomes -128.
    const int s = r.signalDbm < -128 ? -128 : (r.signalDbm > 127 ? 127 : r.signalDbm);
    h[22] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s));
    h[23] = r.antenna;
    return h;
}

PcapWriter::PcapWriter(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw std::runtime_error("cannot create capture file " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> h(24, 0);
    put32(h, 0, 0xA1B2C3D4);
    put16(h, 4, 2);
    put16(h, 6, 4);
    put32(h, 8, 0);   // this zone
    put32(h, 12, 0);  // sigfigs
    put32(h, 16, kSnapLength);
    put32(h, 20, kLinkTypeRadiotap);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size() || std::fflush(file_) != 0) {
        // fclose may change errno, so it is saved first. The destructor does not run when a
        // constructor throws, so the file has to be closed here.
        const int error = errno;
        std::fclose(file_);
        file_ = nullptr;
        throw std::runtime_error("cannot write capture file " + path + ": " + std::strerror(error));
    }
}

PcapWriter::~PcapWriter() {
    if (file_) std::fclose(file_);
}

void PcapWriter::write(const CaptureRecord& record, std::span<const std::uint8_t> frame) {
    if (!file_ || !ok_) return;
    std::vector<std::uint8_t> rt = radiotapHeader(record);
    std::size_t length = rt.size() + frame.size();
    // The limit covers radiotap and frame together. A 65535-byte frame gives length 65559 and
    // captured 65535, so 65511 frame bytes are kept, while the record still states the full
    // length.
    std::size_t captured = length > kSnapLength ? kSnapLength : length;
    std::vector<std::uint8_t> h(16, 0);
    const Nanos t = timeBase_ + (record.start < 0 ? 0 : record.start);
    put32(h, 0, static_cast<std::uint32_t>(t / kNanosPerSecond));
    put32(h, 4, static_cast<std::uint32_t>((t % kNanosPerSecond) / kNanosPerMicro));
    put32(h, 8, static_cast<std::uint32_t>(captured));
    put32(h, 12, static_cast<std::uint32_t>(length));
    std::vector<std::uint8_t> all;
    all.reserve(h.size() + captured);
    all.insert(all.end(), h.begin(), h.end());
    all.insert(all.end(), rt.begin(), rt.end());
    all.insert(all.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(captured - rt.size()));
    if (std::fwrite(all.data(), 1, all.size(), file_) != all.size() || std::fflush(file_) != 0) {
        ok_ = false;
        return;
    }
    ++records_;
}

void PcapWriter::flush() {
    if (file_ && std::fflush(file_) != 0) ok_ = false;
}

}  // namespace vx::air
