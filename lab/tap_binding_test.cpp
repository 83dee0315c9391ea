// The TAP binding against the Linux kernel: the interface's address,
// carrier and removal; frames both ways through a packet socket on the
// interface, with the NDIS stand-in's test miniport underneath; halting
// after the reader stops. Then the lab's use of it: the station's
// permanent address on its interface, and the errors that name the
// scenario key. Creating an interface needs CAP_NET_ADMIN: the tests that
// make one run as root and skip otherwise.
#include "lab/tap_binding.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "driver/core/adapter_context.h"
#include "lab/lab.h"
#include "lab/scenario.h"
#include "platform/ndis/ndis_test_miniport.h"
#include "tests/tuning_hook.h"

namespace vx::lab {
namespace {

constexpr std::uint16_t kTestEtherType = 0x88B5;  // local experimental
const std::array<std::uint8_t, 6> kMac{0x02, 0x56, 0x58, 0x0A, 0x0B, 0x0C};

bool isRoot() { return ::geteuid() == 0; }

// A name of this process's own (interface names are global to the namespace).
std::string tapName(const char* tag) { return std::string("vxt") + tag + std::to_string(::getpid() % 100000); }

// What the test miniport was handed to send, recorded per machine.
// With `hold`, the packets stay with the driver until the test lets them go.
struct Sent {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> frames;
    bool hold = false;
    std::vector<NDIS_PACKET*> held;
};

void recordingSend(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT n) {
    Sent& sent = Kx_Machine().state<Sent>();
    for (UINT i = 0; i < n; ++i) {
        std::vector<std::uint8_t> bytes;
        for (MDL* b = packets[i]->Private.Head; b; b = b->Next) {
            auto* p = static_cast<const std::uint8_t*>(b->StartVa);
            bytes.insert(bytes.end(), p, p + b->ByteCount);
        }
        std::lock_guard<std::mutex> g(sent.mutex);
        sent.frames.push_back(std::move(bytes));
        if (sent.hold) sent.held.push_back(packets[i]);
    }
    {
        std::lock_guard<std::mutex> g(sent.mutex);
        if (sent.hold) return;
    }
    testminiport::SendPackets(context, packets, n);
}

// Interface flags and attributes through an ordinary socket.
struct Netdev {
    explicit Netdev(std::string n) : name(std::move(n)), fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Netdev() { ::close(fd); }
    ifreq request() const {
        ifreq r{};
        std::memcpy(r.ifr_name, name.c_str(), name.size());
        return r;
    }
    bool up() {
        // No IPv6 on it: the kernel would send its own frames through it.
        std::ofstream("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") << "1";
        ifreq r = request();
        if (::ioctl(fd, SIOCGIFFLAGS, &r) != 0) return false;
        r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
        return ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    }
    std::array<std::uint8_t, 6> mac() {
        ifreq r = request();
        std::array<std::uint8_t, 6> m{};
        if (::ioctl(fd, SIOCGIFHWADDR, &r) == 0) std::memcpy(m.data(), r.ifr_hwaddr.sa_data, 6);
        return m;
    }
    std::string carrier() {
        std::string v;
        std::ifstream("/sys/class/net/" + name + "/carrier") >> v;
        return v;
    }
    const std::string name;
    const int fd;
};

// A machine with the test miniport, on the real clock (the kernel's side
// runs on it), the calling thread one of its platform threads.
struct TapRig {
    Clock clock{ClockMode::Real};
    Machine m{clock, "sta"};
    PlatformThreadScope scope{m};
    ndis::MiniportHost& host = ndis::MiniportHost::of(m);
    testminiport::Driver& d = m.state<testminiport::Driver>();
    NDIS_HANDLE adapterHandle = nullptr;

