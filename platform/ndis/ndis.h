// Stand-in NDIS 5.1 as the miniport sees it: the wrapper and miniport
// registration, attributes and device properties, memory, packets and
// buffers, timers, work items, sleeping and up-time, indications and
// completions, the error log, firmware files, and the driver registry key.
//
// The records the driver embeds or reads (NDIS_PACKET, NDIS_BUFFER,
// NDIS_MINIPORT_TIMER, NDIS_WORK_ITEM) are this stand-in's own layouts; only
// the sizes the driver relies on are fixed. Calls that the real platform
// punishes when misused fail loudly through the machine's checks.
#pragma once

#include <cstddef>

#include "platform/ndis/ndis_types.h"

// The USB layer defines the device objects; here they are opaque.
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct CM_RESOURCE_LIST;

using NDIS_OID = ULONG;
using NDIS_ERROR_CODE = ULONG;
using ACCESS_MASK = ULONG;
using NDIS_PHYSICAL_ADDRESS = LARGE_INTEGER;

constexpr NDIS_STATUS NDIS_STATUS_BAD_VERSION = static_cast<NDIS_STATUS>(0xC0010004u);
constexpr NDIS_STATUS NDIS_STATUS_BAD_CHARACTERISTICS = static_cast<NDIS_STATUS>(0xC0010005u);
constexpr NDIS_STATUS NDIS_STATUS_RESET_IN_PROGRESS = static_cast<NDIS_STATUS>(0xC001000Du);
constexpr NDIS_STATUS NDIS_STATUS_CLOSING = static_cast<NDIS_STATUS>(0xC0010002u);

// ---- media, interfaces, PnP events ----------------------------------------------
enum NDIS_MEDIUM : LONG {
    NdisMedium802_3 = 0,
    NdisMedium802_5 = 1,
    NdisMediumFddi = 2,
    NdisMediumWan = 3,
    NdisMediumLocalTalk = 4,
    NdisMediumDix = 5,
    NdisMediumWirelessWan = 9
};

enum NDIS_INTERFACE_TYPE : LONG {
    NdisInterfaceInternal = 0,
    NdisInterfaceIsa = 1,
    NdisInterfacePci = 5,
    NdisInterfacePcMcia = 8
};

enum NDIS_DEVICE_PNP_EVENT : LONG {
    NdisDevicePnPEventQueryRemoved = 0,
    NdisDevicePnPEventRemoved = 1,
    NdisDevicePnPEventSurpriseRemoved = 2,
    NdisDevicePnPEventQueryStopped = 3,
    NdisDevicePnPEventStopped = 4,
    NdisDevicePnPEventPowerProfileChanged = 5
};

constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;
constexpr ULONG NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK = 0x00000080;

// ---- buffers: a buffer is a memory descriptor list entry --------------------------
constexpr USHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr USHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

struct MDL {
    MDL* Next;             // next buffer of the packet's chain
    void* StartVa;         // first byte described (no page rounding here)
    ULONG ByteCount;       // bytes described
    USHORT MdlFlags;       // MDL_MAPPED_TO_SYSTEM_VA when MappedSystemVa is valid
    USHORT Reserved;
    void* MappedSystemVa;  // system address, valid with MDL_MAPPED_TO_SYSTEM_VA
    void* Pool;            // stand-in: the buffer pool it belongs to
    ULONG Magic;           // stand-in: marks a live pool buffer
    ULONG State;
};
using NDIS_BUFFER = MDL;
using PNDIS_BUFFER = MDL*;
using PMDL = MDL*;

// ---- packets ------------------------------------------------------------------------
enum NDIS_PER_PACKET_INFO : LONG {
    TcpIpChecksumPacketInfo = 0,
    IpSecPacketInfo = 1,
    TcpLargeSendPacketInfo = 2,
    ClassificationHandlePacketInfo = 3,
    NdisReserved = 4,
    ScatterGatherListPacketInfo = 5,
    Ieee8021QInfo = 6,
    OriginalPacketInfo = 7,
    PacketCancelId = 8,
    MaxPerPacketInfo = 9
};

