// Stand-in USB request blocks: the URB layouts the driver fills and the bus
// reads, their function codes and flags, the interface and pipe records of a
// configuration selection, and the helpers that build requests.
//
// The layouts are this system's own; the sizes the driver allocates are
// fixed: 128 bytes for a bulk or interrupt transfer, 136 for a vendor request,
// a descriptor request and a pipe reset, 40 for the pipe-request header
// length. Interface information is a 24-byte head followed by one 24-byte
// entry per pipe. The static_asserts below hold those sizes.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/kernel/kernel.h"

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = void*;
using USBD_CONFIGURATION_HANDLE = void*;
using USBD_INTERFACE_HANDLE = void*;

// ---- URB function codes ----------------------------------------------------
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;

// ---- transfer flags ----------------------------------------------------------
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;  // host to device
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;   // device to host
constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;       // an IN transfer may be short

// ---- USBD status words (the URB header's Status) -----------------------------
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004u);
constexpr USBD_STATUS USBD_STATUS_REQUEST_FAILED = static_cast<USBD_STATUS>(0xC0000500u);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0xC0000300u);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000u);
constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000u);

// The MaximumTransferSize USBD_CreateConfigurationRequest puts in each pipe
// entry; a driver that needs more sets it before selecting.
constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 1024;

// ---- URB layouts ---------------------------------------------------------------
struct URB_HEADER {
    USHORT Length;    // bytes of the request this header starts
    USHORT Function;  // URB_FUNCTION_*
    USBD_STATUS Status;
    void* UsbdDeviceHandle;
    ULONG UsbdFlags;
    ULONG Reserved;
};

// Abort pipe and reset pipe.
struct URB_PIPE_REQUEST {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
    ULONG Reserved2;
};

struct URB_BULK_OR_INTERRUPT_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // in: bytes asked or sent; out: bytes moved
    void* TransferBuffer;
    void* TransferBufferMDL;     // not supported: must be nullptr
    void* UrbLink;               // not supported: must be nullptr
    ULONG_PTR BusReserved[8];
};

struct URB_CONTROL_DESCRIPTOR_REQUEST {
    URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;  // in: buffer size; out: bytes returned
    void* TransferBuffer;
    void* TransferBufferMDL;
    void* UrbLink;
    ULONG_PTR BusReserved[8];
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    URB_HEADER Hdr;
    void* Reserved;
    ULONG TransferFlags;         // USBD_TRANSFER_DIRECTION_*
    ULONG TransferBufferLength;  // in: wLength; out: bytes moved
    void* TransferBuffer;
    void* TransferBufferMDL;
    void* UrbLink;
    ULONG_PTR BusReserved[8];
    UCHAR RequestTypeReservedBits;  // OR-ed into bmRequestType
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

enum USBD_PIPE_TYPE : LONG {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3
};

// One pipe of a selected interface (24 bytes). The driver sets
// MaximumTransferSize; the bus fills the rest.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};

// A 24-byte head, then NumberOfPipes pipe entries. The driver sets Length
// (24 + 24 x pipes), InterfaceNumber and AlternateSetting; the bus fills the
// rest. Reach pipe i through UsbdInterfacePipe().
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    ULONG Reserved2;
    USBD_PIPE_INFORMATION Pipes[1];
};

constexpr std::size_t USBD_INTERFACE_INFORMATION_HEAD = 24;
constexpr std::size_t USBD_PIPE_INFORMATION_SIZE = 24;
constexpr std::size_t UsbdInterfaceInformationSize(std::size_t pipes) {
    return USBD_INTERFACE_INFORMATION_HEAD + USBD_PIPE_INFORMATION_SIZE * pipes;
}

// Pipe entry `index` of an interface information record (also of a copy the
// driver keeps).
inline USBD_PIPE_INFORMATION* UsbdInterfacePipe(USBD_INTERFACE_INFORMATION* info, ULONG index) {
    auto* base = reinterpret_cast<UCHAR*>(info);
    return reinterpret_cast<USBD_PIPE_INFORMATION*>(base + USBD_INTERFACE_INFORMATION_HEAD +
                                                    USBD_PIPE_INFORMATION_SIZE * index);
}

// Select configuration: the header, the configuration descriptor to select
// (nullptr = unconfigure), and one interface information record per
// interface, one after another, within Hdr.Length.
struct URB_SELECT_CONFIGURATION {
    URB_HEADER Hdr;
    UCHAR* ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

union URB {
    URB_HEADER UrbHeader;
    URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    URB_PIPE_REQUEST UrbPipeRequest;
    URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
};

static_assert(sizeof(URB_HEADER) == 24);
static_assert(sizeof(URB_PIPE_REQUEST) == 40, "the pipe reset sets a header length of 40");
static_assert(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) == 128, "driver allocates 128 bytes");
static_assert(sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136, "driver allocates 136 bytes");
static_assert(sizeof(URB_CONTROL_DESCRIPTOR_REQUEST) <= 136);
static_assert(sizeof(URB) <= 136);
static_assert(sizeof(USBD_PIPE_INFORMATION) == USBD_PIPE_INFORMATION_SIZE);
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == USBD_INTERFACE_INFORMATION_HEAD);
static_assert(offsetof(URB_SELECT_CONFIGURATION, Interface) % alignof(USBD_INTERFACE_INFORMATION) ==
              0);

// ---- standard descriptors: types and byte offsets --------------------------------
// Descriptors are byte layouts (little-endian words); read them with the
// offsets below, never through a struct.
constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 3;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;