    TapRig() {
        d.onInitialize = [this](NDIS_HANDLE h, NDIS_HANDLE) { adapterHandle = h; };
        d.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) { ch.SendPacketsHandler = recordingSend; };
        EXPECT_EQ(host.loadDriver(testminiport::DriverEntry), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    }
    ~TapRig() {
        if (host.running()) host.halt();
    }
    void indicateStatus(NDIS_STATUS s) {
        NdisMIndicateStatus(adapterHandle, s, nullptr, 0);
        NdisMIndicateStatusComplete(adapterHandle);
    }
    template <class Pred>
    bool waitFor(Pred done) {
        for (int i = 0; i < 200 && !done(); ++i) clock.sleepFor(10 * kNanosPerMilli);
        return done();
    }
    std::vector<std::vector<std::uint8_t>> sent() {
        Sent& s = m.state<Sent>();
        std::lock_guard<std::mutex> g(s.mutex);
        return s.frames;
    }
    void holdSends(bool hold) {
        Sent& s = m.state<Sent>();
        std::vector<NDIS_PACKET*> release;
        {
            std::lock_guard<std::mutex> g(s.mutex);
            s.hold = hold;
            if (!hold) release.swap(s.held);
        }
        if (!release.empty())
            testminiport::SendPackets(host.adapterContext(), release.data(), static_cast<UINT>(release.size()));
    }
};

std::vector<std::uint8_t> testFrame(const std::array<std::uint8_t, 6>& to, const std::array<std::uint8_t, 6>& from,
                                    std::uint8_t fill, std::size_t length = 60) {
    std::vector<std::uint8_t> f(length, fill);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    f[12] = kTestEtherType >> 8;
    f[13] = kTestEtherType & 0xFF;
    return f;
}

// A packet socket on the interface that sees every frame of the test's
// EtherType in both directions.
struct PacketSocket {
    explicit PacketSocket(const std::string& name)
        : fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kTestEtherType))), index(if_nametoindex(name.c_str())) {
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(kTestEtherType);
        a.sll_ifindex = static_cast<int>(index);
        ok = fd >= 0 && index != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~PacketSocket() {
        if (fd >= 0) ::close(fd);
    }
    bool send(const std::vector<std::uint8_t>& frame) {
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_ifindex = static_cast<int>(index);
        a.sll_halen = 6;
        std::memcpy(a.sll_addr, frame.data(), 6);
        return ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(frame.size());
    }
    // The next frame that came in (not one of ours going out), or empty.
    std::vector<std::uint8_t> receive(int timeoutMs) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return {};
            std::vector<std::uint8_t> buf(2048);
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return {};
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
    }
    int fd;
    unsigned index;
    bool ok = false;
};

TEST(TapBinding, InterfaceHasTheAddressItsCarrierFollowsTheMediaStateAndClosingRemovesIt) {
    if (!isRoot()) GTEST_SKIP() << "creating a TAP interface needs root (CAP_NET_ADMIN)";
    TapRig rig;
    const std::string name = tapName("a");
    {
        TapBinding tap(name, rig.host, kMac);
        Netdev dev(name);
        EXPECT_EQ(dev.mac(), kMac);
        ASSERT_TRUE(dev.up());
        EXPECT_EQ(dev.carrier(), "0");
        EXPECT_FALSE(tap.counters().carrier);
        rig.indicateStatus(NDIS_STATUS_MEDIA_CONNECT);
        EXPECT_TRUE(rig.waitFor([&] { return dev.carrier() == "1"; }));
        rig.indicateStatus(NDIS_STATUS_MEDIA_DISCONNECT);
        EXPECT_TRUE(rig.waitFor([&] { return dev.carrier() == "0"; }));
        tap.close();
        EXPECT_EQ(if_nametoindex(name.c_str()), 0u) << "the interface outlived its binding";
    }
    // A second binding of the same name while the first is open fails.
    TapBinding first(name, rig.host, kMac);
    EXPECT_THROW(TapBinding(name, rig.host, kMac), std::runtime_error);
}

