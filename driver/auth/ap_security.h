// The access point's security set-up and its hand-overs to the hardware and
// the authenticator: the authenticator's configuration from the access
// point's settings, the active security settings with the key table and the
// first group key, the staging of keys for the housekeeping thread (one slot
// being written, the rest queued in order), received EAPOL frames into the
// authenticator's queue, the own security element, the association hand-over
// of a station's element and the per-station port gate.
#pragma once

#include "platform/ndis/ndis_types.h"

struct AdapterContext;
struct ApStation;
struct Dot1xContext;

// ApKeyRequest flags.
constexpr USHORT kApKeyGroup = 0x1;
constexpr USHORT kApKeyPairwise = 0x2;
constexpr USHORT kApKeyInstall = 0x4;

struct ApKeyRequest {
    const UCHAR* Key;
    UCHAR KeyLength;   // bytes
    UCHAR KeyIndex;    // the key-cache slot of the key table
    USHORT Flags;
    UCHAR Reserved;
    USHORT AddressWords[3];  // all 0xFFFF for a group key
    const UCHAR* Address;
};

// Configures the authenticator from the access point's SSID, modes and
// passphrase and starts it. 0, or 14 (nothing changed) for a passphrase
// that is neither 8 to 63 characters nor 64 hexadecimal digits.
int Ap_SetupAuthenticator(AdapterContext* adapter);
// Active security settings, key table and the first group key: 0, or 2
// when the key table cannot be had.
int wlanSecurityInit(Dot1xContext* context);
// 1 when the request was handled (staged, queued or nothing to stage), 0
// when refused (a pairwise key for a station not in the list, a length the
// hardware does not take, or a full queue).
int Ap_StageKeyInstall(AdapterContext* adapter, const ApKeyRequest* request);
// The housekeeping thread's part: writes the staged key and then every
// queued one, in order.
void Ap_ServeKeyInstall(AdapterContext* adapter);
// True while a key waits for or is in its hardware write.
BOOLEAN Ap_KeyInstallPending(AdapterContext* adapter);
void Ap_DeliverEapolFrame(AdapterContext* adapter, const UCHAR* frame, ULONG length);
void Ap_SetSecurityElement(AdapterContext* adapter, const UCHAR* element, ULONG length);
ULONG Ap_StringLength(const UCHAR* text);
// 0, or 14 at the first character that is not a hexadecimal digit.
int hexToBytes(const char* text, UCHAR* output, ULONG count);
// A WPA passphrase the access point takes: 8 to 63 characters, or exactly
// 64 hexadecimal digits.
BOOLEAN Ap_PassphraseUsable(const UCHAR* passphrase, ULONG length);
// The association hand-over of a station's WPA or RSN element (or of none,
// with a null element): the IEEE 802.11 status the association is to be
// answered with. A WPA or WPA2 access point needs one accepted element; a
// TKIP association is refused while countermeasures run.
USHORT Ap_NotifyAuthenticator(AdapterContext* adapter, const UCHAR* station, const UCHAR* element, ULONG length);
// Called when a station record is freed: its port closes (the station
// table also tells the authenticator, which forgets it).
void Ap_ReleaseStationSecurity(AdapterContext* adapter, ApStation* station);
// The port gate of a WPA or WPA2 access point for a data frame from a
// station: before its pairwise key only EAPOL, after it no unprotected
// frame but EAPOL. Always TRUE without WPA.
BOOLEAN Ap_AdmitStationFrame(AdapterContext* adapter, const UCHAR* source, BOOLEAN isProtected, USHORT etherType);
// A Michael failure the access point found in a frame of a station.
void Ap_NoteMichaelFailure(AdapterContext* adapter, const UCHAR* source);
// Resets the authenticator when the key cache is cleared for a stop or a
// new start: station records, station information base, configuration,
// staged and queued keys.
void Ap_ResetSecurityState(AdapterContext* adapter);
