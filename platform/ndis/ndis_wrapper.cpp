// The wrapper and miniport registration (DriverEntry's calls), the
// attributes MiniportInitialize sets, and the device objects it asks for.
#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;
using vx::ndis::detail::Core;

// Checks and records a driver's registration with NDIS in the shared Core object. Opening the
// wrapper hands out the address of c.wrapper as the handle; registration requires that handle and
// an open wrapper, and then stores a copy of the handler table. Attributes are accepted only while
// Core is marked as initializing, and the device objects are read from Core. Each call first
// requires PASSIVE_LEVEL. Registration state and attributes are changed under the clock's lock,
// while the device objects are read under c.mu. A wrong driver object or terminate handle goes to
// Kx_Violation; refused registrations and misplaced attribute calls are recorded on the machine
// and the call returns.
void NdisInitializeWrapper(NDIS_HANDLE* wrapperHandle, void* systemSpecific1, void*, void*) {
    vx::ndis::detail::requirePassive("NdisInitializeWrapper");
    Core& c = vx::ndis::detail::core();
    if (systemSpecific1 != &c.driverObject)
        Kx_Violation("NdisInitializeWrapper with a driver object that is not the one DriverEntry received");
    std::lock_guard<std::mutex> g(c.clock.lock());
    c.wrapperOpen = true;
    *wrapperHandle = &c.wrapper;
}

// Clearing both flags returns registration to its starting state: the handle is refused until the
// wrapper is opened again, and after that a new registration is not counted as a second one. The
// stored handler table is left as it was.
void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, void*) {
    vx::ndis::detail::requirePassive("NdisTerminateWrapper");
    Core& c = vx::ndis::detail::core();
    if (wrapperHandle != &c.wrapper) Kx_Violation("NdisTerminateWrapper with an unknown wrapper handle");
    std::lock_guard<std::mutex> g(c.clock.lock());
    c.wrapperOpen = false;
    c.registered = false;
}

