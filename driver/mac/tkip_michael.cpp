// Michael of IEEE 802.11i and the transmit path's walk over an MSDU body
// (see the header).
#include "driver/mac/tkip_michael.h"

#include "driver/core/pending_parts.h"
#include "driver/crypto/byte_order.h"
#include "driver/mac/mac_mode_registers.h"

namespace {

using vx::crypto_bytes::rotl32;

// Swaps the bytes within each 16-bit half.
ULONG xswap(ULONG v) { return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8); }

// Mixes one message word, which the caller has already XORed into l. Each step uses the half just
// changed, so the order is part of the algorithm; additions wrap modulo 2^32.
void michaelBlock(ULONG& l, ULONG& r) {
    r ^= rotl32(l, 17);
    l += r;
    r ^= xswap(l);
    l += r;
    r ^= rotl32(l, 3);
    l += r;
    r ^= rotl32(l, 30);
    l += r;
}

}  // namespace

void Tkip_MichaelSetKey(const UCHAR* key, ULONG* c) {
    c[kMichaelK0] = vx::crypto_bytes::loadLe32(key);
    c[kMichaelK1] = vx::crypto_bytes::loadLe32(key + 4);
    Tkip_MichaelReset(c);
}

void Tkip_MichaelReset(ULONG* c) {
    c[kMichaelL] = c[kMichaelK0];
    c[kMichaelR] = c[kMichaelK1];
    c[kMichaelM] = 0;
    c[kMichaelN] = 0;
}

void Tkip_MichaelAppendByte(UCHAR byte, ULONG* c) {
    // The OR relies on M being zeroed after each block: 0xAB then 0xCD gives 0xCDAB.
    c[kMichaelM] |= static_cast<ULONG>(byte) << (8 * c[kMichaelN]);
    if (++c[kMichaelN] == 4) {
        c[kMichaelL] ^= c[kMichaelM];
        michaelBlock(c[kMichaelL], c[kMichaelR]);
        c[kMichaelM] = 0;
        c[kMichaelN] = 0;
    }
}

void Tkip_MichaelFinal(UCHAR* mic, ULONG* c) {
    Tkip_MichaelAppendByte(0x5A, c);
    for (int i = 0; i < 3; ++i) Tkip_MichaelAppendByte(0, c);
    // Runs at least once, so 0x5A is followed by four to seven zeros. With N = 2 at entry, five
    // zeros complete the second block.
    do Tkip_MichaelAppendByte(0, c);
    while (c[kMichaelN] != 0);
    vx::crypto_bytes::storeLe32(mic, c[kMichaelL]);
    vx::crypto_bytes::storeLe32(mic + 4, c[kMichaelR]);
    Tkip_MichaelReset(c);
}

void Tx_MichaelPayload(AdapterContext* adapter, const UCHAR* frame, ULONG skip, ULONG length, ULONG* count) {
    ApStation* station = adapter->OperatingMode == kModeSoftAp ? Ap_FindStation(adapter, frame) : nullptr;
    ULONG* context = station ? station->MichaelTx : adapter->TxMichael;
    ULONG walked = 0;
    // The context is neither reset nor finalised here, so successive calls can feed one MSDU in
    // pieces. Counting steps gives 0 for skip 6, length 5, where subtraction would wrap.
    for (ULONG i = skip; i < length; ++i, ++walked) Tkip_MichaelAppendByte(frame[i], context);
    *count = walked;
}
