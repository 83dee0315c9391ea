// The pairwise key state machine of a station record: message 1 with a
// fresh ANonce, the check of message 2, message 3, the check of message 4,
// the pairwise key install, retries and disconnects, and the station's
// requests (a new handshake, a MIC-failure report).
#include "driver/auth/ptk_state_machine.h"

#include <cstring>

#include "driver/auth/eapol_rx.h"
#include "driver/auth/group_key_state_machine.h"
#include "driver/core/adapter_context.h"
#include "driver/auth/auth_keys.h"
#include "driver/auth/eapol_key_tx.h"
#include "driver/auth/wlan_cipher.h"
#include "driver/auth/wlan_key.h"
#include "driver/core/pending_parts.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/mgmt_requests.h"

namespace {

constexpr UCHAR kMaxResends = 3;  // a message is sent at most 4 times
constexpr USHORT kDeauthMicFailure = 14;
// A suite word holds the OUI in its low three bytes, first byte lowest, and the type in the top
// byte: 00-50-F2 with type 2 reads 0x02F25000.
constexpr ULONG kOuiWpa = 0xF25000;
constexpr ULONG kOuiRsn = 0xAC0F00;
constexpr ULONG kOuiOther = 0x964000;
constexpr ULONG kKeyDataRoom = 512;

// The senders set this countdown to 1 after a message; the step function reads 0 as the end of the
// wait.
LONG& response(Dot1xStation* s) { return s->Countdowns[kDot1xResponseCountdown]; }

// The lookup also marks the entry as active now, so a station in the middle of a handshake does
// not look idle to sibEvictInactive.
sibEntry* entryOf(Dot1xStation* s) { return sibEntryFind(s->Owner, s->SPA); }

// Both marks go together, so one received frame drives one transition and is not taken for the
// answer to the next message.
void clearReceived(Dot1xStation* s) {
    s->EAPOLKeyReceived = 0;
    s->MICVerified = 0;
}

// Version and key length by the suite's type: 4 CCMP, 2 TKIP.
bool cipherBySuite(Dot1xStation* s, ULONG suite) {
    // For example 0x04AC0F00 gives type 4: version 2 and a 16-byte key. TKIP needs 32 bytes,
    // because its two 8-byte MIC keys follow the 16-byte cipher key.
    const ULONG type = suite >> 24;
    if (type == 4) {
        s->KeyDescriptorVersion = 2;
        s->PairwiseKeyLength = 16;
        return true;
    }
    if (type == 2) {
        s->KeyDescriptorVersion = 1;
        s->PairwiseKeyLength = 32;
        return true;
    }
    return false;
}

void chooseCipher(Dot1xStation* s, const sibEntry* entry) {
    const ULONG wpaOui = entry->WpaPairwiseSuite & 0xFFFFFF;
    const ULONG rsnOui = entry->RsnPairwiseSuite & 0xFFFFFF;
    // The WPA suite wins when an entry carries both. A suite of another type leaves version and
    // key length as they were.
    if (wpaOui == kOuiWpa || wpaOui == kOuiOther)
        cipherBySuite(s, entry->WpaPairwiseSuite);
    else if (rsnOui == kOuiRsn || rsnOui == kOuiOther)
        cipherBySuite(s, entry->RsnPairwiseSuite);
    // A group cipher of type 4 overrides what the station's pairwise suite chose.
    if (s->Owner->Group.GroupCipherType == 4) {
        s->KeyDescriptorVersion = 2;
        s->PairwiseKeyLength = 16;
    }
}

bool validKeyInfo(USHORT info) {
    const USHORT v = info & kKeyInfoVersion;
    return v == 1 || v == 2;
}

}  // namespace

void PTKinitialize(Dot1xStation* s) {
    sibEntry* entry = entryOf(s);
    // The key table entry is cleared only for a requested initialisation, not when this runs at
    // the end of a disconnect.
    if (s->Init && entry) wlanKeyClear(entry->Key);
    s->PtkState = kPtkInitialize;
    clearReceived(s);
    s->SendCounter = 0;
    response(s) = 0;
    s->ReAuthenticationRequest = 0;
    s->Disconnect = 0;
    s->Counted = 0;
    vx::cryptoWipe(s->ANonce, sizeof s->ANonce);
    vx::cryptoWipe(s->SNonce, sizeof s->SNonce);
    vx::cryptoWipe(s->Ptk, sizeof s->Ptk);
    s->Secure = 0;
    s->PairwiseKeyInstalled = 0;
    s->GroupKeyPending = 0;
    s->GUpdateStationKeys = 0;
    if (s->WpaEnabled && entry && (entry->StationFlags & kSibStationAssociated)) chooseCipher(s, entry);
}

void PTKdisconnect(Dot1xStation* s) {
    s->PtkState = kPtkDisconnect;
    if (AdapterContext* a = s->Owner->Adapter) {
        // The notification passes only the request code, so the station address and the reason
        // must be in place before it is sent.
        std::memcpy(a->Ap.RequestStation, s->SPA, 6);
        a->Ap.RequestReason = kDeauthMicFailure;
        Mgt_SendNotification(a, RQ_AP_DEAUTH_STATION);
    }
    s->Disconnect = 0;
}

