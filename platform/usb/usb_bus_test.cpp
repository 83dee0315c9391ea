// Tests of the stand-in USB bus and IRP calls: asynchronous completion,
// immediate refusal, resubmission, cancellation, faults, removal and the
// checks that fail loudly.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/usb/usb_test_support.h"

namespace vx::usb::test {
namespace {

// Positions passed to the fixture's pipe() to get a handle. Calls on the bus or the device name
// the same pipes by endpoint address instead: 0x01 for bulk out, 0x82 for bulk in and 0x83 for
// interrupt in. A test must keep the two in step, or its fault or data goes to a pipe it isn't
// using.
constexpr int kBulkOut = 0, kBulkIn = 1, kInterruptIn = 2;

// Matches a fragment, so a test can quote the stable part of a message and ignore whatever detail
// surrounds it.
bool hasFailure(Machine& m, const std::string& text) {
    for (const std::string& f : m.failures())
        if (f.find(text) != std::string::npos) return true;
    return false;
}

using UsbBusTest = UsbFixture;

// The routine takes a spin lock that the submitter holds across
// IoCallDriver: run inside the call it would trip the "taken twice" check;
// run on the completion thread it waits until the call has returned.
struct GatedRequest : Request {
    // Zero is the free state of a spin lock, so no separate initialisation is needed. The lock
    // also guards the two flags below, which the submitting thread and the completion thread
    // share.
    KSPIN_LOCK gate = 0;
    bool submitterReturned = false;
    bool sawReturned = false;

    static NTSTATUS routine(DEVICE_OBJECT* d, IRP* irp, void* context) {
        auto* r = static_cast<GatedRequest*>(context);
        // Completion routines already run at DISPATCH_LEVEL, so the AtDpcLevel form is right: it
        // takes the lock without changing the IRQL.
        KeAcquireSpinLockAtDpcLevel(&r->gate);
        r->sawReturned = r->submitterReturned;
        KeReleaseSpinLockFromDpcLevel(&r->gate);
        // Must come last. It records the completion that the test waits for, and the test reads
        // sawReturned as soon as that wait ends.
        return onComplete(d, irp, context);
    }
};

TEST_F(UsbBusTest, CompletionRunsLaterOnTheCompletionThreadEvenWhenTheDeviceAnswersAtOnce) {
    // An OUT transfer the device accepts inside its transfer() call, and a
    // descriptor request the device answers at once.
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "bulk out" : "descriptor");
        GatedRequest r;
        if (kind == 0)
            r.transfer(pipe(kBulkOut), false, 10);
        else
            r.descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
        r.prepare(GatedRequest::routine, &r);
        KIRQL old;
        // Held until submitterReturned is set. A routine on another thread therefore gets the lock
        // only after the flag is true, while one that ran early, before this lock was taken, would
        // leave sawReturned false.
        KeAcquireSpinLock(&r.gate, &old);
        NTSTATUS s = r.submit();
        r.submitterReturned = true;
        KeReleaseSpinLock(&r.gate, old);
        EXPECT_EQ(s, STATUS_PENDING);
        EXPECT_EQ(r.wait(), STATUS_SUCCESS);
        EXPECT_TRUE(r.sawReturned);
        EXPECT_NE(r.thread, std::this_thread::get_id());
        EXPECT_EQ(r.irql, DISPATCH_LEVEL);
        EXPECT_EQ(r.calls, 1);
    }
    // Only the bulk round adds an entry here; the descriptor round travels over the default pipe.
    EXPECT_EQ(device->outs().size(), 1u);
    EXPECT_EQ(machine.failureCount(), 0u);
}

