// Tests of the registry parameter table, the country table and the reading
// of an adapter's registry key through the NDIS configuration calls.
#include "driver/core/registry_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/core/country_table.h"
#include "platform/ndis/ndis_rig_test.h"
#include "platform/registry/registry_store.h"

namespace {

// Registry values for one read. read() builds a machine, writes the values
// into its adapter key and runs the driver's read from inside
// MiniportInitialize, as the driver does, with the configuration context
// NDIS hands it there.
class TestRegistry {
public:
    // Tests that loop over cases share one TestRegistry, so each case calls this first. Subkeys
    // are cleared along with the values, or ApConfiguration from one case would still exist in the
    // next.
    void reset() {
        values_.clear();
        subkeys_.clear();
    }
    // The setters only queue; nothing reaches a registry until read(). An empty first element
    // stands for the adapter key itself rather than a subkey.
    void setDword(const std::string& name, ULONG value) {
        values_.emplace_back("", name, vx::reg::Value::number(value));
    }
    void setText(const std::string& name, const std::string& text) {
        values_.emplace_back("", name, vx::reg::Value::string(text));
    }
    void createSubkey(const std::string& subkey) { subkeys_.push_back(subkey); }
    void setSubkeyDword(const std::string& subkey, const std::string& name, ULONG value) {
        values_.emplace_back(subkey, name, vx::reg::Value::number(value));
    }

    // Every call builds a fresh rig, so two reads share nothing but the queued values and whatever
    // the caller left in the adapter record.
    NDIS_STATUS read(AdapterContext* adapter) {
        testminiport::Rig rig;
        const std::string key = rig.host.adapterKeyPath();
        rig.host.registry().createKey(key);
        // All subkeys are created before the first value is written, so a test may call
        // createSubkey and setSubkeyDword in either order.
        for (const std::string& subkey : subkeys_) rig.host.registry().createKey(key + "\\" + subkey);
        for (const auto& [subkey, name, value] : values_)
            rig.host.registry().setValue(subkey.empty() ? key : key + "\\" + subkey, name, value);

        // Drv_ReadRegistryParameters returns SUCCESS or FAILURE, never PENDING. If the handler
        // does not run, or the configuration cannot be opened, PENDING comes back and the caller's
        // ASSERT_EQ fails instead of passing on an untouched adapter.
        NDIS_STATUS status = NDIS_STATUS_PENDING;
        // The handler captures status and adapter by reference, so it has to be installed before
        // start() and run before read() returns.
        rig.d.onInitialize = [&](NDIS_HANDLE, NDIS_HANDLE configContext) {
            NDIS_STATUS openStatus = NDIS_STATUS_FAILURE;
            NDIS_HANDLE configuration = nullptr;
            NdisOpenConfiguration(&openStatus, &configuration, configContext);
            if (openStatus != NDIS_STATUS_SUCCESS) return;
            status = Drv_ReadRegistryParameters(adapter, configuration);
            // The reader closes the subkey it opens but not the handle it is given, so closing
            // that one falls to the caller here.
            NdisCloseConfiguration(configuration);
        };
        // ASSERT_EQ cannot be used in a function that returns a value. EXPECT_EQ also lets the
        // halt and the failure report below run after a failed start.
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rig.host.halt().leaks, 0);
        // Failures the rig has collected are handed to gtest here, so they count against the test
        // that made this read.
        for (const std::string& failure : rig.m.failures()) ADD_FAILURE() << failure;
        return status;
    }

private:
    // Subkey, value name and value, written in the order they were queued.
    std::vector<std::tuple<std::string, std::string, vx::reg::Value>> values_;
    std::vector<std::string> subkeys_;
};

// Keeps the low byte of each character, which is exact for the ASCII names in the table. It stops
// at the first zero, so the name must be terminated.
std::string NarrowOf(const WCHAR* wide) {
    std::string s;
    for (; *wide != 0; ++wide) s.push_back(static_cast<char>(*wide));
    return s;
}

