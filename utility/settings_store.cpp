// The settings store, its readers and writers, and the set-and-store
// wrappers over VXWLAN.
#include "utility/settings_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/win_codepage.h"
#include "utility/hex_text.h"
#include "utility/stored_secrets.h"

namespace vx::utility {

namespace {

// Keeps the last used adapter settings, one section per chip, adapter instance and operation mode.
// The wrappers follow one path: call the VXWLAN setter, stop with -1 if it refuses, then write the
// value as text so that it can be read back later. SelectAdapter decides which sections are used
// and CurrentOperationMode which of the two modes most wrappers write to. Values with secret names
// are protected on writing and unprotected on reading inside the store, so callers handle plain
// text. WEP keys also travel the other way, from the store to the driver.
std::u16string decimal(int v) {
    const std::string t = std::to_string(v);
    return std::u16string(t.begin(), t.end());
}

// Write `value` as decimal text under `name` when the setter returned 0.
int storeOnSuccess(int result, AdapterSettingsStore& s, std::u16string_view name, int value) {
    // A refused value never reaches the store, so what is stored is what the driver last accepted.
    // The result reports the driver call only; the outcome of the write is not passed on.
    if (result != 0) return -1;
    s.WriteStoredString(s.CurrentOperationMode, name, decimal(value));
    return 0;
}

}  // namespace

std::string StoreTextToAnsi(std::u16string_view text) { return vx::win32::WideToAnsi(std::u16string(text)); }

std::u16string AnsiToStoreText(std::string_view bytes) { return vx::win32::AnsiToWide(std::string(bytes)); }

std::u16string SpacedHexText(const std::uint8_t* bytes, std::size_t count) {
    // Three characters per byte, two digits and a space, plus the terminator: 6 address bytes need
    // 19.
    std::vector<char> text(3 * count + 1);
    BytesToSpacedHex(bytes, text.data(), count);
    return AnsiToStoreText(text.data());
}

void ParseStoredHex(std::string_view text, std::uint8_t* out, std::size_t maximum) {
    // The parser takes a C string, so the view is copied to gain a terminator. Text after an
    // embedded zero is dropped; without one, find returns npos and the whole view is kept.
    const std::string zeroTerminated(text.substr(0, text.find('\0')));
    ParseHexBytes(zeroTerminated.c_str(), out, maximum);
}

// ---- the store ----------------------------------------------------------------------

AdapterSettingsStore::AdapterSettingsStore() : profile_(std::make_shared<MemoryProfile>()) {}

// Selects the adapter at once, so the first read already has a complete section name.
AdapterSettingsStore::AdapterSettingsStore(std::shared_ptr<ProfileBackend> profile, std::u16string chip,
                                           std::string instanceKey)
    : profile_(std::move(profile)) {
    SelectAdapter(std::move(chip), std::move(instanceKey));
}

void AdapterSettingsStore::SelectAdapter(std::u16string chip, std::string instanceKey) {
    // The limit counts bytes of the narrow key and applies before the conversion to wide text.
    if (instanceKey.size() > 512) instanceKey.resize(512);
    // Chip and instance change together under the lock, so SectionOf cannot combine the chip of
    // one adapter with the instance of another.
    std::lock_guard g(lock_);
    chip_ = std::move(chip);
    instance_ = AnsiToStoreText(instanceKey);
}

// Builds for example "LastSetting\VX7100\<instance>\Station\". Any other mode gives an empty
// string, which the readers and writers take as a refusal. The result is a copy, so the profile is
// accessed after the lock is released.
std::u16string AdapterSettingsStore::SectionOf(int mode) const {
    if (mode != kStationMode && mode != kAccessPointMode) return {};
    std::lock_guard g(lock_);
    return u"LastSetting\\" + chip_ + u"\\" + instance_ + u"\\" + (mode == kStationMode ? u"Station\\" : u"AccessPoint\\");
}

// An unknown mode, a missing value and a stored empty text all come back as an empty string.
std::u16string AdapterSettingsStore::ReadStoredString(int mode, std::u16string_view name) const {
    const std::u16string section = SectionOf(mode);
    if (section.empty()) return {};
    auto text = profile_->GetString(section, std::u16string(name));
    if (!text) return {};
    return IsSecretValueName(name) ? UnprotectStoredSecret(*text) : *text;
}

// Reads the numbers that the wrappers store as decimal text. Parsing skips leading blanks, takes
// one sign and stops at the first non-digit: " -12x" gives -12 and "abc" gives 0. A missing or
// empty value gives -1, which a stored "-1" gives as well.
int AdapterSettingsStore::ReadStoredTextAsInt(int mode, std::u16string_view name) const {
    const std::u16string t = ReadStoredString(mode, name);
    if (t.empty()) return -1;
    std::size_t i = 0;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
    long long v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i] - u'0');
        // Clamping after each digit keeps v within range however long the text is: "9999999999"
        // ends as 2147483647.
        if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
    }
    return static_cast<int>(negative ? -v : v);
}

