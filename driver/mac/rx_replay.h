// Replay protection of received extended-IV frames (TKIP and CCMP): the
// frame's 48-bit counter (TSC or PN) must be greater than the last one
// accepted for its key, or for its transmitting station in soft-AP mode,
// and its traffic class. The check runs when the frame is parsed, the store
// only once the frame has been accepted.
#pragma once

#include "platform/kernel/kernel.h"

struct AdapterContext;
struct ApStation;
struct RxDescriptor;

// A receive counter as the key records keep it: the low 16 bits and the
// high 32 bits of the 48-bit TSC or PN.
struct RxReceiveCounter {
    USHORT Low;
    ULONG High;
};

// Traffic classes with their own counter: TIDs 0-15 of QoS data, then one
// class for every frame without a QoS control field.
constexpr ULONG kRxReplayClasses = 17;
constexpr ULONG kRxReplayNonQosClass = 16;

// The per-class counters that go with one shared counter (a key record's
// Iv16/Iv32 or a station's RxTscLow/RxTscHigh). The shared counter holds
// the last accepted value of any class and is what key installation writes;
// Shared is the value this file last left there, so that a counter rewritten
// by a key installation restarts every class from the new value.
struct RxReplayClasses {
    RxReceiveCounter Shared;
    RxReceiveCounter Class[kRxReplayClasses];
};

// The counter and class of the frame last checked, kept for its store: by
// the time the frame is accepted its IV bytes lie under the Ethernet header
// the receive path wrote over the end of the 802.11 header.
struct RxCheckedCounter {
    RxReceiveCounter Counter;
    UCHAR Class;
    UCHAR Valid;
};

// The frame's counter from its 8 IV bytes (after the 802.11 header and the
// QoS control field of QoS data): TKIP when EncryptionMode is 4 or the frame
// is a protected group frame, CCMP otherwise.
RxReceiveCounter Rx_FrameReceiveCounter(AdapterContext* adapter, const UCHAR* frameArea);

// TRUE when the extended-IV frame's counter is not greater than the last
// accepted one of its key and traffic class: outside soft-AP mode the key
// record of keyIndex; in soft-AP mode the transmitting station's counter, or
// the key record of DefaultKeyIndex when station is null. Caller holds
// AdapterLock.
BOOLEAN Rx_IsReplayedFrame(AdapterContext* adapter, const UCHAR* frameArea, UCHAR keyIndex, ApStation* station);

// The later fragments of an MSDU whose first fragment `first` passed
// Rx_IsReplayedFrame: each fragment is a frame of its own, so its counter
// must be greater than the one of the fragment before it; the last
// fragment's counter is then the one stored when the MSDU is accepted.
// FALSE when a fragment's counter is not greater (nothing is stored then).
// Caller holds AdapterLock.
BOOLEAN Rx_FragmentCountersAscend(AdapterContext* adapter, const RxDescriptor* first);

// Stores the counter of the frame checked last (the accepted frame) as the
// last accepted one of the same place and traffic class; the frame area is
// not read again. Nothing is stored when no checked frame waits. Caller
// holds AdapterLock.
void Rx_StoreReceiveCounter(AdapterContext* adapter, const UCHAR* frameArea, UCHAR keyIndex, ApStation* station);