// The wrapper's part of a packet: the buffer chain and the counts that
// NdisQueryPacket caches (valid while ValidCounts is TRUE).
struct NDIS_PACKET_PRIVATE {
    UINT PhysicalCount;  // 4096-byte pages spanned by the buffers
    UINT TotalLength;
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    NDIS_HANDLE Pool;
    UINT Count;          // buffers in the chain
    ULONG Flags;
    BOOLEAN ValidCounts;
    UCHAR NdisPacketFlags;
    USHORT NdisPacketOobOffset;
};

struct NDIS_PACKET_OOB_DATA {
    ULONGLONG TimeToSend;
    ULONGLONG TimeSent;
    UINT HeaderSize;
    UINT SizeMediaSpecificInfo;
    void* MediaSpecificInformation;
    NDIS_STATUS Status;
};

struct NDIS_PACKET {
    NDIS_PACKET_PRIVATE Private;
    // Scratch for the miniport: two pointer slots, also addressable as bytes.
    union {
        UCHAR MiniportReserved[2 * sizeof(void*)];
        void* MiniportReservedPointers[2];
    };
    UCHAR WrapperReserved[2 * sizeof(void*)];
    NDIS_PACKET_OOB_DATA Oob;
    void* PerPacketInfo[MaxPerPacketInfo];
    // Scratch for the protocol that owns the packet: the length given to
    // the pool it came from.
    UCHAR* ProtocolReserved;
    UINT ProtocolReservedLength;
    ULONG Magic;  // stand-in: marks a live pool packet
};
using PNDIS_PACKET = NDIS_PACKET*;
using PPNDIS_PACKET = NDIS_PACKET**;

inline void NDIS_SET_PACKET_STATUS(PNDIS_PACKET p, NDIS_STATUS s) { p->Oob.Status = s; }
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(PNDIS_PACKET p) { return p->Oob.Status; }
inline void NDIS_SET_PACKET_HEADER_SIZE(PNDIS_PACKET p, UINT size) { p->Oob.HeaderSize = size; }
inline UINT NDIS_GET_PACKET_HEADER_SIZE(PNDIS_PACKET p) { return p->Oob.HeaderSize; }
// The per-packet information slot (for Ieee8021QInfo: user priority in the
// low 3 bits of the value, VLAN id in bits 4 to 15).
inline void*& NDIS_PER_PACKET_INFO_FROM_PACKET(PNDIS_PACKET p, NDIS_PER_PACKET_INFO info) {
    return p->PerPacketInfo[info];
}

void NdisAllocatePacketPool(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, UINT numberOfDescriptors,
                            UINT protocolReservedLength);
// Fails loudly when a packet of the pool is still allocated.
void NdisFreePacketPool(NDIS_HANDLE poolHandle);
// SUCCESS, or RESOURCES when the pool is exhausted or a failure is injected.
void NdisAllocatePacket(NDIS_STATUS* status, PNDIS_PACKET* packet, NDIS_HANDLE poolHandle);
void NdisFreePacket(PNDIS_PACKET packet);

void NdisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, UINT numberOfDescriptors);
void NdisFreeBufferPool(NDIS_HANDLE poolHandle);
// Describes `length` bytes at `virtualAddress` without copying.
void NdisAllocateBuffer(NDIS_STATUS* status, PNDIS_BUFFER* buffer, NDIS_HANDLE poolHandle,
                        void* virtualAddress, UINT length);
void NdisFreeBuffer(PNDIS_BUFFER buffer);
// Returns a pool buffer to its pool, as NdisFreeBuffer does.
void IoFreeMdl(PMDL mdl);

// Appends the buffer to the packet's chain and clears the valid-counts flag.
void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
// Any pointer may be null. Computes and caches the counts when the
// valid-counts flag is clear.
void NdisQueryPacket(PNDIS_PACKET packet, UINT* physicalBufferCount, UINT* bufferCount,
                     PNDIS_BUFFER* firstBuffer, UINT* totalPacketLength);
