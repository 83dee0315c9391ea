// Test support for the 802.11 network OIDs: an adapter record in a machine
// of its own (virtual time, no device, register access off), requests built
// and run the way the query and set frames run them, including the
// copy-out step of a query.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/pending_parts.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_values.h"
#include "platform/kernel/machine.h"

namespace oid80211_test {

// Drives the 802.11 network OID handlers without a device or a real request path. OidRig owns a
// zeroed adapter with just the queue, events and lock set up in its constructor; its set and query
// methods build an OidRequestArgs over a byte vector, call the handler and hand back a Result.
// Tests can change the adapter through `a` between calls, and state carries over from one request
// to the next within one rig.
struct Result {
    NDIS_STATUS Status = 0;
    ULONG Done = 0;
    ULONG Needed = 0;
    bool Handled = false;
};

struct OidRig {
    // Member order matters: the machine takes the clock, the scope takes the machine, and
    // destruction runs in reverse, so the adapter is freed while all three still exist.
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();

    OidRig() {
        // Wipes the whole record, so it has to come before the queue, event and lock set-up.
        std::memset(a, 0, sizeof *a);
        Mgt_InitRxQueue(a);
        KeInitializeEvent(&a->ConfigEvent, NotificationEvent, FALSE);
        // An auto-reset event that starts signalled works as a free lock: the first wait takes it.
        KeInitializeEvent(&a->BeaconRegisterLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a->RadioControlLock, SynchronizationEvent, TRUE);
        KeInitializeSpinLock(&a->AdapterLock);
        a->OperatingMode = 1;
        a->BandCapability = 3;
        a->IBSSNetworkType = 3;
        a->BeaconInterval = 100;
    }

    // A set as the set frame runs it (without its guard).
    Result set(NDIS_OID oid, std::vector<UCHAR> bytes) {
        Result out;
        OidRequestArgs r{a, oid, bytes.empty() ? nullptr : bytes.data(), static_cast<ULONG>(bytes.size()),
                         &out.Done, &out.Needed};
        // Preset so that an OID the handler does not claim still comes back with a definite
        // status.
        out.Status = NDIS_STATUS_NOT_SUPPORTED;
        out.Handled = Oid_Set80211Network(r, &out.Status);
        return out;
    }
    Result setWord(NDIS_OID oid, ULONG value) {
        return set(oid, {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8), static_cast<UCHAR>(value >> 16),
                         static_cast<UCHAR>(value >> 24)});
    }

    // A query into `buffer` as the query frame runs it, copy-out included.
    Result query(NDIS_OID oid, std::vector<UCHAR>& buffer) {
        Result out;
        OidRequestArgs r{a, oid, buffer.empty() ? nullptr : buffer.data(), static_cast<ULONG>(buffer.size()),
                         &out.Done, &out.Needed};
        QueryAnswer answer;
        out.Handled = Oid_Query80211Network(r, answer);
        out.Status = answer.Status;
        // Direct, refused and unclaimed answers end here; their counts stay as the handler left
        // them.
        if (!out.Handled || answer.Direct || answer.Status != NDIS_STATUS_SUCCESS) return out;
        const ULONG needed = answer.MainLength + answer.ExtraLength;
        if (needed > buffer.size()) {
            out.Needed = needed;
            out.Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            return out;
        }
        out.Done = needed;
        const UCHAR* word = reinterpret_cast<const UCHAR*>(&answer.Word);
        // With Main null the answer is Word itself, copied in host byte order.
        if (answer.MainLength) std::memcpy(buffer.data(), answer.Main ? answer.Main : word, answer.MainLength);
        if (answer.ExtraLength) std::memcpy(buffer.data() + answer.MainLength, answer.Extra, answer.ExtraLength);
        return out;
    }
    Result query(NDIS_OID oid, ULONG length, std::vector<UCHAR>* data = nullptr) {
        std::vector<UCHAR> buffer(length, 0);
        Result res = query(oid, buffer);
        if (data) *data = buffer;
        return res;
    }
    ULONG queryWord(NDIS_OID oid) {
        std::vector<UCHAR> b(4, 0);
        query(oid, b);
        return static_cast<ULONG>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<ULONG>(b[3]) << 24;
    }
};

inline ULONG Le32(const std::vector<UCHAR>& b, std::size_t at) {
    return static_cast<ULONG>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<ULONG>(b[at + 3]) << 24;
}
inline unsigned long long Le64(const std::vector<UCHAR>& b, std::size_t at) {
    return Le32(b, at) | static_cast<unsigned long long>(Le32(b, at + 4)) << 32;
}

// Byte 0 takes the low byte of lengthField, whatever the real length of the text, so a record can
// disagree with itself. The 36 bytes are a 4-byte length and 32 SSID bytes.
inline std::vector<UCHAR> SsidRecord36(const char* text, ULONG lengthField) {
    std::vector<UCHAR> rec(36, 0);
    rec[0] = static_cast<UCHAR>(lengthField);
    std::memcpy(rec.data() + 4, text, std::min<std::size_t>(std::strlen(text), 32));
    return rec;
}

}  // namespace oid80211_test
