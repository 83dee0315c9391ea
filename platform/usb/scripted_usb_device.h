// A scripted USB device for tests of the USB stand-in and of driver code
// that talks to it: fixed descriptors (one interface, endpoints as given),
// vendor requests answered by a handler, IN data handed out from per-endpoint
// queues (a transfer with nothing queued is parked until data arrives), OUT
// transfers accepted at once unless told to hold them. It records what it
// saw and on which thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usb/usb_device.h"
#include "platform/usb/usb_urb.h"

namespace vx::usb {

class ScriptedUsbDevice : public UsbDevice {
public:
    struct Endpoint {
        std::uint8_t address;
        std::uint8_t type;  // 2 bulk, 3 interrupt
        std::uint16_t maxPacket;
    };

    // The adapter's pipe layout by default.
    explicit ScriptedUsbDevice(std::vector<Endpoint> endpoints = {{0x01, 2, 512},
                                                                  {0x82, 2, 512},
                                                                  {0x83, 3, 64},
                                                                  {0x04, 3, 64}}) {
        device = {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 0x34, 0x12, 0x78, 0x56,
                  0x14, 0x43, 1, 2, 3, 1};
        std::size_t total = 9 + 9 + 7 * endpoints.size();
        configuration = {9, 2, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
                         1, 1, 0, 0x80, 0xFA};
        configuration.insert(configuration.end(),
                             {9, 4, 0, 0, static_cast<std::uint8_t>(endpoints.size()), 0xFF, 0xFF,
                              0xFF, 0});
        for (const Endpoint& e : endpoints)
            configuration.insert(configuration.end(),
                                 {7, 5, e.address, e.type, static_cast<std::uint8_t>(e.maxPacket),
                                  static_cast<std::uint8_t>(e.maxPacket >> 8),
                                  static_cast<std::uint8_t>(e.type == 3 ? 1 : 0)});
    }

    // ---- script -------------------------------------------------------------
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> configuration;
    std::function<ControlResult(const SetupPacket&, std::span<std::uint8_t>)> vendor;
    bool holdOut = false;  // park OUT transfers instead of accepting them
    int holdOnly = -1;     // with holdOut: park only this endpoint's (-1: every one)

    // Queues IN data for `endpoint`; a parked transfer takes it at once.
    void push(std::uint8_t endpoint, std::vector<std::uint8_t> data) {
        std::unique_lock<std::mutex> g(mutex_);
        queued_[endpoint].push_back(std::move(data));
        serve(g, endpoint);
    }
    // Completes the oldest live parked transfer of `endpoint` with `status`.
    bool fail(std::uint8_t endpoint, NTSTATUS status) {
        std::unique_lock<std::mutex> g(mutex_);
        while (!parked_[endpoint].empty()) {
            TransferRef t = parked_[endpoint].front();
            parked_[endpoint].pop_front();
            g.unlock();
            if (t->complete(status)) return true;
            g.lock();
        }
        return false;
    }
    std::size_t parked(std::uint8_t endpoint) {
        std::lock_guard<std::mutex> g(mutex_);
        std::size_t n = 0;
        for (auto& t : parked_[endpoint]) n += t->pending() ? 1 : 0;
        return n;
    }

    // ---- what it saw -------------------------------------------------------------
    std::vector<SetupPacket> setups() {
        std::lock_guard<std::mutex> g(mutex_);
        return setups_;
    }
    std::vector<std::vector<std::uint8_t>> outs() {
        std::lock_guard<std::mutex> g(mutex_);
        return outs_;
    }
    int transfers() {
        std::lock_guard<std::mutex> g(mutex_);
        return transfers_;
    }
    std::vector<std::uint8_t> aborts() {
        std::lock_guard<std::mutex> g(mutex_);
        return aborts_;
    }
    std::vector<std::thread::id> callThreads() {
        std::lock_guard<std::mutex> g(mutex_);
        return threads_;
    }
    bool wasRemoved() {
        std::lock_guard<std::mutex> g(mutex_);
        return removed_;
    }

    // ---- UsbDevice ------------------------------------------------------------------
    ControlResult control(const SetupPacket& setup, std::span<std::uint8_t> data) override {
        std::function<ControlResult(const SetupPacket&, std::span<std::uint8_t>)> handler;
        {
            std::lock_guard<std::mutex> g(mutex_);
            setups_.push_back(setup);
            threads_.push_back(std::this_thread::get_id());
            handler = vendor;
        }
        if ((setup.requestType & 0x60) == kRequestTypeVendor)
            return handler ? handler(setup, data) : ControlResult{STATUS_UNSUCCESSFUL, 0};
        if (setup.request == kRequestGetDescriptor) {
            const std::vector<std::uint8_t>* d = nullptr;
            if ((setup.value >> 8) == USB_DEVICE_DESCRIPTOR_TYPE) d = &device;
            if ((setup.value >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE) d = &configuration;
            if (!d) return {STATUS_UNSUCCESSFUL, 0};
            std::size_t n = std::min(d->size(), data.size());
            std::copy(d->begin(), d->begin() + static_cast<std::ptrdiff_t>(n), data.begin());
            return {STATUS_SUCCESS, n};
        }
        return {STATUS_SUCCESS, 0};  // SET_CONFIGURATION, CLEAR_FEATURE
    }

    void transfer(TransferRef t) override {
        std::unique_lock<std::mutex> g(mutex_);
        ++transfers_;
        threads_.push_back(std::this_thread::get_id());
        if (!t->in() && !(holdOut && (holdOnly < 0 || holdOnly == t->endpoint()))) {
            outs_.emplace_back(t->outData().begin(), t->outData().end());
            g.unlock();
            t->complete(STATUS_SUCCESS);
            return;
        }
        std::uint8_t endpoint = t->endpoint();
        parked_[endpoint].push_back(std::move(t));
        serve(g, endpoint);
    }

    void abort(std::uint8_t endpoint) override {
        std::lock_guard<std::mutex> g(mutex_);
        aborts_.push_back(endpoint);
        parked_.erase(endpoint);
    }

    void removed() override {
        std::lock_guard<std::mutex> g(mutex_);
        removed_ = true;
    }

private:
    // Hands queued data to parked IN transfers of `endpoint`. Releases the
    // lock around complete(); returns with it held.
    void serve(std::unique_lock<std::mutex>& g, std::uint8_t endpoint) {
        for (;;) {
            // Looked up anew each time: abort() may drop the queue meanwhile.
            auto& parked = parked_[endpoint];
            auto& queued = queued_[endpoint];
            if (parked.empty() || queued.empty()) return;
            TransferRef t = parked.front();
            parked.pop_front();
            std::vector<std::uint8_t> data = std::move(queued.front());
            queued.pop_front();
            g.unlock();
            bool taken = t->complete(STATUS_SUCCESS, data);
            g.lock();
            if (!taken) queued_[endpoint].push_front(std::move(data));
        }
    }

    std::mutex mutex_;
    std::map<std::uint8_t, std::deque<TransferRef>> parked_;
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> queued_;
    std::vector<SetupPacket> setups_;
    std::vector<std::vector<std::uint8_t>> outs_;
    std::vector<std::uint8_t> aborts_;
    std::vector<std::thread::id> threads_;
    int transfers_ = 0;
    bool removed_ = false;
};

}  // namespace vx::usb
