// The device's beacon template, its beacons at every TBTT, the TSF it takes
// from the beacons it hears, and its radar detector, driven through the
// command pipe as the host drives them; tshark dissects the capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "sim/air/air_test_support.h"
#include "sim/air/pcap_writer.h"
#include "sim/device/frame_check.h"
#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using test::writeCommand;

constexpr Mac kBssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Nanos kInterval = 102400 * kNanosPerMicro;  // 100 TU

// Splits a 32-bit register into two 16-bit writes, upper half first at the address plus 2:
// 0x00480000 goes out as 0x0048, then 0x0000.
Bytes write32(std::uint16_t reg, std::uint32_t value) {
    return writeCommand({{static_cast<std::uint16_t>(macWord(reg) + 2), static_cast<std::uint16_t>(value >> 16)},
                         {macWord(reg), static_cast<std::uint16_t>(value)}});
}

// A beacon as the host builds it for its template: time stamp and
// sequence number zero, four zero bytes for the FCS at the end.
Bytes beaconTemplate(const Mac& source, const std::string& ssid, int channel, bool ibss) {
    Bytes f = {0x80, 0x00, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), source.begin(), source.end());
    f.insert(f.end(), kBssid.begin(), kBssid.end());
    // The ten zeros are the sequence control (bytes 22-23) and the time stamp (24-31), the fields
    // BeaconEngine::frame fills in later. The interval follows at 32 and the capability at 34, so
    // the elements begin at byte 36.
    f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, static_cast<std::uint8_t>(ibss ? 0x02 : 0x01), 0});
    // The SSID element: number 0, then a one-byte length. With "lab" and the IBSS element the
    // whole template comes to 36 + 5 + 9 + 4 + 4 = 58 bytes, the length used in the examples
    // below.
    f.push_back(0);
    f.push_back(static_cast<std::uint8_t>(ssid.size()));
    f.insert(f.end(), ssid.begin(), ssid.end());
    f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, static_cast<std::uint8_t>(channel)});
    if (ibss) f.insert(f.end(), {6, 2, 0, 0});
    f.insert(f.end(), {0, 0, 0, 0});
    return f;
}

std::vector<std::uint8_t> serialCommand(std::uint32_t value) {
    std::vector<std::uint8_t> c;
    test::put16(c, kCmdRfSerial);
    test::put16(c, kRfSerialMode);
    test::put16(c, 24);
    // One 16-bit word per bit, highest bit first. The bit moves to position 3 and 0x10 is always
    // set, so a 0 becomes 0x10 and a 1 becomes 0x18; for 0x0199E0 the first seven words are 0x10
    // and the eighth is 0x18.
    for (int i = 23; i >= 0; --i) test::put16(c, static_cast<std::uint16_t>(0x10 | (((value >> i) & 1) << 3)));
    return c;
}

DeviceProfile profileOf(int index) {
    DeviceProfile p;
    p.mac = DeviceProfile::defaultMac(index);
    return p;
}

// One adapter on the shared medium, booted, with its own address and the
// BSSID written, the transmitter on and tuned to channel 11.
struct Station : test::AdapterRig {
    Station(Clock& shared, air::Medium& medium, const char* name, int index)
        : AdapterRig(profileOf(index), &shared, name), own(DeviceProfile::defaultMac(index)) {
        bootFirmware();
        // Addresses go in as little-endian pairs: the BSSID 02:11:22:33:44:55 becomes 0x1102 at
        // 0x9618, 0x3322 at 0x961A and 0x5544 at 0x961C. The last pair makes register 0x60
        // nonzero, without which the device sends no beacon.
        EXPECT_EQ(command(writeCommand({{0x9612, static_cast<std::uint16_t>(own[2] | (own[3] << 8))},
                                        {0x9610, static_cast<std::uint16_t>(own[0] | (own[1] << 8))},
                                        {0x9616, 0},
                                        {0x9614, static_cast<std::uint16_t>(own[4] | (own[5] << 8))},
                                        {0x961A, static_cast<std::uint16_t>(kBssid[2] | (kBssid[3] << 8))},
                                        {0x9618, static_cast<std::uint16_t>(kBssid[0] | (kBssid[1] << 8))},
                                        {0x961E, 0},
                                        {0x961C, static_cast<std::uint16_t>(kBssid[4] | (kBssid[5] << 8))},
                                        {0x9062, 0},
                                        {0x9060, 0x20}})),
                  STATUS_SUCCESS);
        device->attachMedium(medium, name);
        EXPECT_EQ(command(serialCommand(0x0199E0)), STATUS_SUCCESS);  // RF type 7, channel 11
        clock.sleepFor(kNanosPerMilli);
    }
    // Each test declares its AirRig before its stations, so a station is destroyed first and
    // leaves the medium while that still exists.
    ~Station() { device->detachMedium(); }

