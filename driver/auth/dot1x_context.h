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
    ULONG DefaultGroupKeyIndex;
    UCHAR WpaEnabled;
    UCHAR Wpa2Enabled;
    USHORT StationIdleTimeout;  // seconds
};

// Group key machine states.
constexpr LONG kGroupKeyInitialize = 33;
constexpr LONG kGroupKeySetKeys = 37;
constexpr LONG kGroupKeySetKeysDone = 38;

constexpr ULONG kDot1xKeyBytes = 32;
constexpr ULONG kDot1xGtkCount = 4;

// The group key state of the authenticator (inside the context).
struct GroupKeyState {
    LONG TickUnit;  // seconds that must pass before a countdown pass
    UCHAR GInit;
    Dot1xContext* Owner;
    UCHAR KeyCounter[kDot1xKeyBytes];  // eight u32 words, word 0 first, each little-endian
    UCHAR PskMode;
    UCHAR Psk[kDot1xKeyBytes];  // the pre-shared key, used as PMK
    LONG GroupState;
    ULONG LastTick;  // ms of up-time
    UCHAR RekeyEnabled;
    LONG RekeyCountdown;  // seconds
    ULONG RekeyPeriod;    // seconds
    UCHAR GNonce[kDot1xKeyBytes];
    UCHAR Gmk[kDot1xKeyBytes];
    USHORT GmkLength;
    UCHAR Gtk[kDot1xGtkCount][kDot1xKeyBytes];  // by key index
    UCHAR GroupCipherType;  // 2 TKIP, 4 CCMP
    USHORT GtkLength;       // 32 or 16
    USHORT GN, GM;          // key indices
    UCHAR GTKReKey;
    UCHAR GtkReady;
    UCHAR GroupCipherKnown;
};

// Station-record flags.
constexpr ULONG kDot1xStationLive = 0x1;
constexpr ULONG kDot1xStationDeleted = 0x2;

// Element kinds of a station record.
constexpr UCHAR kDot1xElementNone = 0;
constexpr UCHAR kDot1xElementWpa = 1;
constexpr UCHAR kDot1xElementRsn = 2;

constexpr ULONG kDot1xCountdownCount = 5;
constexpr ULONG kDot1xPtkBytes = 64;
constexpr ULONG kDot1xLastFrameBytes = 1504;

// One station of the authenticator (allocated with osMemAlloc at first
// contact).
struct Dot1xStation {
    Dot1xStation* Next;
    Dot1xStation** PrevLink;  // the previous record's Next, or the list's First
    Dot1xContext* Owner;
    UCHAR AA[6];
    UCHAR SPA[6];
    ULONG LastTick;
    ULONG Flags;
    UCHAR ElementKind;  // kDot1xElement*
    UCHAR Init;
    UCHAR WpaEnabled;
    UCHAR AuthenticationRequest;
    UCHAR ReAuthenticationRequest;
    UCHAR Disconnect;
    UCHAR PairwiseKeyInstalled;
    UCHAR GroupKeyPending;
    UCHAR EAPOLKeyReceived;
    UCHAR SendCounter;
    UCHAR MICVerified;
    UCHAR GUpdateStationKeys;
    UCHAR Counted;
    LONG PtkState;
    LONG GroupState;
    LONG Countdowns[kDot1xCountdownCount];  // seconds; the last is the response countdown
    UCHAR KeyDescriptorVersion;  // 1 HMAC-MD5 and RC4, 2 HMAC-SHA1 and AES key wrap
    USHORT PairwiseKeyLength;    // 32 TKIP, 16 CCMP
    UCHAR Secure;
    UCHAR Pmk[kDot1xKeyBytes];
    UCHAR Ptk[kDot1xPtkBytes];  // KCK 0-15, KEK 16-31, TK 32-63
    USHORT PtkLength;           // 64, 48, or 0 for none
    UCHAR ANonce[kDot1xKeyBytes];
    UCHAR SNonce[kDot1xKeyBytes];
    ULONGLONG ReplayCounter;
    UCHAR LastFrame[kDot1xLastFrameBytes];  // the last accepted EAPOL frame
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
    GroupKeyState Group;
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
};

// The driver's one authenticator, per machine.
struct AuthGlobals {
    Dot1xContext Context;
    WlanDevice Device;
    sibEntry OwnEntry;
    Dot1xContext* ContextTable[1];
    ULONG ContextCount;
    ULONG RandState = 1;  // the authenticator's linear congruential generator
};

AuthGlobals& Auth_Globals();

// Frees the station records marked deleted, or with `all` every record
// (first stopping the task: timer, queued EAPOL frames, counts).
void dot1xPurge(Dot1xContext* context, BOOLEAN all);
// Purges everything and frees the records and pools the start-up created,
// each only when present.
void dot1xTeardown(AdapterContext* adapter);
