// The authenticator's key derivation and generator.
#include "driver/auth/auth_keys.h"

#include <cstring>

#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_timer.h"
#include "driver/auth/os_trace.h"
#include "driver/auth/wpa_elements.h"
#include "driver/crypto/wipe.h"
#include "driver/crypto/wpa_prf.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr char kInitCounter[] = "Init Counter";
constexpr char kGNonceLabel[] = "Authenticator GNonce";
constexpr char kGmkLabel[] = "Authenticator Group Master key";
constexpr char kANonceLabel[] = "Authenticator ANonce";
constexpr char kGtkLabel[] = "Group key expansion";
constexpr char kPtkLabel[] = "Pairwise key expansion";

template <size_t N>
void prf(const UCHAR* key, ULONG keyLength, const char (&label)[N], const UCHAR* data, ULONG dataLength,
         UCHAR* output, ULONG outputLength) {
    vx::wpaPrf(key, keyLength, reinterpret_cast<const UCHAR*>(label), N - 1, data, dataLength, output, outputLength);
}

void putLe32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

// The access point's own address, read at every use: a start that changes
// the address changes it here too.
const UCHAR* ownAddress(const Dot1xContext* context) { return context->OwnEntry->Mac; }

// R (4 bytes) then the key counter (36 bytes at `key`), which then
// advances: the PRF key of a nonce or the GMK.
void counterKey(Dot1xContext* context, UCHAR* key) {
    putLe32(key, dot1xRand());
    std::memcpy(key + 4, context->Group.KeyCounter, kDot1xKeyBytes);
    dot1xKeyCounterIncr(context);
}

}  // namespace

void dot1xRandSeed(ULONG seed) { Auth_Globals().RandState = seed; }

ULONG dot1xRand() {
    ULONG& state = Auth_Globals().RandState;
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
}

void dot1xKeyCounterIncr(Dot1xContext* context) {
    UCHAR* counter = context->Group.KeyCounter;
    for (int word = 0; word < 8; ++word) {
        UCHAR* w = counter + 4 * word;
        const ULONG v = (ULONG(w[0]) | (ULONG(w[1]) << 8) | (ULONG(w[2]) << 16) | (ULONG(w[3]) << 24)) + 1;
        putLe32(w, v);
        if (v != 0) break;
    }
}

void keyCounterInit(Dot1xContext* context) {
    const ULONG seed = osUpTimeMs();
    dot1xRandSeed(seed);
    // The counter is the root of every nonce, GMK and GTK: its key comes
    // from the system's random source, not from the generator, whose state
    // anyone who guesses the up-time could replay.
    UCHAR key[kDot1xKeyBytes];
    Kx_GenRandom(key, sizeof key);
    dot1xDebugPrint("keyCounterInit: gen random buffer done.\n");
    UCHAR data[10];
    std::memcpy(data, ownAddress(context), 6);
    putLe32(data + 6, seed);
    prf(key, sizeof key, kInitCounter, data, sizeof data, context->Group.KeyCounter, kDot1xKeyBytes);
    context->Group.KeyCounter[31] = 0;
    vx::cryptoWipe(key, sizeof key);
}

void dot1xGNonceInit(Dot1xContext* context) {
    UCHAR key[36];
    counterKey(context, key);
    prf(key, sizeof key, kGNonceLabel, ownAddress(context), 6, context->Group.GNonce, kDot1xKeyBytes);
    vx::cryptoWipe(key, sizeof key);
}

void dot1xGmkInit(Dot1xContext* context) {
    // R and the counter, then 32 fresh bytes of the system's random source:
    // the key counter's first half goes out in the clear as EAPOL-Key key
    // IVs, so the GMK must not rest on the counter alone.
    UCHAR key[36 + kDot1xKeyBytes];
    counterKey(context, key);
    Kx_GenRandom(key + 36, kDot1xKeyBytes);
    prf(key, sizeof key, kGmkLabel, ownAddress(context), 6, context->Group.Gmk, kDot1xKeyBytes);
    context->Group.GmkLength = kDot1xKeyBytes;
    vx::cryptoWipe(key, sizeof key);
}

