// The access point's security set-up, key staging and hand-overs to the
// authenticator.
#include "driver/auth/ap_security.h"

#include <cstring>

#include "driver/ap/ap_station_table.h"
#include "driver/auth/assoc_check.h"
#include "driver/auth/auth_keys.h"
#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_event_loop.h"
#include "driver/auth/os_timer.h"
#include "driver/auth/wpa_elements.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/wlan_cipher.h"
#include "driver/auth/wlan_config.h"
#include "driver/auth/wlan_key.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/crypto/pbkdf2.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/tkip_michael.h"

namespace {

// Two numbering schemes meet here. AuthMode and EncryptionStatus use the kAuthMode and kStatus
// values, the authenticator's configuration the kAuthType and kCipher values. WPA2 is 7 in both,
// but WPA is 4 in one and 5 in the other, and AES is 6 in one and 3 in the other, so a value must
// be mapped and not copied across.
constexpr UCHAR kAuthModeWpaPsk = 4, kAuthModeWpa2Psk = 7;
constexpr UCHAR kStatusTkip = 4, kStatusAes = 6;
constexpr ULONG kAuthTypeWpaPsk = 5, kAuthTypeWpa2Psk = 7;
constexpr ULONG kCipherAes = 3, kCipherTkip = 5, kCipherAuto = 6;
// The privacy bit of the 802.11 capability field; wlanSecurityInit uses the same bit in the own
// entry's StationFlags.
constexpr USHORT kPrivacyBit = 0x0010;
// 64 characters are no longer a passphrase but the 32-byte key itself, written as two digits per
// byte.
constexpr ULONG kPassphraseMin = 8, kPassphraseMax = 63, kHexKeyDigits = 64;
constexpr ULONG kDynamicKeyEntries = 61;
constexpr USHORT kEtherTypeEapol = 0x888E;
constexpr UCHAR kPortMsgAssociated = 253;
constexpr ULONG kSuiteTypeTkip = 2, kSuiteTypeCcmp = 4;

// There is one authenticator context for the whole driver, so the functions below act on the same
// one whichever adapter they are given.
Dot1xContext* authContext() { return &Auth_Globals().Context; }

// Both the cipher and the authentication mode must fit. This test decides whether associations
// need an element, whether the port gate works and whether Michael failures count.
bool wpaAccessPoint(const AdapterContext* a) {
    return (a->EncryptionStatus == kStatusTkip || a->EncryptionStatus == kStatusAes) &&
           (a->AuthMode == kAuthModeWpaPsk || a->AuthMode == kAuthModeWpa2Psk);
}

// Takes both letter cases: 'b' and 'B' give 11. The -1 lets callers tell a bad character from
// digit 0.
int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clears the whole key field before copying, so a 16-byte key put where a 32-byte one was leaves
// none of the old bytes behind it. The callers pass at most 32 bytes.
void copyPending(ApPendingKey& to, UCHAR cipher, UCHAR index, const UCHAR* key, UCHAR length, const UCHAR* address) {
    to.Cipher = cipher;
    to.Index = index;
    to.Length = length;
    std::memset(to.Key, 0, sizeof to.Key);
    std::memcpy(to.Key, key, length);
    std::memcpy(to.Address, address, 6);
}

// Into the one slot when it and the queue are empty, else behind the
// queued keys. False when the queue is full.
bool stage(AdapterContext* a, UCHAR cipher, UCHAR index, const UCHAR* key, UCHAR length, const UCHAR* address) {
    // May be taken while the caller holds AdapterLock, as the key staging tests do. Nothing done
    // under this lock reaches for AdapterLock, which keeps the lock order one way.
    KIRQL irql;
    KeAcquireSpinLock(&a->ApKeyQueueLock, &irql);
    bool ok = true;
    // The slot can be free while keys still wait in the queue, between two writes. Testing the
    // queue count too keeps a new key from overtaking the older ones.
    if (a->ApKeyInstallState == 0 && a->ApKeyQueueCount == 0) {
        ApPendingKey p{};
        copyPending(p, cipher, index, key, length, address);
        a->ApStagedCipher = p.Cipher;
        a->ApStagedKeyIndex = p.Index;
        a->ApStagedKeyLength = p.Length;
        std::memcpy(a->ApStagedKey, p.Key, sizeof a->ApStagedKey);
        std::memcpy(a->ApStagedKeyAddress, p.Address, 6);
        vx::cryptoWipe(&p, sizeof p);
        // Set last and under the lock: state 1 tells Ap_ServeKeyInstall that the slot's cipher,
        // index, key and address are complete.
        a->ApKeyInstallState = 1;
    } else if (a->ApKeyQueueCount < kApKeyQueueSize) {
        // First free place of the ring. With a ring of 8, a head of 6 and 3 queued keys the new
        // one goes to place 1.
        const ULONG at = (a->ApKeyQueueHead + a->ApKeyQueueCount) % kApKeyQueueSize;
        copyPending(a->ApKeyQueue[at], cipher, index, key, length, address);
        ++a->ApKeyQueueCount;
    } else {
        // A full queue overwrites nothing; Ap_StageKeyInstall passes the refusal on as 0.
        ok = false;
    }
    KeReleaseSpinLock(&a->ApKeyQueueLock, irql);
    return ok;
}

// Group key type (cipher code) and staged cipher of a group key's length;
// false for a length without one.
bool groupCipher(UCHAR length, UCHAR* cipher) {
    // The length alone tells the cipher. TKIP has 32 bytes because its 16-byte temporal key is
    // followed by two 8-byte Michael keys. For another length the caller's cipher value stays
    // untouched.
    switch (length) {
        case 32: *cipher = kKeyCipherTkip; return true;
        case 16: *cipher = kKeyCipherCcmp; return true;
        case 5: *cipher = kKeyCipherWep40; return true;
        case 13: *cipher = kKeyCipherWep104; return true;
        case 29: *cipher = kKeyCipherWep232; return true;
        default: return false;
    }
}

}  // namespace

