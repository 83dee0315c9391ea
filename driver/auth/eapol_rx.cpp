// EAPOL intake of the authenticator: the sender's record, port messages as
// events of the pairwise machine, and the checks an EAPOL-Key frame passes
// before the machines see it (lengths within what arrived, replay counter,
// request counter, MIC under the station's KCK); the message checks the
// pairwise machine asks for.
#include "driver/auth/eapol_rx.h"

#include <cstring>

#include "driver/auth/dot1x_station.h"
#include "driver/auth/ptk_state_machine.h"
#include "driver/auth/wpa_elements.h"
#include "driver/auth/auth_keys.h"
#include "driver/auth/eapol_key_tx.h"
#include "driver/core/pending_parts.h"
#include "driver/crypto/hmac_md5.h"
#include "driver/crypto/hmac_sha1.h"
#include "driver/crypto/wipe.h"

namespace {

constexpr ULONG kMicBytes = 16;

USHORT be16(const UCHAR* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }
ULONGLONG be64(const UCHAR* p) {
    ULONGLONG v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}
bool allZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// A Michael failure can only happen while TKIP protects the station's
// pairwise or the group traffic.
bool tkipInUse(const Dot1xStation* s) {
    // A pairwise key length of 32 marks a TKIP station; the group cipher counts too, because a
    // station with another pairwise cipher can still receive TKIP group traffic.
    return s->PairwiseKeyLength == 32 || s->Owner->Group.GroupCipherType == 2;
}

void portAssociated(Dot1xStation* s, const UCHAR* address, Dot1xContext* context, UCHAR keep) {
    if (!s->WpaEnabled) return;
    s->Keep = keep;
    // The kind is cleared first, so an association without a valid element does not keep the one
    // from an earlier association. WPA is tested before RSN, so an entry with both valid counts as
    // WPA.
    s->ElementKind = kDot1xElementNone;
    const sibEntry* entry = sibEntryFind(context, address);
    if (!entry) return;
    if (wpaIeValid(entry->WpaElement))
        s->ElementKind = kDot1xElementWpa;
    else if (rsnIeValid(entry->RsnElement))
        s->ElementKind = kDot1xElementRsn;
    else
        return;
    if (!context->Group.PskMode) return;
    // With a pre-shared key no outside authentication has to finish first, so the handshake is
    // requested right here. A station already counted gets a re-authentication instead of a first
    // one.
    if (!s->Counted)
        s->AuthenticationRequest = 1;
    else
        s->ReAuthenticationRequest = 1;
}

// Takes in one EAPOL-Key frame. Each failed check returns early, and EAPOLKeyReceived is set only
// at the end, so the state machines see a frame only when its MIC matched.
void keyFrame(Dot1xStation* s, const UCHAR* frame, ULONG length) {
    if (!s->WpaEnabled) return;
    // The frame must hold the header, the fixed key body and the key data
    // its fields claim, and fit the record's copy.
    if (length < kEapolHeaderBytes + kEapolKeyFixedBody) return;
    const ULONG body = be16(frame + 2);
    // From here on total, not length, bounds the frame, so padding after the body enters neither
    // the MIC nor the stored copy. With 22 bytes of key data, body is 95 + 22 = 117 and total is
    // 121.
    const ULONG total = body + kEapolHeaderBytes;
    if (body < kEapolKeyFixedBody || total > length || total > kDot1xLastFrameBytes) return;
    const ULONG keyDataLength = be16(frame + kEapolKeyDataLength);
    if (keyDataLength > body - kEapolKeyFixedBody) return;
    const UCHAR descriptor = frame[4];
    if (descriptor != kKeyDescriptorWpa && descriptor != kKeyDescriptorRsn) return;

    const USHORT info = be16(frame + kEapolKeyInfo);
    const ULONGLONG counter = be64(frame + kEapolReplayCounter);
    const bool request = (info & kKeyInfoRequest) != 0;
    if (request) {
        // Requests carry the station's own counter: it must grow, or a
        // captured request could be played again.
        if (s->RequestSeen && counter <= s->RequestCounter) return;
        if ((info & kKeyInfoError) && !tkipInUse(s)) return;
    } else if (counter != s->ReplayCounter) {
        // An answer must echo the counter the station record holds now; a reply to an earlier
        // message no longer matches once the counter has moved on.
        return;
    }
    // An earlier frame that was not yet consumed stops counting here, even if this one fails a
    // later check.
    s->EAPOLKeyReceived = 0;

    const UCHAR version = static_cast<UCHAR>(info & kKeyInfoVersion);
    // Key data is what tells message 2 from message 4 and the group answer, which carry none.
    const bool message2 = keyDataLength != 0;
    if (message2) {
        if (allZero(frame + kEapolNonce, 32) || (version != 1 && version != 2)) return;
        // The derivation has to come before the MIC check: the KCK that verifies message 2 depends
        // on the nonce in that same message.
        dot1xPtkDerive(s, frame + kEapolNonce, version);
    }
    if (version != 1 && version != 2) return;
    // Without key data nothing was derived above, so a PTK must remain from an earlier message 2.
    if (s->PtkLength == 0) return;

    UCHAR copy[kDot1xLastFrameBytes];
    std::memcpy(copy, frame, total);
    // The sender computed the MIC with its own field zero, so it is cleared in a copy; the
    // original is still needed for the comparison and for LastFrame.
    std::memset(copy + kEapolMic, 0, kMicBytes);
    // Sized for SHA-1, which yields 20 bytes, of which only the first 16 are compared. MD5 fills
    // exactly 16.
    UCHAR mic[20];
    if (version == 1)
        vx::hmacMd5(copy, total, s->Ptk, 16, mic);
    else
        vx::hmacSha1(copy, total, s->Ptk, 16, mic);
    if (std::memcmp(mic, frame + kEapolMic, kMicBytes) != 0) {
        s->PtkLength = 0;
        vx::cryptoWipe(s->Ptk, sizeof s->Ptk);
        return;
    }
    s->MICVerified = 1;
    if (message2) {
        // The nonce is kept only now that the MIC has shown that the sender holds the same key.
        std::memcpy(s->SNonce, frame + kEapolNonce, 32);
        // A new PTK: the station's requests start a new count.
        s->RequestSeen = 0;
        s->RequestCounter = 0;
    }
    // This follows the reset above, so a request that also carried key data still leaves its
    // counter recorded.
    if (request) {
        s->RequestSeen = 1;
        s->RequestCounter = counter;
    }
    std::memcpy(s->LastFrame, frame, total);
    s->LastFrameLength = total;
    s->EAPOLKeyReceived = 1;
}

}  // namespace