void PTKdisconnected(Dot1xStation* s) {
    s->PtkState = kPtkDisconnected;
    // Counted makes this safe to repeat: the context's counts go down once for each time
    // PTKauthentication counted the station.
    if (!s->Counted) return;
    s->Counted = 0;
    Dot1xContext* c = s->Owner;
    if (c->AuthenticatedStations > 0) --c->AuthenticatedStations;
    if (c->StationsToUpdate > 0) --c->StationsToUpdate;
}

void PTKauthentication(Dot1xStation* s) {
    s->PtkState = kPtkAuthentication;
    // A station that authenticates again without a disconnect in between is already counted and
    // must not be counted twice.
    if (!s->Counted) {
        s->Counted = 1;
        ++s->Owner->AuthenticatedStations;
    }
    s->PtkLength = 0;
    vx::cryptoWipe(s->Ptk, sizeof s->Ptk);
    s->AuthenticationRequest = 0;
}

void PTKauthentication2(Dot1xStation* s) {
    s->PtkState = kPtkAuthentication2;
    // Each handshake gets a fresh ANonce; resends of message 1 and message 3 reuse it, since the
    // station derives its PTK from it.
    dot1xANonceGen(s);
    s->ReAuthenticationRequest = 0;
    s->SendCounter = 0;
    response(s) = 0;
}

void PTKinitpmk(Dot1xStation* s) { s->PtkState = kPtkInitPmk; }

void PTKinitpsk(Dot1xStation* s) {
    s->PtkState = kPtkInitPsk;
    // In PSK mode the group's pre-shared key serves directly as this station's PMK.
    std::memcpy(s->Pmk, s->Owner->Group.Psk, sizeof s->Pmk);
}

void PTKstart(Dot1xStation* s) {
    s->PtkState = kPtkStart;
    // Message 1 carries no MIC, because the PTK that would key it needs the SNonce from message 2.
    dot1xEapolKeySend(s, s->KeyDescriptorVersion, 0, 0, 1, 0, 0, 1, 0, 0, s->ANonce, s->PairwiseKeyLength, 0, nullptr,
                      0);
    // A frame that arrived before this send must not pass for message 2, so the marks are cleared
    // before the wait starts.
    clearReceived(s);
    ++s->SendCounter;
    response(s) = 1;
}

void PTKinitnegotiating(Dot1xStation* s) {
    s->PtkState = kPtkInitNegotiating;
    const WlanOwnSecurity* own = s->Owner->OwnSecurity;
    if (s->ElementKind == kDot1xElementRsn) {
        s->Secure = 1;
        UCHAR data[kKeyDataRoom] = {};
        // Byte 1 of the element is its body length, and the 2 adds the id and length bytes: a body
        // of 20 bytes gives 22 to copy.
        const ULONG element = own ? own->RsnElement[1] + 2u : 0u;
        if (!own || own->RsnElement[1] == 0 || element > kKeyDataRoom) return;
        std::memcpy(data, own->RsnElement, element);
        // The group key goes right behind the RSN element, so an RSN station gets it in message 3
        // and needs no group handshake afterwards.
        const int kde = dot1xGtkKdeBuild(s, data + element, kKeyDataRoom - element);
        if (kde == 0) return;
        // The group key's sequence counter: the key table's transmit
        // counter of GN, which this system never advances.
        dot1xEapolKeySend(s, s->KeyDescriptorVersion, 1, 1, 1, 1, 0, 1, 1, 0, s->ANonce, s->PairwiseKeyLength,
                          static_cast<USHORT>(element + static_cast<ULONG>(kde)), data, kKeyDataRoom);
        // The buffer held the group key, so it is wiped before the stack is given up.
        vx::cryptoWipe(data, sizeof data);
    } else {
        const ULONG element = own ? own->WpaElement[1] + 2u : 0u;
        if (!own || own->WpaElement[1] == 0 || element > kOwnWpaElementBytes) return;
        dot1xEapolKeySend(s, s->KeyDescriptorVersion, s->Secure, 1, 1, 1, 0, 1, 0, 0, s->ANonce, s->PairwiseKeyLength,
                          static_cast<USHORT>(element), own->WpaElement, static_cast<USHORT>(element));
    }
    clearReceived(s);
    ++s->SendCounter;
    response(s) = 1;
}

