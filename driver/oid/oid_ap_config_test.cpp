// The access-point configuration OIDs through the NDIS host: a start and a
// stop by the configuration record, a WEP start, the record faults refused
// before any change, and the answers that need their whole buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "driver/ap/ap_station_table.h"
#include "driver/auth/dot1x_context.h"
#include "driver/core/record_list.h"
#include "driver/oid/oid_ap_config.h"
#include "driver/oid/oid_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using oidtest::ReadLe32;

// Writes `v` least significant byte first: 2437000 (0x252F88) becomes 88 2F 25 00. Nothing checks
// the range, so `at + 3` has to lie inside the record.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An open start record on channel 6 with SSID "lab".
Bytes configRecord() {
    // Fields not named below stay zero, so encryption, the stop field and the passphrase length
    // are all 0; the tests copy this record and change the fields they are about.
    Bytes b(kApConfigRecordSize, 0);
    std::memcpy(&b[kApCfgSsid], "lab", 3);
    put32(b, kApCfgSsidLength, 3);
    put32(b, kApCfgChannel, 6);
    put32(b, kApCfgWirelessMode, 4);
    put32(b, kApCfgBeaconInterval, 100);
    put32(b, kApCfgDtimPeriod, 2);
    put32(b, kApCfgPreamble, 2);
    return b;
}

// Builds a WEP start from the open record. `index` is 1-based as in the record, and `length` is
// stored as given, valid or not, so that the fault cases can use the same helper.
Bytes wepRecord(std::uint32_t index, std::uint32_t length, bool shared) {
    Bytes b = configRecord();
    b[kApCfgEncryption] = 1;
    b[kApCfgWepAuth] = shared ? 2 : 1;
    put32(b, kApCfgKeyIndex, index);
    // An index outside 1 to 4 has no key slot: 0 would make `index - 1` wrap around to a huge
    // offset. Such a record carries the bad index alone, with no key bytes.
    if (index >= 1 && index <= 4) {
        // Slots are 16 bytes apart and are filled whole whatever `length` says. Index 2 fills
        // offsets 16 to 31 with A0 to AF, of which a 13-byte key uses A0 to AC.
        for (std::uint32_t i = 0; i < 16; ++i) b[kApCfgWepKeys + 16 * (index - 1) + i] = static_cast<std::uint8_t>(0xA0 + i);
        put32(b, kApCfgWepKeyLengths + 4 * (index - 1), length);
    }
    return b;
}

// Collects the value of each access-point start note. The start is made by another thread than the
// test body, so the list is reached under `lock_` on both sides.
class ApConfigOids : public ::testing::Test {
protected:
    ApConfigOids() {
        rig.m.linkNotes = [this](std::uint32_t note, std::uint32_t value, std::uint32_t) {
            std::lock_guard<std::mutex> g(lock_);
            if (note == KxNoteApStart) starts_.push_back(value);
        };
    }
    // Members are destroyed in reverse order, `starts_` and `lock_` before `rig`. The hook
    // captures `this`, so it is removed first; a note raised while the rig shuts down would
    // otherwise reach destroyed members.
    ~ApConfigOids() override { rig.m.linkNotes = nullptr; }
    AdapterContext* a() { return rig.a(); }
    std::vector<ULONG> starts() {
        std::lock_guard<std::mutex> g(lock_);
        return starts_;
    }
    oidtest::OidRig rig;

private:
    std::mutex lock_;
    std::vector<ULONG> starts_;
};