    // Bit 0 repeats the last control value written; bit 1 says that a committed template is ready.
    std::uint16_t templateControl() { return read({0x9694}).at(0); }
    // The host's template load, steps 1 to 4, and the rate word (step 5);
    // `part` stops after that many data bytes (no commit).
    void startLoad(const Bytes& frame) {
        // Writing 0 opens a load and clears the ready bit. A failed ASSERT in these helpers
        // returns from the helper alone, so upload would still run its next step.
        ASSERT_EQ(command(write32(0x694, 0)), STATUS_SUCCESS);
        ASSERT_EQ(templateControl() & 2, 0);
        // Both places take the length minus one: 57 for a 58-byte template. The first data write
        // after the load opens (0x670) is read as this length word, not as a template byte, and
        // the commit compares it with the length register 0x664.
        const std::uint32_t l1 = static_cast<std::uint32_t>(frame.size() - 1);
        ASSERT_EQ(command(writeCommand({{0x9672, static_cast<std::uint16_t>(l1 >> 16)},
                                        {0x9670, static_cast<std::uint16_t>(l1)},
                                        {0x9666, static_cast<std::uint16_t>(l1 >> 16)},
                                        {0x9664, static_cast<std::uint16_t>(l1)}})),
                  STATUS_SUCCESS);
    }
    // Sends bytes from `from` up to but not including `to`, so a test can stop short or split an
    // upload around a beacon.
    void sendBytes(const Bytes& frame, std::size_t from, std::size_t to) {
        // Seven bytes go in each command, and each byte costs two register writes. 58 bytes take
        // eight full commands and a ninth with the last two bytes, which the std::min below cuts
        // to size.
        for (std::size_t at = from; at < to; at += 7) {
            std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
            for (std::size_t k = at; k < std::min(to, at + 7); ++k) {
                pairs.push_back({0x9672, 0});
                pairs.push_back({0x9670, frame[k]});
            }
            ASSERT_EQ(command(writeCommand(pairs)), STATUS_SUCCESS);
        }
    }
    void commit(std::size_t length) {
        // The commit comes before the rate word because the device checks the PLCP length against
        // the active template, which only a successful commit replaces.
        ASSERT_EQ(command(write32(0x694, 1)), STATUS_SUCCESS);
        const std::uint32_t l = static_cast<std::uint32_t>(length);
        // 0x400 has the OFDM bit 0x10 clear, so the upper half must hold eight times the length:
        // 58 bytes give 464, or 0x1D0, and the word is 0x01D00400.
        ASSERT_EQ(command(write32(0x620, (((l * 8) & 0xFFFF) << 16) | 0x400)), STATUS_SUCCESS);
    }
    void upload(const Bytes& frame) {
        startLoad(frame);
        sendBytes(frame, 0, frame.size());
        commit(frame.size());
    }

    Mac own;
};

