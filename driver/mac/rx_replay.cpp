// Replay protection of received TKIP and CCMP frames: per key (or soft-AP
// station) and per traffic class, a frame is accepted only when its 48-bit
// counter is greater than the last accepted one.
#include "driver/mac/rx_replay.h"

#include "driver/core/adapter_context.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/rx_frame.h"

namespace {

// Where a frame's counter is kept: the shared counter its key installation
// writes, and the per-class counters beside it.
struct ReplayPlace {
    USHORT* Low;
    ULONG* High;
    RxReplayClasses* Classes;
};

ULONGLONG value48(RxReceiveCounter c) { return static_cast<ULONGLONG>(c.High) << 16 | c.Low; }

ReplayPlace placeOf(AdapterContext* a, UCHAR keyIndex, ApStation* station) {
    if (a->OperatingMode == kModeSoftAp) {
        if (station) {
            const auto slot = static_cast<ULONG>(station - a->Ap.Stations);
            if (slot < kApStationCount)
                return {&station->RxTscLow, &station->RxTscHigh, &a->StationReplayClasses[slot]};
        }
        keyIndex = a->DefaultKeyIndex;
    }
    TkipMixContext& key = a->KeyRecord[keyIndex & 3];
    return {&key.Iv16, &key.Iv32, &a->KeyReplayClasses[keyIndex & 3]};
}

ULONG classOf(const UCHAR* f) {
    return Rx_IsQosData(f[kRxFc0]) ? static_cast<ULONG>(f[kRxBody] & 0x0F) : kRxReplayNonQosClass;
}

// A shared counter that differs from the value last left there was written
// by a key installation: every class starts again from it.
RxReplayClasses& synchronised(const ReplayPlace& p) {
    RxReplayClasses& c = *p.Classes;
    if (c.Shared.Low != *p.Low || c.Shared.High != *p.High) {
        c.Shared = {*p.Low, *p.High};
        for (RxReceiveCounter& k : c.Class) k = c.Shared;
    }
    return c;
}

}  // namespace

RxReceiveCounter Rx_FrameReceiveCounter(AdapterContext* adapter, const UCHAR* f) {
    const UCHAR* iv = f + kRxBody + (Rx_IsQosData(f[kRxFc0]) ? 2 : 0);
    const bool tkip = adapter->EncryptionMode == 4 || Rx_IsProtectedGroupFrame(adapter, f);
    RxReceiveCounter c;
    c.Low = tkip ? static_cast<USHORT>(iv[0] << 8 | iv[2]) : static_cast<USHORT>(iv[1] << 8 | iv[0]);
    c.High = static_cast<ULONG>(iv[4]) | static_cast<ULONG>(iv[5]) << 8 | static_cast<ULONG>(iv[6]) << 16 |
             static_cast<ULONG>(iv[7]) << 24;
    return c;
}

BOOLEAN Rx_IsReplayedFrame(AdapterContext* adapter, const UCHAR* f, UCHAR keyIndex, ApStation* station) {
    const ReplayPlace p = placeOf(adapter, keyIndex, station);
    const RxReplayClasses& c = synchronised(p);
    const RxReceiveCounter frame = Rx_FrameReceiveCounter(adapter, f);
    const ULONG trafficClass = classOf(f);
    const bool replayed = value48(frame) <= value48(c.Class[trafficClass]);
    adapter->RxReplayChecked = {frame, static_cast<UCHAR>(trafficClass), static_cast<UCHAR>(replayed ? 0 : 1)};
    return replayed ? TRUE : FALSE;
}

BOOLEAN Rx_FragmentCountersAscend(AdapterContext* adapter, const RxDescriptor* first) {
    RxCheckedCounter& checked = adapter->RxReplayChecked;
    RxReceiveCounter last = checked.Counter;
    for (const RxDescriptor* d = first->Next; d; d = d->Next) {
        const RxReceiveCounter c = Rx_FrameReceiveCounter(adapter, Rx_FrameArea(d));
        if (value48(c) <= value48(last)) {
            checked.Valid = 0;
            return FALSE;
        }
        last = c;
    }
    checked.Counter = last;
    return TRUE;
}

void Rx_StoreReceiveCounter(AdapterContext* adapter, const UCHAR*, UCHAR keyIndex, ApStation* station) {
    RxCheckedCounter& checked = adapter->RxReplayChecked;
    if (!checked.Valid) return;
    checked.Valid = 0;
    const ReplayPlace p = placeOf(adapter, keyIndex, station);
    RxReplayClasses& c = synchronised(p);
    c.Class[checked.Class] = checked.Counter;
    *p.Low = checked.Counter.Low;
    *p.High = checked.Counter.High;
    c.Shared = checked.Counter;
}
