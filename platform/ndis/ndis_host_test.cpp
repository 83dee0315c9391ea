// The host driving the test miniport: registration, life cycle, check-for-
// hang, reset, requests, sends and receives at the upper edge, removal and
// shutdown, and the checks that catch a misbehaving driver or binding.
#include <gtest/gtest.h>

#include "platform/ndis/ndis_rig_test.h"

using namespace testminiport;
using vx::ndis::TestBinding;

namespace {

constexpr vx::Nanos kMs = vx::kNanosPerMilli;
constexpr vx::Nanos kS = vx::kNanosPerSecond;

TEST(NdisRegistration, OnlyTheExact51HandlerSetIsAccepted) {
    // Each case changes the driver's normal characteristics through edit and names the status
    // expected from loadDriver. failure is a piece of the text the host must record, or null when
    // registration should succeed.
    struct Case {
        const char* name;
        std::function<void(NDIS_MINIPORT_CHARACTERISTICS&)> edit;
        NDIS_STATUS status;
        const char* failure;
    };
    const Case cases[] = {
        {"as built", nullptr, NDIS_STATUS_SUCCESS, nullptr},
        {"version 5.0", [](auto& c) { c.MinorNdisVersion = 0; }, NDIS_STATUS_BAD_VERSION, "only 5.1"},
        {"version 4.0", [](auto& c) { c.MajorNdisVersion = 4; c.MinorNdisVersion = 0; },
         NDIS_STATUS_BAD_VERSION, "only 5.1"},
        {"send handler set",
         [](auto& c) { c.SendHandler = [](NDIS_HANDLE, PNDIS_PACKET, UINT) { return NDIS_STATUS_SUCCESS; }; },
         NDIS_STATUS_BAD_CHARACTERISTICS, "unexpected SendHandler"},
        {"no return-packet handler", [](auto& c) { c.ReturnPacketHandler = nullptr; },
         NDIS_STATUS_BAD_CHARACTERISTICS, "missing ReturnPacketHandler"},
        {"no shutdown handler", [](auto& c) { c.AdapterShutdownHandler = nullptr; },
         NDIS_STATUS_BAD_CHARACTERISTICS, "missing AdapterShutdownHandler"},
        {"connection-oriented handler", [](auto& c) { c.CoRequestHandler = reinterpret_cast<void*>(&c); },
         NDIS_STATUS_BAD_CHARACTERISTICS, "unexpected CoRequestHandler"},
        {"short record", [](auto& c) { c.Reserved = 0xBAD; }, NDIS_STATUS_BAD_CHARACTERISTICS,
         "characteristics length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock and machine for each case, so that a failure recorded by one refused
        // registration can't satisfy or spoil the next.
        vx::Clock clock(vx::ClockMode::Virtual);
        vx::Machine m(clock, "sta");
        vx::PlatformThreadScope s(m);
        auto& host = vx::ndis::MiniportHost::of(m);
        // Must be stored before loadDriver, which runs DriverEntry. The null edit of the first
        // case leaves the function empty and the characteristics as they are.
        m.state<Driver>().editCharacteristics = c.edit;
        EXPECT_EQ(host.loadDriver(DriverEntry), c.status);
        EXPECT_EQ(host.driverRegistered(), c.status == NDIS_STATUS_SUCCESS);
        // A refusal has to show twice: the host records the reason, and the driver reacts to the
        // bad status by terminating its wrapper.
        if (c.failure) {
            EXPECT_TRUE(anyFailure(m, c.failure));
            EXPECT_TRUE(m.state<Driver>().terminatedWrapper);
        } else {
            EXPECT_EQ(m.failureCount(), 0u);
        }
    }
}

TEST(NdisHost, InitialisesRunsHangChecksEveryTwoSecondsAndHaltsClean) {
    Rig r;
    TestBinding b(r.host);
    // Taken before start, because the hang check times below are counted from this moment.
    vx::Nanos t0 = r.clock.now();
    // The driver answers with an index into this array, not with a medium. 802.3 stands second, so
    // index 1 is expected, which an answer of zero by default could not match.
    auto init = r.start({NdisMedium802_5, NdisMedium802_3});
    ASSERT_EQ(init.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(init.selectedMediumIndex, 1u);
    EXPECT_EQ(r.host.attributeFlags(), NDIS_ATTRIBUTE_DESERIALIZE);

    // Indications made inside MiniportInitialize reach the binding later, in order.
    settle(r.m);
    auto st = b.statuses();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].status, NDIS_STATUS_MEDIA_DISCONNECT);
    EXPECT_FALSE(st[0].complete);
    EXPECT_TRUE(st[1].complete);

    auto log = r.host.errorLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
    // The adapter context is cut to a ULONG because the log stores each value as one. On a 64-bit
    // build only the low part of the pointer can be compared.
    EXPECT_EQ(log[0].values, (std::vector<ULONG>{10, 0, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(
                                                             r.host.adapterContext())), 0}));

