// The language table: every text the utility shows is looked up by key in
// the language file, with the English text of the call site as the
// fallback. The file's index section names one section per language
// ("Language_<n>_Section") and its display name ("Language_<n>_Description");
// each language's section holds "key=text" lines. Nothing is cached: every
// lookup reads the file again, so an edited file is seen at once.
#pragma once

#include <string>
#include <vector>

namespace vx::utility {

class CLanguageTable {
public:
    CLanguageTable() = default;
    virtual ~CLanguageTable() = default;

    // Stores the file and the index section's name and reads the sections;
    // nonzero when at least one language was found (language 1 is selected).
    int Load(const std::u16string& filePath, const std::u16string& indexSection);
    // 1 when n is in 1..count (the language and the description list change),
    // else 0 and nothing changes.
    int SelectLanguage(int n);
    // The key's text in the current language, or the English text when there
    // is no language or the section lacks the key. Texts are at most 4095
    // characters; an empty text in the file stays empty.
    std::u16string GetText(const std::u16string& key, const std::u16string& english) const;

    int GetCurrentLanguage() const { return currentLanguage_; }
    int GetLanguageCount() const { return languageCount_; }
    // The languages' display names; item i is language i + 1.
    const std::vector<std::u16string>& GetDescriptionList() const { return descriptionList_; }

private:
    int ReadSections();
    void ReadDescriptions();

    std::vector<std::u16string> sectionList_;
    std::vector<std::u16string> descriptionList_;
    int currentLanguage_ = -1;
    int languageCount_ = 0;
    std::u16string filePath_;
    std::u16string indexSection_;
    std::u16string currentSection_;
};

// The one table of the utility.
extern CLanguageTable AppLanguageTable;

}  // namespace vx::utility