// ---- set-up -------------------------------------------------------------------

BOOLEAN Ap_PassphraseUsable(const UCHAR* passphrase, ULONG length) {
    // Lengths 8 to 63 are text. The zero check matters because vx::wpaPassphraseToPsk gets the
    // passphrase without a length: "abc", a zero and "defgh" would count as 9 characters here but
    // end after 3 there.
    if (length >= kPassphraseMin && length <= kPassphraseMax) {
        for (ULONG i = 0; i < length; ++i)
            if (passphrase[i] == 0) return FALSE;  // the text ends where the length says
        return TRUE;
    }
    if (length != kHexKeyDigits) return FALSE;
    for (ULONG i = 0; i < length; ++i)
        if (hexNibble(static_cast<char>(passphrase[i])) < 0) return FALSE;
    return TRUE;
}

// Pairs digits with the high half first: '1' is held as 0x10 and 'F' completes it to 0x1F. It
// stops at the terminator or after count bytes, whichever comes first. Bytes produced before a bad
// character stay in output, so callers must look at the result or check the digits beforehand.
int hexToBytes(const char* text, UCHAR* output, ULONG count) {
    ULONG produced = 0;
    bool high = true;
    UCHAR byte = 0;
    for (const char* p = text; *p && produced < count; ++p) {
        const int v = hexNibble(*p);
        if (v < 0) return kAuthInvalidParameter;
        if (high) {
            byte = static_cast<UCHAR>(v << 4);
        } else {
            output[produced++] = static_cast<UCHAR>(byte | v);
        }
        high = !high;
    }
    return kAuthSuccess;
}

// Needs a terminating zero, which is not counted; an empty text gives 0.
ULONG Ap_StringLength(const UCHAR* text) {
    ULONG n = 0;
    while (text[n]) ++n;
    return n;
}

