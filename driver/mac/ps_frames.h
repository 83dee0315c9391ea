// The station's power-save frames to its access point: the null-data frame
// that carries the power-management bit and the PS-Poll that fetches a
// buffered frame. Both are built in MgmtFrameBuffer without a body.
#pragma once

#include "driver/core/adapter_context.h"

// Null data (frame control 0x48); the power-management bit is PsFrameBit.
void Mgt_SendNullFrame(AdapterContext* adapter);
// PS-Poll (frame control 0xA4) with the association id.
void Mgt_SendPsPoll(AdapterContext* adapter);