void PTKinitdone(Dot1xStation* s) {
    s->PtkState = kPtkInitDone;
    Dot1xContext* c = s->Owner;
    if (sibEntry* entry = entryOf(s)) {
        const bool tkip = s->KeyDescriptorVersion == 1;
        // The temporal key starts at byte 32 of the PTK, behind the 16-byte confirmation key and
        // the 16-byte encryption key. TKIP takes 256 bits from there, CCMP 128.
        if (wlanKeySetForStation(c, entry, tkip ? 16 : 3, tkip ? 256 : 128, s->Ptk + 32) && entry->Key)
            wlanKeyInstall(c, entry, static_cast<USHORT>(entry->Key - c->KeyTable.Entries), entry->KeyCacheSlot,
                           tkip ? 2 : 4);
    }
    // Message 3 of a WPA station carries no group key, so the group key is marked as pending for
    // the handshake that follows.
    if (s->ElementKind == kDot1xElementWpa) {
        s->GroupKeyPending = 1;
        s->Secure = 1;
    }
    s->PairwiseKeyInstalled = 1;
    s->SendCounter = 0;
    response(s) = 0;
    clearReceived(s);
}

void PTKmicFailure(Dot1xStation* s) {
    // The state changes only when the countermeasures call returns 1; on other results the station
    // stays in INITDONE and keeps its keys.
    if (tkipCountermeasures(s->Owner, nullptr, nullptr, 1) == 1) s->PtkState = kPtkMicFailure;
    clearReceived(s);
}

int dot1xStaCheckGone(Dot1xStation* s) {
    if (!s->WpaEnabled || !s->Counted) return -1;
    // The order matters: PTKinitialize zeroes Counted, and run first it would keep PTKdisconnected
    // from lowering the context's counts.
    PTKdisconnected(s);
    PTKinitialize(s);
    return 0;
}

int dot1xPtkSmStep(Dot1xStation* s) {
    // The request flags come before any received frame, in the order init, disconnect,
    // authentication, re-authentication. Init is not cleared here, so each step repeats the reset
    // while it is set. A result of 1 means the step acted, 0 that it waits or has only reset.
    if (s->Init) {
        PTKinitialize(s);
        return 0;
    }
    if (s->Disconnect) {
        PTKdisconnect(s);
        PTKdisconnected(s);
        PTKinitialize(s);
        return 1;
    }
    if (s->AuthenticationRequest) {
        PTKauthentication(s);
        PTKauthentication2(s);
        return 1;
    }
    // Unlike a full authentication, this keeps the present PTK and the station's count and only
    // starts over with a new ANonce.
    if (s->ReAuthenticationRequest) {
        PTKauthentication2(s);
        return 1;
    }
    // A frame whose MIC was not verified does not move the machine; the wait for the answer simply
    // goes on.
    const bool received = s->EAPOLKeyReceived && s->MICVerified;
    switch (s->PtkState) {
        case kPtkAuthentication2:
            if (s->Owner->Group.PskMode) {
                PTKinitpsk(s);
                s->SendCounter = 0;
                PTKstart(s);
            } else {
                PTKinitpmk(s);
            }
            return 1;
        case kPtkInitPmk: s->Disconnect = 1; return 1;
        case kPtkStart:
            if (received) {
                if (dot1xKeyMsgCheck(s, s->LastFrame + kEapolHeaderBytes, 2) == 0) {
                    // Message 3 gets its own set of sends, whatever message 1 used up.
                    s->SendCounter = 0;
                    PTKinitnegotiating(s);
                } else {
                    // This only raises the flag; the next step sends the deauthentication and
                    // resets the record.
                    s->Disconnect = 1;
                }
                return 1;
            }
            if (response(s) == 0) {
                // The counter is 1 after the first send, so timeouts at 1, 2 and 3 send again and
                // the one at 4 disconnects.
                if (s->SendCounter <= kMaxResends)
                    PTKstart(s);
                else
                    s->Disconnect = 1;
                return 1;
            }
            return 0;
        case kPtkInitNegotiating:
            if (received) {
                if (dot1xKeyMsgCheck(s, s->LastFrame + kEapolHeaderBytes, 4) == 0) {
                    s->SendCounter = 0;
                    PTKinitdone(s);
                } else {
                    s->Disconnect = 1;
                }
                return 1;
            }
            if (response(s) == 0) {
                if (s->SendCounter <= kMaxResends) {
                    PTKinitnegotiating(s);
                } else if (s->ElementKind == kDot1xElementRsn) {
                    s->SendCounter = 0;
                    PTKinitdone(s);
                } else {
                    s->Disconnect = 1;
                }
                return 1;
            }
            return 0;
        case kPtkInitDone: {
            if (!received) return 0;
            const USHORT info = dot1xStoredKeyInfo(s);
            if (!validKeyInfo(info)) return 0;
            const USHORT bits = info & (kKeyInfoMic | kKeyInfoError | kKeyInfoRequest | kKeyInfoAck);
            // The MIC, error and request bits together are a MIC-failure report. It is tested
            // first, and the exact comparison below then takes only a request with error and ack
            // clear.
            if ((info & kKeyInfoMic) && (info & kKeyInfoError) && (info & kKeyInfoRequest)) {
                PTKmicFailure(s);
                return 1;
            }
            if (bits == (kKeyInfoMic | kKeyInfoRequest)) {
                // A new handshake at the station's request, with a new
                // ANonce.
                PTKauthentication2(s);
                s->SendCounter = 0;
                PTKstart(s);
                return 1;
            }
            return 0;
        }
        default: return 0;
    }
}
