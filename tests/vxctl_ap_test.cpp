// vxctl's access-point verbs and the records they send: the records byte
// for byte at the offsets of the driver's record layouts, and the verbs'
// sets, output and exit statuses against a test miniport that answers as a
// running access point does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lab/control_socket.h"
#include "platform/ndis/ndis_rig_test.h"
#include "tools/ctl/ap_records.h"
#include "tools/ctl/vxctl_commands.h"

namespace vx::ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low `width` bytes of `v` at `at`, lowest byte first, whatever the byte order of the
// host: 2437000 (0x00252F88) with width 4 becomes 88 2F 25 00. The vector must already reach `at +
// width`, as nothing grows it, and `width` stays at 4 or below because the shift is on a 32-bit
// value.
void put(Bytes& b, std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Copies the characters alone, with no terminator and no length, into a vector that is already
// large enough. The zeros left behind a short text are the padding the records are expected to
// have.
void putText(Bytes& b, std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at)); }

// The key that the command lines in the verb tests spell as 0102030405.
const Bytes kKey5 = {0x01, 0x02, 0x03, 0x04, 0x05};

// Each expected record starts as 0x11C zero bytes and gets just the fields named here. The
// comparison covers the whole record, so a stray byte in a field that should be unset fails as
// surely as a wrong value.
TEST(ApRecords, ConfigRecordsLayTheFieldsAtTheirOffsets) {
    // Open, channel 1.
    Bytes open(0x11C, 0);
    putText(open, 0x30, "cafe");
    // The SSID length has a field of its own behind the 32 bytes of text that start at 0x30.
    put(open, 0x50, 4, 4);
    put(open, 0x54, 1, 4);
    // 0x58 stays 0: wireless mode 1, 802.11b/g (4 would be mode 3, CCK only)
    open[0x64] = 1;           // open authentication (not read without WEP)
    open[0x68] = 0;           // no encryption
    put(open, 0x100, 100, 2);
    put(open, 0x10C, 2, 4);   // automatic preamble
    put(open, 0x118, 3, 4);
    EXPECT_EQ(apConfigStartRecord({.ssid = "cafe", .channel = 1}), open);

    // WEP with a 13-byte key and shared-key authentication: key 1.
    const Bytes key13 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    Bytes wep(0x11C, 0);
    // An SSID of the full 32 bytes fills 0x30 to 0x4F and touches the length field at 0x50. It
    // leaves no room for a terminator, so this case fails if the builder writes one after the
    // text.
    putText(wep, 0x30, std::string(32, 'w'));
    put(wep, 0x50, 32, 4);
    put(wep, 0x54, 14, 4);
    put(wep, 0x60, 1, 4);     // default key index
    wep[0x64] = 2;            // shared
    wep[0x68] = 1;            // WEP
    std::copy(key13.begin(), key13.end(), wep.begin() + 0x6C);
    // The key length is kept 0x40 bytes after the start of the key. A 13-byte key therefore leaves
    // zeros between the two.
    put(wep, 0xAC, 13, 4);
    put(wep, 0x100, 100, 2);
    put(wep, 0x10C, 2, 4);
    put(wep, 0x118, 3, 4);
    EXPECT_EQ(apConfigStartRecord({.ssid = std::string(32, 'w'), .channel = 14, .wepKey = key13, .sharedKey = true}),
              wep);

    // A stop is a record of the same size with one field set, the word at 0x2C. In both start
    // records above that word is 0, which is what tells a stop from a start.
    Bytes stop(0x11C, 0);
    put(stop, 0x2C, 1, 4);
    EXPECT_EQ(apConfigStopRecord(), stop);
}

