// PBKDF2-HMAC-SHA1 and the pass-phrase mapping: IEEE 802.11i annex H and
// RFC 6070 vectors, the length limits, random inputs against OpenSSL and
// wpa_passphrase as a second oracle for the pre-shared key.
#include "driver/crypto/pbkdf2.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/crypto/crypto_status.h"
#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromText;
using crypto_test::toHex;

// Checks the PBKDF2 block function and the pass-phrase mapping against published vectors, OpenSSL
// and an external tool. psk() gives the mapping 40 bytes of room, because it writes two 20-byte
// blocks, and returns the first 32 as hex for the fixed vectors and the tool comparison. The limit
// tests fill the output with 0xEE beforehand so that a refused call can be seen to leave it
// untouched. The tool runs as a child process whose output is read through a pipe, and its test is
// skipped when no executable is found.
std::string psk(const std::string& passphrase, const std::string& ssid) {
    std::uint8_t out[40];
    EXPECT_EQ(wpaPassphraseToPsk(passphrase.c_str(), reinterpret_cast<const std::uint8_t*>(ssid.data()),
                                 ssid.size(), out),
              0);
    return toHex(out, 32);
}

TEST(Pbkdf2, Ieee80211iPassphraseVectors) {
    EXPECT_EQ(psk("password", "IEEE"), "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91");
    EXPECT_EQ(psk("ThisIsAPassword", "ThisIsASSID"),
              "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af");
    EXPECT_EQ(psk(std::string(32, 'a'), std::string(32, 'Z')),
              "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62");
}

