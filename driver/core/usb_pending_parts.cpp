// Stand-ins for the parts the USB transport calls (see the header).
#include "driver/core/usb_pending_parts.h"

#include "driver/core/usb_sync.h"


// Stands in for the flash detection (no flash support yet).
void Hw_FlashDetect(AdapterContext*) {}
