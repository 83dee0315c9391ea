// USB device start: work items and events, descriptors, firmware, the
// checked configuration selection, the interrupt pipe; and the release of
// the descriptors.
#include "driver/core/usb_start.h"

#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/firmware_download.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/interrupt_work.h"
#include "driver/core/pending_parts.h"
#include "driver/core/usb_sync.h"
#include "driver/oid/oid_request.h"
#include "platform/usb/usb_urb.h"

namespace {

// Brings the USB side of the adapter up in a fixed order: work items, locks and events, device
// descriptor, firmware, configuration descriptor, configuration selection, interrupt pipe. Each
// step leaves its result in the adapter context, where the descriptors and the pipe table stay
// until Usb_ReleaseDescriptors frees them. Descriptors are stored as the device sent them and
// judged only when the configuration is selected. Failures up to the configuration read fail the
// start, while a failed selection only marks the adapter as StartFailed.
constexpr WCHAR kExtensionImageFile[] = u"KM70Uext.bin";

UCHAR* AllocateZeroed(ULONG bytes) {
    void* p = nullptr;
    if (NdisAllocateMemoryWithTag(&p, bytes, kDriverPoolTag) != NDIS_STATUS_SUCCESS) return nullptr;
    std::memset(p, 0, bytes);
    return static_cast<UCHAR*>(p);
}

// A get-descriptor request of `type` into `buffer`; the bytes returned go
// to *returned.
NTSTATUS GetDescriptor(AdapterContext* adapter, UCHAR type, UCHAR* buffer, ULONG length,
                       ULONG* returned) {
    *returned = 0;
    // The URB gets the full control size, larger than the descriptor request alone needs to be
    // declared. *returned is already 0 here, so every failure path reports no bytes.
    auto* urb = reinterpret_cast<URB*>(AllocateZeroed(kUsbControlUrbSize));
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildGetDescriptorRequest(urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer,
                                 nullptr, length, nullptr);
    NTSTATUS status = Usb_SubmitUrbSync(adapter, urb);
    // The USB stack overwrites TransferBufferLength with the count really transferred, which may
    // be less than `length`. It has to be read before the URB is freed.
    if (NT_SUCCESS(status)) *returned = urb->UrbControlDescriptorRequest.TransferBufferLength;
    NdisFreeMemory(urb, kUsbControlUrbSize, 0);
    return status;
}

// The buffer starts out zeroed, so a descriptor that came back empty fails the length test here
// instead of being taken for a real one.
bool DeviceDescriptorValid(const AdapterContext* adapter) {
    const UCHAR* d = adapter->DeviceDescriptor;
    return d && d[usb_desc::kLength] == usb_desc::kDeviceSize &&
           d[usb_desc::kType] == USB_DEVICE_DESCRIPTOR_TYPE;
}

// The configuration descriptor is whole: its header is sound and all
// wTotalLength bytes are in the buffer.
bool ConfigurationDescriptorValid(const AdapterContext* adapter) {
    const UCHAR* c = adapter->ConfigurationDescriptor;
    // The size test comes first because the header fields are read from the buffer right after it.
    // A total below the header size is refused as well, so later walks can rely on at least a
    // whole header.
    if (!c || adapter->ConfigurationDescriptorLength < usb_desc::kConfigSize) return false;
    ULONG total = usb_desc::readWord(c, usb_desc::kConfigTotalLength);
    return c[usb_desc::kType] == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
           c[usb_desc::kLength] >= usb_desc::kConfigSize && total >= usb_desc::kConfigSize &&
           total <= adapter->ConfigurationDescriptorLength;
}

// The pipe each of the first four endpoints must be: type (2 bulk, 3
// interrupt) and direction. The command pipe may be bulk or interrupt.
bool EndpointFits(ULONG index, UCHAR address, UCHAR attributes) {
    // The low two bits of the attributes give the transfer type, and bit 7 of the address means
    // IN. Address 0x83 with attributes 3 is therefore an interrupt IN endpoint and fits only
    // kInterruptInPipe.
    UCHAR type = attributes & 0x03;
    bool in = (address & 0x80) != 0;
    switch (index) {
    case kBulkOutPipe: return type == UsbdPipeTypeBulk && !in;
    case kBulkInPipe: return type == UsbdPipeTypeBulk && in;
    case kInterruptInPipe: return type == UsbdPipeTypeInterrupt && in;
    case kCommandPipe: return (type == UsbdPipeTypeBulk || type == UsbdPipeTypeInterrupt) && !in;
    default: return true;
    }
}

// The endpoints of the interface descriptor at `interface` (inside the
// checked configuration descriptor) are the adapter's four pipes.
bool InterfaceHasAdapterPipes(const UCHAR* configuration, const UCHAR* interface) {
    // Position matters, not just presence: the nth endpoint descriptor is tested as pipe n, so an
    // adapter with its two bulk endpoints swapped is refused.
    if (interface[usb_desc::kInterfaceNumEndpoints] < kRequiredPipes) return false;
    ULONG total = usb_desc::readWord(configuration, usb_desc::kConfigTotalLength);
    // The walk starts just behind the interface descriptor. With a 9-byte configuration header, a
    // 9-byte interface and 7-byte endpoints it visits offsets 18, 25, 32 and 39, and needs a total
    // of 46.
    ULONG at = static_cast<ULONG>(interface - configuration) + interface[usb_desc::kLength];
    ULONG found = 0;
    while (found < kRequiredPipes && at + 2 <= total) {
        const UCHAR* d = configuration + at;
        UCHAR length = d[usb_desc::kLength];
        // A length below 2 could stall the walk, since 0 would never advance `at`; a length past
        // the total would lead outside the descriptor.
        if (length < 2 || at + length > total) return false;
        // The next interface's endpoints do not count for this one. Descriptors of other types are
        // stepped over by their length.
        if (d[usb_desc::kType] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
        if (d[usb_desc::kType] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (length < usb_desc::kEndpointSize ||
                !EndpointFits(found, d[usb_desc::kEndpointAddress], d[usb_desc::kEndpointAttributes]))
                return false;
            ++found;
        }
        at += length;
    }
    return found == kRequiredPipes;
}

// The entry carries four values: the location code 22, 0, the low 32 bits of the adapter's
// address, and 0. The third value tells which adapter wrote it.
void WriteDownloadErrorLog(AdapterContext* adapter) {
    NdisWriteErrorLogEntry(adapter->MiniportAdapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 4,
                           kErrorLogFirmwareDownload, 0u,
                           static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(adapter)), 0u);
}

}  // namespace