namespace usb_desc {
constexpr std::size_t kLength = 0;  // bLength, every descriptor
constexpr std::size_t kType = 1;    // bDescriptorType, every descriptor

constexpr std::size_t kDeviceSize = 18;
constexpr std::size_t kDeviceBcdUsb = 2;
constexpr std::size_t kDeviceClass = 4;
constexpr std::size_t kDeviceSubClass = 5;
constexpr std::size_t kDeviceProtocol = 6;
constexpr std::size_t kDeviceMaxPacketSize0 = 7;
constexpr std::size_t kDeviceIdVendor = 8;
constexpr std::size_t kDeviceIdProduct = 10;
constexpr std::size_t kDeviceBcdDevice = 12;
constexpr std::size_t kDeviceIManufacturer = 14;
constexpr std::size_t kDeviceIProduct = 15;
constexpr std::size_t kDeviceISerialNumber = 16;
constexpr std::size_t kDeviceNumConfigurations = 17;

constexpr std::size_t kConfigSize = 9;
constexpr std::size_t kConfigTotalLength = 2;
constexpr std::size_t kConfigNumInterfaces = 4;
constexpr std::size_t kConfigValue = 5;
constexpr std::size_t kConfigIConfiguration = 6;
constexpr std::size_t kConfigAttributes = 7;
constexpr std::size_t kConfigMaxPower = 8;

constexpr std::size_t kInterfaceSize = 9;
constexpr std::size_t kInterfaceNumber = 2;
constexpr std::size_t kInterfaceAlternateSetting = 3;
constexpr std::size_t kInterfaceNumEndpoints = 4;
constexpr std::size_t kInterfaceClass = 5;
constexpr std::size_t kInterfaceSubClass = 6;
constexpr std::size_t kInterfaceProtocol = 7;
constexpr std::size_t kInterfaceIInterface = 8;

constexpr std::size_t kEndpointSize = 7;
constexpr std::size_t kEndpointAddress = 2;
constexpr std::size_t kEndpointAttributes = 3;  // bits 0-1: transfer type
constexpr std::size_t kEndpointMaxPacketSize = 4;
constexpr std::size_t kEndpointInterval = 6;

inline USHORT readWord(const UCHAR* p, std::size_t offset) {
    return static_cast<USHORT>(p[offset] | (p[offset + 1] << 8));
}
inline void writeWord(UCHAR* p, std::size_t offset, USHORT value) {
    p[offset] = static_cast<UCHAR>(value & 0xFF);
    p[offset + 1] = static_cast<UCHAR>(value >> 8);
}
}  // namespace usb_desc

// ---- configuration helpers ----------------------------------------------------------
// The interface descriptor (bytes) of `interfaceNumber` / `alternateSetting`
// within the configuration descriptor, or nullptr. The walk stays within the
// descriptor's wTotalLength and stops at a malformed descriptor. PASSIVE_LEVEL.
UCHAR* USBD_ParseConfigurationDescriptor(UCHAR* configurationDescriptor, UCHAR interfaceNumber,
                                         UCHAR alternateSetting);
// Builds a select-configuration URB for the configuration descriptor: one
// interface information record per interface (alternate setting 0), each
// pipe entry with USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE. *size receives the
// URB's size. The URB is pool memory of the calling machine (tag "USBD"):
// free it with ExFreePool or NdisFreeMemory(urb, size, 0). nullptr when the
// allocation fails or the descriptor is malformed. PASSIVE_LEVEL.
URB* USBD_CreateConfigurationRequest(UCHAR* configurationDescriptor, USHORT* size);

// Pool tag of the memory USBD_CreateConfigurationRequest allocates.
constexpr ULONG USBD_POOL_TAG = 'U' | ('S' << 8) | ('B' << 16) | (static_cast<ULONG>('D') << 24);

// ---- request builders -------------------------------------------------------------------
// They zero `length` bytes of the URB first (length = the size of the
// request's layout) and fill the request. `link` and the MDL must be nullptr.
inline void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType,
                                         UCHAR index, USHORT languageId, void* transferBuffer,
                                         void* transferBufferMDL, ULONG transferBufferLength,
                                         URB* link) {
    std::memset(urb, 0, length);
    URB_CONTROL_DESCRIPTOR_REQUEST& r = urb->UrbControlDescriptorRequest;
    r.Hdr.Length = length;
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMDL;
    r.UrbLink = link;
    r.Index = index;
    r.DescriptorType = descriptorType;
    r.LanguageId = languageId;
}

// `function` is URB_FUNCTION_VENDOR_DEVICE; transferFlags carries the
// direction.
inline void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  void* transferBuffer, void* transferBufferMDL,
                                  ULONG transferBufferLength, URB* link) {
    std::memset(urb, 0, length);
    URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Length = length;
    r.Hdr.Function = function;
    r.TransferFlags = transferFlags;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMDL;
    r.UrbLink = link;
    r.RequestTypeReservedBits = reservedBits;
    r.Request = request;
    r.Value = value;
    r.Index = index;
}

inline void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length,
                                                   USBD_PIPE_HANDLE pipeHandle,
                                                   void* transferBuffer, void* transferBufferMDL,
                                                   ULONG transferBufferLength,
                                                   ULONG transferFlags, URB* link) {
    std::memset(urb, 0, length);
    URB_BULK_OR_INTERRUPT_TRANSFER& r = urb->UrbBulkOrInterruptTransfer;
    r.Hdr.Length = length;
    r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    r.PipeHandle = pipeHandle;
    r.TransferFlags = transferFlags;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMDL;
    r.UrbLink = link;
}