void NdisAdjustBufferLength(PNDIS_BUFFER buffer, UINT length);
inline void NdisQueryBuffer(PNDIS_BUFFER buffer, void** virtualAddress, UINT* length) {
    if (virtualAddress) *virtualAddress = buffer->StartVa;
    if (length) *length = buffer->ByteCount;
}
inline void NdisGetNextBuffer(PNDIS_BUFFER buffer, PNDIS_BUFFER* next) { *next = buffer->Next; }

enum MEMORY_CACHING_TYPE : LONG { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY : LONG { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
// Gives the buffer its system address and sets MDL_MAPPED_TO_SYSTEM_VA.
// NULL only when a test injects the failure.
void* MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   void* baseAddress, ULONG bugCheckOnFailure, MM_PAGE_PRIORITY priority);

// ---- memory ---------------------------------------------------------------------------
// Non-paged, not zeroed, at any IRQL up to DISPATCH_LEVEL. FAILURE when the
// length is 0 or the allocation fails (failures can be injected).
NDIS_STATUS NdisAllocateMemoryWithTag(void** virtualAddress, UINT length, ULONG tag);
// `length` must be the allocated length.
void NdisFreeMemory(void* virtualAddress, UINT length, UINT memoryFlags);

// ---- miniport handlers and registration --------------------------------------------------
using W_CHECK_FOR_HANG_HANDLER = BOOLEAN (*)(NDIS_HANDLE miniportAdapterContext);
using W_DISABLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_ENABLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_HALT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_HANDLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(NDIS_STATUS* openErrorStatus, UINT* selectedMediumIndex,
                                             NDIS_MEDIUM* mediumArray, UINT mediumArraySize,
                                             NDIS_HANDLE miniportAdapterHandle,
                                             NDIS_HANDLE wrapperConfigurationContext);
using W_ISR_HANDLER = void (*)(BOOLEAN* interruptRecognized, BOOLEAN* queueMiniportHandleInterrupt,
                               NDIS_HANDLE miniportAdapterContext);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid,
                                                    void* informationBuffer,
                                                    ULONG informationBufferLength,
                                                    ULONG* bytesWritten, ULONG* bytesNeeded);
using W_RECONFIGURE_HANDLER = NDIS_STATUS (*)(NDIS_STATUS* openErrorStatus,
                                              NDIS_HANDLE miniportAdapterContext,
                                              NDIS_HANDLE wrapperConfigurationContext);
using W_RESET_HANDLER = NDIS_STATUS (*)(BOOLEAN* addressingReset, NDIS_HANDLE miniportAdapterContext);
using W_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, PNDIS_PACKET packet,
                                       UINT flags);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid,
                                                  void* informationBuffer,
                                                  ULONG informationBufferLength, ULONG* bytesRead,
                                                  ULONG* bytesNeeded);
using W_TRANSFER_DATA_HANDLER = NDIS_STATUS (*)(PNDIS_PACKET packet, UINT* bytesTransferred,
                                                NDIS_HANDLE miniportAdapterContext,
                                                NDIS_HANDLE miniportReceiveContext, UINT byteOffset,
                                                UINT bytesToTransfer);
using W_RETURN_PACKET_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, PNDIS_PACKET packet);
using W_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray,
                                        UINT numberOfPackets);
using W_ALLOCATE_COMPLETE_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, void* virtualAddress,
                                             NDIS_PHYSICAL_ADDRESS* physicalAddress, ULONG length,
                                             void* context);
using W_CANCEL_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, void* cancelId);
using W_PNP_EVENT_NOTIFY_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext,
                                            NDIS_DEVICE_PNP_EVENT pnpEvent, void* informationBuffer,
                                            ULONG informationBufferLength);
using W_MINIPORT_SHUTDOWN_HANDLER = void (*)(NDIS_HANDLE shutdownContext);
// Connection-oriented handlers: never used by this miniport, must stay null.
using W_CO_HANDLER = void*;

