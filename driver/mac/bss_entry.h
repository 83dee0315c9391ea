// The record of one network heard while scanning, as the scan list and the
// reported list hold it (928 bytes, fields in this order; values copied from
// frames keep the frame's little-endian byte order), and the two lists'
// capacity.
#pragma once

#include "platform/ndis/ndis_types.h"

constexpr ULONG kBssListSlots = 120;
constexpr ULONG kBssListCountMax = 119;  // the 120th scan-list slot is work space

struct BssEntry {
    UCHAR Bssid[6];                // address 3 of the frame
    USHORT BeaconInterval;         // TU
    USHORT Capability;
    ULONGLONG Timestamp;           // as received
    UCHAR Ssid[36];                // SSID element (id 0, length, bytes), then a zero
    UCHAR Rates[32];               // supported-rates element, b/g rates only
    UCHAR Channel;
    ULONG NetworkType;             // band in BandMode numbering (2 = 5 GHz, 3 = 2.4 GHz)
    UCHAR CfParams[8];             // element 4, whole
    UCHAR Country[50];             // element 7, whole
    UCHAR AtimWindow[2];           // body of element 6
    UCHAR TimInfo[4];              // first four body bytes of element 5
    UCHAR ErpInfo;                 // body byte of element 42
    UCHAR ExtRates[32];            // element 50
    UCHAR Signal;
    UCHAR Quality;                 // 0-100
    UCHAR WpaElementArea[100];     // WPA vendor elements, one after another
    UCHAR RsnElement[100];         // element 48, whole
    UCHAR Element99[100];
    UCHAR SecurityElementPresent;
    USHORT WpaElementOffset;
    USHORT WpaElementAreaLength;
    UCHAR Updating;                // being filled from a frame
    UCHAR WmmPresent;
    UCHAR WmmElement[100];         // WMM parameter element, whole
    UCHAR Stale;
    UCHAR Vendor00904CElement[100];
    UCHAR WpsElement[200];
    UCHAR WpsPresent;
    UCHAR TransmitterAddress[6];   // address 2 of the frame: the reported list's key
    ULONGLONG LastSeenMs;          // system time in ms of the last fill
};
static_assert(sizeof(BssEntry) == 928);