// Checks the passphrase before the first wlanConfigSet call, which is what keeps the configuration
// unchanged on refusal. After that it writes the configuration, derives the pre-shared key, copies
// the current address and lets wlanSecurityInit and dot1xInit work from the result.
int Ap_SetupAuthenticator(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    Dot1xContext* ctx = authContext();
    WlanConfig* cfg = &ctx->Config;

    UCHAR ssid[32] = {};
    // DesiredSsid is laid out like an SSID element, with the length in byte 1 and the text from
    // byte 2. The length is held to 32 so that the copy stays within ssid.
    const ULONG ssidLength = a->DesiredSsid[1] <= sizeof ssid ? a->DesiredSsid[1] : sizeof ssid;
    std::memcpy(ssid, a->DesiredSsid + 2, ssidLength);

    // Type 0 means no WPA: the passphrase is then neither checked nor used, and privacy stays off.
    ULONG type = 0;
    if (a->AuthMode == kAuthModeWpaPsk) type = kAuthTypeWpaPsk;
    if (a->AuthMode == kAuthModeWpa2Psk) type = kAuthTypeWpa2Psk;
    // A WPA type with an encryption status of neither TKIP nor AES runs
    // with the automatic cipher (both offered).
    ULONG cipher = kCipherAuto;
    if (a->EncryptionStatus == kStatusTkip) cipher = kCipherTkip;
    if (a->EncryptionStatus == kStatusAes) cipher = kCipherAes;

    // One byte more than the longest key, so 64 digits still end in the zero that hexToBytes and
    // the derivation rely on.
    char passphrase[65] = {};
    const ULONG passphraseLength = a->ApPassphraseLength <= 64 ? a->ApPassphraseLength : 64;
    std::memcpy(passphrase, a->ApPassphrase, passphraseLength);
    // A passphrase outside 8-63 characters, or a 64-digit key with a
    // character that is not a hexadecimal digit, leaves everything as it is.
    if (type != 0 && !Ap_PassphraseUsable(a->ApPassphrase, passphraseLength)) {
        vx::cryptoWipe(passphrase, sizeof passphrase);
        return kAuthInvalidParameter;
    }

    // Back to an open network first, so a start without WPA after one with WPA does not keep the
    // earlier cipher, type or privacy setting.
    wlanConfigSetCipher(cfg, 0);
    wlanConfigSetAuthType(cfg, 1);
    wlanConfigSetPrivacy(cfg, 0);
    wlanConfigSetKeyMgmt(cfg, 0);

    if (type != 0) {
        // No built-in WEP key: with key management 1 the group keys are
        // derived, and a fixed key known to everyone would protect nothing.
        wlanConfigSetPrivacy(cfg, 1);
        wlanConfigSetAuthType(cfg, type);
        wlanConfigSetCipher(cfg, cipher);
        // Key management 1 is what makes wlanSecurityInit derive group keys instead of reading
        // configured ones.
        wlanConfigSetKeyMgmt(cfg, 1);
        UCHAR psk[64] = {};
        UCHAR derived[40] = {};
        // Text goes through PBKDF2 with the SSID as salt, so the same passphrase gives another key
        // under another SSID. 64 digits are the key as it stands and the SSID plays no part;
        // Ap_PassphraseUsable has already checked each digit.
        if (passphraseLength < kHexKeyDigits) {
            vx::wpaPassphraseToPsk(passphrase, ssid, ssidLength, derived);
            std::memcpy(psk, derived, 32);
        } else {
            hexToBytes(passphrase, psk, 32);
        }
        // Just the first 32 bytes of psk are filled, and 32 is the length handed over.
        wlanConfigSetPassphraseKey(cfg, psk, 32);
        vx::cryptoWipe(psk, sizeof psk);
        vx::cryptoWipe(derived, sizeof derived);
    }
    vx::cryptoWipe(passphrase, sizeof passphrase);

    // The authenticator's address follows the access point's own address,
    // which a start through the mirror OID changes.
    if (ctx->Bss) {
        std::memcpy(ctx->Bss->Address, a->PermanentAddress, 6);
        std::memcpy(ctx->Bss->Bssid, a->PermanentAddress, 6);
    }
    if (ctx->OwnEntry) std::memcpy(ctx->OwnEntry->Mac, a->PermanentAddress, 6);

    // Has to follow the setters and the key, because wlanSecurityInit reads privacy, type, cipher
    // and key management back from ctx->Config.
    wlanSecurityInit(ctx);
    dot1xInit(ctx);
    return kAuthSuccess;
}

