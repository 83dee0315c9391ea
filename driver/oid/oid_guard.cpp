// The guard table of the standard 802.11 sets and its tests.
#include "driver/oid/oid_guard.h"

#include "driver/oid/oid_80211_values.h"

namespace {

// Decides whether a standard 802.11 set may run its body. A linear lookup turns the OID into a
// guard kind, and that kind selects which adapter flags count: RadioOwnerMode, MirrorApStarted
// and, for one kind, WlanConfigApplied. The outcome is to run, to skip with success, or to refuse.
// The adapter is only read, without a lock, so the answer holds for the moment of the call.
struct GuardEntry {
    NDIS_OID Oid;
    OidSetGuard Guard;
};

constexpr GuardEntry kGuardTable[] = {
    {OID_802_11_BSSID, OidSetGuard::Full},
    {OID_802_11_SSID, OidSetGuard::Full},
    {OID_802_11_INFRASTRUCTURE_MODE, OidSetGuard::Full},
    {OID_802_11_ADD_WEP, OidSetGuard::Full},
    {OID_802_11_REMOVE_WEP, OidSetGuard::Full},
    {OID_802_11_DISASSOCIATE, OidSetGuard::Full},
    {OID_802_11_ADD_KEY, OidSetGuard::Full},
    {OID_802_11_REMOVE_KEY, OidSetGuard::Full},
    {OID_802_11_TEST, OidSetGuard::Full},
    {OID_802_11_PMKID, OidSetGuard::Full},
    {OID_802_11_CONFIGURATION, OidSetGuard::Full},
    {OID_802_11_AUTHENTICATION_MODE, OidSetGuard::ConfigurationAware},
    {OID_802_11_ENCRYPTION_STATUS, OidSetGuard::ConfigurationAware},
    {OID_802_11_PRIVACY_FILTER, OidSetGuard::RefuseOnly},
    {OID_802_11_RELOAD_DEFAULTS, OidSetGuard::RefuseOnly},
    {OID_802_11_MEDIA_STREAM_MODE, OidSetGuard::RefuseOnly},
    {OID_802_11_POWER_MODE, OidSetGuard::RefuseOnly},
    {OID_802_11_NETWORK_TYPE_IN_USE, OidSetGuard::RefuseOnly},
    {OID_802_11_TX_POWER_LEVEL, OidSetGuard::RefuseOnly},
    {OID_802_11_RSSI_TRIGGER, OidSetGuard::RefuseOnly},
    {OID_802_11_FRAGMENTATION_THRESHOLD, OidSetGuard::RefuseOnly},
    {OID_802_11_RTS_THRESHOLD, OidSetGuard::RefuseOnly},
    {OID_802_11_ASSOCIATION_INFORMATION, OidSetGuard::OwnerOnly},
};

}  // namespace

OidSetGuard Oid_SetGuardOf(NDIS_OID oid) {
    for (const GuardEntry& e : kGuardTable)
        if (e.Oid == oid) return e.Guard;
    // An OID without a row passes in every mode, as OID_802_11_DESIRED_RATES does; a new set that
    // needs guarding needs a row.
    return OidSetGuard::None;
}

bool Oid_PassSetGuard(const AdapterContext* a, NDIS_OID oid, NDIS_STATUS* status) {
    const bool owned = a->RadioOwnerMode != 0;
    const bool mirrorAp = a->MirrorApStarted != 0;
    bool ignore = false;
    bool refuse = false;
    switch (Oid_SetGuardOf(oid)) {
        case OidSetGuard::None: break;
        case OidSetGuard::Full: ignore = owned; refuse = mirrorAp; break;
        // With an owner and WlanConfigApplied nonzero, ignore stays false and the body runs, where
        // Full would skip it.
        case OidSetGuard::ConfigurationAware: ignore = owned && !a->WlanConfigApplied; refuse = mirrorAp; break;
        case OidSetGuard::RefuseOnly: refuse = mirrorAp; break;
        case OidSetGuard::OwnerOnly: ignore = owned; break;
    }
    // Ownership wins over refusal: with both flags set, Full reports success. *status is written
    // only when false is returned.
    if (ignore) {
        *status = NDIS_STATUS_SUCCESS;
        return false;
    }
    if (refuse) {
        *status = NDIS_STATUS_NOT_SUPPORTED;
        return false;
    }
    return true;
}
