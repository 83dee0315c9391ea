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

// Stands in for loading the saved connection profile.
void Drv_LoadProfile(AdapterContext*) {}
// Stands in for saving the connection profile.
void Drv_SaveProfile(AdapterContext*) {}

// Stand in for the access point's security reset and the statistics clear
// of a key-cache clear.
void Ap_ResetSecurityState(AdapterContext*) {}
void Oid_ClearStatistics(AdapterContext*) {}

// Stand in for the operations the management thread and check-for-hang call.
void Mgt_CountTestFrame(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountSweepFrame(AdapterContext*, RxPacketRecord*) {}
UCHAR Mgt_SendTestFrame(AdapterContext*, UCHAR) { return 0; }
void Mgt_SendFillFrame(AdapterContext*, USHORT) {}

// ---- operations the receive path calls --------------------------------------
// Stand in for the authenticator's intake.
void Ap_NotifyAuthenticator(AdapterContext*, const UCHAR*, const UCHAR*, ULONG) {}
void Ap_DeliverEapolFrame(AdapterContext*, const UCHAR*, ULONG) {}


// Stand in for the authenticator's key table.
void wlanKeyReleaseForStation(Dot1xContext*, sibEntry*) {}
void wlanKeyClear(KeyEntry*) {}

// ---- the authenticator's key table and countermeasures -------------------
// ----------------------------------------------------------
KeyEntry* wlanKeySet(Dot1xContext*, USHORT, USHORT, USHORT, const UCHAR*) { return nullptr; }
int wlanKeySetForStation(Dot1xContext*, sibEntry*, USHORT, USHORT, const UCHAR*) { return 0; }
int wlanKeyInstall(Dot1xContext*, sibEntry*, USHORT, USHORT, ULONG) { return -1; }
USHORT wlanKeyEntryIndex(Dot1xContext*, const KeyEntry*) { return 0; }
int tkipCountermeasures(Dot1xContext*, const UCHAR*, const UCHAR*, ULONG) { return 0; }
void Ap_SetSecurityElement(AdapterContext*, const UCHAR*, ULONG) {}
