// Firmware download into device memory with vendor requests on the default
// control pipe: memory writes (4096 bytes per request) with the device's
// write status, memory reads (60 bytes per request), the image files from
// the machine's firmware directory (the extension image "KM70Uext.bin" and
// an alternative main image named by the registry value FirmwareName), the
// built-in images with the boot-code update, and the one-time firmware
// reload.
//
// PASSIVE_LEVEL; every request waits at most 2 s.
#pragma once

#include "driver/core/adapter_context.h"

// Vendor requests.
constexpr UCHAR USB_REQ_MEMORY_WRITE = 0x30;
constexpr UCHAR USB_REQ_WRITE_STATUS = 0x31;
constexpr UCHAR USB_REQ_MEMORY_READ = 0x32;
constexpr ULONG kMemoryWriteChunk = 4096;
constexpr ULONG kMemoryReadChunk = 60;
// Bit 7 of the write status: a write since the last status failed.
constexpr UCHAR kWriteStatusFailed = 0x80;

// Device word addresses of the images.
constexpr USHORT kExtensionImageWord = 0x1000;
constexpr USHORT kBootPiece1Word = 0xEC00;
constexpr USHORT kMainImageWord = 0xEE00;
constexpr USHORT kBootBlockWord = 0xF800;
constexpr USHORT kBootPiece3Word = 0xF895;
// Word 0x1D of the running main image: the firmware variable page address.
constexpr ULONG kFirmwareBaseWord = 0xEE1D;

// Image sizes in bytes.
constexpr ULONG kMainImageBytes = 5120;
constexpr ULONG kExtensionImageMaxBytes = 8192;  // device words 0x1000-0x1FFF
constexpr ULONG kBootBlockBytes = 298;
// The configuration image inside the boot block, and the boot-code version
// word inside that (configuration register 0x940, low half).
constexpr ULONG kBootBlockConfigOffset = 46;
constexpr ULONG kConfigImageBytes = 252;
constexpr ULONG kBootBlockVersionOffset = 110;
// Devices whose boot code is this old or older also take boot piece 1; the
// oldest keep their configuration image at 0xF800.
constexpr USHORT kBootPiece1LastBcd = 0x4312;
constexpr USHORT kOldBootBcd = 0x0101;

// Writes `length` bytes to device memory from word `address` on, 4096 bytes
// per request; with `confirm`, asks the device's write status afterwards.
// False when a request failed, or (with confirm) when the status reports a
// failed write.
UCHAR Usb_VendorWrite(AdapterContext* adapter, const UCHAR* data, ULONG length, USHORT address,
                      UCHAR confirm);
// Reads `length` bytes of device memory from word `address` on, 60 bytes per
// request, stopping at the first failed or short request. True when every
// request delivered its bytes (also for length 0).
UCHAR Usb_VendorRead(AdapterContext* adapter, UCHAR* buffer, ULONG length, USHORT address);
// Writes the firmware file `fileName` (a bare name in the machine's firmware
// directory) to word `address` with confirmation. A file for the main image
// must be exactly 5120 bytes, one for the extension image at most 8192.
// False when the file cannot be opened or mapped, does not fit, or the
// write fails. keepOpen (never set) leaves the file open and mapped.
UCHAR Usb_DownloadFirmwareFile(AdapterContext* adapter, const WCHAR* fileName, UCHAR keepOpen,
                               USHORT address);
// The built-in main image chosen by FwRadio (0 to 2), after replacing the
// boot code when the device's bcdDevice differs from the built-in version.
UCHAR Usb_DownloadBuiltinFirmware(AdapterContext* adapter);
// True when the registry value FirmwareName exists and fits FirmwareName (80
// characters); it is then copied there. A longer value counts as absent, so
// the built-in image is used.
UCHAR Usb_ReadFirmwareName(AdapterContext* adapter);
// Reloads main image 0 with the register gate closed and transmit stopped,
// once per adapter; rereads FirmwareRegisterBase. False when the write
// failed (the gate then stays closed and transmit disabled).
UCHAR Usb_ReloadFirmware(AdapterContext* adapter);
