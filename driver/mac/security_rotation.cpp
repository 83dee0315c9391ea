// The security rotation that lets a configuration-block profile find the
// authentication mode and cipher the access point accepts.
#include "driver/mac/security_rotation.h"

namespace {

// NDIS 802.11 authentication modes and encryption statuses used here.
constexpr ULONG kAuthOpen = 0;
constexpr ULONG kAuthShared = 1;
constexpr ULONG kAuthWpa = 3;
constexpr ULONG kAuthWpaPsk = 4;
constexpr ULONG kAuthWpa2 = 6;
constexpr ULONG kAuthWpa2Psk = 7;
constexpr UCHAR kStatusWep = 0;
constexpr UCHAR kStatusDisabled = 1;
constexpr UCHAR kStatusTkip = 4;
constexpr UCHAR kStatusAes = 6;
// Ciphers in force.
constexpr UCHAR kCipherNone = 0;
constexpr UCHAR kCipherCcmp = 1;
constexpr UCHAR kCipherTkip = 4;

// One offer, plus the table row to use on the following call.
struct Combination {
    ULONG authMode;
    UCHAR status;
    UCHAR cipher;
    UCHAR next;
};

// Indexed by SecurityRotationIndex; an index beyond the table takes its last row.
constexpr Combination kEnterprise[4] = {
    {kAuthWpa2, kStatusAes, kCipherCcmp, 1},
    {kAuthWpa2, kStatusTkip, kCipherTkip, 2},
    {kAuthWpa, kStatusTkip, kCipherTkip, 3},
    {kAuthWpa, kStatusAes, kCipherCcmp, 0},
};
// Each row keeps AuthMode at WPA-PSK or WPA2-PSK, so the AuthMode test that selects this table
// still holds on the next call.
constexpr Combination kPreSharedKey[4] = {
    {kAuthWpa2Psk, kStatusTkip, kCipherTkip, 1},
    {kAuthWpa2Psk, kStatusAes, kCipherCcmp, 2},
    {kAuthWpaPsk, kStatusTkip, kCipherTkip, 3},
    {kAuthWpaPsk, kStatusAes, kCipherCcmp, 0},
};

void apply(AdapterContext* a, ULONG authMode, UCHAR status, UCHAR cipher) {
    a->AuthMode = authMode;
    a->EncryptionStatus = status;
    a->EncryptionMode = cipher;
}

void rotate(AdapterContext* a, const Combination (&table)[4]) {
    const UCHAR index = a->SecurityRotationIndex;
    // An index of 9 uses row 3, is stored unchanged as the previous index, and leaves 0 as the
    // next one.
    const Combination& c = table[index < 4 ? index : 3];
    apply(a, c.authMode, c.status, c.cipher);
    a->SecurityRotationPrevious = index;
    a->SecurityRotationIndex = c.next;
}

// Open system: WEP when the block carried keys, else no encryption.
void applyOpen(AdapterContext* a) {
    if (a->WepKeysPresent == 1)
        apply(a, kAuthOpen, kStatusWep, a->WepCipher);
    else
        apply(a, kAuthOpen, kStatusDisabled, kCipherNone);
}

}  // namespace

void Mgt_AdvanceSecurityRotation(AdapterContext* a) {
    if (a->ProfileAutoSecurity != 1 || a->DtSystem == 1) return;
    // Tested before the enterprise table: the offer is fixed here and both rotation indexes stay
    // as they are.
    if (a->NetworkEapAuth == 1) {
        apply(a, kAuthWpa, kStatusTkip, kCipherTkip);
        return;
    }
    if (a->AutoWpaEnterprise == 1) {
        // Without an advance the last row is offered again: after row 1 the index is 2 and the
        // previous index 1, so the index goes back to 1. With an advance, row 2 follows.
        if (a->SecurityRotationAdvance == 0) a->SecurityRotationIndex = a->SecurityRotationPrevious;
        rotate(a, kEnterprise);
        return;
    }
    // The current AuthMode selects this branch, and the table moves on at every call, whatever
    // SecurityRotationAdvance holds.
    if (a->AuthMode == kAuthWpaPsk || a->AuthMode == kAuthWpa2Psk) {
        rotate(a, kPreSharedKey);
        return;
    }
    a->SecurityRotationAdvance = 0;
    // Without alternation the mode already set is kept. Any mode other than open or shared returns
    // before the attempt is counted.
    if (a->WepAuthAlternate == 0) {
        if (a->AuthMode == kAuthOpen)
            applyOpen(a);
        else if (a->AuthMode == kAuthShared)
            apply(a, kAuthShared, kStatusWep, a->WepCipher);
        else
            return;
    } else if (a->WepOpenNext == 1) {
        a->WepOpenNext = 0;
        applyOpen(a);
    } else {
        // WepOpenNext flips on each call, so shared key and open system take turns.
        a->WepOpenNext = 1;
        apply(a, kAuthShared, kStatusWep, a->WepCipher);
    }
    a->AutoWpaEnterprise = 0;
    // Only open and shared-key offers reach this count; the WPA branches return earlier.
    ++a->ProfileAttemptCount;
}
