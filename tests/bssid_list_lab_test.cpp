// The BSSID list end to end: scripted access points beacon on both bands,
// OID_802_11_BSSID_LIST_SCAN starts the station's full scan, and the
// OID_802_11_BSSID_LIST answer then lists every access point with its SSID
// (none for the hidden one), frequency, privacy and security element, each
// entry sized by its own elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using test::Sec;
using Ap = test::ScriptedAp;

// Each BSSID ends in its channel number (0x24 is 36), and the BSSIDs must stay distinct because
// the test looks entries up by them. An added entry also needs the count of 5 passed to
// scriptedApScenario raised.
constexpr Ap kAps[] = {
    {"list-open", {0x02, 0x5E, 0x00, 0x00, 0x00, 0x01}, 1, Sec::Open, false},
    {"list-wep", {0x02, 0x5E, 0x00, 0x00, 0x00, 0x04}, 4, Sec::Wep, false},
    {"list-wpa", {0x02, 0x5E, 0x00, 0x00, 0x00, 0x06}, 6, Sec::Wpa, false},
    {"list-hidden", {0x02, 0x5E, 0x00, 0x00, 0x00, 0x09}, 9, Sec::Wpa2, true},
    {"list-five", {0x02, 0x5E, 0x00, 0x00, 0x00, 0x24}, 36, Sec::Wpa2, false},
};

ULONG le32(const std::vector<UCHAR>& b, std::size_t at) {
    // The top byte is widened before its shift, since as an int a value of 0x80 or more would run
    // into the sign bit. Nothing checks bounds, so at + 3 must lie inside the buffer.
    return static_cast<ULONG>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<ULONG>(b[at + 3]) << 24;
}

struct Listed {
    std::vector<UCHAR> bssid;
    std::string ssid;
    ULONG khz;
    ULONG privacy;
    LONG rssi;
    std::vector<std::vector<UCHAR>> elements;  // id, length, body
};