    // Checks are due at 2, 4, 6, 8 and 10 s after t0, which makes five. The extra millisecond lets
    // the one at 10 s run before they are counted. The wait is to an absolute time, so time spent
    // in settle doesn't shift it.
    r.clock.sleepUntil(t0 + 10 * kS + kMs);
    {
        // The driver adds to hangTimes on a platform thread, so the list is read under the
        // driver's own mutex.
        std::lock_guard<std::mutex> g(r.d.mutex);
        ASSERT_EQ(r.d.hangTimes.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(r.d.hangTimes[i], t0 + static_cast<vx::Nanos>(i + 1) * 2 * kS);
            EXPECT_EQ(r.d.hangIrqls[i], DISPATCH_LEVEL);
        }
    }

    auto q = r.host.query(0x00010101, 8);
    EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.bytesDone, 4u);
    // The four bytes written are 0x00010101 in little-endian order. The rest of the 8-byte buffer
    // must stay zero, which shows that the driver wrote no more than bytesDone says.
    EXPECT_EQ(q.buffer, (std::vector<std::uint8_t>{0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0}));
    // Two bytes can't hold the 4-byte answer, so the query must fail and report the length that
    // would do.
    auto shortQ = r.host.query(0x00010101, 2);
    EXPECT_EQ(shortQ.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortQ.bytesNeeded, 4u);
    auto s = r.host.set(0x0D010118, {1, 2, 3});
    EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(s.bytesDone, 3u);

    auto report = r.host.halt();
    EXPECT_EQ(report.leaks, 0);
    EXPECT_EQ(r.d.halts, 1);
    EXPECT_EQ(r.d.haltIrql, PASSIVE_LEVEL);
    // The ten seconds that follow would hold five more periods, so an unchanged count shows that
    // halt stopped the checks.
    std::size_t checks = r.d.hangTimes.size();
    r.clock.sleepFor(10 * kS);
    EXPECT_EQ(r.d.hangTimes.size(), checks);  // none after halt
    // The streamed message is evaluated only when the comparison fails, and then there is at least
    // one failure to index.
    EXPECT_EQ(r.m.failureCount(), 0u) << r.m.failures()[0];
}

TEST(NdisHost, NoHangCheckWhileAResetIsPendingAndOneResetAtATime) {
    Rig r;
    // The reset starts about 3 s into the run and lasts at least 5 s, so the checks otherwise due
    // at about 4 and 6 s fall inside it and must be skipped.
    r.d.resetDelay = 5 * kS;
    ASSERT_EQ(r.start().status, NDIS_STATUS_SUCCESS);
    r.clock.sleepFor(3 * kS);
    vx::Nanos started = r.clock.now();
    ASSERT_TRUE(r.host.startReset());
    // The first reset is still outstanding, so a second is refused instead of queued, and the
    // single waitReset below belongs to the first.
    EXPECT_FALSE(r.host.startReset());
    EXPECT_EQ(r.host.waitReset(), NDIS_STATUS_SUCCESS);
    vx::Nanos ended = r.clock.now();
    EXPECT_GE(ended - started, 5 * kS);
    // Twice the 2 s period, so that at least one check must follow once the reset has ended.
    r.clock.sleepFor(4 * kS);
    EXPECT_EQ(r.d.hangDuringReset, 0);
    {
        std::lock_guard<std::mutex> g(r.d.mutex);
        std::size_t inside = 0, after = 0;
        for (vx::Nanos t : r.d.hangTimes) {
            // Both comparisons are strict: a check at the very instant the reset starts or ends
            // counts neither as inside nor as after.
            if (t > started && t < ended) ++inside;
            if (t > ended) ++after;
        }
        EXPECT_EQ(inside, 0u);
        EXPECT_GE(after, 1u);
    }
    EXPECT_EQ(r.host.halt().leaks, 0);
    EXPECT_EQ(r.m.failureCount(), 0u);
}

