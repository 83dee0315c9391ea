// The utility's settings store: the last settings of each adapter, one
// string value per setting, in the application profile's section
// "LastSetting\<chip>\<instance key>\Station\" (mode 0) or
// "...\AccessPoint\" (mode 1); numbers as decimal text. The WEP keys, the
// WPA passphrase and the 802.1X password are kept protected for the user
// (utility/stored_secrets.h).
//
// A setting changes only through a set-and-store wrapper: the wrapper hands
// the value to the adapter through VXWLAN and stores it only when the
// adapter accepted it (0); a refused setting (-1) leaves the store as it was.
//
// The store has no built-in credentials: a WEP key that was never stored
// reads as "no key" (ReadStoredWepKey answers kNoStoredKey) and is not
// pushed to the adapter.
//
// Threads: the user-interface thread writes, the 802.1X supervisor reads
// and, when it re-associates, writes; the store and its profile take their
// own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/vxwlan/vxwlan.h"
#include "utility/app_profile.h"

namespace vx::utility {

inline constexpr int kStationMode = 0;
inline constexpr int kAccessPointMode = 1;
inline constexpr std::size_t kMacFilterListBytes = 192;
inline constexpr std::size_t kRateListBytes = 16;
inline constexpr int kNoStoredKey = 1;  // ReadStoredWepKey: nothing stored

// 8-bit text in the ANSI code page (ISO-8859-1) and the store's UTF-16:
// every byte is one unit; a unit above 0xFF has no byte and becomes '?'.
std::string StoreTextToAnsi(std::u16string_view text);
std::u16string AnsiToStoreText(std::string_view bytes);

class AdapterSettingsStore {
public:
    // A store that keeps nothing after the process (a MemoryProfile).
    AdapterSettingsStore();
    // A store in `profile` for the adapter named by chip and instance key.
    AdapterSettingsStore(std::shared_ptr<ProfileBackend> profile, std::u16string chip, std::string instanceKey);

    // Another adapter was selected (AdapterInstanceKey, at most 512
    // characters) or the chip name read.
    void SelectAdapter(std::u16string chip, std::string instanceKey);
    // "LastSetting\<chip>\<instance>\Station\" or "...\AccessPoint\"; empty
    // for any other mode.
    std::u16string SectionOf(int mode) const;
    ProfileBackend& profile() { return *profile_; }
    std::shared_ptr<ProfileBackend> sharedProfile() { return profile_; }

    // Empty when missing or for a mode other than 0 and 1.
    std::u16string ReadStoredString(int mode, std::u16string_view name) const;
    // -1 for an empty text, else the decimal number at its start (leading
    // blanks and a sign allowed; 0 when there is none).
    int ReadStoredTextAsInt(int mode, std::u16string_view name) const;
    // 0, or -1 when the write failed or the mode is neither 0 nor 1.
    int WriteStoredString(int mode, std::u16string_view name, std::u16string_view text);
    // Integer registry values (read: -1 when missing).
    int ReadStoredInt(int mode, std::u16string_view name) const;
    int WriteStoredInt(int mode, std::u16string_view name, int value);

    // The mode the wrappers and ApplyAllSettings use (0 station, 1 access point).
    std::atomic<int> CurrentOperationMode{kStationMode};
    // The station network type last applied.
    std::atomic<int> CurrentNetworkType{1};
    // Set when the main window should renew the IP address once the link
    // is back; SetSsidAndStore clears it.
    std::atomic<int> IpRenewPending{0};

private:
    std::shared_ptr<ProfileBackend> profile_;
    mutable std::mutex lock_;  // guards chip_ and instance_
    std::u16string chip_;
    std::u16string instance_;
};

// ---- set-and-store wrappers: 0, or -1 when the setter failed (nothing stored) ----
using vxwlan::WlanAdapter;
// At most 32 bytes; "SSID" gets the bytes as text.
int SetSsidAndStore(WlanAdapter& rec, AdapterSettingsStore& s, const std::uint8_t* ssid, int length);
int SetHideSsidAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int hidden);
int SetWirelessModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
int SetChannelAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int channel);
int SetApWirelessModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
int SetApProtectionModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
int SetNetworkTypeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int type);
// One rate in units of 500 kb/s.
int SetBasicRateAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int rate);
int SetDesiredRateAndStore(WlanAdapter& rec, AdapterSettingsStore& s, const std::uint8_t* rates16);
int SetWepStatusAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int status);
int SetAuthenticationModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
int SetPowerSaveModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
int SetFragmentationThresholdAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int bytes);
int SetRtsThresholdAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int bytes);
int SetPreambleModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
// Stored only when the adapter took it, like every other setting.
int SetTxPowerLevelAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int level);
int SetMacFilterModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
// list: 16 entries of 12 bytes (in use, address, 5 zero bytes); every
// entry's address is stored as MACFilterAddr<i>, in use or not.
int SetMacFilterListAndStore(WlanAdapter& rec, AdapterSettingsStore& s, const std::uint8_t* list, int length);
int SetMultiDomainCapabilityAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int on);
// Stored in both sections.
int SetOperationRegionAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int code);
int SetPspXLinkModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);
int SetWmmQosModeAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int mode);

// ---- WEP keys -----------------------------------------------------------------------
// The key bytes of a length code: 5, 13 or 29 (5 for any other code).
int WepKeyBytesOfCode(int lengthCode);
// "WEPKey<bits>_<index>".
std::u16string WepKeyValueName(int bits, int index);
// SetWL_WriteKey; on success the key under WEPKey<8n+24>_<index>,
// "WEPKeyLength" and, with the default flag, "WEPDefaultKeyId".
int SetWepKeyAndStore(WlanAdapter& rec, AdapterSettingsStore& s, int index, int lengthCode, int defaultKey,
                      const std::uint8_t* key);
// -1 unless bits is 64, 128 or 256, the index 0-3 and the buffer at least
// bits / 8 - 3 bytes (buffer untouched then). Otherwise the buffer is
// zeroed; 0 with the stored key parsed into it, kNoStoredKey when no key is
// stored under that name.
int ReadStoredWepKey(AdapterSettingsStore& s, int bits, int index, std::uint8_t* buffer, std::size_t size);
// Pushes the stored keys (those that are stored; defaultIndex -1 takes the
// stored "WEPDefaultKeyId", missing 0), then the encryption status: 0
// (enabled) with the flag, else 1.
int PushStoredWepKeys(WlanAdapter& rec, AdapterSettingsStore& s, int enable, int defaultIndex);
// The four stored keys of one length with the length code and the default
// index ApplyAllSettings and profiles push them with.
void PushStoredWepKeySet(WlanAdapter& rec, AdapterSettingsStore& s, int bits, int defaultIndex);

// SetWL_SupportChannel with the list; stores nothing. 0 or -1.
int SetSupportChannelList(WlanAdapter& rec, const std::uint8_t* channels, int count);

// Hex text as the store keeps it: upper-case pairs separated by blanks,
// and its reading with ParseHexBytes (utility/hex_text.h).
std::u16string SpacedHexText(const std::uint8_t* bytes, std::size_t count);
void ParseStoredHex(std::string_view text, std::uint8_t* out, std::size_t maximum);

}  // namespace vx::utility
