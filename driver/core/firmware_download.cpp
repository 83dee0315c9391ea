// Firmware download: vendor memory writes and reads, image files, the
// built-in images with the boot-code update, and the firmware reload.
#include "driver/core/firmware_download.h"

#include <cstring>
#include <span>

#include "driver/core/external_flash.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "platform/usb/usb_urb.h"

namespace {

#include "driver/core/firmware_images.inc"

// These tie the sizes in the generated image tables to the header's constants, which the copy in
// UpdateBootCode and the file check in FileFits rely on. An image of another size stops the build.
static_assert(kBuiltinBootBlockSize == kBootBlockBytes);
static_assert(kBuiltinMainImageSize == kMainImageBytes);
static_assert(kExtensionImageMaxSize == kExtensionImageMaxBytes);
static_assert(kBuiltinBootVersionOffset == kBootBlockVersionOffset);

constexpr WCHAR kFirmwareNameValue[] = u"FirmwareName";

// Returns null when memory is short. The caller owns the URB, reuses it for each chunk of one
// transfer and frees it with the same kUsbControlUrbSize.
URB* AllocateVendorUrb() {
    void* p = nullptr;
    if (NdisAllocateMemoryWithTag(&p, kUsbControlUrbSize, kDriverPoolTag) != NDIS_STATUS_SUCCESS)
        return nullptr;
    return static_cast<URB*>(p);
}

// One vendor request on the default pipe; true when it completed with a
// success status and moved `length` bytes.
bool VendorRequest(AdapterContext* adapter, URB* urb, UCHAR request, USHORT value, bool in,
                   void* buffer, ULONG length) {
    // Built anew for each request, because the completion leaves the moved byte count in the
    // length field.
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK)
                             : USBD_TRANSFER_DIRECTION_OUT,
                          0, request, value, 0, buffer, nullptr, length, nullptr);
    NTSTATUS status = Usb_SubmitUrbSync(adapter, urb);
    // Short input counts as success for the USB stack because of USBD_SHORT_TRANSFER_OK, so only
    // the length comparison catches a read that delivered too little.
    return NT_SUCCESS(status) && urb->UrbControlVendorClassRequest.TransferBufferLength == length;
}

// Whether a file of `length` bytes may be written at word `address`.
bool FileFits(USHORT address, ULONG length) {
    // 5120 bytes are 0xA00 words, so the main image fills 0xEE00 to 0xF7FF and ends just below the
    // boot block at 0xF800.
    if (address == kMainImageWord) return length == kMainImageBytes;
    if (address == kExtensionImageWord) return length <= kExtensionImageMaxBytes;
    // An odd last byte takes a whole word. At 0xF000, 8191 bytes round up to 0x1000 words and end
    // exactly at 0x10000, which fits; 8193 bytes need one word more and are refused.
    return address + (length + 1) / 2 <= 0x10000u;
}

// An unknown variant gives an empty span, which the caller must check before writing.
std::span<const UCHAR> MainImage(ULONG variant) {
    switch (variant) {
    case 0: return kBuiltinMainImage0;
    case 1: return kBuiltinMainImage1;
    case 2: return kBuiltinMainImage2;
    default: return {};
    }
}

// Joins the two little-endian bytes of bcdDevice at offset 12 of the USB device descriptor: 0x12
// followed by 0x43 gives 0x4312.
USHORT DeviceBcd(const AdapterContext* adapter) {
    constexpr ULONG kBcdDeviceOffset = 12;
    const UCHAR* d = adapter->DeviceDescriptor;
    return static_cast<USHORT>(d[kBcdDeviceOffset] | (d[kBcdDeviceOffset + 1] << 8));
}

