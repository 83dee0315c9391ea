// Tests of the synchronous USB requests and the pending-work count, over
// the stand-in USB bus with a scripted device, in virtual time.
#include "driver/core/usb_sync.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/usb/usb_test_support.h"

namespace {

using vx::usb::PipeFault;
using vx::usb::kDefaultPipe;

// Runs the synchronous requests and the pending-work count against a simulated USB bus. The
// fixture prepares the lock, idle event and device object of a bare adapter record, which is all
// that the tested functions use of it. Tests script the next answer with injectFault, make one
// call, then check the returned status, the count with its idle event, and that no IRP or pool
// block is left over. Time is read from the fixture's clock, so waits can be checked to the
// nanosecond.
class UsbSyncTest : public vx::usb::test::UsbFixture {
protected:
    std::unique_ptr<AdapterContext> adapter = std::make_unique<AdapterContext>();

    void SetUp() override {
        UsbFixture::SetUp();
        KeInitializeSpinLock(&adapter->PendingIoLock);
        // Starts signalled to match a count of 0; Drv_IoIncrement clears it only on the step from
        // 0 to 1.
        KeInitializeEvent(&adapter->PendingIoIdleEvent, NotificationEvent, TRUE);
        adapter->NextDeviceObject = bus.deviceObject();
    }

    bool idle() { return KeReadStateEvent(&adapter->PendingIoIdleEvent) != 0; }

    // A device-descriptor request in `urb` for `buffer`.
    void describe(URB& urb, std::uint8_t* buffer) {
        // Asks for 18 bytes, the full length of a device descriptor, so the caller's buffer must
        // hold at least that many.
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer, nullptr, 18,
                                     nullptr);
    }
};

// Walks the count 0, 1, 2, 1, 0: the event must change only on the first and last step, not on the
// moves between 1 and 2.
TEST_F(UsbSyncTest, IdleEventIsSignalledExactlyWhileTheCountIsZero) {
    EXPECT_EQ(Drv_IoIncrement(adapter.get()), 1u);
    EXPECT_FALSE(idle());
    EXPECT_EQ(Drv_IoIncrement(adapter.get()), 2u);
    EXPECT_FALSE(idle());
    EXPECT_EQ(Drv_IoDecrement(adapter.get()), 1u);
    EXPECT_FALSE(idle());
    EXPECT_EQ(Drv_IoDecrement(adapter.get()), 0u);
    EXPECT_TRUE(idle());
    // The interrupt completion counts at DISPATCH_LEVEL.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(Drv_IoIncrement(adapter.get()), 1u);
    EXPECT_EQ(Drv_IoDecrement(adapter.get()), 0u);
    KeLowerIrql(old);
    EXPECT_TRUE(idle());
}

// Covers the pending path, where the result comes from completionStatus. The informational
// 0x40000001 must come back unchanged here, whereas Usb_ResetPipe would turn it into 0.
TEST_F(UsbSyncTest, RequestCompletedLaterReturnsTheCompletionStatus) {
    struct Case {
        const char* name;
        PipeFault fault;
        NTSTATUS expect;
        ULONG bytes;
    };
    const Case cases[] = {
        {"answered", PipeFault{}, STATUS_SUCCESS, 18},
        {"failed", PipeFault::completeWith(STATUS_UNSUCCESSFUL, 1), STATUS_UNSUCCESSFUL, 0},
        {"informational", PipeFault::completeWith(0x40000001, 1), 0x40000001, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault goes on the default pipe because a descriptor request is a control transfer.
        bus.injectFault(kDefaultPipe, c.fault);
        URB urb{};
        std::uint8_t buffer[18] = {};
        describe(urb, buffer);
        EXPECT_EQ(Usb_SubmitUrbSync(adapter.get(), &urb), c.expect);
        if (c.expect == STATUS_SUCCESS) {
            EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, c.bytes);
            // The first byte of a device descriptor is its own length, so 18 shows that the data
            // reached the caller's buffer.
            EXPECT_EQ(buffer[0], 18);
        }
        EXPECT_EQ(adapter->PendingIoCount, 0u);
        EXPECT_TRUE(idle());
    }
    EXPECT_EQ(bus.irpsAllocated(), 0);
}

// Covers the time-out path: the wait runs out, the IRP is cancelled, and the call returns only
// after the completion routine has run.
TEST_F(UsbSyncTest, RequestWithoutAnswerTimesOutAfterTwoSecondsOfClockTime) {
    // Holds the count at 1 around the request, which takes it to 2 and back, so a time-out must
    // not signal the idle event while other work remains.
    Drv_IoIncrement(adapter.get());  // other work in progress
    bus.injectFault(kDefaultPipe, PipeFault::noAnswer(1));
    URB urb{};
    std::uint8_t buffer[18] = {};
    describe(urb, buffer);
    vx::Nanos start = clock.now();
    EXPECT_EQ(Usb_SubmitUrbSync(adapter.get(), &urb), STATUS_IO_TIMEOUT);
    // Exactly two seconds: the clock jumped to the time-out's deadline
    // rather than waiting it out (a wall-clock bound would depend on how
    // busy the machine is).
    EXPECT_EQ(clock.now() - start, 2 * vx::kNanosPerSecond);
    // The request was cancelled and has let go of its IRP.
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(bus.irpsAllocated(), 0);
    EXPECT_EQ(bus.irpsInFlight(), 0);
    EXPECT_EQ(adapter->PendingIoCount, 1u);
    EXPECT_FALSE(idle());
    // The next request goes through.
    EXPECT_EQ(Usb_SubmitUrbSync(adapter.get(), &urb), STATUS_SUCCESS);
    // Gives back the count taken at the start of the test; only now does it reach 0.
    Drv_IoDecrement(adapter.get());
    EXPECT_TRUE(idle());
}

