// The authenticator's trace and indication calls. This build prints
// nothing; they stay so that the callers read as the authenticator's own
// code, and no caller ever passes key material to them.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;

// printf-style trace: prints nothing.
void dot1xDebugPrint(const char* format, ...);
// Traces `count` bytes as "%02x", 16 to a line (through dot1xDebugPrint).
void dot1xHexDump(const UCHAR* bytes, ULONG count);
// Authentication-event indication: a trace line only; nothing reaches the
// operating system.
void osIndicateAuth(Dot1xContext* owner, ULONG flags, const UCHAR* address);