// Stores the buffer only on success, so Usb_ReleaseDescriptors never meets a half-finished one. A
// short answer still counts as success here and is sorted out by DeviceDescriptorValid.
NTSTATUS Usb_GetDeviceDescriptor(AdapterContext* adapter) {
    UCHAR* buffer = AllocateZeroed(usb_desc::kDeviceSize);
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG returned = 0;
    NTSTATUS status = GetDescriptor(adapter, USB_DEVICE_DESCRIPTOR_TYPE, buffer,
                                    usb_desc::kDeviceSize, &returned);
    if (!NT_SUCCESS(status)) {
        NdisFreeMemory(buffer, usb_desc::kDeviceSize, 0);
        return status;
    }
    adapter->DeviceDescriptor = buffer;
    return STATUS_SUCCESS;
}

NTSTATUS Usb_GetConfigurationDescriptor(AdapterContext* adapter) {
    ULONG size = kConfigurationDescriptorFirstRead;
    // Read again at most once, with the size the first read announced.
    for (int pass = 0;; ++pass) {
        UCHAR* buffer = AllocateZeroed(size);
        if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
        ULONG returned = 0;
        NTSTATUS status =
            GetDescriptor(adapter, USB_CONFIGURATION_DESCRIPTOR_TYPE, buffer, size, &returned);
        if (!NT_SUCCESS(status)) {
            NdisFreeMemory(buffer, size, 0);
            return status;
        }
        // wTotalLength lies in bytes 2 and 3, so it is known only once 4 bytes have arrived. With
        // fewer, total is 0 and the buffer is kept as it is, for the later check to refuse.
        ULONG total = returned >= 4 ? usb_desc::readWord(buffer, usb_desc::kConfigTotalLength) : 0;
        // A descriptor of 1500 bytes does not fit the first read of 1033, so the buffer is freed
        // and a second read asks for 1500. The pass limit ends the loop even if the device then
        // announces a still larger total.
        if (returned == 0 || size >= total || pass == 1) {
            adapter->ConfigurationDescriptor = buffer;
            // This is the allocated size, not the number of bytes returned, because
            // Usb_ReleaseDescriptors must pass the same size back when it frees the buffer.
            adapter->ConfigurationDescriptorLength = size;
            return STATUS_SUCCESS;
        }
        NdisFreeMemory(buffer, size, 0);
        size = total;
    }
}