// Without privacy it clears the privacy marks and ends with a table of four entries. With privacy
// it sets them, builds the WPA or RSN element, creates the key table and installs one group key.
// OwnSecurity and OwnEntry may be null and are tested before use.
int wlanSecurityInit(Dot1xContext* context) {
    Dot1xContext* ctx = context;
    WlanConfig* cfg = &ctx->Config;
    WlanOwnSecurity* own = ctx->OwnSecurity;
    sibEntry* self = ctx->OwnEntry;

    // Forgets earlier Michael failures and ends running countermeasures, so a failure before a
    // restart cannot pair up with one after it.
    ctx->FirstMicFailureTime = 0;
    ctx->MicFailureRecorded = 0;
    ctx->CountermeasureActive = 0;
    ctx->CountermeasureStart = 0;
    ctx->Security.Cipher = wlanConfigGetCipher(cfg);
    ctx->Security.WpaEnabled = 0;
    ctx->Security.Wpa2Enabled = 0;

    if (!wlanConfigGetPrivacy(cfg)) {
        wlanKeyTableInit(ctx, 4, 0);
        ctx->Security.Privacy = 0;
        ctx->Security.DefaultGroupKeyIndex = kKeySlotNone;
        if (own) own->Capability = static_cast<USHORT>(own->Capability & ~kPrivacyBit);
        if (self) {
            self->StationFlags = static_cast<USHORT>(self->StationFlags & ~kPrivacyBit);
            // Clears the suites an earlier WPA set-up may have left in the own entry.
            self->WpaGroupSuite = self->WpaPairwiseSuite = 0;
            self->RsnGroupSuite = self->RsnPairwiseSuite = 0;
        }
        return kAuthSuccess;
    }
    ctx->Security.Privacy = 1;
    if (own) own->Capability |= kPrivacyBit;
    if (self) self->StationFlags |= kPrivacyBit;
    // Configured key ids count from 1 and key slots from 0, so id 1 becomes slot 0. Derived group
    // keys replace this value with 1 further down.
    ctx->Security.DefaultGroupKeyIndex = wlanConfigGetDefaultKeyId(cfg) - 1;

    // Types 4 and 5 are WPA, 6 and 7 WPA2, 8 and 9 both; 1 to 3 have no WPA element.
    // Ap_SetupAuthenticator sets 5 or 7 when it turns privacy on.
    switch (wlanConfigGetAuthType(cfg)) {
        case 1: case 2: case 3: break;
        case 4: case 5:
            ctx->Security.WpaEnabled = 1;
            wpaIeSetup(ctx);
            break;
        case 6: case 7:
            ctx->Security.Wpa2Enabled = 1;
            rsnIeSetup(ctx);
            break;
        case 8: case 9:
            ctx->Security.WpaEnabled = 1;
            ctx->Security.Wpa2Enabled = 1;
            wpaIeSetup(ctx);
            rsnIeSetup(ctx);
            break;
        default: break;
    }
    const ULONG keyManagement = wlanConfigGetKeyMgmt(cfg);
    if ((wlanConfigGetFlags(cfg) & kWlanConfigFlagStaticWep) && !ctx->Security.WpaEnabled &&
        !ctx->Security.Wpa2Enabled && keyManagement == 0 && own)
        own->DefaultKeyIndex = static_cast<UCHAR>(ctx->Security.DefaultGroupKeyIndex);

    // Must come before wlanKeySet below, which places its keys in this table. The dynamic entries
    // follow the configured ones: 4 and 61 make 65.
    if (wlanKeyTableInit(ctx, wlanConfigKeyCount(cfg), kDynamicKeyEntries) != kAuthSuccess) return kAuthNoResources;

    ULONG count = wlanConfigKeyCount(cfg);
    // Indexed by key id. Place 0 stays unused, since ids 1 and 2 are the derived ones.
    UCHAR groupKeys[3][32] = {};
    ULONG groupLength = 13;
    if (keyManagement == 1) {
        ctx->GroupKeysDerived = 0;
        const ULONG c = ctx->Security.Cipher;
        // Group key bytes by cipher: 16 for AES, 32 for TKIP. The automatic cipher with WPA also
        // takes 32, because its group traffic uses TKIP so that both kinds of station can read it.
        if (c == kCipherAes) groupLength = 16;
        else if (c == kCipherTkip) groupLength = 32;
        else if (c == kCipherAuto) groupLength = ctx->Security.WpaEnabled || ctx->Security.Wpa2Enabled ? 32 : 13;
        dot1xGetGroupKey(ctx, 1, groupKeys[1], groupLength);
        dot1xGetGroupKey(ctx, 2, groupKeys[2], groupLength);
        // Lets the loop below reach slots 1 and 2 whatever the number of configured keys.
        count = 4;
        ctx->Security.DefaultGroupKeyIndex = 1;
    }
    // The own element's group suite follows the cipher: CCMP alone for AES,
    // TKIP for TKIP and for the automatic cipher.
    ULONG suite = 5;  // WEP-104 without WPA
    if (ctx->Security.WpaEnabled || ctx->Security.Wpa2Enabled)
        suite = ctx->Security.Cipher == kCipherAes ? kSuiteTypeCcmp : kSuiteTypeTkip;
    // Ends at the first key that gets a table entry. With derived keys slot 0 has none and is
    // passed over, slot 1 is installed, and slot 2 comes into play just when wlanKeySet gives no
    // entry for slot 1.
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* key = nullptr;
        ULONG length = 0;
        UCHAR configured[16] = {};
        if (keyManagement == 1) {
            if (i == 1 || i == 2) {
                key = groupKeys[i];
                length = groupLength;
            }
        } else if (wlanConfigKeyGet(cfg, i + 1, &length, configured) == kAuthSuccess) {
            key = configured;
        }
        if (!key) continue;
        // The table counts in bits: 16 bytes become 128, 32 become 256. The WEP type is
        // provisional; wlanKeyInstall sets the entry's real type from suite.
        KeyEntry* e = wlanKeySet(ctx, static_cast<USHORT>(i), kKeyCipherTypeWep, static_cast<USHORT>(length * 8), key);
        vx::cryptoWipe(configured, sizeof configured);
        if (e && i < 4) {
            // Key-table slot and key-cache slot are the same number here.
            wlanKeyInstall(ctx, self, static_cast<USHORT>(i), static_cast<USHORT>(i), suite);
            break;
        }
    }
    vx::cryptoWipe(groupKeys, sizeof groupKeys);
    return kAuthSuccess;
}

