// Taking a new desired SSID, shared by the standard SSID set and the
// private SSID set of the OID_MRD family: the PMKID cache is forgotten and a
// connection in progress dropped when the network changes, the SSID is kept
// for the saved profile, a scan is asked for when the scan list or the list
// the join chooses from lacks it, and the connection is handed to the
// management thread.
#pragma once

#include "driver/core/adapter_context.h"

// Where the two SSID sets differ.
struct DesiredSsidRules {
    bool ClearsWlanConfigSsid;          // the SSID no longer comes from a configuration block
    bool SearchesWhateverOwnsTheRadio;  // search the scan list also while another mode owns the radio
    bool DisassociatesApStations;       // RQ_AP_DISASSOC_ALL before RQ_CONNECT
};

// A non-empty SSID of `n` (1 to 32) bytes. Called with AdapterLock held.
void Oid_TakeDesiredSsid(AdapterContext* a, const UCHAR* ssid, ULONG n, const DesiredSsidRules& rules);
