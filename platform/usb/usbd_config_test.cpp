// Tests of the configuration helpers and of configuration selection.
#include <gtest/gtest.h>

#include "platform/usb/usb_test_support.h"

namespace vx::usb::test {
namespace {

using UsbdConfigTest = UsbFixture;

// Checks the request builder, the descriptor search and what a selection leaves in the pipe
// records. The fixture tests start from a device that the fixture has already configured with a
// maximum transfer of 4096, then inspect its pipes or build another request. The last test sets up
// its own machine and edits copies of the descriptor bytes to reach the limits of the walk. A
// built request is pool memory, which the test frees itself.
TEST_F(UsbdConfigTest, RequestHasOneInterfaceRecordWithItsPipes) {
    USHORT size = 0;
    URB* urb = USBD_CreateConfigurationRequest(device->configuration.data(), &size);
    ASSERT_NE(urb, nullptr);
    // Header, descriptor pointer, handle; a 24-byte head and 24 bytes a pipe.
    EXPECT_EQ(size, 40 + 24 + 4 * 24);
    // Equal here because four pipes make the request at least as large as the record type; without
    // pipes the allocation can exceed Length.
    EXPECT_EQ(urb->UrbHeader.Length, size);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    USBD_INTERFACE_INFORMATION& info = urb->UrbSelectConfiguration.Interface;
    EXPECT_EQ(info.Length, 24 + 4 * 24);
    EXPECT_EQ(info.NumberOfPipes, 4u);
    EXPECT_EQ(UsbdInterfacePipe(&info, 3)->MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    EXPECT_EQ(machine.poolBlocksHeld(), 1u);
    ExFreePool(urb);
}

TEST_F(UsbdConfigTest, SelectionFillsPipesInEndpointOrder) {
    // (done by the fixture with a maximum transfer of 4096)
    struct Expect {
        UCHAR address;
        USBD_PIPE_TYPE type;
        USHORT maxPacket;
    };
    // Bit 7 of an address marks an IN endpoint. The order is that of the descriptors, not of the
    // addresses: 0x04 comes last.
    const Expect expect[] = {{0x01, UsbdPipeTypeBulk, 512},
                             {0x82, UsbdPipeTypeBulk, 512},
                             {0x83, UsbdPipeTypeInterrupt, 64},
                             {0x04, UsbdPipeTypeInterrupt, 64}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pipes[i].EndpointAddress, expect[i].address);
        EXPECT_EQ(pipes[i].PipeType, expect[i].type);
        EXPECT_EQ(pipes[i].MaximumPacketSize, expect[i].maxPacket);
        EXPECT_EQ(pipes[i].MaximumTransferSize, 4096u);
        EXPECT_NE(pipes[i].PipeHandle, nullptr);
        // Compares with the earlier pipes only, which covers each pair once.
        for (int j = 0; j < i; ++j) EXPECT_NE(pipes[i].PipeHandle, pipes[j].PipeHandle);
    }
    SetupPacket set = device->setups().back();
    EXPECT_EQ(set.request, kRequestSetConfiguration);
    EXPECT_EQ(set.value, 1);
}

TEST_F(UsbdConfigTest, PipeKeepsTheMaximumTransferSizeOfTheSelection) {
    // Selected again with the default: a 4096-byte read no longer fits.
    ASSERT_EQ(selectConfiguration(device->configuration, pipes, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE),
              STATUS_SUCCESS);
    Request r(4096);
    r.transfer(pipe(1), true, 4096);
    ASSERT_EQ(r.submit(), STATUS_PENDING);
    EXPECT_EQ(r.wait(), kBadRequestStatus);
}

TEST_F(UsbdConfigTest, InterfaceRecordTooShortForItsPipesFailsTheSelection) {
    USHORT size = 0;
    URB* urb = USBD_CreateConfigurationRequest(device->configuration.data(), &size);
    ASSERT_NE(urb, nullptr);
    // Room for three pipes, 96 bytes, while the record still claims four, which need 120.
    urb->UrbSelectConfiguration.Interface.Length = 24 + 3 * 24;
    EXPECT_EQ(submitAndWait(urb), kBadRequestStatus);
    ExFreePool(urb);
}

TEST(UsbdParse, FindsInterfacesWithinTheTotalLengthAndStopsAtBadDescriptors) {
    Clock clock(ClockMode::Virtual);
    Machine machine(clock, "parse");
    PlatformThreadScope scope(machine);
    ScriptedUsbDevice d;
    std::vector<std::uint8_t>& c = d.configuration;
    UCHAR* found = USBD_ParseConfigurationDescriptor(c.data(), 0, 0);
    // The interface follows the 9-byte configuration descriptor directly.
    ASSERT_EQ(found, c.data() + 9);
    EXPECT_EQ(USBD_ParseConfigurationDescriptor(c.data(), 1, 0), nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptor(c.data(), 0, 1), nullptr);

    // A second interface beyond wTotalLength is not seen.
    std::vector<std::uint8_t> longer = c;
    // A 9-byte interface descriptor with number 1, alternate setting 0 and no endpoints.
    longer.insert(longer.end(), {9, 4, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0});
    EXPECT_EQ(USBD_ParseConfigurationDescriptor(longer.data(), 1, 0), nullptr);
    usb_desc::writeWord(longer.data(), usb_desc::kConfigTotalLength,
                        static_cast<USHORT>(longer.size()));
    EXPECT_NE(USBD_ParseConfigurationDescriptor(longer.data(), 1, 0), nullptr);

    // A zero-length descriptor ends the walk instead of looping on it.
    std::vector<std::uint8_t> broken = longer;
    broken[9 + 9] = 0;  // first endpoint descriptor
    // Interface 0 lies before the broken entry at offset 18 and is still found; interface 1 lies
    // behind it and is lost.
    EXPECT_NE(USBD_ParseConfigurationDescriptor(broken.data(), 0, 0), nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptor(broken.data(), 1, 0), nullptr);

    // Not a configuration descriptor at all.
    std::vector<std::uint8_t> wrong = c;
    wrong[1] = USB_DEVICE_DESCRIPTOR_TYPE;
    EXPECT_EQ(USBD_ParseConfigurationDescriptor(wrong.data(), 0, 0), nullptr);
    // Starts at 1 so that the zero written on failure can be told from an untouched value.
    USHORT size = 1;
    EXPECT_EQ(USBD_CreateConfigurationRequest(wrong.data(), &size), nullptr);
    EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace vx::usb::test
