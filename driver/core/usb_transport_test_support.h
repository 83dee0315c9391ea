// Test support for the USB transport: a machine in virtual time with the
// NDIS host and a USB device plugged in, an adapter record started with
// Usb_StartDevice as MiniportInitialize starts it, and a scripted adapter
// device that answers register reads from a word map and lets a test
// withhold, delay or falsify answers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/command_pipe.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_start.h"
#include "driver/core/usb_sync.h"
#include "platform/ndis/ndis_rig_test.h"
#include "platform/registry/registry_store.h"
#include "platform/usb/scripted_usb_device.h"
#include "platform/usb/usb_bus.h"

namespace transport_test {

constexpr std::uint8_t kCommandEndpoint = 0x04;
constexpr std::uint8_t kInterruptEndpoint = 0x83;

inline std::uint16_t Word(const std::vector<std::uint8_t>& b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// A command as (address, value) pairs of a CMD_WRITE_REGISTERS.
using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
inline Pairs WritePairs(const std::vector<std::uint8_t>& command) {
    Pairs pairs;
    for (std::size_t at = 2; at + 4 <= command.size(); at += 4)
        pairs.emplace_back(Word(command, at), Word(command, at + 2));
    return pairs;
}
inline std::vector<std::uint16_t> ReadAddresses(const std::vector<std::uint8_t>& command) {
    std::vector<std::uint16_t> addresses;
    for (std::size_t at = 2; at + 2 <= command.size(); at += 2) addresses.push_back(Word(command, at));
    return addresses;
}

// The adapter as a scripted device: vendor requests accepted (status byte
// `writeStatus`), device memory reads give zeros, command writes go into a
// word map and reads are answered from it, one report per read.
class ScriptedAdapter : public vx::usb::ScriptedUsbDevice {
public:
    enum class Answer { Normal, None, Empty, Wrong };

    ScriptedAdapter(std::vector<Endpoint> endpoints = {{0x01, 2, 512},
                                                       {0x82, 2, 512},
                                                       {0x83, 3, 64},
                                                       {0x04, 3, 64}})
        : ScriptedUsbDevice(std::move(endpoints)) {
        vendor = [this](const vx::usb::SetupPacket& setup, std::span<std::uint8_t> data) {
            if (setup.request == 0x31 && !data.empty()) data[0] = writeStatus;
            if (setup.request == 0x32) std::fill(data.begin(), data.end(), 0);
            return vx::usb::ControlResult{STATUS_SUCCESS, data.size()};
        };
    }

    std::uint8_t writeStatus = 0;
    // How the next reads are answered (Normal once the list is used up).
    std::vector<Answer> answers;

    void setWord(std::uint16_t address, std::uint16_t value) {
        std::lock_guard<std::mutex> g(m_);
        words_[address] = value;
    }
    std::uint16_t word(std::uint16_t address) {
        std::lock_guard<std::mutex> g(m_);
        return words_[address];
    }
    // Every command transfer the device saw, in order (also held ones).
    std::vector<std::vector<std::uint8_t>> commands() {
        std::lock_guard<std::mutex> g(m_);
        return commands_;
    }
    void clearCommands() {
        std::lock_guard<std::mutex> g(m_);
        commands_.clear();
    }
    // The report the last read would have had (for delivering it late).
    std::vector<std::uint8_t> lastAnswer() {
        std::lock_guard<std::mutex> g(m_);
        return lastAnswer_;
    }
    // An interrupt report now.
    void report(std::vector<std::uint8_t> bytes) { push(kInterruptEndpoint, std::move(bytes)); }

    void transfer(vx::usb::TransferRef t) override {
        if (t->in() || t->endpoint() != kCommandEndpoint) {
            ScriptedUsbDevice::transfer(std::move(t));
            return;
        }
        std::vector<std::uint8_t> bytes(t->outData().begin(), t->outData().end());
        std::vector<std::uint8_t> answer;
        {
            std::lock_guard<std::mutex> g(m_);
            commands_.push_back(bytes);
            if (bytes.size() >= 2 && Word(bytes, 0) == CMD_WRITE_REGISTERS) {
                for (auto [a, v] : WritePairs(bytes)) words_[a] = v;
            } else if (bytes.size() >= 2 && Word(bytes, 0) == CMD_READ_REGISTERS) {
                Answer how = Answer::Normal;
                if (!answers.empty()) {
                    how = answers.front();
                    answers.erase(answers.begin());
                }
                std::vector<std::uint8_t> full = {1, 0x90};
                for (std::uint16_t a : ReadAddresses(bytes)) {
                    std::uint16_t shown = how == Answer::Wrong ? static_cast<std::uint16_t>(a ^ 0x100) : a;
                    std::uint16_t v = words_[a];
                    full.insert(full.end(), {static_cast<std::uint8_t>(shown), static_cast<std::uint8_t>(shown >> 8),
                                             static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
                }
                lastAnswer_ = full;
                if (how == Answer::Normal || how == Answer::Wrong) answer = full;
                if (how == Answer::Empty) answer = {1, 0x90};
            }
        }
        ScriptedUsbDevice::transfer(std::move(t));
        if (!answer.empty()) report(std::move(answer));
    }

private:
    std::mutex m_;
    std::map<std::uint16_t, std::uint16_t> words_;
    std::vector<std::vector<std::uint8_t>> commands_;
    std::vector<std::uint8_t> lastAnswer_;
};

// A machine with the NDIS host (its test miniport supplies the adapter
// handle and configuration context MiniportInitialize would get), a device
// on the USB bus and an adapter record for the driver's USB layer.
class TransportRig {
public:
    explicit TransportRig(std::shared_ptr<vx::usb::UsbDevice> device) : device_(std::move(device)) {
        firmwareDir_ = std::filesystem::temp_directory_path() /
                       ("vx-drvusb-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(firmwareDir_);
        rig.host.setFirmwareDirectory(firmwareDir_);
        bus.attach(device_);
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        adapter = std::make_unique<AdapterContext>();
        std::memset(adapter.get(), 0, sizeof(AdapterContext));
        adapter->MiniportAdapterHandle = rig.adapterHandle;
        adapter->WrapperConfigurationContext = rig.configContext;
        adapter->NextDeviceObject = bus.deviceObject();
        adapter->MacRegisterBase = kMacRegisterBase;
    }
    ~TransportRig() {
        finish();
        std::error_code ec;
        std::filesystem::remove_all(firmwareDir_, ec);
    }

    testminiport::Rig rig;
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(rig.m);
    std::unique_ptr<AdapterContext> adapter;

    void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(firmwareDir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void setRegistryText(const std::string& name, const std::string& text) {
        const std::string key = rig.host.adapterKeyPath();
        rig.host.registry().createKey(key);
        rig.host.registry().setValue(key, name, vx::reg::Value::string(text));
    }

    // Usb_StartDevice; with a running interrupt pipe the register gate is
    // opened as hardware initialisation would.
    NDIS_STATUS start() {
        NDIS_STATUS status = Usb_StartDevice(adapter.get());
        if (status == NDIS_STATUS_SUCCESS && !adapter->StartFailed) adapter->RegisterAccessEnabled = 1;
        return status;
    }
    // What Drv_FreeAdapter does for the USB layer, then the host's halt with
    // its leak check.
    void finish() {
        if (finished_) return;
        finished_ = true;
        if (adapter->CommandPipeEvent.Magic != 0) {
            Usb_StopInterruptPipe(adapter.get());
            Usb_ReleaseDescriptors(adapter.get());
        }
        vx::ndis::HaltReport report = rig.host.halt();
        EXPECT_EQ(report.leaks, 0);
        for (const std::string& line : report.details) ADD_FAILURE() << line;
        for (const std::string& failure : rig.m.failures()) ADD_FAILURE() << failure;
        EXPECT_EQ(bus.irpsAllocated(), 0);
    }
    std::vector<vx::ndis::ErrorLogEntry> errorLog() { return rig.host.errorLog(); }

private:
    std::shared_ptr<vx::usb::UsbDevice> device_;
    std::filesystem::path firmwareDir_;
    bool finished_ = false;
};

}  // namespace transport_test
