// The queue-reset request of Hw_ScheduleMacReset.
//
// A safe point is a position h (TU) in the beacon interval B with h > 1,
// h < P and P - h > 2, where P is the pre-TBTT time read back from register
// 0x524 after setting it to B - 15 (RF types 4, 5, 6, 10, 12) or B - 5, and
// no register access at raised level is running (RegAccessCount 0). A
// removed device needs no safe point. The radio goes off only when the
// request is actually made, so a routine that gives up leaves it as it was.
#include "driver/core/mac_reset.h"

#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/phy/radio_switch.h"

namespace {

constexpr int kSafePointTries = 10;
constexpr ULONG kTryIntervalMicroseconds = 1000;

bool longPreTbttType(ULONG rfType) {
    return rfType == 4 || rfType == 5 || rfType == 6 || rfType == 10 || rfType == 12;
}

}  // namespace

ULONGLONG Hw_ReadTsf(AdapterContext* adapter) {
    ULONG low = 0, high = 0;
    Hw_ReadRegister(adapter, kTsfLowRegister, &low);
    Hw_ReadRegister(adapter, kTsfHighRegister, &high);
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

void Hw_ScheduleMacReset(AdapterContext* adapter) {
    ULONG control = 0;
    Hw_ReadRegister(adapter, kBeaconControlRegister, &control);
    const ULONG interval = control & 0xFFFF;
    if (interval == 0) return;

    Mgt_SetPreTbtt(adapter, interval - (longPreTbttType(adapter->RfType) ? 15 : 5));
    ULONG preTbtt = 0;
    Hw_ReadRegister(adapter, kPreTbttRegister, &preTbtt);

    for (int attempt = 0; attempt < kSafePointTries; ++attempt) {
        const ULONGLONG position = (Hw_ReadTsf(adapter) / 1024) % interval;
        const bool safe = position < preTbtt && preTbtt - position > 2 && position > 1 &&
                          adapter->RegAccessCount == 0;
        if (safe || adapter->DeviceRemoved) {
            if (!adapter->WHQLOn) Rf_RadioOff(adapter);
            KeWaitForSingleObject(&adapter->BeaconTimingEvent, Executive, KernelMode, FALSE, nullptr);
            ULONG value = 0;
            Hw_ReadRegister(adapter, kMacControlRegister, &value);
            Hw_WriteRegister(adapter, kMacControlRegister, value | kMacControlQueueReset);
            adapter->TransferPause = 1;
            KeSetEvent(&adapter->BeaconTimingEvent, IO_NO_INCREMENT, FALSE);
            return;
        }
        Drv_DelayMicroseconds(kTryIntervalMicroseconds);
    }
}
