// EAPOL intake: the sender's record, port messages, the replay, length and
// MIC checks of EAPOL-Key frames, and the checks of messages 2 and 4.
#pragma once

#include "driver/auth/dot1x_context.h"
#include "driver/auth/eapol_key_tx.h"

// EAPOL packet types.
constexpr UCHAR kEapolKey = 3;
// Key descriptor types: WPA, RSN.
constexpr UCHAR kKeyDescriptorWpa = 254;
constexpr UCHAR kKeyDescriptorRsn = 2;

// Byte offsets in an EAPOL frame (from its version byte).
constexpr ULONG kEapolHeaderBytes = 4;
constexpr ULONG kEapolKeyInfo = 5;
constexpr ULONG kEapolKeyLength = 7;
constexpr ULONG kEapolReplayCounter = 9;
constexpr ULONG kEapolNonce = 17;
constexpr ULONG kEapolMic = 81;
constexpr ULONG kEapolKeyDataLength = 97;
constexpr ULONG kEapolKeyData = 99;
constexpr ULONG kEapolKeyFixedBody = 95;  // body bytes before the key data

// Key information bits beyond those of the sending side.
constexpr USHORT kKeyInfoVersion = kKeyInfoVersionMask;
constexpr USHORT kKeyInfoIndex = 0x0030;

// The station to run, or null.
Dot1xStation* dot1xEapolInput(const UCHAR* frame, ULONG length, const UCHAR* address, Dot1xContext* context,
                              UCHAR keep);
// Checks the stored frame as message n (2 or 4): 0 valid, 10 the station is
// no longer associated, 14 message 1, 19 key data missing or not the
// association's element, -1 any other fault.
int dot1xKeyMsgCheck(Dot1xStation* station, const UCHAR* descriptor, int n);
// Key information of the stored frame.
USHORT dot1xStoredKeyInfo(const Dot1xStation* station);