TEST(NdisHost, MediumArrayWithout8023IsRefusedAndLeavesNothing) {
    Rig r;
    auto init = r.start({NdisMedium802_5, NdisMediumFddi});
    EXPECT_EQ(init.status, NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_FALSE(r.host.running());
    // Asked for directly, because the adapter never ran and there is no halt to produce a report.
    // The refused initialize must have released what it took.
    EXPECT_EQ(r.host.leakReport().leaks, 0);
}

TEST(NdisHost, SendsCompleteToTheBindingAndMaySendAgainFromInsideTheCompletion) {
    Rig r;
    TestBinding b(r.host);
    ASSERT_EQ(r.start().status, NDIS_STATUS_SUCCESS);
    std::vector<std::uint8_t> frame(60, 0xAB);
    b.send(frame);
    b.send(frame);
    settle(r.m);
    EXPECT_EQ(b.completed().size(), 2u);
    // One send now gives three completions: the first two each send another frame from inside the
    // handler, and the third finds the count used up. With the two sends above that makes five,
    // two of them from inside.
    b.resendFromComplete(2, frame);
    b.send(frame);
    settle(r.m);
    auto done = b.completed();
    ASSERT_EQ(done.size(), 5u);
    int inside = 0;
    for (auto& c : done) {
        EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS);
        inside += c.fromInsideComplete;
    }
    EXPECT_EQ(inside, 2);
    EXPECT_EQ(b.packetsOut(), 0);
    EXPECT_EQ(r.host.halt().leaks, 0);
    EXPECT_EQ(r.m.failureCount(), 0u);
}

TEST(NdisHost, ReceivedPacketsAreKeptAndReturnedLateOrCopiedForResources) {
    Rig r;
    TestBinding b(r.host);
    ASSERT_EQ(r.start().status, NDIS_STATUS_SUCCESS);
    std::vector<std::uint8_t> frame(40);
    // Rising bytes 0 to 39, so that a shifted, cut or reordered copy would differ from the frame.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);

    b.holdReceived(true);
    indicate(r.m, NDIS_STATUS_SUCCESS, frame);
    indicate(r.m, NDIS_STATUS_RESOURCES, frame);
    settle(r.m);
    auto got = b.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, frame);
    EXPECT_EQ(got[0].headerSize, 14u);
    EXPECT_TRUE(got[0].kept);
    EXPECT_FALSE(got[1].kept);  // RESOURCES: copied during the call
    EXPECT_EQ(r.d.returns, 0);  // the driver took its RESOURCES packet back itself

    r.clock.sleepFor(3 * kS);  // held across a few hang checks
    EXPECT_EQ(r.d.returns, 0);
    // Only the SUCCESS packet was held. The RESOURCES one could not be kept, so there is one to
    // hand back and not two.
    EXPECT_EQ(b.returnHeld(), 1);
    settle(r.m);
    EXPECT_EQ(r.d.returns, 1);

    // Not kept: NDIS hands it back after the indication.
    b.holdReceived(false);
    indicate(r.m, NDIS_STATUS_SUCCESS, frame);
    settle(r.m);
    // The counter runs on from the held packet's return, so 2 means one more return, made without
    // any call from the binding.
    EXPECT_EQ(r.d.returns, 2);
    EXPECT_EQ(r.host.halt().leaks, 0);
    EXPECT_EQ(r.m.failureCount(), 0u);
}

TEST(NdisHost, SurpriseRemovalAtPassiveAndNoHaltAfterShutdown) {
    Rig r;
    ASSERT_EQ(r.start().status, NDIS_STATUS_SUCCESS);
    r.host.surpriseRemove();
    EXPECT_EQ(r.d.pnpEvents, 1);
    EXPECT_EQ(r.d.pnpIrql, PASSIVE_LEVEL);
    EXPECT_EQ(r.host.shutdown().leaks, 0);
    EXPECT_EQ(r.d.shutdowns, 1);
    // Shutdown took the place of halt, so this call must end without reaching the driver's halt
    // handler, and halts stays at 0.
    r.host.halt();
    EXPECT_EQ(r.d.halts, 0);
    EXPECT_EQ(r.m.failureCount(), 0u);
}

