// Driver entry: registers the NDIS 5.1 miniport handlers and clears the
// adapter table. Also the do-nothing handlers and the error-log entry.
#include <cstring>

#include "driver/core/check_for_hang.h"
#include "driver/core/driver_globals.h"
#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/oid/oid_request.h"

// Sets up the driver's process-wide record at load time: DriverEntry creates the NDIS wrapper,
// empties the adapter table and registers a handler table that lives in that same record. The
// wrapper handle is kept there only once registration has succeeded. Drv_ReleaseAdapterSlot
// empties an adapter's slot in the table again.
void Drv_WriteErrorLog(AdapterContext* adapter, ULONG location) {
    // The 4 counts the ULONGs after it (location, 0, the adapter's address cut to 32 bits, 0), so
    // both must change together.
    NdisWriteErrorLogEntry(adapter->MiniportAdapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 4,
                           location, ULONG{0}, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(adapter)),
                           ULONG{0});
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    DriverGlobals& g = Drv_Globals();
    NDIS_HANDLE wrapper = nullptr;
    NdisInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
    std::memset(g.AdapterTable, 0, sizeof g.AdapterTable);

    NDIS_MINIPORT_CHARACTERISTICS& ch = g.Characteristics;
    // Zeroed first, so that a handler not set below stays null, which tells NDIS it is not
    // provided.
    std::memset(&ch, 0, sizeof ch);
    ch.MajorNdisVersion = 5;
    ch.MinorNdisVersion = 1;
    ch.CheckForHangHandler = MiniportCheckForHang;
    ch.HaltHandler = MiniportHalt;
    ch.InitializeHandler = MiniportInitialize;
    ch.QueryInformationHandler = MiniportQueryInformation;
    ch.ResetHandler = MiniportReset;
    ch.SetInformationHandler = MiniportSetInformation;
    ch.ReturnPacketHandler = MiniportReturnPacket;
    ch.SendPacketsHandler = MiniportSendPackets;
    ch.AllocateCompleteHandler = MiniportAllocateComplete;
    ch.CancelSendPacketsHandler = MiniportCancelSendPackets;
    ch.PnPEventNotifyHandler = MiniportPnPEventNotify;
    ch.AdapterShutdownHandler = MiniportShutdown;

    NDIS_STATUS status = NdisMRegisterMiniport(wrapper, &ch, sizeof ch);
    // On failure the wrapper from NdisInitializeWrapper has to be torn down here, and returning
    // the error makes the driver load fail.
    if (status != NDIS_STATUS_SUCCESS) {
        NdisTerminateWrapper(wrapper, nullptr);
        g.WrapperHandle = nullptr;
        return status;
    }
    g.WrapperHandle = wrapper;
    return status;
}

void MiniportAllocateComplete(NDIS_HANDLE, void*, NDIS_PHYSICAL_ADDRESS*, ULONG, void*) {}

void MiniportCancelSendPackets(NDIS_HANDLE, void*) {}

// Finds the slot by context pointer; an adapter that holds none changes nothing. Takes no lock
// itself.
void Drv_ReleaseAdapterSlot(AdapterContext* adapter) {
    for (AdapterTableSlot& slot : Drv_Globals().AdapterTable) {
        if (slot.Context == adapter) {
            slot.InUse = 0;
            slot.Context = nullptr;
            slot.MiniportHandle = nullptr;
        }
    }
}
