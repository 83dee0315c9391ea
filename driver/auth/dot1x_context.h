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
#include "platform/kernel/kernel.h"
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
constexpr LONG kDot1xMaxStations = 256;

// EAPOL packet types the authenticator queues itself: a station associated,
// a station left. 18-byte pseudo frames on the EAPOL frame queue.
constexpr UCHAR kEapolPseudoAssoc = 253;
constexpr UCHAR kEapolPseudoDisassoc = 254;
constexpr ULONG kEapPortMsgBytes = 18;

// Room kept for a station's last accepted EAPOL frame (header and body).
constexpr ULONG kDot1xLastFrameBytes = 1504;

// Pairwise machine states.
constexpr LONG kPtkInitialize = 20;
constexpr LONG kPtkDisconnect = 21;
constexpr LONG kPtkDisconnected = 22;
constexpr LONG kPtkAuthentication = 23;
constexpr LONG kPtkAuthentication2 = 24;
constexpr LONG kPtkInitPmk = 25;
constexpr LONG kPtkInitPsk = 26;
constexpr LONG kPtkStart = 27;
constexpr LONG kPtkInitNegotiating = 28;
constexpr LONG kPtkInitDone = 29;
constexpr LONG kPtkMicFailure = 30;
// Per-station group machine states.
constexpr LONG kGroupStaIdle = 32;
constexpr LONG kGroupStaRekeyNegotiating = 34;
constexpr LONG kGroupStaRekeyEstablished = 35;
constexpr LONG kGroupStaKeyError = 36;
// Global group machine states.
constexpr LONG kGroupKeyInitialize = 33;
constexpr LONG kGroupKeySetKeys = 37;
constexpr LONG kGroupKeySetKeysDone = 38;

// Element kinds of a station record.
constexpr UCHAR kDot1xElementNone = 0;
constexpr UCHAR kDot1xElementWpa = 1;
constexpr UCHAR kDot1xElementRsn = 2;

constexpr ULONG kDot1xKeyBytes = 32;
constexpr ULONG kDot1xGtkCount = 4;
constexpr ULONG kDot1xPtkBytes = 64;

// Countdowns of a station record; only the response countdown is armed.
constexpr ULONG kDot1xCountdowns = 5;
constexpr ULONG kDot1xCountdownCount = kDot1xCountdowns;
constexpr ULONG kDot1xResponseCountdown = 4;

// The group key state of the authenticator (inside the context).
struct GroupKeyState {
    LONG TickUnit;          // seconds that must pass before a countdown pass runs
    UCHAR GInit;            // the group machine starts over
    Dot1xContext* Owner;
    UCHAR KeyCounter[32];   // eight u32 words, word 0 first, each little-endian
    UCHAR PskMode;
    UCHAR Psk[32];          // the pre-shared key used as PMK
    LONG GroupState;        // 33, 37 or 38
    ULONG LastTick;         // up-time ms
    UCHAR RekeyEnabled;
    LONG RekeyCountdown;    // seconds
    ULONG RekeyPeriod;      // seconds, at least 30 when enabled
    UCHAR GNonce[32];
    UCHAR Gmk[32];
    USHORT GmkLength;
    UCHAR Gtk[4][32];       // by key index
    UCHAR GroupCipherType;  // 2 TKIP, 4 CCMP
    USHORT GtkLength;       // 32 or 16
    USHORT GN;              // key index of the current GTK
    USHORT GM;              // the other one
    UCHAR GTKReKey;
    UCHAR GtkReady;         // GTK[GN] is in place
    UCHAR GroupCipherKnown; // the type was read from the own element
};

// One station of the authenticator (allocated with osMemAlloc at first
// contact).
struct Dot1xStation {
    Dot1xStation* Next;
    Dot1xStation** PrevLink;  // the previous record's Next, or the list's First
    Dot1xContext* Owner;
    UCHAR AA[6];              // the authenticator's address, read when used
    UCHAR SPA[6];
    ULONG LastTick;           // up-time ms
    ULONG Flags;              // live or deleted
    UCHAR ElementKind;        // none, WPA, RSN
    UCHAR Init;
    UCHAR WpaEnabled;         // the access point runs WPA or WPA2
    UCHAR Keep;
    UCHAR AuthenticationRequest;
    UCHAR ReAuthenticationRequest;
    UCHAR Disconnect;
    UCHAR PairwiseKeyInstalled;
    UCHAR GroupKeyPending;    // a WPA station still needs its first group key
    UCHAR EAPOLKeyReceived;
    UCHAR SendCounter;
    UCHAR MICVerified;
    UCHAR GUpdateStationKeys;
    UCHAR Counted;            // counted among the authenticated stations
    LONG PtkState;            // 20..30
    LONG GroupState;          // 32, 34, 35, 36
    LONG Countdowns[kDot1xCountdowns];  // seconds
    UCHAR KeyDescriptorVersion;  // 1 HMAC-MD5 and RC4, 2 HMAC-SHA1 and AES wrap
    USHORT PairwiseKeyLength;    // 32 TKIP, 16 CCMP
    UCHAR Secure;                // the Secure bit to send
    UCHAR Pmk[32];
    UCHAR Ptk[64];            // KCK 0-15, KEK 16-31, TK 32-63
    USHORT PtkLength;         // 64, 48 or 0 = none
    UCHAR ANonce[32];
    UCHAR SNonce[32];
    ULONGLONG ReplayCounter;  // of the last message sent
    // The replay counter of the last request frame taken: requests must
    // carry a strictly larger one.
    ULONGLONG RequestCounter;
    UCHAR RequestSeen;
    ULONG LastFrameLength;
    UCHAR LastFrame[kDot1xLastFrameBytes];  // last accepted EAPOL-Key frame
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
    LONG AuthenticatedStations;   // of the group key state
    LONG StationsToUpdate;        // of the group key state
    Dot1xStation* FirstStation;
    Dot1xStation** LastStationNext;  // &FirstStation when the list is empty
    WlanBuf* EapolQueue;
    KSPIN_LOCK QueueLock;  // the queue's appends and takes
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
    // Test seam: when set, dot1xEapolTx hands each finished frame (802.3
    // form, from the destination address) here instead of to the transmit
    // path.
    void (*EapolTxHook)(void* user, const UCHAR* frame, ULONG length);
    void* EapolTxHookUser;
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
    ULONG RandState = 1;  // the authenticator's linear congruential generator
};

AuthGlobals& Auth_Globals();

// Frees the station records marked deleted, or with `all` every record
// (first stopping the task: timer, queued EAPOL frames, counts).
void dot1xPurge(Dot1xContext* context, BOOLEAN all);
// Purges everything and frees the records and pools the start-up created,
// each only when present.
void dot1xTeardown(AdapterContext* adapter);