// ---- key staging --------------------------------------------------------------

int Ap_StageKeyInstall(AdapterContext* adapter, const ApKeyRequest* request) {
    AdapterContext* a = adapter;
    // A request without the install flag counts as handled, and no key or counter changes.
    if (!(request->Flags & kApKeyInstall)) return 1;
    const UCHAR length = request->KeyLength;
    const UCHAR* key = request->Key;
    // Tested before the group flag, so a request with both flags is treated as pairwise.
    if (request->Flags & kApKeyPairwise) {
        ApStation* s = Ap_FindStation(a, request->Address);
        if (!s) return 0;
        s->TxIvLow = 0;
        s->TxIvHigh = 0;
        UCHAR cipher = 0;
        if (length == 32) {
            // Bytes 0 to 15 are the temporal key, 16 to 23 the Michael key for frames to the
            // station and 24 to 31 the one for frames from it. Swapping the two would make the
            // integrity check fail in both directions.
            Tkip_MichaelSetKey(key + 16, s->MichaelTx);
            Tkip_MichaelSetKey(key + 24, s->MichaelRx);
            cipher = kKeyCipherTkip;
        } else if (length == 16) {
            cipher = kKeyCipherCcmp;
        } else if (length == 0) {
            return 1;
        } else {
            return 0;
        }
        // A new key restarts the station's receive counter as well: its
        // packet numbers start again from 1.
        s->RxTscLow = 0;
        s->RxTscHigh = 0;
        // The cache entry is chosen by the station's Aid; the request's KeyIndex plays no part for
        // a pairwise key.
        if (!stage(a, cipher, s->Aid, key, length, s->Mac)) return 0;
        // Set after staging has succeeded, because this flag lets the station's protected data
        // frames through Ap_AdmitStationFrame.
        s->PairwiseKeySet = 1;
        return 1;
    }
    if (!(request->Flags & kApKeyGroup)) return 1;
    a->TxIvLow = 0;
    a->TxIvHigh = 0;
    if (length == 0) return 1;
    UCHAR cipher = a->ApStagedCipher;
    if (groupCipher(length, &cipher)) {
        a->KeyType = cipher;
        if (length == 32) {
            a->GroupKeyTkip = 1;
            Tkip_MichaelSetKey(key + 16, a->TxMichael);
            // Receive Michael keys are kept per key id, unlike the single transmit key, so frames
            // under different group key ids can be checked.
            Tkip_MichaelSetKey(key + 24, a->RxMichael[request->KeyIndex & 3]);
        }
    }
    static const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A group key goes to cache entry 0 under the broadcast address, whatever its key id; the id
    // is kept in DefaultKeyIndex instead.
    if (!stage(a, cipher, 0, key, length <= 32 ? length : 32, kBroadcast)) return 0;
    // The mask holds the id to the four group key places: 5 would become 1.
    a->DefaultKeyIndex = static_cast<UCHAR>(request->KeyIndex & 3);
    a->KeyRecord[request->KeyIndex & 3].Iv16 = 0;
    a->KeyRecord[request->KeyIndex & 3].Iv32 = 0;
    return 1;
}