TEST(Pbkdf2, Rfc6070WithinLimits) {
    struct Case {
        std::uint32_t iterations;
        const char* block;
    };
    // The iteration loop starts at 2, so a count of 1 returns U1 without entering it, 2 runs it
    // once and 4096 runs it 4095 times.
    const Case cases[] = {
        {1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {4096, "4b007901b765489abead49d926f721d065a429c1"},
    };
    const Bytes salt = fromText("salt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iterations);
        std::uint8_t out[20];
        ASSERT_EQ(pbkdf2Sha1Block("password", salt.data(), salt.size(), c.iterations, 1, out), kCryptoSuccess);
        EXPECT_EQ(toHex(out, 20), c.block);
    }
    // The 36-byte salt of RFC 6070's fifth case does not fit: refused, untouched.
    const Bytes longSalt = fromText("saltSALTsaltSALTsaltSALTsaltSALTsalt");
    std::uint8_t out[20];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(pbkdf2Sha1Block("passwordPASSWORDpassword", longSalt.data(), longSalt.size(), 4096, 1, out),
              kCryptoInvalidParameter);
    for (auto b : out) EXPECT_EQ(b, 0xEE);
}

TEST(Pbkdf2, PassphraseAndSsidLimits) {
    struct Case {
        std::size_t passphrase;
        std::size_t ssid;
        int result;
    };
    // 63/32 sits on both upper limits; 64/1 breaks only the pass-phrase limit and 8/33 only the
    // SSID limit. 0/0 is accepted, as empty inputs skip the copies into the pad and the salt
    // buffer.
    const Case cases[] = {{63, 32, 0}, {64, 1, -1}, {8, 33, -1}, {0, 0, 0}, {100, 5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.passphrase << "/" << c.ssid);
        const std::string passphrase(c.passphrase, 'p');
        const Bytes ssid(c.ssid, 's');
        // The mapping writes 40 bytes; the 41st is a guard that must still hold 0xEE after success
        // and refusal alike.
        std::uint8_t out[41];
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(wpaPassphraseToPsk(passphrase.c_str(), ssid.data(), ssid.size(), out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(toHex(out, 40), toHex(crypto_test::osslPbkdf2Sha1(passphrase, ssid, 4096, 40)));
        } else {
            for (int k = 0; k < 40; ++k) EXPECT_EQ(out[k], 0xEE);
        }
        EXPECT_EQ(out[40], 0xEE);
    }
}

TEST(Pbkdf2, RandomBlocksAgreeWithOpenSsl) {
    crypto_test::RandomBytes random(0xBDF2);
    for (int n = 0; n < 150; ++n) {
        // Pass-phrases past 64 bytes exercise the hashed HMAC key.
        const std::string passphrase = random.printable(random.range(0, 90));
        const Bytes salt = random.bytes(random.range(0, kPbkdf2MaxSalt));
        const auto iterations = std::uint32_t(random.range(1, 60));
        const auto blockIndex = std::uint32_t(random.range(1, 4));
        std::uint8_t out[20];
        ASSERT_EQ(pbkdf2Sha1Block(passphrase.c_str(), salt.data(), salt.size(), iterations, blockIndex, out),
                  kCryptoSuccess);
        // OpenSSL returns the blocks joined together: for blockIndex 3 it derives 60 bytes, and
        // bytes 40 to 59 are the block to compare.
        const Bytes expected = crypto_test::osslPbkdf2Sha1(passphrase, salt, int(iterations), 20 * blockIndex);
        EXPECT_EQ(toHex(out, 20), toHex(expected.data() + 20 * (blockIndex - 1), 20))
            << "passphrase " << passphrase.size() << " salt " << salt.size() << " c " << iterations << " i "
            << blockIndex;
    }
}

// Runs wpa_passphrase SSID PASSPHRASE and returns the psk= line's value.
std::string wpaPassphraseTool(const char* tool, const std::string& ssid, const std::string& passphrase) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe's write end, after which neither original
        // descriptor is needed.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // No shell is involved, so spaces, dollar signs and other special characters in the random
        // strings reach the tool unchanged.
        execl(tool, tool, ssid.c_str(), passphrase.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit keeps the child from flushing stdio buffers copied
        // from the parent or running its exit handlers.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never report end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    // The leading tab matters: the tool also prints the pass-phrase on a "#psk=" line, which this
    // pattern does not match.
    const auto at = output.find("\tpsk=");
    if (at == std::string::npos) return {};
    // Skips the tab and "psk=", 5 characters, and takes the 64 hex digits of the 32-byte key.
    return output.substr(at + 5, 64);
}

TEST(Pbkdf2, RandomPassphrasesAgreeWithWpaPassphrase) {
    // /usr/sbin first, then every directory of PATH.
    std::string tool;
    std::string dirs = "/usr/sbin:/sbin:";
    if (const char* path = std::getenv("PATH")) dirs += path;
    for (std::size_t at = 0; tool.empty() && at <= dirs.size();) {
        // For the last entry find returns npos, which min cuts to the string's end; at then moves
        // past the end and the loop stops. "/usr/sbin:/sbin:" gives 0 to 9, then 10 to 15.
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/wpa_passphrase";
        // end > at passes over empty entries, which would otherwise turn into a path in the root
        // directory.
        if (end > at && access(candidate.c_str(), X_OK) == 0) tool = candidate;
        at = end + 1;
    }
    if (tool.empty()) GTEST_SKIP() << "wpa_passphrase is not installed";
    crypto_test::RandomBytes random(0x3A55);
    for (int n = 0; n < 12; ++n) {
        // wpa_passphrase takes 8..63 characters; quotes in an SSID change its
        // output format, so the printable set is used without them.
        std::string passphrase = random.printable(random.range(8, 63));
        std::string ssid = random.printable(random.range(1, 32));
        // Each replacement is one character for one, so the SSID keeps its drawn length of 1 to
        // 32.
        for (auto& ch : ssid) {
            if (ch == '"' || ch == '\\') ch = 'q';
        }
        SCOPED_TRACE(testing::Message() << "ssid [" << ssid << "] passphrase [" << passphrase << "]");
        const std::string expected = wpaPassphraseTool(tool.c_str(), ssid, passphrase);
        // The helper returns an empty string when it finds no key line, so this ends the test
        // before a pointless comparison.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(psk(passphrase, ssid), expected);
    }
}

}  // namespace
}  // namespace vx