// The start record holds much the same settings as the config record, but with other offsets and
// other numbers: the channel as a frequency in kHz, shared key as 1 instead of 2, WEP as 0 instead
// of 1. Values must not be carried from one builder to the other.
TEST(ApRecords, StartRecordCarriesHiddenFlagSecurityAndFilter) {
    std::vector<Mac> macs;
    // Nine addresses are the longest list the filter check accepts, so this fills the table to its
    // end.
    for (std::uint8_t i = 1; i <= 9; ++i) macs.push_back({0x02, 0, 0, 0, 0, i});
    Bytes r(384, 0);
    put(r, 0, 2437000, 4);    // channel 6 in kHz
    putText(r, 4, "attic");
    put(r, 0x28, 5, 4);
    r[0x34] = 1;              // hidden
    put(r, 0x3C, 2346, 4);
    put(r, 0x40, 2347, 4);
    r[0x48] = 1;              // shared key (NDIS numbering)
    std::copy(kKey5.begin(), kKey5.end(), r.begin() + 0x4C);
    put(r, 0xC4, 5, 4);
    put(r, 0xC8, 1, 2);
    // An entry takes 12 bytes: a 1, the six address bytes and five unused ones. The ninth begins
    // at 0xCC + 96 = 0x12C and its address ends at 0x132, so the filter mode at 0x135 lies in that
    // entry's unused tail. A tenth entry would begin at 0x138, on top of the encryption status.
    for (std::size_t i = 0; i < 9; ++i) {
        r[0xCC + 12 * i] = 1;
        std::copy(macs[i].begin(), macs[i].end(), r.begin() + static_cast<std::ptrdiff_t>(0xCC + 12 * i + 1));
    }
    r[0x135] = 2;             // deny listed
    r[0x138] = 0;             // WEP (NDIS numbering)
    const ApSettings wep{.ssid = "attic", .channel = 6, .hidden = true, .wepKey = kKey5, .sharedKey = true};
    EXPECT_EQ(apStartRecord(wep, {ApFilterMode::Deny, macs}), r);
    // The ninth entry's address ends inside the 105 bytes the driver copies.
    EXPECT_LE(0xCC + 12 * 8 + 7, 0xCC + 105);

    // Open, shown, no filter: authentication 0 and encryption status 1.
    const Bytes open = apStartRecord({.ssid = "x", .channel = 13}, {});
    // With no WEP key the encryption status must be written as 1, since a field left at 0 would
    // mean WEP in this numbering.
    EXPECT_EQ(open[0x34], 0);
    EXPECT_EQ(open[0x48], 0);
    EXPECT_EQ(open[0x138], 1);
    EXPECT_EQ(open[0x135], 0);
    EXPECT_EQ(open[0], 0x40);  // 2472000 kHz = 0x0025B840
    EXPECT_EQ(open[1], 0xB8);
    EXPECT_EQ(open[2], 0x25);
    EXPECT_EQ(open[3], 0x00);
    // Channel 14 breaks the 5 MHz spacing of the others: it lies 12 MHz above channel 13, so a
    // plain formula would give 2477000. A channel outside the table gives 0.
    EXPECT_EQ(apChannelKhz(14), 2484000u);
    EXPECT_EQ(apChannelKhz(15), 0u);
}

TEST(ApRecords, SettingsAndFilterLimits) {
    struct Case {
        const char* what;
        ApSettings s;
        bool ok;
    };
    const Case cases[] = {
        {"open", {.ssid = "a"}, true},
        {"32-byte SSID", {.ssid = std::string(32, 'a')}, true},
        {"empty SSID", {.ssid = ""}, false},
        {"33-byte SSID", {.ssid = std::string(33, 'a')}, false},
        {"channel 0", {.ssid = "a", .channel = 0}, false},
        {"channel 15", {.ssid = "a", .channel = 15}, false},
        {"16-byte key", {.ssid = "a", .wepKey = Bytes(16, 1)}, true},
        {"4-byte key", {.ssid = "a", .wepKey = Bytes(4, 1)}, false},
        {"29-byte key", {.ssid = "a", .wepKey = Bytes(29, 1)}, false},
        {"shared without a key", {.ssid = "a", .sharedKey = true}, false},
    };
    // The check yields an error or nothing, so its negation is compared with `ok`. Each refused
    // case differs from a valid one in a single respect, which ties the refusal to that respect.
    for (const Case& c : cases) EXPECT_EQ(!apSettingsError(c.s), c.ok) << c.what;
    EXPECT_FALSE(apFilterError({ApFilterMode::Allow, std::vector<Mac>(9)}));
    EXPECT_TRUE(apFilterError({ApFilterMode::Allow, std::vector<Mac>(10)}));
    // A list given while the filter is off is refused rather than dropped in silence.
    EXPECT_TRUE(apFilterError({ApFilterMode::Off, std::vector<Mac>(1)}));
}