// Maps only A to Z and does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The match is exact, including case. A reference has to be returned even on a miss, so the
// failure is recorded and row 0 stands in; checks made on it afterwards mean nothing.
const RegistryParam& Row(const char* name) {
    for (const RegistryParam& row : RegistryParamTable)
        if (NarrowOf(row.name) == name) return row;
    ADD_FAILURE() << "no row " << name;
    return RegistryParamTable[0];
}

// The field a row fills, read back as the row's width.
ULONG FieldValue(const AdapterContext& adapter, const RegistryParam& row) {
    // The same address StoreParam computes: the start of the record plus the row's byte offset.
    const unsigned char* field =
        static_cast<const unsigned char*>(static_cast<const void*>(&adapter)) + row.target;
    // Narrow values are widened with zeros, so a stored byte 0xFF reads back as 255 and not as a
    // negative number. Any width other than 1 or 2 is read as four bytes, as StoreParam writes it.
    switch (row.width) {
        case 1: {
            UCHAR v;
            std::memcpy(&v, field, sizeof v);
            return v;
        }
        case 2: {
            USHORT v;
            std::memcpy(&v, field, sizeof v);
            return v;
        }
        default: {
            ULONG v;
            std::memcpy(&v, field, sizeof v);
            return v;
        }
    }
}

// What is left of a value after StoreParam narrows it: 1000 (0x3E8) in a one-byte field becomes
// 0xE8, 232. Width 4 is handled apart because shifting a 32-bit 1 by 32 is undefined.
ULONG LowBytes(ULONG value, ULONG width) {
    return width == 4 ? value : value & ((1u << (8 * width)) - 1);
}

USHORT Lookup(const char* country) {
    return Rf_LookupCountryRegDomain(reinterpret_cast<const UCHAR*>(country));
}

// Reads up to the first zero, so it suits only fields that are sure to hold one. The soft access
// point fields are compared by length instead.
std::string Text(const UCHAR* field) { return reinterpret_cast<const char*>(field); }

// ---- the parameter table ------------------------------------------------------

