// The I/O manager's IRP calls, over the calling machine's USB bus.
#include "platform/usb/usb_irp.h"

#include "platform/usb/usb_bus.h"

namespace {

// The bus is looked up on each call from the current machine, so a caller must be running under
// the machine whose bus allocated the IRP.
vx::usb::UsbBus& busOfThisMachine() { return vx::usb::UsbBus::of(vx::Kx_Machine()); }

IO_STACK_LOCATION* nextLocation(IRP* irp, const char* call) {
    if (!irp) vx::Kx_Violation(std::string(call) + " with a null IRP");
    if (irp->CurrentLocation <= 1)
        vx::Kx_Violation(std::string(call) + " on an IRP without a next stack location");
    // Locations count from 1 but the array from 0, and the next one is CurrentLocation - 1, hence
    // the 2: with StackCount 3, CurrentLocation is 4 and this yields StackLocations[2]. A
    // CurrentLocation of 1 would index before the array.
    return &irp->StackLocations[irp->CurrentLocation - 2];
}

}  // namespace

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN) { return busOfThisMachine().allocateIrp(stackSize); }

void IoFreeIrp(IRP* irp) {
    if (!irp) vx::Kx_Violation("IoFreeIrp of a null IRP");
    busOfThisMachine().freeIrp(irp);
}

IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return nextLocation(irp, "IoGetNextIrpStackLocation");
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError,
                            BOOLEAN invokeOnCancel) {
    IO_STACK_LOCATION* next = nextLocation(irp, "IoSetCompletionRoutine");
    next->CompletionRoutine = routine;
    next->Context = context;
    // Cleared first because the flags are OR-ed in; otherwise a reused IRP would keep choices from
    // its previous submission.
    next->Control = 0;
    if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    if (!irp) vx::Kx_Violation("IoCallDriver with a null IRP");
    if (!deviceObject || !deviceObject->DeviceExtension)
        vx::Kx_Violation("IoCallDriver to a device object that is not a USB stack");
    auto* bus = static_cast<vx::usb::UsbBus*>(deviceObject->DeviceExtension);
    // The cast from void* checks nothing, so the pointer is compared with this machine's bus
    // before it is used.
    if (bus != &busOfThisMachine())
        vx::Kx_Violation("IoCallDriver to the USB stack of another machine");
    return bus->callDriver(irp);
}

BOOLEAN IoCancelIrp(IRP* irp) {
    if (!irp) vx::Kx_Violation("IoCancelIrp of a null IRP");
    return busOfThisMachine().cancelIrp(irp);
}