// WPA2 is 3 in the config record, but authentication 7 with encryption 6 in the start record. WPA
// is 5 in the first, and 4 with 4 in the second. The passphrase goes in as text, with its length
// kept beside it.
TEST(ApRecords, WpaRecordsCarryTheModesAndThePassphrase) {
    const ApSettings wpa2{.ssid = "home", .wpa = ApWpa::Wpa2, .passphrase = "correct horse"};
    const Bytes cfg = apConfigStartRecord(wpa2);
    EXPECT_EQ(cfg[0x68], 3);
    // "correct horse" has 13 characters. The config record has 64 bytes for the passphrase, 0xBC
    // to 0xFB, directly before its length at 0xFC, so a 64-digit key just fits.
    EXPECT_EQ(Bytes(cfg.begin() + 0xBC, cfg.begin() + 0xBC + 13), Bytes(wpa2.passphrase.begin(), wpa2.passphrase.end()));
    EXPECT_EQ(cfg[0xFC], 13);
    const Bytes start = apStartRecord(wpa2, {});
    EXPECT_EQ(start[0x48], 7);
    EXPECT_EQ(start[0x138], 6);
    // In the start record the length comes before the text, at 0x13C, while the config record has
    // it behind.
    EXPECT_EQ(start[0x13C], 13);
    EXPECT_EQ(Bytes(start.begin() + 0x140, start.begin() + 0x140 + 13), Bytes(wpa2.passphrase.begin(), wpa2.passphrase.end()));
    const ApSettings wpa{.ssid = "home", .wpa = ApWpa::Wpa, .passphrase = std::string(64, 'a')};
    EXPECT_EQ(apConfigStartRecord(wpa)[0x68], 5);
    EXPECT_EQ(apStartRecord(wpa, {})[0x48], 4);
    EXPECT_EQ(apStartRecord(wpa, {})[0x138], 4);
    EXPECT_EQ(apStartRecord(wpa, {})[0x13C], 64);
    struct Case {
        std::string passphrase;
        bool ok;
    } cases[] = {{"1234567", false}, {"12345678", true},           {std::string(63, 'x'), true},
                 {std::string(64, 'F'), true}, {std::string(63, 'F') + "g", false}, {std::string(65, 'a'), false},
                 {"tab\there!", false}};
    // From 8 to 63 characters the passphrase is text, and at 64 it must be hex digits throughout,
    // so one "g" at the end spoils it. The last case has a valid length of 9 and is refused for
    // its tab.
    for (const Case& c : cases)
        EXPECT_EQ(!apSettingsError({.ssid = "a", .wpa = ApWpa::Wpa2, .passphrase = c.passphrase}), c.ok) << c.passphrase;
}

// The OID decides which layout the bytes are read in: text at 0x30 for the config record, at 4 for
// the two start OIDs. Whatever is not a start gives no SSID.
TEST(ApRecords, StartedSsidOfTheStartSets) {
    EXPECT_EQ(apStartedSsid(kOidApConfig, apConfigStartRecord({.ssid = "cafe"})), "cafe");
    EXPECT_EQ(apStartedSsid(kOidApStart, apStartRecord({.ssid = "attic"}, {})), "attic");
    EXPECT_EQ(apStartedSsid(kOidApBasicStart, apStartRecord({.ssid = "den"}, {})), "den");
    // A stop travels under the same OID as a start, so the record itself has to be looked at, not
    // just the OID.
    EXPECT_FALSE(apStartedSsid(kOidApConfig, apConfigStopRecord()));
    EXPECT_FALSE(apStartedSsid(kOidApConfig, Bytes(0x40, 0)));  // too short for the SSID
    Bytes longSsid = apStartRecord({.ssid = "x"}, {});
    // A length of 33 is more than the 32 bytes an SSID can have. The record is rejected as a
    // whole, not cut to 32.
    put(longSsid, 0x28, 33, 4);
    EXPECT_FALSE(apStartedSsid(kOidApStart, longSsid));
    EXPECT_FALSE(apStartedSsid(0x0D010102, apStartRecord({.ssid = "x"}, {})));
}

