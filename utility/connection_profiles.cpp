// The profile chain, the profile record and its copies to and from the
// settings store and the adapter.
#include "utility/connection_profiles.h"

#include <set>

#include "utility/stored_secrets.h"
#include "utility/supplicant_supervisor.h"

namespace vx::utility {

namespace {

// Profiles form a singly linked list of names inside the application profile, and a ProfileCursor
// remembers which one is current. GetFirstProfileName, GetNextProfileName and FindNamedProfile set
// the cursor; the value readers and writers work on it and fail while it is empty.
// LoadNamedProfile and SaveNamedProfile move a whole ProfileRecord between the current profile and
// memory. CaptureCurrentSettings fills such a record from the settings store, and
// ApplyProfileRecord sends one to the adapter and the store. A caller therefore finds a profile
// before it loads or saves, and finds it again after adding or removing one.
constexpr char16_t kLink[] = u"ProfileLink";

std::u16string sectionOf(std::u16string_view name) { return u"Profile\\" + std::u16string(name); }

// A missing link and an empty one both come back as empty text, so callers have a single
// end-of-chain test. An empty section name means the application key itself, which holds the link
// to the first profile.
std::u16string linkOf(ProfileBackend& app, const std::u16string& section) {
    return app.GetString(section, kLink).value_or(u"");
}

std::u16string decimal(int v) {
    const std::string t = std::to_string(v);
    return std::u16string(t.begin(), t.end());
}

// Walks the chain from the first name; `visit` returns true to stop.
// Stops at the end, at an empty link, or at a name seen before.
template <class Visit>
void walk(ProfileBackend& app, Visit visit) {
    // Holds normalized names, so a link that differs only in case or outer blanks still counts as
    // a repeat: with a, b and a link back to "A", the walk visits a and b and then stops.
    std::set<std::u16string> seen;
    std::u16string previous;
    std::u16string name = linkOf(app, u"");
    while (!name.empty() && seen.insert(NormalizeProfileName(name)).second) {
        // The next link is read before the visitor runs, because the visitor may delete this
        // profile's section and the link with it.
        std::u16string next = linkOf(app, sectionOf(name));
        if (visit(previous, name, next)) return;
        // An empty `previous` tells the visitor that this is the first profile, whose incoming
        // link is in the application key and not in another profile.
        previous = name;
        name = next;
    }
}

void pushSsid(vxwlan::WlanAdapter& rec, AdapterSettingsStore& s, std::u16string_view text) {
    std::string bytes = StoreTextToAnsi(text);
    // The limit of 32 counts bytes after the conversion, as an 802.11 network name does, so the
    // cut has to come after StoreTextToAnsi and not before.
    if (bytes.size() > 32) bytes.resize(32);
    SetSsidAndStore(rec, s, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace

std::u16string NormalizeProfileName(std::u16string_view name) {
    std::size_t b = 0;
    std::size_t e = name.size();
    while (b < e && (name[b] == u' ' || name[b] == u'\t')) ++b;
    while (e > b && (name[e - 1] == u' ' || name[e - 1] == u'\t')) --e;
    std::u16string out(name.substr(b, e - b));
    for (char16_t& c : out) {
        // Besides a to z this covers the Latin-1 small letters, whose capitals lie 0x20 lower:
        // 0xE9 becomes 0xC9. 0xF7 is the division sign, not a letter, and stays. Characters beyond
        // that range compare exactly as written.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
    }
    return out;
}

int GetFirstProfileName(ProfileCursor& c, std::u16string& name) {
    c.current = linkOf(*c.app, u"");
    name = c.current;
    return c.current.empty() ? -1 : 0;
}

// With an empty cursor it stays empty and returns -1, so calling again after the end does not
// start over at the first profile.
int GetNextProfileName(ProfileCursor& c, std::u16string& name) {
    c.current = c.current.empty() ? std::u16string() : linkOf(*c.app, sectionOf(c.current));
    name = c.current;
    return c.current.empty() ? -1 : 0;
}

int FindNamedProfile(ProfileCursor& c, std::u16string_view name) {
    const std::u16string wanted = NormalizeProfileName(name);
    c.current.clear();
    if (wanted.empty()) return -1;
    walk(*c.app, [&](const std::u16string&, const std::u16string& n, const std::u16string&) {
        if (NormalizeProfileName(n) != wanted) return false;
        // Takes the chain's own spelling, not the caller's, because section names are built from
        // it: a search for "OFFICE" has to lead to the section of " Office ".
        c.current = n;
        return true;
    });
    return c.current.empty() ? -1 : 0;
}

// Appends at the end of the chain. A blank name or one already present gives -1, and in the second
// case the search leaves the cursor on the existing profile. Success clears the cursor, so the new
// profile must be found before values are written to it.
int AddNamedProfile(ProfileCursor& c, std::u16string_view name) {
    if (NormalizeProfileName(name).empty() || FindNamedProfile(c, name) == 0) return -1;
    std::u16string last;
    walk(*c.app, [&](const std::u16string&, const std::u16string& n, const std::u16string&) {
        // Never stops early, so `last` ends as the final name visited. In a chain looped from b
        // back to a that is b, whose link is then overwritten with the new name, which opens the
        // loop.
        last = n;
        return false;
    });
    const std::u16string added(name);
    if (last.empty()) c.app->WriteString(u"", kLink, added);
    else c.app->WriteString(sectionOf(last), kLink, added);
    c.app->CreateSection(sectionOf(added));
    // A section of this name may still exist from earlier use. Its old link would join other
    // profiles behind the new one, so it is removed to make the new profile the end of the chain.
    c.app->DeleteValue(sectionOf(added), kLink);
    c.current.clear();
    return 0;
}

// Unlinks by giving the predecessor, or the application key for the first profile, the removed
// profile's own link. With Home, Office, cafe, removing Office makes Home point to cafe; removing
// the last one writes an empty link, which ends the chain there.
int RemoveNamedProfile(ProfileCursor& c, std::u16string_view name) {
    const std::u16string wanted = NormalizeProfileName(name);
    bool removed = false;
    walk(*c.app, [&](const std::u16string& previous, const std::u16string& n, const std::u16string& next) {
        if (NormalizeProfileName(n) != wanted) return false;
        c.app->DeleteSection(sectionOf(n));
        if (previous.empty()) c.app->WriteString(u"", kLink, next);
        else c.app->WriteString(sectionOf(previous), kLink, next);
        removed = true;
        return true;
    });
    // Cleared even when nothing was removed, since the cursor might name the section just deleted.
    c.current.clear();
    return removed && !wanted.empty() ? 0 : -1;
}

std::u16string GetProfileValueString(ProfileCursor& c, std::u16string_view valueName) {
    if (c.current.empty()) return {};
    auto text = c.app->GetString(sectionOf(c.current), std::u16string(valueName));
    if (!text) return {};
    // The same name test decides on protection in WriteProfileValueString. Both must agree, or a
    // protected text would be returned as it is stored.
    return IsSecretValueName(valueName) ? UnprotectStoredSecret(*text) : *text;
}

// A missing value reads as -1, the same number ProfileRecord uses for a field that is not set.
int GetProfileValueInt(ProfileCursor& c, std::u16string_view valueName) {
    if (c.current.empty()) return -1;
    return c.app->GetInt(sectionOf(c.current), std::u16string(valueName)).value_or(-1);
}

int WriteProfileValueString(ProfileCursor& c, std::u16string_view valueName, std::u16string_view text) {
    if (c.current.empty() || text.empty()) return -1;
    std::u16string value(text);
    if (IsSecretValueName(valueName)) {
        auto p = ProtectStoredSecret(value);
        // The plain copy is overwritten before the result is checked, so it is also wiped when
        // protection fails. In that case nothing is written and the older value stays.
        std::fill(value.begin(), value.end(), u'\0');
        if (!p) return -1;
        value = std::move(*p);
    }
    return c.app->WriteString(sectionOf(c.current), std::u16string(valueName), value) ? 0 : -1;
}

int WriteProfileValueInt(ProfileCursor& c, std::u16string_view valueName, int value) {
    if (c.current.empty()) return -1;
    return c.app->WriteInt(sectionOf(c.current), std::u16string(valueName), value) ? 0 : -1;
}

void LoadNamedProfile(ProfileCursor& c, ProfileRecord& r) {
    r.SSID = GetProfileValueString(c, u"SSID");
    r.WirelessMode = GetProfileValueInt(c, u"WirelessMode");
    r.Channel = GetProfileValueInt(c, u"Channel");
    r.NetworkType = GetProfileValueInt(c, u"NetworkType");
    r.DesiredRate = GetProfileValueString(c, u"DesiredRate");
    r.AuthenticationMode = GetProfileValueInt(c, u"AuthenticationMode");
    r.WEPStatus = GetProfileValueInt(c, u"WEPStatus");
    r.WEPDefaultKeyId = GetProfileValueInt(c, u"WEPDefaultKeyId");
    // Must come before the keys: the length is part of their value names, so 128 and index 1 read
    // WEPKey128_1.
    r.WEPKeyLength = GetProfileValueInt(c, u"WEPKeyLength");
    for (int i = 0; i < 4; ++i) r.WEPKey[i] = GetProfileValueString(c, WepKeyValueName(r.WEPKeyLength, i));
    r.WEPKeyFormat = GetProfileValueInt(c, u"WEPKeyFormat");
    r.PowerSaveMode = GetProfileValueInt(c, u"PowerSaveMode");
    r.FragmentationThreshold = GetProfileValueInt(c, u"FragmentationThreshold");
    r.RTSThreshold = GetProfileValueInt(c, u"RTSThreshold");
    r.PreambleMode = GetProfileValueInt(c, u"PreambleMode");
    r.Dot1xProtocol = GetProfileValueInt(c, u"Dot1xProtocol");
    r.Dot1xPassphrase = GetProfileValueString(c, u"Dot1xPassphrase");
    r.Dot1xPassphraseFormat = GetProfileValueInt(c, u"Dot1xPassphraseFormat");
    r.Dot1xUsername = GetProfileValueString(c, u"Dot1xUsername");
    r.Dot1xPassword = GetProfileValueString(c, u"Dot1xPassword");
    r.Dot1xPhase2Auth = GetProfileValueString(c, u"Dot1xPhase2Auth");
    r.Dot1xValidateServerCertificate = GetProfileValueInt(c, u"Dot1xValidateServerCertificate");
    r.Dot1xCertSubject = GetProfileValueString(c, u"Dot1xCertSubject");
    r.Dot1xCertIssuer = GetProfileValueString(c, u"Dot1xCertIssuer");
    r.Dot1xRC4WEP = GetProfileValueInt(c, u"Dot1xRC4WEP");
}

// Empty texts are refused by the string writer, so saving a record with an empty password or key
// keeps the one stored before. Numbers are written as they are, including -1. Keys go under names
// for the record's key length, and those stored for another length are not touched.
void SaveNamedProfile(ProfileCursor& c, const ProfileRecord& r) {
    WriteProfileValueString(c, u"SSID", r.SSID);
    WriteProfileValueInt(c, u"WirelessMode", r.WirelessMode);
    WriteProfileValueInt(c, u"Channel", r.Channel);
    WriteProfileValueInt(c, u"NetworkType", r.NetworkType);
    WriteProfileValueString(c, u"DesiredRate", r.DesiredRate);
    WriteProfileValueInt(c, u"AuthenticationMode", r.AuthenticationMode);
    WriteProfileValueInt(c, u"WEPStatus", r.WEPStatus);
    for (int i = 0; i < 4; ++i) WriteProfileValueString(c, WepKeyValueName(r.WEPKeyLength, i), r.WEPKey[i]);
    WriteProfileValueInt(c, u"WEPDefaultKeyId", r.WEPDefaultKeyId);
    WriteProfileValueInt(c, u"WEPKeyLength", r.WEPKeyLength);
    WriteProfileValueInt(c, u"WEPKeyFormat", r.WEPKeyFormat);
    WriteProfileValueInt(c, u"PowerSaveMode", r.PowerSaveMode);
    WriteProfileValueInt(c, u"FragmentationThreshold", r.FragmentationThreshold);
    WriteProfileValueInt(c, u"RTSThreshold", r.RTSThreshold);
    WriteProfileValueInt(c, u"PreambleMode", r.PreambleMode);
    WriteProfileValueInt(c, u"Dot1xProtocol", r.Dot1xProtocol);
    WriteProfileValueString(c, u"Dot1xPassphrase", r.Dot1xPassphrase);
    WriteProfileValueInt(c, u"Dot1xPassphraseFormat", r.Dot1xPassphraseFormat);
    WriteProfileValueString(c, u"Dot1xUsername", r.Dot1xUsername);
    WriteProfileValueString(c, u"Dot1xPassword", r.Dot1xPassword);
    WriteProfileValueString(c, u"Dot1xPhase2Auth", r.Dot1xPhase2Auth);
    WriteProfileValueInt(c, u"Dot1xValidateServerCertificate", r.Dot1xValidateServerCertificate);
    WriteProfileValueString(c, u"Dot1xCertSubject", r.Dot1xCertSubject);
    WriteProfileValueString(c, u"Dot1xCertIssuer", r.Dot1xCertIssuer);
    WriteProfileValueInt(c, u"Dot1xRC4WEP", r.Dot1xRC4WEP);
}

// Sets up an infrastructure profile with a 64-bit key length and no keys. The rate text is
// hexadecimal: 0B and 16 are 11 and 22.
void InitNamedProfileDefaults(ProfileRecord& r) {
    r.SSID.clear();
    r.WirelessMode = 3;
    r.Channel = 6;
    r.NetworkType = 1;
    r.DesiredRate = u"02 04 0B 16 00 00 00 00";
    r.AuthenticationMode = 2;
    r.WEPStatus = 1;
    r.WEPDefaultKeyId = 0;
    r.WEPKeyLength = 64;
    for (auto& k : r.WEPKey) k.clear();
    r.PowerSaveMode = 0;
    r.FragmentationThreshold = 2346;
    r.RTSThreshold = 2347;
    r.PreambleMode = 2;
}

void CaptureCurrentSettings(AdapterSettingsStore& s, ProfileRecord& r) {
    const int mode = s.CurrentOperationMode;
    // Turns an unusable number into a default, so the record gets a value inside the range or the
    // fallback. A stored channel of 0 or 120 gives 6.
    auto bounded = [&](const char16_t* name, int lo, int hi, int fallback) {
        const int v = s.ReadStoredTextAsInt(mode, name);
        return v >= lo && v <= hi ? v : fallback;
    };
    r.NetworkType = bounded(u"NetworkType", 0, 4, 1);
    // No upper limit here; a negative result becomes 0.
    r.WirelessMode = std::max(0, s.ReadStoredTextAsInt(mode, u"WirelessMode"));
    r.Channel = bounded(u"Channel", 1, 99, 6);
    r.SSID = s.ReadStoredString(mode, u"SSID");
    // Counts characters. The limit in bytes is applied when the name is pushed.
    if (r.SSID.size() > 32) r.SSID.resize(32);
    r.WEPKeyLength = bounded(u"WEPKeyLength", 64, 256, 64);
    r.WEPKeyFormat = bounded(u"WEPKeyFormat", 0, 1, 0);
    r.WEPDefaultKeyId = bounded(u"WEPDefaultKeyId", 0, 3, 0);
    for (int i = 0; i < 4; ++i) {
        std::uint8_t key[29];
        // The key length includes the 24-bit initialization vector, which is not part of the
        // stored key, hence the 3 bytes less: 64 gives 5, 128 gives 13, 256 gives 29, the size of
        // the buffer.
        const int n = r.WEPKeyLength / 8 - 3;
        r.WEPKey[i].clear();
        if (ReadStoredWepKey(s, r.WEPKeyLength, i, key, sizeof key) == 0)
            r.WEPKey[i] = SpacedHexText(key, static_cast<std::size_t>(n));
        // Wiped on each pass, whether or not a key was read, so no key bytes stay on the stack.
        std::fill(std::begin(key), std::end(key), 0);
    }
    r.AuthenticationMode = bounded(u"AuthenticationMode", 0, 7, 2);
    // The upper bound is one below the fallback, yet nothing is lost: a stored 2346 falls outside
    // the range and gets 2346 back. The RTS threshold below works the same way with 2347.
    r.FragmentationThreshold = bounded(u"FragmentationThreshold", 256, 2345, 2346);
    r.RTSThreshold = bounded(u"RTSThreshold", 0, 2346, 2347);
    r.WEPStatus = bounded(u"WEPStatus", 0, 7, 1);
    r.PowerSaveMode = bounded(u"PowerSaveMode", 0, 2, 0);
    r.Dot1xProtocol = s.ReadStoredTextAsInt(mode, u"Dot1xProtocol");
    r.Dot1xPassphrase = s.ReadStoredString(mode, u"Dot1xPassphrase");
    r.Dot1xPassphraseFormat = s.ReadStoredTextAsInt(mode, u"Dot1xPassphraseFormat");
    r.Dot1xUsername = s.ReadStoredString(mode, u"Dot1xUsername");
    r.Dot1xPassword = s.ReadStoredString(mode, u"Dot1xPassword");
    r.Dot1xPhase2Auth = s.ReadStoredString(mode, u"Dot1xPhase2Auth");
    r.Dot1xValidateServerCertificate = s.ReadStoredTextAsInt(mode, u"Dot1xValidateServerCertificate");
    r.Dot1xCertSubject = s.ReadStoredString(mode, u"Dot1xCertSubject");
    r.Dot1xCertIssuer = s.ReadStoredString(mode, u"Dot1xCertIssuer");
    r.Dot1xRC4WEP = s.ReadStoredTextAsInt(mode, u"Dot1xRC4WEP");
}

// The order matters at the end: the network name follows the radio and security settings, so the
// adapter has them when it gets the name, and the supervisor starts after everything is stored.
// Results of the single pushes are not checked, so one failure does not hold up the rest.
void ApplyProfileRecord(vxwlan::WlanAdapter& rec, AdapterSettingsStore& s, SupplicantSupervisor* supervisor,
                        const ProfileRecord& r) {
    SetPowerSaveModeAndStore(rec, s, r.PowerSaveMode);
    SetFragmentationThresholdAndStore(rec, s, r.FragmentationThreshold);
    SetRtsThresholdAndStore(rec, s, r.RTSThreshold);
    SetAuthenticationModeAndStore(rec, s, r.AuthenticationMode);

    // Lengths other than 128 and 256, including the -1 of an unset field, are treated as 64.
    // `bits` is corrected along with the code because the byte count below is derived from it.
    int bits = r.WEPKeyLength;
    int code = 0;
    if (bits == 128) code = 1;
    else if (bits == 256) code = 2;
    else bits = 64;
    for (int i = 0; i < 4; ++i) {
        // An empty key text is no key: nothing stands in for it.
        if (r.WEPKey[i].find_first_not_of(u" \t") == std::u16string::npos) continue;
        std::uint8_t key[29] = {};
        std::string text = StoreTextToAnsi(r.WEPKey[i]);
        ParseStoredHex(text, key, static_cast<std::size_t>(bits / 8 - 3));
        SetWepKeyAndStore(rec, s, i, code, i == r.WEPDefaultKeyId ? 1 : 0, key);
        // Both the text copy and the binary key are overwritten once the key has been handed on.
        std::fill(text.begin(), text.end(), '\0');
        std::fill(std::begin(key), std::end(key), 0);
    }
    SetWepStatusAndStore(rec, s, r.WEPStatus);
    SetWirelessModeAndStore(rec, s, r.WirelessMode);
    SetChannelAndStore(rec, s, r.Channel);
    SetNetworkTypeAndStore(rec, s, r.NetworkType);

    // The adapter leaves its network before it is given the new name;
    // nothing made up is sent or stored.
    vxwlan::SetWL_Disassociate(rec);
    // Trims spaces only. For "  Café " b is 2 and e is 5, so four characters are taken. A name of
    // nothing but spaces leaves both at npos, and an empty name is pushed.
    std::size_t b = r.SSID.find_first_not_of(u' ');
    std::size_t e = r.SSID.find_last_not_of(u' ');
    pushSsid(rec, s, b == std::u16string::npos ? std::u16string_view() : std::u16string_view(r.SSID).substr(b, e - b + 1));

    // These values have no adapter call here; they go to the store alone. They must be written
    // before StartSupplicant, because the supervisor works from the stored settings.
    const int mode = s.CurrentOperationMode;
    auto storeInt = [&](const char16_t* name, int v) { s.WriteStoredString(mode, name, decimal(v)); };
    storeInt(u"Dot1xProtocol", r.Dot1xProtocol);
    s.WriteStoredString(mode, u"Dot1xPassphrase", r.Dot1xPassphrase);
    storeInt(u"Dot1xPassphraseFormat", r.Dot1xPassphraseFormat);
    s.WriteStoredString(mode, u"Dot1xUsername", r.Dot1xUsername);
    s.WriteStoredString(mode, u"Dot1xPassword", r.Dot1xPassword);
    s.WriteStoredString(mode, u"Dot1xPhase2Auth", r.Dot1xPhase2Auth);
    storeInt(u"Dot1xValidateServerCertificate", r.Dot1xValidateServerCertificate);
    s.WriteStoredString(mode, u"Dot1xCertSubject", r.Dot1xCertSubject);
    s.WriteStoredString(mode, u"Dot1xCertIssuer", r.Dot1xCertIssuer);
    storeInt(u"Dot1xRC4WEP", r.Dot1xRC4WEP);

    if (!supervisor) return;
    // Modes 3 to 7 start the supervisor directly. The other case is mode 0 or 2 with WEPStatus 0
    // and Dot1xRC4WEP exactly 1, so an unset -1 does not start it.
    if (r.AuthenticationMode >= 3 && r.AuthenticationMode <= 7) {
        supervisor->StartSupplicant();
    } else if ((r.AuthenticationMode == 0 || r.AuthenticationMode == 2) && r.WEPStatus == 0 && r.Dot1xRC4WEP == 1) {
        // Goes to the adapter without the storing wrapper, so a record with mode 2 runs with 0 on
        // the adapter while the mode pushed through the wrapper above is not replaced in the
        // store.
        vxwlan::SetWL_AuthenticationMode(rec, 0);
        supervisor->StartSupplicant();
    }
}

}  // namespace vx::utility