TEST(RegistryParamTable, RowsAreWellFormed) {
    std::set<std::string> names;
    std::vector<std::pair<ULONG, ULONG>> spans;
    for (std::size_t i = 0; i < kRegistryParamCount; ++i) {
        const RegistryParam& row = RegistryParamTable[i];
        const std::string name = NarrowOf(row.name);
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        // The length counts bytes, not characters, and leaves out the terminator: "NumRfd" has 6
        // characters and a nameLength of 12.
        EXPECT_EQ(row.nameLength, 2 * name.size());
        NDIS_STRING counted = RegistryParamName(row);
        EXPECT_EQ(counted.Length, row.nameLength);
        // Comparing pointers shows that the counted string refers to the row itself, so nothing
        // has to be freed and it stays valid as long as the table.
        EXPECT_EQ(counted.Buffer, row.name);
        // Registry names compare without regard to case.
        EXPECT_TRUE(names.insert(Lower(name)).second) << "duplicate name";
        // Row 4 is the one whose two names differ. The exception goes by index, so moving that row
        // means changing this number and the checks in RowsMatchTheirParameters.
        if (i != 4) {
            EXPECT_EQ(std::string(row.narrowName), name);
        }
        // A mandatory row is the one way the read returns NDIS_STATUS_FAILURE. While every row has
        // 0 here, an empty registry key still reads successfully.
        EXPECT_EQ(row.mandatory, 0u);
        EXPECT_TRUE(row.width == 1 || row.width == 2 || row.width == 4);
        EXPECT_LE(row.target + row.width, sizeof(AdapterContext));
        // The reader stores a default without checking it against the limits, so a bad one would
        // go straight into the adapter. The cast matters too: a default of -1 would become
        // 0xFFFFFFFF and has to fit under the maximum as that.
        EXPECT_LE(row.minimum, static_cast<ULONG>(row.defaultValue));
        EXPECT_LE(static_cast<ULONG>(row.defaultValue), row.maximum);
        spans.emplace_back(row.target, row.target + row.width);
    }
    // No two rows write into the same bytes.
    std::sort(spans.begin(), spans.end());
    // After sorting by start, comparing neighbours is enough to rule out any overlap. Each span
    // excludes its end, so a field ending at offset 8 and one starting at 8 are fine.
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

TEST(RegistryParamTable, RowsMatchTheirParameters) {
    // Row 4's narrow name is not its registry name.
    EXPECT_STREQ(RegistryParamTable[4].narrowName, "NumTbdPerArray");
    EXPECT_EQ(NarrowOf(RegistryParamTable[4].name), "NumTbdPerTcb");

    struct Expect {
        std::size_t index;
        const char* name;
        std::size_t target;
        ULONG width;
        LONG defaultValue;
        ULONG minimum, maximum;
    };
    // Samples from the first row to the last, index 93 of 94, so a row inserted or dropped in
    // between shifts a later one and shows up. Several have registry names unlike their fields,
    // such as DisableTx filling TxDisabled; offsetof ties each to the real layout.
    const Expect expected[] = {
        {0, "BusNumber", offsetof(AdapterContext, BusNumber), 4, 0, 0, 16},
        {2, "NumRfd", offsetof(AdapterContext, NumRfd), 4, 32, 1, 1024},
        {20, "DisableTx", offsetof(AdapterContext, TxDisabled), 1, 0, 0, 1},
        {24, "IBSS Wireless Mode", offsetof(AdapterContext, IBSSWirelessMode), 1, 0, 0, 1},
        {26, "Use_G_Mode_in_Usb1.1", offsetof(AdapterContext, Use_G_Mode_in_Usb1_1), 1, 0, 0, 1},
        {58, "Ant_MonitorDur1", offsetof(AdapterContext, Ant_MonitorDur1), 1, 100, 50, 1000},
        {61, "DefaultAntenna", offsetof(AdapterContext, AntennaInUse), 4, 0, 0, 1},
        {68, "ScanTimePerChannel", offsetof(AdapterContext, ScanTimePerChannel), 4, 1000000, 0, 2000000},
        {73, "Active Radar Detect", offsetof(AdapterContext, ActiveRadarDetect), 1, 0, 0, 1},
        {93, "DtSystem", offsetof(AdapterContext, DtSystem), 1, 0, 0, 1},
    };
    for (const Expect& e : expected) {
        const RegistryParam& row = RegistryParamTable[e.index];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(NarrowOf(row.name), e.name);
        EXPECT_EQ(row.target, e.target);
        EXPECT_EQ(row.width, e.width);
        EXPECT_EQ(row.defaultValue, e.defaultValue);
        EXPECT_EQ(row.minimum, e.minimum);
        EXPECT_EQ(row.maximum, e.maximum);
    }
}

// ---- the country table ------------------------------------------------------------

TEST(CountryRegDomainTable, RowsAreWellFormed) {
    std::set<std::string> codes;
    for (const CountryRegDomain& row : CountryRegDomainTable) {
        // The zero in the third byte is what lets letters be used as a C string on the next line.
        EXPECT_EQ(row.letters[2], '\0');
        EXPECT_TRUE(codes.insert(row.letters).second) << "duplicate " << row.letters;
    }
    EXPECT_STREQ(CountryRegDomainTable[kCountryRegDomainCount - 1].letters, "00");
}

TEST(CountryRegDomainTable, Lookup) {
    // An unknown code is not an error: "XX", an empty string and a single letter all give 0x10,
    // the same as "00". The lower-case cases give 0x10 for that reason, while "DE" gives 0x54.
    const std::pair<const char*, USHORT> cases[] = {
        {"DE", 0x54}, {"de", 0x10}, {"dE", 0x10},  // case-sensitive
        {"AR", 0x21}, {"BR", 0x22}, {"ES", 0x31}, {"AF", 0x31}, {"FR", 0x32},
        {"JP", 0x40}, {"GB", 0x5E}, {"LI", 0x85}, {"CL", 0x7D},
        {"US", 0x10}, {"MH", 0x10}, {"00", 0x10},
        {"XX", 0x10}, {"", 0x10}, {"D", 0x10},
        {"DEU", 0x54},  // only the first two bytes count
    };
    for (const auto& [country, code] : cases) EXPECT_EQ(Lookup(country), code) << country;
}

// ---- reading the registry ---------------------------------------------------------

class RegistryRead : public ::testing::Test {
protected:
    // Runs the read over the registry set up so far.
    NDIS_STATUS Read() { return registry_.read(&adapter_); }

    // gtest builds a new fixture for each TEST_F, so these start empty there. Inside a test that
    // loops over cases they carry over and have to be reset by hand.
    TestRegistry registry_;
    AdapterContext adapter_{};
};

TEST_F(RegistryRead, EverythingMissingTakesDefaults) {
    // The fill is not zero, so a field the read forgets to write cannot pass for one whose default
    // is 0.
    std::memset(&adapter_, 0xA5, sizeof adapter_);
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    for (const RegistryParam& row : RegistryParamTable) {
        EXPECT_EQ(FieldValue(adapter_, row), LowBytes(static_cast<ULONG>(row.defaultValue), row.width))
            << row.narrowName;
    }
    // Missing text is marked in the first byte alone: 0xFF for the country, 0 for the two SSIDs.
    // The rest of those fields keeps its old content, so only that byte is checked.
    EXPECT_EQ(adapter_.RegistryCountry[0], 0xFF);
    EXPECT_EQ(adapter_.RegistrySsid[0], 0);
    EXPECT_EQ(adapter_.SaveSsid[0], 0);
    EXPECT_EQ(adapter_.SaveSsidLength, 0);
    EXPECT_EQ(adapter_.RegistryNetworkType, 0);
    EXPECT_EQ(adapter_.OperatingMode, 0);
    EXPECT_EQ(adapter_.RegistryCapability, 0);
    EXPECT_EQ(adapter_.CapabilityInfo, 0);
    EXPECT_EQ(adapter_.StationModeEnabled, 1u);
}

// Every row reads its own value into its own field: give each row a value
// other than its default and find each one back.
TEST_F(RegistryRead, EachRowFillsItsField) {
    for (const RegistryParam& row : RegistryParamTable) {
        // Picks a limit that is not the default, so the value is in range and still tells a real
        // read from a fallback. NumRfd, with default 32 and range 1 to 1024, gets 1024.
        const ULONG value = static_cast<ULONG>(row.defaultValue) == row.maximum ? row.minimum : row.maximum;
        registry_.setDword(NarrowOf(row.name), value);
    }
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    for (const RegistryParam& row : RegistryParamTable) {
        // Has to match the choice made in the loop above. LowBytes then allows for narrow fields:
        // Ant_MonitorDur1 is given 1000 and holds 232.
        const ULONG value = static_cast<ULONG>(row.defaultValue) == row.maximum ? row.minimum : row.maximum;
        EXPECT_EQ(FieldValue(adapter_, row), LowBytes(value, row.width)) << row.narrowName;
    }
}

TEST_F(RegistryRead, ValuesOutsideTheLimitsTakeTheDefault) {
    struct Case {
        const char* name;
        ULONG value;
        ULONG stored;
    };
    // The limits apply to the full 32-bit value, before it is narrowed. So 300 (0x12C) passes for
    // Ant_MonitorDur1 and leaves 0x2C, 44, while 1001 is refused and gives the default 100 rather
    // than its low byte, 233.
    const Case cases[] = {
        {"NumRfd", 0, 32},              // below the minimum
        {"NumRfd", 1025, 32},           // above the maximum
        {"NumRfd", 0xFFFFFFFF, 32},     // compared unsigned, not as -1
        {"BusNumber", 0xFFFFFFFF, 0},   // minimum 0: a signed check of the maximum alone would take it
        {"BusNumber", 0x80000000, 0},
        {"NumRfd", 1, 1},               // the limits themselves are in range
        {"NumRfd", 1024, 1024},
        {"NumRfd", 500, 500},
        {"FragmentThreshold", 255, 2346},
        {"ScanTimePerChannel", 2000000, 2000000},
        {"ScanTimePerChannel", 2000001, 1000000},
        {"Ant_MonitorDur1", 300, 44},   // in range, kept in 8 bits
        {"Ant_MonitorDur1", 1001, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        registry_.reset();
        registry_.setDword(c.name, c.value);
        // Starts from zeros, so a value stored by the case before cannot satisfy this one.
        adapter_ = AdapterContext{};
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(FieldValue(adapter_, Row(c.name)), c.stored);
    }
}

// ReadInteger does no text conversion of its own. It asks NDIS for an integer, and NDIS turns the
// digits into one, so text values meet the same limits as DWORDs.
TEST_F(RegistryRead, IntegersStoredAsText) {
    registry_.setText("NumRfd", "100");
    registry_.setText("NumTcb", "65");  // out of range as text too
    registry_.setText("NetworkType", "1");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter_.NumRfd, 100u);
    EXPECT_EQ(adapter_.NumTcb, 16u);
    EXPECT_EQ(adapter_.RegistryNetworkType, 1);
    EXPECT_EQ(adapter_.OperatingMode, 1);
}

// These two values are not table rows and have no limits; each is just cut to its fields.
// NetworkType 0x12345 leaves 0x2345 in the 16-bit field and 0x45 in the 8-bit one.
TEST_F(RegistryRead, NetworkTypeAndCapabilityKeepTheirLowBits) {
    registry_.setDword("NetworkType", 0x12345);
    registry_.setDword("Capability", 0xABCD0421);
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter_.RegistryNetworkType, 0x2345);
    EXPECT_EQ(adapter_.OperatingMode, 0x45);
    EXPECT_EQ(adapter_.RegistryCapability, 0x0421);
    EXPECT_EQ(adapter_.CapabilityInfo, 0x0421);
}

