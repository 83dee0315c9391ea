// Test traffic for production and laboratory tests: the continuous flood of
// broadcast frames with frame-control byte 0xF0, the length sweep of frames
// with 0xE0, and the counting of both when another adapter sends them. The
// engineering OIDs set the lengths, the range and the pause and read the
// counters through the operations here; MlmeThread sends the frames for
// RQ_TEST_TX and RQ_TEST_SWEEP.
#pragma once

#include "driver/core/adapter_context.h"

struct RxPacketRecord;

// A test frame is built whole in MgmtFrameBuffer and copied into one
// 2328-byte copy buffer: 14 bytes of 802.3 header and at most this body.
inline constexpr USHORT kTestFrameMaxBody = 2314;
// The sweep sends lengths start .. end - 1, so end may be one more.
inline constexpr ULONG kTestSweepMaxEnd = kTestFrameMaxBody + 1;
// The flood's and the sweep's frame-control bytes and fill.
inline constexpr UCHAR kTestFloodFrameControl = 0xF0;
inline constexpr UCHAR kTestSweepFrameControl = 0xE0;
inline constexpr UCHAR kTestFillByte = 0x55;
// TestTrafficFlags bits of this concern.
inline constexpr USHORT kTestFlagCounting = 0x04;   // transmit-test counting
inline constexpr USHORT kTestFlagStepLength = 0x08; // the flood's length grows

// ---- sending (MlmeThread) ------------------------------------------------
// One 0xF0 frame of TestFrameLength fill bytes (stepping first when bit 0x08
// is set: 1 .. kTestFrameMaxBody, then 1 again). 1 when queued; 0 when the
// transmit path had no room (the length step undone) or the flood is stopped.
UCHAR Mgt_SendTestFrame(AdapterContext* adapter, UCHAR fill);
// One 0xE0 frame of `length` (at most kTestFrameMaxBody) bytes of 0x55;
// retries every 1 ms while the transmit path is full, gives up on RQ_HALT.
void Mgt_SendFillFrame(AdapterContext* adapter, USHORT length);

// ---- counting (MlmeThread, received management frames) -------------------
// A received 0xF0 frame: its body bytes into TestByteTotal when its length
// is TestFrameLength, else TestLengthMismatches + 1.
void Mgt_CountTestFrame(AdapterContext* adapter, RxPacketRecord* record);
// A received 0xE0 frame: the sweep counters (good, bad, missed, last length).
void Mgt_CountSweepFrame(AdapterContext* adapter, RxPacketRecord* record);

// ---- the engineering OIDs' operations -------------------------------------
// Transmit-test counting on (TestTrafficFlags bit 0x04), the counting time
// starting now.
void Mgt_StartTestCounting(AdapterContext* adapter);
// TestFrameLength = length. FALSE, nothing changed, above kTestFrameMaxBody.
BOOLEAN Mgt_SetTestFrameLength(AdapterContext* adapter, ULONG length);
// The transmitted and received test byte counts and the wrong-length count = 0.
void Mgt_ResetTestCounts(AdapterContext* adapter);
// The counting query: the bytes per millisecond sent and received since the
// counting started (0 and 0 with counting off or under 1 ms), then the
// counts zeroed, the counting restarted now and the flood started
// (Mgt_StartTestFlood) unless RQ_TEST_TX is pending. Nothing changes with
// counting off.
void Mgt_ReadTestRates(AdapterContext* adapter, USHORT* txBytesPerMs, USHORT* rxBytesPerMs);
// Starts the flood: posts RQ_TEST_TX unless it is pending; the transmit
// completion posts it again after every 0xF0 frame while the flood runs.
void Mgt_StartTestFlood(AdapterContext* adapter);
// Stops the flood: no further 0xF0 frame is built and the completion of the
// frames on their way posts nothing.
void Mgt_StopTestFlood(AdapterContext* adapter);
// The sweep's range and pause: the first length (and RQ_TEST_SWEEP posted),
// the end length (lengths below it are sent; FALSE, nothing changed, above
// kTestSweepMaxEnd) and the pause after each frame in microseconds.
void Mgt_StartTestSweep(AdapterContext* adapter, ULONG startLength);
BOOLEAN Mgt_SetSweepEndLength(AdapterContext* adapter, ULONG endLength);
void Mgt_SetSweepPause(AdapterContext* adapter, ULONG microseconds);
// The sweep receive counters = 0 and SweepLastLength = 0xFFFF (none).
void Mgt_ResetSweepCounters(AdapterContext* adapter);