// Each check catches the fault it exists for.
TEST(NdisChecks, EachFaultIsCaught) {
    // fault provokes one misuse on a running adapter and may make checks of its own. failure is a
    // piece of the text that must then be among the machine's recorded failures.
    struct Case {
        const char* name;
        std::function<void(Rig&, TestBinding&)> fault;
        const char* failure;
    };
    const Case cases[] = {
        {"packet completed twice",
         [](Rig& r, TestBinding& b) {
             r.d.completeTwice = true;
             b.send(std::vector<std::uint8_t>(20, 1));
             settle(r.m);
         },
         "completed twice"},
        {"received packet not returned",
         [](Rig& r, TestBinding& b) {
             b.holdReceived(true);
             indicate(r.m, NDIS_STATUS_SUCCESS, std::vector<std::uint8_t>(20, 2));
             settle(r.m);
             // The held packet never comes back by itself, so halt waits out the whole drain
             // limit. One second replaces the default ten.
             r.host.halt(1 * kS);
             EXPECT_EQ(r.d.returns, 1);  // taken back so the driver could halt
             // Halt has already given the packet back to the driver, so the binding no longer has
             // a right to return it, and the late attempt is itself a violation.
             EXPECT_THROW(b.returnHeld(), vx::PlatformViolation);
         },
         "were not returned by the bindings"},
        {"received packet indicated again before it came back",
         [](Rig& r, TestBinding& b) {
             b.holdReceived(true);
             indicate(r.m, NDIS_STATUS_SUCCESS, std::vector<std::uint8_t>(20, 3));
             settle(r.m);
             NDIS_PACKET* p = b.held().at(0);
             KIRQL old;
             // The indication is made at DISPATCH_LEVEL so that the packet's state is what gets
             // refused, not the level. EXPECT_THROW catches the violation, so the old level is
             // restored before the packet is returned.
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             EXPECT_THROW(NdisMIndicateReceivePacket(r.adapterHandle, &p, 1), vx::PlatformViolation);
             KeLowerIrql(old);
             b.returnHeld();
         },
         "indicated again"},
        {"memory still held after halt",
         [](Rig& r, TestBinding&) {
             r.d.leakBlock = true;
             auto report = r.host.halt();
             EXPECT_EQ(report.leaks, 1);
         },
         "halt left 1 things behind"},
        {"timer still queued after halt, and its callback after halt",
         [](Rig& r, TestBinding&) {
             static NDIS_MINIPORT_TIMER timer;
             NdisMInitializeTimer(&timer, r.adapterHandle, [](void*, void*, void*, void*) {}, nullptr);
             // With a period of 500 ms the timer is still queued when halt returns, which counts
             // as one leak. It then fires during the one second sleep, which gives the second
             // failure, the one the loop looks for. Cancelling comes last, since doing it earlier
             // would prevent that callback.
             NdisMSetPeriodicTimer(&timer, 500);
             EXPECT_EQ(r.host.halt().leaks, 1);
             r.clock.sleepFor(1 * kS);
             EXPECT_TRUE(anyFailure(r.m, "timers queued or running"));
             BOOLEAN cancelled;
             NdisMCancelTimer(&timer, &cancelled);
         },
         "timer callback ran after MiniportHalt returned"},
        {"packet pool freed with a packet out",
         [](Rig&, TestBinding&) {
             NDIS_STATUS st;
             NDIS_HANDLE pool;
             NDIS_PACKET* p;
             NdisAllocatePacketPool(&st, &pool, 2, 16);
             NdisAllocatePacket(&st, &p, pool);
             // The refused free leaves the pool intact, so the packet can still go back to it and
             // the second free succeeds.
             EXPECT_THROW(NdisFreePacketPool(pool), vx::PlatformViolation);
             NdisFreePacket(p);
             NdisFreePacketPool(pool);
         },
         "packets still allocated"},
        {"memory freed while it holds a queued timer",
         [](Rig& r, TestBinding&) {
             void* block;
             ASSERT_EQ(NdisAllocateMemoryWithTag(&block, 160, kTag), NDIS_STATUS_SUCCESS);
             // The timer lives inside the block, so freeing the block would leave a queued timer
             // in freed memory. The refused free must change nothing: the cancel still finds the
             // timer queued, and after it the same free goes through.
             auto* timer = static_cast<NDIS_MINIPORT_TIMER*>(block);
             NdisMInitializeTimer(timer, r.adapterHandle, [](void*, void*, void*, void*) {}, nullptr);
             NdisSetTimer(timer, 1000);
             EXPECT_THROW(NdisFreeMemory(block, 160, 0), vx::PlatformViolation);
             BOOLEAN cancelled = FALSE;
             NdisMCancelTimer(timer, &cancelled);
             EXPECT_TRUE(cancelled);
             NdisFreeMemory(block, 160, 0);
         },
         "memory freed while it holds a queued timer"},
        {"memory freed with the wrong length",
         [](Rig&, TestBinding&) {
             void* block;
             ASSERT_EQ(NdisAllocateMemoryWithTag(&block, 64, kTag), NDIS_STATUS_SUCCESS);
             // The length must match the allocation, 64 and not 32. The block stays allocated
             // after the refusal, so the correct free below is not a double free.
             EXPECT_THROW(NdisFreeMemory(block, 32, 0), vx::PlatformViolation);
             NdisFreeMemory(block, 64, 0);
         },
         "allocated with size 64"},
        {"sleep at DISPATCH_LEVEL",
         [](Rig&, TestBinding&) {
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             EXPECT_THROW(NdisMSleep(10), vx::PlatformViolation);
             KeLowerIrql(old);
         },
         "NdisMSleep called above PASSIVE_LEVEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // Declared after the rig so that it is destroyed first, while the host it refers to still
        // exists.
        TestBinding b(r.host);
        ASSERT_EQ(r.start().status, NDIS_STATUS_SUCCESS);
        c.fault(r, b);
        EXPECT_TRUE(anyFailure(r.m, c.failure)) << "no failure containing: " << c.failure;
    }
}

}  // namespace
