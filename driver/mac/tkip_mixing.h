// TKIP per-key records and phase-1 key mixing: a key's temporal key, the
// transmitter address, the phase-1 output (TTAK) and the IV counters the
// key is used with. The device does the per-frame RC4 work itself; the
// driver keeps these records when a TKIP key is installed, and the receive
// path keeps its replay counter in Iv16 and Iv32.
#pragma once

#include "platform/kernel/kernel.h"

// One record per key index, 72 bytes, fields in this order.
struct TkipMixContext {
    UCHAR Tk[16];          // temporal key (a secret: never traced)
    UCHAR Reserved1[16];   // zero
    UCHAR Ta[6];           // transmitter address
    USHORT Ttak[5];        // phase-1 output for Iv32
    UCHAR Reserved2[12];   // zero
    USHORT Iv16;
    USHORT Reserved3;      // zero
    ULONG Iv32;            // the IV32 the phase-1 output belongs to
    ULONG NextIv32;
};
static_assert(sizeof(TkipMixContext) == 72);

// S(value) of the 16-bit TKIP S-box.
USHORT Tkip_Sbox(USHORT value);

// Zeroes every field of the record (a key copy: the stores are not dropped).
void Tkip_ClearMixContext(TkipMixContext* record);
// Stores the 16-byte temporal key and the 6-byte transmitter address.
void Tkip_SetKeyAndTa(const UCHAR* tk, const UCHAR* ta, TkipMixContext* record);
// Fresh record for a key just installed: clears it, stores TK and TA, takes
// IV16 (TSC bytes 0-1) and IV32 (TSC bytes 2-5, little-endian) from the
// 6-byte TSC and computes the phase-1 output for that IV32.
void Tkip_InitMixContext(const UCHAR* tk, const UCHAR* ta, TkipMixContext* record, const UCHAR* tsc);
// Phase-1 key mixing of TK, TA and iv32 into Ttak. Nothing is done, and the
// result is true, when iv32 is the record's Iv32 (Ttak is already valid).
// Otherwise Ttak is computed (Iv32 is left as it is); the result is true, and
// NextIv32 becomes iv32, only when iv32 is Iv32 + 1.
bool Tkip_Phase1Mix(ULONG iv32, TkipMixContext* record);
