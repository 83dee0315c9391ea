// The authenticator's key derivation: its small generator, the 256-bit key
// counter (secret, from the system's random source), the GNonce, the group
// master key, the group temporal keys, each handshake's ANonce and each
// station's pairwise transient key, all through the 802.11i PRF; and the
// byte-wise comparison that orders addresses and nonces.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct Dot1xStation;
struct GroupKeyState;

// The linear congruential generator (state x 214013 + 2531011, result
// bits 16-30). Its values only vary the PRF keys next to the secret key
// counter; nothing secret comes from it.
void dot1xRandSeed(ULONG seed);
ULONG dot1xRand();

// Adds 1 to the key counter (eight little-endian u32 words, word 0 first).
void dot1xKeyCounterIncr(Dot1xContext* context);
// Derives the key counter from 32 bytes of the system's random source
// ("Init Counter"); its last byte is then 0.
void keyCounterInit(Dot1xContext* context);
void dot1xGNonceInit(Dot1xContext* context);
// The GMK from R, the key counter and 32 bytes of the system's random
// source ("Authenticator Group Master key"); GMK length 32.
void dot1xGmkInit(Dot1xContext* context);
// The group cipher type from the own WPA element, else the own RSN
// element, once: 0; -1 when neither parses.
int dot1xGroupCipherGet(GroupKeyState* group);
// GTK[index] from the GMK and the current GNonce, then a new GNonce.
void dot1xGtkExpand(GroupKeyState* group, USHORT index);
// Derives a fresh GTK of `index` (first the counter, GNonce and GMK when
// not yet derived) and copies `length` bytes of it (at most 32).
void dot1xGetGroupKey(Dot1xContext* context, USHORT index, UCHAR* destination, ULONG length);
void dot1xANonceGen(Dot1xStation* station);
// The station's PTK from its PMK, AA, SPA, ANonce and `snonce`: 64 bytes for
// version 1, 48 for version 2 (bytes 48-63 untouched).
void dot1xPtkDerive(Dot1xStation* station, const UCHAR* snonce, UCHAR version);
// 0 when equal, else a[i] - b[i] at the first differing (unsigned) byte.
int dot1xMemCmp(const UCHAR* a, const UCHAR* b, ULONG length);
