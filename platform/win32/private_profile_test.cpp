// Private-profile reads: encodings, case-insensitive names, values cut at the
// buffer, signed integers, defaults, and the name lists.
#include "platform/win32/private_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/utf16_text.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::win32 {
namespace {

// Writes small profile files into the fixture's directory and reads them back through the public
// calls. file builds the UTF-16 path those calls take, and read wraps the string call, checks its
// terminator and returns the text. The default "DEF" differs from the values in the files, so a
// test can tell a missing key from one that is present but empty.
class PrivateProfileTest : public ::testing::Test {
protected:
    std::u16string file(const char* name) { return utf8ToUtf16((dir_.path() / name).string()); }
    static std::u16string read(const std::u16string& f, const char16_t* section, const char16_t* key,
                               const char16_t* fallback = u"DEF", DWORD size = 256) {
        // Filled with '#' so that a terminator the call failed to write would be noticed at
        // position n.
        std::u16string out(size, u'#');
        const DWORD n = GetPrivateProfileStringW(section, key, fallback, out.data(), size, f.c_str());
        EXPECT_EQ(out[n], 0);
        return out.substr(0, n);
    }
    test::TempDir dir_;
};

TEST_F(PrivateProfileTest, ReadsUtf16FilesWithCaseInsensitiveNames) {
    const std::u16string f = file("VXMLu.INI");
    test::writeUtf16File(dir_.path() / "VXMLu.INI",
                         u"; comment\r\n[LANGUAGES]\r\nLanguage_1_Section = English \r\n"
                         u"[Deutsch]\r\nMP_Dialog_Title=\"  Konsole \u00fc\u65e5 \"\r\n"
                         u"Empty=\r\nPercent=100% %s\r\nMP_Dialog_Title=second\r\n[deutsch]\r\nOnly=later\r\n");
    EXPECT_EQ(read(f, u"languages", u"LANGUAGE_1_SECTION"), u"English");
    // Quotes keep the blanks inside; the first of two equal keys counts.
    EXPECT_EQ(read(f, u"DEUTSCH", u"mp_dialog_title"), u"  Konsole \u00fc\u65e5 ");
    // The key is present, so its empty value is returned and not "DEF".
    EXPECT_EQ(read(f, u"Deutsch", u"Empty"), u"");
    EXPECT_EQ(read(f, u"Deutsch", u"Percent"), u"100% %s");
    // The first of two equal sections counts; the second is not merged in.
    EXPECT_EQ(read(f, u"Deutsch", u"Only"), u"DEF");
    EXPECT_EQ(read(f, u"Deutsch", u"Missing", u"English text  "), u"English text");
    // A null default counts as an empty text.
    EXPECT_EQ(read(f, u"Nowhere", u"Key", nullptr), u"");
    EXPECT_EQ(read(file("absent.ini"), u"LANGUAGES", u"Language_1_Section", u""), u"");
    // Cut at the buffer: size - 1 characters and the zero.
    EXPECT_EQ(read(f, u"Deutsch", u"Percent", u"", 4), u"100");
}

TEST_F(PrivateProfileTest, ReadsOtherEncodingsAndBackslashPaths) {
    const std::string utf8 = "\xEF\xBB\xBF[A]\nk=caf\xC3\xA9\n";
    std::ofstream(dir_.path() / "u8.ini", std::ios::binary) << utf8;
    // There is no mark here, so the single byte E9 stands for the character of that number; in the
    // file above the same character takes the two bytes C3 A9.
    std::ofstream(dir_.path() / "ansi.ini", std::ios::binary) << "[A]\r\nk=caf\xE9\r\n";
    EXPECT_EQ(read(file("u8.ini"), u"A", u"k"), u"caf\u00e9");
    std::u16string backslashed = file("ansi.ini");
    for (auto& c : backslashed)
        if (c == u'/') c = u'\\';
    EXPECT_EQ(read(backslashed, u"a", u"K"), u"caf\u00e9");
}

TEST_F(PrivateProfileTest, IntegersAreSignedDecimal) {
    test::writeUtf16File(dir_.path() / "s.ini",
                         u"[MAIN_INFO]\r\nMin=-105\r\nMax= 40ms\r\nWord=abc\r\nPlus=+7\r\nEmpty=\r\n");
    // The default passed below is 1000, which tells a missing key from Word and Empty: those are
    // present but hold no number and give 0.
    const std::u16string f = file("s.ini");
    struct Case {
        const char16_t* key;
        int expected;
    } cases[] = {{u"min", -105}, {u"Max", 40}, {u"Word", 0}, {u"Plus", 7}, {u"Empty", 0}, {u"Missing", 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(u"main_info", c.key, 1000, f.c_str())), c.expected)
            << utf16ToUtf8(c.key);
    // A negative default has to survive the way through the unsigned return type.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(u"MAIN_INFO", u"Missing", -40, file("none.ini").c_str())),
              -40);
}

TEST_F(PrivateProfileTest, NullNamesListSectionsAndKeys) {
    test::writeUtf16File(dir_.path() / "l.ini", u"[One]\r\na=1\r\nbb=2\r\n[Two]\r\n");
    const std::u16string f = file("l.ini");
    WCHAR out[32];
    DWORD n = GetPrivateProfileStringW(nullptr, nullptr, u"", out, 32, f.c_str());
    // The length is given explicitly because the list contains zeros: 3 + 1 + 3 + 1 = 8
    // characters, with the closing zero at position 8 not counted.
    EXPECT_EQ(std::u16string(out, n), std::u16string(u"One\0Two\0", 8));
    EXPECT_EQ(out[n], 0);
    n = GetPrivateProfileStringW(u"one", nullptr, u"", out, 32, f.c_str());
    EXPECT_EQ(std::u16string(out, n), std::u16string(u"a\0bb\0", 5));
    // The first name and its zero take two places of the four, and the last two are needed for the
    // closing zeros, so nothing of "bb" fits.
    n = GetPrivateProfileStringW(u"one", nullptr, u"", out, 4, f.c_str());
    EXPECT_EQ(n, 2u);  // cut short: size - 2
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
}

}  // namespace
}  // namespace vx::win32
