// The factory work done through the OIDs alone, on whole machines in
// virtual time: a machine's flash is erased and the shipped image
// programmed into it with the diagnostic extension commands, its checksum
// by OID equals the sum of the file's words computed here, and a second run
// with the same state directory answers the same checksum; one machine's
// sweep, set up by debug commands, is counted exactly by another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/adapter_context.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_engineering.h"
#include "driver/oid/oid_ext_diag.h"
#include "driver/oid/oid_request.h"
#include "lab/lab.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    // Writes in place, low byte first; the buffer must already reach at + 4.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// An extension record: length, code, u32 words, then `data`.
Bytes record(std::uint32_t code, std::vector<std::uint32_t> words, const Bytes& data = {}) {
    Bytes b(8 + 4 * words.size());
    put32(b, 4, code);
    for (std::size_t i = 0; i < words.size(); ++i) put32(b, 8 + 4 * i, words[i]);
    b.insert(b.end(), data.begin(), data.end());
    // A record without words or data would be 8 bytes long; it is padded with one zero word.
    if (b.size() < 12) b.resize(12, 0);
    // The length goes in last because it counts the header, words, data and padding: a 4096-byte
    // block with two words makes 8 + 8 + 4096 = 4112.
    put32(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
}

// One request by the driver's own dispatch, on the machine's thread.
NDIS_STATUS request(Machine& m, bool isSet, NDIS_OID oid, Bytes& buffer) {
    // Starts as a failure, so success can only come from the dispatch. The buffer serves both
    // ways: callers read answers back from the bytes they sent, while the done and needed counts
    // are dropped.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    test::onMachineThread(m, [&](AdapterContext* a) {
        ULONG done = 0, needed = 0;
        const ULONG length = static_cast<ULONG>(buffer.size());
        status = isSet ? Oid_ProcessSet(a, oid, buffer.data(), length, &done, &needed)
                       : Oid_ProcessQuery(a, oid, buffer.data(), length, &done, &needed);
    });
    return status;
}