// Replaces the device's boot code with the built-in one, keeping the
// device's own configuration image.
bool UpdateBootCode(AdapterContext* adapter, USHORT bcdDevice, USHORT version) {
    // Sent without its own status query. The status covers all writes since the last query, so the
    // confirmed write of piece 2 also reports a failure here.
    if (bcdDevice <= kBootPiece1LastBcd &&
        !Usb_VendorWrite(adapter, kBuiltinBootPiece1, sizeof kBuiltinBootPiece1, kBootPiece1Word,
                         FALSE))
        return false;
    // Piece 2 occupies the main image's address, so the main image can only be written after this
    // function has finished.
    if (!Usb_VendorWrite(adapter, kBuiltinBootPiece2, sizeof kBuiltinBootPiece2, kMainImageWord,
                         TRUE))
        return false;
    // The boot block's 298 bytes are 0x95 words, so piece 3 at 0xF895 starts right behind it and
    // leaves a configuration image at 0xF800 intact for the read below.
    if (!Usb_VendorWrite(adapter, kBuiltinBootPiece3, sizeof kBuiltinBootPiece3, kBootPiece3Word,
                         TRUE))
        return false;
    UCHAR block[kBootBlockBytes];
    std::memcpy(block, kBuiltinBootBlock, kBootBlockBytes);
    USHORT from = bcdDevice == kOldBootBcd ? kBootBlockWord : kConfigImageWord;
    // Must come before the final write, which covers 0xF800, where the oldest devices keep this
    // image. The 252 bytes from offset 46 fill the block exactly to its end at 298.
    if (!Usb_VendorRead(adapter, block + kBootBlockConfigOffset, kConfigImageBytes, from))
        return false;
    // Offset 110 lies inside the configuration just read, so the device's old version has replaced
    // the built-in one in the block. It is put back here, low byte first.
    block[kBootBlockVersionOffset] = static_cast<UCHAR>(version & 0xFF);
    block[kBootBlockVersionOffset + 1] = static_cast<UCHAR>(version >> 8);
    return Usb_VendorWrite(adapter, block, kBootBlockBytes, kBootBlockWord, FALSE) != 0;
}

}  // namespace

UCHAR Usb_VendorWrite(AdapterContext* adapter, const UCHAR* data, ULONG length, USHORT address,
                      UCHAR confirm) {
    URB* urb = AllocateVendorUrb();
    if (!urb) return FALSE;
    bool written = true;
    while (length > 0) {
        ULONG chunk = length < kMemoryWriteChunk ? length : kMemoryWriteChunk;
        // The stack only reads an outgoing buffer.
        if (!VendorRequest(adapter, urb, USB_REQ_MEMORY_WRITE, address, false,
                           const_cast<UCHAR*>(data), chunk)) {
            written = false;
            break;
        }
        data += chunk;
        length -= chunk;
        // Addresses count 16-bit words, so a full chunk advances by 0x800. The 5120-byte main
        // image goes out as 4096 bytes at 0xEE00 and 1024 at 0xF600. Only the last chunk can be
        // odd, and no address is used after it.
        address = static_cast<USHORT>(address + chunk / 2);
    }
    bool result = written;
    if (confirm) {
        // Asked also after a failed chunk, so the device's status starts
        // clean for the next write.
        UCHAR status = kWriteStatusFailed;
        bool answered = VendorRequest(adapter, urb, USB_REQ_WRITE_STATUS, 0, true, &status, 1);
        result = written && answered && (status & kWriteStatusFailed) == 0;
    }
    NdisFreeMemory(urb, kUsbControlUrbSize, 0);
    return result ? TRUE : FALSE;
}

// Length 0 succeeds before anything is allocated. After a failure the buffer may already hold
// earlier chunks, so its content counts only when the result is TRUE. A 252-byte read takes four
// requests of 60 bytes and one of 12.
UCHAR Usb_VendorRead(AdapterContext* adapter, UCHAR* buffer, ULONG length, USHORT address) {
    if (length == 0) return TRUE;
    URB* urb = AllocateVendorUrb();
    if (!urb) return FALSE;
    bool ok = true;
    while (length > 0 && ok) {
        ULONG chunk = length < kMemoryReadChunk ? length : kMemoryReadChunk;
        ok = VendorRequest(adapter, urb, USB_REQ_MEMORY_READ, address, true, buffer, chunk);
        buffer += chunk;
        length -= chunk;
        address = static_cast<USHORT>(address + chunk / 2);
    }
    NdisFreeMemory(urb, kUsbControlUrbSize, 0);
    return ok ? TRUE : FALSE;
}

