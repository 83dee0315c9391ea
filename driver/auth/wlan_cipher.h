// TKIP countermeasures of the access point and the cipher contexts the key
// table attaches to its entries (a TKIP context, and a CCMP context holding
// the AES-128 key schedule followed by the key).
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct KeyEntry;

// Kinds of Michael failure: reported by a station in an EAPOL-Key request,
// or found by the access point itself in a received frame.
constexpr ULONG kMicFailureKeyMessage = 1;
constexpr ULONG kMicFailureReceived = 2;
constexpr ULONG kCountermeasureWindowMs = 60000;

// Records a Michael failure. The second within 60 s starts countermeasures:
// every station is deauthenticated (reason 14) and for the next 60 s no
// TKIP association is admitted. 1 when this failure started them, else 0.
int tkipCountermeasures(Dot1xContext* context, const UCHAR* frame, const UCHAR* address, ULONG kind);
// True while countermeasures refuse new TKIP associations (60 s from their start).
BOOLEAN tkipCountermeasuresBlocking(Dot1xContext* context);

void wlanKeyCipherInit(KeyEntry* entry);
// 0, or 2 when memory is short.
int tkipCtxInit(KeyEntry* entry);
int tkipIvBuild(KeyEntry* entry, UCHAR* output, ULONG operation);
void tkipCtxFree(KeyEntry* entry);
int ccmpCtxInit(KeyEntry* entry);
void ccmpCtxFree(KeyEntry* entry);