Bytes shippedImage() {
    // A file that cannot be opened gives an empty image, which the size assertion at the start of
    // the flash test catches.
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/firmware/KM70U.img", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 32-bit sum of the image's little-endian words.
std::uint32_t imageSum(const Bytes& image) {
    std::uint32_t sum = 0;
    // Bytes 01 02 03 04 add 0x0201 + 0x0403 = 0x0604. An odd last byte is left out, matching the
    // word count of size / 2, and the sum wraps at 32 bits.
    for (std::size_t i = 0; i + 1 < image.size(); i += 2) sum += image[i] | (image[i + 1] << 8);
    return sum;
}

// Returns with the 500 ms run over but the machines still up, so requests can follow; the caller
// ends with halt().
std::unique_ptr<lab::Lab> bootLab(const std::string& text) {
    lab::LabSettings s;
    s.virtualTime = true;
    s.engineering = true;
    s.runFor = 500 * kNanosPerMilli;
    auto lab = std::make_unique<lab::Lab>(lab::parseScenarioText(text), s, [](std::string_view) {});
    lab->boot();
    lab->runUntilEnd();
    return lab;
}

std::uint32_t checksumByOid(Machine& m, std::uint32_t words) {
    // The record is 20 bytes: header, then words at 8, 12 and 16. The middle one is the count of
    // 16-bit words to sum, and the last leaves room for the answer read from offset 16.
    Bytes q = record(19, {0, words, 0});
    EXPECT_EQ(request(m, false, OID_EXT_DIAG, q), NDIS_STATUS_SUCCESS);
    return get32(q, 16);
}

TEST(EngineeringOidLab, FlashProgrammedByOidSumsAsTheFileAndOutlivesTheRun) {
    const Bytes image = shippedImage();
    ASSERT_GT(image.size(), 0x8000u);
    const std::uint32_t words = static_cast<std::uint32_t>(image.size() / 2);
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // string literal.
    char templ[] = "/tmp/vx-eng-flash-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(templ);
    const std::string scenario = R"({ "machines": [ { "name": "sta", "role": "station", "state_dir": ")" +
                                 (root / "sta").string() + R"(", "profile": { "flash": 2 } } ] })";
    {
        // This lab is destroyed at the end of the block, before the next one opens the same state
        // directory, so the second run can only know the image from what was kept there.
        auto lab = bootLab(scenario);
        Machine& m = *lab->machine(0).machine;
        Bytes erase = record(12, {1});
        ASSERT_EQ(request(m, true, OID_EXT_DIAG, erase), NDIS_STATUS_SUCCESS);
        // Erased flash reads as all ones, so each word adds 0xFFFF (two words would give 0x1FFFE).
        // This shows the old contents are gone before programming begins.
        EXPECT_EQ(checksumByOid(m, words), words * 0xFFFFu);
        // The file in blocks of 4 KiB at their byte offsets.
        constexpr std::size_t kBlock = 4096;
        for (std::size_t at = 0; at < image.size(); at += kBlock) {
            // The last block is shorter when the image is not a multiple of 4096 bytes.
            const std::size_t n = std::min(kBlock, image.size() - at);
            Bytes program = record(13, {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(n)},
                                   Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n)));
            ASSERT_EQ(request(m, true, OID_EXT_DIAG, program), NDIS_STATUS_SUCCESS) << at;
            // Offset 12 is the record's second word, the byte count, which must read n after the
            // call.
            ASSERT_EQ(get32(program, 12), n);
        }
        EXPECT_EQ(checksumByOid(m, words), imageSum(image));
        EXPECT_EQ(lab->halt(), 0);
    }
    {
        auto lab = bootLab(scenario);
        // Checked before anything is erased here, so the sum comes from the flash the first run
        // left.
        EXPECT_EQ(checksumByOid(*lab->machine(0).machine, words), imageSum(image));
        // The debug command's erase and its program from the file give the same sum.
        Bytes erase = record(0, {});
        put32(erase, 0, 0x8000 | 0xA1B);
        put32(erase, 4, 1);
        ASSERT_EQ(request(*lab->machine(0).machine, true, OID_ENG_DEBUG_COMMAND, erase), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(checksumByOid(*lab->machine(0).machine, words), words * 0xFFFFu);
        Bytes program(8, 0);
        put32(program, 0, 0x8000 | 0xA1C);
        ASSERT_EQ(request(*lab->machine(0).machine, true, OID_ENG_DEBUG_COMMAND, program), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(checksumByOid(*lab->machine(0).machine, words), imageSum(image));
        EXPECT_EQ(lab->halt(), 0);
    }
    std::filesystem::remove_all(root);
}

TEST(EngineeringOidLab, SweepSetByDebugCommandsIsCountedExactlyByAnotherMachine) {
    auto lab = bootLab(R"({ "machines": [
        { "name": "a", "role": "station", "profile": { "mac": "02:56:58:00:0c:01" } },
        { "name": "b", "role": "station", "profile": { "mac": "02:56:58:00:0c:02" } } ] })");
    Machine& ma = *lab->machine(0).machine;
    Machine& mb = *lab->machine(1).machine;
    AdapterContext* a = test::adapterOf(ma);
    AdapterContext* b = test::adapterOf(mb);
    auto sleep = [&](double s) { lab->clock().sleepFor(static_cast<Nanos>(s * kNanosPerSecond)); };
    auto waitFor = [&](auto done, double seconds) {
        // Checks every 10 ms of lab time, so 10.0 seconds allows 1000 steps.
        for (int i = 0; i < static_cast<int>(seconds * 100) && !done(); ++i) sleep(0.01);
        return done();
    };
    // Both stations must be done with their start-up scans first, since a scan changes channel and
    // would undo the tuning below.
    for (AdapterContext* x : {a, b})
        ASSERT_TRUE(waitFor([x] { return x->ScanRequestKind == 0 && !(x->MgmtRequestFlags & (RQ_SCAN | RQ_LIST_SCAN)); },
                            10.0));
    // Both held on channel 6 in test beacon mode, tuned by the settings OID.
    for (Machine* m : {&ma, &mb}) {
        test::onMachineThread(*m, [](AdapterContext* x) { x->OperatingMode = 3; });
        // Byte 4 carries the channel, as the CurrentChannel checks below confirm.
        Bytes tune = {0, 0, 0x03, 0xFC, 6, 0};
        ASSERT_EQ(request(*m, true, OID_ENG_CONFIG, tune), NDIS_STATUS_SUCCESS);
    }
    ASSERT_EQ(a->CurrentChannel, 6);
    ASSERT_EQ(b->CurrentChannel, 6);

    auto debug = [&](Machine& m, std::uint32_t command, std::uint32_t value) {
        Bytes d(8, 0);
        // A debug command is two plain words, the command number with bit 0x8000 set and then its
        // value, without the length field that record() writes.
        put32(d, 0, 0x8000 | command);
        put32(d, 4, value);
        return request(m, true, OID_ENG_DEBUG_COMMAND, d);
    };
    // The end is exclusive: lengths 100 to 259 are sent, which makes 160 frames.
    constexpr std::uint32_t kStart = 100, kEnd = 260;
    // The counting machine gets its command before the sender gets any, and the sender's start
    // length goes last, once its other settings are in place.
    ASSERT_EQ(debug(mb, 0x88B, 0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(debug(ma, 0x88C, kEnd), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(debug(ma, 0x88D, 0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(debug(ma, 0x88A, kStart), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return !(a->MgmtRequestFlags & RQ_TEST_SWEEP); }, 20.0));
    // The flag clears on the sending side; the pause gives the other machine time to take in the
    // last frames.
    sleep(0.2);
    // An exact match, so one lost or doubly counted frame fails the test.
    EXPECT_EQ(b->SweepGoodCount, kEnd - kStart);
    EXPECT_EQ(b->SweepBadCount, 0);
    EXPECT_EQ(b->SweepLastLength, kEnd - 1);
    EXPECT_EQ(lab->halt(), 0);
}

}  // namespace
}  // namespace vx
