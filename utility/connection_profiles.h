// Named connection profiles: sets of station settings kept in the
// application profile as a chain of keys. The application key's value
// "ProfileLink" names the first profile; the key "Profile\<name>" of each
// holds its settings and, in its own "ProfileLink", the next name (missing
// or empty ends the chain). Names compare after trimming blanks at both
// ends and upper-casing; they are stored as given.
//
// The WEP keys, the passphrase and the password are kept protected for the
// user, as in the settings store. A walk stops at a name it has seen
// before, so a chain edited into a loop cannot hang the utility.
#pragma once

#include <array>
#include <string>

#include "platform/vxwlan/vxwlan.h"
#include "utility/app_profile.h"
#include "utility/settings_store.h"

namespace vx::utility {

class SupplicantSupervisor;

struct ProfileRecord {
    std::u16string SSID;
    int WirelessMode = -1;
    int Channel = -1;
    int NetworkType = -1;
    std::u16string DesiredRate;
    int AuthenticationMode = -1;
    int WEPStatus = -1;
    std::array<std::u16string, 4> WEPKey;  // hex pairs with blanks
    int WEPDefaultKeyId = -1;
    int WEPKeyLength = -1;
    int WEPKeyFormat = -1;
    int PowerSaveMode = -1;
    int FragmentationThreshold = -1;
    int RTSThreshold = -1;
    int PreambleMode = -1;
    int Dot1xProtocol = -1;
    std::u16string Dot1xPassphrase;
    int Dot1xPassphraseFormat = -1;
    std::u16string Dot1xUsername;
    std::u16string Dot1xPassword;
    std::u16string Dot1xPhase2Auth;
    int Dot1xValidateServerCertificate = -1;
    std::u16string Dot1xCertSubject;
    std::u16string Dot1xCertIssuer;
    int Dot1xRC4WEP = -1;
};

// The application object's profile and the profile the last walk named.
struct ProfileCursor {
    ProfileBackend* app = nullptr;
    std::u16string current;  // empty: none
};

// The trimmed, upper-cased form names are compared in.
std::u16string NormalizeProfileName(std::u16string_view name);

int GetFirstProfileName(ProfileCursor& c, std::u16string& name);
int GetNextProfileName(ProfileCursor& c, std::u16string& name);
int FindNamedProfile(ProfileCursor& c, std::u16string_view name);
int AddNamedProfile(ProfileCursor& c, std::u16string_view name);
int RemoveNamedProfile(ProfileCursor& c, std::u16string_view name);

std::u16string GetProfileValueString(ProfileCursor& c, std::u16string_view valueName);
int GetProfileValueInt(ProfileCursor& c, std::u16string_view valueName);
// -1 for an empty text (an older value stays) or a failed write.
int WriteProfileValueString(ProfileCursor& c, std::u16string_view valueName, std::u16string_view text);
int WriteProfileValueInt(ProfileCursor& c, std::u16string_view valueName, int value);

void LoadNamedProfile(ProfileCursor& c, ProfileRecord& r);
void SaveNamedProfile(ProfileCursor& c, const ProfileRecord& r);
// The defaults of a new profile; the key texts stay empty (no built-in key)
// and the key format and 802.1X fields are left as they are.
void InitNamedProfileDefaults(ProfileRecord& r);
void CaptureCurrentSettings(AdapterSettingsStore& s, ProfileRecord& r);
// Pushes the record to the adapter and the store; the supervisor (may be
// null) is started when the record's authentication needs it.
void ApplyProfileRecord(vxwlan::WlanAdapter& rec, AdapterSettingsStore& s, SupplicantSupervisor* supervisor,
                        const ProfileRecord& r);

}  // namespace vx::utility
