// Test support for the radio control code: a started adapter record over
// the scripted adapter (register words, the configuration-image window),
// and decoders of what the device received: 32-bit register writes, serial
// RF words.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "driver/core/usb_transport_test_support.h"
#include "driver/phy/radio_control_lock.h"

namespace phy_test {

using transport_test::ScriptedAdapter;
using transport_test::TransportRig;
using transport_test::Word;

// One register write as the driver made it: the MAC register number and the
// value (a batch pair carries only the low 16 bits).
struct RegWrite {
    ULONG reg;
    ULONG value;
    bool operator==(const RegWrite&) const = default;
};

class PhyRig {
public:
    std::shared_ptr<ScriptedAdapter> device = std::make_shared<ScriptedAdapter>();
    TransportRig t{device};
    AdapterContext* a = nullptr;

    PhyRig() {
        EXPECT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        a = t.adapter.get();
        Rf_InitializeRadioControl(a);
    }

    // A MAC register as the device answers reads of it.
    void setRegister(ULONG reg, ULONG value) {
        device->setWord(static_cast<std::uint16_t>(kMacRegisterBase + reg), static_cast<std::uint16_t>(value));
        device->setWord(static_cast<std::uint16_t>(kMacRegisterBase + reg + 2),
                        static_cast<std::uint16_t>(value >> 16));
    }
    // A byte of the configuration image at register address 0x900 + offset.
    void setImageByte(ULONG address, std::uint8_t value) {
        ULONG offset = address - 0x900;
        auto word = static_cast<std::uint16_t>(kConfigImageWord + offset / 2);
        std::uint16_t w = device->word(word);
        if (offset % 2 == 0) w = static_cast<std::uint16_t>((w & 0xFF00) | value);
        else w = static_cast<std::uint16_t>((w & 0x00FF) | (value << 8));
        device->setWord(word, w);
    }
    void setImageWord(ULONG address, ULONG value) {
        for (ULONG i = 0; i < 4; ++i) setImageByte(address + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void clear() { device->clearCommands(); }

    // Register writes in order, the 0x680 bracket left out.
    std::vector<RegWrite> writes() {
        std::vector<RegWrite> out;
        for (const auto& c : device->commands()) {
            if (c.size() < 2 || Word(c, 0) != CMD_WRITE_REGISTERS) continue;
            std::map<ULONG, ULONG> high;
            for (auto [addr, value] : transport_test::WritePairs(c)) {
                if (addr < kMacRegisterBase || addr >= kMacRegisterBase + 0x1000) continue;
                ULONG reg = addr - kMacRegisterBase;
                if (reg % 4 == 2) {
                    high[reg - 2] = value;
                    continue;
                }
                ULONG v = value;
                if (auto it = high.find(reg); it != high.end()) {
                    v |= it->second << 16;
                    high.erase(it);
                }
                if (reg == kBracketRegister) continue;
                out.push_back({reg, v});
            }
        }
        return out;
    }
    // The writes of one register, in order.
    std::vector<ULONG> writesOf(ULONG reg) {
        std::vector<ULONG> out;
        for (const RegWrite& w : writes())
            if (w.reg == reg) out.push_back(w.value);
        return out;
    }
    // Serial RF words: the data bit of each bit word is bit 3, most
    // significant first.
    std::vector<ULONG> serialWords() {
        std::vector<ULONG> out;
        for (const auto& c : device->commands()) {
            if (c.size() < 6 || Word(c, 0) != CMD_RF_SERIAL) continue;
            std::uint16_t bits = Word(c, 4);
            ULONG value = 0;
            for (std::uint16_t i = 0; i < bits; ++i) value = (value << 1) | ((Word(c, 6 + 2 * i) >> 3) & 1);
            out.push_back(value);
        }
        return out;
    }
};

}  // namespace phy_test
