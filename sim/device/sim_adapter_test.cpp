// Tests of the simulated adapter's USB shape, read through the stand-in bus
// as the driver reads it.
#include "sim/device/sim_adapter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/usb/usb_test_support.h"
#include "sim/device/usb_descriptors.h"

namespace vx::sim {
namespace {

using usb::test::Request;

// Each test builds one of these: virtual clock, machine and a device attached to that machine's
// bus. Reads then travel as URBs through the bus to the device instead of calling the descriptor
// builders directly. Attaching doesn't select a configuration, so tests that need pipes fetch the
// configuration descriptor and select it themselves.
struct Rig {
    explicit Rig(DeviceProfile profile = {})
        : device(std::make_shared<SimAdapter>(profile)) {
        usb::UsbBus::of(machine).attach(device);
    }
    // Declaration order matters: the machine takes the clock and the scope takes the machine, so
    // each must be constructed before its user and destroyed after it.
    Clock clock{ClockMode::Virtual};
    Machine machine{clock, "sta"};
    PlatformThreadScope scope{machine};
    std::shared_ptr<SimAdapter> device;

    // GET_DESCRIPTOR through the bus; returns the bytes the device sent.
    std::vector<std::uint8_t> read(UCHAR type, UCHAR index, std::size_t length,
                                   NTSTATUS* status = nullptr) {
        Request r(length);
        // Only string descriptors with a nonzero index carry a language ID. Index 0 is the
        // language table itself, and the device and configuration reads here also use index 0.
        UsbBuildGetDescriptorRequest(&r.urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), type, index,
                                     index ? kLanguageUsEnglish : 0, r.buffer.data(), nullptr,
                                     static_cast<ULONG>(length), nullptr);
        r.prepare();
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        NTSTATUS s = r.wait();
        if (status) *status = s;
        // The URB's length field holds the requested size on submission and the received size on
        // completion. Trimming to it makes size() the device's byte count, and leaves an empty
        // vector after a stall.
        r.buffer.resize(r.urb.UrbControlDescriptorRequest.TransferBufferLength);
        return r.buffer;
    }
};

TEST(SimAdapterUsb, DescriptorsGiveThePipesTheDriverReliesOn) {
    // The profile's packet size must reach the bulk endpoints only, so the interrupt endpoints are
    // expected to stay at 64 in both rounds.
    for (std::uint16_t maxPacket : {512, 64}) {
        SCOPED_TRACE(maxPacket);
        DeviceProfile profile;
        profile.bulkInMaxPacket = maxPacket;
        Rig rig(profile);

        std::vector<std::uint8_t> device = rig.read(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18);
        ASSERT_EQ(device.size(), 18u);
        EXPECT_EQ(usb_desc::readWord(device.data(), usb_desc::kDeviceBcdDevice), 0x4314);
        EXPECT_EQ(usb_desc::readWord(device.data(), usb_desc::kDeviceIdVendor), 0xFFFF);
        EXPECT_EQ(usb_desc::readWord(device.data(), usb_desc::kDeviceIdProduct), 0x7100);
        EXPECT_EQ(device[usb_desc::kDeviceNumConfigurations], 1);

        // Read into a large buffer: the count returned is the bytes sent.
        std::vector<std::uint8_t> config = rig.read(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 1033);
        // 9 bytes of configuration, 9 of interface and four endpoints of 7 bytes: 9 + 9 + 28 = 46.
        ASSERT_EQ(config.size(), 46u);
        EXPECT_EQ(usb_desc::readWord(config.data(), usb_desc::kConfigTotalLength), 46);
        UCHAR* interface = USBD_ParseConfigurationDescriptor(config.data(), 0, 0);
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface[usb_desc::kInterfaceNumEndpoints], 4);

        std::vector<USBD_PIPE_INFORMATION> pipes;
        ASSERT_EQ(usb::test::selectConfiguration(config, pipes), STATUS_SUCCESS);
        EXPECT_EQ(rig.device->configuration(), 1);
        struct Expect {
            UCHAR address;
            USBD_PIPE_TYPE type;
            USHORT maxPacket;
        };
        // Bit 7 of the address marks an IN endpoint, so 0x82 is endpoint 2 towards the host. The
        // order is checked as well as the content, because callers pick pipes by position, such as
        // pipes[3] for the command endpoint.
        const Expect expect[] = {{0x01, UsbdPipeTypeBulk, maxPacket},
                                 {0x82, UsbdPipeTypeBulk, maxPacket},
                                 {0x83, UsbdPipeTypeInterrupt, 64},
                                 {0x04, UsbdPipeTypeInterrupt, 64}};
        ASSERT_EQ(pipes.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(pipes[i].EndpointAddress, expect[i].address);
            EXPECT_EQ(pipes[i].PipeType, expect[i].type);
            EXPECT_EQ(pipes[i].MaximumPacketSize, expect[i].maxPacket);
            // An endpoint descriptor has no transfer size field, so this value comes from the
            // selection step and not from the device's bytes.
            EXPECT_EQ(pipes[i].MaximumTransferSize, 4096u);
        }
    }
}

