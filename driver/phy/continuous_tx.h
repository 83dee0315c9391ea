// The continuous-transmission test for factory and regulatory measurements:
// a modulated signal at the current data rate, an unmodulated carrier or a
// carrier-suppressed signal on the current channel, started and stopped by
// the extension command, and ended by the driver itself on halt, on reset
// and after ContinuousTxTimeLimit seconds.
#pragma once

#include "driver/core/adapter_context.h"

// The request's kind (u32 at offset 8 of the extension record).
inline constexpr ULONG kContinuousTxModulated = 0;
inline constexpr ULONG kContinuousTxCarrier = 1;
inline constexpr ULONG kContinuousTxCarrierSuppressed = 2;
// Offsets in the extension record and the bytes the test reads and writes.
inline constexpr ULONG kContinuousTxKindOffset = 8;
inline constexpr ULONG kContinuousTxStopOffset = 12;
inline constexpr ULONG kContinuousTxRequestBytes = 16;
// Default and limits of the registry value ContinuousTxTimeLimit (seconds).
inline constexpr ULONG kContinuousTxDefaultLimitSeconds = 600;
inline constexpr ULONG kContinuousTxMaxLimitSeconds = 86400;

// Starts (u32 at 12 is 0) or stops (non-zero) the test of the kind at 8.
// `request` holds at least kContinuousTxRequestBytes bytes (the extension
// handler checks it); on 5 GHz a start at a CCK rate becomes a stop and 1 is
// written into the stop flag at 12. TestTxKind and TestTxStop keep the two
// words (the extension query answers them). PASSIVE_LEVEL.
void Rf_ContinuousTxTest(AdapterContext* adapter, UCHAR* request);

// Ends a running test as a stop request would (with the kind it was started
// with); nothing when none runs. Called by halt, by the reset work item and
// when the time limit has passed. PASSIVE_LEVEL.
void Rf_StopContinuousTx(AdapterContext* adapter);

// The housekeeping thread's check: stops the test once it has run for the
// adapter's ContinuousTxLimitSeconds. PASSIVE_LEVEL.
void Rf_CheckContinuousTxLimit(AdapterContext* adapter);
