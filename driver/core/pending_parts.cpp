// Stand-ins for the parts of the driver not built yet (see the header).
#include "driver/core/pending_parts.h"

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/core/driver_services.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/core/config_worker.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"
#include "driver/phy/radio_switch.h"

// Stands in for loading the saved connection profile.
void Drv_LoadProfile(AdapterContext*) {}
// Stands in for saving the connection profile.
void Drv_SaveProfile(AdapterContext*) {}

// Stand in for the statistics clear of a key-cache clear.
void Oid_ClearStatistics(AdapterContext*) {}

// Stand in for the operations the management thread and check-for-hang call.
void Mgt_CountTestFrame(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountSweepFrame(AdapterContext*, RxPacketRecord*) {}
UCHAR Mgt_SendTestFrame(AdapterContext*, UCHAR) { return 0; }
void Mgt_SendFillFrame(AdapterContext*, USHORT) {}

// ---- the authenticator's parts the security set-up calls --------------------
ULONG osUpTimeMs() {
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    return now;
}

int osBufAlloc(Dot1xContext* owner, USHORT size, WlanBuf** buffer) {
    WlanBufQueue* pool = size <= kSmallBufBytes ? &owner->Pools.SmallBufPool : &owner->Pools.LargeBufPool;
    WlanBuf* b = osQueueGet(pool);
    *buffer = b;
    if (!b) return kAuthNoResources;
    b->Next = nullptr;
    b->Data = b->BufferStart;
    return kAuthSuccess;
}

sibEntry* sibEntryFind(Dot1xContext*, const UCHAR*) { return nullptr; }
sibEntry* sibEntryAlloc(Dot1xContext*, const UCHAR*, WlanBss*) { return nullptr; }
int sibEntryAddLocked(sibEntry*) { return 0; }
void sibEntryReset(Dot1xContext*, sibEntry*, BOOLEAN) {}
USHORT assocReassocReqApWpaProcess(Dot1xContext*, UCHAR, const WpaAssocElements*, sibEntry*) { return 12; }
int dot1xInit(Dot1xContext*) { return 0; }
void eapPortMsg(Dot1xContext*, const UCHAR*, UCHAR) {}
void dot1xEapolEnqueue(Dot1xContext* context, WlanBuf* chain) { osBufChainFree(context, chain); }
int dot1xGetGroupKey(Dot1xContext*, USHORT, UCHAR* destination, ULONG length) {
    std::memset(destination, 0, length);
    return 0;
}
void wpaIeSetup(Dot1xContext*) {}
void rsnIeSetup(Dot1xContext*) {}

