// Bits of the 802.11 capability information field as the adapter keeps it
// in CapabilityInfo and as beacons and probe responses carry it, and the
// short-preamble value of PreambleFlag.
#pragma once

#include "platform/ndis/ndis.h"

constexpr USHORT kCapEss = 0x0001;
constexpr USHORT kCapIbss = 0x0002;
constexpr USHORT kCapPrivacy = 0x0010;
constexpr USHORT kCapShortPreamble = 0x0020;
constexpr USHORT kCapSpectrumMgmt = 0x0100;
constexpr USHORT kCapShortSlot = 0x0400;
constexpr UCHAR kPreambleShort = 0x20;
