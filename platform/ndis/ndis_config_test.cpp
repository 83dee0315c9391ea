// Configuration reading over the registry store, the string conversions,
// the driver key written through IoOpenDeviceRegistryKey, and firmware files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/ndis/ndis_rig_test.h"
#include "platform/registry/registry_store.h"

using namespace testminiport;
using vx::reg::Value;

namespace {

// Runs the configuration, string conversion, driver key and firmware file calls against a
// simulated host and checks results and failure statuses. ConfigRig fills the adapter's key with
// good and malformed values, starts the adapter and opens one configuration handle that the tests
// share through config. Most checks are tables of input and expected result. The string test uses
// a bare machine and the file test a plain Rig, as neither needs registry values.
struct ConfigRig : Rig {
    NDIS_HANDLE config = nullptr;
    ConfigRig() {
        auto& reg = host.registry();
        const std::string key = host.adapterKeyPath();
        reg.setValue(key, "NumRfd", Value::number(64));
        reg.setValue(key, "NumTcb", Value::string("24"));
        reg.setValue(key, "HexText", Value::string("1a"));
        reg.setValue(key, "Negative", Value::string("-1"));
        // This is one more than a ULONG can hold, yet it has the ten characters the parser still
        // accepts, so it tests the range check rather than the length check.
        reg.setValue(key, "TooBig", Value::string("4294967296"));
        reg.setValue(key, "Spaced", Value::string(" 7"));
        reg.setValue(key, "SSID", Value::string("cafe"));
        reg.setValue(key, "Blob", Value::binary({1, 2}));
        reg.setValue(key + "\\ApConfiguration", "OpMode", Value::number(0));
        // EXPECT is used here because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(start().status, NDIS_STATUS_SUCCESS);
        NDIS_STATUS st;
        NdisOpenConfiguration(&st, &config, configContext);
        EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
    }
    ~ConfigRig() {
        // The handle is closed while the host is still running, before the halt.
        if (config) NdisCloseConfiguration(config);
        host.halt();
    }
    // Any failed read becomes nullopt, so a table can list failure as an expected value. The
    // handle is a parameter so that subkeys and second handles can be read too.
    std::optional<ULONG> integer(NDIS_HANDLE h, const char16_t* name, NDIS_PARAMETER_TYPE type) {
        NDIS_STRING n;
        RtlInitUnicodeString(&n, name);
        NDIS_STATUS st;
        PNDIS_CONFIGURATION_PARAMETER p = nullptr;
        NdisReadConfiguration(&st, &p, h, &n, type);
        if (st != NDIS_STATUS_SUCCESS) return std::nullopt;
        return p->ParameterData.IntegerData;
    }
};

TEST(NdisConfig, IntegersFromDwordsAndText) {
    ConfigRig r;
    struct Case {
        const char16_t* name;
        NDIS_PARAMETER_TYPE type;
        // nullopt means the read must fail.
        std::optional<ULONG> want;
    };
    // HexText holds "1a", which is 26 in hex and fails as decimal at the letter. The stored number
    // 64 comes back unchanged for both types. Negative and Spaced fail at their first character,
    // and Blob fails because binary data is not converted.
    const Case cases[] = {
        {u"NumRfd", NdisParameterInteger, 64},
        {u"numrfd", NdisParameterInteger, 64},  // names compare without case
        {u"NumRfd", NdisParameterHexInteger, 64},
        {u"NumTcb", NdisParameterInteger, 24},
        {u"HexText", NdisParameterHexInteger, 0x1a},
        {u"HexText", NdisParameterInteger, std::nullopt},
        {u"Negative", NdisParameterInteger, std::nullopt},
        {u"TooBig", NdisParameterInteger, std::nullopt},
        {u"Spaced", NdisParameterInteger, std::nullopt},
        {u"SSID", NdisParameterInteger, std::nullopt},
        {u"Blob", NdisParameterInteger, std::nullopt},
        {u"Missing", NdisParameterInteger, std::nullopt},
    };
    for (const Case& c : cases) {
        // The wide name is narrowed character by character for the trace, which is enough because
        // the names are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) + " as " +
                     std::to_string(c.type));
        EXPECT_EQ(r.integer(r.config, c.name, c.type), c.want);
    }
}

