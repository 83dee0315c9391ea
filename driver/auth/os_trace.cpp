// The authenticator's trace and indication calls (silent in this build).
#include "driver/auth/os_trace.h"

void dot1xDebugPrint(const char*, ...) {}

void dot1xHexDump(const UCHAR* bytes, ULONG count) {
    // The line break follows every 16th byte and the last one, so 20 bytes make lines of 16 and 4,
    // and a count of 0 makes none.
    for (ULONG i = 0; i < count; ++i) dot1xDebugPrint((i % 16 == 15 || i + 1 == count) ? "%02x\n" : "%02x", bytes[i]);
}

void osIndicateAuth(Dot1xContext*, ULONG flags, const UCHAR* address) {
    dot1xDebugPrint("osIndicateAuth: %02x:%02x:%02x:%02x:%02x:%02x  %08x \n", address[0], address[1], address[2],
                    address[3], address[4], address[5], flags);
}
