// The utility's application profile: the values it keeps per user, in
// sections below its application key, HKEY_CURRENT_USER, Software,
// <company>, <application> (the section "" is the application key itself; a section
// may name several levels, "LastSetting\chip\0001\Station\", and a trailing
// backslash names the same key). Strings are UTF-16, integers 32-bit
// registry numbers.
//
// Two kinds: RegistryProfile over the Win32 registry calls (what the
// program uses), MemoryProfile for a session that keeps nothing after it
// ends (vxctl and the lab run the supplicant runners with one). Both may be
// used from several threads at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vx::utility {

class ProfileBackend {
public:
    virtual ~ProfileBackend() = default;
    // Nothing when the value is missing or of the other kind.
    virtual std::optional<std::u16string> GetString(const std::u16string& section, const std::u16string& name) = 0;
    virtual std::optional<int> GetInt(const std::u16string& section, const std::u16string& name) = 0;
    // Create the section when it is missing; false when the write failed.
    virtual bool WriteString(const std::u16string& section, const std::u16string& name,
                             const std::u16string& text) = 0;
    virtual bool WriteInt(const std::u16string& section, const std::u16string& name, int value) = 0;
    virtual bool CreateSection(const std::u16string& section) = 0;
    // False when it is missing or cannot be removed (a section with
    // sections below it stays).
    virtual bool DeleteSection(const std::u16string& section) = 0;
    virtual bool DeleteValue(const std::u16string& section, const std::u16string& name) = 0;
};

class RegistryProfile final : public ProfileBackend {
public:
    // appKey: the application key below HKEY_CURRENT_USER, e.g.
    // u"Software\\VX\\AirDesk".
    explicit RegistryProfile(std::u16string appKey);
    std::optional<std::u16string> GetString(const std::u16string& section, const std::u16string& name) override;
    std::optional<int> GetInt(const std::u16string& section, const std::u16string& name) override;
    bool WriteString(const std::u16string& section, const std::u16string& name, const std::u16string& text) override;
    bool WriteInt(const std::u16string& section, const std::u16string& name, int value) override;
    bool CreateSection(const std::u16string& section) override;
    bool DeleteSection(const std::u16string& section) override;
    bool DeleteValue(const std::u16string& section, const std::u16string& name) override;

    // The key path below HKEY_CURRENT_USER of a section.
    std::u16string keyOf(const std::u16string& section) const;

private:
    const std::u16string appKey_;
};

class MemoryProfile final : public ProfileBackend {
public:
    std::optional<std::u16string> GetString(const std::u16string& section, const std::u16string& name) override;
    std::optional<int> GetInt(const std::u16string& section, const std::u16string& name) override;
    bool WriteString(const std::u16string& section, const std::u16string& name, const std::u16string& text) override;
    bool WriteInt(const std::u16string& section, const std::u16string& name, int value) override;
    bool CreateSection(const std::u16string& section) override;
    bool DeleteSection(const std::u16string& section) override;
    bool DeleteValue(const std::u16string& section, const std::u16string& name) override;

private:
    struct Value {
        bool isInt = false;
        std::u16string text;
        int number = 0;
    };
    // Sections and names compare without regard to letter case.
    static std::u16string fold(const std::u16string& s);
    std::mutex lock_;
    std::set<std::u16string> sections_;
    std::map<std::pair<std::u16string, std::u16string>, Value> values_;
};

}  // namespace vx::utility