TEST(SimAdapterUsb, DescriptorBytesAreTheDeviceModelsLayout) {
    DeviceProfile profile;
    profile.bcdDevice = 0x4312;
    profile.vendorId = 0x1234;
    // Words are little-endian: vendor 0x1234 appears as 0x34, 0x12 and bcdDevice 0x4312 as 0x12,
    // 0x43. Fields the test doesn't set pin the profile's defaults.
    const std::vector<std::uint8_t> device{0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, 0x34,
                                           0x12, 0x00, 0x71, 0x12, 0x43, 0x01, 0x02, 0x03, 0x01};
    EXPECT_EQ(buildDeviceDescriptor(profile), device);
    // The total length 0x2E is 46, and the bulk packet size 0x00, 0x02 is 0x0200, or 512. A change
    // to the default profile or to the endpoint order shows up here.
    const std::vector<std::uint8_t> config{
        0x09, 0x02, 0x2E, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA,  // configuration
        0x09, 0x04, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x00,  // interface 0
        0x07, 0x05, 0x01, 0x02, 0x00, 0x02, 0x00,              // bulk OUT
        0x07, 0x05, 0x82, 0x02, 0x00, 0x02, 0x00,              // bulk IN
        0x07, 0x05, 0x83, 0x03, 0x40, 0x00, 0x01,              // interrupt IN
        0x07, 0x05, 0x04, 0x03, 0x40, 0x00, 0x01};             // command OUT
    EXPECT_EQ(buildConfigurationDescriptor(profile), config);
}

