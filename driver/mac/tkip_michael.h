// Michael, the message integrity code of TKIP, over whole MSDUs: the
// streaming routines the transmit and receive paths feed byte by byte, the
// loading of a Michael key, and the transmit path's walk over an MSDU body.
#pragma once

#include "driver/core/adapter_context.h"

// A Michael context is six 32-bit words; its fields by index. K0 and K1 are
// the 8-byte Michael key as two little-endian words (a secret: never
// traced), L and R the running state, M the up to three pending message
// bytes (first byte in bits 7-0) and N how many are pending (0-3). The
// adapter's TxMichael and RxMichael[i] and each station's MichaelTx and
// MichaelRx are contexts.
using MichaelContext = ULONG[6];
constexpr int kMichaelK0 = 0;
constexpr int kMichaelK1 = 1;
constexpr int kMichaelL = 2;
constexpr int kMichaelR = 3;
constexpr int kMichaelM = 4;
constexpr int kMichaelN = 5;
constexpr ULONG kMichaelMicBytes = 8;

// Loads the 8-byte key and resets the context.
void Tkip_MichaelSetKey(const UCHAR* key, ULONG* context);
// Starts a message: L = K0, R = K1, nothing pending. Called before every MSDU.
void Tkip_MichaelReset(ULONG* context);
void Tkip_MichaelAppendByte(UCHAR byte, ULONG* context);
// Pads the message, writes the 8-byte MIC (L then R, little-endian) and
// resets the context for the next MSDU.
void Tkip_MichaelFinal(UCHAR* mic, ULONG* context);

// Transmit path: feeds bytes skip..length-1 of the frame (the MSDU body as
// sent; the frame starts with the destination address) into the transmit
// context: in access-point mode the destination station's, else, and for a
// destination that is not a listed station, TxMichael. *count is the number
// of bytes walked (0 when length <= skip).
void Tx_MichaelPayload(AdapterContext* adapter, const UCHAR* frame, ULONG skip, ULONG length, ULONG* count);
