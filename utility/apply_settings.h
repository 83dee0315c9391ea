// Applying the stored settings: ApplyAllSettings hands every setting the
// store holds for CurrentOperationMode to the adapter through the
// set-and-store wrappers, in a fixed order, with a default for each missing
// or out-of-range value, derives the band facts the settings dialogs use,
// pushes the region's channel list and starts the 802.1X supervisor when the
// stored authentication needs it. It goes on after every failure.
//
// Before the stored network name the station leaves its network with
// OID_802_11_DISASSOCIATE; nothing made up is sent or stored. The name goes
// out with its length in bytes after the code page, and only WEP keys that
// are stored are pushed.
#pragma once

#include <functional>
#include <string>

#include "platform/vxwlan/vxwlan.h"
#include "utility/settings_store.h"

namespace vx::utility {

class SupplicantSupervisor;

// What ApplyAllSettings reads beyond the store and what it leaves for the
// dialogs.
struct ApplyContext {
    AdapterSettingsStore& store;
    SupplicantSupervisor* supervisor = nullptr;  // null: none is started
    // The settings file's MAIN_INFO "WirelessMode": 0, 1, 2 ask the adapter
    // for 802.11b/g, 802.11a or both.
    int SettingsWirelessMode = 0;
    // The language table's text (key, English); null: the English text.
    std::function<std::u16string(const char16_t* key, const char16_t* english)> getText;
    // Set by adapter selection: 1 for the family that takes region channel lists.
    int AdapterFamily = 0;
    // Left for the dialogs: 0 2.4 GHz, 1 5 GHz, 2 both; 1 when the adapter
    // took the band setting.
    int AdapterBandMode = 0;
    int WirelessModeSettable = 0;
};

// 0, or -1 when the adapter does not open or the code is not in the table
// (nothing changes then).
int VXConfig_SetWL_RegionAndSupportChannel(vxwlan::WlanAdapter& rec, ApplyContext& ctx, int regionCode);
// The region table's channel mask (bit i: channel i + 1); -1 for a code it lacks.
int RegionChannelMask(int regionCode);
int ApplyAllSettings(vxwlan::WlanAdapter& rec, ApplyContext& ctx);

}  // namespace vx::utility
