// Stand-ins for the parts of the driver not built yet (see the header).
#include "driver/core/pending_parts.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/core/config_worker.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"
#include "driver/phy/radio_switch.h"

// Stand in for the operations the management thread and check-for-hang call.
void Mgt_CountTestFrame(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountSweepFrame(AdapterContext*, RxPacketRecord*) {}
UCHAR Mgt_SendTestFrame(AdapterContext*, UCHAR) { return 0; }
void Mgt_SendFillFrame(AdapterContext*, USHORT) {}

USHORT Hw_FlashMapAddress(AdapterContext*, ULONG wordAddress, USHORT*) { return static_cast<USHORT>(wordAddress & 0x3FFF); }
void Hw_FlashCommand(AdapterContext*, UCHAR) {}
void Hw_FlashReset(AdapterContext*) {}
BOOLEAN Hw_FlashEraseBlock(AdapterContext*, USHORT) { return FALSE; }
BOOLEAN Hw_FlashErase(AdapterContext*) { return FALSE; }
BOOLEAN Hw_FlashProgram(AdapterContext*, ULONG, ULONG, const UCHAR*) { return FALSE; }
BOOLEAN Hw_FlashProgramFromFile(AdapterContext*, ULONG) { return FALSE; }
ULONG Hw_FlashChecksum(AdapterContext*, ULONG, ULONG) { return 0; }
void Rf_ContinuousTxTest(AdapterContext*, UCHAR*) {}
