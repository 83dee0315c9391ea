// The language table (see language_table.h), read through the private-profile
// calls.
#include "utility/language_table.h"

#include <cstdio>
#include <vector>

#include "platform/win32/private_profile.h"
#include "platform/win32/utf16_text.h"

namespace vx::utility {

// Looks up the utility's texts in a private-profile file. Load reads the section names from the
// index section, selects language 1 and so fills the display names; GetText then reads one key
// from the selected section, with the caller's text as the fallback. The language count gates
// everything: while it is 0, GetText returns the English text without touching the file and no
// language can be selected.
CLanguageTable AppLanguageTable;

namespace {

constexpr DWORD kSectionChars = 400;
constexpr DWORD kDescriptionChars = 1024;
constexpr DWORD kTextChars = 4096;

std::u16string numbered(const char* format, int n) {
    char key[64];
    std::snprintf(key, sizeof key, format, n);
    return win32::utf8ToUtf16(key);
}

std::u16string readProfile(const std::u16string& section, const std::u16string& key,
                           const std::u16string& fallback, DWORD chars, const std::u16string& file) {
    // The profile call returns the length without the terminator and cuts longer values to chars -
    // 1, so kTextChars = 4096 yields at most 4095 characters.
    std::vector<WCHAR> buffer(chars);
    const DWORD n =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(), chars, file.c_str());
    return std::u16string(buffer.data(), n);
}

}  // namespace

int CLanguageTable::Load(const std::u16string& filePath, const std::u16string& indexSection) {
    filePath_ = filePath;
    indexSection_ = indexSection;
    return ReadSections();
}

int CLanguageTable::ReadSections() {
    sectionList_.clear();
    currentLanguage_ = -1;
    int n = 1;
    for (;; ++n) {
        std::u16string section =
            readProfile(indexSection_, numbered("Language_%d_Section", n), u"", kSectionChars, filePath_);
        // A missing key and an empty value both end the index. With sections 1, 2 and 4 the loop
        // breaks at n = 3, the count becomes 2 and section 4 is never reached.
        if (section.empty()) break;
        sectionList_.push_back(std::move(section));
    }
    languageCount_ = n - 1;
    if (languageCount_ == 0) return 0;
    // Needs languageCount_ and sectionList_ already set, since SelectLanguage checks its argument
    // against the count and indexes the list.
    SelectLanguage(1);
    return 1;
}

int CLanguageTable::SelectLanguage(int n) {
    if (n < 1 || n > languageCount_) return 0;
    currentLanguage_ = n;
    currentSection_ = sectionList_[static_cast<std::size_t>(n - 1)];
    ReadDescriptions();
    return 1;
}

// Runs at every selection, so names edited in the file show after the next switch. A language
// without a description key gets its section name.
void CLanguageTable::ReadDescriptions() {
    descriptionList_.clear();
    for (int n = 1; n <= languageCount_; ++n)
        descriptionList_.push_back(readProfile(indexSection_, numbered("Language_%d_Description", n),
                                               sectionList_[static_cast<std::size_t>(n - 1)], kDescriptionChars,
                                               filePath_));
}

std::u16string CLanguageTable::GetText(const std::u16string& key, const std::u16string& english) const {
    if (languageCount_ == 0) return english;
    return readProfile(currentSection_, key, english, kTextChars, filePath_);
}

}  // namespace vx::utility
