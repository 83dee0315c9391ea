// The miniport's entry points and the adapter's life cycle: driver entry
// and registration of the handlers, initialisation, halt, shutdown, reset
// and surprise removal, and the error-log entries of start-up.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis.h"

// Error-log location codes (values of NDIS_ERROR_CODE_OUT_OF_RESOURCES).
constexpr ULONG kLogAdapterMemory = 10;      // adapter memory set-up failed
constexpr ULONG kLogRxRecordBlock = 12;
constexpr ULONG kLogRxBufferBlock = 13;
constexpr ULONG kLogTxDescriptorBlock = 14;
constexpr ULONG kLogTxAreaBlock = 15;
constexpr ULONG kLogFirmwareDownload = 22;

// Writes the out-of-resources entry {location, 0, adapter address, 0}.
void Drv_WriteErrorLog(AdapterContext* adapter, ULONG location);

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);

NDIS_STATUS MiniportInitialize(NDIS_STATUS* openErrorStatus, UINT* selectedMediumIndex,
                               NDIS_MEDIUM* mediumArray, UINT mediumArraySize,
                               NDIS_HANDLE miniportAdapterHandle,
                               NDIS_HANDLE wrapperConfigurationContext);
void MiniportHalt(NDIS_HANDLE miniportAdapterContext);
void MiniportShutdown(NDIS_HANDLE shutdownContext);
NDIS_STATUS MiniportReset(BOOLEAN* addressingReset, NDIS_HANDLE miniportAdapterContext);
void MiniportPnPEventNotify(NDIS_HANDLE miniportAdapterContext, NDIS_DEVICE_PNP_EVENT pnpEvent,
                            void* informationBuffer, ULONG informationBufferLength);
void MiniportAllocateComplete(NDIS_HANDLE miniportAdapterContext, void* virtualAddress,
                              NDIS_PHYSICAL_ADDRESS* physicalAddress, ULONG length, void* context);
void MiniportCancelSendPackets(NDIS_HANDLE miniportAdapterContext, void* cancelId);

// Releases the adapter-table slot that holds `adapter` (if any).
void Drv_ReleaseAdapterSlot(AdapterContext* adapter);