void Ap_ServeKeyInstall(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&a->ApKeyQueueLock, &irql);
        // The slot goes from 0 (free) to 1 (filled) to 2 (being written). The oldest queued key
        // moves up when the slot is free; a key already in the slot goes first.
        if (a->ApKeyInstallState == 0 && a->ApKeyQueueCount != 0) {
            ApPendingKey& p = a->ApKeyQueue[a->ApKeyQueueHead];
            a->ApStagedCipher = p.Cipher;
            a->ApStagedKeyIndex = p.Index;
            a->ApStagedKeyLength = p.Length;
            std::memcpy(a->ApStagedKey, p.Key, sizeof a->ApStagedKey);
            std::memcpy(a->ApStagedKeyAddress, p.Address, 6);
            // The key now lives in the slot, so the ring place is cleared before it is given back.
            vx::cryptoWipe(&p, sizeof p);
            a->ApKeyQueueHead = (a->ApKeyQueueHead + 1) % kApKeyQueueSize;
            --a->ApKeyQueueCount;
            a->ApKeyInstallState = 1;
        }
        const bool write = a->ApKeyInstallState == 1;
        // Marked under the lock, so stage() sends new keys to the queue and a second caller does
        // not write the same key.
        if (write) a->ApKeyInstallState = 2;
        KeReleaseSpinLock(&a->ApKeyQueueLock, irql);
        // Also the way out when the slot is still in state 2: the queued keys then wait for the
        // next call.
        if (!write) return;
        // The lock is released for the hardware write. The slot's fields hold still meanwhile,
        // because stage() leaves a slot in a nonzero state alone.
        Hw_WriteKeyCacheEntry(a, a->ApStagedCipher, a->ApStagedKey, a->ApStagedKeyIndex, a->ApStagedKeyAddress, 0);
        vx::cryptoWipe(a->ApStagedKey, sizeof a->ApStagedKey);
    }
}

BOOLEAN Ap_KeyInstallPending(AdapterContext* adapter) {
    // A key counts as pending in states 1 and 2 alike, and also while it is still in the queue.
    return adapter->ApKeyInstallState != 0 || adapter->ApKeyQueueCount != 0 ? TRUE : FALSE;
}

// ---- frames and elements ------------------------------------------------------

void Ap_DeliverEapolFrame(AdapterContext* adapter, const UCHAR* frame, ULONG length) {
    if (!adapter->AuthenticatorReady) return;
    Dot1xContext* ctx = authContext();
    // A frame the buffer cannot hold whole (or the 12-bit length words
    // cannot describe) is dropped; the handshake recovers by retransmission.
    if (length == 0 || length > kLargeBufBytes) return;
    WlanBuf* b = nullptr;
    if (osBufAlloc(ctx, static_cast<USHORT>(length), &b) != kAuthSuccess || !b) return;
    std::memset(b->Data, 0, length);
    b->AllocatedLength = length & kWlanBufLengthMask;
    b->FrameLength = length & kWlanBufLengthMask;
    // The queue gets a copy, so the caller may reuse its receive buffer on return.
    std::memcpy(b->Data, frame, length);
    b->Next = nullptr;
    dot1xEapolEnqueue(ctx, b);
}

// An element that does not fit is ignored whole, and the previous element stays with its length.
void Ap_SetSecurityElement(AdapterContext* adapter, const UCHAR* element, ULONG length) {
    if (length > sizeof adapter->ApSecurityElement) return;
    std::memcpy(adapter->ApSecurityElement, element, length);
    adapter->ApSecurityElementLength = length;
}

// ---- stations -----------------------------------------------------------------