// Builds a station answer: a 4-byte count, then records of 36 bytes. The count is separate from
// the number of records so that a test can claim more stations than the bytes hold. Record i gets
// an address ending in i + 1, the same number as its aid, and 10 + i as its association time, so a
// mix-up of records or fields shows.
Bytes stationList(std::uint32_t count, std::size_t records) {
    Bytes b(4 + 36 * records, 0);
    put(b, 0, count, 4);
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t at = 4 + 36 * i;
        b[at] = 0x02;
        b[at + 5] = static_cast<std::uint8_t>(i + 1);
        put(b, at + 8, static_cast<std::uint32_t>(i + 1), 4);
        put(b, at + 24, static_cast<std::uint32_t>(10 + i), 4);
        put(b, at + 28, 99, 4);
    }
    return b;
}

// The parser returns the smallest of three numbers: the stated count, sixteen, and the records
// present. A count of 31 gives 16, a count of 5 over three records gives 3, and three bytes, too
// few for the count itself, give an empty list.
TEST(ApRecords, StationListHoldsAtMostSixteenAndWhatTheBytesHold) {
    auto two = parseApStationList(stationList(2, 16));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].mac, (Mac{0x02, 0, 0, 0, 0, 2}));
    EXPECT_EQ(two[1].aid, 2u);
    EXPECT_EQ(two[1].associatedAt, 11u);
    EXPECT_EQ(two[1].upTime, 99u);
    EXPECT_EQ(parseApStationList(stationList(31, 16)).size(), 16u);
    EXPECT_EQ(parseApStationList(stationList(5, 3)).size(), 3u);
    EXPECT_TRUE(parseApStationList(Bytes(3, 0)).empty());
}

// ---- the verbs against a test miniport --------------------------------------

constexpr NDIS_OID kMediaConnectStatus = 0x00010114;
constexpr NDIS_OID kSsid = 0x0D010102;
constexpr NDIS_OID kInfrastructureMode = 0x0D010108;
constexpr NDIS_OID kAuthMode = 0x0D010118;
constexpr NDIS_OID kEncryptionStatus = 0x0D01011B;
constexpr NDIS_OID kConfiguration = 0x0D010211;

// What the driver saw and how it answers: a running access point with the
// settings below, unless `running` is false.
struct ApDriver {
    // Guards the fields below. The handlers hold it while they answer or record, and a test takes
    // it to change the answers between two runs of vxctl.
    std::mutex mutex;
    // In the order they arrived, with the bytes copied, so they outlast the caller's buffer.
    std::vector<std::pair<NDIS_OID, Bytes>> sets;
    bool running = true;
    bool wep = false;
    std::uint32_t wpaStatus = 0;  // 4 TKIP or 6 AES: a WPA access point
    bool shared = false;
    std::string ssid = "vxap";
    Bytes stations;
    // What a set is answered with. A refused set is still recorded in `sets`.
    NDIS_STATUS setStatus = NDIS_STATUS_SUCCESS;
};