// The NDIS 5.1 miniport characteristics record.
struct NDIS_MINIPORT_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
    W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
    W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
    W_HALT_HANDLER HaltHandler;
    W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    W_ISR_HANDLER ISRHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    W_RECONFIGURE_HANDLER ReconfigureHandler;
    W_RESET_HANDLER ResetHandler;
    W_SEND_HANDLER SendHandler;
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    W_TRANSFER_DATA_HANDLER TransferDataHandler;
    // NDIS 4.0 additions
    W_RETURN_PACKET_HANDLER ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
    // NDIS 5.0 additions (connection-oriented)
    W_CO_HANDLER CoCreateVcHandler;
    W_CO_HANDLER CoDeleteVcHandler;
    W_CO_HANDLER CoActivateVcHandler;
    W_CO_HANDLER CoDeactivateVcHandler;
    W_CO_HANDLER CoSendPacketsHandler;
    W_CO_HANDLER CoRequestHandler;
    // NDIS 5.1 additions
    W_CANCEL_SEND_PACKETS_HANDLER CancelSendPacketsHandler;
    W_PNP_EVENT_NOTIFY_HANDLER PnPEventNotifyHandler;
    W_MINIPORT_SHUTDOWN_HANDLER AdapterShutdownHandler;
    void* Reserved1;
    void* Reserved2;
    void* Reserved3;
    void* Reserved4;
};

// DriverEntry of a miniport driver image.
using DRIVER_ENTRY = NTSTATUS (*)(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);

// PASSIVE_LEVEL, in DriverEntry. systemSpecific1/2 are DriverEntry's
// arguments.
void NdisInitializeWrapper(NDIS_HANDLE* wrapperHandle, void* systemSpecific1, void* systemSpecific2,
                           void* systemSpecific3);
// Accepts only the 5.1 record of this miniport: version 5.1, the full size,
// and exactly CheckForHang, Halt, Initialize, QueryInformation, Reset,
// SetInformation, ReturnPacket, SendPackets, AllocateComplete,
// CancelSendPackets, PnPEventNotify and AdapterShutdown set. Anything else
// is recorded as a failed check and answered with BAD_VERSION or
// BAD_CHARACTERISTICS.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE wrapperHandle,
                                  NDIS_MINIPORT_CHARACTERISTICS* characteristics,
                                  UINT characteristicsLength);
void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, void* systemSpecific);

// In MiniportInitialize: the context passed to every later handler, the
// check-for-hang period (0 = 2 s), the attribute flags.
void NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          UINT checkForHangTimeInSeconds, ULONG attributeFlags,
                          NDIS_INTERFACE_TYPE adapterType);
// Any out pointer may be null; resource lists are always null.
void NdisMGetDeviceProperty(NDIS_HANDLE miniportAdapterHandle, DEVICE_OBJECT** physicalDeviceObject,
                            DEVICE_OBJECT** functionalDeviceObject, DEVICE_OBJECT** nextDeviceObject,
                            CM_RESOURCE_LIST** allocatedResources,
                            CM_RESOURCE_LIST** allocatedResourcesTranslated);

// ---- timers -----------------------------------------------------------------------------
using PNDIS_TIMER_FUNCTION = void (*)(void* systemSpecific1, void* functionContext,
                                      void* systemSpecific2, void* systemSpecific3);

struct NDIS_MINIPORT_TIMER {
    KTIMER Timer;
    KDPC Dpc;
    PNDIS_TIMER_FUNCTION MiniportTimerFunction;
    void* MiniportTimerContext;
    NDIS_HANDLE Miniport;
    ULONG Magic;
    ULONG Reserved;
};
// The driver allocates one timer object as a 160-byte block.
static_assert(sizeof(NDIS_MINIPORT_TIMER) <= 160, "a miniport timer must fit in 160 bytes");

// PASSIVE_LEVEL. Re-initialising a queued or running timer fails loudly.
void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* timer, NDIS_HANDLE miniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION timerFunction, void* functionContext);
// One-shot, relative; re-arming a queued timer re-queues it. <= DISPATCH.
void NdisSetTimer(NDIS_MINIPORT_TIMER* timer, UINT millisecondsToDelay);
void NdisMSetTimer(NDIS_MINIPORT_TIMER* timer, UINT millisecondsToDelay);
// First call after `millisecondsPeriod`, then every period without drift.
void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* timer, UINT millisecondsPeriod);
// Never waits. *timerCancelled = TRUE only when the timer was queued and is
// now removed before it fired; a periodic timer stops.
void NdisMCancelTimer(NDIS_MINIPORT_TIMER* timer, BOOLEAN* timerCancelled);

