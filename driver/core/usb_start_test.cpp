// Tests of the USB device start and the firmware download against the
// simulated adapter: the vendor requests of each boot-code case, chunking,
// the write status, the firmware files, the descriptor reads and checks,
// the StartFailed path and the firmware reload.
#include "driver/core/usb_start.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "driver/core/firmware_download.h"
#include "driver/core/usb_transport_test_support.h"
#include "sim/device/sim_adapter.h"

namespace {

#include "driver/core/firmware_images.inc"

using transport_test::ScriptedAdapter;
using transport_test::TransportRig;
using vx::sim::SimAdapter;
using vx::sim::TraceKind;

// A vendor or descriptor request as the device saw it.
using Request = std::tuple<int, int, int>;  // bRequest, wValue, wLength

// Starts the driver's USB layer against a simulated or scripted device and checks the requests the
// device received, in order, together with the state left in the adapter context. The device's
// trace is the main evidence: it is filtered down to tuples and compared with whole expected
// sequences, so an extra, missing or reordered request fails a test. Faults, registry values and
// files that should affect the start are set up before start() is called. Tests that look at a
// later step clear the trace first.
std::vector<Request> Requests(SimAdapter& device, std::initializer_list<int> kinds) {
    std::vector<Request> seen;
    for (const vx::sim::TraceEntry& e : device.trace(TraceKind::Control))
        for (int kind : kinds)
            if (static_cast<int>(e.address) == kind)
                seen.emplace_back(e.address, e.value, e.extra);
    return seen;
}

// Keeps the three firmware requests: 0x30 writes a chunk, 0x31 reads the one-byte write status,
// 0x32 reads memory back.
std::vector<Request> Firmware(SimAdapter& device) { return Requests(device, {0x30, 0x31, 0x32}); }

// An image in the device's format: magic, kind, length in words, then
// filler, the last word making the 16-bit word sum 0.
std::vector<std::uint8_t> Image(std::uint16_t kind, std::size_t bytes) {
    // `bytes` must be even and at least 8 to hold the four header words. For kind 5 and 64 bytes
    // there are 32 words: the header and 27 fillers add up to 0x43F7 in 16 bits, so the last word
    // becomes 0xBC09 and the whole sum 0.
    std::vector<std::uint16_t> words(bytes / 2, 0x1234);
    words[0] = 0x5856;
    words[1] = kind;
    words[2] = static_cast<std::uint16_t>(words.size());
    words[3] = 0;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) sum = static_cast<std::uint16_t>(sum + words[i]);
    words.back() = static_cast<std::uint16_t>(0 - sum);
    std::vector<std::uint8_t> out;
    for (std::uint16_t w : words) out.insert(out.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
    return out;
}

// Members are built in declaration order, so `device` must stay ahead of `t`, which takes it. The
// rig does not start the driver, which leaves room to inject faults or write files first.
struct SimRig {
    explicit SimRig(vx::sim::DeviceProfile profile = {})
        : device(std::make_shared<SimAdapter>(profile)), t(device) {}
    std::shared_ptr<SimAdapter> device;
    TransportRig t;
    AdapterContext* a() { return t.adapter.get(); }
};

// The image has 5120 bytes and goes out as 4096 plus 1024. Addresses count 16-bit words, so the
// second chunk lies 2048 further on, not 4096.
const Request kMainImage[] = {{0x30, 0xEE00, 4096}, {0x30, 0xEE00 + 2048, 1024}, {0x31, 0, 1}};

// Lists the requests of a boot-code update followed by the main image. From 0xF817 the 252 bytes
// read are 126 words and end at 0xF895, where the 3720-byte piece begins. They start 23 words, or
// 46 bytes, into the block at 0xF800, and 46 + 252 gives the 298 bytes written back. No status
// read follows that write.
std::vector<Request> BootUpdate(bool piece1, int configFrom) {
    std::vector<Request> r;
    if (piece1) r.emplace_back(0x30, 0xEC00, 1024);
    r.insert(r.end(), {{0x30, 0xEE00, 3584}, {0x31, 0, 1}, {0x30, 0xF895, 3720}, {0x31, 0, 1}});
    // 252 bytes: four reads of 60 and one of 12, 30 words apart.
    for (int i = 0; i < 5; ++i) r.emplace_back(0x32, configFrom + 30 * i, i < 4 ? 60 : 12);
    r.emplace_back(0x30, 0xF800, 298);
    r.insert(r.end(), std::begin(kMainImage), std::end(kMainImage));
    return r;
}

TEST(UsbStart, FirmwareDownloadFollowsTheDevicesBootCodeVersion) {
    struct Case {
        std::uint16_t bcd;
        std::vector<Request> expect;
    };
    // A device that already has the built-in version gets the main image alone. 0x4313 skips the
    // first piece, 0x4312 needs it, and 0x0101 also has its 252 bytes read from 0xF800 instead of
    // 0xF817.
    const Case cases[] = {
        {kBuiltinBootVersion, {std::begin(kMainImage), std::end(kMainImage)}},
        {0x4313, BootUpdate(false, 0xF817)},
        {0x4312, BootUpdate(true, 0xF817)},
        {0x0101, BootUpdate(true, 0xF800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bcd);
        vx::sim::DeviceProfile profile;
        profile.bcdDevice = c.bcd;
        SimRig r(profile);
        ASSERT_EQ(r.t.start(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Firmware(*r.device), c.expect);
        EXPECT_TRUE(r.device->firmwareRunning());
        EXPECT_EQ(r.a()->StartFailed, 0);
        EXPECT_EQ(r.a()->InterruptPipeRunning, 1);
        // The boot block written back carries the built-in version.
        if (c.bcd != kBuiltinBootVersion) {
            EXPECT_EQ(r.device->word(0xF800 + 55), kBuiltinBootVersion);
        }
        // The firmware answers register reads through the driver.
        ULONG base = 0;
        EXPECT_EQ(Hw_ReadRegisterRetry(r.a(), kFirmwareBaseWord, &base, FALSE), TRUE);
        // Only the low 16 bits of the value read hold the base, so the rest is masked off.
        EXPECT_EQ(base & 0xFFFF, r.device->firmwareRegisterBase());
        EXPECT_TRUE(r.device->violations().empty());
        r.t.finish();
    }
}

TEST(UsbStart, RefusedWriteStatusFailsTheStartWithErrorLogEntry22) {
    SimRig r;
    // Without a count the fault is not limited to one status read, unlike the one-shot form used
    // in the vendor write test.
    r.device->injectFault("confirm_bad");
    EXPECT_EQ(r.t.start(), NDIS_STATUS_FAILURE);
    // The driver's entries (the host's test miniport writes one of its own).
    std::vector<vx::ndis::ErrorLogEntry> log;
    for (const auto& e : r.t.errorLog())
        if (e.values.size() == 4 && e.values[2] == static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(r.a())))
            log.push_back(e);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
    EXPECT_EQ(log[0].values,
              (std::vector<ULONG>{22, 0, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(r.a())), 0}));
    r.t.finish();
}

TEST(UsbStart, VendorWriteChunksAndConfirmation) {
    SimRig r;
    ASSERT_EQ(r.t.start(), NDIS_STATUS_SUCCESS);
    // 9000 bytes split into 4096, 4096 and 808. Each full chunk moves the word address on by
    // 0x800, from 0x2000 to 0x2800 and 0x3000.
    const std::vector<std::uint8_t> data(9000, 0x5A);
    struct Case {
        const char* name;
        UCHAR confirm;
        int failedChunks;  // the next n default-pipe requests fail
        UCHAR expect;
        std::vector<Request> requests;
    };
    const Case cases[] = {
        {"three chunks, confirmed", TRUE, 0, TRUE,
         {{0x30, 0x2000, 4096}, {0x30, 0x2800, 4096}, {0x30, 0x3000, 808}, {0x31, 0, 1}}},
        {"without confirmation", FALSE, 0, TRUE,
         {{0x30, 0x2000, 4096}, {0x30, 0x2800, 4096}, {0x30, 0x3000, 808}}},
        // A failed chunk ends the write and fails it, asked status or not.
        {"failed chunk, confirmed", TRUE, 1, FALSE, {{0x31, 0, 1}}},
        {"failed chunk, unconfirmed", FALSE, 1, FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.device->clearTrace();
        // The fault completes the request on the bus, before the device sees it, so the failed
        // chunk leaves no 0x30 in the trace. With confirmation on, the status read is still sent,
        // and its good answer must not hide the failed chunk.
        if (c.failedChunks)
            r.t.bus.injectFault(vx::usb::kDefaultPipe,
                                vx::usb::PipeFault::completeWith(STATUS_UNSUCCESSFUL, c.failedChunks));
        EXPECT_EQ(Usb_VendorWrite(r.a(), data.data(), static_cast<ULONG>(data.size()), 0x2000, c.confirm),
                  c.expect);
        EXPECT_EQ(Firmware(*r.device), c.requests);
    }
    // Status bit 7 fails the write; the other bits do not.
    r.device->injectFault("confirm_bad", 1);
    // The fault lasts for one status read: the first write fails and the same write repeated
    // succeeds.
    EXPECT_EQ(Usb_VendorWrite(r.a(), data.data(), 16, 0x2000, TRUE), FALSE);
    EXPECT_EQ(Usb_VendorWrite(r.a(), data.data(), 16, 0x2000, TRUE), TRUE);
    // Reads: 60 bytes per request, none for length 0.
    r.device->clearTrace();
    std::vector<UCHAR> buffer(130, 0);
    // 130 bytes take reads of 60, 60 and 10, each 30 words (0x1E) after the last. The 0x5A comes
    // from the writes above, and a length of 0 succeeds without any request.
    EXPECT_EQ(Usb_VendorRead(r.a(), buffer.data(), 130, 0x2000), TRUE);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(Usb_VendorRead(r.a(), buffer.data(), 0, 0x2000), TRUE);
    EXPECT_EQ(Firmware(*r.device),
              (std::vector<Request>{{0x32, 0x2000, 60}, {0x32, 0x201E, 60}, {0x32, 0x203C, 10}}));
    r.t.finish();
}

TEST(UsbStart, FirmwareFilesComeOnlyFromTheFirmwareDirectoryAndMustFit) {
    std::vector<std::uint8_t> image1(std::begin(kBuiltinMainImage1), std::end(kBuiltinMainImage1));
    const std::string longName(81, 'f');
    struct Case {
        const char* name;
        std::string registryName;  // empty: no FirmwareName value
        std::string fileName;
        std::vector<std::uint8_t> file;
        std::uint16_t variant;     // of the image that runs
    };
    // Variant 1 shows that the file was used, variant 0 that the driver fell back to its built-in
    // image. In the path case the file does exist as "alt.img", so it is the name that gets
    // refused; the long name has 81 characters, one over the limit.
    const Case cases[] = {
        {"no FirmwareName", "", "", {}, 0},
        {"file of 5120 bytes", "alt.img", "alt.img", image1, 1},
        {"file of another size", "alt.img", "alt.img", {image1.begin(), image1.end() - 2}, 0},
        {"missing file", "alt.img", "", {}, 0},
        {"name with a path", "..\\alt.img", "alt.img", image1, 0},
        {"name longer than 80 characters", longName, longName, image1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig r;
        if (!c.registryName.empty()) r.t.setRegistryText("FirmwareName", c.registryName);
        if (!c.fileName.empty()) r.t.writeFile(c.fileName, c.file);
        ASSERT_EQ(r.t.start(), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(r.device->firmwareRunning());
        // The main image is loaded at 0xEE00, so this is its fourth word, which differs between
        // the two images.
        EXPECT_EQ(r.device->word(0xEE03), c.variant);
        r.t.finish();
    }
    // The extension image is written when it fits its area, else left out;
    // either way the start goes on.
    for (std::size_t size : {std::size_t{64}, std::size_t{8192}, std::size_t{8194}}) {
        SCOPED_TRACE(size);
        SimRig r;
        r.t.writeFile("KM70Uext.bin", Image(5, size));
        ASSERT_EQ(r.t.start(), NDIS_STATUS_SUCCESS);
        auto seen = Firmware(*r.device);
        // The extension goes out before the main image, so it must be the first firmware request
        // if it was written at all.
        bool written = !seen.empty() && std::get<1>(seen[0]) == 0x1000;
        EXPECT_EQ(written, size <= 8192);
        EXPECT_TRUE(r.device->violations().empty());
        r.t.finish();
    }
}

TEST(UsbStart, LongConfigurationDescriptorIsReadAgainWithItsLength) {
    vx::sim::DeviceProfile profile;
    profile.configPadding = 1500;
    SimRig r(profile);
    ASSERT_EQ(r.t.start(), NDIS_STATUS_SUCCESS);
    std::vector<Request> config;
    for (const Request& q : Requests(*r.device, {6}))
        if (std::get<1>(q) == 0x0200) config.push_back(q);
    EXPECT_EQ(config, (std::vector<Request>{{6, 0x0200, 1033}, {6, 0x0200, 1500}}));
    EXPECT_EQ(r.a()->StartFailed, 0);
    r.t.finish();
}

TEST(UsbStart, UnusableConfigurationLeavesTheAdapterRunningWithoutHardware) {
    using Endpoint = vx::usb::ScriptedUsbDevice::Endpoint;
    struct Case {
        const char* name;
        std::shared_ptr<vx::usb::UsbDevice> device;
    };
    auto simSelectFails = std::make_shared<SimAdapter>(vx::sim::DeviceProfile{});
    simSelectFails->injectFault("select_fails");
    // The first case sends the selection and has it refused by the device. The others offer
    // descriptors that fail the checks: too few endpoints, a wrong direction (0x03 is OUT, 0x83
    // would be IN), or the right endpoints in the wrong order.
    const Case cases[] = {
        {"selection refused", simSelectFails},
        {"three pipes", std::make_shared<ScriptedAdapter>(
                            std::vector<Endpoint>{{0x01, 2, 512}, {0x82, 2, 512}, {0x83, 3, 64}})},
        {"interrupt pipe out instead of in",
         std::make_shared<ScriptedAdapter>(
             std::vector<Endpoint>{{0x01, 2, 512}, {0x82, 2, 512}, {0x03, 3, 64}, {0x04, 3, 64}})},
        {"bulk pipes swapped",
         std::make_shared<ScriptedAdapter>(
             std::vector<Endpoint>{{0x82, 2, 512}, {0x01, 2, 512}, {0x83, 3, 64}, {0x04, 3, 64}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransportRig t(c.device);
        ASSERT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        AdapterContext* a = t.adapter.get();
        EXPECT_EQ(a->StartFailed, 1);
        EXPECT_EQ(a->InterruptPipeRunning, 0);
        EXPECT_EQ(a->InterfaceInformation, nullptr);
        EXPECT_EQ(t.bus.irpsAllocated(), 0);
        // Every register access is skipped.
        a->RegisterAccessEnabled = 1;
        ULONG value = 0xCAFE;
        EXPECT_EQ(Hw_WriteRegister(a, 0x510, 0), TRUE);
        Hw_ReadRegister(a, 0x510, &value);
        // A skipped read leaves the caller's variable alone, so the marker value survives, while a
        // skipped write still reports TRUE.
        EXPECT_EQ(value, 0xCAFEu);
        t.finish();
    }
}

TEST(UsbStart, FirmwareReloadRunsOnceWithTheGateClosed) {
    {
        SimRig r;
        ASSERT_EQ(r.t.start(), NDIS_STATUS_SUCCESS);
        AdapterContext* a = r.a();
        USHORT frb = r.device->firmwareRegisterBase();
        // The reload addresses firmware variables relative to this base, so the test supplies the
        // one the running firmware uses.
        a->FirmwareRegisterBase = frb;
        r.device->clearTrace();
        EXPECT_EQ(Usb_ReloadFirmware(a), TRUE);
        // Firmware variable 4 is set to 1 before the image goes out.
        bool variableSet = false;
        for (const vx::sim::TraceEntry& e : r.device->trace()) {
            // The search stops at the first control request, so a write of the variable after the
            // download has begun would not count.
            if (e.kind == TraceKind::Control) break;
            if (e.kind == TraceKind::WordWrite && e.address == frb + 4u && e.value == 1) variableSet = true;
        }
        EXPECT_TRUE(variableSet);
        EXPECT_EQ(Firmware(*r.device),
                  (std::vector<Request>(std::begin(kMainImage), std::end(kMainImage))));
        EXPECT_EQ(a->FirmwareReloaded, 1);
        EXPECT_EQ(a->RegisterAccessEnabled, 1);
        EXPECT_EQ(a->TxDisabled, 1);
        // The base is compared with what the device reports after the reload, not with the value
        // saved before it.
        EXPECT_EQ(a->FirmwareRegisterBase, r.device->firmwareRegisterBase());
        // The second reload does nothing.
        r.device->clearTrace();
        EXPECT_EQ(Usb_ReloadFirmware(a), TRUE);
        EXPECT_TRUE(r.device->trace().empty());
        r.t.finish();
    }
    {
        // A refused image fails the reload and leaves the gate closed.
        SimRig f;
        ASSERT_EQ(f.t.start(), NDIS_STATUS_SUCCESS);
        // Injected after a good start, so that only the reload's download is refused.
        // FirmwareReloaded must stay 0 in that case.
        f.device->injectFault("confirm_bad");
        EXPECT_EQ(Usb_ReloadFirmware(f.a()), FALSE);
        EXPECT_EQ(f.a()->RegisterAccessEnabled, 0);
        EXPECT_EQ(f.a()->FirmwareReloaded, 0);
        f.t.finish();
    }
}

}  // namespace