// Meaningful only after keyFrame has stored a frame, that is, once EAPOLKeyReceived has been set.
USHORT dot1xStoredKeyInfo(const Dot1xStation* station) { return be16(station->LastFrame + kEapolKeyInfo); }

// Finds or creates the sender's record and dispatches on the packet type. A non-null result does
// not mean that the frame was accepted; for key frames that shows in EAPOLKeyReceived and
// MICVerified.
Dot1xStation* dot1xEapolInput(const UCHAR* frame, ULONG length, const UCHAR* address, Dot1xContext* context,
                              UCHAR keep) {
    if (length < kEapolHeaderBytes || frame[0] == 0) return nullptr;
    const UCHAR type = frame[1];
    Dot1xStation* s = dot1xStaFind(address, context);
    if (type == kEapolPseudoAssoc) {
        const sibEntry* entry = sibEntryFind(context, address);
        if (!entry) return nullptr;
        // The association may have ended before its port message got here; an existing record is
        // then retired and none is created.
        if (!(entry->StationFlags & kSibStationAssociated)) {
            if (s) {
                dot1xStaCheckGone(s);
                dot1xStaMarkDeleted(s);
            }
            return nullptr;
        }
    }
    // A disassociation never creates a record just to delete it.
    if (type != kEapolPseudoDisassoc && !s) {
        s = dot1xStaCreate(address, context, keep);
        if (!s) return nullptr;
    }
    if (!s) return nullptr;
    if (const UCHAR* own = dot1xOwnAddress(context)) std::memcpy(s->AA, own, 6);
    switch (type) {
        case kEapolKey: keyFrame(s, frame, length); break;
        case kEapolPseudoAssoc: portAssociated(s, address, context, keep); break;
        // The record is only marked, and is still returned so that the caller can run it.
        case kEapolPseudoDisassoc:
            dot1xStaCheckGone(s);
            dot1xStaMarkDeleted(s);
            break;
        default: break;
    }
    return s;
}

int dot1xKeyMsgCheck(Dot1xStation* station, const UCHAR* descriptor, int n) {
    Dot1xContext* context = station->Owner;
    const sibEntry* entry = sibEntryFind(context, station->SPA);
    // A missing entry passes this test; message 2 then fails below for want of an element to
    // compare, while message 4 needs no entry.
    if (entry && !(entry->StationFlags & kSibStationAssociated)) return 10;
    if (n == 1) return 14;
    // descriptor points at the stored frame's descriptor type byte.
    const UCHAR* frame = descriptor - kEapolHeaderBytes;
    const USHORT info = be16(frame + kEapolKeyInfo);
    const USHORT version = info & kKeyInfoVersion;
    // Secure is left out because it depends on the message. Key information 0x010A passes: version
    // 2, pairwise 0x0008 and MIC 0x0100.
    const bool common = (version == 1 || version == 2) && (info & kKeyInfoPairwise) && !(info & kKeyInfoIndex) &&
                        !(info & kKeyInfoInstall) && !(info & kKeyInfoAck) && (info & kKeyInfoMic) &&
                        !(info & kKeyInfoError) && !(info & kKeyInfoRequest);
    if (n == 2) {
        if (!common) return -1;
        const ULONG keyDataLength = be16(frame + kEapolKeyDataLength);
        if (keyDataLength == 0) return 19;
        const UCHAR* copy = nullptr;
        if (station->ElementKind == kDot1xElementWpa) {
            if (keyDataLength < 22) return -1;
            copy = entry ? entry->WpaElement : nullptr;
        } else if (station->ElementKind == kDot1xElementRsn) {
            if (keyDataLength < 18) return -1;
            copy = entry ? entry->RsnElement : nullptr;
        } else {
            return -1;
        }
        if (!copy) return -1;
        const UCHAR* data = frame + kEapolKeyData;
        // The element's length byte leaves out its own two header bytes: a value of 20 gives 22
        // bytes to compare.
        const ULONG size = data[1] ? data[1] + 2u : 0u;
        // The size comes from the station, so it is bounded by both the received key data and the
        // entry's copy before memcmp reads either.
        if (size == 0 || size > keyDataLength || size > kSibElementBytes) return 19;
        // The element must equal the one from the association byte for byte, which exposes a
        // security offer altered on the way. Key data after the element is not looked at.
        return std::memcmp(data, copy, size) == 0 && copy[1] == data[1] ? 0 : 19;
    }
    if (n == 3 || n == 4) {
        const bool secure = (info & kKeyInfoSecure) != 0;
        // The Secure bit must agree with the station's own state, whether that is set or clear.
        return common && secure == (station->Secure != 0) ? 0 : -1;
    }
    return -1;
}
