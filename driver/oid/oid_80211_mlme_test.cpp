// The 802.11 network sets on a started adapter: the SSID and BSSID sets and
// the scan start hand their work to the running management thread, which
// serves it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/mac/mlme_test_support.h"
#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_values.h"

namespace {

class Oid80211Mlme : public ::testing::Test, public mlme_test::MachineRig {
protected:
    NDIS_STATUS set(NDIS_OID oid, std::vector<UCHAR> bytes, ULONG* done = nullptr) {
        ULONG read = 0;
        ULONG needed = 0;
        OidRequestArgs r{a(), oid, bytes.empty() ? nullptr : bytes.data(), static_cast<ULONG>(bytes.size()), &read,
                         &needed};
        NDIS_STATUS status = NDIS_STATUS_NOT_SUPPORTED;
        EXPECT_TRUE(Oid_Set80211Network(r, &status));
        if (done) *done = read;
        return status;
    }
};

TEST_F(Oid80211Mlme, SsidAndBssidSetsPostTheConnectionToTheManagementThread) {
    parkThread();
    const UCHAR bssid[6] = {0x00, 0x0C, 0x41, 0x12, 0x34, 0x56};
    EXPECT_EQ(set(OID_802_11_BSSID, std::vector<UCHAR>(bssid, bssid + 6)), NDIS_STATUS_SUCCESS);
    std::vector<UCHAR> record(36, 0);
    record[0] = 5;
    std::memcpy(record.data() + 4, "cafe1", 5);
    ULONG done = 0;
    EXPECT_EQ(set(OID_802_11_SSID, record, &done), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(done, 36u);
    EXPECT_EQ(a()->MgmtRequestFlags & (RQ_AP_DISASSOC_ALL | RQ_CONNECT), RQ_AP_DISASSOC_ALL | RQ_CONNECT);
    EXPECT_EQ(a()->DesiredBssidSet, 1);
    EXPECT_EQ(std::memcmp(a()->JoinBssid, bssid, 6), 0);
    EXPECT_TRUE(KeReadStateEvent(&a()->MlmeEvent) != 0);

    // The thread takes the request: the search of the empty lists, then
    // the connection attempt (no access point answers, so the station
    // stays disconnected).
    releaseThread();
    for (int i = 0; i < 50 && (a()->MgmtRequestFlags & RQ_CONNECT); ++i) clock.sleepFor(100 * vx::kNanosPerMilli);
    EXPECT_EQ(a()->MgmtRequestFlags & RQ_CONNECT, 0u);
    EXPECT_EQ(a()->MediaConnected, 0);
    EXPECT_EQ(std::memcmp(a()->DesiredSsid + 2, "cafe1", 6), 0);
}

TEST_F(Oid80211Mlme, BssidListScanStartsAScan) {
    parkThread();
    const ULONGLONG before = a()->LastScanTime;
    EXPECT_EQ(set(OID_802_11_BSSID_LIST_SCAN, {}), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(a()->MgmtRequestFlags & RQ_SCAN);
    releaseThread();
    bool started = false;
    for (int i = 0; i < 50 && !started; ++i) {
        clock.sleepFor(10 * vx::kNanosPerMilli);
        started = a()->LastScanTime != before || a()->ScanBusy;
    }
    EXPECT_TRUE(started);
    for (int i = 0; i < 300 && a()->ScanBusy; ++i) clock.sleepFor(100 * vx::kNanosPerMilli);
    EXPECT_EQ(a()->ScanBusy, 0);
    EXPECT_EQ(a()->MgmtRequestFlags & RQ_SCAN, 0u);
}

}  // namespace