NTSTATUS Usb_SelectConfiguration(AdapterContext* adapter) {
    // Both descriptors come from the device, so they are checked before anything walks them or
    // sizes a request from them.
    if (!DeviceDescriptorValid(adapter) || !ConfigurationDescriptorValid(adapter))
        return STATUS_UNSUCCESSFUL;
    UCHAR* configuration = adapter->ConfigurationDescriptor;
    UCHAR* interface = USBD_ParseConfigurationDescriptor(configuration, 0, 0);
    if (!interface || !InterfaceHasAdapterPipes(configuration, interface)) return STATUS_UNSUCCESSFUL;

    USHORT urbSize = 0;
    URB* urb = USBD_CreateConfigurationRequest(configuration, &urbSize);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    USBD_INTERFACE_INFORMATION* info = &urb->UrbSelectConfiguration.Interface;
    ULONG pipes = interface[usb_desc::kInterfaceNumEndpoints];
    auto length = static_cast<ULONG>(UsbdInterfaceInformationSize(pipes));
    // The request's first interface record must be the one selected, with
    // room for all its pipes.
    NTSTATUS status = STATUS_SUCCESS;
    // The loop below writes one pipe record per endpoint, so the record's Length must already
    // cover all of them. A mismatch ends here before anything is sent.
    if (info->InterfaceNumber != interface[usb_desc::kInterfaceNumber] ||
        info->NumberOfPipes != pipes || info->Length < length) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        for (ULONG i = 0; i < pipes; ++i)
            UsbdInterfacePipe(info, i)->MaximumTransferSize = kPipeMaximumTransferSize;
        info->Length = static_cast<USHORT>(length);
        info->InterfaceNumber = interface[usb_desc::kInterfaceNumber];
        info->AlternateSetting = interface[usb_desc::kInterfaceAlternateSetting];
        status = Usb_SubmitUrbSync(adapter, urb);
        // The stack fills the record in while it handles the request, so the pipe count is tested
        // again before the table is kept.
        if (NT_SUCCESS(status) && info->NumberOfPipes < kRequiredPipes) status = STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(status)) {
            UCHAR* copy = AllocateZeroed(length);
            if (!copy) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                // The pipe table lives inside the URB, which is freed below, so the adapter needs
                // its own copy. Until this point InterfaceInformation is untouched, and a failed
                // selection leaves it as it was.
                std::memcpy(copy, info, length);
                adapter->InterfaceInformation = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(copy);
                adapter->InterfaceInformationLength = length;
                status = STATUS_SUCCESS;
            }
        }
    }
    // USBD_CreateConfigurationRequest allocates from pool, hence ExFreePool and not
    // NdisFreeMemory. Both branches above come through here.
    ExFreePool(urb);
    return status;
}

