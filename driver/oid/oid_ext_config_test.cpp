// Tests of the configuration extension commands through the NDIS host: set
// codes against what they change (read back by their queries, the adapter's
// fields or the adapter's EEPROM), the record checks (short buffers, short
// records, records that claim more than the buffer holds), unknown codes,
// the channel lists and the edits of the configuration image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_ext_config.h"
#include "driver/oid/oid_test_support.h"

namespace {

using oidtest::Le32;
using oidtest::OidRig;
using oidtest::ReadLe32;

// A record: length, code, data.
std::vector<std::uint8_t> Record(std::uint32_t code, std::vector<std::uint8_t> data = {}, std::size_t buffer = 0,
                                 std::uint32_t length = 0) {
    std::vector<std::uint8_t> b = Le32(length ? length : static_cast<std::uint32_t>(8 + data.size()));
    const auto c = Le32(code);
    b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), data.begin(), data.end());
    if (b.size() < buffer) b.resize(buffer, 0);
    return b;
}

std::vector<std::uint8_t> Value(std::uint32_t v) { return Le32(v); }

TEST(ExtensionConfig, EachSetCodeIsReadBackByItsQuery) {
    OidRig rig;
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    struct Case {
        std::uint32_t code;
        std::uint32_t value;
        std::uint32_t answer;  // of the query of the same code
    };
    const Case cases[] = {
        {48, 1, 1},   {48, 2, 2},  {48, 3, 2},  // 3 is no preamble mode: unchanged
        {53, 0x1234, 0x34}, {84, 0x1FF, 0xFF}, {113, 5, 1}, {113, 0, 0},
        {116, 3, 3},  {117, 0, 0}, {117, 1, 1}, {117, 9, 2}, {118, 1, 1},
        {119, 0xDEADBEEF, 0xDEADBEEF}, {120, 7, 7}, {133, 9, 1}, {134, 0, 0},
        {135, 2, 1},  {136, 1, 1}, {137, 1, 1}, {145, 77, 77}, {146, 1, 1}, {146, 0, 0},
        {50, 0x10, 0x10}, {50, 0x30, 0x30},  // the region code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto s = rig.set(OID_EXT_CONFIG, Record(c.code, Value(c.value)));
        EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
        auto q = rig.query(OID_EXT_CONFIG, Record(c.code, {}, 12, 12));
        ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(ReadLe32(q.buffer, 8) & (c.code == 116 ? 0xFFFFu : 0xFFFFFFFFu), c.answer);
    }
    AdapterContext* a = rig.a();
    EXPECT_EQ(a->RegionCode, 0x30);        // code 50
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(80, Value(1))).status, NDIS_STATUS_SUCCESS);  // accepted, no effect
    EXPECT_EQ(a->IBSS_PureG_Mode, 1);      // code 117 with 9
    EXPECT_EQ(a->TxPowerBackoff, 24);      // code 116 with 3
    EXPECT_EQ(a->UseProtection, 1);        // code 136

    // Fields without a query of their own.
    rig.set(OID_EXT_CONFIG, Record(83, Value(1)));
    EXPECT_EQ(a->Ap.HiddenSsid, 1);
    rig.set(OID_EXT_CONFIG, Record(81, Value(2)));
    auto mode = rig.query(OID_EXT_CONFIG, Record(81, {}, 12, 12));
    EXPECT_EQ(mode.bytesDone, 4u);
    EXPECT_EQ(ReadLe32(mode.buffer, 0), 2u);  // in the length field

    // The software radio switch, seen by the standard radio state.
    rig.set(OID_EXT_CONFIG, Record(114, Value(0)));
    EXPECT_EQ(a->Radio, 1u);
    EXPECT_EQ(ReadLe32(rig.query(OID_EXT_CONFIG, Record(114, {}, 12, 12)).buffer, 8), 0u);
    rig.set(OID_EXT_CONFIG, Record(114, Value(1)));
    EXPECT_EQ(a->Radio, 0u);

    // Link state and the desired SSID.
    auto link = rig.query(OID_EXT_CONFIG, Record(16, {}, 12, 12));
    EXPECT_EQ(ReadLe32(link.buffer, 8), 2u);  // not connected
    EXPECT_EQ(ReadLe32(link.buffer, 0), 4u);

    // Code 0 with 1 makes the adapter an access point, which its query says.
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(0, Value(1))).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->OperatingMode, 4);
    EXPECT_EQ(ReadLe32(rig.query(OID_EXT_CONFIG, Record(0, {}, 12, 12)).buffer, 8), 1u);
}