TEST(TapBinding, FramesCrossBothWaysAndHaltAfterReadingStopsLeavesNothing) {
    if (!isRoot()) GTEST_SKIP() << "creating a TAP interface needs root (CAP_NET_ADMIN)";
    TapRig rig;
    const std::string name = tapName("b");
    TapBinding tap(name, rig.host, kMac);
    Netdev dev(name);
    ASSERT_TRUE(dev.up());
    PacketSocket sock(name);
    ASSERT_TRUE(sock.ok) << std::strerror(errno);
    // Without carrier the kernel sends nothing out of the interface.
    rig.indicateStatus(NDIS_STATUS_MEDIA_CONNECT);
    ASSERT_TRUE(rig.waitFor([&] { return dev.carrier() == "1"; }));

    // Out of the kernel: MiniportSendPackets gets the frame as it was sent,
    // short and full-sized ones alike.
    const std::array<std::uint8_t, 6> peer{0x02, 0x11, 0x11, 0x11, 0x11, 0x11};
    const std::vector<std::uint8_t> out[] = {testFrame(peer, kMac, 0x5A), testFrame(peer, kMac, 0xA5, 1514)};
    for (const auto& f : out) ASSERT_TRUE(sock.send(f));
    ASSERT_TRUE(rig.waitFor([&] { return rig.sent().size() >= 2; }));
    EXPECT_EQ(rig.sent()[0], out[0]);
    EXPECT_EQ(rig.sent()[1], out[1]);
    EXPECT_TRUE(rig.waitFor([&] { return tap.counters().sendsCompleted == 2; }));

    // Into the kernel: an indicated packet arrives on the interface.
    const std::vector<std::uint8_t> in = testFrame(kMac, peer, 0x3C, 98);
    testminiport::indicate(rig.m, NDIS_STATUS_SUCCESS, in);
    EXPECT_EQ(sock.receive(2000), in);
    EXPECT_EQ(tap.counters().toInterface, 1u);

    // A burst, then reading stops and the miniport halts: what was read
    // has been completed, nothing is left behind.
    for (int i = 0; i < 200; ++i) sock.send(testFrame(peer, kMac, static_cast<std::uint8_t>(i)));
    rig.clock.sleepFor(20 * kNanosPerMilli);
    tap.stopReading();
    ndis::HaltReport report = rig.host.halt();
    EXPECT_EQ(report.leaks, 0) << (report.details.empty() ? "" : report.details[0]);
    EXPECT_TRUE(rig.m.failures().empty()) << rig.m.failures().front();
    const TapBinding::Counters c = tap.counters();
    EXPECT_GT(c.fromInterface, 2u);
    EXPECT_EQ(c.sendsCompleted, c.fromInterface);
    // Frames still on their way to the miniport when it halted are
    // completed without reaching it.
    EXPECT_LE(rig.sent().size(), c.fromInterface);
    tap.close();
}

TEST(TapBinding, WhileTheDriverHoldsEverySlotReadingWaitsAndNothingIsLost) {
    if (!isRoot()) GTEST_SKIP() << "creating a TAP interface needs root (CAP_NET_ADMIN)";
    TapRig rig;
    const std::string name = tapName("d");
    TapBinding tap(name, rig.host, kMac);
    Netdev dev(name);
    ASSERT_TRUE(dev.up());
    PacketSocket sock(name);
    ASSERT_TRUE(sock.ok) << std::strerror(errno);
    rig.indicateStatus(NDIS_STATUS_MEDIA_CONNECT);
    ASSERT_TRUE(rig.waitFor([&] { return dev.carrier() == "1"; }));

    const std::array<std::uint8_t, 6> peer{0x02, 0x11, 0x11, 0x11, 0x11, 0x11};
    constexpr int kFrames = 3 * TapBinding::kMaxInFlight;
    rig.holdSends(true);
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(sock.send(testFrame(peer, kMac, static_cast<std::uint8_t>(i))));
    ASSERT_TRUE(rig.waitFor([&] { return rig.sent().size() >= TapBinding::kMaxInFlight; }));
    rig.clock.sleepFor(100 * kNanosPerMilli);
    EXPECT_EQ(rig.sent().size(), static_cast<std::size_t>(TapBinding::kMaxInFlight));
    EXPECT_EQ(tap.counters().fromInterface, static_cast<std::uint64_t>(TapBinding::kMaxInFlight));

    // Let them go: the rest follows, in the order sent.
    rig.holdSends(false);
    EXPECT_TRUE(rig.waitFor([&] { return tap.counters().sendsCompleted == kFrames; }));
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(sent[i], testFrame(peer, kMac, static_cast<std::uint8_t>(i))) << i;
    EXPECT_EQ(tap.counters().dropped, 0u);
}

