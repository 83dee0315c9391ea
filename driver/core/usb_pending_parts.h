// Stand-ins for operations of driver parts not built yet that the USB
// transport calls: the interrupt work item and the
// flash detection. Each does only what
// the transport needs from it and is replaced where its own part is built;
// the comment on each says what it stands in for.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/interrupt_work.h"

// Identifies the external flash.
void Hw_FlashDetect(AdapterContext* adapter);