NDIS_STATUS Usb_StartDevice(AdapterContext* adapter) {
    NdisInitializeWorkItem(&adapter->ResetWorkItem, Drv_ResetWorkItem, adapter);
    NdisInitializeWorkItem(&adapter->InterruptWorkItem, Hw_InterruptWorkItem, adapter);
    NdisInitializeWorkItem(&adapter->OidQueryWorkItem, Oid_QueryWorkItem, adapter);
    NdisInitializeWorkItem(&adapter->OidSetWorkItem, Oid_SetWorkItem, adapter);
    Drv_InitSpinLock(&adapter->PendingIoLock);
    Drv_InitSpinLock(&adapter->OidRequestLock);

    // The idle and stopped events start signalled because nothing is running yet; a wait for idle
    // must pass at once even if the start fails early. Among the synchronization events, those
    // starting TRUE act as free locks, one waiter at a time, while ReadAnswerEvent starts FALSE so
    // that its waiter blocks until an answer is signalled.
    KeInitializeEvent(&adapter->PendingIoIdleEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&adapter->InterruptPipeStopped, NotificationEvent, TRUE);
    KeInitializeEvent(&adapter->ReceiveStoppedEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&adapter->TransmitStoppedEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&adapter->OidIdleEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&adapter->OidBodyLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&adapter->KeyCacheLock, SynchronizationEvent, TRUE);
    KeInitializeEvent(&adapter->ReadAnswerEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&adapter->CommandPipeEvent, SynchronizationEvent, TRUE);
    KeInitializeEvent(&adapter->BeaconTimingEvent, SynchronizationEvent, TRUE);

    // Nothing is freed on the failure returns from here on. Whatever has been stored stays in the
    // adapter for Usb_ReleaseDescriptors.
    if (!NT_SUCCESS(Usb_GetDeviceDescriptor(adapter))) return NDIS_STATUS_FAILURE;

    // The extension image is optional.
    Usb_DownloadFirmwareFile(adapter, kExtensionImageFile, FALSE, kExtensionImageWord);

    // The file named in the registry is tried first, and any failure on that way, no name, no file
    // or a failed download, falls back to the built-in image. Only when that fails too does the
    // start fail.
    bool mainFromFile = Usb_ReadFirmwareName(adapter) &&
                        Usb_DownloadFirmwareFile(adapter, adapter->FirmwareName, FALSE,
                                                 kMainImageWord);
    if (!mainFromFile && !Usb_DownloadBuiltinFirmware(adapter)) {
        WriteDownloadErrorLog(adapter);
        return NDIS_STATUS_FAILURE;
    }

    if (!NT_SUCCESS(Usb_GetConfigurationDescriptor(adapter))) return NDIS_STATUS_FAILURE;

    adapter->StartFailed = 0;
    if (!NT_SUCCESS(Usb_SelectConfiguration(adapter))) {
        // Success is returned on purpose, so the caller must look at StartFailed to learn that
        // there is no usable hardware. The interrupt pipe is not started in this state.
        adapter->StartFailed = 1;
        return NDIS_STATUS_SUCCESS;
    }

    KIRQL irql;
    // AdapterLock is not among the locks prepared above and must be usable before this call.
    // Holding it raises the IRQL to DISPATCH_LEVEL, so starting the pipe must not wait.
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    NTSTATUS status = Usb_StartInterruptPipe(adapter);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    return NT_SUCCESS(status) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

void Usb_ReleaseDescriptors(AdapterContext* adapter) {
    // Taking the event waits for the command in flight to finish, and setting it again hands the
    // lock back. Both waits here have no timeout, so a request that never completes would hold up
    // the release for good.
    KeWaitForSingleObject(&adapter->CommandPipeEvent, Executive, KernelMode, FALSE, nullptr);
    KeSetEvent(&adapter->CommandPipeEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&adapter->PendingIoIdleEvent, Executive, KernelMode, FALSE, nullptr);
    // The last Drv_IoDecrement sets the idle event while it still holds the
    // count's spin lock; pass through the lock once so that it has let go
    // before the adapter's memory may be freed.
    KIRQL oldIrql;
    KeAcquireSpinLock(&adapter->PendingIoLock, &oldIrql);
    KeReleaseSpinLock(&adapter->PendingIoLock, oldIrql);
    // Each block goes back with the size it was allocated with, which is why the lengths are kept
    // beside the pointers. Clearing them below lets a second call find nothing to free.
    if (adapter->InterfaceInformation)
        NdisFreeMemory(adapter->InterfaceInformation, adapter->InterfaceInformationLength, 0);
    if (adapter->ConfigurationDescriptor)
        NdisFreeMemory(adapter->ConfigurationDescriptor, adapter->ConfigurationDescriptorLength, 0);
    if (adapter->DeviceDescriptor) NdisFreeMemory(adapter->DeviceDescriptor, usb_desc::kDeviceSize, 0);
    adapter->InterfaceInformation = nullptr;
    adapter->InterfaceInformationLength = 0;
    adapter->ConfigurationDescriptor = nullptr;
    adapter->ConfigurationDescriptorLength = 0;
    adapter->DeviceDescriptor = nullptr;
    adapter->NextDeviceObject = nullptr;
}
