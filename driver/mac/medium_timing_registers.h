// The medium-access timing registers for non-WMM operation: slot timing
// (0x698, 0xB10, 0xB14) and back-off (0xB00-0xB0C, 0x6F0). While
// WmmAssociation is set the WMM EDCA code owns them and nothing is written
// here.
//
// From a slot-timing word w (bits 24-31 first replaced by 0x0A when the
// last frame went at an OFDM rate or the station is in ad hoc mode,
// SlotTimingRequest 10, or by 0x05 for SlotTimingRequest 5):
//   0x698       ((w >> 24) & 0x1F) << 24 | ((w >> 12) & 0xFFF) << 12
//   0xB10/0xB14 ((w & 0xFFF) << 16) | (w & 0xFFF), only when w & 0xFFF != 0
// From a back-off word v:
//   0xB00, 0xB04, 0xB08, 0xB0C  (((v >> 16) & 0x3FF) << 16) | (v & 0x3FF)
//   0x6F0                       ((v >> 10) & 0x1F) << 10
//
// Single register writes in the order listed; PASSIVE_LEVEL only.
#pragma once

#include "driver/core/adapter_context.h"

void Mgt_SetSlotTiming(AdapterContext* adapter, ULONG word);
void Mgt_SetBackoffRegisters(AdapterContext* adapter, ULONG word);