// Finds its state through the current machine rather than through `context`, which is just handed
// on to the fallback. It shares that one ApDriver with ApSet and the rig.
NDIS_STATUS ApQuery(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length, ULONG* written, ULONG* needed) {
    auto& d = Kx_Machine().state<ApDriver>();
    std::lock_guard<std::mutex> g(d.mutex);
    auto answer = [&](const Bytes& bytes) {
        // A short buffer gets no bytes at all, just the size it would need, so the caller can ask
        // again with enough room.
        if (length < bytes.size()) {
            *needed = static_cast<ULONG>(bytes.size());
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(buffer));
        *written = static_cast<ULONG>(bytes.size());
        return NDIS_STATUS_SUCCESS;
    };
    auto u32 = [](std::uint32_t v) {
        Bytes b(4, 0);
        put(b, 0, v, 4);
        return b;
    };
    switch (oid) {
        case kOidApOperationMode: return answer(u32(d.running ? 0 : 1));
        case kMediaConnectStatus: return answer(u32(d.running ? 0 : 1));
        case kSsid: {
            Bytes b(4, 0);
            // A stopped access point answers with a length of 0 and no text, and not with the name
            // it last had.
            if (d.running) {
                put(b, 0, static_cast<std::uint32_t>(d.ssid.size()), 4);
                b.insert(b.end(), d.ssid.begin(), d.ssid.end());
            }
            return answer(b);
        }
        case kConfiguration: {
            Bytes b(32, 0);
            put(b, 0, 32, 4);
            // The filter test expects channel 11 in its start record, which vxctl has to work back
            // from this frequency.
            put(b, 12, 2462000, 4);  // channel 11
            return answer(b);
        }
        // WPA outranks WEP here: a nonzero `wpaStatus` is answered as it is, then 0 means WEP and
        // 1 no encryption. These are the same numbers the start record has at 0x138.
        case kEncryptionStatus: return answer(u32(d.wpaStatus ? d.wpaStatus : d.wep ? 0 : 1));
        case kAuthMode: return answer(u32(d.shared ? 1 : 0));
        case kInfrastructureMode: return answer(u32(1));
        case kOidApStationList: {
            // The buffer is measured against the fixed size of the full answer, not against
            // `stations`, so a test must not put in more than the full answer holds. Sixteen
            // records, the most used here, take 4 + 36 * 16 = 580 bytes.
            if (length < kApStationListSize) {
                *needed = static_cast<ULONG>(kApStationListSize);
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            std::copy(d.stations.begin(), d.stations.end(), static_cast<std::uint8_t*>(buffer));
            return NDIS_STATUS_SUCCESS;  // bytes written stay 0, as the driver reports them
        }
        default: return testminiport::Query(context, oid, buffer, length, written, needed);
    }
}

NDIS_STATUS ApSet(NDIS_HANDLE, NDIS_OID oid, void* buffer, ULONG length, ULONG* read, ULONG*) {
    auto& d = Kx_Machine().state<ApDriver>();
    std::lock_guard<std::mutex> g(d.mutex);
    auto* p = static_cast<const std::uint8_t*>(buffer);
    // Recorded before the status is returned, so a test can count the attempts that were refused.
    d.sets.emplace_back(oid, Bytes(p, p + length));
    *read = length;
    return d.setStatus;
}

// A miniport with the two handlers above, a control socket in front of it, and vxctl run in the
// test's own process against that socket.
struct ApRig {
    testminiport::Rig rig;
    std::string dir;
    std::string path;
    std::unique_ptr<lab::ControlSocket> socket;
    // Bound to the machine's state when the rig is built, so `rig` has to be declared before it.
    ApDriver& driver = rig.m.state<ApDriver>();
    ApRig() {
        // mkdtemp writes the chosen name over the X's, which needs an array of its own and not a
        // string literal. A new directory for each rig keeps their sockets apart.
        char templ[] = "/tmp/vxctl-ap-test-XXXXXX";
        dir = ::mkdtemp(templ);
        path = dir + "/ap.sock";
        // Has to be in place before start(), so that the miniport comes up with these handlers.
        rig.d.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) {
            ch.SetInformationHandler = ApSet;
            ch.QueryInformationHandler = ApQuery;
        };
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        socket = std::make_unique<lab::ControlSocket>(path, "ap", rig.host);
    }
    ~ApRig() {
        // The socket is stopped first, while the miniport behind it and the directory that holds
        // its path still exist.
        socket->stop();
        std::filesystem::remove_all(dir);
    }
    int run(std::vector<std::string> args, std::string& out, std::string& err) {
        // `args` is a copy, so the caller's list stays as it was. `out` and `err` are replaced on
        // each run, not added to.
        args.insert(args.begin(), {"--socket", path});
        std::ostringstream o, e;
        int status = ctl::run(args, o, e);
        out = o.str();
        err = e.str();
        return status;
    }
    std::vector<std::pair<NDIS_OID, Bytes>> takeSets() {
        std::lock_guard<std::mutex> g(driver.mutex);
        // Leaves the list empty, so the next call returns just what was sent in between. The
        // counts in the tests depend on this.
        return std::exchange(driver.sets, {});
    }
};

