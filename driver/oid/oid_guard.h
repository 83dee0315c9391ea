// The guard on the standard 802.11 sets: while the soft access point, the
// engineering or the extension commands own the radio (RadioOwnerMode) the
// guarded sets succeed without effect; while an access point started
// through the mirror runs (MirrorApStarted) they are refused. The private
// mirror OIDs reach the same set bodies without it.
#pragma once

#include "driver/oid/oid_family.h"

enum class OidSetGuard : UCHAR {
    None,                // no test
    Full,                // owner: success, nothing done; mirror access point: refused
    ConfigurationAware,  // owner without an applied configuration block: success; mirror AP: refused
    RefuseOnly,          // mirror access point: refused
    OwnerOnly,           // owner: success, nothing done
};

// The guard of a standard 802.11 set OID (None for the others).
OidSetGuard Oid_SetGuardOf(NDIS_OID oid);

// Applies the guard of `oid`: true when the set body may run; otherwise
// false with the status to return in *status.
bool Oid_PassSetGuard(const AdapterContext* adapter, NDIS_OID oid, NDIS_STATUS* status);
