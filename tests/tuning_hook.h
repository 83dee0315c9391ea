// Retuning a running machine from a test as the driver's own callers do:
// BandMode stored first, then Rf_SetChannel(adapter, channel, RfType, 1) at
// PASSIVE_LEVEL on a platform thread of that machine, waited for.
//
// The caller must itself be a platform thread (a lab's driving thread, or a
// test thread inside a PlatformThreadScope), so the wait is a platform wait
// and virtual time keeps going.
#pragma once

#include <functional>
#include <vector>

#include "driver/core/adapter_context.h"
#include "driver/phy/channel_setting.h"
#include "platform/kernel/machine.h"
#include "platform/ndis/ndis_host.h"

namespace vx::test {

constexpr ULONG kBandMode5 = 2;   // 802.11a
constexpr ULONG kBandMode24 = 3;  // 802.11b/g

// The adapter of a machine whose MiniportInitialize succeeded (else nullptr).
inline AdapterContext* adapterOf(Machine& machine) {
    return static_cast<AdapterContext*>(ndis::MiniportHost::of(machine).adapterContext());
}

// Runs `body` with the machine's adapter on a new platform thread of the
// machine, at PASSIVE_LEVEL, and waits until it has returned.
inline void onMachineThread(Machine& machine, const std::function<void(AdapterContext*)>& body) {
    AdapterContext* adapter = adapterOf(machine);
    const int id = machine.startThread("test: tuning hook", [adapter, &body] { body(adapter); });
    machine.joinThread(id);
}

// Tunes the machine's adapter to `channel` of band `bandMode`.
inline void tuneChannel(Machine& machine, ULONG bandMode, ULONG channel) {
    onMachineThread(machine, [bandMode, channel](AdapterContext* adapter) {
        adapter->BandMode = bandMode;
        Rf_SetChannel(adapter, channel, static_cast<UCHAR>(adapter->RfType), 1);
    });
}

struct BandChannel {
    ULONG bandMode;
    ULONG channel;
};

// Every channel of the adapter's allowed lists: 2.4 GHz first, then 5 GHz.
inline std::vector<BandChannel> allowedChannels(const AdapterContext* adapter) {
    std::vector<BandChannel> out;
    for (ULONG i = 0; i < adapter->ChannelCount24 && i < kChannelList24Size; ++i)
        out.push_back({kBandMode24, adapter->ChannelList24[i]});
    for (ULONG i = 0; i < adapter->ChannelCount5 && i < kChannelList5Size; ++i)
        out.push_back({kBandMode5, adapter->ChannelList5[i].Channel});
    return out;
}

}  // namespace vx::test