template <class Pred>
bool waitFor(lab::Lab& lab, Pred done) {
    // Polls in steps of 10 ms for at most 20 s of lab time. A condition that already holds costs
    // no sleep.
    for (int i = 0; i < 2000 && !done(); ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
    return done();
}

struct Answer {
    NDIS_STATUS status = 0;
    ULONG done = 0;
    ULONG needed = 0;
};

Answer queryList(Machine& machine, std::vector<UCHAR>& buffer) {
    Answer out;
    // The lambda fills locals by reference, and the caller reads them as soon as this call
    // returns.
    test::onMachineThread(machine, [&](AdapterContext* a) {
        OidRequestArgs r{a, OID_802_11_BSSID_LIST, buffer.empty() ? nullptr : buffer.data(),
                         static_cast<ULONG>(buffer.size()), &out.done, &out.needed};
        QueryAnswer answer;
        EXPECT_TRUE(Oid_Query80211Network(r, answer));
        EXPECT_TRUE(answer.Direct);
        out.status = answer.Status;
    });
    return out;
}

TEST(BssidListLab, ListScanFindsEveryScriptedAccessPointAndTheListDescribesThem) {
    lab::LabSettings settings;
    settings.virtualTime = true;
    // The scripted run ends after 100 ms, but the machine stays up until halt(), so from then on
    // the test moves the clock through its own waits.
    settings.runFor = 100 * kNanosPerMilli;
    lab::Lab lab(lab::parseScenarioText(test::scriptedApScenario(kAps, 5)), settings, [](std::string_view) {});
    lab.boot();
    lab.runUntilEnd();
    lab::MachineRuntime& m = lab.machine(0);
    ASSERT_TRUE(m.machine);
    AdapterContext* a = test::adapterOf(*m.machine);
    ASSERT_NE(a, nullptr) << "the adapter did not come up";

    // After the start-up scan and once its post is cleared, the OID starts
    // a full scan, which builds the reported list.
    ASSERT_TRUE(waitFor(lab, [a] { return a->ShortDwellScans == 0 && !a->ScanBusy && a->ScanRequestKind == 0; }));
    // ScanBusy is also zero before the requested scan begins, so only a counter above this value
    // shows that a new scan took place.
    const ULONG scansBefore = a->ScanCounter;
    test::onMachineThread(*m.machine, [](AdapterContext* x) {
        ULONG read = 0, needed = 0;
        OidRequestArgs r{x, OID_802_11_BSSID_LIST_SCAN, nullptr, 0, &read, &needed};
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        EXPECT_TRUE(Oid_Set80211Network(r, &status));
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    });
    ASSERT_TRUE(waitFor(lab, [a, scansBefore] { return a->ScanCounter > scansBefore && !a->ScanBusy; }))
        << "the scan did not run";

    // Four bytes hold just the entry count, so with access points listed the query must fail and
    // report the size it needs, which then sizes the real buffer.
    std::vector<UCHAR> probe(4, 0);
    const Answer sizing = queryList(*m.machine, probe);
    ASSERT_EQ(sizing.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    std::vector<UCHAR> b(sizing.needed, 0);
    const Answer r = queryList(*m.machine, b);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.done, sizing.needed);

    std::vector<Listed> listed;
    // The entries begin after the 4-byte count, and each one's own length leads to the next.
    ULONG at = 4;
    for (ULONG i = 0; i < le32(b, 0); ++i) {
        Listed l;
        const ULONG length = le32(b, at);
        ASSERT_LE(at + length, r.done);
        // Offsets within an entry: BSSID at 4, SSID length at 12, SSID text from 16 to 47, privacy
        // at 48, signal at 52, frequency at 72, element length at 112 and element area at 116.
        l.bssid.assign(b.begin() + at + 4, b.begin() + at + 10);
        l.ssid.assign(reinterpret_cast<const char*>(b.data() + at + 16), le32(b, at + 12));
        l.privacy = le32(b, at + 48);
        l.rssi = static_cast<LONG>(le32(b, at + 52));
        l.khz = le32(b, at + 72);
        const ULONG ieEnd = at + 116 + le32(b, at + 112);
        ASSERT_LE(ieEnd, at + length);
        // The element area opens with 12 fixed bytes (timestamp, beacon interval, capabilities),
        // so the elements proper start at 116 + 12 = 128. Each takes two bytes more than its
        // length byte says: the SSID list-wep fills 10.
        for (ULONG ie = at + 128; ie < ieEnd; ie += 2u + b[ie + 1])
            l.elements.emplace_back(b.begin() + ie, b.begin() + ie + 2 + b[ie + 1]);
        listed.push_back(l);
        at += length;
    }
    // The lengths must add up to the bytes reported as written, with no gap or tail.
    EXPECT_EQ(at, r.done);
    ASSERT_EQ(listed.size(), std::size(kAps));

    for (const Ap& ap : kAps) {
        SCOPED_TRACE(ap.ssid);
        const Listed* l = nullptr;
        for (const Listed& x : listed)
            if (std::memcmp(x.bssid.data(), ap.bssid.data(), 6) == 0) l = &x;
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->ssid, ap.hidden ? "" : ap.ssid);
        // Channel 6 gives 2407 + 30 = 2437 MHz, or 2437000 kHz; channel 36 gives 5000 + 180 = 5180
        // MHz.
        const ULONG khz = test::isFiveGhzChannel(ap.channel) ? (5000 + 5 * ap.channel) * 1000
                                                            : (2407 + 5 * ap.channel) * 1000;
        EXPECT_EQ(l->khz, khz);
        EXPECT_EQ(l->privacy, ap.security == Sec::Open ? 0u : 1u);
        EXPECT_LE(l->rssi, -10);
        EXPECT_GT(l->rssi, -100);
        ASSERT_GE(l->elements.size(), 4u);
        EXPECT_EQ(l->elements[0][0], 0);
        // The third element is the DS parameter set naming the channel, expected on the 5 GHz
        // entry too.
        EXPECT_EQ(l->elements[2], (std::vector<UCHAR>{3, 1, static_cast<UCHAR>(ap.channel)}));
        bool rsn = false, wpa = false;
        for (const auto& e : l->elements) {
            rsn = rsn || e[0] == 48;
            // Id 221 is shared by all vendor elements, so the OUI and type must match as well. The
            // size test keeps the four compared bytes inside the element.
            wpa = wpa || (e[0] == 221 && e.size() >= 6 && std::memcmp(e.data() + 2, "\x00\x50\xF2\x01", 4) == 0);
        }
        EXPECT_EQ(rsn, ap.security == Sec::Wpa2);
        EXPECT_EQ(wpa, ap.security == Sec::Wpa);
    }
    EXPECT_EQ(lab.halt(), 0);
}

}  // namespace
}  // namespace vx
