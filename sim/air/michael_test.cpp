// Michael against the IEEE 802.11 test vectors (each key is the previous
// vector's MIC), and the MSDU form against Michael over the header bytes
// laid out by hand.
#include "sim/air/michael.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::air {
namespace {

std::array<std::uint8_t, 8> hex8(const char* hex) {
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    return out;
}

struct MichaelVector {
    const char* key;
    const char* message;
    const char* mic;
};

TEST(Michael, IeeeTestVectors) {
    const MichaelVector vectors[] = {
        {"0000000000000000", "", "82925c1ca1d130b8"},
        {"82925c1ca1d130b8", "M", "434721ca40639b3f"},
        {"434721ca40639b3f", "Mi", "e8f9becae97e5d29"},
        {"e8f9becae97e5d29", "Mic", "90038fc6cf13c1db"},
        {"90038fc6cf13c1db", "Mich", "d55e100510128986"},
        {"d55e100510128986", "Michael", "0a942b124ecaa546"},
    };
    for (const MichaelVector& v : vectors) {
        const std::string m = v.message;
        const std::array<std::uint8_t, 8> key = hex8(v.key);
        EXPECT_EQ(michael(key, std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size())), hex8(v.mic))
            << "message \"" << m << "\"";
    }
}

TEST(Michael, MsduFormCoversDaSaPriorityAndPadding) {
    const std::array<std::uint8_t, 8> key = hex8("d55e100510128986");
    const Mac da{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Mac sa{0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
    // Payload lengths 0..8 put the 0x5A byte at every place in a word.
    for (std::size_t len = 0; len <= 8; ++len) {
        std::vector<std::uint8_t> payload(len);
        for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<std::uint8_t>(0xA0 + i);
        for (std::uint8_t priority : {0, 5}) {
            std::vector<std::uint8_t> message(da.begin(), da.end());
            message.insert(message.end(), sa.begin(), sa.end());
            message.insert(message.end(), {priority, 0, 0, 0});
            message.insert(message.end(), payload.begin(), payload.end());
            EXPECT_EQ(michaelMic(key, da, sa, priority, payload), michael(key, message))
                << "payload length " << len << " priority " << int(priority);
        }
    }
    // DA and SA are not interchangeable.
    EXPECT_NE(michaelMic(key, da, sa, 0, {}), michaelMic(key, sa, da, 0, {}));
}

}  // namespace
}  // namespace vx::air