TEST(NdisConfig, StringsAreCountedWideTextValidUntilClose) {
    ConfigRig r;
    NDIS_STRING name = NDIS_STRING_CONST(u"SSID");
    NDIS_STATUS st;
    PNDIS_CONFIGURATION_PARAMETER p = nullptr;
    NdisReadConfiguration(&st, &p, r.config, &name, NdisParameterString);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(p->ParameterType, NdisParameterString);
    // Length counts bytes, so the 8 bytes of "cafe" are halved to 4 characters.
    EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2),
              u"cafe");
    // Another read does not disturb the first result.
    EXPECT_EQ(r.integer(r.config, u"NumRfd", NdisParameterInteger), 64u);
    EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, 4), u"cafe");
    NDIS_STRING number = NDIS_STRING_CONST(u"NumRfd");
    // A stored number is not turned into text. The failed read also sets p to null, so the earlier
    // result can no longer be reached through it.
    NdisReadConfiguration(&st, &p, r.config, &number, NdisParameterString);
    EXPECT_NE(st, NDIS_STATUS_SUCCESS);
}

TEST(NdisConfig, SubkeysOpenByNameAndAMissingOneFails) {
    ConfigRig r;
    NDIS_STRING ap = NDIS_STRING_CONST(u"ApConfiguration");
    NDIS_STATUS st;
    NDIS_HANDLE sub = nullptr;
    NdisOpenConfigurationKeyByName(&st, r.config, &ap, &sub);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.integer(sub, u"OpMode", NdisParameterInteger), 0u);
    // NumRfd exists in the parent key only, which shows that a subkey does not fall back to its
    // parent.
    EXPECT_EQ(r.integer(sub, u"NumRfd", NdisParameterInteger), std::nullopt);
    NdisCloseConfiguration(sub);
    NDIS_STRING missing = NDIS_STRING_CONST(u"Nothing");
    // The failed open sets sub to null, so there is no second handle to close.
    NdisOpenConfigurationKeyByName(&st, r.config, &missing, &sub);
    EXPECT_NE(st, NDIS_STATUS_SUCCESS);
}

TEST(NdisConfig, NetworkAddressIsHexDigitPairs) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> want;  // empty = read fails
    };
    // The failing rows have an odd count of 11 digits, a character that is not hex, and no digits
    // at all. The four-byte row succeeds because the read does not insist on a particular address
    // length.
    const Case cases[] = {
        {"001122AABBcc", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {"02-00-00-00-01-01", {2, 0, 0, 0, 1, 1}},
        {"02:00:00:00:01:02", {2, 0, 0, 0, 1, 2}},
        {"00112233", {0x00, 0x11, 0x22, 0x33}},  // the caller rejects the length
        {"00112233445", {}},
        {"0011223344zz", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new rig for each row keeps one row's address from reaching the next.
        ConfigRig r;
        // The value is written after the handle was opened and is still seen, because the read
        // goes to the store when it is called.
        r.host.registry().setValue(r.host.adapterKeyPath(), "NetworkAddress", Value::string(c.text));
        NDIS_STATUS st;
        void* address = nullptr;
        UINT length = 0;
        NdisReadNetworkAddress(&st, &address, &length, r.config);
        if (c.want.empty()) {
            EXPECT_NE(st, NDIS_STATUS_SUCCESS);
            continue;
        }
        ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
        auto* b = static_cast<std::uint8_t*>(address);
        EXPECT_EQ(std::vector<std::uint8_t>(b, b + length), c.want);
    }
}

TEST(NdisStrings, OverLongConversionFailsAndWritesNothingBeyondTheBuffer) {
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "sta");
    vx::PlatformThreadScope s(m);
    char area[8];
    std::memset(area, '#', sizeof area);
    // The string may use 5 of the 8 bytes, so the last three '#' marks show any write past its
    // limit.
    ANSI_STRING out{0, 5, area};
    NDIS_STRING five = NDIS_STRING_CONST(u"cafe!");
    // "cafe!" needs 6 bytes with its terminator and only 5 are allowed. The next check shows that
    // not even a shortened copy is written.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&out, &five, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(area, 8), "########");
    NDIS_STRING four = NDIS_STRING_CONST(u"cafe");
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&out, &four, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(out.Length, 4);
    // The count is given because the expected text contains a zero byte, where a plain literal
    // would end.
    EXPECT_EQ(std::string(area, 8), std::string("cafe\0###", 8));

    WCHAR wide[5];
    // The size is in bytes: 10 here, which fits "home" and its terminator exactly, while "home!"
    // would need 12.
    UNICODE_STRING w{0, sizeof wide, wide};
    ANSI_STRING text;
    RtlInitAnsiString(&text, "home!");
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&w, &text, FALSE), STATUS_BUFFER_OVERFLOW);
    RtlInitAnsiString(&text, "home");
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&w, &text, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"home\0", 5));
}

