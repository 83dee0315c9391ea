// Helpers for tests of the USB stand-in: one IRP with its URB, buffer and a
// completion routine that records how it ran, and a fixture with a machine
// in virtual time, its bus and a scripted device whose configuration is
// selected.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/usb/scripted_usb_device.h"
#include "platform/usb/usb_bus.h"

namespace vx::usb::test {

// One request: an IRP sized for the stack, a URB and a data buffer.
struct Request {
    IRP* irp = nullptr;
    URB urb{};
    std::vector<std::uint8_t> buffer;
    KEVENT done{};
    std::atomic<int> calls{0};
    NTSTATUS status = STATUS_PENDING;
    std::thread::id thread;
    KIRQL irql = PASSIVE_LEVEL;

    explicit Request(std::size_t bytes = 64) : buffer(bytes, 0) {
        irp = IoAllocateIrp(static_cast<CCHAR>(UsbBus::of(Kx_Machine()).deviceObject()->StackSize + 1),
                            FALSE);
        KeInitializeEvent(&done, NotificationEvent, FALSE);
    }
    ~Request() {
        // A request still in flight is left to the bus (freed at teardown).
        if (irp && UsbBus::of(Kx_Machine()).ownsIrp(irp)) {
            try {
                IoFreeIrp(irp);
            } catch (const PlatformViolation&) {
            }
        }
    }

    static NTSTATUS onComplete(DEVICE_OBJECT*, IRP* irp, void* context) {
        auto* r = static_cast<Request*>(context);
        r->status = irp->IoStatus.Status;
        r->thread = std::this_thread::get_id();
        r->irql = KeGetCurrentIrql();
        ++r->calls;
        KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    // Points the IRP's next location at the URB with `routine`.
    void prepare(PIO_COMPLETION_ROUTINE routine = onComplete, void* context = nullptr) {
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = &urb;
        IoSetCompletionRoutine(irp, routine, context ? context : this, TRUE, TRUE, TRUE);
    }
    void transfer(USBD_PIPE_HANDLE pipe, bool in, std::size_t length) {
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                               buffer.data(), nullptr, static_cast<ULONG>(length),
                                               in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK)
                                                  : USBD_TRANSFER_DIRECTION_OUT,
                                               nullptr);
        prepare();
    }
    void descriptor(UCHAR type, std::size_t length) {
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0,
                                     buffer.data(), nullptr, static_cast<ULONG>(length), nullptr);
        prepare();
    }
    void pipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
        std::memset(&urb, 0, sizeof urb);
        urb.UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
        urb.UrbPipeRequest.Hdr.Function = function;
        urb.UrbPipeRequest.PipeHandle = pipe;
        prepare();
    }
    NTSTATUS submit() {
        return IoCallDriver(UsbBus::of(Kx_Machine()).deviceObject(), irp);
    }
    // Waits for the completion routine (no time limit).
    NTSTATUS wait() {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(&done);
        return status;
    }
    ULONG transferred() const { return urb.UrbBulkOrInterruptTransfer.TransferBufferLength; }
};

// Polls in 1-ms steps of clock time until `done()` holds (at most a second).
template <class F>
bool waitUntil(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        LARGE_INTEGER step;
        step.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &step);
    }
    return done();
}

// Submits a URB on a fresh IRP and waits for it.
inline NTSTATUS submitAndWait(URB* urb) {
    Request r(0);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(r.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(r.irp, Request::onComplete, &r, TRUE, TRUE, TRUE);
    NTSTATUS s = r.submit();
    return s == STATUS_PENDING ? r.wait() : s;
}

// Selects the configuration of `configuration` with a maximum transfer
// size per pipe; returns the pipe handles in descriptor order.
inline NTSTATUS selectConfiguration(std::vector<std::uint8_t>& configuration,
                                    std::vector<USBD_PIPE_INFORMATION>& pipes,
                                    ULONG maxTransfer = 4096) {
    USHORT size = 0;
    URB* urb = USBD_CreateConfigurationRequest(configuration.data(), &size);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    USBD_INTERFACE_INFORMATION* info = &urb->UrbSelectConfiguration.Interface;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
        UsbdInterfacePipe(info, i)->MaximumTransferSize = maxTransfer;
    NTSTATUS s = submitAndWait(urb);
    pipes.clear();
    for (ULONG i = 0; NT_SUCCESS(s) && i < info->NumberOfPipes; ++i)
        pipes.push_back(*UsbdInterfacePipe(info, i));
    ExFreePool(urb);
    return s;
}

class UsbFixture : public ::testing::Test {
protected:
    Clock clock{ClockMode::Virtual};
    Machine machine{clock, "sta"};
    PlatformThreadScope scope{machine};
    UsbBus& bus = UsbBus::of(machine);
    std::shared_ptr<ScriptedUsbDevice> device = std::make_shared<ScriptedUsbDevice>();
    std::vector<USBD_PIPE_INFORMATION> pipes;

    void SetUp() override {
        bus.attach(device);
        ASSERT_EQ(selectConfiguration(device->configuration, pipes), STATUS_SUCCESS);
        ASSERT_EQ(pipes.size(), 4u);
    }
    USBD_PIPE_HANDLE pipe(int i) const { return pipes[static_cast<std::size_t>(i)].PipeHandle; }
};

}  // namespace vx::usb::test