TEST(ExtensionConfig, RecordsAreCheckedAgainstTheBuffer) {
    OidRig rig;
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    AdapterContext* a = rig.a();
    struct Case {
        const char* what;
        bool set;
        std::vector<std::uint8_t> buffer;
        NDIS_STATUS status;
        ULONG needed;
    };
    const std::vector<Case> cases = {
        {"set buffer of 7", true, std::vector<std::uint8_t>(7, 0), NDIS_STATUS_BUFFER_TOO_SHORT, 8},
        {"query buffer of 11", false, Record(48, {}, 11, 12), NDIS_STATUS_BUFFER_TOO_SHORT, 12},
        {"set record length 4", true, Record(48, Value(1), 0, 4), NDIS_STATUS_INVALID_LENGTH, 8},
        {"query record length 7", false, Record(48, {}, 12, 7), NDIS_STATUS_INVALID_LENGTH, 8},
        {"unknown set", true, Record(99, Value(1)), NDIS_STATUS_NOT_SUPPORTED, 0},
        {"unknown query", false, Record(99, {}, 12, 12), NDIS_STATUS_NOT_SUPPORTED, 0},
        // A station address needs six bytes of data.
        {"station removal of 2 bytes", true, Record(96, {1, 2}), NDIS_STATUS_INVALID_LENGTH, 14},
        {"region of 1 byte", true, Record(50, {1}), NDIS_STATUS_INVALID_LENGTH, 10},
        // The radio switch without its value is not read as "off".
        {"radio switch of 2 bytes", true, Record(114, {0, 0}), NDIS_STATUS_INVALID_LENGTH, 12},
        // The record claims 44 bytes, the buffer holds 20.
        {"SSID query, buffer shorter than the record", false, Record(49, {}, 20, 44), NDIS_STATUS_BUFFER_TOO_SHORT, 44},
        {"version of 27", false, Record(132, {}, 27, 27), NDIS_STATUS_BUFFER_TOO_SHORT, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG before = a->MgmtRequestFlags;
        auto r = c.set ? rig.set(OID_EXT_CONFIG, c.buffer) : rig.query(OID_EXT_CONFIG, c.buffer);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        EXPECT_EQ(a->MgmtRequestFlags & RQ_AP_REMOVE_STATION, before & RQ_AP_REMOVE_STATION);
    }
    EXPECT_EQ(a->Radio, 0u);
    // The diagnostic family stays refused.
    EXPECT_EQ(rig.set(0xFF129902, Record(1, Value(0))).status, NDIS_STATUS_NOT_SUPPORTED);

    // The MAC filter list takes what both the record and the buffer hold.
    std::vector<std::uint8_t> list(12, 0);
    list[0] = 1;
    list[1] = 0x02;
    auto filter = Record(82, list, 0, 8 + 192);  // claims 192 bytes, carries 12
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, filter).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->Ap.FilterByteCount, 12u);
    auto back = rig.query(OID_EXT_CONFIG, Record(82, {}, 64, 64));
    EXPECT_EQ(back.bytesDone, 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(back.buffer.begin(), back.buffer.begin() + 12), list);

    auto version = rig.query(OID_EXT_CONFIG, Record(132, {}, 28, 28));
    ASSERT_EQ(version.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(version.buffer, 12), 0x0107032Du);
    EXPECT_EQ(ReadLe32(version.buffer, 0), 20u);
    EXPECT_EQ(ReadLe32(version.buffer, 16) >> 24, 0x20u);  // year 20xx, packed decimal
}