int AdapterSettingsStore::WriteStoredString(int mode, std::u16string_view name, std::u16string_view text) {
    const std::u16string section = SectionOf(mode);
    if (section.empty()) return -1;
    std::u16string value(text);
    if (IsSecretValueName(name)) {
        auto protectedText = ProtectStoredSecret(value);
        std::fill(value.begin(), value.end(), u'\0');
        // When protection fails nothing is written, so a secret is never stored as plain text and
        // the previous value stays.
        if (!protectedText) return -1;
        value = std::move(*protectedText);
    }
    return profile_->WriteString(section, std::u16string(name), value) ? 0 : -1;
}

// Goes through the profile's integer calls, not the decimal text of ReadStoredTextAsInt; a value
// should be read by the counterpart of the call that wrote it. An unknown mode or a missing value
// gives -1.
int AdapterSettingsStore::ReadStoredInt(int mode, std::u16string_view name) const {
    const std::u16string section = SectionOf(mode);
    if (section.empty()) return -1;
    return profile_->GetInt(section, std::u16string(name)).value_or(-1);
}

int AdapterSettingsStore::WriteStoredInt(int mode, std::u16string_view name, int value) {
    const std::u16string section = SectionOf(mode);
    if (section.empty()) return -1;
    return profile_->WriteInt(section, std::u16string(name), value) ? 0 : -1;
}

// ---- wrappers -----------------------------------------------------------------------

int SetSsidAndStore(WlanAdapter& rec, AdapterSettingsStore& s, const std::uint8_t* ssid, int length) {
    // An SSID has 0 to 32 bytes. Length 0 is accepted, and only then may the pointer be null.
    if (length < 0 || length > 32 || (length > 0 && !ssid)) return -1;
    // Cleared before the driver call, so it is 0 even when the SSID is refused.
    s.IpRenewPending = 0;
    if (vxwlan::SetWL_SSID(rec, ssid, length) != 0) return -1;
    // The length is passed explicitly because an SSID is not zero-terminated.
    s.WriteStoredString(s.CurrentOperationMode, u"SSID",
                        AnsiToStoreText(std::string_view(reinterpret_cast<const char*>(ssid), length)));
    return 0;
}

int SetHideSsidAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int hidden) {
    return storeOnSuccess(vxwlan::SetWLAP_HideSSIDState(rec, hidden), s, u"HideSSID", hidden);
}
int SetWirelessModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_802_11_NetworkTypeInUse(rec, mode), s, u"WirelessMode", mode);
}
int SetChannelAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int channel) {
    return storeOnSuccess(vxwlan::SetWL_Channel(rec, channel), s, u"Channel", channel);
}
int SetApWirelessModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_ApWirelessMode(rec, mode), s, u"ApWirelessMode", mode);
}
int SetApProtectionModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_ApProtectionMode(rec, mode), s, u"ApProtectionMode", mode);
}
int SetNetworkTypeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int type) {
    if (storeOnSuccess(vxwlan::SetWL_NetworkType(rec, type), s, u"NetworkType", type) != 0) return -1;
    // The cached type follows the driver and changes only after the setter succeeded.
    s.CurrentNetworkType = type;
    return 0;
}
int SetBasicRateAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int rate) {
    // The driver call takes a list of rate bytes; this is a list of one.
    const std::uint8_t r = static_cast<std::uint8_t>(rate);
    return storeOnSuccess(vxwlan::SetWL_BasicRate(rec, &r, 1), s, u"BasicRate", rate);
}
int SetDesiredRateAndStore(WlanAdapter& rec, AdapterSettingsStore& s, const std::uint8_t* rates16) {
    // rates16 must point to kRateListBytes bytes, since that many are turned into text below.
    if (!rates16 || vxwlan::SetWL_DesiredRate(rec, rates16) != 0) return -1;
    s.WriteStoredString(s.CurrentOperationMode, u"DesiredRate", SpacedHexText(rates16, kRateListBytes));
    return 0;
}
int SetWepStatusAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int status) {
    return storeOnSuccess(vxwlan::SetWL_WEPStatus(rec, status), s, u"WEPStatus", status);
}
int SetAuthenticationModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_AuthenticationMode(rec, mode), s, u"AuthenticationMode", mode);
}
int SetPowerSaveModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_PSMode(rec, mode), s, u"PowerSaveMode", mode);
}
int SetFragmentationThresholdAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int bytes) {
    return storeOnSuccess(vxwlan::SetWL_FragmentationThreshold(rec, bytes), s, u"FragmentationThreshold", bytes);
}
int SetRtsThresholdAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int bytes) {
    return storeOnSuccess(vxwlan::SetWL_RTS_CTS_Threshold(rec, bytes), s, u"RTSThreshold", bytes);
}
int SetPreambleModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_PreambleMode(rec, mode), s, u"PreambleMode", mode);
}
int SetTxPowerLevelAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int level) {
    return storeOnSuccess(vxwlan::SetWLAP_TxPowerLevel(rec, level), s, u"TxPowerLevel", level);
}
int SetMacFilterModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWLAP_FilterMode(rec, mode), s, u"MACFilterMode", mode);
}
int SetMacFilterListAndStore(WlanAdapter& rec, AdapterSettingsStore& s, const std::uint8_t* list, int length) {
    // The size is checked before the driver sees the list, as both the driver call and the loop
    // below work from the bare pointer.
    if (!list || length != static_cast<int>(kMacFilterListBytes)) return -1;
    if (vxwlan::SetWLAP_FilterList(rec, list) != 0) return -1;
    // Entries are 12 bytes apart with the 6 address bytes starting at offset 1: entry 0 uses bytes
    // 1 to 6, entry 1 bytes 13 to 18, entry 15 bytes 181 to 186. All 16 names are written each
    // time, so no address of an earlier list remains.
    for (int i = 0; i < 16; ++i)
        s.WriteStoredString(s.CurrentOperationMode, u"MACFilterAddr" + decimal(i), SpacedHexText(list + 12 * i + 1, 6));
    return 0;
}
int SetMultiDomainCapabilityAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int on) {
    return storeOnSuccess(vxwlan::SetWL_MultiDomainCapability(rec, on), s, u"MultiDomainCapability", on);
}
int SetOperationRegionAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int code) {
    if (vxwlan::SetWL_OperationRegionCode(rec, code) != 0) return -1;
    // The region is stored for both modes whatever the current one is, so switching between
    // station and access point keeps it.
    s.WriteStoredString(kStationMode, u"OperationRegion", decimal(code));
    s.WriteStoredString(kAccessPointMode, u"OperationRegion", decimal(code));
    return 0;
}
int SetPspXLinkModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_VXPSPXLinkMode(rec, mode), s, u"PSPXLinkMode", mode);
}
int SetWmmQosModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode) {
    return storeOnSuccess(vxwlan::SetWL_VXWMMQosMode(rec, mode), s, u"WMMQosMode", mode);
}

// ---- WEP keys -------------------------------------------------------------------------

int WepKeyBytesOfCode(int lengthCode) {
    switch (lengthCode) {
        case 1: return 13;
        case 2: return 29;
        default: return 5;
    }
}

// Names one key slot, for example WEPKey128_2. Having the size in the name lets keys of different
// sizes be stored side by side.
std::u16string WepKeyValueName(int bits, int index) { return u"WEPKey" + decimal(bits) + u"_" + decimal(index); }

int SetWepKeyAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int index, int lengthCode, int defaultKey,
                      const std::uint8_t* key) {
    // The key must hold as many bytes as the length code implies: 5, 13 or 29.
    if (!key || vxwlan::SetWL_WriteKey(rec, index, lengthCode, defaultKey, key) != 0) return -1;
    const int n = WepKeyBytesOfCode(lengthCode);
    // The nominal size includes the 24-bit initialization vector: 5 bytes give 64, 13 give 128 and
    // 29 give 256.
    const int bits = 8 * n + 24;
    const int mode = s.CurrentOperationMode;
    s.WriteStoredString(mode, WepKeyValueName(bits, index), SpacedHexText(key, static_cast<std::size_t>(n)));
    s.WriteStoredString(mode, u"WEPKeyLength", decimal(bits));
    // Only the default key updates the stored index; writing another slot leaves the earlier
    // choice.
    if (defaultKey) s.WriteStoredString(mode, u"WEPDefaultKeyId", decimal(index));
    return 0;
}

// Returns 0 with the key in the first bytes of the buffer, -1 for bad arguments, or kNoStoredKey
// with the buffer zeroed when the slot is empty.
int ReadStoredWepKey(AdapterSettingsStore& s, int bits, int index, std::uint8_t* buffer, std::size_t size) {
    if ((bits != 64 && bits != 128 && bits != 256) || index < 0 || index > 3 || !buffer) return -1;
    // Undoes the nominal size by taking off the 3 vector bytes: 128 / 8 - 3 = 13.
    const std::size_t n = static_cast<std::size_t>(bits / 8 - 3);
    if (size < n) return -1;
    // Clears the whole buffer, so a stored text with too few digits leaves no earlier bytes
    // behind.
    std::fill(buffer, buffer + size, 0);
    std::u16string text = s.ReadStoredString(s.CurrentOperationMode, WepKeyValueName(bits, index));
    // No key stored: nothing stands in for it.
    if (text.find_first_not_of(u" \t") == std::u16string::npos) return kNoStoredKey;
    // The longest key, 29 bytes as spaced hex, takes at most 87 characters, so the cut does not
    // shorten a key written by SetWepKeyAndStore.
    if (text.size() > 99) text.resize(99);
    std::string ansi = StoreTextToAnsi(text);
    ParseStoredHex(ansi, buffer, n);
    std::fill(ansi.begin(), ansi.end(), '\0');
    std::fill(text.begin(), text.end(), u'\0');
    return 0;
}

// Sends the stored keys of one size to the driver. Sizes other than 128 and 256, including the -1
// of a missing length, are treated as 64. Empty slots are skipped, so if the default slot is empty
// no key is marked as default. Each key sent is also written back to the store, along with its
// length.
void PushStoredWepKeySet(WlanAdapter& rec, AdapterSettingsStore& s, int bits, int defaultIndex) {
    int code = 0;
    if (bits == 128) code = 1;
    else if (bits == 256) code = 2;
    else bits = 64;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t key[29];
        if (ReadStoredWepKey(s, bits, i, key, sizeof key) == 0)
            SetWepKeyAndStore(rec, s, i, code, i == defaultIndex ? 1 : 0, key);
        std::memset(key, 0, sizeof key);
    }
}

int PushStoredWepKeys(WlanAdapter& rec, AdapterSettingsStore& s, int enable, int defaultIndex) {
    const int mode = s.CurrentOperationMode;
    // -1 asks for the stored default index; if there is none, slot 0 is used.
    if (defaultIndex == -1) {
        defaultIndex = s.ReadStoredTextAsInt(mode, u"WEPDefaultKeyId");
        if (defaultIndex == -1) defaultIndex = 0;
    }
    PushStoredWepKeySet(rec, s, s.ReadStoredTextAsInt(mode, u"WEPKeyLength"), defaultIndex);
    // The status is set after the keys, so they are in place when WEP is switched on. In this
    // status value 0 means enabled and 1 disabled, the reverse of the parameter.
    return SetWepStatusAndStore(rec, s, enable ? 0 : 1);
}

// Changes the driver only; the channel list is not stored. Any failure code becomes -1.
int SetSupportChannelList(WlanAdapter& rec, const std::uint8_t* channels, int count) {
    return vxwlan::SetWL_SupportChannel(rec, channels, count) == 0 ? 0 : -1;
}

}  // namespace vx::utility
