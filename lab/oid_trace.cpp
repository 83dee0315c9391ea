// The lab's OID trace: formatting, redaction and the trace file.
#include "lab/oid_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/ctl/ndis_names.h"

namespace vx::lab {

namespace {

constexpr std::uint32_t kOidExtConfig = 0xFF129901;
constexpr std::uint32_t kOidExtDiag = 0xFF129902;
constexpr std::size_t kExtHeader = 8;  // u32 record length, u32 command code

std::string hex32(std::uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

bool isSecretCarrier(std::uint32_t oid) {
    switch (oid) {
        case 0x0D010113:  // OID_802_11_ADD_WEP
        case 0x0D01011D:  // OID_802_11_ADD_KEY
        case 0x0D010123:  // OID_802_11_PMKID
        case 0xEE010113:  // their 0xEE01 twins
        case 0xEE01011D:
        case 0xEE010123:
        case 0xFF12FF13:  // OID_VX_802_11_ADD_WEP
        case 0xFF12FF1D:  // OID_VX_802_11_ADD_KEY
        case 0xFF12FF23:  // OID_VX_802_11_PMKID
        case 0xFF210008:  // OID_MRD_802_11_ADD_WEP
        case 0xFF0201B4:  // the engineering range's ADD_WEP mirror
        case 0xFF300001:  // OID_MRD_WLAN_CONFIG, the wireless configuration block
        case 0xFFA30001:  // OID_QRW_AP_CONFIG: WEP key or passphrase
        case 0xEEA30001:  // its mirror start
        case 0xFFF50000:  // the access point's start records: keys, passphrase
        case 0xFFF50004:
        case 0xFF220000:  // the request tunnel: any of these inside
            return true;
        default:
            return false;
    }
}

bool isSecretExtensionCommand(std::uint32_t code) {
    return code == 147;  // the access point's passphrase in the configuration image
}

std::vector<EventField> oidTraceFields(const ndis::RequestResult& r) {
    const bool set = r.kind == ndis::RequestKind::Set;
    std::vector<EventField> f;
    f.emplace_back("kind", set ? "set" : "query");
    f.emplace_back("oid", hex32(r.oid));
    if (const char* name = ctl::oidName(r.oid)) f.emplace_back("name", name);
    f.emplace_back("length", r.buffer.size());
    f.emplace_back("done", r.bytesDone);
    f.emplace_back("needed", r.bytesNeeded);
    f.emplace_back("status", hex32(static_cast<std::uint32_t>(r.status)));
    // What the request carried: the whole set buffer, or what the query
    // wrote.
    std::span<const std::uint8_t> payload(r.buffer);
    if (!set) payload = payload.first(std::min<std::size_t>(r.bytesDone, payload.size()));
    if (isSecretCarrier(r.oid)) {
        f.emplace_back("data", "redacted");
        return f;
    }
    if ((r.oid == kOidExtConfig || r.oid == kOidExtDiag) &&
        isSecretExtensionCommand(u32At(r.buffer, 4)) && payload.size() > kExtHeader) {
        f.emplace_back("data", hexBytes(payload.first(kExtHeader)) + "+redacted");
        return f;
    }
    const std::size_t shown = std::min(payload.size(), kTraceDataBytes);
    f.emplace_back("data", hexBytes(payload.first(shown)));
    if (shown < payload.size()) f.emplace_back("cut", payload.size() - shown);
    return f;
}

OidTrace::OidTrace(const std::string& path, Clock& clock) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
    }
    // Line by line, so the file can be read while the lab runs.
    std::setvbuf(file_, nullptr, _IOLBF, 0);
    log_ = std::make_unique<EventLog>(clock, [this](std::string_view line) {
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
            std::lock_guard<std::mutex> g(mutex_);
            failed_ = true;
        }
    });
}

OidTrace::~OidTrace() {
    if (file_) std::fclose(file_);
}

void OidTrace::record(std::string_view machine, const ndis::RequestResult& r) {
    log_->event(machine, "oid", oidTraceFields(r));
}

bool OidTrace::finish() {
    const bool flushed = std::fflush(file_) == 0;
    std::lock_guard<std::mutex> g(mutex_);
    return flushed && !failed_;
}

}  // namespace vx::lab