// ---- work items ------------------------------------------------------------------------------
struct NDIS_WORK_ITEM;
using NDIS_PROC = void (*)(NDIS_WORK_ITEM* workItem, void* context);

struct NDIS_WORK_ITEM {
    void* Context;
    NDIS_PROC Routine;
    ULONG Magic;  // stand-in: set by NdisInitializeWorkItem
    ULONG Reserved;
    UCHAR WrapperReserved[6 * sizeof(void*)];
};

void NdisInitializeWorkItem(NDIS_WORK_ITEM* workItem, NDIS_PROC routine, void* context);
// The routine runs later at PASSIVE_LEVEL on an NDIS worker thread, never
// inside this call. Scheduling an item that is queued and not yet started
// fails loudly.
NDIS_STATUS NdisScheduleWorkItem(NDIS_WORK_ITEM* workItem);

// ---- time ---------------------------------------------------------------------------------------
// PASSIVE_LEVEL only.
void NdisMSleep(ULONG microsecondsToSleep);
// Milliseconds since the machine started.
void NdisGetSystemUpTime(ULONG* systemUpTime);

// ---- indications and completions ----------------------------------------------------------------
// Recorded in order and handed to the bindings later; never calls back into
// the driver. The buffer is copied during the call.
void NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS generalStatus,
                         void* statusBuffer, UINT statusBufferSize);
void NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle);
// Ends the driver's ownership of a packet a binding sent. Completing a
// packet twice, or one the driver does not own, fails loudly.
void NdisMSendComplete(NDIS_HANDLE miniportAdapterHandle, PNDIS_PACKET packet, NDIS_STATUS status);
// Each packet's status decides: SUCCESS = the bindings may keep it and give
// it back later through MiniportReturnPacket, once; RESOURCES = copied during
// the call and never returned. Indicating a packet that was not returned yet
// fails loudly.
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportAdapterHandle, PPNDIS_PACKET receivedPackets,
                                UINT numberOfPackets);
void NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
void NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
void NdisMResetComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, BOOLEAN addressingReset);

// ---- error log ----------------------------------------------------------------------------------
// The values are ULONGs (pass addresses as (ULONG)(ULONG_PTR)p). Kept per
// machine; MiniportHost::errorLog() reads them.
void NdisWriteErrorLogEntry(NDIS_HANDLE miniportAdapterHandle, NDIS_ERROR_CODE errorCode,
                            ULONG numberOfErrorValues, ...);

// ---- files ----------------------------------------------------------------------------------------
// Bare file names from the machine's firmware directory; names with a path
// separator are refused. PASSIVE_LEVEL.
void NdisOpenFile(NDIS_STATUS* status, NDIS_HANDLE* fileHandle, UINT* fileLength,
                  NDIS_STRING* fileName, NDIS_PHYSICAL_ADDRESS highestAcceptableAddress);
void NdisMapFile(NDIS_STATUS* status, void** mappedBuffer, NDIS_HANDLE fileHandle);
void NdisUnmapFile(NDIS_HANDLE fileHandle);
void NdisCloseFile(NDIS_HANDLE fileHandle);

// ---- the adapter's driver key -----------------------------------------------------------------------
constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;
constexpr ACCESS_MASK KEY_WRITE = 0x00020006;
constexpr ACCESS_MASK STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

// Opens the same key NdisOpenConfiguration reads, for the machine's
// physical device object. PASSIVE_LEVEL.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType,
                                 ACCESS_MASK desiredAccess, HANDLE* devInstRegKey);
// REG_SZ data is UTF-16 with its terminating zero; REG_DWORD is 4 bytes.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type,
                       void* data, ULONG dataSize);
NTSTATUS ZwClose(HANDLE handle);