TEST_F(RegistryRead, Country) {
    struct Case {
        const char* what;
        std::string value;  // empty: missing
        int firstByte;
        std::string kept;
        USHORT region;
    };
    // Two different limits are at work. Up to 63 characters fit the conversion buffer with its
    // zero, and are then cut to the 31 the field can hold; from 64 on the conversion fails and the
    // value counts as missing.
    const Case cases[] = {
        {"upper case", "DE", 'D', "DE", 0x54},
        {"lower case", "de", 'd', "de", 0x10},
        {"missing", "", 0xFF, "", 0},
        {"cut to 31 characters", "DE" + std::string(40, 'x'), 'D', "DE" + std::string(29, 'x'), 0x54},
        {"63 characters", "DE" + std::string(61, 'x'), 'D', "DE" + std::string(29, 'x'), 0x54},
        // Longer than the conversion buffer: the conversion fails.
        {"64 characters", "DE" + std::string(62, 'x'), 0xFF, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry_.reset();
        if (!c.value.empty()) registry_.setText("Country", c.value);
        adapter_ = AdapterContext{};
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(adapter_.RegistryCountry[0], c.firstByte);
        // A missing country leaves no text to compare, and the region 0 in those cases is only a
        // filler.
        if (c.firstByte == 0xFF) continue;
        EXPECT_EQ(Text(adapter_.RegistryCountry), c.kept);
        EXPECT_EQ(Rf_LookupCountryRegDomain(adapter_.RegistryCountry), c.region);
    }
}

TEST_F(RegistryRead, SsidAndSaveSsidTooLongAreMissing) {
    struct Case {
        std::size_t ssidLength;
        std::size_t saveSsidLength;
        bool ssidKept;
        bool saveSsidKept;
    };
    // Unlike the country, an SSID is never cut, so the step from 32 to 33 goes from kept whole to
    // dropped.
    const Case cases[] = {
        {1, 1, true, true},
        {32, 32, true, true},     // the longest SSID there is
        {33, 33, false, false},   // one more, although the fields could hold it
        {35, 39, false, false},
        {63, 63, false, false},
        {64, 64, false, false},   // longer than the conversion buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ssidLength) + "/" + std::to_string(c.saveSsidLength));
        registry_.reset();
        // The two texts use different letters because both pass through the same conversion
        // buffer; a mix-up between them would show.
        const std::string ssid(c.ssidLength, 's');
        const std::string saveSsid(c.saveSsidLength, 'v');
        registry_.setText("SSID", ssid);
        registry_.setText("SAVESSID", saveSsid);
        // With 0x5A everywhere, a rejected value reads back as empty only if the read really
        // cleared the first byte.
        std::memset(&adapter_, 0x5A, sizeof adapter_);
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Text(adapter_.RegistrySsid), c.ssidKept ? ssid : "");
        EXPECT_EQ(Text(adapter_.SaveSsid), c.saveSsidKept ? saveSsid : "");
        EXPECT_EQ(adapter_.SaveSsidLength, c.saveSsidKept ? c.saveSsidLength : 0u);
    }
}