TEST_F(ApConfigOids, AnOpenStartRunsTheAccessPointAndAStopEndsIt) {
    auto r = rig.set(OID_QRW_AP_CONFIG, configRecord());
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->OperatingMode, 4);
    EXPECT_EQ(a()->RadioOwnerMode, 1u);
    EXPECT_EQ(a()->DesiredSsid[1], 3);
    EXPECT_EQ(std::memcmp(a()->DesiredSsid + 2, "lab", 3), 0);
    EXPECT_EQ(a()->EncryptionStatus, 1);
    EXPECT_EQ(a()->AuthMode, 0u);
    EXPECT_EQ(a()->BeaconInterval, 100);
    EXPECT_EQ(a()->PreambleMode, 3);
    EXPECT_EQ(a()->Ap.WirelessMode, 3u);
    EXPECT_EQ(a()->BandCapability, 3u);
    EXPECT_EQ(a()->FragmentThresholdInUse, 2346u);
    EXPECT_EQ(a()->RtsThresholdInUse, 2347u);
    // This OID does not echo `OperatingMode`: mode 4 is answered as 0 here, and mode 1 as 1 after
    // the stop.
    auto mode = rig.query(OID_QRW_OPERATION_MODE, 4);
    EXPECT_EQ(mode.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(mode.buffer), 0u);
    // The management thread starts it on channel 6.
    for (int i = 0; i < 1000 && starts().empty(); ++i) rig.clock.sleepFor(10 * vx::kNanosPerMilli);
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0], 6u);
    EXPECT_EQ(a()->CurrentChannel, 6);
    EXPECT_EQ(a()->MediaConnected, 1);

    Bytes stop = configRecord();
    put32(stop, kApCfgStop, 1);
    EXPECT_EQ(rig.set(OID_QRW_AP_CONFIG, stop).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->OperatingMode, 1);
    EXPECT_EQ(a()->RadioOwnerMode, 0u);
    EXPECT_EQ(ReadLe32(rig.query(OID_QRW_OPERATION_MODE, 4).buffer), 1u);
}