TEST(ExtensionConfig, ChannelListsAreTakenOrRefusedAndRestored) {
    OidRig rig;
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    AdapterContext* a = rig.a();
    ASSERT_EQ(a->BandCapability, 3u);  // the default adapter: 2.4 GHz
    const ULONG regionCount = a->ChannelCount24;
    auto lists = [&] {
        auto q = rig.query(OID_EXT_CONFIG, Record(51, {}, 64, 64));
        EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
        const std::uint32_t n = ReadLe32(q.buffer, 0);
        return std::vector<std::uint8_t>(q.buffer.begin() + 8, q.buffer.begin() + n);
    };
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(51, {1, 6, 11, 0xFF, 36, 40})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(lists(), (std::vector<std::uint8_t>{1, 6, 11}));
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(51, {1, 1, 6})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(lists(), (std::vector<std::uint8_t>{1, 6}));
    for (std::uint8_t bad : {0, 15}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(51, {1, bad})).status, NDIS_STATUS_INVALID_DATA);
        EXPECT_EQ(a->ChannelCount24, regionCount);
    }
    // Too short for the answer: the need in the record and bytes needed.
    auto small = rig.query(OID_EXT_CONFIG, Record(51, {}, 12, 12));
    EXPECT_EQ(small.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(small.bytesNeeded, regionCount + 8);
}

std::string Text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

std::vector<std::uint8_t> TextData(const std::string& s, std::uint32_t length) {
    const std::vector<std::uint8_t> head = Le32(length);
    std::vector<std::uint8_t> d;
    d.reserve(head.size() + s.size());
    d.insert(d.end(), head.begin(), head.end());
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

TEST(ExtensionConfig, ImageEditsReachTheEepromAndTheAccessPointsCopies) {
    vx::sim::DeviceProfile profile;
    profile.apStrings = vx::sim::ApStrings::Valid;
    OidRig rig(profile);
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    AdapterContext* a = rig.a();
    const std::string oldPassphrase(reinterpret_cast<const char*>(a->SoftApConfig.Passphrase),
                                    a->SoftApConfig.PassphraseLength);

    auto ssid = rig.set(OID_EXT_CONFIG, Record(144, TextData("lab-ap", 6)));
    EXPECT_EQ(ssid.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ssid.bytesDone, 14u);
    auto q = rig.query(OID_EXT_CONFIG, Record(144, {}, 64, 64));
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(q.buffer, 8), 6u);
    EXPECT_EQ(Text(q.buffer, 12, 6), "lab-ap");
    EXPECT_EQ(q.bytesDone, 18u);
    // Too short for the answer: the need in the record too.
    auto shortQ = rig.query(OID_EXT_CONFIG, Record(144, {}, 16, 16));
    EXPECT_EQ(shortQ.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortQ.bytesNeeded, 18u);
    EXPECT_EQ(ReadLe32(shortQ.buffer, 0), 18u);

    // Passphrases of 7 and 65 bytes, and one longer than its record, change nothing.
    for (auto data : {TextData("1234567", 7), TextData(std::string(65, 'p'), 65), TextData("12345678", 20)}) {
        EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(147, data)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->SoftApConfig.Passphrase), a->SoftApConfig.PassphraseLength),
                  oldPassphrase);
    }
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(147, TextData("new passphrase", 14))).status, NDIS_STATUS_SUCCESS);
    auto p = rig.query(OID_EXT_CONFIG, Record(147, {}, 80, 80));
    EXPECT_EQ(Text(p.buffer, 12, ReadLe32(p.buffer, 8)), "new passphrase");
    // The SSID next to it kept.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->SoftApConfig.Ssid), a->SoftApConfig.SsidLength), "lab-ap");

    const std::vector<std::uint8_t> bssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(rig.set(OID_EXT_CONFIG, Record(149, bssid)).status, NDIS_STATUS_SUCCESS);
    auto b = rig.query(OID_EXT_CONFIG, Record(149, {}, 20, 20));
    EXPECT_EQ(std::vector<std::uint8_t>(b.buffer.begin() + 8, b.buffer.begin() + 14), bssid);
    EXPECT_EQ(ReadLe32(rig.query(OID_EXT_CONFIG, Record(148, {}, 12, 12)).buffer, 8), 1u);
    // The window holds the configuration image again.
    EXPECT_EQ(rig.device->registerValue(0x908) & 0xFF, 0x02u);
}

}  // namespace
