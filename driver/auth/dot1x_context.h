// The authenticator's global state, one per loaded driver (kept in the
// machine's driver record, never in static data): the context record with
// its pools, configuration and timer, the device record of the operating-
// system layer, the access point's own station entry and the one-slot
// context table. Also the records the adapter start-up allocates for it
// (the station information base, the own-security and BSS records), the
// station record, and the purge and teardown that free them.
#pragma once

#include "driver/auth/os_timer.h"
#include "driver/auth/sib.h"
#include "driver/auth/wlan_buf.h"
#include "driver/auth/wlan_config.h"
#include "driver/auth/wlan_key.h"
#include "platform/ndis/ndis_types.h"

struct AdapterContext;

// Running-state bits of the device record: set up (both), stop marks (both).
constexpr ULONG kWlanDeviceSetUp = 0x00000003;
constexpr ULONG kWlanDeviceStopMarks = 0x00030000;

struct WlanDevice {
    NDIS_HANDLE MiniportHandle;
    UCHAR Present;
    ULONG RunState;
};

// The access point's own WPA and RSN elements.
constexpr ULONG kOwnWpaElementBytes = 82;
constexpr ULONG kOwnRsnElementBytes = 176;
struct WlanOwnSecurity {
    UCHAR WpaElement[kOwnWpaElementBytes];
    UCHAR RsnElement[kOwnRsnElementBytes];
    USHORT Capability;
    UCHAR DefaultKeyIndex;
};

// The access point's BSS record as the authenticator sees it.
struct WlanBss {
    Dot1xContext* Context;  // back pointer
    ULONG Unit;
    ULONG Counters[2];
    ULONG PendingEvents;    // copy of the context's pending-event count at set-up
    ULONG Enable;
    USHORT Capability;
    UCHAR Address[6];
    UCHAR Bssid[6];
};

// Active security settings derived from the configuration when the access
// point starts.
struct Dot1xSecurity {
    ULONG Cipher;
    ULONG DefaultGroupKeyIndex;  // 0-based; 0x7FFF none
    UCHAR Privacy;
    UCHAR WpaEnabled;
    UCHAR Wpa2Enabled;
    USHORT StationIdleTimeout;  // seconds
};

// Station-record flags.
constexpr ULONG kDot1xStationLive = 0x1;
constexpr ULONG kDot1xStationDeleted = 0x2;

// One station of the authenticator (allocated with osMemAlloc at first
// contact). Fields beyond the list links and addresses belong to the
// handshake state machines.
struct Dot1xStation {
    Dot1xStation* Next;
    Dot1xStation** PrevLink;  // the previous record's Next, or the list's First
    Dot1xContext* Owner;
    UCHAR AA[6];
    UCHAR SPA[6];
    ULONG LastTick;
    ULONG Flags;
    UCHAR StateMachines[1024];  // handshake state, not used by set-up and teardown
};

struct Dot1xContext {
    WlanDevice* Device;
    Dot1xSecurity Security;
    WlanBss* Bss;
    SibTable* Sib;
    ULONG Unit;
    sibEntry* OwnEntry;
    WlanOwnSecurity* OwnSecurity;
    WlanBufPools Pools;
    UCHAR CountermeasureActive;
    WlanConfig Config;
    OsTimer Timer;
    UCHAR GroupKeysDerived;
    ULONG Started;
    LONG StationCount;            // live records, at most 256
    LONG AuthenticatedStations;
    LONG StationsToUpdate;
    Dot1xStation* FirstStation;
    Dot1xStation** LastStationNext;  // &FirstStation when the list is empty
    WlanBuf* EapolQueue;
    ULONG PendingEvents;  // events waiting for the task
    ULONG EventWord;
    AdapterContext* Adapter;
    // The key table and key-cache mirror, and the TKIP countermeasure
    // state: the first Michael failure of a pair (ms of up-time) and the
    // start of the running countermeasures.
    keytable KeyTable;
    ULONG FirstMicFailureTime;
    UCHAR MicFailureRecorded;
    ULONG CountermeasureStart;
};

// The active security settings under their other name.
using SecurityProfile = Dot1xSecurity;

// The driver's one authenticator, per machine.
struct AuthGlobals {
    Dot1xContext Context;
    WlanDevice Device;
    sibEntry OwnEntry;
    Dot1xContext* ContextTable[1];
    ULONG ContextCount;
};

AuthGlobals& Auth_Globals();

// Frees the station records marked deleted, or with `all` every record
// (first stopping the task: timer, queued EAPOL frames, counts).
void dot1xPurge(Dot1xContext* context, BOOLEAN all);
// Purges everything and frees the records and pools the start-up created,
// each only when present.
void dot1xTeardown(AdapterContext* adapter);