void dot1xANonceGen(Dot1xStation* station) {
    UCHAR key[36];
    counterKey(station->Owner, key);
    prf(key, sizeof key, kANonceLabel, station->SPA, 6, station->ANonce, kDot1xKeyBytes);
    vx::cryptoWipe(key, sizeof key);
}

int dot1xGroupCipherGet(GroupKeyState* group) {
    Dot1xContext* context = group->Owner;
    if (group->GroupCipherKnown) return 0;
    if (!context->Security.WpaEnabled && !context->Security.Wpa2Enabled) return 0;
    const UCHAR* wpa = context->OwnSecurity->WpaElement;
    const UCHAR* rsn = context->OwnSecurity->RsnElement;
    ULONG suite = 0;
    USHORT caps;
    if (wpaIeValid(wpa)) {
        WpaSuiteList pairwise, akm;
        if (wpaIeParse(wpa, &pairwise, &suite, &akm, &caps) != 0) return -1;
    } else if (rsnIeValid(rsn)) {
        RsnSuiteList pairwise, akm;
        RsnPmkidList pmkids;
        if (rsnIeParse(rsn, &suite, &pairwise, &akm, &pmkids, &caps) != 0) return -1;
    } else {
        return -1;
    }
    group->GroupCipherType = wpaSuiteType(suite);
    group->GroupCipherKnown = 1;
    return 0;
}

void dot1xGtkExpand(GroupKeyState* group, USHORT index) {
    Dot1xContext* context = group->Owner;
    dot1xGroupCipherGet(group);
    UCHAR data[6 + kDot1xKeyBytes];
    std::memcpy(data, ownAddress(context), 6);
    std::memcpy(data + 6, group->GNonce, kDot1xKeyBytes);
    dot1xGNonceInit(context);
    group->GtkLength = group->GroupCipherType == 4 ? 16 : 32;
    prf(group->Gmk, group->GmkLength, kGtkLabel, data, sizeof data, group->Gtk[index & 3], group->GtkLength);
}

void dot1xGetGroupKey(Dot1xContext* context, USHORT index, UCHAR* destination, ULONG length) {
    GroupKeyState* group = &context->Group;
    if (!context->GroupKeysDerived) {
        group->Owner = context;
        keyCounterInit(context);
        dot1xGNonceInit(context);
        dot1xGmkInit(context);
        context->GroupKeysDerived = 1;
    }
    dot1xGtkExpand(group, index);
    // The key itself is never traced.
    dot1xDebugPrint("wlan%d: Multicast key[%d] derived\n", context->Unit, index);
    std::memcpy(destination, group->Gtk[index & 3], length < kDot1xKeyBytes ? length : kDot1xKeyBytes);
}

int dot1xMemCmp(const UCHAR* a, const UCHAR* b, ULONG length) {
    for (ULONG i = 0; i < length; ++i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    return 0;
}

void dot1xPtkDerive(Dot1xStation* station, const UCHAR* snonce, UCHAR version) {
    UCHAR data[6 + 6 + 32 + 32];
    const bool aaFirst = dot1xMemCmp(station->AA, station->SPA, 6) < 0;
    std::memcpy(data, aaFirst ? station->AA : station->SPA, 6);
    std::memcpy(data + 6, aaFirst ? station->SPA : station->AA, 6);
    const bool aFirst = dot1xMemCmp(station->ANonce, snonce, 32) < 0;
    std::memcpy(data + 12, aFirst ? station->ANonce : snonce, 32);
    std::memcpy(data + 44, aFirst ? snonce : station->ANonce, 32);
    station->PtkLength = version == 1 ? 64 : 48;
    prf(station->Pmk, kDot1xKeyBytes, kPtkLabel, data, sizeof data, station->Ptk, station->PtkLength);
}
