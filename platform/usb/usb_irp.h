// Stand-in I/O manager records and calls the driver uses to send requests
// down the USB stack: device objects, IRPs with their stack locations,
// completion routines, submission and cancellation.
//
// Layouts are this system's own. What the driver relies on:
//   - an IRP carries StackCount locations; IoGetNextIrpStackLocation gives the
//     one the caller fills before IoCallDriver;
//   - IoCallDriver returns STATUS_PENDING for an accepted request, whose
//     completion routine runs later on the bus's completion thread at
//     DISPATCH_LEVEL, never inside IoCallDriver or IoCancelIrp; an injected
//     immediate refusal (or a removed device) returns the failure status and
//     runs no routine;
//   - a completion routine must return STATUS_MORE_PROCESSING_REQUIRED: the
//     driver owns every IRP it allocates, may free it or resubmit it inside
//     the routine, and the stand-in never touches it once the routine runs;
//   - IoCancelIrp sets the IRP's Cancel flag, which stays set until the IRP
//     is freed: an in-flight request completes later with STATUS_CANCELLED,
//     and a resubmission of a cancelled IRP completes cancelled at once.
#pragma once

#include "platform/kernel/kernel.h"

using CCHAR = signed char;

struct IRP;
struct DEVICE_OBJECT;

// The USB stack below the miniport. The driver reads StackSize to size its
// IRPs (one location more than the stack needs).
struct DEVICE_OBJECT {
    USHORT Type;
    USHORT Size;
    CCHAR StackSize;
    UCHAR Reserved[3];
    void* DeviceExtension;  // the stand-in bus that owns the object
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

// (device object, IRP, context) -> STATUS_MORE_PROCESSING_REQUIRED. The
// device object passed is nullptr: the routine sits in the IRP's top
// location, which belongs to no device object.
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;

// Bits of IO_STACK_LOCATION::Control: when the completion routine runs.
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct {
            void* Argument1;  // the URB for IOCTL_INTERNAL_USB_SUBMIT_URB
            void* Argument2;
            void* Argument3;
            void* Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    void* Context;
};

// An I/O request. Locations are numbered 1..StackCount; CurrentLocation is
// StackCount + 1 while the IRP is with its owner, so the next location is
// StackCount. The stack locations follow the IRP in the same allocation.
struct IRP {
    USHORT Type;
    USHORT Size;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    BOOLEAN Cancel;
    BOOLEAN PendingReturned;
    IO_STATUS_BLOCK IoStatus;
    IO_STACK_LOCATION* StackLocations;  // location n is StackLocations[n - 1]
};

// Allocates an IRP with `stackSize` locations (at least 1). chargeQuota is
// ignored. Returns nullptr when the bus's IRP allocation fault fires.
// Any IRQL up to DISPATCH_LEVEL.
IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
// Frees an IRP. Freeing an IRP that is in flight, or one that is unknown or
// already freed, fails loudly. Allowed inside the IRP's own completion
// routine.
void IoFreeIrp(IRP* irp);
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError,
                            BOOLEAN invokeOnCancel);
// Hands the IRP to the USB stack below (see the header comment). Submitting
// an IRP that is still in flight fails loudly.
NTSTATUS IoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
// TRUE when the IRP was in flight (its completion follows later). Fails
// loudly on a freed or unknown IRP.
BOOLEAN IoCancelIrp(IRP* irp);