TEST(NdisRegistryKey, ValuesWrittenThroughTheDriverKeyAreReadByConfiguration) {
    ConfigRig r;
    // Only the address of this variable matters. It stands as a device identity and the test does
    // not read through it.
    int pdoToken = 0;
    auto* pdo = reinterpret_cast<DEVICE_OBJECT*>(&pdoToken);
    r.host.setDeviceObjects(pdo, nullptr, nullptr);
    HANDLE key = nullptr;
    EXPECT_NE(IoOpenDeviceRegistryKey(nullptr, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    // A countdown of 1 makes the next open fail once; the one after it succeeds.
    r.host.registryOpenFault().countdown = 1;
    EXPECT_NE(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    UNICODE_STRING ssid = NDIS_STRING_CONST(u"SSID");
    WCHAR home[] = u"home";
    // The size of 10 bytes includes the terminator, yet the read below returns just the four
    // characters. The write also replaces the "cafe" that the rig stored.
    EXPECT_EQ(ZwSetValueKey(key, &ssid, 0, REG_SZ, home, sizeof home), STATUS_SUCCESS);
    UNICODE_STRING wep = NDIS_STRING_CONST(u"WEPStatus");
    ULONG one = 1;
    EXPECT_EQ(ZwSetValueKey(key, &wep, 0, REG_DWORD, &one, 4), STATUS_SUCCESS);
    // A REG_DWORD of 2 bytes is refused, and the value read at the end is still the 1 written
    // before it.
    EXPECT_EQ(ZwSetValueKey(key, &wep, 0, REG_DWORD, &one, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    NDIS_HANDLE again;
    NDIS_STATUS st;
    // This second handle is open beside r.config, so each has to be closed on its own.
    NdisOpenConfiguration(&st, &again, r.configContext);
    NDIS_STRING name = NDIS_STRING_CONST(u"SSID");
    PNDIS_CONFIGURATION_PARAMETER p;
    NdisReadConfiguration(&st, &p, again, &name, NdisParameterString);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2),
              u"home");
    EXPECT_EQ(r.integer(again, u"WEPStatus", NdisParameterInteger), 1u);
    NdisCloseConfiguration(again);
}

TEST(NdisFiles, BareNamesFromTheFirmwareDirectoryOpenAndMap) {
    Rig r;
    // The process id keeps test runs going on at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("ndis-fw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is opened below.
        std::ofstream(dir / "KM70Uext.bin", std::ios::binary) << "abc";
    }
    r.host.setFirmwareDirectory(dir);
    struct Case {
        const char16_t* name;
        NDIS_STATUS status;
    };
    // Names with a path part and the empty name must give the same status as a file that does not
    // exist.
    const Case cases[] = {
        {u"KM70Uext.bin", NDIS_STATUS_SUCCESS},
        {u"missing.bin", NDIS_STATUS_FILE_NOT_FOUND},
        {u"../KM70Uext.bin", NDIS_STATUS_FILE_NOT_FOUND},
        {u"sub\\KM70Uext.bin", NDIS_STATUS_FILE_NOT_FOUND},
        {u"", NDIS_STATUS_FILE_NOT_FOUND},
    };
    NDIS_PHYSICAL_ADDRESS highest;
    // With all bits set, this places no upper bound on the physical address.
    highest.QuadPart = -1;
    for (const Case& c : cases) {
        NDIS_STRING name;
        RtlInitUnicodeString(&name, c.name);
        NDIS_STATUS st;
        NDIS_HANDLE file = nullptr;
        UINT length = 0;
        NdisOpenFile(&st, &file, &length, &name, highest);
        EXPECT_EQ(st, c.status);
        if (st != NDIS_STATUS_SUCCESS) continue;
        EXPECT_EQ(length, 3u);
        void* mapped = nullptr;
        NdisMapFile(&st, &mapped, file);
        ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(std::string(static_cast<char*>(mapped), 3), "abc");
        // Mapping again without an unmap is refused, so the order is open, map, unmap, close.
        NdisMapFile(&st, &mapped, file);
        EXPECT_EQ(st, NDIS_STATUS_ALREADY_MAPPED);
        NdisUnmapFile(file);
        NdisCloseFile(file);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
