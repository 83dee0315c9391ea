// Test support: a DriverLink and EapolTransport over a scripted driver
// state, on a virtual clock that only the link's waits advance. Records
// every set with the virtual time it came at and every query with its
// input; notices two callers inside the link at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/vxwlan/vxwlan.h"

namespace vx::vxwlan::test {

struct FakeDriver {
    std::mutex lock;
    long long nowMs = 0;
    bool connected = false;
    std::array<std::uint8_t, 6> bssid{};
    std::array<std::uint8_t, 6> mac{};
    // Query answers by OID (whole buffers); a query longer than needed is
    // answered in full, a shorter one BUFFER_TOO_SHORT with bytesNeeded.
    std::map<std::uint32_t, Bytes> answers;
    struct Set {
        long long atMs;
        std::uint32_t oid;
        Bytes data;
    };
    std::vector<Set> sets;
    // Every query with the input its buffer started with.
    struct Query {
        std::uint32_t oid;
        std::uint32_t length;
        Bytes input;
    };
    std::vector<Query> queries;
    // Extension-command queries (0xFF129901) by the code their record
    // carries: the data answered from offset 8, as the driver does (the
    // record length rewritten, bytes written 8 + data, at least 12); a
    // buffer too short for it BUFFER_TOO_SHORT; a code not here NOT_SUPPORTED.
    std::map<std::uint32_t, Bytes> extAnswers;
    // Sets answered with a status other than success, by OID (recorded all
    // the same).
    std::map<std::uint32_t, std::uint32_t> setStatus;
    // EAPOL: frames waiting for the station, and what it sends.
    std::deque<Bytes> toStation;
    std::function<void(const Bytes&)> onStationSend;
    // Called at each wait with the virtual time after it.
    std::function<void(long long)> onWait;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    void wait(int ms) {
        long long now;
        {
            std::lock_guard g(lock);
            nowMs += ms;
            now = nowMs;
        }
        if (onWait) onWait(now);
    }
};

class FakeLink final : public DriverLink {
public:
    explicit FakeLink(std::shared_ptr<FakeDriver> d) : d_(std::move(d)) {}
    OidAnswer query(std::uint32_t oid, std::uint32_t length, const Bytes& input) override {
        Enter e(*d_);
        std::lock_guard g(d_->lock);
        d_->queries.push_back({oid, length, input});
        OidAnswer a;
        a.buffer.assign(length, 0);
        std::copy_n(input.begin(), std::min<std::size_t>(input.size(), length), a.buffer.begin());
        if (oid == 0xFF129901) return extAnswer(std::move(a), length);
        Bytes value;
        if (oid == 0x00010114) value = {static_cast<std::uint8_t>(d_->connected ? 0 : 1), 0, 0, 0};
        else if (oid == 0x0D010101 && d_->connected) value.assign(d_->bssid.begin(), d_->bssid.end());
        else if (oid == 0x01010102) value.assign(d_->mac.begin(), d_->mac.end());
        else if (auto it = d_->answers.find(oid); it != d_->answers.end()) value = it->second;
        else {
            a.status = 0xC00000BB;  // NOT_SUPPORTED
            return a;
        }
        if (value.size() > length) {
            a.status = 0xC0010016;
            a.bytesNeeded = static_cast<std::uint32_t>(value.size());
            return a;
        }
        std::copy(value.begin(), value.end(), a.buffer.begin());
        a.status = 0;
        a.bytesDone = static_cast<std::uint32_t>(value.size());
        return a;
    }
    OidAnswer set(std::uint32_t oid, Bytes data) override {
        Enter e(*d_);
        std::lock_guard g(d_->lock);
        d_->sets.push_back({d_->nowMs, oid, data});
        OidAnswer a;
        auto refused = d_->setStatus.find(oid);
        a.status = refused == d_->setStatus.end() ? 0 : refused->second;
        a.bytesDone = static_cast<std::uint32_t>(data.size());
        return a;
    }
    std::unique_ptr<EapolTransport> openEapol() override { return std::make_unique<Eapol>(d_); }
    void sleepMs(int ms) override { d_->wait(ms); }

private:
    OidAnswer extAnswer(OidAnswer a, std::uint32_t length) {
        auto get32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(a.buffer[at]) | a.buffer[at + 1] << 8 | a.buffer[at + 2] << 16 |
                   static_cast<std::uint32_t>(a.buffer[at + 3]) << 24;
        };
        a.status = 0xC00000BB;
        if (length < 12) return a;
        auto it = d_->extAnswers.find(get32(4));
        if (it == d_->extAnswers.end()) return a;
        const std::uint32_t need = 8 + static_cast<std::uint32_t>(it->second.size());
        if (std::min(get32(0), length) < need) {
            a.status = 0xC0010016;
            a.bytesNeeded = need;
            return a;
        }
        std::copy(it->second.begin(), it->second.end(), a.buffer.begin() + 8);
        for (int k = 0; k < 4; ++k) a.buffer[k] = static_cast<std::uint8_t>(need >> (8 * k));
        a.status = 0;
        a.bytesDone = std::max<std::uint32_t>(need, 12);
        return a;
    }
    struct Enter {
        explicit Enter(FakeDriver& d) : d_(d) {
            if (d_.inside.fetch_add(1) != 0) d_.overlapped = true;
        }
        ~Enter() { d_.inside.fetch_sub(1); }
        FakeDriver& d_;
    };
    class Eapol final : public EapolTransport {
    public:
        explicit Eapol(std::shared_ptr<FakeDriver> d) : d_(std::move(d)) {}
        bool send(std::span<const std::uint8_t> frame) override {
            if (d_->onStationSend) d_->onStationSend(Bytes(frame.begin(), frame.end()));
            return true;
        }
        std::optional<Bytes> receive(int timeoutMs) override {
            {
                std::lock_guard g(d_->lock);
                if (!d_->toStation.empty()) {
                    Bytes f = std::move(d_->toStation.front());
                    d_->toStation.pop_front();
                    return f;
                }
            }
            d_->wait(timeoutMs);
            return std::nullopt;
        }

    private:
        std::shared_ptr<FakeDriver> d_;
    };
    std::shared_ptr<FakeDriver> d_;
};

// Registers the fake under `name` and opens `rec` on it.
inline std::shared_ptr<FakeDriver> openFake(WlanAdapter& rec, const std::string& name) {
    auto d = std::make_shared<FakeDriver>();
    RegisterAdapter({name, "fake adapter", "0001", [d] { return std::make_unique<FakeLink>(d); }});
    std::snprintf(rec.name, sizeof rec.name, "%s", name.c_str());
    if (!VxOpenAdapter(rec)) return nullptr;
    return d;
}

}  // namespace vx::vxwlan::test