TEST(VxctlAp, StartAndStopSendTheConfigRecordAndHiddenAddsTheStartRecord) {
    ApRig r;
    std::string out, err;
    ASSERT_EQ(r.run({"ap", "start", "cafe", "--channel", "11", "--wep", "0102030405", "--auth", "shared"}, out, err), 0)
        << err;
    auto sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].first, kOidApConfig);
    EXPECT_EQ(sets[0].second,
              apConfigStartRecord({.ssid = "cafe", .channel = 11, .wepKey = kKey5, .sharedKey = true}));

    ASSERT_EQ(r.run({"ap", "start", "attic", "--hidden"}, out, err), 0) << err;
    sets = r.takeSets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].first, kOidApConfig);
    // The config record cannot say "hidden": it equals that of a plain start. The flag reaches the
    // driver in the start record that follows, so the order of the two sets matters.
    EXPECT_EQ(sets[0].second, apConfigStartRecord({.ssid = "attic"}));
    EXPECT_EQ(sets[1].first, kOidApStart);
    // No --channel was given, so this is vxctl's default written out.
    EXPECT_EQ(sets[1].second, apStartRecord({.ssid = "attic", .channel = 6, .hidden = true}, {}));
    EXPECT_EQ(sets[1].second[0x34], 1);

    ASSERT_EQ(r.run({"ap", "stop"}, out, err), 0) << err;
    sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].second, apConfigStopRecord());
    EXPECT_EQ(out, "");
}

TEST(VxctlAp, WpaStartsTakeThePassphraseFromTheCommandLineAFileOrStandardInput) {
    ApRig r;
    std::string out, err;
    ASSERT_EQ(r.run({"ap", "start", "home", "--wpa2", "correct horse"}, out, err), 0) << err;
    auto sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].second, apConfigStartRecord({.ssid = "home", .wpa = ApWpa::Wpa2, .passphrase = "correct horse"}));
    const std::string file = r.dir + "/passphrase";
    {
        std::ofstream f(file);
        // Only the first line counts, and both characters of its line end are removed. A carriage
        // return left on would make a different passphrase.
        f << "battery staple\r\nsecond line\n";
    }
    ASSERT_EQ(r.run({"ap", "start", "home", "--wpa", "--passphrase-file", file}, out, err), 0) << err;
    sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].second, apConfigStartRecord({.ssid = "home", .wpa = ApWpa::Wpa, .passphrase = "battery staple"}));
    // A WPA access point's filter needs its passphrase again, under its kind.
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        // Status 6 makes the running access point WPA2, so the filter verb must reject a
        // passphrase given under --wpa.
        r.driver.wpaStatus = 6;
    }
    EXPECT_EQ(r.run({"ap", "filter", "off"}, out, err), 2);
    EXPECT_NE(err.find("runs WPA2: give its passphrase again with --wpa2"), std::string::npos) << err;
    EXPECT_EQ(r.run({"ap", "filter", "off", "--wpa", "correct horse"}, out, err), 2);
    ASSERT_EQ(r.run({"ap", "filter", "off", "--wpa2", "correct horse"}, out, err), 0) << err;
    sets = r.takeSets();
    // One set after three runs: the two refused ones sent nothing.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].second[0x138], 6);
    EXPECT_EQ(sets[0].second[0x13C], 13);
}

