// The group key machines: the global one (GTK set-up, rekey with the GN/GM
// swap, install once every station has the new key) and each station's
// group key handshake.
#include "driver/auth/group_key_state_machine.h"

#include <cstring>

#include "driver/auth/eapol_rx.h"
#include "driver/core/adapter_context.h"
#include "driver/auth/auth_keys.h"
#include "driver/auth/eapol_key_tx.h"
#include "driver/auth/wlan_key.h"
#include "driver/core/pending_parts.h"
#include "driver/crypto/wipe.h"

namespace {

// Resends after the first message. SendCounter is 1 after the first send and the test is <=, so
// timeouts at 1, 2 and 3 send again and the one at 4 gives up: four sends in all.
constexpr UCHAR kMaxResends = 3;
constexpr ULONG kKdeRoom = 512;
constexpr ULONG kWpaGtkRoom = 32;

// Set to 1 when a message goes out; 0 means that the wait for the answer is over.
LONG& response(Dot1xStation* s) { return s->Countdowns[kDot1xResponseCountdown]; }

void countUpdated(Dot1xContext* c) {
    // Stops at 0, because the global machine installs the key only when the count is exactly 0,
    // and a station outside the count taken at the rekey may also finish a handshake.
    if (c->StationsToUpdate > 0) --c->StationsToUpdate;
}

}  // namespace

void GROUPKEYinitialize(GroupKeyState* g) {
    g->GroupState = kGroupKeyInitialize;
    g->GInit = 0;
}

void GROUPKEYsetkeys(GroupKeyState* g) {
    g->GroupState = kGroupKeySetKeys;
    g->GTKReKey = 0;
    const USHORT n = g->GN;
    // The new key goes into the other slot, so the one in use stays intact while stations are
    // updated. With GN 1 and GM 2, the swap gives GN 2 and the key is expanded there.
    g->GN = g->GM;
    g->GM = n;
    g->GtkReady = 0;
    // Each station counted here is expected to report back through countUpdated, by success or by
    // key error.
    g->Owner->StationsToUpdate = g->Owner->AuthenticatedStations;
    dot1xGtkExpand(g, g->GN);
}

void GROUPKEYsetkeysdone(GroupKeyState* g) {
    g->GroupState = kGroupKeySetKeysDone;
    Dot1xContext* c = g->Owner;
    const USHORT cipher = g->GroupCipherType == 2 ? 16 : 3;
    // The length is passed in bits: a 32-byte GTK gives 256, a 16-byte one 128.
    wlanKeySet(c, g->GN, cipher, static_cast<USHORT>(g->GtkLength * 8), g->Gtk[g->GN]);
    wlanKeyInstall(c, c->OwnEntry, g->GN, g->GN, g->GroupCipherType);
    // The default index moves after the key is installed, and GtkReady comes last, since it
    // releases stations waiting with GroupKeyPending.
    c->Security.DefaultGroupKeyIndex = g->GN;
    g->GtkReady = 1;
}

// Makes at most one transition per call and returns 1 if it did, so a caller can repeat until 0.
// With no authenticated stations, a rekey takes two calls: set keys, then install.
int dot1xGroupSmRun(GroupKeyState* g) {
    if (!g) return 0;
    if (g->GInit) {
        GROUPKEYinitialize(g);
        return 0;
    }
    if (g->GTKReKey) {
        GROUPKEYsetkeys(g);
        return 1;
    }
    if (g->GroupState == kGroupKeySetKeys && g->Owner->StationsToUpdate == 0) {
        GROUPKEYsetkeysdone(g);
        return 1;
    }
    return 0;
}

void PTKGROUPidle(Dot1xStation* s) {
    s->GroupState = kGroupStaIdle;
    s->GroupKeyPending = 0;
    // Keeps the station from starting a group handshake until its pairwise key is reported
    // installed again.
    s->PairwiseKeyInstalled = 0;
}