UCHAR Usb_DownloadFirmwareFile(AdapterContext* adapter, const WCHAR* fileName, UCHAR keepOpen,
                               USHORT address) {
    NDIS_STRING name;
    RtlInitUnicodeString(&name, fileName);
    NDIS_PHYSICAL_ADDRESS highest;
    // All bits set: no upper limit on the physical address of the file's memory.
    highest.QuadPart = -1;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE file = nullptr;
    UINT length = 0;
    NdisOpenFile(&status, &file, &length, &name, highest);
    if (status != NDIS_STATUS_SUCCESS) return FALSE;
    // Checked before mapping, so a file of the wrong size sends nothing to the device.
    if (!FileFits(address, length)) {
        NdisCloseFile(file);
        return FALSE;
    }
    void* mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisCloseFile(file);
        return FALSE;
    }
    UCHAR result = Usb_VendorWrite(adapter, static_cast<const UCHAR*>(mapped), length, address, TRUE);
    if (!keepOpen) {
        NdisUnmapFile(file);
        NdisCloseFile(file);
    }
    return result;
}

// The boot code goes first because its piece 2 overwrites the main image area. Any version
// difference triggers the update, whether the device's is older or newer.
UCHAR Usb_DownloadBuiltinFirmware(AdapterContext* adapter) {
    USHORT version = static_cast<USHORT>(kBuiltinBootBlock[kBootBlockVersionOffset] |
                                         (kBuiltinBootBlock[kBootBlockVersionOffset + 1] << 8));
    USHORT bcdDevice = DeviceBcd(adapter);
    if (bcdDevice != version && !UpdateBootCode(adapter, bcdDevice, version)) return FALSE;
    // A FwRadio without a built-in image leaves the device without firmware.
    std::span<const UCHAR> image = MainImage(adapter->FwRadio);
    if (image.empty()) return FALSE;
    return Usb_VendorWrite(adapter, image.data(), static_cast<ULONG>(image.size()), kMainImageWord,
                           TRUE);
}

UCHAR Usb_ReadFirmwareName(AdapterContext* adapter) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE configuration = nullptr;
    NdisOpenConfiguration(&status, &configuration, adapter->WrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) return FALSE;
    NDIS_STRING keyword = NDIS_STRING_CONST(kFirmwareNameValue);
    PNDIS_CONFIGURATION_PARAMETER value = nullptr;
    NdisReadConfiguration(&status, &value, configuration, &keyword, NdisParameterString);
    UCHAR found = FALSE;
    if (status == NDIS_STATUS_SUCCESS && value->ParameterType == NdisParameterString) {
        const NDIS_STRING& text = value->ParameterData.StringData;
        ULONG chars = text.Length / sizeof(WCHAR);
        // Length counts bytes without a terminator. The strict comparison keeps one element free
        // for the zero appended below.
        if (chars < kFirmwareNameChars) {
            std::memcpy(adapter->FirmwareName, text.Buffer, chars * sizeof(WCHAR));
            adapter->FirmwareName[chars] = 0;
            found = TRUE;
        }
    }
    // Closed only after the copy, because the returned parameter belongs to the open configuration
    // handle.
    NdisCloseConfiguration(configuration);
    return found;
}

UCHAR Usb_ReloadFirmware(AdapterContext* adapter) {
    // The flag is set only after a successful write, so a failed reload can be attempted again.
    if (adapter->FirmwareReloaded) return TRUE;
    constexpr ULONG kReloadVariable = 0xF04;
    // Written while the register gate is still open; it closes before the image is overwritten.
    Hw_WriteRegister(adapter, kReloadVariable, 1);
    adapter->TxDisabled = 1;
    Usb_StopTransmit(adapter);
    adapter->RegisterAccessEnabled = 0;
    if (!Usb_VendorWrite(adapter, kBuiltinMainImage0, sizeof kBuiltinMainImage0, kMainImageWord,
                         TRUE))
        return FALSE;
    // Reopened before the register read and the flash detection below. TxDisabled is still 1 on
    // return, also after success.
    adapter->RegisterAccessEnabled = 1;
    adapter->FirmwareReloaded = 1;
    // A failed read keeps the page where it was.
    ULONG base = adapter->FirmwareRegisterBase;
    Hw_ReadRegisterRetry(adapter, kFirmwareBaseWord, &base, FALSE);
    adapter->FirmwareRegisterBase = static_cast<USHORT>(base & 0xFFFF);
    Hw_FlashDetect(adapter);
    return TRUE;
}