TEST_F(RegistryRead, SoftApIdentityDefaultsAndSettings) {
    struct Case {
        const char* ssid;        // nullptr: not in the registry
        const char* passphrase;
        std::string wantSsid;
        std::string wantPassphrase;
    };
    // The cases keep bare pointers into these strings, so the strings must be declared first and
    // outlive the loop.
    const std::string longSsid(33, 's');
    const std::string longestSsid(32, 's');
    const std::string longPassphrase(64, 'p');
    const std::string longestPassphrase(63, 'p');
    // The passphrase limits are tried from just outside, with 7 and 64 characters. The 64 never
    // reach the length check as such: ReadText already returns -1, which takes the same default.
    const Case cases[] = {
        {nullptr, nullptr, "Kestrel_Soft_AP", "90417395"},
        {"lab ap", "correct horse", "lab ap", "correct horse"},
        {longestSsid.c_str(), longestPassphrase.c_str(), longestSsid, longestPassphrase},
        // Lengths the access point cannot use keep the defaults.
        {"", "1234567", "Kestrel_Soft_AP", "90417395"},
        {longSsid.c_str(), longPassphrase.c_str(), "Kestrel_Soft_AP", "90417395"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wantSsid + "/" + c.wantPassphrase);
        registry_.reset();
        if (c.ssid) registry_.setText("SoftApSsid", c.ssid);
        if (c.passphrase) registry_.setText("SoftApPassphrase", c.passphrase);
        std::memset(&adapter_, 0x5A, sizeof adapter_);
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        // Compared by stored length because an SSID of 32 bytes fills its field and leaves no
        // terminating zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(adapter_.SoftApDefaultSsid),
                              adapter_.SoftApDefaultSsidLength),
                  c.wantSsid);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(adapter_.SoftApDefaultPassphrase),
                              adapter_.SoftApDefaultPassphraseLength),
                  c.wantPassphrase);
        // The fields are zero beyond the text.
        for (ULONG i = adapter_.SoftApDefaultSsidLength; i < kSoftApSsidBytes; ++i)
            EXPECT_EQ(adapter_.SoftApDefaultSsid[i], 0) << i;
        // StoreText clears the whole field before copying, which is what wipes the 0x5A fill
        // behind a short passphrase.
        for (ULONG i = adapter_.SoftApDefaultPassphraseLength; i < kSoftApPassphraseBytes; ++i)
            EXPECT_EQ(adapter_.SoftApDefaultPassphrase[i], 0) << i;
    }
}

TEST_F(RegistryRead, StationModeFromApConfigurationOpMode) {
    struct Case {
        const char* what;
        bool subkey;
        bool value;
        ULONG opMode;
        ULONG stationModeEnabled;
    };
    // Only a 0 that is actually present turns station mode off. The second case guards this: there
    // the reader's own opMode variable is 0 as well, but no value was read.
    const Case cases[] = {
        {"no subkey", false, false, 0, 1},
        {"subkey without OpMode", true, false, 0, 1},
        {"OpMode 0", true, true, 0, 0},
        {"OpMode 1", true, true, 1, 1},
        {"OpMode 2", true, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry_.reset();
        if (c.subkey) registry_.createSubkey("ApConfiguration");
        if (c.value) registry_.setSubkeyDword("ApConfiguration", "OpMode", c.opMode);
        // An OpMode beside the subkey is not the one that counts.
        registry_.setDword("OpMode", 0);
        adapter_ = AdapterContext{};
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(adapter_.StationModeEnabled, c.stationModeEnabled);
    }
}

}  // namespace
