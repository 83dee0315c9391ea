// The PMKID candidate list indicated from the scan list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/mac/pmkid_candidates.h"
#include "driver/oid/oid_test_support.h"

namespace {

// Fills the adapter's scan list by hand, triggers the indication and decodes the status events
// that the test host recorded. SetUp makes bssid(0) the current access point and "net" the
// requested SSID, add appends scan entries, and indicate returns just the events of its own call.
// Tests set AuthMode and MediaConnected before calling it, since these decide whether anything is
// sent.
class PmkidCandidates : public ::testing::Test, public oidtest::OidRig {
protected:
    AdapterContext* x = nullptr;
    void SetUp() override {
        ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
        x = a();
        setSsid(x->RequestedSsid, "net");
        std::memcpy(x->CurrentBssid, bssid(0), 6);
        x->ScanListCount = 0;
    }
    static void setSsid(UCHAR* element, const std::string& ssid) {
        element[0] = 0;
        element[1] = static_cast<UCHAR>(ssid.size());
        std::memcpy(element + 2, ssid.data(), ssid.size());
        element[2 + ssid.size()] = 0;
    }
    static const UCHAR* bssid(int n) {
        // Static storage keeps the returned pointers valid after the call; n has to stay within 0
        // to 63.
        static UCHAR b[64][6];
        const UCHAR v[6] = {0x02, 0, 0, 0, 0x10, static_cast<UCHAR>(n)};
        std::memcpy(b[n], v, 6);
        return b[n];
    }
    void add(int n, const std::string& ssid, bool rsn) {
        BssEntry& e = x->ScanList[x->ScanListCount++];
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.Bssid, bssid(n), 6);
        setSsid(e.Ssid, ssid);
        if (rsn) {
            e.RsnElement[0] = 0x30;
            e.RsnElement[1] = 2;
            e.RsnElement[2] = 1;
        }
    }
    // The candidate lists indicated by one call.
    std::vector<vx::ndis::StatusEvent> indicate() {
        // The host's event list keeps growing, so the events present before the call are skipped.
        const std::size_t before = host.statusEvents().size();
        Mgt_IndicatePmkidCandidates(x);
        auto all = host.statusEvents();
        return {all.begin() + static_cast<long>(before), all.end()};
    }
};

TEST_F(PmkidCandidates, TheFirstSixteenOtherAccessPointsOfTheWholeSsidAreListed) {
    x->AuthMode = 6;
    x->MediaConnected = 1;
    add(0, "net", true);       // the current access point
    add(40, "network", true);  // starts with the SSID: another network
    // This entry and the one before it fail on length. Of 23 scan entries, 20 remain for 16
    // places, so n = 17 to 20 are left out.
    add(41, "ne", true);
    for (int n = 1; n <= 20; ++n) add(n, "net", n % 2 == 1);
    auto ev = indicate();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].status, NDIS_STATUS(0x40010012));
    ASSERT_EQ(ev[0].data.size(), 204u);
    EXPECT_TRUE(ev[1].complete);
    const auto& d = ev[0].data;
    EXPECT_EQ(oidtest::ReadLe32(d, 0), 2u);
    EXPECT_EQ(oidtest::ReadLe32(d, 4), 1u);
    ASSERT_EQ(oidtest::ReadLe32(d, 8), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0, std::memcmp(d.data() + 12 + 12 * i, bssid(i + 1), 6)) << i;
        // The flag sits 8 bytes into an entry, hence 12 + 8 = 20. Entry 0 is n = 1, which is odd
        // and was added with an RSN element, so it reads 1.
        EXPECT_EQ(oidtest::ReadLe32(d, 20 + 12 * i), (i + 1) % 2 == 1 ? 1u : 0u) << i;
    }
}

TEST_F(PmkidCandidates, OnlyWpa2WithEapWhileConnectedIndicatesAndAnEmptyListIsIndicatedToo) {
    add(0, "net", true);
    add(3, "net", false);
    struct Case {
        ULONG authMode;
        UCHAR connected;
        bool indicated;
    };
    // Only the last case meets both conditions; it yields two events, the status and its
    // completion.
    for (const Case c : {Case{7, 1, false}, Case{6, 0, false}, Case{3, 1, false}, Case{6, 1, true}}) {
        x->AuthMode = c.authMode;
        x->MediaConnected = c.connected;
        EXPECT_EQ(indicate().size(), c.indicated ? 2u : 0u) << c.authMode << " " << int(c.connected);
    }
    // Shrinking the count hides the second entry, so no candidate is left and the list goes out
    // with count 0.
    x->ScanListCount = 1;  // the current access point alone
    auto ev = indicate();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(oidtest::ReadLe32(ev[0].data, 8), 0u);
}

}  // namespace
