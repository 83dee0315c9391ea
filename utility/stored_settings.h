// A small stand-in of the utility's settings store: the stored station
// values the forced re-association reads ("SSID", "AuthenticationMode",
// "WEPStatus"), filled by whoever starts a runner (vxctl, the lab), and the
// set-and-store wrappers it calls. Values are text, as in the store; the
// SSID is kept as its bytes. Safe to share between threads.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/vxwlan/vxwlan.h"

namespace vx::utility {

class StoredSettings {
public:
    void store(const std::string& name, const std::string& value);
    // The stored text, or `fallback` when there is none.
    std::string ReadStoredString(const std::string& name, const std::string& fallback = "") const;
    // The stored text as a decimal number, or `fallback`.
    int ReadStoredTextAsInt(const std::string& name, int fallback = 0) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
};

// Set on the adapter, and store only when the set succeeded. 0 on success.
int SetAuthenticationModeAndStore(vxwlan::WlanAdapter& rec, StoredSettings& s, int mode);
int SetWepStatusAndStore(vxwlan::WlanAdapter& rec, StoredSettings& s, int status);
int SetSsidAndStore(vxwlan::WlanAdapter& rec, StoredSettings& s, const std::string& ssid, int length);

}  // namespace vx::utility