TEST(VxctlAp, ARefusedStartExitsOneWithTheStatusAndSendsNothingMore) {
    ApRig r;
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.setStatus = NDIS_STATUS_INVALID_DATA;
    }
    std::string out, err;
    // Exit status 1 stands for a refusal by the driver, as against 2 for a wrong command line.
    EXPECT_EQ(r.run({"ap", "start", "attic", "--hidden"}, out, err), 1);
    EXPECT_EQ(err, "vxctl: OID_QRW_AP_CONFIG (0xFFA30001): status: 0xC0010015 NDIS_STATUS_INVALID_DATA\n");
    EXPECT_EQ(r.takeSets().size(), 1u);  // the start record is not sent after the refusal
}

TEST(VxctlAp, StationsPrintsWhatTheAnswerHolds) {
    ApRig r;
    std::string out, err;
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        // The handler copies these 76 bytes and reports 0 written, so vxctl has to go by the count
        // in the buffer and not by the returned size.
        r.driver.stations = stationList(2, 2);
    }
    ASSERT_EQ(r.run({"ap", "stations"}, out, err), 0) << err;
    EXPECT_EQ(out,
              "02:00:00:00:00:01 aid=1 assoc_time=10 up_time=99\n"
              "02:00:00:00:00:02 aid=2 assoc_time=11 up_time=99\n");
    // More stations than the answer holds: the sixteen it lists.
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.stations = stationList(31, 16);
    }
    ASSERT_EQ(r.run({"ap", "stations"}, out, err), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.stations = stationList(0, 0);
    }
    ASSERT_EQ(r.run({"ap", "stations"}, out, err), 0) << err;
    EXPECT_EQ(out, "");
}

// A start record replaces the settings along with the filter, so vxctl first queries the SSID,
// channel and security of the running access point and sends them back unchanged beside the new
// list.
TEST(VxctlAp, FilterRestatesTheRunningAccessPointInAStartRecord) {
    ApRig r;
    std::string out, err;
    ASSERT_EQ(r.run({"ap", "filter", "allow", "02:00:00:00:00:01", "02:00:00:00:00:0A"}, out, err), 0) << err;
    auto sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].first, kOidApStart);
    const Mac a{2, 0, 0, 0, 0, 1}, b{2, 0, 0, 0, 0, 0x0A};
    EXPECT_EQ(sets[0].second, apStartRecord({.ssid = "vxap", .channel = 11}, {ApFilterMode::Allow, {a, b}}));

    // A WEP access point needs its key again; the authentication is read back.
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.wep = true;
        r.driver.shared = true;
    }
    // The queries tell that WEP is in use but not the key, so without --wep there is nothing valid
    // to restate.
    EXPECT_EQ(r.run({"ap", "filter", "deny", "02:00:00:00:00:01"}, out, err), 2);
    EXPECT_NE(err.find("give its key again with --wep"), std::string::npos) << err;
    ASSERT_EQ(r.run({"ap", "filter", "deny", "02:00:00:00:00:01", "--wep", "0102030405", "--hidden"}, out, err), 0)
        << err;
    sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    // Shared key is expected although no --auth was given, because it was read from the driver.
    EXPECT_EQ(sets[0].second, apStartRecord({.ssid = "vxap", .channel = 11, .hidden = true, .wepKey = kKey5,
                                             .sharedKey = true},
                                            {ApFilterMode::Deny, {a}}));
    ASSERT_EQ(r.run({"ap", "filter", "off", "--wep", "0102030405", "--auth", "open"}, out, err), 0) << err;
    sets = r.takeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].second[0x135], 0);
    // The driver still reports shared key here, so the 0 shows that an explicit --auth wins over
    // what was read back.
    EXPECT_EQ(sets[0].second[0x48], 0);

    // An access point without WEP is not given one by the filter verb.
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.wep = false;
    }
    EXPECT_EQ(r.run({"ap", "filter", "off", "--wep", "0102030405"}, out, err), 2);
    // Nothing runs: refused.
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.running = false;
    }
    // The command line is correct this time and the state is what forbids it, hence 1 and not 2.
    EXPECT_EQ(r.run({"ap", "filter", "off"}, out, err), 1);
    EXPECT_NE(err.find("the access point is not running"), std::string::npos) << err;
    // Covers both refusals above, as the list was last emptied before them.
    EXPECT_TRUE(r.takeSets().empty());
}

