// The authentication-mode and encryption-status OIDs and the association
// information record, run through the query and set frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_80211_test_support.h"
#include "driver/oid/oid_request.h"

namespace {

using oid80211_test::OidRig;

// What one request gave back: its status and the two byte counts the frame stores through
// pointers. The helpers zero it first, so a count the frame leaves alone reads as 0.
struct Outcome {
    NDIS_STATUS Status;
    ULONG Done;
    ULONG Needed;
};

// Runs each request through the full set and query frames rather than calling the security
// functions directly, so the lengths and counts checked are those a caller of the driver would
// see.
class Oid80211Security : public ::testing::Test {
protected:
    OidRig rig;
    // Initialised from rig, so it must stay declared after it: members are built in declaration
    // order.
    AdapterContext* a = rig.a;

    // An empty vector is passed as a null pointer with length 0, so a set has to refuse zero
    // length before it reads the buffer.
    Outcome set(NDIS_OID oid, std::vector<UCHAR> bytes) {
        Outcome o{};
        o.Status = Oid_ProcessSet(a, oid, bytes.empty() ? nullptr : bytes.data(), static_cast<ULONG>(bytes.size()),
                                  &o.Done, &o.Needed);
        return o;
    }
    // Lays the value out little-endian, the order the handlers read: 0x100 becomes {0, 1, 0, 0}.
    Outcome setWord(NDIS_OID oid, ULONG v) {
        return set(oid, {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)});
    }
    // Takes the buffer by reference so that a test can inspect both the bytes written and the fill
    // left behind them.
    Outcome query(NDIS_OID oid, std::vector<UCHAR>& buffer) {
        Outcome o{};
        o.Status = Oid_ProcessQuery(a, oid, buffer.empty() ? nullptr : buffer.data(),
                                    static_cast<ULONG>(buffer.size()), &o.Done, &o.Needed);
        return o;
    }
    // EXPECT is needed here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    ULONG queryWord(NDIS_OID oid) {
        std::vector<UCHAR> b(4);
        EXPECT_EQ(query(oid, b).Status, NDIS_STATUS_SUCCESS);
        return ULONG(b[0]) | ULONG(b[1]) << 8 | ULONG(b[2]) << 16 | ULONG(b[3]) << 24;
    }
};

// Does no bounds check: the buffer must hold at least at + 4 bytes.
ULONG le32(const std::vector<UCHAR>& b, size_t at) {
    return ULONG(b[at]) | ULONG(b[at + 1]) << 8 | ULONG(b[at + 2]) << 16 | ULONG(b[at + 3]) << 24;
}
USHORT le16(const std::vector<UCHAR>& b, size_t at) { return USHORT(b[at] | b[at + 1] << 8); }

// The cases share one adapter and run in order, so each refused set must leave the mode of the
// last accepted one: 7 survives both the 8 and the oversized value after it.
TEST_F(Oid80211Security, AuthenticationModeSetChecksLengthAndRange) {
    struct Case {
        std::vector<UCHAR> bytes;
        NDIS_STATUS status;
        ULONG authMode;  // afterwards
    };
    // {2, 0, 0, 1} is 0x01000002. Its low byte alone would be a valid mode, so the refusal shows
    // that the range check covers the whole u32 and comes before the cut to 8 bits.
    const Case cases[] = {
        {{}, NDIS_STATUS_INVALID_LENGTH, 0},
        {{7}, NDIS_STATUS_INVALID_LENGTH, 0},  // read only as a whole u32
        {{7, 0, 0, 0}, NDIS_STATUS_SUCCESS, 7},
        {{8, 0, 0, 0}, NDIS_STATUS_INVALID_DATA, 7},
        {{2, 0, 0, 1}, NDIS_STATUS_INVALID_DATA, 7},
        {{0, 0, 0, 0}, NDIS_STATUS_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(OID_802_11_AUTHENTICATION_MODE, c.bytes).Status, c.status) << c.bytes.size();
        EXPECT_EQ(a->AuthMode, c.authMode);
    }
    setWord(OID_802_11_AUTHENTICATION_MODE, 4);
    EXPECT_EQ(queryWord(OID_802_11_AUTHENTICATION_MODE), 4u);
    // The set stores the mode in two fields but the query reads only AuthMode, so the second one
    // is checked directly.
    EXPECT_EQ(a->SecurityMode, 4u);
}