// ---- in the lab -------------------------------------------------------------------

std::string stationWithTap(const std::string& tap) {
    return R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7, "mac": "00:11:22:33:44:55" },
                               "tap": ")" + tap + R"(" } ] })";
}

TEST(TapBindingLab, TheStationsInterfaceCarriesItsPermanentAddressUntilItHalts) {
    if (!isRoot()) GTEST_SKIP() << "creating a TAP interface needs root (CAP_NET_ADMIN)";
    const std::string name = tapName("c");
    LabSettings settings;
    settings.runFor = 200 * kNanosPerMilli;
    Lab lab(parseScenarioText(stationWithTap(name)), settings, [](std::string_view) {});
    lab.boot();
    ASSERT_TRUE(lab.machine(0).tap);
    AdapterContext* a = test::adapterOf(*lab.machine(0).machine);
    ASSERT_NE(a, nullptr);
    std::array<std::uint8_t, 6> permanent{};
    std::memcpy(permanent.data(), a->PermanentAddress, 6);
    EXPECT_EQ(permanent, (std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(Netdev(name).mac(), permanent);
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);
    EXPECT_EQ(if_nametoindex(name.c_str()), 0u);
}

// A binding made after the adapter's link came up (an access point the
// scenario starts at once can be up before its interface is made) starts
// with the carrier on; it heard no connect event.
TEST(TapBindingLab, ABindingMadeAfterTheLinkCameUpStartsWithItsCarrierOn) {
    if (!isRoot()) GTEST_SKIP() << "creating a TAP interface needs root (CAP_NET_ADMIN)";
    const std::string name = tapName("d");
    LabSettings settings;
    settings.runFor = 200 * kNanosPerMilli;
    Lab lab(parseScenarioText(R"({ "machines": [ { "name": "ap", "role": "ap", "profile": { "rf_type": 7 },
                                                   "ap": { "ssid": "vx-carrier", "channel": 6 } } ] })"),
            settings, [](std::string_view) {});
    lab.boot();
    AdapterContext* a = test::adapterOf(*lab.machine(0).machine);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 500 && a->MediaConnected != 1; ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
    ASSERT_EQ(a->MediaConnected, 1) << "the access point did not start";
    ndis::MiniportHost& host = ndis::MiniportHost::of(*lab.machine(0).machine);
    {
        TapBinding tap(name, host, kMac);
        Netdev dev(name);
        ASSERT_TRUE(dev.up());
        EXPECT_EQ(dev.carrier(), "1");
        EXPECT_TRUE(tap.counters().carrier);
        tap.close();
    }
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);
}

TEST(TapBindingLab, AnInterfaceThatCannotBeMadeOrTheVirtualClockIsAnErrorNamingTheKey) {
    // "lo" exists and is no TAP interface: creating it fails for root and
    // for anyone else alike.
    LabSettings real;
    real.runFor = 100 * kNanosPerMilli;
    {
        Lab lab(parseScenarioText(stationWithTap("lo")), real, [](std::string_view) {});
        try {
            lab.boot();
            FAIL() << "booted";
        } catch (const ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("machines[0].tap: ", 0), 0u) << e.what();
        }
        EXPECT_EQ(lab.halt(), 0);
    }
    LabSettings virt = real;
    virt.virtualTime = true;
    Lab lab(parseScenarioText(stationWithTap("vx0")), virt, [](std::string_view) {});
    try {
        lab.boot();
        FAIL() << "booted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("machines[0].tap: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace vx::lab
