// Hex text, character and registry helpers.
#include "utility/hex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/utf16_text.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::utility {
namespace {

// Checks the helpers for hex, bits, bracket numbers, characters and the registry, largely with
// tables of inputs and expected results. This function runs ParseHexBytes on a buffer two bytes
// longer than the maximum it passes, checks that the extra bytes keep their 0xEE, and returns the
// rest. The registry test works on a registry directory that its fixture sets up and drops again.
// It also sets the shared adapter class key path, which it clears at its end.
std::vector<std::uint8_t> parse(const char* text, std::size_t maximum) {
    std::vector<std::uint8_t> out(maximum + 2, 0xEE);  // two guard bytes
    ParseHexBytes(text, out.data(), maximum);
    EXPECT_EQ(out[maximum], 0xEE) << text;
    EXPECT_EQ(out[maximum + 1], 0xEE) << text;
    out.resize(maximum);
    return out;
}

// The buffer starts as 0xEE, so the zeros in the expected bytes also prove that ParseHexBytes
// clears what it does not fill.
TEST(HexText, ParseHexBytes) {
    using V = std::vector<std::uint8_t>;
    struct Case {
        const char* text;
        std::size_t maximum;
        V expected;
    } cases[] = {
        {"1 2 3", 2, V{0x01, 0x02}},              // stops at the 3
        {"AB:CD", 4, V{0xAB, 0, 0, 0}},           // any other character ends it
        {"0102", 2, V{0x01, 0x02}},               // every second digit closes a byte
        {"123", 3, V{0x12, 0x03, 0}},             // a lone digit closed by the end
        {"1\t2  ab", 3, V{0x01, 0x02, 0xAB}},
        {"1:", 2, V{0, 0}},                       // a pending digit is dropped
        {"", 2, V{0, 0}},
        {"01 02 03 04 05 06 07", 5, V{1, 2, 3, 4, 5}},
        {"FFFFFF", 2, V{0xFF, 0xFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text, c.maximum), c.expected) << c.text;
}

TEST(HexText, BytesToTextAndBack) {
    char out[16];
    const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    BytesToHexText(bytes, out, 2, 1);
    EXPECT_STREQ(out, "0A FF");
    BytesToHexText(bytes, out, 3, 0);
    EXPECT_STREQ(out, "0AFF00");
    // The buffer still holds "0AFF00" here, so the empty text shows that a count of 0 writes the
    // closing zero.
    BytesToSpacedHex(bytes, out, 0);
    EXPECT_STREQ(out, "");
    ByteToHex(0xC3, out);
    EXPECT_STREQ(out, "C3");

    // The row " 1" shows that a blank is an error here, while ParseHexBytes takes it as a
    // separator.
    struct {
        const char* text;
        int value;
    } ints[] = {{"1g", -1}, {"", 0}, {"ff", 255}, {"7FFFFFFF", 0x7FFFFFFF}, {" 1", -1}, {"30", 0x30}};
    for (const auto& c : ints) EXPECT_EQ(HexTextToInt(c.text), c.value) << c.text;
    EXPECT_EQ(IsHexDigit('f') && IsHexDigit('A') && IsHexDigit('9'), 1);
    // 'g' and ':' stand directly after 'f' and '9' in ASCII, so they test the upper ends of the
    // ranges.
    EXPECT_EQ(IsHexDigit('g') || IsHexDigit(' ') || IsHexDigit(':'), 0);
}

TEST(HexText, BitsAndBracketNumbers) {
    char out[20];
    BitsToText(0b101, 3, out);
    EXPECT_STREQ(out, "101");
    // The widest n, with just the first and last bits set, so a shift off by one would show at
    // either end.
    BitsToText(0x8001, 16, out);
    EXPECT_STREQ(out, "1000000000000001");
    // The values just outside 1 to 16, and a negative one. The buffer holds text from the call
    // before, so the empty result must have been written.
    for (int n : {0, 17, -1}) {
        BitsToText(1, n, out);
        EXPECT_STREQ(out, "");
    }
    struct {
        const char* text;
        const char* expected;
    } brackets[] = {{"Adapter [12]", "0012"}, {"x[123456]", "3456"}, {"none", "0000"},
                    {"[a7]", "0007"},         {"]", "0000"},         {"[1] [22]", "0001"}};
    // The rows cover more than four digits (the last four stay), a letter that ends the walk, a
    // missing bracket, nothing before it, and two brackets, where the first counts.
    for (const auto& c : brackets) {
        ReadBracketNumber(c.text, out);
        EXPECT_STREQ(out, c.expected) << c.text;
    }
}

TEST(HexText, CharacterCopiesWidenAndNarrowByteForByte) {
    WCHAR wide[8];
    // Bytes above 7F would turn into units such as FFE9 if they were widened with their sign.
    CopyAnsiToWide("a\xE9\xFF", wide, 8);
    EXPECT_EQ(std::u16string(wide), u"a\u00e9\u00ff");
    CopyAnsiToWide("abcdefghij", wide, 4);  // cut at the buffer
    EXPECT_EQ(std::u16string(wide), u"abc");
    char narrow[8];
    // U+0141 does not fit in a byte. Its low byte 41 is 'A', so narrowing cannot be undone for
    // such units.
    CopyWideToAnsi(u"a\u00e9\u0141", narrow, 8);
    EXPECT_EQ(std::string(narrow), "a\xE9\x41");  // the low byte of each unit
    CopyWideToAnsi(u"abcdefghij", narrow, 3);
    EXPECT_STREQ(narrow, "ab");
}

class HklmTest : public ::testing::Test {
protected:
    // The directory is a member, so it still exists when TearDown detaches the registry from it.
    void SetUp() override { win32::SetRegistryDirectory(dir_.path()); }
    void TearDown() override {
        win32::ClearDeniedRegistryAccess();
        win32::SetRegistryDirectory({});
    }
    win32::test::TempDir dir_;
};

TEST_F(HklmTest, ReadAndWriteValuesOfAnAdapterClassKey) {
    const auto keys = win32::WriteLabAdapterClassKeys({{"sta", "/tmp/sta.sock", "02:00:00:00:00:01"}});
    const std::u16string path = AdapterClassKeyFor(win32::utf8ToUtf16(keys[0]), false);
    WCHAR data[256];
    DWORD size = sizeof data;
    ASSERT_EQ(ReadHklmValue(path.c_str(), u"MatchingDeviceId", reinterpret_cast<std::uint8_t*>(data), &size), 0);
    EXPECT_EQ(std::u16string(data), u"usb\\vid_ffff&pid_7100");
    // The text has 21 characters. The size comes back in bytes with the zero counted: 44.
    EXPECT_EQ(size, 2u * (21 + 1));
    // The read above left 44 in size, so it is set back to the whole buffer before it is passed in
    // again.
    size = sizeof data;
    EXPECT_EQ(ReadHklmValue(path.c_str(), u"Missing", reinterpret_cast<std::uint8_t*>(data), &size), -1);
    EXPECT_EQ(ReadHklmValue(u"SYSTEM\\Nowhere", u"X", reinterpret_cast<std::uint8_t*>(data), &size), -1);

    ASSERT_EQ(WriteHklmValue(path.c_str(), u"BusNumber", u"-12"), 0);
    AdapterClassKeyPath = path;
    // Neither expected result is 99, so each check proves that the call wrote the number.
    int number = 99;
    EXPECT_EQ(ReadAdapterRegInt(u"BusNumber", &number), 1);
    EXPECT_EQ(number, -12);
    EXPECT_EQ(ReadAdapterRegInt(u"Missing", &number), 0);
    EXPECT_EQ(number, 0);
    char text[64] = "stale";
    EXPECT_EQ(ReadAdapterRegString(u"NetworkAddress", text, sizeof text), 1);
    EXPECT_STREQ(text, "020000000001");
    EXPECT_EQ(ReadAdapterRegString(u"Missing", text, sizeof text), 0);
    EXPECT_STREQ(text, "");

    // A key the user may read but not change: reading works, writing is -1.
    win32::DenyRegistryAccess("HKEY_LOCAL_MACHINE\\" + win32::utf16ToUtf8(path), KEY_SET_VALUE);
    // Writing opens the key with full access, which includes the denied right, so the open itself
    // fails. Reading asks for KEY_READ, which does not include it, and the -12 below shows the
    // value is unchanged.
    EXPECT_EQ(WriteHklmValue(path.c_str(), u"BusNumber", u"1"), -1);
    EXPECT_EQ(ReadAdapterRegInt(u"BusNumber", &number), 1);
    EXPECT_EQ(number, -12);
    // The path is a global that would otherwise carry over into later tests.
    AdapterClassKeyPath.clear();
}

}  // namespace
}  // namespace vx::utility