TEST_F(UsbBusTest, ImmediateRefusalReturnsItsStatusAndRunsNoRoutine) {
    struct Case {
        std::uint8_t endpoint;
        NTSTATUS status;
    };
    for (Case c : {Case{0x82, STATUS_DEVICE_NOT_CONNECTED}, Case{kDefaultPipe, STATUS_UNSUCCESSFUL}}) {
        // The count of 1 is used up by the refused request, so no fault carries over into the next
        // case.
        bus.injectFault(c.endpoint, PipeFault::refuse(c.status, 1));
        Request refused;
        if (c.endpoint == kDefaultPipe)
            refused.descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
        else
            refused.transfer(pipe(kBulkIn), true, 64);
        EXPECT_EQ(refused.submit(), c.status);
        // A refused request never counts as in flight: its owner has the IRP back as soon as
        // IoCallDriver returns.
        EXPECT_EQ(bus.irpsInFlight(), 0);
        // Completions keep their order: once a later request has completed,
        // a routine for the refused one would have run already.
        Request later;
        later.transfer(pipe(kBulkOut), false, 4);
        ASSERT_EQ(later.submit(), STATUS_PENDING);
        EXPECT_EQ(later.wait(), STATUS_SUCCESS);
        EXPECT_EQ(refused.calls, 0);
        IoFreeIrp(refused.irp);  // it is not in flight
        // Cleared so that the Request no longer refers to an IRP that has been freed; freeing it a
        // second time would be reported as a violation.
        refused.irp = nullptr;
    }
    EXPECT_EQ(device->transfers(), 2);  // only the two later OUT transfers
}

// An interrupt-in read loop: the routine resubmits the same IRP and URB,
// without reinitialising the IRP, until three reports have arrived.
struct ReadLoop : Request {
    std::vector<std::vector<std::uint8_t>> reports;
    std::vector<NTSTATUS> resubmitted;
    USBD_PIPE_HANDLE handle = nullptr;