TEST(SimAdapterUsb, StringDescriptors) {
    DeviceProfile profile;
    profile.mac = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    Rig rig(profile);
    auto text = [](const std::vector<std::uint8_t>& d) {
        std::string s;
        // Skips the length and type bytes, then keeps the low byte of each UTF-16 unit, which is
        // enough for ASCII text only.
        for (std::size_t i = 2; i + 1 < d.size(); i += 2) s.push_back(static_cast<char>(d[i]));
        return s;
    };
    EXPECT_EQ(rig.read(USB_STRING_DESCRIPTOR_TYPE, 0, 255),
              (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(text(rig.read(USB_STRING_DESCRIPTOR_TYPE, 1, 255)), "Simulated maker");
    EXPECT_EQ(text(rig.read(USB_STRING_DESCRIPTOR_TYPE, 2, 255)), "VX7100BU simulated adapter");
    std::vector<std::uint8_t> serial = rig.read(USB_STRING_DESCRIPTOR_TYPE, 3, 255);
    // Twelve hex digits at two bytes each plus the two-byte header make 26, which the first byte
    // must state.
    EXPECT_EQ(serial[0], serial.size());
    EXPECT_EQ(text(serial), "001122AABBCC");
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_TRUE(rig.read(USB_STRING_DESCRIPTOR_TYPE, 4, 255, &status).empty());
    EXPECT_EQ(status, usb::kStallStatus);
}

TEST(SimAdapterUsb, PaddedConfigurationNeedsASecondRead) {
    DeviceProfile profile;
    profile.configPadding = 1500;
    Rig rig(profile);
    // The read is cut at 1033 bytes, but the total length field still says 1500. That is how a
    // caller learns the size for its second read.
    std::vector<std::uint8_t> first = rig.read(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 1033);
    ASSERT_EQ(first.size(), 1033u);
    EXPECT_EQ(usb_desc::readWord(first.data(), usb_desc::kConfigTotalLength), 1500);
    std::vector<std::uint8_t> whole = rig.read(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 1500);
    ASSERT_EQ(whole.size(), 1500u);
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(usb::test::selectConfiguration(whole, pipes), STATUS_SUCCESS);
    EXPECT_EQ(pipes.size(), 4u);
}

TEST(SimAdapterUsb, SelectionFailsWhenTheDeviceRefusesTheConfiguration) {
    Rig rig;
    rig.device->setSelectFails(true);
    // The refusal affects selection only; descriptors can still be read, and the device must stay
    // at configuration 0.
    std::vector<std::uint8_t> config = rig.read(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 1033);
    std::vector<USBD_PIPE_INFORMATION> pipes;
    EXPECT_EQ(usb::test::selectConfiguration(config, pipes), usb::kStallStatus);
    EXPECT_EQ(rig.device->configuration(), 0);
}

TEST(SimAdapterUsb, InTransfersWaitForDataAndOutTransfersAreAccepted) {
    Rig rig;
    std::vector<std::uint8_t> config = rig.read(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 1033);
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(usb::test::selectConfiguration(config, pipes), STATUS_SUCCESS);

    Request out;
    out.transfer(pipes[3].PipeHandle, false, 6);
    ASSERT_EQ(out.submit(), STATUS_PENDING);
    EXPECT_EQ(out.wait(), STATUS_SUCCESS);
    EXPECT_EQ(out.transferred(), 6u);

    Request report;
    report.transfer(pipes[2].PipeHandle, true, 64);
    ASSERT_EQ(report.submit(), STATUS_PENDING);
    Request cancelled;
    cancelled.transfer(pipes[1].PipeHandle, true, 64);
    ASSERT_EQ(cancelled.submit(), STATUS_PENDING);
    // Submission only returns pending, so wait until the device holds both reads. Otherwise the
    // cancel could arrive before the read is parked.
    ASSERT_TRUE(usb::test::waitUntil([&] {
        return rig.device->parkedIn(0x83) == 1 && rig.device->parkedIn(0x82) == 1;
    }));
    IoCancelIrp(cancelled.irp);
    EXPECT_EQ(cancelled.wait(), STATUS_CANCELLED);
    EXPECT_EQ(rig.device->parkedIn(0x82), 0u);
    // With its only read cancelled, the endpoint has nothing to fill and delivery reports false.
    // The read parked on 0x83 must survive this, as the next delivery shows.
    EXPECT_FALSE(rig.device->deliverIn(0x82, std::vector<std::uint8_t>{1}));

    const std::vector<std::uint8_t> data{1, 0x90, 0x10, 0x95};
    EXPECT_TRUE(rig.device->deliverIn(0x83, data));
    EXPECT_EQ(report.wait(), STATUS_SUCCESS);
    // Four bytes complete a 64-byte read successfully: a short transfer ends it.
    ASSERT_EQ(report.transferred(), 4u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), report.buffer.begin()));
}

TEST(SimAdapterUsb, ProfileValuesAreChecked) {
    DeviceProfile bad;
    bad.bulkInMaxPacket = 100;
    EXPECT_THROW(SimAdapter{bad}, std::invalid_argument);
    // Back to defaults, so that each throw can have only one cause.
    bad = {};
    bad.rfType = 16;
    EXPECT_THROW(SimAdapter{bad}, std::invalid_argument);
    bad = {};
    // A total of 47 leaves one byte after the 46 real ones, less than the two-byte length and type
    // header that begins a descriptor.
    bad.configPadding = 47;
    EXPECT_THROW(SimAdapter{bad}, std::invalid_argument);
    EXPECT_EQ(DeviceProfile::defaultMac(2)[5], 3);
}

}  // namespace
}  // namespace vx::sim
