// The language table: no languages, one, two (with a gap in the index),
// selection limits, missing keys, and the language file the release ships.
#include "utility/language_table.h"

#include <gtest/gtest.h>

#include "platform/win32/utf16_text.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::utility {
namespace {

// Runs CLanguageTable against real INI files. The fixture gives each test its own directory and
// table; write puts a text into VXMLu.INI there and returns the path for Load. The last test reads
// the file in the source tree instead and, through family, counts the entries of each numbered
// list in both languages.
class LanguageTableTest : public ::testing::Test {
protected:
    // Each call uses the same file name, so a test works with one language file at a time.
    std::u16string write(std::u16string_view text) {
        win32::test::writeUtf16File(dir_.path() / "VXMLu.INI", text);
        return win32::utf8ToUtf16((dir_.path() / "VXMLu.INI").string());
    }
    win32::test::TempDir dir_;
    CLanguageTable table_;
};

TEST_F(LanguageTableTest, NoLanguagesGiveTheEnglishTexts) {
    // Both paths are built before the first pass, so VXMLu.INI already exists while absent.INI is
    // tested; the different name keeps the missing-file case valid. The second file has an
    // [English] section with a title, but its index entry is empty, so that title must not be
    // found.
    for (std::u16string file : {win32::utf8ToUtf16((dir_.path() / "absent.INI").string()),
                                write(u"[LANGUAGES]\r\nLanguage_1_Section=\r\n[English]\r\nMP_Dialog_Title=X\r\n")}) {
        EXPECT_EQ(table_.Load(file, u"LANGUAGES"), 0);
        EXPECT_EQ(table_.GetLanguageCount(), 0);
        EXPECT_EQ(table_.GetCurrentLanguage(), -1);
        EXPECT_EQ(table_.GetText(u"MP_Dialog_Title", u"AirDesk Console Plus"), u"AirDesk Console Plus");
        // With a count of 0 even language 1 is out of range.
        EXPECT_EQ(table_.SelectLanguage(1), 0);
    }
}

TEST_F(LanguageTableTest, OneLanguageWithAMissingKeyAndAnEmptyText) {
    // Covers three kinds of lookup: a key with text, a key with nothing after the equals sign, and
    // a key that is absent (MP_Network_Adapter).
    const std::u16string file =
        write(u"[LANGUAGES]\r\nLanguage_1_Section=English\r\n"
              u"[English]\r\nMP_Dialog_Title=Console\r\nMP_STA_SSID_any=\r\nPercent=100% of %s\r\n");
    EXPECT_EQ(table_.Load(file, u"LANGUAGES"), 1);
    EXPECT_EQ(table_.GetCurrentLanguage(), 1);
    EXPECT_EQ(table_.GetText(u"MP_Dialog_Title", u"AirDesk Console Plus"), u"Console");
    EXPECT_EQ(table_.GetText(u"MP_Network_Adapter", u"Network Adapter:"), u"Network Adapter:");
    EXPECT_EQ(table_.GetText(u"MP_STA_SSID_any", u"<any>"), u"");  // empty stays empty
    // Percent signs pass through unchanged: GetText does no formatting, so a caller can use the
    // result as a format of its own.
    EXPECT_EQ(table_.GetText(u"Percent", u""), u"100% of %s");
    // No description: the section name is shown.
    EXPECT_EQ(table_.GetDescriptionList(), std::vector<std::u16string>{u"English"});
}

TEST_F(LanguageTableTest, TwoLanguagesSwitchAndTheIndexStopsAtItsFirstGap) {
    // Language_3_Section is left out on purpose. The scan stops at 3, so the count is 2 although
    // Language_4_Section exists.
    const std::u16string file = write(
        u"[LANGUAGES]\r\nLanguage_1_Section=English\r\nLanguage_1_Description=English (US)\r\n"
        u"Language_2_Section=Deutsch\r\nLanguage_2_Description=Deutsch\r\nLanguage_4_Section=Never\r\n"
        u"[English]\r\nBS_U_Language=Language:\r\n[Deutsch]\r\nBS_U_Language=Sprache:\r\n");
    ASSERT_EQ(table_.Load(file, u"LANGUAGES"), 1);
    EXPECT_EQ(table_.GetLanguageCount(), 2);
    EXPECT_EQ(table_.GetDescriptionList(), (std::vector<std::u16string>{u"English (US)", u"Deutsch"}));
    EXPECT_EQ(table_.GetText(u"BS_U_Language", u"?"), u"Language:");
    EXPECT_EQ(table_.SelectLanguage(2), 1);
    EXPECT_EQ(table_.GetText(u"BS_U_Language", u"?"), u"Sprache:");
    // A key missing from the second language falls back to the text of the call, not to the text
    // of language 1.
    EXPECT_EQ(table_.GetText(u"BS_U_Sub_Title", u"User Interface"), u"User Interface");
    // 0 and 3 lie just outside 1..2. After each refusal both the number and the looked-up text
    // must still be those of language 2.
    for (int outside : {0, 3, -1}) {
        EXPECT_EQ(table_.SelectLanguage(outside), 0);
        EXPECT_EQ(table_.GetCurrentLanguage(), 2);
        EXPECT_EQ(table_.GetText(u"BS_U_Language", u"?"), u"Sprache:");
    }
}

TEST_F(LanguageTableTest, TextsAreCutAt4095Characters) {
    // 5000 characters exceed the 4096-character buffer, whose last place goes to the terminator,
    // so 4095 remain.
    const std::u16string text(5000, u'a');
    ASSERT_EQ(table_.Load(write(u"[LANGUAGES]\r\nLanguage_1_Section=E\r\n[E]\r\nLong=" + text + u"\r\n"),
                          u"LANGUAGES"),
              1);
    EXPECT_EQ(table_.GetText(u"Long", u""), text.substr(0, 4095));
}

// Reads a numbered list family as the dialogs do: from `first` up to the
// first empty text.
std::vector<std::u16string> family(const CLanguageTable& t, const char* format, int first) {
    std::vector<std::u16string> entries;
    for (int n = first;; ++n) {
        char key[64];
        std::snprintf(key, sizeof key, format, n);
        // The empty fallback makes a missing key look like an empty text, so either one ends the
        // list.
        std::u16string text = t.GetText(win32::utf8ToUtf16(key), u"");
        if (text.empty()) break;
        entries.push_back(std::move(text));
    }
    return entries;
}

// Guards the resource file against translation gaps: a list entry missing in one language shortens
// that family and fails the count.
TEST(ShippedLanguageFile, TwoLanguagesWithEveryListFilled) {
    CLanguageTable t;
    ASSERT_EQ(t.Load(win32::utf8ToUtf16(VX_SOURCE_DIR "/utility/resources/VXMLu.INI"), u"LANGUAGES"), 1);
    ASSERT_EQ(t.GetLanguageCount(), 2);
    struct Family {
        const char* format;
        // Some families are numbered from 0 and others from 1; a wrong start would find an empty
        // first text or skip an entry.
        int first;
        std::size_t count;
    } families[] = {
        {"BS_G_Network_Type_Value_%d", 1, 3},   {"BS_G_WirelessMode_Value_%d", 1, 2},
        {"BS_G_Authentication_Value_%d", 1, 7}, {"BS_G_Encrypt_ValueM2_%d", 1, 4},
        {"BS_G_Encrypt_Value_%d", 1, 2},        {"AP_BS_WirelessMode_%d", 0, 5},
        {"AP_BS_TxPower%d", 0, 4},              {"AP_BS_WEP_%d", 0, 2},
        {"AP_BS_Authentication_Value_%d", 1, 2}, {"AP_BS_Preamble_%d", 0, 3},
        {"AP_MAC_Filter_Type_%d", 0, 3},
    };
    std::u16string english;
    // Language 1 has to come first, because its title is kept for the comparison after the loop.
    for (int language : {1, 2}) {
        ASSERT_EQ(t.SelectLanguage(language), 1);
        for (const Family& f : families) EXPECT_EQ(family(t, f.format, f.first).size(), f.count) << f.format;
        // Every region name has a region code in hexadecimal digits.
        const auto names = family(t, "AS_Country_Name_%d", 1);
        const auto codes = family(t, "AS_Country_Region_Code_%d", 1);
        EXPECT_FALSE(names.empty());
        // Names and codes are paired by number, so a missing code would leave a region without
        // one. Both lists stop at their first gap, which makes equal sizes a check on gaps too.
        EXPECT_EQ(names.size(), codes.size());
        for (const auto& code : codes)
            EXPECT_EQ(code.find_first_not_of(u"0123456789ABCDEFabcdef"), std::u16string::npos);
        // The question mark is a fallback that no real title uses; getting it back would mean the
        // key is missing.
        const std::u16string title = t.GetText(u"MP_Dialog_Title", u"?");
        EXPECT_NE(title, u"?");
        if (language == 1) english = title;
    }
    EXPECT_EQ(english, u"AirDesk Console Plus");
    // The loop leaves language 2 selected, so this lookup reads the German title.
    EXPECT_NE(t.GetText(u"MP_Dialog_Title", u"?"), english);  // the switch shows
    EXPECT_EQ(t.GetDescriptionList(), (std::vector<std::u16string>{u"English", u"Deutsch"}));
}

}  // namespace
}  // namespace vx::utility
