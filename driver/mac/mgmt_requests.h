// The management request word and its posting: the RQ_ bits of
// MgmtRequestFlags, by which every part of the driver hands station-MAC work
// to MlmeThread, the posting of ConfigRequestFlags for the configuration
// worker, the queue of received management frames (MgmtRxQueue) and the
// OFDM basic-rate test of rate elements.
//
// Posting is an atomic OR and every clear an atomic AND-NOT of exactly the
// bits cleared, so a bit posted while the thread serves another is never
// lost. Posting is ignored while StartFailed is set; a call carrying a scan
// bit is dropped whole while a scan post is recorded (ScanRequestKind).
#pragma once

#include "driver/core/adapter_context.h"

struct RxPacketRecord;

// Request bits of MgmtRequestFlags. 0x1, 0x2, 0x400 and 0x800000 are unused.
constexpr ULONG RQ_CONNECT = 0x4;
constexpr ULONG RQ_SCAN = 0x8;
constexpr ULONG RQ_HALT = 0x10;
constexpr ULONG RQ_DISCONNECT = 0x20;
constexpr ULONG RQ_PS_POLL = 0x40;
constexpr ULONG RQ_PS_NULL = 0x80;
constexpr ULONG RQ_TEST_TX = 0x100;
constexpr ULONG RQ_LIST_SCAN = 0x200;
constexpr ULONG RQ_DEAUTHENTICATE = 0x800;
constexpr ULONG RQ_ROAM = 0x1000;
constexpr ULONG RQ_STOP_RECEIVE = 0x2000;
constexpr ULONG RQ_RESET_PIPE = 0x4000;
constexpr ULONG RQ_RESTART_TRANSFERS = 0x8000;
constexpr ULONG RQ_AP_BEACON = 0x10000;
constexpr ULONG RQ_AP_DISASSOC_ALL = 0x20000;
constexpr ULONG RQ_TEST_SWEEP = 0x40000;
constexpr ULONG RQ_AP_REMOVE_STATION = 0x80000;
constexpr ULONG RQ_AP_INDICATE = 0x100000;
constexpr ULONG RQ_RETUNE = 0x200000;
constexpr ULONG RQ_RADAR_DETECTED = 0x400000;
constexpr ULONG RQ_SET_CHANNEL = 0x1000000;
constexpr ULONG RQ_AP_SET_CHANNEL = 0x2000000;
constexpr ULONG RQ_AP_DEAUTH_STATION = 0x4000000;
constexpr ULONG RQ_AP_DEAUTH_ALL = 0x8000000;

// ScanRequestKind values.
constexpr UCHAR kScanRequestSoftAp = 1;
constexpr UCHAR kScanRequestStation = 2;

// Posts `bits` to the management thread and wakes it. TRUE always. Any IRQL
// up to DISPATCH_LEVEL.
BOOLEAN Mgt_SendNotification(AdapterContext* adapter, ULONG bits);
// Withdraws `bits`. TRUE always.
BOOLEAN Mgt_ClearNotification(AdapterContext* adapter, ULONG bits);
// Posts `bits` to the configuration worker and wakes it (ignored while
// StartFailed is set). Any IRQL up to DISPATCH_LEVEL.
void Mgt_SendConfigNotification(AdapterContext* adapter, ULONG bits);

// An empty MgmtRxQueue, its lock, and MlmeEvent (notification event, not
// signalled). Once, from MiniportInitialize.
void Mgt_InitRxQueue(AdapterContext* adapter);
// Appends `record` at the queue's tail and wakes the thread. TRUE always.
BOOLEAN Mgt_EnqueueRxFrame(AdapterContext* adapter, RxPacketRecord* record);
// Takes the head record: FALSE when the queue is empty. The taker returns
// the record with Rx_ReturnRecord. MlmeThread's thread only.
BOOLEAN Mgt_DequeueRxFrame(AdapterContext* adapter, RxPacketRecord** record);

// 1 when either rate element (id, length, rates in 500-kb/s units with bit 7
// marking a basic rate) holds a basic rate other than 1, 2, 5.5 and 11 Mb/s,
// else 0. A null element counts as absent; at most 30 rates of an element
// are looked at (the rate fields hold no more).
UCHAR Mgt_HasOfdmBasicRate(const UCHAR* ratesElement, const UCHAR* extendedRatesElement);