struct AirRig {
    AirRig() {
        writer = std::make_shared<air::PcapWriter>(path);
        medium.setCapture(writer, "a");
    }
    ~AirRig() {
        medium.stop();
        // A failed test keeps its capture so that it can be looked at afterwards.
        if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
    }
    // The medium is built with a reference to the clock, so the clock has to be declared first;
    // members are built in this order and destroyed in reverse.
    Clock clock{ClockMode::Virtual};
    air::Medium medium{clock, 7};
    std::string path = air::testing::tempPath(
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pcap");
    std::shared_ptr<air::PcapWriter> writer;
};

// The beacons of the capture: first-bit time (µs), source, time stamp.
struct AiredBeacon {
    std::uint64_t at = 0;
    std::string source;
    std::uint64_t timestamp = 0;
};

std::vector<AiredBeacon> beaconsIn(const std::string& pcap) {
    std::vector<AiredBeacon> out;
    // The filter keeps management subtype 8, the beacons, in capture order. The radiotap time
    // comes from the medium and the time stamp from the frame itself, so comparing them checks the
    // stamp independently of the device.
    for (const std::string& line : air::testing::tshark(
             pcap, "-Y wlan.fc.type_subtype==8 -T fields -e radiotap.mactime -e wlan.sa -e wlan.fixed.timestamp")) {
        const auto f = air::testing::splitFields(line, '\t');
        // A line without all three fields would make std::stoull throw or index past the end, so
        // it is skipped.
        if (f.size() != 3) continue;
        out.push_back({std::stoull(f[0]), f[1], std::stoull(f[2])});
    }
    return out;
}

// How tshark prints an SSID field: its bytes in hex.
std::string hexText(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Reading the characters as unsigned keeps the index for bytes above 0x7F from going negative.
    // "lab" gives 6c6162.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<std::string> traceTexts(SimAdapter& d, TraceKind kind) {
    std::vector<std::string> out;
    for (const TraceEntry& e : d.trace(kind)) out.push_back(e.text);
    return out;
}

// Commits one good template first, so that every later failure has an old template to keep. The
// cases share one device and run in order, and the beacon sent at the end shows which bytes
// survived.
TEST(BeaconEngine, TemplateHandshakeRefusesBrokenUploadsAndKeepsTheOldTemplate) {
    AirRig air;
    Station a(air.clock, air.medium, "a", 0);
    const Bytes good = beaconTemplate(a.own, "lab", 11, true);
    EXPECT_EQ(a.templateControl(), 0);
    a.upload(good);
    // 3 is bit 0, the last control write being 1, together with bit 1, ready.
    EXPECT_EQ(a.templateControl(), 3);
    EXPECT_TRUE(a.device->violations().empty());

    struct Case {
        const char* what;
        std::function<void()> load;
        const char* violation;  // a piece of the violation recorded
    };
    // The short upload sends 53 of 58 bytes. A commit needs only length - 4 = 54, because the FCS
    // bytes are computed on sending, so this is one byte below the limit.
    const Case cases[] = {
        {"short upload", [&] { a.startLoad(good); a.sendBytes(good, 0, good.size() - 5); a.commit(good.size()); },
         "bytes: the old template stays"},
        {"length register disagrees",
         [&] {
             // startLoad sets both lengths to 57, then the register alone is overwritten with 7.
             // The device records the mismatch but goes by the length word, so this commit
             // succeeds with the same bytes as the old template.
             a.startLoad(good);
             ASSERT_EQ(a.command(write32(0x664, 7)), STATUS_SUCCESS);
             a.sendBytes(good, 0, good.size());
             a.commit(good.size());
         },
         "0x664"},
        {"over 512 bytes",
         [&] {
             // 600 bytes break the limit at three points: the length word, the data after byte 512
             // and the commit. Its load clears the ready bit and the refused commit leaves it
             // clear, which the check after the loop relies on.
             Bytes big(600, 0xDD);
             a.startLoad(big);
             a.sendBytes(big, 0, big.size());
             a.commit(big.size());
         },
         "512"},
        {"commit without a load", [&] { ASSERT_EQ(a.command(write32(0x694, 1)), STATUS_SUCCESS); }, "without a load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.device->clearTrace();
        c.load();
        bool found = false;
        // Any one recorded violation containing the text is enough, since a case may record
        // several.
        for (const std::string& v : a.device->violations()) found |= v.find(c.violation) != std::string::npos;
        EXPECT_TRUE(found);
    }
    // A broken commit leaves bit 1 clear, but the last good template is
    // still the one sent: bring beaconing on and look.
    EXPECT_EQ(a.templateControl() & 2, 0);
    // Bit 24 selects the access point role, which beacons at the TBTT without a random delay, so
    // one interval plus a millisecond is long enough to see a beacon.
    ASSERT_EQ(a.command(write32(0x520, (1u << 24) | 100)), STATUS_SUCCESS);
    a.clock.sleepFor(kInterval + kNanosPerMilli);
    const auto aired = a.device->trace(TraceKind::TxFrame);
    ASSERT_FALSE(aired.empty());
    // The trace holds the frame without its FCS, 54 bytes of the 58. The comparison starts at byte
    // 32 because the sequence number and time stamp before it are filled in anew for each beacon.
    EXPECT_EQ(aired.back().data.size(), good.size() - 4);
    EXPECT_TRUE(std::equal(aired.back().data.begin() + 32, aired.back().data.end(), good.begin() + 32));

    // A wrong PLCP length is noted, not refused; the faults of the handshake.
    a.device->clearTrace();
    // The active template of 58 bytes needs 464 at this rate, so 100 draws the note.
    ASSERT_EQ(a.command(write32(0x620, (100u << 16) | 0x400)), STATUS_SUCCESS);
    bool noted = false;
    for (const std::string& t : traceTexts(*a.device, TraceKind::MacEvent)) noted |= t.find("PLCP length 100,") != std::string::npos;
    EXPECT_TRUE(noted);
    // This fault stops the commit after all its checks have passed, so even a faultless upload
    // leaves the ready bit clear.
    a.device->injectFault("template_never_ready", 1);
    a.upload(good);
    EXPECT_EQ(a.templateControl() & 2, 0);
    // The load has just cleared the ready state, so the bit 1 read back here comes from the fault
    // alone.
    a.device->injectFault("template_busy");
    ASSERT_EQ(a.command(write32(0x694, 0)), STATUS_SUCCESS);
    EXPECT_EQ(a.templateControl() & 2, 2);
    a.device->clearFaults();
}

// Runs a single IBSS member, so no other beacon can suppress its own or move its TSF. That is why
// exactly one beacon per interval is expected and why the time stamps must advance exactly as the
// capture times do.
TEST(BeaconEngine, IbssBeaconsEveryIntervalWithTheTsfAndDissectCleanly) {
    AirRig air;
    Station a(air.clock, air.medium, "a", 0);
    a.upload(beaconTemplate(a.own, "adhoc-lab", 11, true));
    ASSERT_EQ(a.command(write32(0x520, (1u << 25) | 100)), STATUS_SUCCESS);
    a.clock.sleepFor(10 * kInterval + kNanosPerMilli);
    // The writer still has the file open, so its buffered frames must reach the disk before tshark
    // reads it.
    air.writer->flush();

    const std::vector<AiredBeacon> b = beaconsIn(air.path);
    ASSERT_EQ(b.size(), 10u);
    // 30 slots of 20 µs allow at most 600 µs after the TBTT.
    const std::uint64_t maxDelayUs = kIbssBeaconMaxSlots * 20;  // 2.4 GHz long slots (AIFS 0 here)
    for (std::size_t k = 1; k < b.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(b[k].timestamp, b[k - 1].timestamp);
        // Each goes within the random delay after its TBTT (the TSF's
        // multiples of 100 TU), stamped with the TSF at its first bit.
        EXPECT_LE(b[k].timestamp % 102400, maxDelayUs);
        EXPECT_EQ(b[k].at - b[k - 1].at, b[k].timestamp - b[k - 1].timestamp);
    }
    const auto fields = air::testing::tshark(
        air.path, "-o wlan.check_checksum:TRUE -Y wlan.fc.type_subtype==8 -T fields -e wlan.ssid "
                  "-e wlan.fixed.capabilities.ibss -e wlan.ds.current_channel -e wlan.bssid -e wlan.fcs.status");
    ASSERT_EQ(fields.size(), 10u);
    // After the SSID come the IBSS capability bit, the channel, the BSSID and the FCS status,
    // where 1 means that tshark computed the same checksum. tshark checks it only because of the
    // -o option above.
    for (const std::string& line : fields) EXPECT_EQ(line, hexText("adhoc-lab") + "\t1\t11\t02:11:22:33:44:55\t1");
    EXPECT_TRUE(air::testing::tshark(air.path, "-Y _ws.malformed").empty());
    // Numbered from the shared counter, one after the other.
    const auto seqs = air::testing::tshark(air.path, "-T fields -e wlan.seq");
    // No display filter is given, so every captured frame counts; the numbers can run from 0
    // without a gap only if the device sent nothing but these beacons.
    for (std::size_t k = 0; k < seqs.size(); ++k) EXPECT_EQ(seqs[k], std::to_string(k));
}

TEST(BeaconEngine, AccessPointBeaconsAtTheTbttAndSwitchesTheTemplateWhole) {
    AirRig air;
    Station a(air.clock, air.medium, "a", 0);
    // The moment at which the TSF was 0, found by going back from now by its present value. It
    // turns capture times into TSF times further down.
    const Nanos powerOn = a.clock.now() - static_cast<Nanos>(a.device->macEngineState().tsf) * kNanosPerMicro;
    const Bytes first = beaconTemplate(a.own, "first", 11, false);
    // The two templates differ in both SSID and length, so a beacon mixed from both would show up
    // as a wrong SSID or a malformed frame.
    const Bytes second = beaconTemplate(a.own, "second-net", 11, false);
    a.upload(first);
    ASSERT_EQ(a.command(write32(0x520, (1u << 24) | 100)), STATUS_SUCCESS);
    // The upper half enables notices and the lower half holds the statuses: bit 22 lies 16 places
    // above status 0x40, just as bit 28 in the radar test lies above 0x1000.
    ASSERT_EQ(a.command(write32(0x510, 0x00480000)), STATUS_SUCCESS);

    // Each 0x40 notice comes when its beacon's last bit has left.
    std::vector<Nanos> notices;
    for (int k = 0; k < 2; ++k) {
        // The last four bytes are two little-endian words, register address 0x9510 and status
        // 0x0040. The clock is read right after the report arrives, so each entry can later be
        // compared with the end of its beacon.
        ASSERT_EQ(a.report(), (Bytes{1, 0x90, 0x10, 0x95, 0x40, 0}));
        notices.push_back(a.clock.now());
        ASSERT_EQ(a.command(write32(0x510, 0x00480000)), STATUS_SUCCESS);
    }
    ASSERT_EQ(a.command(write32(0x510, 0)), STATUS_SUCCESS);
    // A load that has not been committed leaves the first template on the
    // air across a TBTT; the commit switches to the whole second one.
    a.startLoad(second);
    a.sendBytes(second, 0, second.size() / 2);
    // A whole interval passes with half of the second template loaded, so at least one TBTT falls
    // inside the load.
    a.clock.sleepFor(kInterval);
    a.sendBytes(second, second.size() / 2, second.size());
    a.commit(second.size());
    a.clock.sleepFor(2 * kInterval);
    air.writer->flush();

    const std::vector<AiredBeacon> b = beaconsIn(air.path);
    ASSERT_GE(b.size(), 5u);
    // The length includes the FCS and rate 2 is 1 Mb/s. It serves only the two beacons with
    // notices, both sent from the first template.
    const Nanos airTime = air::airTime(first.size(), 2, false, air::AirBand::Band24);
    for (std::size_t k = 0; k < b.size(); ++k) {
        SCOPED_TRACE(k);
        // At the TBTT itself, no back-off; the time stamp is the TSF then.
        EXPECT_EQ(b[k].timestamp % 102400, 0u);
        EXPECT_EQ(static_cast<Nanos>(b[k].at) * kNanosPerMicro - powerOn, static_cast<Nanos>(b[k].timestamp) * kNanosPerMicro);
        // Notices were taken for the first two beacons only. Each must come exactly at the first
        // bit plus the air time.
        if (k < notices.size()) {
            EXPECT_EQ(notices[k], static_cast<Nanos>(b[k].at) * kNanosPerMicro + airTime);
        }
    }
    const auto ssids = air::testing::tshark(air.path, "-Y wlan.fc.type_subtype==8 -T fields -e wlan.ssid -e wlan.fixed.capabilities.ess");
    ASSERT_EQ(ssids.size(), b.size());
    std::size_t switched = 0;
    while (switched < ssids.size() && ssids[switched] == hexText("first") + "\t1") ++switched;
    EXPECT_GE(switched, 3u);  // two before the load, one while it was half done
    // After the first beacon that differs from "first", all the rest must carry the second SSID:
    // the switch happens once and never goes back.
    for (std::size_t k = switched; k < ssids.size(); ++k) EXPECT_EQ(ssids[k], hexText("second-net") + "\t1") << k;
    EXPECT_LT(switched, ssids.size());
    EXPECT_TRUE(air::testing::tshark(air.path, "-Y _ws.malformed").empty());
}

// Both members share one clock and one medium but start at different times, so their TSFs differ
// until one takes the other's. Beacons are grouped by the TBTT they belong to, to show that
// members suppress each other.
TEST(BeaconEngine, TwoIbssMembersBeaconOncePerIntervalAndTheLaterTsfIsTaken) {
    AirRig air;
    Station a(air.clock, air.medium, "a", 0);
    a.upload(beaconTemplate(a.own, "adhoc-lab", 11, true));
    // b is created 30 ms after a, so its TSF starts later and a leads by more than 30000 µs.
    air.clock.sleepFor(30 * kNanosPerMilli);
    Station b(air.clock, air.medium, "b", 1);
    b.upload(beaconTemplate(b.own, "adhoc-lab", 11, true));
    const std::uint64_t lead = a.device->macEngineState().tsf - b.device->macEngineState().tsf;
    ASSERT_GT(lead, 30000u);
    ASSERT_EQ(b.command(write32(0x520, (1u << 25) | 100)), STATUS_SUCCESS);
    {
        PlatformThreadScope on(a.machine);
        ASSERT_EQ(a.command(write32(0x520, (1u << 25) | 100)), STATUS_SUCCESS);
    }
    air.clock.sleepFor(40 * kInterval);
    air.writer->flush();

    // The later TSF (a's) is taken by b; a keeps its own.
    const MacEngineState sa = a.device->macEngineState(), sb = b.device->macEngineState();
    // The values are unsigned, so the smaller is taken from the larger; 2 µs are allowed for
    // rounding to whole microseconds.
    EXPECT_LE(sa.tsf > sb.tsf ? sa.tsf - sb.tsf : sb.tsf - sa.tsf, 2u);
    bool bTook = false, aTook = false;
    for (const std::string& t : traceTexts(*b.device, TraceKind::MacEvent)) bTook |= t.find("TSF taken") == 0;
    for (const std::string& t : traceTexts(*a.device, TraceKind::MacEvent)) aTook |= t.find("TSF taken") == 0;
    EXPECT_TRUE(bTook);
    // a must never adjust: an IBSS member ignores a time that is not later than its own, so the
    // TSF that leads is never set back.
    EXPECT_FALSE(aTook);

    // From the second interval on: one beacon per TBTT, or two that began
    // in the same slot (a collision: neither could hear the other).
    std::map<std::uint64_t, std::vector<AiredBeacon>> byTbtt;
    std::map<std::string, int> bySource;
    for (const AiredBeacon& x : beaconsIn(air.path)) {
        // Whole intervals of 102400 µs number the TBTTs: a stamp of 1024300 is 300 µs after TBTT
        // 10. The random delay is far shorter than an interval, so a beacon stays in the group of
        // its own TBTT.
        byTbtt[x.timestamp / 102400].push_back(x);
        ++bySource[x.source];
    }
    // In the first interval the two TSFs may not agree yet, so its grouping says nothing about
    // suppression.
    byTbtt.erase(byTbtt.begin());
    ASSERT_GE(byTbtt.size(), 38u);
    for (const auto& [tbtt, list] : byTbtt) {
        SCOPED_TRACE(tbtt);
        ASSERT_LE(list.size(), 2u);
        if (list.size() == 2) {
            // Equal start times mean equal draws. A member that drew a later slot would have heard
            // the first beacon and dropped its own.
            EXPECT_EQ(list[0].at, list[1].at);
        }
    }
    EXPECT_EQ(bySource.size(), 2u);  // both members win some intervals
    for (const auto& [source, n] : bySource) EXPECT_GE(n, 5) << source;
    EXPECT_TRUE(air::testing::tshark(air.path, "-Y _ws.malformed").empty());
}

TEST(BeaconEngine, TsfFollowsTheBssByRole) {
    struct Case {
        const char* what;
        std::uint32_t control;   // 0x520
        std::uint8_t fc;         // the frame heard
        std::int64_t stampShift; // its time stamp minus the own TSF (µs)
        bool taken;
    };
    // A station follows its BSSID in both directions, so it takes the earlier probe response too.
    // The IBSS probe response is 50000 µs ahead, so it is refused for its frame type and not for
    // its time.
    const Case cases[] = {
        {"station, later beacon", 100, 0x80, 50000, true},
        {"station, earlier probe response", 100, 0x50, -50000, true},
        {"IBSS, earlier beacon", (1u << 25) | 100, 0x80, -50000, false},
        {"IBSS, probe response", (1u << 25) | 100, 0x50, 50000, false},
        {"access point, later beacon", (1u << 24) | 100, 0x80, 50000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AirRig air;
        Station a(air.clock, air.medium, "a", 0);
        ASSERT_EQ(a.command(write32(0x520, c.control)), STATUS_SUCCESS);
        a.clock.sleepFor(200 * kNanosPerMilli);  // a TSF well above the shifts
        air::testing::RecordingRadio peer;
        const air::RadioId id = air.medium.attach(peer, "peer");
        air.medium.tune(id, air::AirBand::Band24, 11);
        // The zero placeholder for the FCS is cut off, and the real one is appended only after the
        // type and time stamp are in place. The device ignores a frame whose FCS does not match,
        // so a change after that would make every case look refused.
        Bytes f = beaconTemplate(kBssid, "x", 11, false);
        f.resize(f.size() - 4);
        f[0] = c.fc;
        const std::uint64_t own = a.device->macEngineState().tsf;
        // The sum is made with signed numbers so that a negative shift moves the stamp back.
        const std::uint64_t stamp = static_cast<std::uint64_t>(static_cast<std::int64_t>(own) + c.stampShift);
        for (int k = 0; k < 8; ++k) f[24 + k] = static_cast<std::uint8_t>(stamp >> (8 * k));
        appendFrameCheck(f);
        air::TxRequest r;
        r.bytes = f;
        const Nanos end = *air.medium.transmit(id, std::move(r));
        a.clock.sleepUntil(end + kNanosPerMilli);
        const std::uint64_t after = a.device->macEngineState().tsf;
        // The time since the frame's first bit, found by taking the air time from its end. The own
        // TSF was read just before sending on an idle channel, so both outcomes grow by the same
        // amount: a taken stamp of own + 50000 must now read own + 50000 + this.
        const std::uint64_t sinceStamp = static_cast<std::uint64_t>((a.clock.now() - (end - air::airTime(f.size(), 2, false, air::AirBand::Band24))) / kNanosPerMicro);
        EXPECT_EQ(after, (c.taken ? stamp : own) + sinceStamp);
        // The peer is destroyed at the end of this pass, before the medium, so it must leave the
        // medium first.
        air.medium.detach(id);
    }
}

TEST(BeaconEngine, RadarPulseRaisesItsStatusOnTheTunedChannelWithTheDetectorOn) {
    AirRig air;
    Station a(air.clock, air.medium, "a", 0);
    // Radar detection enabled (bit 28) as the host arms it.
    ASSERT_EQ(a.command(write32(0x510, 0x10480000)), STATUS_SUCCESS);
    struct Case {
        const char* what;
        std::uint32_t detector;  // 0x150
        air::AirBand band;
        int channel;
        bool raised;
        const char* traced;
    };
    // The one case that raises the status comes last. Nothing between the cases clears register
    // 0x510, so after it a check for a clear bit would fail.
    const Case cases[] = {
        {"detector off", 0x00, air::AirBand::Band24, 11, false, "detector off"},
        {"other channel", 0x80, air::AirBand::Band24, 6, false, "not tuned to it"},
        {"same number, other band", 0x80, air::AirBand::Band5, 11, false, "not tuned to it"},
        {"tuned, detector on", 0x80, air::AirBand::Band24, 11, true, "detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(a.command(write32(0x150, c.detector)), STATUS_SUCCESS);
        a.device->clearTrace();
        // The trace was cleared just before, so the single entry expected below belongs to this
        // pulse; ignored pulses are traced as well, with the reason.
        air.medium.radarPulse(c.band, c.channel);
        const auto texts = traceTexts(*a.device, TraceKind::MacEvent);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "radar pulse on channel " + std::to_string(c.channel) + ": " + c.traced);
        EXPECT_EQ((a.device->registerValue(0x510) & 0x1000) != 0, c.raised);
    }
    // Register 0x9510 again, now with the value 0x1000, low byte first: the raised status also
    // reaches the host as a report.
    EXPECT_EQ(a.report(), (Bytes{1, 0x90, 0x10, 0x95, 0x00, 0x10}));
}

}  // namespace
}  // namespace vx::sim
