// USB device start: the work items and events of the USB layer, the device
// and configuration descriptors, the firmware download, the configuration
// selection with its checks (four pipes: bulk OUT, bulk IN, interrupt IN,
// command OUT), the start of the interrupt pipe, and the release of the
// descriptors at the end.
//
// PASSIVE_LEVEL; every request waits at most 2 s.
#pragma once

#include "driver/core/adapter_context.h"

// Error-log location of a failed firmware download.
constexpr ULONG kErrorLogFirmwareDownload = 22;
// Size of the first configuration-descriptor read.
constexpr ULONG kConfigurationDescriptorFirstRead = 1033;
constexpr ULONG kPipeMaximumTransferSize = 4096;
constexpr ULONG kRequiredPipes = 4;

// Starts the USB device once, from MiniportInitialize. NDIS_STATUS_FAILURE
// when a descriptor cannot be read, no main firmware could be downloaded
// (error-log entry 22) or the interrupt pipe does not start. When the
// configuration cannot be selected (or the descriptors do not describe the
// adapter) it sets StartFailed and succeeds: the adapter then runs without
// hardware.
NDIS_STATUS Usb_StartDevice(AdapterContext* adapter);
// 0 or the failure status of the request.
NTSTATUS Usb_GetDeviceDescriptor(AdapterContext* adapter);
NTSTATUS Usb_GetConfigurationDescriptor(AdapterContext* adapter);
// Selects interface 0, alternate setting 0, with a maximum transfer size of
// 4096 per pipe and keeps a copy of its pipe table. Fails without sending
// anything when the descriptors do not describe the adapter.
NTSTATUS Usb_SelectConfiguration(AdapterContext* adapter);
// Waits until no command is in flight and no pending work is left, then
// frees the descriptors and the pipe table and clears NextDeviceObject.
void Usb_ReleaseDescriptors(AdapterContext* adapter);