TEST_F(Oid80211Security, AuthenticationModeIsIgnoredWhileAConfigurationBlockIsApplied) {
    // Mode 6 is in range and would be stored otherwise, so only this flag can explain the
    // unchanged 2 below. The caller is still told success.
    a->WlanConfigApplied = 1;
    a->AuthMode = 2;
    EXPECT_EQ(setWord(OID_802_11_AUTHENTICATION_MODE, 6).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->AuthMode, 2u);
}

TEST_F(Oid80211Security, EncryptionStatusSetAndTheAnswers) {
    // Disabled puts no cipher in force and clears the privacy bit.
    a->EncryptionMode = 2;
    // The privacy bit 0x0010 is set here, so 0x0431 must become 0x0421 with the other bits kept.
    // KeyType also starts non-zero to make its clearing visible.
    a->CapabilityInfo = 0x0431;
    a->KeyType = 4;
    EXPECT_EQ(setWord(OID_802_11_ENCRYPTION_STATUS, 1).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->EncryptionStatus, 1);
    EXPECT_EQ(a->EncryptionMode, 0);
    EXPECT_EQ(a->KeyType, 0);
    EXPECT_EQ(a->CapabilityInfo, 0x0421);
    // 2, 5 and 7 are key-absent states, which a query may report but a set may not ask for. 0x100
    // would pass as 0, WEP enabled, if the value were cut to a byte before the switch.
    for (ULONG bad : {2u, 3u, 5u, 7u, 0x100u})
        EXPECT_EQ(setWord(OID_802_11_ENCRYPTION_STATUS, bad).Status, NDIS_STATUS_INVALID_DATA) << bad;
    EXPECT_EQ(set(OID_802_11_ENCRYPTION_STATUS, {6, 0}).Status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(a->EncryptionStatus, 1);

    struct Case {
        UCHAR status, mode, connected, dt, portOpen;
        ULONG answer;
    };
    // With dt set, PortOpen alone decides and the connection is ignored: status 6 gives 7 while
    // connected with the port closed, and 6 while disconnected with it open. Without dt, a status
    // below 3 is answered from the cipher mode, and a higher one from the connection. Status 1 has
    // no key-absent form and stays 1.
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1},  // WEP asked for, no cipher in force: disabled
        {0, 2, 1, 0, 0, 0},  // WEP in force
        {1, 0, 0, 0, 0, 1},
        {4, 4, 1, 0, 0, 4},  // connected: as set
        {4, 4, 0, 0, 0, 5},  // disconnected: key absent
        {6, 1, 0, 0, 0, 7},
        {6, 1, 1, 0, 0, 6},
        {6, 1, 1, 1, 0, 7},  // certification: by the installed key
        {6, 1, 0, 1, 1, 6},
        {0, 2, 1, 1, 0, 2},
        {1, 0, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        // The fields are written directly because a set of status 0, 4 or 6 does not touch
        // EncryptionMode, so the OID alone could not produce these combinations.
        a->EncryptionStatus = c.status;
        a->EncryptionMode = c.mode;
        a->MediaConnected = c.connected;
        a->DtSystem = c.dt;
        a->PortOpen = c.portOpen;
        EXPECT_EQ(queryWord(OID_802_11_ENCRYPTION_STATUS), c.answer)
            << int(c.status) << "/" << int(c.mode) << "/" << int(c.connected) << "/" << int(c.dt);
    }
}

class AssociationInformation : public Oid80211Security {
protected:
    void SetUp() override {
        a->MediaConnected = 1;
        a->CapabilityInfo = 0x0421;
        a->Aid = 5;
        // Stored as a whole element: id 0, length 4, then the letters. The last zero lies beyond
        // that length and must not reach the record.
        const UCHAR ssid[] = {0, 4, 'c', 'a', 'f', 'e', 0};
        std::memcpy(a->DesiredSsid, ssid, sizeof ssid);
        a->SupportedRatesElement = {1, 4, {0x82, 0x84, 0x8B, 0x96}};
        a->ExtendedRatesElement = {50, 2, {0x0C, 0x12}};
    }
};