TEST_F(ApConfigOids, AWepStartInstallsItsKeyAndAuthentication) {
    ASSERT_EQ(rig.set(OID_QRW_AP_CONFIG, wepRecord(2, 13, true)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->AuthMode, 1u);
    EXPECT_EQ(a()->SecurityMode, 2u);
    EXPECT_EQ(a()->EncryptionStatus, 0);
    EXPECT_EQ(a()->EncryptionMode, 3);
    // Record index 2 becomes 1, since the adapter counts its keys from 0.
    EXPECT_EQ(a()->DefaultKeyIndex, 1);
    EXPECT_EQ(a()->LastKeyLength, 13);
    // Key 2 of 13 bytes lies at 13 x 1 of the default-key table.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(a()->WepKeyTable[13 + i], 0xA0 + i);
    // Bit 0x0010 is the privacy bit of the 802.11 capability field, which tells stations that they
    // need encryption to join.
    EXPECT_NE(a()->CapabilityInfo & 0x0010, 0);

    // No stop comes between the two starts, so this also shows that a 5-byte key with open
    // authentication replaces the earlier setup: encryption mode 3 turns into 2.
    ASSERT_EQ(rig.set(OID_QRW_AP_CONFIG, wepRecord(1, 5, false)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->AuthMode, 0u);
    EXPECT_EQ(a()->SecurityMode, 1u);
    EXPECT_EQ(a()->EncryptionMode, 2);
}

// Each record carries one fault and is sent to an idle adapter. Looking at mode, radio owner and
// SSID after each refusal shows that the checks run before the first field is stored.
TEST_F(ApConfigOids, RecordFaultsAreRefusedBeforeAnyChange) {
    struct Case {
        const char* what;
        Bytes record;
        NDIS_STATUS status;
    };
    Bytes longSsid = configRecord();
    put32(longSsid, kApCfgSsidLength, 33);
    Bytes wpa = configRecord();
    wpa[kApCfgEncryption] = 5;
    Bytes wpaShort = wpa, wpaLong = wpa, wpa2 = configRecord();
    // Eight characters are enough elsewhere in these tests, so what is refused here is the
    // content: the passphrase bytes are still zero.
    put32(wpa, kApCfgPassphraseLength, 8);
    put32(wpaShort, kApCfgPassphraseLength, 7);
    put32(wpaLong, kApCfgPassphraseLength, 65);
    wpa2[kApCfgEncryption] = 3;
    put32(wpa2, kApCfgPassphraseLength, 64);
    Bytes openLongPassphrase = configRecord();
    // Encryption stays 0 here, so a length past the field is refused even when no passphrase is
    // needed.
    put32(openLongPassphrase, kApCfgPassphraseLength, 200);
    const Case cases[] = {
        {"SSID of 33 bytes", longSsid, NDIS_STATUS_INVALID_DATA},
        {"key index 0", wepRecord(0, 5, false), NDIS_STATUS_INVALID_DATA},
        {"key index 5", wepRecord(5, 5, false), NDIS_STATUS_INVALID_DATA},
        {"key of 7 bytes", wepRecord(1, 7, false), NDIS_STATUS_INVALID_DATA},
        {"key of 200 bytes", wepRecord(4, 200, false), NDIS_STATUS_INVALID_DATA},
        {"WPA passphrase of 7", wpaShort, NDIS_STATUS_INVALID_DATA},
        {"WPA passphrase of 65", wpaLong, NDIS_STATUS_INVALID_DATA},
        {"passphrase length past its field", openLongPassphrase, NDIS_STATUS_INVALID_DATA},
        {"WPA passphrase of zero bytes", wpa, NDIS_STATUS_INVALID_DATA},
        {"WPA2 key of 64 characters that are not hexadecimal digits", wpa2, NDIS_STATUS_INVALID_DATA},
        {"record cut short", Bytes(kApConfigRecordSize - 1, 0), NDIS_STATUS_INVALID_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig.set(OID_QRW_AP_CONFIG, c.record);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(a()->OperatingMode, 1);
        EXPECT_EQ(a()->RadioOwnerMode, 0u);
        EXPECT_EQ(a()->DesiredSsid[1] == 3 && std::memcmp(a()->DesiredSsid + 2, "lab", 3) == 0, false);
    }
    EXPECT_EQ(rig.set(OID_QRW_AP_CONFIG, Bytes(3, 0)).bytesNeeded, kApConfigRecordSize);

    // The start record itself: its key length is checked before the copy.
    Bytes start(kApStartRecordSize, 0);
    put32(start, kApStartFrequency, 2437000);
    start[kApStartEncryption] = 0;
    put32(start, kApStartWepKeyLength, 40);
    start[kApStartKeyIndex] = 1;
    EXPECT_EQ(rig.set(kOidApStart, start).status, NDIS_STATUS_INVALID_DATA);
    put32(start, kApStartWepKeyLength, 5);
    start[kApStartKeyIndex] = 0;
    EXPECT_EQ(rig.set(kOidApStart, start).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(rig.set(kOidApStart, Bytes(kApStartRecordSize - 1, 0)).status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(rig.set(kOidApBasicStart, Bytes()).status, NDIS_STATUS_INVALID_LENGTH);
}

// The buffers are filled with 0xEE, so a single byte written by a refused query shows up in the
// comparison. The status differs by OID: the station OIDs answer `INVALID_LENGTH`, the others
// `BUFFER_TOO_SHORT`, and both report the needed size.
TEST_F(ApConfigOids, AnswersAreWrittenOnlyWhenTheBufferHoldsThem) {
    struct Case {
        NDIS_OID oid;
        ULONG length;
        NDIS_STATUS status;
        ULONG needed;
    } cases[] = {
        {kOidApStationList, kApListAnswerSize - 1, NDIS_STATUS_INVALID_LENGTH, kApListAnswerSize},
        {kOidApStationTable, 0, NDIS_STATUS_INVALID_LENGTH, 200},
        {kOidApStationTable, 7, NDIS_STATUS_INVALID_LENGTH, 200},
        {kOidApStationTable, 199, NDIS_STATUS_INVALID_LENGTH, 200},
        {kOidApChannels24, 20, NDIS_STATUS_BUFFER_TOO_SHORT, 21},
        {kOidApChannelsBoth, 56, NDIS_STATUS_BUFFER_TOO_SHORT, 57},
        {OID_QRW_OPERATION_MODE, 3, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
        {OID_QRW_AP_RGDMN_CTRY, 3, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << std::dec << " length " << c.length);
        auto r = rig.query(c.oid, Bytes(c.length, 0xEE));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        EXPECT_EQ(r.bytesDone, 0u);
        EXPECT_EQ(r.buffer, Bytes(c.length, 0xEE));
    }
    auto channels = rig.query(kOidApChannels24, 21);
    ASSERT_EQ(channels.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(channels.buffer[0], a()->ChannelCount24);
    EXPECT_EQ(channels.buffer[1], 1);
    EXPECT_EQ(ReadLe32(rig.query(kOidApHundred, 4).buffer), 100u);
}

TEST_F(ApConfigOids, StationListsReportTheJoinedStations) {
    ASSERT_EQ(rig.set(OID_QRW_AP_CONFIG, configRecord()).status, NDIS_STATUS_SUCCESS);
    for (int i = 0; i < 1000 && starts().empty(); ++i) rig.clock.sleepFor(10 * vx::kNanosPerMilli);
    // Up for more than a second, so the list's up time (whole seconds) counts.
    rig.clock.sleepFor(1100 * vx::kNanosPerMilli);
    // Two stations in the table as the join leaves them.
    KIRQL irql;
    KeAcquireSpinLock(&a()->AdapterLock, &irql);
    for (UCHAR n = 1; n <= 2; ++n) {
        ApStation* s = Ap_AllocStation(a());
        ASSERT_NE(s, nullptr);
        const UCHAR mac[6] = {0x02, 0x11, 0, 0, 0, n};
        std::memcpy(s->Mac, mac, 6);
        s->AssocState = 1;
        // Stored as 5000 and 10000, expected back as 5 and 10: the answer gives the time divided
        // by 1000.
        s->AssociationTime = 5000u * n;
        List_AppendTail(a()->Ap.StationList, s);
    }
    KeReleaseSpinLock(&a()->AdapterLock, irql);

    auto list = rig.query(kOidApStationList, kApListAnswerSize);
    ASSERT_EQ(list.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(list.buffer, kApListCount), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        // Records lie `kApListRecordSize` apart in list order, so the station appended first, with
        // last address byte 1, must be record 0.
        const std::size_t at = kApListRecords + kApListRecordSize * i;
        EXPECT_EQ(list.buffer[at + kApListMac + 5], i + 1);
        EXPECT_EQ(ReadLe32(list.buffer, at + kApListAid), i + 1);
        EXPECT_EQ(ReadLe32(list.buffer, at + kApListAssocTime), 5 * (i + 1));
        EXPECT_GT(ReadLe32(list.buffer, at + kApListUpTime), 0u);
    }

    // The buffer is larger than the 200 bytes this OID asks for, and all 300 count as done. The
    // first 8 bytes keep their 0xEE, the two stations take 12 bytes each at 8 and 20, and the 268
    // bytes from 32 on are zeroed.
    Bytes table(300, 0xEE);
    auto raw = rig.query(kOidApStationTable, table);
    ASSERT_EQ(raw.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(raw.bytesDone, 300u);
    EXPECT_EQ(Bytes(raw.buffer.begin(), raw.buffer.begin() + 8), Bytes(8, 0xEE));
    EXPECT_EQ(raw.buffer[8], 1);
    EXPECT_EQ(raw.buffer[8 + 6], 1);
    EXPECT_EQ(raw.buffer[8 + 7], 1);
    EXPECT_EQ(raw.buffer[8 + 12 + 7], 2);
    EXPECT_EQ(Bytes(raw.buffer.begin() + 8 + 24, raw.buffer.end()), Bytes(300 - 32, 0));
}

// SSID and address come from `SoftApConfig`, not from the record, which still says "lab".
TEST_F(ApConfigOids, TheMirrorStartTakesTheSoftApIdentity) {
    SoftApSettings& soft = a()->SoftApConfig;
    soft.SsidLength = 4;
    std::memcpy(soft.Ssid, "soft", 4);
    const UCHAR bssid[6] = {0x02, 0x77, 0, 0, 0, 0x01};
    std::memcpy(soft.Bssid, bssid, 6);
    Bytes rec = configRecord();
    put32(rec, kApCfgChannel, 36);
    // How mode 1 is mapped depends on the OID that carries it: the mirror start yields
    // `Ap.WirelessMode` 4 and band capability 2, while the plain start below takes the same record
    // to 1 and 3.
    put32(rec, kApCfgWirelessMode, 1);
    ASSERT_EQ(rig.set(kOidMirrorApStart, rec).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->MirrorApStarted, 1);
    EXPECT_EQ(a()->Ap.WirelessMode, 4u);
    EXPECT_EQ(a()->BandCapability, 2u);
    EXPECT_EQ(a()->DesiredSsid[1], 4);
    EXPECT_EQ(std::memcmp(a()->DesiredSsid + 2, "soft", 4), 0);
    EXPECT_EQ(std::memcmp(a()->PermanentAddress, bssid, 6), 0);
    // The plain stop leaves the soft-AP address; channel 36 through the
    // plain OID makes a 2.4-GHz access point.
    Bytes stop = configRecord();
    put32(stop, kApCfgStop, 1);
    ASSERT_EQ(rig.set(OID_QRW_AP_CONFIG, stop).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->MirrorApStarted, 0);
    EXPECT_EQ(std::memcmp(a()->PermanentAddress, bssid, 6), 0);
    ASSERT_EQ(rig.set(OID_QRW_AP_CONFIG, rec).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->Ap.WirelessMode, 1u);
    EXPECT_EQ(a()->BandCapability, 3u);
}

// The cases run on one adapter without a stop between them, so the second start has to overwrite
// the values the first one set.
TEST_F(ApConfigOids, WpaAndWpa2StartsConfigureTheAuthenticator) {
    struct Case {
        const char* what;
        UCHAR encryption;
        UCHAR status, mode, encryptionMode;
        ULONG securityMode, authType, cipher;
    } cases[] = {
        {"WPA2-PSK with AES", 3, 6, 7, 1, 7, 7, 3},
        {"WPA-PSK with TKIP", 5, 4, 4, 4, 5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rec = configRecord();
        rec[kApCfgEncryption] = c.encryption;
        std::memcpy(&rec[kApCfgPassphrase], "correct horse", 13);
        put32(rec, kApCfgPassphraseLength, 13);
        ASSERT_EQ(rig.set(OID_QRW_AP_CONFIG, rec).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a()->EncryptionStatus, c.status);
        EXPECT_EQ(a()->AuthMode, c.mode);
        EXPECT_EQ(a()->EncryptionMode, c.encryptionMode);
        EXPECT_EQ(a()->SecurityMode, c.securityMode);
        EXPECT_EQ(a()->PortOpen, 1);
        EXPECT_EQ(a()->GroupKeySet, 1);
        EXPECT_EQ(a()->ApPassphraseLength, 13u);
        const WlanConfig& cfg = Auth_Globals().Context.Config;
        EXPECT_EQ(cfg.AuthType, c.authType);
        EXPECT_EQ(cfg.Cipher, c.cipher);
        EXPECT_EQ(cfg.KeyManagement, 1u);
        EXPECT_NE(a()->CapabilityInfo & 0x0010, 0);
    }
}

// The record asks for encryption 3 but carries no passphrase, so the start can succeed only with
// the 8 characters from `SoftApConfig`.
TEST_F(ApConfigOids, AMirrorStartGivesTheAuthenticatorTheSoftApAddress) {
    SoftApSettings& soft = a()->SoftApConfig;
    soft.SsidLength = 4;
    std::memcpy(soft.Ssid, "soft", 4);
    soft.PassphraseLength = 8;
    std::memcpy(soft.Passphrase, "12345678", 8);
    const UCHAR bssid[6] = {0x02, 0x77, 0, 0, 0, 0x02};
    std::memcpy(soft.Bssid, bssid, 6);
    Bytes rec = configRecord();
    rec[kApCfgEncryption] = 3;
    ASSERT_EQ(rig.set(kOidMirrorApStart, rec).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(Auth_Globals().Context.Bss->Address, bssid, 6), 0);
    // The soft-AP passphrase is checked as well: 7 characters are refused.
    soft.PassphraseLength = 7;
    // `soft` is a reference to the adapter's settings, so the changed length takes effect on this
    // second start without any further call.
    EXPECT_EQ(rig.set(kOidMirrorApStart, rec).status, NDIS_STATUS_INVALID_DATA);
}

}  // namespace