USHORT Ap_NotifyAuthenticator(AdapterContext* adapter, const UCHAR* station, const UCHAR* element, ULONG length) {
    AdapterContext* a = adapter;
    const bool wpa = wpaAccessPoint(a);
    // A station without an element joining an open network needs nothing from the authenticator.
    if (!wpa && !element) return 0;
    Dot1xContext* ctx = authContext();
    // Without a working authenticator a WPA access point must refuse, since no handshake could
    // follow. An open one admits the station.
    if (!a->AuthenticatorReady || !ctx->Sib) return wpa ? kStatusUnspecified : 0;
    // An entry left by an earlier association is used again, so one station does not get two.
    sibEntry* sib = sibEntryFind(ctx, station);
    if (!sib) {
        sib = sibEntryAlloc(ctx, station, ctx->Bss);
        if (sib) {
            sib->StationFlags |= kSibStationAssociated;
            sibEntryAddLocked(sib);
        }
    }
    if (!sib) return wpa ? kStatusUnspecified : 0;
    AssocSecurityElements request{};
    // Two bytes are the least that hold an element's id and length. Id 48 is the RSN element;
    // another id is passed on as the WPA element.
    if (element && length >= 2) {
        if (element[0] == 48)
            request.Rsn = element;
        else
            request.Wpa = element;
    }
    USHORT status = assocReassocReqApWpaProcess(ctx, 0, &request, sib);
    // For 60 s after countermeasures no station joins a TKIP network.
    if (status == 0 && wpa && ctx->Security.Cipher != kCipherAes && tkipCountermeasuresBlocking(ctx))
        status = kStatusDeniedOther;
    // An accepted association marks the entry associated, also an entry an
    // earlier exchange left behind.
    if (status == 0) sib->StationFlags |= kSibStationAssociated;
    // Sent last, after the status is final, so the authenticator hears of accepted stations and
    // not of one refused for its element or for countermeasures.
    if (status == 0 && wpa && wlanConfigWpaEnabled(&ctx->Config) && ctx->Started)
        eapPortMsg(ctx, station, kPortMsgAssociated);
    return status;
}

void Ap_ReleaseStationSecurity(AdapterContext* adapter, ApStation* station) {
    (void)adapter;
    // Closes the port: in a WPA network the station's data frames are refused again until a new
    // pairwise key is staged.
    station->PairwiseKeySet = 0;
}

// EAPOL is let through before the station is looked up, because the handshake has to run before a
// pairwise key exists. Other frames need a known station, its key and protection. With a key set,
// a protected 0x0800 frame passes and an unprotected one does not.
BOOLEAN Ap_AdmitStationFrame(AdapterContext* adapter, const UCHAR* source, BOOLEAN isProtected, USHORT etherType) {
    if (!wpaAccessPoint(adapter)) return TRUE;
    if (etherType == kEtherTypeEapol) return TRUE;
    const ApStation* s = Ap_FindStation(adapter, source);
    if (!s || !s->PairwiseKeySet) return FALSE;
    return isProtected ? TRUE : FALSE;
}

// Without WPA there is no Michael check to count, so the report ends here.
void Ap_NoteMichaelFailure(AdapterContext* adapter, const UCHAR* source) {
    if (!wpaAccessPoint(adapter)) return;
    tkipCountermeasures(authContext(), nullptr, source, kMicFailureReceived);
}

void Ap_ResetSecurityState(AdapterContext* adapter) {
    Dot1xContext* ctx = authContext();
    // Runs while the station base still has its contents; the memset below wipes them and sibInit
    // then sets up an empty base.
    dot1xPurge(ctx, TRUE);
    if (ctx->Sib) {
        std::memset(ctx->Sib, 0, sizeof *ctx->Sib);
        sibInit(ctx->Sib);
    }
    wlanConfigInit(&ctx->Config);
    // Must follow wlanConfigInit, whose defaults would otherwise replace these two values.
    // Ap_SetupAuthenticator later sets key management to 0 or 1.
    wlanConfigSetKeyMgmt(&ctx->Config, 2);
    wlanConfigSetMinRateMode(&ctx->Config, 0);
    KIRQL irql;
    // Keys, head and count change together under the lock, so neither stage() nor
    // Ap_ServeKeyInstall meets a ring that is half reset.
    KeAcquireSpinLock(&adapter->ApKeyQueueLock, &irql);
    vx::cryptoWipe(adapter->ApKeyQueue, sizeof adapter->ApKeyQueue);
    adapter->ApKeyQueueHead = 0;
    adapter->ApKeyQueueCount = 0;
    KeReleaseSpinLock(&adapter->ApKeyQueueLock, irql);
    // Closes the port of each station record, in use or not.
    for (ULONG i = 0; i < kApStationCount; ++i) adapter->Ap.Stations[i].PairwiseKeySet = 0;
}
