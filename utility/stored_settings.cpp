// The stored-settings stand-in and its set-and-store wrappers.
#include "utility/stored_settings.h"

#include <charconv>

namespace vx::utility {

// Keeps text values in one map behind one mutex, and lets the wrappers below add to it after the
// adapter has agreed. A wrapper calls the adapter first, without holding the lock, and stores only
// on 0.
void StoredSettings::store(const std::string& name, const std::string& value) {
    std::lock_guard g(lock_);
    values_[name] = value;
}

std::string StoredSettings::ReadStoredString(const std::string& name, const std::string& fallback) const {
    std::lock_guard g(lock_);
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

int StoredSettings::ReadStoredTextAsInt(const std::string& name, int fallback) const {
    // This is a copy made under the lock, so the pointers given to from_chars stay valid while
    // another thread writes.
    const std::string t = ReadStoredString(name);
    int v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be a number in range: "-30" gives -30, while "12abc", " 12" and "+5"
    // give the fallback.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return fallback;
    return v;
}

int SetAuthenticationModeAndStore(vxwlan::WlanAdapter& rec, StoredSettings& s, int mode) {
    const int r = vxwlan::SetWL_AuthenticationMode(rec, mode);
    if (r == 0) s.store("AuthenticationMode", std::to_string(mode));
    return r;
}

int SetWepStatusAndStore(vxwlan::WlanAdapter& rec, StoredSettings& s, int status) {
    const int r = vxwlan::SetWL_WEPStatus(rec, status);
    if (r == 0) s.store("WEPStatus", std::to_string(status));
    return r;
}

int SetSsidAndStore(vxwlan::WlanAdapter& rec, StoredSettings& s, const std::string& ssid, int length) {
    // A length beyond the string would make the adapter read past its end, so it is refused before
    // anything is sent.
    if (length < 0 || static_cast<std::size_t>(length) > ssid.size()) return -1;
    const int r = vxwlan::SetWL_SSID(rec, reinterpret_cast<const std::uint8_t*>(ssid.data()), length);
    if (r == 0) s.store("SSID", ssid.substr(0, static_cast<std::size_t>(length)));
    return r;
}

}  // namespace vx::utility
