// The authenticator's EAPOL-Key messages: one builder for every message it
// sends (4-way messages 1 and 3, group message 1), with the key data
// encrypted under the station's KEK and the MIC under its KCK; the GTK
// key-data element; and the hand-off of a finished frame to the adapter's
// transmit path with a bounded wait for room.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct Dot1xStation;
struct WlanBuf;

// Frame layout (Ethernet-style, from the buffer's data pointer).
constexpr ULONG kEapolOffDestination = 0;
constexpr ULONG kEapolOffSource = 6;
constexpr ULONG kEapolOffEtherType = 12;
constexpr ULONG kEapolOffVersion = 14;
constexpr ULONG kEapolOffPacketType = 15;
constexpr ULONG kEapolOffBodyLength = 16;
constexpr ULONG kEapolOffDescriptorType = 18;
constexpr ULONG kEapolOffKeyInfo = 19;
constexpr ULONG kEapolOffKeyLength = 21;
constexpr ULONG kEapolOffReplayCounter = 23;
constexpr ULONG kEapolOffNonce = 31;
constexpr ULONG kEapolOffKeyIv = 63;
constexpr ULONG kEapolOffKeyRsc = 79;
constexpr ULONG kEapolOffKeyId = 87;
constexpr ULONG kEapolOffMic = 95;
constexpr ULONG kEapolOffKeyDataLength = 111;
constexpr ULONG kEapolOffKeyData = 113;
constexpr ULONG kEapolKeyBodyFixed = 95;   // body bytes before the key data
constexpr ULONG kEapolHeadroom = 98;       // bytes left before the frame in its buffer
constexpr ULONG kEapolBufferBytes = 1500;  // zeroed at every build
constexpr ULONG kEapolFrameRoom = kEapolBufferBytes - kEapolHeadroom;

constexpr UCHAR kEapolDescriptorWpa = 254;
constexpr UCHAR kEapolDescriptorRsn = 2;

// Key information bits.
constexpr USHORT kKeyInfoVersionMask = 0x0007;
constexpr USHORT kKeyInfoPairwise = 0x0008;
constexpr USHORT kKeyInfoIndexShift = 4;  // 2 bits, WPA only
constexpr USHORT kKeyInfoInstall = 0x0040;
constexpr USHORT kKeyInfoAck = 0x0080;
constexpr USHORT kKeyInfoMic = 0x0100;
constexpr USHORT kKeyInfoSecure = 0x0200;
constexpr USHORT kKeyInfoError = 0x0400;
constexpr USHORT kKeyInfoRequest = 0x0800;
constexpr USHORT kKeyInfoEncryptedData = 0x1000;  // RSN only

// The retries of a frame the transmit path has no room for, 1 ms apart;
// then the frame is dropped and the state machines send it again.
constexpr ULONG kEapolTxRetryLimit = 100;

// Builds, signs and sends one EAPOL-Key frame to the station. Nothing is
// sent (and the replay counter stays) for a MIC message without a PTK, or
// when no buffer, room or key wrap can be had.
void dot1xEapolKeySend(Dot1xStation* station, UCHAR version, UCHAR secure, UCHAR mic, UCHAR ack, UCHAR install,
                       UCHAR keyIndex, UCHAR pairwise, UCHAR encrypt, ULONGLONG keyRsc, const UCHAR* nonce,
                       USHORT keyLength, ULONG keyDataLength, const UCHAR* keyData, ULONG keyDataSize);
// Writes the GTK key-data element of GTK[GN]: GTK length + 8; 0 (nothing
// written) when `room` is below GTK length + 8.
ULONG dot1xGtkKdeBuild(Dot1xStation* station, UCHAR* output, ULONG room);
// Hands the frame to the transmit path: 0 (also when it was dropped), -1
// when the own entry is not ready or a halt stopped the retries. The
// buffer stays with the caller.
int dot1xEapolTx(Dot1xContext* context, WlanBuf* buffer);