    static NTSTATUS routine(DEVICE_OBJECT* d, IRP* irp, void* context) {
        auto* r = static_cast<ReadLoop*>(context);
        // Any failure ends the loop. A cancelled or removed read must not be resubmitted, since it
        // would only fail again.
        if (irp->IoStatus.Status != STATUS_SUCCESS) return onComplete(d, irp, context);
        // The bytes are copied out before the resubmission, because the next read uses the same
        // buffer and may overwrite it straight away.
        r->reports.emplace_back(r->buffer.begin(), r->buffer.begin() + r->transferred());
        if (r->reports.size() == 3) return onComplete(d, irp, context);
        // The length field is both input and output: after the first report it holds 5. Left
        // alone, the next read would ask for 5 bytes only, and the 64-byte report would not fit.
        r->urb.UrbBulkOrInterruptTransfer.TransferBufferLength = 64;
        // The result is stored after the call, yet this doesn't race with the next completion:
        // routines run on one completion thread, so the next run can't begin until this one
        // returns.
        r->resubmitted.push_back(IoCallDriver(UsbBus::of(Kx_Machine()).deviceObject(), irp));
        // Tells the I/O manager that the IRP stays with its owner. By now it may already be queued
        // again, so nothing here may touch it after the resubmission.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

TEST_F(UsbBusTest, IrpIsResubmittedFromItsOwnCompletionRoutine) {
    // These two reports are waiting before the first read is submitted, so reads one and two are
    // satisfied without parking.
    device->push(0x83, {1, 2, 3, 4, 5});
    device->push(0x83, std::vector<std::uint8_t>(64, 0xAB));
    ReadLoop loop;
    loop.transfer(pipe(kInterruptIn), true, 64);
    loop.prepare(ReadLoop::routine, &loop);
    ASSERT_EQ(loop.submit(), STATUS_PENDING);
    // The third read is parked until the device has a report.
    ASSERT_TRUE(waitUntil([&] { return device->parked(0x83) == 1; }));
    device->push(0x83, {9});
    EXPECT_EQ(loop.wait(), STATUS_SUCCESS);
    ASSERT_EQ(loop.reports.size(), 3u);
    EXPECT_EQ(loop.reports[0], (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(loop.reports[1], std::vector<std::uint8_t>(64, 0xAB));
    EXPECT_EQ(loop.reports[2], std::vector<std::uint8_t>{9});
    // Two entries for three reports: the third report ends the loop before it reaches
    // IoCallDriver.
    EXPECT_EQ(loop.resubmitted, (std::vector<NTSTATUS>{STATUS_PENDING, STATUS_PENDING}));
    EXPECT_EQ(machine.failureCount(), 0u);
}

TEST_F(UsbBusTest, CancelOfAParkedTransferCompletesItCancelledAndKeepsTheFlag) {
    // Held by pointer so that the request and its buffer can be destroyed in the middle of the
    // test.
    auto r = std::make_unique<Request>(64);
    r->transfer(pipe(kBulkIn), true, 64);
    ASSERT_EQ(r->submit(), STATUS_PENDING);
    // Without this wait the cancel could land while the request is still queued, and the path that
    // takes a transfer back from the device would go untested.
    ASSERT_TRUE(waitUntil([&] { return device->parked(0x82) == 1; }));
    EXPECT_EQ(bus.irpsInFlight(), 1);
    EXPECT_EQ(IoCancelIrp(r->irp), TRUE);
    EXPECT_EQ(r->wait(), STATUS_CANCELLED);
    EXPECT_EQ(r->transferred(), 0u);
    EXPECT_EQ(r->urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(bus.irpsInFlight(), 0);

    // The flag stays: a resubmission completes cancelled without reaching
    // the device, and a cancel of an IRP at rest reports nothing in flight.
    int transfers = device->transfers();
    // The cancelled read left 0 here, so the length is set again to make this a full read that
    // only the Cancel flag can stop.
    r->urb.UrbBulkOrInterruptTransfer.TransferBufferLength = 64;
    ASSERT_EQ(r->submit(), STATUS_PENDING);
    EXPECT_EQ(r->wait(), STATUS_CANCELLED);
    EXPECT_TRUE(r->irp->Cancel);
    EXPECT_EQ(device->transfers(), transfers);
    EXPECT_EQ(IoCancelIrp(r->irp), FALSE);

    // The buffer is gone; data the device sends now waits for the next read.
    r.reset();
    // No read is parked at this point, so the device keeps the two bytes. The next read gets both,
    // which shows that the cancelled transfer didn't swallow them.
    device->push(0x82, {7, 7});
    Request next(64);
    next.transfer(pipe(kBulkIn), true, 64);
    ASSERT_EQ(next.submit(), STATUS_PENDING);
    EXPECT_EQ(next.wait(), STATUS_SUCCESS);
    EXPECT_EQ(next.transferred(), 2u);
}

TEST_F(UsbBusTest, CancelRightAfterSubmitAlwaysCompletes) {
    // Wherever the cancel lands (queued, being handed over, parked), the
    // request completes: a cancel lost on the way would hang here.
    Request r(64);
    for (int i = 0; i < 300; ++i) {
        r.transfer(pipe(kBulkIn), true, 64);
        // The flag outlives a cancelled round. If it stayed set, every later round would be
        // cancelled because of the old flag, and the race with the new cancel would no longer be
        // exercised.
        r.irp->Cancel = FALSE;  // a fresh IRP each round, as far as the flag goes
        ASSERT_EQ(r.submit(), STATUS_PENDING);
        IoCancelIrp(r.irp);
        ASSERT_EQ(r.wait(), STATUS_CANCELLED);
    }
    EXPECT_EQ(bus.irpsInFlight(), 0);
    // Cancelled transfers must also leave the device, otherwise up to 300 dead reads would be
    // waiting there to take later data.
    EXPECT_EQ(device->parked(0x82), 0u);
}

TEST_F(UsbBusTest, NoAnswerPendsUntilCancelled) {
    bus.injectFault(kDefaultPipe, PipeFault::noAnswer(1));
    // Taken as a baseline because earlier control requests may already have been recorded; the
    // check below is for no growth, not for zero.
    std::size_t setups = device->setups().size();
    Request r(18);
    r.descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
    ASSERT_EQ(r.submit(), STATUS_PENDING);
    Nanos start = clock.now();
    LARGE_INTEGER limit;
    // A negative value is a relative timeout in units of 100 ns: 20,000,000 units make 2 seconds.
    limit.QuadPart = -20000000;  // 2 s
    EXPECT_EQ(KeWaitForSingleObject(&r.done, Executive, KernelMode, FALSE, &limit), STATUS_TIMEOUT);
    // The comparison is exact, so the test relies on a clock that advances by precisely the
    // timeout and not by real elapsed time.
    EXPECT_EQ(clock.now() - start, 2 * kNanosPerSecond);
    IoCancelIrp(r.irp);
    EXPECT_EQ(r.wait(), STATUS_CANCELLED);
    EXPECT_EQ(device->setups().size(), setups);
    // The fault was for one request only.
    Request again(18);
    again.descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
    ASSERT_EQ(again.submit(), STATUS_PENDING);
    EXPECT_EQ(again.wait(), STATUS_SUCCESS);
    EXPECT_EQ(again.urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
}

TEST_F(UsbBusTest, InjectedStatusCompletesWithoutTheDevice) {
    // No count is given, so the default of -1 keeps the fault active for both rounds, until
    // clearFaults. Nobody cancels anything here; the status alone imitates a cancellation.
    bus.injectFault(0x01, PipeFault::completeWith(STATUS_CANCELLED));
    for (int i = 0; i < 2; ++i) {
        Request r;
        r.transfer(pipe(kBulkOut), false, 8);
        ASSERT_EQ(r.submit(), STATUS_PENDING);
        EXPECT_EQ(r.wait(), STATUS_CANCELLED);
        EXPECT_EQ(r.transferred(), 0u);
    }
    EXPECT_EQ(device->transfers(), 0);
    bus.clearFaults();
    Request r;
    r.transfer(pipe(kBulkOut), false, 8);
    ASSERT_EQ(r.submit(), STATUS_PENDING);
    EXPECT_EQ(r.wait(), STATUS_SUCCESS);
    EXPECT_EQ(r.transferred(), 8u);
}

TEST_F(UsbBusTest, StalledPipeStaysHaltedUntilAPipeReset) {
    // A stall from the device and one injected by a test halt the pipe alike.
    for (bool fromDevice : {true, false}) {
        SCOPED_TRACE(fromDevice ? "device stall" : "injected stall");
        Request parked;
        parked.transfer(pipe(kBulkIn), true, 64);
        ASSERT_EQ(parked.submit(), STATUS_PENDING);
        // The read has to be at the device first: fail() needs a transfer to complete, and the
        // injected stall is meant to hit one that is already pending.
        ASSERT_TRUE(waitUntil([&] { return device->parked(0x82) == 1; }));
        if (fromDevice)
            ASSERT_TRUE(device->fail(0x82, kStallStatus));
        else
            bus.stallPipe(0x82);
        EXPECT_EQ(parked.wait(), kStallStatus);
        EXPECT_TRUE(bus.pipeHalted(0x82));

        Request halted;
        halted.transfer(pipe(kBulkIn), true, 64);
        // A halted pipe doesn't refuse at submission. The request is accepted as pending and the
        // stall status arrives through its completion routine, unlike after a surprise removal.
        ASSERT_EQ(halted.submit(), STATUS_PENDING);
        EXPECT_EQ(halted.wait(), kStallStatus);

        Request reset(0);
        reset.pipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe(kBulkIn));
        ASSERT_EQ(reset.submit(), STATUS_PENDING);
        EXPECT_EQ(reset.wait(), STATUS_SUCCESS);
        EXPECT_FALSE(bus.pipeHalted(0x82));
        // The reset must reach the device as well as clear the bus's own halted flag. The last
        // setup packet is therefore expected to be a clear-feature request addressed to endpoint
        // 0x82.
        SetupPacket clear = device->setups().back();
        EXPECT_EQ(clear.requestType, 0x02);
        EXPECT_EQ(clear.request, kRequestClearFeature);
        EXPECT_EQ(clear.index, 0x82);

        // Pushed only after the reset, so the final read proves that the pipe carries data again.
        // It also leaves the pipe clear and empty for the second round.
        device->push(0x82, {1});
        Request after;
        after.transfer(pipe(kBulkIn), true, 64);
        ASSERT_EQ(after.submit(), STATUS_PENDING);
        EXPECT_EQ(after.wait(), STATUS_SUCCESS);
    }
}

TEST_F(UsbBusTest, AbortPipeCancelsItsTransfersBeforeItCompletes) {
    std::vector<int> order;
    struct Ordered : Request {
        // Shared by both requests without a lock: their routines run one after the other on the
        // completion thread, and the test reads the vector only after both waits.
        std::vector<int>* order;
        int id;
        static NTSTATUS routine(DEVICE_OBJECT* d, IRP* irp, void* c) {
            auto* r = static_cast<Ordered*>(c);
            r->order->push_back(r->id);
            return onComplete(d, irp, c);
        }
    };
    Ordered read;
    read.order = &order;
    read.id = 1;
    read.transfer(pipe(kBulkIn), true, 64);
    read.prepare(Ordered::routine, &read);
    ASSERT_EQ(read.submit(), STATUS_PENDING);
    Ordered abort;
    abort.order = &order;
    abort.id = 2;
    abort.pipeRequest(URB_FUNCTION_ABORT_PIPE, pipe(kBulkIn));
    abort.prepare(Ordered::routine, &abort);
    ASSERT_EQ(abort.submit(), STATUS_PENDING);
    // The abort is waited for first, but that doesn't decide the result. The recorded order does:
    // the read's routine (1) must have run before the abort's (2).
    EXPECT_EQ(abort.wait(), STATUS_SUCCESS);
    EXPECT_EQ(read.wait(), STATUS_CANCELLED);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(device->aborts(), std::vector<std::uint8_t>{0x82});
}

TEST_F(UsbBusTest, SurpriseRemovalFailsPendingRequestsAndRefusesNewOnes) {
    Request read;
    read.transfer(pipe(kBulkIn), true, 64);
    ASSERT_EQ(read.submit(), STATUS_PENDING);
    // This makes two kinds of pending request: the read is parked in the device, while the control
    // request is kept by the bus and never reaches the device. Removal has to complete both.
    bus.injectFault(kDefaultPipe, PipeFault::noAnswer());
    Request control(18);
    control.descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
    ASSERT_EQ(control.submit(), STATUS_PENDING);
    ASSERT_TRUE(waitUntil([&] { return device->parked(0x82) == 1; }));

    bus.surpriseRemove();
    EXPECT_EQ(read.wait(), kRemovedStatus);
    EXPECT_EQ(control.wait(), kRemovedStatus);
    EXPECT_TRUE(device->wasRemoved());

    Request late;
    late.transfer(pipe(kBulkOut), false, 4);
    // After removal the status comes straight from IoCallDriver, not as STATUS_PENDING, so waiting
    // for this request would never end.
    EXPECT_EQ(late.submit(), kRemovedStatus);
    EXPECT_EQ(bus.irpsInFlight(), 0);
    EXPECT_EQ(late.calls, 0);
}

TEST_F(UsbBusTest, DefaultPipeRequestAnsweredAtOnceRunsNoRoutine) {
    bus.injectFault(kDefaultPipe, PipeFault::answerAtOnce(1));
    Request r(18);
    r.descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
    EXPECT_EQ(r.submit(), STATUS_SUCCESS);
    EXPECT_EQ(r.urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    // The first byte of a device descriptor is its own length, so 18 shows that the data was
    // already in the buffer when the call returned.
    EXPECT_EQ(r.buffer[0], 18);
    // The device was called on the submitting thread, which shows that the answer was produced
    // inside IoCallDriver and not by the bus thread.
    EXPECT_EQ(device->callThreads().back(), std::this_thread::get_id());
    // Completions run in order, so once this request is done, a routine wrongly queued for the
    // first one would have run and raised its call count.
    Request later;
    later.transfer(pipe(kBulkOut), false, 4);
    ASSERT_EQ(later.submit(), STATUS_PENDING);
    later.wait();
    EXPECT_EQ(r.calls, 0);
    // Answering inside the call is allowed on the default pipe only; asking for it on a data pipe
    // is rejected when the fault is injected, not when a request meets it.
    EXPECT_THROW(bus.injectFault(0x82, PipeFault::answerAtOnce()), std::invalid_argument);
}

TEST_F(UsbBusTest, MalformedRequestsCompleteWithAnError) {
    struct Case {
        const char* name;
        void (*spoil)(URB&, USBD_PIPE_HANDLE in);
    };
    const Case cases[] = {
        {"longer than the pipe's maximum transfer",
         [](URB& u, USBD_PIPE_HANDLE) { u.UrbBulkOrInterruptTransfer.TransferBufferLength = 4097; }},
        {"direction against the endpoint",
         [](URB& u, USBD_PIPE_HANDLE) { u.UrbBulkOrInterruptTransfer.TransferFlags = 0; }},
        {"unknown pipe handle",
         [](URB& u, USBD_PIPE_HANDLE) { u.UrbBulkOrInterruptTransfer.PipeHandle = &u; }},
        {"unknown function", [](URB& u, USBD_PIPE_HANDLE) { u.UrbHeader.Function = 0x7777; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the 4097 bytes of the first case, so that request breaks the pipe's limit
        // and not the bounds of its buffer.
        Request r(5000);
        r.transfer(pipe(kBulkIn), true, 64);
        // Each case starts from a valid read and spoils one field, so the error can come only from
        // that field.
        c.spoil(r.urb, pipe(kBulkIn));
        // Malformed requests are still accepted as pending; the error is delivered through the
        // completion routine, and the device never sees the transfer.
        ASSERT_EQ(r.submit(), STATUS_PENDING);
        EXPECT_EQ(r.wait(), kBadRequestStatus);
    }
    EXPECT_EQ(device->transfers(), 0);
}

TEST_F(UsbBusTest, ChecksFailLoudly) {
    struct Case {
        const char* expect;
        std::function<void()> act;
    };
    Request parked;
    parked.transfer(pipe(kBulkIn), true, 64);
    ASSERT_EQ(parked.submit(), STATUS_PENDING);
    // One stack location is fewer than the two the USB stack needs (kStackSize), which the last
    // case relies on.
    IRP* shallow = IoAllocateIrp(1, FALSE);
    IRP* freed = IoAllocateIrp(3, FALSE);
    // The pointer is kept on purpose as a stale value. The test allocates no further IRP before
    // using it, since a new one could get the same address and make the stale pointer look valid.
    IoFreeIrp(freed);
    const Case cases[] = {
        {"IoFreeIrp of an IRP that is in flight", [&] { IoFreeIrp(parked.irp); }},
        {"IoCallDriver with an IRP that is still in flight", [&] { parked.submit(); }},
        {"IoCancelIrp of a freed or unknown IRP", [&] { IoCancelIrp(freed); }},
        {"IoFreeIrp of a freed or unknown IRP", [&] { IoFreeIrp(freed); }},
        {"IoCallDriver with a freed or unknown IRP",
         [&] { IoCallDriver(bus.deviceObject(), freed); }},
        {"too few stack locations", [&] { IoCallDriver(bus.deviceObject(), shallow); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        // Each check must do both: throw to stop the caller, and record a failure on the machine
        // so the mistake shows even if the exception is swallowed.
        EXPECT_THROW(c.act(), PlatformViolation);
        EXPECT_TRUE(hasFailure(machine, c.expect));
    }
    IoFreeIrp(shallow);
    // The rejected calls must have left the parked request intact. It can still be cancelled and
    // completed, which also takes it out of flight before it is destroyed.
    IoCancelIrp(parked.irp);
    EXPECT_EQ(parked.wait(), STATUS_CANCELLED);
}

TEST_F(UsbBusTest, RoutineThatDoesNotKeepTheIrpIsReported) {
    struct Bad : Request {
        static NTSTATUS routine(DEVICE_OBJECT* d, IRP* irp, void* c) {
            onComplete(d, irp, c);
            // The wrong return value under test: it would let the I/O manager go on with an IRP
            // that the driver still owns.
            return STATUS_SUCCESS;
        }
    };
    Bad r;
    r.transfer(pipe(kBulkOut), false, 4);
    r.prepare(Bad::routine, &r);
    ASSERT_EQ(r.submit(), STATUS_PENDING);
    r.wait();
    // The return value can be judged only after the routine has returned, whereas wait() may be
    // released from inside it. The failure can therefore appear slightly later and has to be
    // polled for.
    ASSERT_TRUE(waitUntil([&] { return machine.failureCount() > 0; }));
    EXPECT_TRUE(hasFailure(machine, "instead of STATUS_MORE_PROCESSING_REQUIRED"));
}

TEST_F(UsbBusTest, IrpAllocationFaultAndCounts) {
    // Counts are compared with this baseline, so IRPs that already exist don't matter.
    int base = bus.irpsAllocated();
    // With 2, the first allocation from here succeeds and the second returns nullptr. The failed
    // one must not raise the allocated count.
    bus.irpAllocFault.countdown = 2;
    IRP* first = IoAllocateIrp(3, FALSE);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(IoAllocateIrp(3, FALSE), nullptr);
    EXPECT_EQ(bus.irpsAllocated(), base + 1);
    IoFreeIrp(first);
    EXPECT_EQ(bus.irpsAllocated(), base);
}

// Doesn't use the fixture, because the machine has to be destroyed halfway through. The clock, the
// device and the request are declared outside the inner block so that they outlive it.
TEST(UsbBusTeardown, MachineGoesAwayWithIrpsInFlight) {
    Clock clock(ClockMode::Virtual);
    auto device = std::make_shared<ScriptedUsbDevice>();
    std::unique_ptr<Request> r;
    {
        Machine machine(clock, "gone");
        PlatformThreadScope scope(machine);
        UsbBus& bus = UsbBus::of(machine);
        bus.attach(device);
        std::vector<USBD_PIPE_INFORMATION> pipes;
        ASSERT_EQ(selectConfiguration(device->configuration, pipes), STATUS_SUCCESS);
        r = std::make_unique<Request>(64);  // its IRP is left to the bus
        r->transfer(pipes[1].PipeHandle, true, 64);
        ASSERT_EQ(r->submit(), STATUS_PENDING);
        ASSERT_TRUE(waitUntil([&] { return device->parked(0x82) == 1; }));
        // Only the read's IRP is left, so the one used to select the configuration has already
        // been freed.
        EXPECT_EQ(bus.irpsAllocated(), 1);
        EXPECT_EQ(bus.irpsInFlight(), 1);
        EXPECT_NE(bus.describeIrps().find("at device"), std::string::npos);
        // The machine's end disposes of this IRP, so the Request must forget it before it is
        // destroyed below.
        r->irp = nullptr;
    }
    // The buffer goes away; the device still holds the transfer, and
    // completing it now touches nothing.
    r.reset();
    // This finds the parked read and completes it, although its buffer, IRP and bus are gone. The
    // device must drop the transfer without writing through any of them.
    device->push(0x82, {1, 2, 3});
    EXPECT_EQ(device->parked(0x82), 0u);
}

}  // namespace
}  // namespace vx::usb::test
