// Test support for the access point: the booted driver of the management
// thread rig with its thread parked, the link notes the driver gives, and
// received management frames built in receive records the test owns and
// handed to the access point's handlers as the receive path would.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver/ap/ap_join.h"
#include "driver/ap/ap_mac_filter.h"
#include "driver/ap/ap_station_table.h"
#include "driver/mac/mlme_test_support.h"

namespace ap_test {

using Bytes = std::vector<UCHAR>;
using Mac = std::array<UCHAR, 6>;

// The first octet has the locally administered bit set and the group bit clear, so each result is
// a valid unicast address. The number goes into the last two octets, high byte first: 300 ends in
// 0x01, 0x2C. Numbers above 65535 repeat earlier addresses.
inline Mac StationMac(unsigned n) { return {0x02, 0x5A, 0, 0, static_cast<UCHAR>(n >> 8), static_cast<UCHAR>(n)}; }

// Low byte first, the order of 802.11 fields: 0x0421 becomes 0x21, 0x04.
inline Bytes Le16(unsigned v) { return {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The length octet is a plain cast, so a value must stay within 255 bytes for the element to be
// well formed.
inline Bytes Element(UCHAR id, const Bytes& value) {
    Bytes e{id, static_cast<UCHAR>(value.size())};
    e.insert(e.end(), value.begin(), value.end());
    return e;
}
inline Bytes SsidElement(const char* text) { return Element(0, Bytes(text, text + std::strlen(text))); }

struct LinkNote {
    ULONG note, value, detail;
};

// A received frame in a record of its own: frame area at byte 24 of the
// buffer, 802.11 header at 5, body at 29, then the 9-byte device trailer.
struct RxFrame {
    // Zero-filled, so the parts of the frame the constructor does not write, such as duration,
    // sequence control and the trailer, read as 0.
    Bytes buffer = Bytes(4832, 0);
    RxDescriptor descriptor{};
    RxPacketRecord record{};

    // The descriptor points into this object's own buffer and the record at its own descriptor, so
    // a copied RxFrame would still refer to the source object. Build it in place and keep it alive
    // until the handler returns. With header and trailer the buffer has room for a body of up to
    // 4770 bytes.
    RxFrame(UCHAR fc0, UCHAR fc1, const Mac& source, const UCHAR* own, const Bytes& body) {
        UCHAR* area = buffer.data() + 24;
        area[0] = 0x0A;
        UCHAR* h = area + 5;
        h[0] = fc0;
        h[1] = fc1;
        // Receiver and BSSID are both the access point, the transmitter is the station: the
        // address order of a management frame sent to an access point.
        std::memcpy(h + 4, own, 6);
        std::memcpy(h + 10, source.data(), 6);
        std::memcpy(h + 16, own, 6);
        if (!body.empty()) std::memcpy(h + 24, body.data(), body.size());
        // The length covers the 5 bytes before the header, the header, the body and the trailer. A
        // 30-byte body gives 68, stored little-endian from byte 4 of the buffer as 0x44, 0, 0, 0.
        const ULONG length = static_cast<ULONG>(5 + 24 + body.size() + 9);
        for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<UCHAR>(length >> (8 * i));
        descriptor.FrameBuffer = buffer.data();
        record.DescriptorHead = &descriptor;
        record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
};

class ApRig : public ::testing::Test {
protected:
    // The thread is parked before any setting changes, so it cannot run on a half-prepared
    // adapter. The settings describe an open network named "lab", with the privacy bit 0x0010
    // clear in the capability field.
    ApRig() {
        rig.parkThread();
        rig.m.linkNotes = [this](std::uint32_t note, std::uint32_t value, std::uint32_t detail) {
            std::lock_guard<std::mutex> g(notesLock_);
            notes_.push_back({note, value, detail});
        };
        AdapterContext* x = a();
        x->AuthMode = 0;
        x->CapabilityInfo = 0x0421;
        x->Ap.WirelessMode = 1;
        x->GModeEnabled = 1;
        x->CurrentChannel = 6;
        mlme_test::SetSsid(x->DesiredSsid, "lab");
    }
    // Takes the list head anew on each turn, because a freed record cannot be followed to its
    // successor. The note callback captures this fixture and the rig outlives notes_ and
    // notesLock_, so the callback is removed before the thread is released.
    ~ApRig() override {
        KIRQL irql;
        KeAcquireSpinLock(&a()->AdapterLock, &irql);
        while (ApStation* s = a()->Ap.StationList.Head) Ap_FreeStation(a(), s, &irql);
        KeReleaseSpinLock(&a()->AdapterLock, irql);
        rig.m.linkNotes = nullptr;
        rig.releaseThread();
    }

    AdapterContext* a() { return rig.a(); }
    const UCHAR* own() { return a()->PermanentAddress; }

    // Hands a frame to the handler its frame control selects, under
    // AdapterLock, as the receive path does.
    void Deliver(RxFrame& f) {
        KIRQL irql;
        KeAcquireSpinLock(&a()->AdapterLock, &irql);
        // The first frame control byte, at header offset 5 of the frame area, holds type and
        // subtype and thereby selects the handler.
        switch (f.buffer[24 + 5]) {
            case 0xB0: Ap_HandleAuthRequest(a(), &f.record, &irql); break;
            case 0x00: Ap_HandleAssocRequest(a(), &f.record, &irql); break;
            case 0x20: Ap_HandleReassocRequest(a(), &f.record, &irql); break;
            case 0x40: Ap_HandleProbeRequest(a(), &f.record, &irql); break;
            default: ADD_FAILURE() << "no handler for this frame"; break;
        }
        KeReleaseSpinLock(&a()->AdapterLock, irql);
    }
    // The body is algorithm, sequence number, status 0 and then rest. Join's call with 0 and 1
    // yields 00 00 01 00 00 00, the first message of open authentication.
    void Auth(const Mac& mac, unsigned algorithm, unsigned sequence, const Bytes& rest = {}, UCHAR fc1 = 0) {
        RxFrame f(0xB0, fc1, mac, own(), Cat({Le16(algorithm), Le16(sequence), Le16(0), rest}));
        Deliver(f);
    }
    // An association request (capability, listen interval, elements).
    void Assoc(const Mac& mac, const Bytes& elements, unsigned capability = 0x0021, bool re = false) {
        Bytes body = Cat({Le16(capability), Le16(10)});
        // A reassociation request carries the address of the current access point between the
        // listen interval and the elements.
        if (re) body.insert(body.end(), own(), own() + 6);
        body.insert(body.end(), elements.begin(), elements.end());
        RxFrame f(re ? 0x20 : 0x00, 0, mac, own(), body);
        Deliver(f);
    }
    static Bytes GRates() {
        // A supported rates element takes eight rates, so the other four go into the extended
        // element 50. Units are 500 kbit/s and bit 7 marks a basic rate: 0x82 is a basic 1 Mbit/s,
        // 0x6C is 54 Mbit/s.
        return Cat({Element(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}), Element(50, {0x30, 0x48, 0x60, 0x6C})});
    }
    // Open authentication and association of a station.
    void Join(const Mac& mac) {
        Auth(mac, 0, 1);
        Assoc(mac, Cat({SsidElement("lab"), GRates()}));
    }

    // Takes AdapterLock itself, so it must not be called from a Locked body. The record still
    // belongs to the station table, and the pointer holds until that station is freed.
    ApStation* Find(const Mac& mac) {
        KIRQL irql;
        KeAcquireSpinLock(&a()->AdapterLock, &irql);
        ApStation* s = Ap_FindStation(a(), mac.data());
        KeReleaseSpinLock(&a()->AdapterLock, irql);
        return s;
    }
    // The body gets the saved IRQL because functions such as Ap_FreeStation want it. Spin locks do
    // not nest, so the body must not take AdapterLock again.
    template <class Body>
    void Locked(Body&& body) {
        KIRQL irql;
        KeAcquireSpinLock(&a()->AdapterLock, &irql);
        body(&irql);
        KeReleaseSpinLock(&a()->AdapterLock, irql);
    }

    // Returns copies made under the lock, so a later note cannot disturb a caller's loop.
    std::vector<LinkNote> Notes(ULONG kind) {
        std::lock_guard<std::mutex> g(notesLock_);
        std::vector<LinkNote> out;
        for (const LinkNote& n : notes_)
            if (n.note == kind) out.push_back(n);
        return out;
    }
    std::vector<LinkNote> AllNotes() {
        std::lock_guard<std::mutex> g(notesLock_);
        return notes_;
    }
    // The first four octets, lowest first: 02 5A 00 00 gives 0x00005A02.
    static ULONG NoteValue(const Mac& m) {
        return static_cast<ULONG>(m[0]) | static_cast<ULONG>(m[1]) << 8 | static_cast<ULONG>(m[2]) << 16 |
               static_cast<ULONG>(m[3]) << 24;
    }
    // The last two octets fill the low half and high the upper half: station 1 with high 3 gives
    // 0x00030100.
    static ULONG NoteDetail(const Mac& m, ULONG high) {
        return static_cast<ULONG>(m[4]) | static_cast<ULONG>(m[5]) << 8 | high << 16;
    }

    mlme_test::MachineRig rig;

private:
    std::mutex notesLock_;
    std::vector<LinkNote> notes_;
};

}  // namespace ap_test