void PTKGROUPrekeynegotiating(Dot1xStation* s) {
    s->GroupState = kGroupStaRekeyNegotiating;
    s->GUpdateStationKeys = 0;
    const GroupKeyState& g = s->Owner->Group;
    const USHORT keyLength = g.GroupCipherType == 2 ? 32 : 16;
    if (s->ElementKind == kDot1xElementWpa) {
        UCHAR data[kWpaGtkRoom] = {};
        const ULONG n = g.GtkLength <= kWpaGtkRoom ? g.GtkLength : kWpaGtkRoom;
        std::memcpy(data, g.Gtk[g.GN & 3], n);
        // A WPA message names the key slot in the key information: GN 1 adds 0x0010.
        dot1xEapolKeySend(s, s->KeyDescriptorVersion, s->Secure, 1, 1, 0, static_cast<UCHAR>(g.GN), 0, 1, 0, g.GNonce,
                          keyLength, static_cast<USHORT>(n), data, kWpaGtkRoom);
        // The stack copy holds the GTK in the clear.
        vx::cryptoWipe(data, sizeof data);
    } else if (s->ElementKind == kDot1xElementRsn) {
        UCHAR data[kKdeRoom] = {};
        const int kde = dot1xGtkKdeBuild(s, data, kKdeRoom);
        if (kde == 0) return;
        // The index argument is 0 for RSN, since the key-data element itself carries GN. The whole
        // buffer size is passed so that the sender has room to pad the data for the key wrap.
        dot1xEapolKeySend(s, s->KeyDescriptorVersion, s->Secure, 1, 1, 0, 0, 0, 1, 0, g.GNonce, keyLength,
                          static_cast<USHORT>(kde), data, kKdeRoom);
        vx::cryptoWipe(data, sizeof data);
    } else {
        return;
    }
    // Clears what an earlier message left set, so that it cannot pass for the answer to this one.
    s->EAPOLKeyReceived = 0;
    s->MICVerified = 0;
    s->GroupKeyPending = 0;
    ++s->SendCounter;
    response(s) = 1;
}

void PTKGROUPrekeyestablished(Dot1xStation* s) {
    s->GroupState = kGroupStaRekeyEstablished;
    countUpdated(s->Owner);
    s->SendCounter = 0;
    response(s) = 0;
    s->EAPOLKeyReceived = 0;
    s->MICVerified = 0;
}

void PTKGROUPkeyerror(Dot1xStation* s) {
    s->GroupState = kGroupStaKeyError;
    // A station that failed is counted off too; otherwise one silent station would hold up the new
    // group key for everyone.
    countUpdated(s->Owner);
}

int dot1xGroupStaSmStep(Dot1xStation* s) {
    if (!s) return 0;
    if (s->Init) {
        PTKGROUPidle(s);
        return 0;
    }
    const GroupKeyState& g = s->Owner->Group;
    // Needs the pairwise key first, since the message is protected with it. A rekey starts at
    // once, while a first delivery waits until the GTK is installed. Either restarts a handshake
    // already under way with a fresh send count.
    if (s->PairwiseKeyInstalled && (s->GUpdateStationKeys || (s->GroupKeyPending && g.GtkReady))) {
        s->SendCounter = 0;
        PTKGROUPrekeynegotiating(s);
        return 1;
    }
    switch (s->GroupState) {
        case kGroupStaRekeyNegotiating: {
            const AdapterContext* a = s->Owner->Adapter;
            // While a key installation is in progress the answer is not taken, but its flags stay
            // set for a later step.
            if (s->EAPOLKeyReceived && s->MICVerified && (!a || a->ApKeyInstallState == 0)) {
                const USHORT info = dot1xStoredKeyInfo(s);
                const USHORT v = info & kKeyInfoVersion;
                const USHORT mask = kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic | kKeyInfoError |
                                    kKeyInfoRequest;
                const ULONG keyData = static_cast<ULONG>(s->LastFrame[kEapolKeyDataLength] << 8 |
                                                         s->LastFrame[kEapolKeyDataLength + 1]);
                // Of the masked bits only MIC may be set; Secure and the key index are not tested.
                // 0x0302 masks to 0x0100 and passes, while 0x030A keeps the pairwise bit and
                // fails.
                if ((v == 1 || v == 2) && (info & mask) == kKeyInfoMic && keyData == 0) {
                    PTKGROUPrekeyestablished(s);
                    return 1;
                }
            }
            if (response(s) == 0) {
                if (s->SendCounter <= kMaxResends)
                    PTKGROUPrekeynegotiating(s);
                else
                    PTKGROUPkeyerror(s);
                return 1;
            }
            return 0;
        }
        case kGroupStaKeyError:
            // The error state lasts until the next step, which asks for the disconnect and returns
            // the machine to idle.
            s->Disconnect = 1;
            PTKGROUPidle(s);
            return 1;
        default: return 0;
    }
}