// Covers the path where IoCallDriver returns something other than STATUS_PENDING, both for a
// success and for a refusal.
TEST_F(UsbSyncTest, RequestFinishedAtOnceReturnsIoCallDriversStatusWithoutWaiting) {
    struct Case {
        const char* name;
        PipeFault fault;
        NTSTATUS expect;
    };
    const Case cases[] = {
        {"answered inside the call", PipeFault::answerAtOnce(1), STATUS_SUCCESS},
        {"refused", PipeFault::refuse(STATUS_DEVICE_NOT_CONNECTED, 1), STATUS_DEVICE_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.injectFault(kDefaultPipe, c.fault);
        URB urb{};
        std::uint8_t buffer[18] = {};
        describe(urb, buffer);
        vx::Nanos start = clock.now();
        EXPECT_EQ(Usb_SubmitUrbSync(adapter.get(), &urb), c.expect);
        // An unchanged clock shows that the two-second wait was not used up, not even in part.
        EXPECT_EQ(clock.now(), start);
        EXPECT_EQ(adapter->PendingIoCount, 0u);
        EXPECT_TRUE(idle());
    }
    EXPECT_EQ(bus.irpsAllocated(), 0);
}

// With no IRP the URB is never sent, yet the count raised on entry must still be lowered again.
TEST_F(UsbSyncTest, NoIrpMeansInsufficientResources) {
    bus.irpAllocFault.countdown = 1;
    URB urb{};
    std::uint8_t buffer[18] = {};
    describe(urb, buffer);
    EXPECT_EQ(Usb_SubmitUrbSync(adapter.get(), &urb), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(adapter->PendingIoCount, 0u);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(device->setups().size() == 1);  // only the fixture's selection
}

// Checks the status mapping on both sides of the NT_SUCCESS limit: 0x00000104 becomes 0, while the
// warning STATUS_BUFFER_OVERFLOW is passed on as a failure.
TEST_F(UsbSyncTest, ResetPipeCountsEveryNonNegativeStatusAsSuccess) {
    struct Case {
        const char* name;
        PipeFault fault;
        bool poolFails;
        NTSTATUS expect;
    };
    const Case cases[] = {
        {"reset", PipeFault{}, false, STATUS_SUCCESS},
        {"informational", PipeFault::completeWith(0x00000104, 1), false, STATUS_SUCCESS},
        {"warning counts as failure", PipeFault::completeWith(STATUS_BUFFER_OVERFLOW, 1), false,
         STATUS_BUFFER_OVERFLOW},
        {"failure", PipeFault::completeWith(STATUS_UNSUCCESSFUL, 1), false, STATUS_UNSUCCESSFUL},
        {"no memory", PipeFault{}, true, STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset of a bulk pipe is itself a control request, so its outcome is scripted on the
        // default pipe and not on pipes[0].
        bus.injectFault(kDefaultPipe, c.fault);
        // Makes the URB allocation fail, so Usb_ResetPipe returns before it touches the count or
        // the bus.
        if (c.poolFails) machine.allocFault.countdown = 1;
        EXPECT_EQ(Usb_ResetPipe(adapter.get(), &pipes[0]), c.expect);
        // Checked after each case, so the URB must be freed after a failed request as well as a
        // successful one.
        EXPECT_EQ(machine.poolBlocksHeld(), 0u);
        EXPECT_EQ(adapter->PendingIoCount, 0u);
    }
    EXPECT_EQ(machine.failureCount(), 0u);  // freed with the tag it was allocated with
}

// Follows a reset through to the device: the halt on endpoint 0x01 is gone, and the last setup
// packet is a clear-feature request.
TEST_F(UsbSyncTest, ResetPipeClearsTheStallOfTheBulkOutPipe) {
    bus.stallPipe(0x01);
    ASSERT_TRUE(bus.pipeHalted(0x01));
    EXPECT_EQ(Usb_ResetPipe(adapter.get(), &pipes[0]), STATUS_SUCCESS);
    EXPECT_FALSE(bus.pipeHalted(0x01));
    vx::usb::SetupPacket clear = device->setups().back();
    EXPECT_EQ(clear.request, vx::usb::kRequestClearFeature);
    // The index of the request carries the endpoint address, which shows that the handle in
    // pipes[0] led to the stalled pipe.
    EXPECT_EQ(clear.index, 0x01);
}

}  // namespace
