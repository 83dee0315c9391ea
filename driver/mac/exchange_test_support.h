// Test support for the management exchanges: the transmit-framing adapter
// (frames stay on their pending lists, where the test reads what went out)
// with a management receive queue, and an answerer that puts frames on
// MgmtRxQueue at chosen virtual times, as the receive path would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/rx_descriptor.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing_test_support.h"
#include "platform/clock/clock.h"

namespace exchange_test {

using framing_test::Bytes;
using framing_test::kBssid;
using framing_test::kOwn;
inline const UCHAR kStranger[6] = {0x02, 0xEE, 0, 0, 0, 0x09};

// An 802.11 management frame: frame control, duration, addresses 1-3,
// sequence control, body.
inline Bytes Mgmt(UCHAR fc0, const UCHAR* a2, const UCHAR* a3, const Bytes& body, const UCHAR* a1 = kOwn) {
    Bytes f(24, 0);
    f[0] = fc0;
    std::memcpy(&f[4], a1, 6);
    std::memcpy(&f[10], a2, 6);
    std::memcpy(&f[16], a3, 6);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
inline Bytes Le16(unsigned v) { return {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Authentication frame body: algorithm, sequence, status, then `rest`.
inline Bytes AuthBody(unsigned algorithm, unsigned sequence, unsigned status, const Bytes& rest = {}) {
    return Cat({Le16(algorithm), Le16(sequence), Le16(status), rest});
}

class ExchangeRig : public framing_test::FramingFixture {
protected:
    ExchangeRig() { Mgt_InitRxQueue(a); }
    ~ExchangeRig() override {
        // An answer's memory goes away with the rig: its callback must have
        // ended, not only been cancelled.
        for (auto& answer : answers_) {
            KeCancelTimer(&answer->timer);
            Kx_WaitForTimerCallback(&answer->timer);
        }
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) {
        }
        Sent();
    }

    // Puts `frame` (802.11 header and body) on MgmtRxQueue `ms` after now;
    // with `descriptors` 2 the record is one reassembled from two buffers.
    void AnswerAt(double ms, const Bytes& frame, ULONG descriptors = 1) {
        auto answer = std::make_unique<Answer>();
        answer->a = a;
        Answer& x = *answer;
        UCHAR* area = x.buffer.data() + 24;
        area[0] = 0x0A;
        std::memcpy(area + 5, frame.data(), frame.size());
        const ULONG length = static_cast<ULONG>(5 + frame.size() + 9);
        for (int i = 0; i < 4; ++i) x.buffer[4 + i] = static_cast<UCHAR>(length >> (8 * i));
        for (ULONG i = 0; i < descriptors; ++i) {
            x.descriptor[i].FrameBuffer = x.buffer.data();
            x.descriptor[i].Next = i + 1 < descriptors ? &x.descriptor[i + 1] : nullptr;
            x.descriptor[i].Previous = i ? &x.descriptor[i - 1] : nullptr;
        }
        x.record.DescriptorHead = &x.descriptor[0];
        x.record.DescriptorTail = &x.descriptor[descriptors - 1];
        x.record.DescriptorCount = descriptors;
        KeInitializeTimer(&x.timer);
        KeInitializeDpc(&x.dpc, &Deliver, &x);
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ms * 10000);
        KeSetTimer(&x.timer, due, &x.dpc);
        answers_.push_back(std::move(answer));
    }

    // Records given back to the free list (every answer taken is returned).
    ULONG Returned() const { return a->RxRecordFreeList.Count; }
    // Milliseconds of virtual time `run` took.
    template <class Run>
    double Timed(Run&& run) {
        const vx::Nanos start = clock.now();
        run();
        return static_cast<double>(clock.now() - start) / vx::kNanosPerMilli;
    }

    // The MPDUs sent on the management queue since the last call, their
    // packets freed as the transmit completion would.
    std::vector<framing_test::Fragment> Sent() {
        auto frames = Take(0);
        for (auto& f : frames) {
            NDIS_PACKET* packet = f.descriptor->Packet;
            if (!packet || !f.descriptor->LastFragment) continue;
            f.descriptor->Packet = nullptr;
            IoFreeMdl(packet->Private.Head);
            NdisFreePacket(packet);
        }
        return frames;
    }

private:
    struct Answer {
        std::vector<UCHAR> buffer = std::vector<UCHAR>(4832, 0);
        RxDescriptor descriptor[2]{};
        RxPacketRecord record{};
        KTIMER timer{};
        KDPC dpc{};
        AdapterContext* a = nullptr;
    };
    static void Deliver(KDPC*, void* context, void*, void*) {
        auto* x = static_cast<Answer*>(context);
        Mgt_EnqueueRxFrame(x->a, &x->record);
    }
    std::vector<std::unique_ptr<Answer>> answers_;
};

}  // namespace exchange_test
