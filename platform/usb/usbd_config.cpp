// Configuration helpers of the stand-in USBD: finding an interface in a
// configuration descriptor and building the select-configuration URB.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/usb/usb_descriptor_walk.h"
#include "platform/usb/usb_urb.h"

namespace vx::usb {

// Walks a USB configuration descriptor by the length byte of each entry and bases everything else
// on that one bounded walk. configurationDescriptorOffsets yields the offset of every well-formed
// entry, and the endpoint list, the interface search and the request builder all go through it, so
// none of them steps past wTotalLength. No buffer size is passed in, so the caller must supply
// memory that really holds wTotalLength bytes. The request builder makes two passes, one to pick
// interfaces and one to fill records, with the pool allocation between them.
std::vector<std::size_t> configurationDescriptorOffsets(const UCHAR* configuration) {
    std::vector<std::size_t> offsets;
    if (!configuration) return offsets;
    if (configuration[usb_desc::kType] != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        configuration[usb_desc::kLength] < usb_desc::kConfigSize)
        return offsets;
    std::size_t total = usb_desc::readWord(configuration, usb_desc::kConfigTotalLength);
    if (total < usb_desc::kConfigSize) return offsets;
    std::size_t at = 0;
    // Both the length and the type byte must lie inside the total. With entries of 9, 9 and 7
    // bytes and a total of 25 the offsets are 0, 9 and 18.
    while (at + 2 <= total) {
        std::size_t length = configuration[at + usb_desc::kLength];
        // A length below 2 could not cover its own header, and 0 would never advance. The offsets
        // gathered so far are still returned.
        if (length < 2 || at + length > total) break;
        offsets.push_back(at);
        at += length;
    }
    return offsets;
}

// Collects the endpoints between the given interface descriptor and the next one. An alternate
// setting has its own interface descriptor, so it ends the list too; an offset that is not in the
// walk gives an empty list.
std::vector<std::size_t> interfaceEndpointOffsets(const UCHAR* configuration,
                                                  std::size_t interfaceOffset) {
    std::vector<std::size_t> endpoints;
    bool inside = false;
    for (std::size_t at : configurationDescriptorOffsets(configuration)) {
        if (at == interfaceOffset) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        UCHAR type = configuration[at + usb_desc::kType];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) break;
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            configuration[at + usb_desc::kLength] >= usb_desc::kEndpointSize)
            endpoints.push_back(at);
    }
    return endpoints;
}

}  // namespace vx::usb

using vx::usb::configurationDescriptorOffsets;

// The result points into the caller's buffer, so it lives only as long as that buffer.
UCHAR* USBD_ParseConfigurationDescriptor(UCHAR* configurationDescriptor, UCHAR interfaceNumber,
                                         UCHAR alternateSetting) {
    for (std::size_t at : configurationDescriptorOffsets(configurationDescriptor)) {
        const UCHAR* d = configurationDescriptor + at;
        if (d[usb_desc::kType] == USB_INTERFACE_DESCRIPTOR_TYPE &&
            d[usb_desc::kLength] >= usb_desc::kInterfaceSize &&
            d[usb_desc::kInterfaceNumber] == interfaceNumber &&
            d[usb_desc::kInterfaceAlternateSetting] == alternateSetting)
            return configurationDescriptor + at;
    }
    return nullptr;
}

URB* USBD_CreateConfigurationRequest(UCHAR* configurationDescriptor, USHORT* size) {
    if (size) *size = 0;
    // One record per interface: its alternate setting 0.
    std::vector<std::size_t> interfaces;
    std::vector<int> seen;
    for (std::size_t at : configurationDescriptorOffsets(configurationDescriptor)) {
        const UCHAR* d = configurationDescriptor + at;
        if (d[usb_desc::kType] != USB_INTERFACE_DESCRIPTOR_TYPE ||
            d[usb_desc::kLength] < usb_desc::kInterfaceSize ||
            d[usb_desc::kInterfaceAlternateSetting] != 0)
            continue;
        int number = d[usb_desc::kInterfaceNumber];
        // The first alternate setting 0 of an interface number wins; a repeated one would add a
        // second record for the same interface.
        if (std::find(seen.begin(), seen.end(), number) != seen.end()) continue;
        seen.push_back(number);
        interfaces.push_back(at);
    }
    if (interfaces.empty()) return nullptr;

    // Starts with the part before the first record. One interface with four pipes gives 40 + 24 +
    // 4 * 24 = 160 bytes.
    std::size_t requestLength = offsetof(URB_SELECT_CONFIGURATION, Interface);
    for (std::size_t at : interfaces)
        requestLength += UsbdInterfaceInformationSize(
            configurationDescriptor[at + usb_desc::kInterfaceNumEndpoints]);
    // The allocation always holds the whole record type, even for an
    // interface without pipes; the header's Length is the request itself.
    std::size_t allocation = std::max(requestLength, sizeof(URB_SELECT_CONFIGURATION));
    // Length and *size are 16 bits wide, so a larger request is refused before anything is
    // allocated.
    if (allocation > 0xFFFF) return nullptr;

    vx::Machine& machine = vx::Kx_Machine();
    void* memory = machine.poolAllocate(allocation, USBD_POOL_TAG);
    if (!memory) return nullptr;
    std::memset(memory, 0, allocation);
    URB* urb = new (memory) URB;
    URB_SELECT_CONFIGURATION& sc = urb->UrbSelectConfiguration;
    sc.Hdr.Length = static_cast<USHORT>(requestLength);
    sc.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    // Only the pointer is stored: the descriptor must outlive the URB.
    sc.ConfigurationDescriptor = configurationDescriptor;

    auto* cursor = reinterpret_cast<UCHAR*>(&sc.Interface);
    for (std::size_t at : interfaces) {
        const UCHAR* d = configurationDescriptor + at;
        UCHAR pipes = d[usb_desc::kInterfaceNumEndpoints];
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(cursor);
        info->Length = static_cast<USHORT>(UsbdInterfaceInformationSize(pipes));
        info->InterfaceNumber = d[usb_desc::kInterfaceNumber];
        info->AlternateSetting = 0;
        info->NumberOfPipes = pipes;
        for (ULONG i = 0; i < pipes; ++i)
            UsbdInterfacePipe(info, i)->MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Records vary in size with their pipes, so the next one is found by length and not by
        // array index.
        cursor += info->Length;
    }
    if (size) *size = static_cast<USHORT>(allocation);
    return urb;
}