TEST(VxctlAp, StatusShowsTheAccessPointMode) {
    ApRig r;
    std::string out, err;
    EXPECT_EQ(r.run({"status"}, out, err), 0) << err;
    // The line breaks on both sides make this match a whole line. The infrastructure mode is
    // answered as 1 in both halves of the test, so it cannot be what tells the two modes apart.
    EXPECT_NE(out.find("\nmode: ap\n"), std::string::npos) << out;
    {
        std::lock_guard<std::mutex> g(r.driver.mutex);
        r.driver.running = false;
    }
    EXPECT_EQ(r.run({"status"}, out, err), 0) << err;
    EXPECT_NE(out.find("\nmode: station\n"), std::string::npos) << out;
}

TEST(VxctlAp, UsageErrorsExitTwoAndSendNothing) {
    ApRig r;
    const std::vector<std::vector<std::string>> cases = {
        {"ap"},
        {"ap", "restart"},
        {"ap", "start"},
        {"ap", "start", "--hidden"},
        {"ap", "start", std::string(33, 's')},
        {"ap", "start", "cafe", "--channel", "0"},
        {"ap", "start", "cafe", "--channel", "15"},
        {"ap", "start", "cafe", "--channel"},
        {"ap", "start", "cafe", "--wep", "01020304"},
        {"ap", "start", "cafe", "--wep", "0102zz0405"},
        {"ap", "start", "cafe", "--auth", "shared"},
        {"ap", "start", "cafe", "--wep", "0102030405", "--auth", "auto"},
        {"ap", "start", "cafe", "--wpa2", "short"},
        {"ap", "start", "cafe", "--wpa2"},
        {"ap", "start", "cafe", "--wpa2", std::string(64, 'g')},
        {"ap", "start", "cafe", "--wpa2", std::string(64, 'p')},
        {"ap", "start", "cafe", "--wpa2", "password", "--wpa", "password"},
        {"ap", "start", "cafe", "--wpa2", "password", "--wep", "0102030405"},
        {"ap", "start", "cafe", "--wpa", "password", "--passphrase-file", "/nonexistent"},
        {"ap", "start", "cafe", "--passphrase-file", "/dev/null"},
        {"ap", "start", "cafe", "extra"},
        {"ap", "stop", "now"},
        {"ap", "stations", "--all"},
        {"ap", "filter"},
        {"ap", "filter", "block", "02:00:00:00:00:01"},
        {"ap", "filter", "allow", "02:00:00:00:00"},
        {"ap", "filter", "allow", "02-00-00-00-00-01"},
        {"ap", "filter", "off", "02:00:00:00:00:01"},
        {"ap", "filter", "allow", "02:00:00:00:00:01", "--channel", "6"},
        {"ap", "filter", "deny", "02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04",
         "02:00:00:00:00:05", "02:00:00:00:00:06", "02:00:00:00:00:07", "02:00:00:00:00:08", "02:00:00:00:00:09",
         "02:00:00:00:00:0a"},
    };
    std::string out, err;
    // The last argument labels a failure, so no case may be an empty list.
    for (const auto& c : cases) {
        EXPECT_EQ(r.run(c, out, err), 2) << c.back();
        EXPECT_NE(err.find("usage:"), std::string::npos) << c.back() << ": " << err;
    }
    EXPECT_TRUE(r.takeSets().empty());
    // Checked before the socket is opened.
    std::ostringstream o, e;
    // No socket exists at this path. Status 2 with a message about --channel therefore shows that
    // the arguments were judged before any attempt to connect.
    EXPECT_EQ(ctl::run({"--socket", r.dir + "/nobody.sock", "ap", "start", "cafe", "--channel", "99"}, o, e), 2);
    EXPECT_NE(e.str().find("--channel"), std::string::npos) << e.str();
    EXPECT_EQ(ctl::run({"help", "ap"}, o, e), 0);
    EXPECT_NE(o.str().find("ap filter allow|deny|off [MAC...]"), std::string::npos) << o.str();
}

}  // namespace
}  // namespace vx::ctl