// Checks run from the cheapest to the most detailed: wrapper state, record length, version, then
// handlers. The first failing stage records a message and returns its own status, and Core's
// registration is changed only after every stage has passed.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE wrapperHandle,
                                  NDIS_MINIPORT_CHARACTERISTICS* ch, UINT characteristicsLength) {
    vx::ndis::detail::requirePassive("NdisMRegisterMiniport");
    Core& c = vx::ndis::detail::core();
    {
        // The lock covers just the look at the shared flags. The checks that follow read the
        // caller's record and need no lock; it is taken again for storing the result.
        std::lock_guard<std::mutex> g(c.clock.lock());
        if (wrapperHandle != &c.wrapper || !c.wrapperOpen) {
            c.machine.record("NdisMRegisterMiniport with a wrapper handle that is not open");
            return NDIS_STATUS_FAILURE;
        }
        if (c.registered) {
            c.machine.record("NdisMRegisterMiniport called a second time");
            return NDIS_STATUS_FAILURE;
        }
    }
    // This platform accepts exactly the 5.1 record of this miniport; any
    // other form is refused loudly, and DriverEntry's failure path runs.
    if (!ch || characteristicsLength != sizeof(NDIS_MINIPORT_CHARACTERISTICS)) {
        c.machine.record("NdisMRegisterMiniport: characteristics length " +
                         std::to_string(characteristicsLength) + " is not the NDIS 5.1 record's " +
                         std::to_string(sizeof(NDIS_MINIPORT_CHARACTERISTICS)));
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    if (ch->MajorNdisVersion != 5 || ch->MinorNdisVersion != 1) {
        c.machine.record("NdisMRegisterMiniport: version " + std::to_string(ch->MajorNdisVersion) + "." +
                         std::to_string(ch->MinorNdisVersion) + " refused, only 5.1 is accepted");
        return NDIS_STATUS_BAD_VERSION;
    }
    // Gathers every handler mismatch instead of stopping at the first, so one message names them
    // all. A null HaltHandler together with a set ISRHandler gives "refused characteristics:
    // missing HaltHandler unexpected ISRHandler". An empty string means that the table is
    // accepted.
    std::string wrong;
    auto need = [&](const void* p, const char* name) {
        if (!p) wrong += std::string(" missing ") + name;
    };
    auto forbid = [&](const void* p, const char* name) {
        if (p) wrong += std::string(" unexpected ") + name;
    };
    // These twelve entry points must be present; a null one refuses the whole registration.
    need(reinterpret_cast<const void*>(ch->CheckForHangHandler), "CheckForHangHandler");
    need(reinterpret_cast<const void*>(ch->HaltHandler), "HaltHandler");
    need(reinterpret_cast<const void*>(ch->InitializeHandler), "InitializeHandler");
    need(reinterpret_cast<const void*>(ch->QueryInformationHandler), "QueryInformationHandler");
    need(reinterpret_cast<const void*>(ch->ResetHandler), "ResetHandler");
    need(reinterpret_cast<const void*>(ch->SetInformationHandler), "SetInformationHandler");
    need(reinterpret_cast<const void*>(ch->ReturnPacketHandler), "ReturnPacketHandler");
    need(reinterpret_cast<const void*>(ch->SendPacketsHandler), "SendPacketsHandler");
    need(reinterpret_cast<const void*>(ch->AllocateCompleteHandler), "AllocateCompleteHandler");
    need(reinterpret_cast<const void*>(ch->CancelSendPacketsHandler), "CancelSendPacketsHandler");
    need(reinterpret_cast<const void*>(ch->PnPEventNotifyHandler), "PnPEventNotifyHandler");
    need(reinterpret_cast<const void*>(ch->AdapterShutdownHandler), "AdapterShutdownHandler");
    // The handlers from here to CoRequestHandler must be null. Setting one is an error and is not
    // silently ignored, so the driver learns that it would not be used.
    forbid(reinterpret_cast<const void*>(ch->DisableInterruptHandler), "DisableInterruptHandler");
    forbid(reinterpret_cast<const void*>(ch->EnableInterruptHandler), "EnableInterruptHandler");
    forbid(reinterpret_cast<const void*>(ch->HandleInterruptHandler), "HandleInterruptHandler");
    forbid(reinterpret_cast<const void*>(ch->ISRHandler), "ISRHandler");
    forbid(reinterpret_cast<const void*>(ch->ReconfigureHandler), "ReconfigureHandler");
    forbid(reinterpret_cast<const void*>(ch->SendHandler), "SendHandler");
    forbid(reinterpret_cast<const void*>(ch->TransferDataHandler), "TransferDataHandler");
    forbid(ch->CoCreateVcHandler, "CoCreateVcHandler");
    forbid(ch->CoDeleteVcHandler, "CoDeleteVcHandler");
    forbid(ch->CoActivateVcHandler, "CoActivateVcHandler");
    forbid(ch->CoDeactivateVcHandler, "CoDeactivateVcHandler");
    forbid(ch->CoSendPacketsHandler, "CoSendPacketsHandler");
    forbid(ch->CoRequestHandler, "CoRequestHandler");
    if (!wrong.empty()) {
        c.machine.record("NdisMRegisterMiniport: refused characteristics:" + wrong);
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    std::lock_guard<std::mutex> g(c.clock.lock());
    // The table is copied by value, so the caller's record need not outlive this call.
    c.chars = *ch;
    c.registered = true;
    return NDIS_STATUS_SUCCESS;
}

// There is no status to return, so a call outside initialization is recorded and leaves the stored
// context, interval and flags unchanged. The interface type is ignored.
void NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          UINT checkForHangTimeInSeconds, ULONG attributeFlags, NDIS_INTERFACE_TYPE) {
    vx::ndis::detail::requirePassive("NdisMSetAttributesEx");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMSetAttributesEx");
    std::lock_guard<std::mutex> g(c.clock.lock());
    if (!c.initializing) {
        c.machine.record("NdisMSetAttributesEx outside MiniportInitialize");
        return;
    }
    c.context = miniportAdapterContext;
    c.hangSeconds = checkForHangTimeInSeconds;
    c.attributeFlags = attributeFlags;
    // Set last, under the same lock as the values, so whoever sees the flag under that lock also
    // sees the complete set of attributes.
    c.attributesSet = true;
}

// Each output pointer is optional, and a null one is skipped. The two resource lists are reported
// as null, so callers must be ready for a device without a resource list.
void NdisMGetDeviceProperty(NDIS_HANDLE miniportAdapterHandle, DEVICE_OBJECT** physicalDeviceObject,
                            DEVICE_OBJECT** functionalDeviceObject, DEVICE_OBJECT** nextDeviceObject,
                            CM_RESOURCE_LIST** allocatedResources,
                            CM_RESOURCE_LIST** allocatedResourcesTranslated) {
    vx::ndis::detail::requirePassive("NdisMGetDeviceProperty");
    Core& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisMGetDeviceProperty");
    std::lock_guard<std::mutex> g(c.mu);
    if (physicalDeviceObject) *physicalDeviceObject = c.pdo;
    if (functionalDeviceObject) *functionalDeviceObject = c.fdo;
    if (nextDeviceObject) *nextDeviceObject = c.nextDevice;
    if (allocatedResources) *allocatedResources = nullptr;
    if (allocatedResourcesTranslated) *allocatedResourcesTranslated = nullptr;
}
