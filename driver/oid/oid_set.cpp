// The set handler frame: dispatch by OID value to the families; the guard
// of the standard 802.11 sets; the default path of an OID no family takes
// (not supported, the whole buffer reported as read).
#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_ap_config.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_engineering.h"
#include "driver/oid/oid_ext_config.h"
#include "driver/oid/oid_ext_diag.h"
#include "driver/oid/oid_guard.h"
#include "driver/oid/oid_private_status.h"
#include "driver/oid/oid_request.h"

namespace {

// Closes a set that no family claimed: BytesDone becomes the whole buffer length, while
// BytesNeeded keeps the 0 that Oid_ProcessSet stored.
NDIS_STATUS defaultPath(const OidRequestArgs& r) {
    *r.BytesDone = Oid_Length(r);
    return NDIS_STATUS_NOT_SUPPORTED;
}

}  // namespace

// Runs the body of standardOid on the buffer of r, whose own OID may differ. It does not consult
// Oid_PassSetGuard, so a caller that needs the guard must pass it first, as Oid_ProcessSet does.
NDIS_STATUS Oid_RunSetBody(const OidRequestArgs& r, NDIS_OID standardOid) {
    // Only the OID differs in the copy; the count pointers are shared, so what a family writes
    // through inner reaches the caller of r.
    OidRequestArgs inner = r;
    inner.Oid = standardOid;
    NDIS_STATUS status = NDIS_STATUS_NOT_SUPPORTED;
    if (Oid_Set80211Network(inner, &status)) return status;
    if (Oid_Set80211Security(inner, &status)) return status;
    // Leaves BytesDone as it stands, whereas defaultPath would report the full length.
    if (Oid_NotBuiltSet(standardOid)) return NDIS_STATUS_NOT_SUPPORTED;
    return defaultPath(r);
}

NDIS_STATUS Oid_ProcessSet(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length, ULONG* bytesRead,
                           ULONG* bytesNeeded) {
    *bytesRead = 0;
    *bytesNeeded = 0;
    const OidRequestArgs r{adapter, oid, buffer, length, bytesRead, bytesNeeded};
    NDIS_STATUS status = NDIS_STATUS_NOT_SUPPORTED;
    // From here the first family that returns true ends the search and its status is the result,
    // so the order decides who gets an OID two families could claim.
    if (Oid_SetGeneral(r, &status)) return status;
    if (Oid_Is80211(oid)) {
        // Refused ahead of the guard, with both counts still 0.
        if (oid == OID_802_11_CAPABILITY) return NDIS_STATUS_NOT_ACCEPTED;
        if (!Oid_PassSetGuard(adapter, oid, &status)) return status;
        return Oid_RunSetBody(r, oid);
    }
    if (Oid_ApConfigSet(r, &status)) return status;
    if (Oid_SetMirror(r, &status)) return status;
    if (Oid_SetPrivateStatus(r, &status)) return status;
    if (Oid_ExtensionSet(r, &status)) return status;
    if (Oid_ExtDiagSet(r, &status)) return status;
    if (Oid_IsEngineeringSet(oid)) return Oid_EngineeringSet(adapter, oid, buffer, length, bytesRead, bytesNeeded);
    if (Oid_NotBuiltSet(oid)) return NDIS_STATUS_NOT_SUPPORTED;
    return defaultPath(r);
}