TEST_F(AssociationInformation, RecordOfAnOpenAssociation) {
    // The 0xEE fill tells bytes the query wrote from bytes it left alone.
    std::vector<UCHAR> b(200, 0xEE);
    const Outcome o = query(OID_802_11_ASSOCIATION_INFORMATION, b);
    ASSERT_EQ(o.Status, NDIS_STATUS_SUCCESS);
    // Request: SSID (6) + rates (6) + extended rates (4); response: the rates again.
    const ULONG requestLength = 16, responseLength = 10;
    // 40 + 16 + 10 = 66, so the record ends well inside the 200-byte buffer and is not truncated.
    EXPECT_EQ(o.Done, 40 + requestLength + responseLength);
    EXPECT_EQ(le32(b, 0), 40u);
    EXPECT_EQ(le16(b, 4), 3);
    EXPECT_EQ(le16(b, 6), 0x0421);
    EXPECT_EQ(le16(b, 8), 1);
    // The builder writes nothing here after clearing the fixed part, so these bytes are zero
    // whatever the allocated block held.
    for (int i = 10; i < 16; ++i) EXPECT_EQ(b[i], 0);
    EXPECT_EQ(le32(b, 16), requestLength);
    EXPECT_EQ(le32(b, 20), 40u);
    EXPECT_EQ(le16(b, 24), 7);
    EXPECT_EQ(le16(b, 26), 0x0421);
    EXPECT_EQ(le16(b, 28), 0);
    EXPECT_EQ(le16(b, 30), 5);
    EXPECT_EQ(le32(b, 32), responseLength);
    // Offsets count from the start of the record: the request elements begin at 40 and the
    // response elements at 40 + 16 = 56.
    EXPECT_EQ(le32(b, 36), 40 + requestLength);
    // The response part starts at once with the rates, since the SSID belongs to the request only.
    const std::vector<UCHAR> elements = {0, 4, 'c', 'a', 'f', 'e', 1, 4, 0x82, 0x84, 0x8B, 0x96, 50, 2, 0x0C, 0x12,
                                         1, 4, 0x82, 0x84, 0x8B, 0x96, 50, 2, 0x0C, 0x12};
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 40, b.begin() + 66), elements);
    EXPECT_EQ(b[66], 0xEE);
}

TEST_F(AssociationInformation, TheSecurityElementThatWasSent) {
    // Both elements are stored at the same time, so SentElementIsRsn alone decides which is
    // reported. The length byte excludes the two header bytes: 20 makes 22 bytes here, and 6 makes
    // 8 for the WPA element.
    const UCHAR rsn[] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    std::memcpy(a->RsnElement, rsn, sizeof rsn);
    const UCHAR wpa[] = {221, 6, 0x00, 0x50, 0xF2, 1, 1, 0};
    std::memcpy(a->WpaElementArea, wpa, sizeof wpa);
    // Without extended rates the security element follows the SSID and the rates directly, at 40 +
    // 6 + 6 = 52.
    a->ExtendedRatesElement.Length = 0;

    a->SentElementIsRsn = 1;
    std::vector<UCHAR> b(200);
    ASSERT_EQ(query(OID_802_11_ASSOCIATION_INFORMATION, b).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(le32(b, 16), 6u + 6u + sizeof rsn);
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 52, b.begin() + 52 + sizeof rsn), std::vector<UCHAR>(rsn, rsn + sizeof rsn));

    a->SentElementIsRsn = 0;
    ASSERT_EQ(query(OID_802_11_ASSOCIATION_INFORMATION, b).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(le32(b, 16), 6u + 6u + sizeof wpa);
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 52, b.begin() + 52 + sizeof wpa), std::vector<UCHAR>(wpa, wpa + sizeof wpa));
}

TEST_F(AssociationInformation, ShortBuffersAndNoAssociation) {
    // Too short for the record: a truncated copy and the size needed.
    std::vector<UCHAR> b(50, 0xEE);
    Outcome o = query(OID_802_11_ASSOCIATION_INFORMATION, b);
    EXPECT_EQ(o.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(o.Done, 50u);
    // The full record size, not the missing 16 bytes, so a retry with a buffer of this size fits.
    EXPECT_EQ(o.Needed, 66u);
    EXPECT_EQ(le32(b, 0), 40u);
    EXPECT_EQ(b[40], 0);  // the SSID element's id
    // Below the fixed part, or not connected: four zero bytes.
    for (bool connected : {true, false}) {
        a->MediaConnected = connected;
        // Each pass isolates one cause: 39 is one byte below the fixed part while connected, and
        // 100 would hold the whole 66-byte record if there were a connection.
        std::vector<UCHAR> small(connected ? 39 : 100, 0xEE);
        o = query(OID_802_11_ASSOCIATION_INFORMATION, small);
        EXPECT_EQ(o.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(o.Done, 4u);
        EXPECT_EQ(le32(small, 0), 0u);
        EXPECT_EQ(small[4], 0xEE);
    }
    // A set is taken and changes nothing.
    EXPECT_EQ(set(OID_802_11_ASSOCIATION_INFORMATION, std::vector<UCHAR>(40)).Status, NDIS_STATUS_SUCCESS);
}

}  // namespace
