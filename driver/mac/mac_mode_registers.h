// The MAC registers of the station's role, BSSID, beacon timing and basic
// rates, and the copies the adapter keeps of them (OperatingMode,
// CurrentBssid, BeaconInterval, AtimWindow, the own rate elements,
// MaxRateIndex, TxRateIndex).
//
// Registers (32-bit; a batch writes a register as two 16-bit words, the
// high half at register + 2 first):
//   0x520  bits 0-15 beacon interval (TU), 16-23 DTIM period, 24 access-point
//          beaconing, 25 IBSS beaconing, 26 power save (ATIM), 27 cleared
//          when the access-point mode is set; writers keep the bits they do
//          not name
//   0x51C  ATIM window (TU), kept below 0x524
//   0x524  time before the target beacon transmission time (TU), kept at
//          least 4, below the beacon interval and above 0x51C
//   0x618  BSSID bytes 0-3; 0x61C bytes 4-5 in bits 0-15
//   0x630  basic-rate bitmap: 2 -> 0x0001, 4 -> 0x0002, 11 -> 0x0004,
//          22 -> 0x0008, 12 -> 0x0100, 18 -> 0x0200, 24 -> 0x0400,
//          36 -> 0x0800, 48 -> 0x1000, 72 -> 0x2000, 96 -> 0x4000,
//          108 -> 0x8000 (rates in 500-kb/s units)
//   0x258  0x1A in the test beacon mode
//
// BeaconRegisterLock is taken around the read-modify-write of 0x520 by the
// beacon interval and the three bit operations; the operating mode, the
// ATIM window and the pre-TBTT time do not take it. PASSIVE_LEVEL only.
#pragma once

#include "driver/core/adapter_context.h"

constexpr UCHAR kModeAdHoc = 0;
constexpr UCHAR kModeInfrastructure = 1;
constexpr UCHAR kModeTestBeacon = 3;
constexpr UCHAR kModeSoftAp = 4;

constexpr ULONG kBeaconControlRegister = 0x520;
constexpr ULONG kAtimWindowRegister = 0x51C;
constexpr ULONG kPreTbttRegister = 0x524;
constexpr ULONG kBssidLowRegister = 0x618;
constexpr ULONG kBssidHighRegister = 0x61C;
constexpr ULONG kBasicRateRegister = 0x630;
constexpr ULONG kTestBeaconRegister = 0x258;

constexpr ULONG kBeaconApBit = 1u << 24;
constexpr ULONG kBeaconIbssBit = 1u << 25;
constexpr ULONG kBeaconPowerSaveBit = 1u << 26;
constexpr ULONG kBeaconBit27 = 1u << 27;

void Mgt_SetOperatingMode(AdapterContext* adapter, UCHAR mode);
void Mgt_SetBssid(AdapterContext* adapter, const UCHAR* bssid);
void Mgt_StopIbssBeacon(AdapterContext* adapter);
void Mgt_SetPowerSaveBit(AdapterContext* adapter);
void Mgt_ClearPowerSaveBit(AdapterContext* adapter);
// `interval`: 2 bytes, little-endian, as found in a frame.
void Mgt_SetBeaconInterval(AdapterContext* adapter, const UCHAR* interval);
// `window`: 2 bytes, little-endian.
void Mgt_SetAtimWindow(AdapterContext* adapter, const UCHAR* window);
void Mgt_SetPreTbtt(AdapterContext* adapter, ULONG value);
// `element`: id (1 or 50), length, rates.
void Mgt_SetSupportedRates(AdapterContext* adapter, const UCHAR* element);
