// The security configuration's setters: their cross-rules between type,
// privacy and cipher, the static key table, the passphrase key and the
// minimum-rate rules.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/wlan_config.h"

namespace {

// Runs the configuration setters on a local record and checks both the returned status and what
// the getters then report, so a refused call can be seen to leave the old value alone. Each test
// starts from a record with the defaults loaded, key management 2 and minimum-rate mode 0. The
// steps inside a test build on each other: later expectations rely on what earlier calls stored or
// refused.
WlanConfig Fresh() {
    WlanConfig c;
    wlanConfigInit(&c);
    wlanConfigSetKeyMgmt(&c, 2);
    wlanConfigSetMinRateMode(&c, 0);
    return c;
}

TEST(SecurityConfig, SharedKeyTypeNeedsPrivacyOrWepAndFallsBackToOpen) {
    WlanConfig c = Fresh();
    EXPECT_EQ(wlanConfigSetAuthType(&c, 2), kAuthInvalidParameter);  // privacy 0, cipher 6
    EXPECT_EQ(wlanConfigGetAuthType(&c), 0u);
    wlanConfigSetPrivacy(&c, 1);
    EXPECT_EQ(wlanConfigSetAuthType(&c, 2), kAuthSuccess);
    // Turning privacy off moves the shared type to 1, not back to the 0 that was there before.
    wlanConfigSetPrivacy(&c, 0);
    EXPECT_EQ(wlanConfigGetAuthType(&c), 1u);
    // The WEP cipher lets a shared type in too; a later AES cipher turns it back.
    wlanConfigSetCipher(&c, 1);
    EXPECT_EQ(wlanConfigSetAuthType(&c, 3), kAuthSuccess);
    wlanConfigSetCipher(&c, 3);
    EXPECT_EQ(wlanConfigGetAuthType(&c), 1u);
    EXPECT_EQ(wlanConfigGetCipher(&c), 3u);
}

TEST(SecurityConfig, KeyTableAndDefaultKeyId) {
    WlanConfig c = Fresh();
    const UCHAR key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Index 5 is just past the four entries and gives kAuthNoResources, while 0 and 2049 are
    // refused as indexes. The row with length 8 has to fail, because entry 2 must still be empty
    // for the kAuthNoSuchKey check below.
    struct Row {
        ULONG index, length;
        int result;
    } rows[] = {{1, 5, kAuthSuccess}, {4, 16, kAuthSuccess}, {0, 5, kAuthInvalidParameter},
                {2049, 5, kAuthInvalidParameter}, {2, 8, kAuthInvalidParameter}, {5, 13, kAuthNoResources}};
    for (const Row& r : rows) {
        ULONG index = r.index;
        EXPECT_EQ(wlanConfigKeyAdd(&c, &index, r.length, key), r.result) << r.index << "/" << r.length;
    }
    ULONG index = kWlanConfigKeyFirstFree;
    // The search begins at 5, already past the last entry, so the call fails, yet the index it
    // settled on is still written back.
    EXPECT_EQ(wlanConfigKeyAdd(&c, &index, 5, key), kAuthNoResources);
    EXPECT_EQ(index, 5u);

    ULONG length = 0;
    UCHAR out[16] = {};
    EXPECT_EQ(wlanConfigKeyGet(&c, 1, &length, out), kAuthSuccess);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(out, key, 5), 0);
    EXPECT_EQ(wlanConfigKeyGet(&c, 2, &length, out), kAuthNoSuchKey);
    EXPECT_EQ(wlanConfigKeyGet(&c, 0, &length, out), kAuthInvalidParameter);
    EXPECT_EQ(wlanConfigKeyGet(&c, 5, &length, out), kAuthInvalidParameter);

    EXPECT_EQ(wlanConfigSetDefaultKeyId(&c, 0), kAuthInvalidParameter);
    EXPECT_EQ(wlanConfigSetDefaultKeyId(&c, 6), kAuthInvalidParameter);
    EXPECT_EQ(wlanConfigSetDefaultKeyId(&c, 2), kAuthSuccess);
    EXPECT_EQ(c.DefaultKeyId, 1);
    EXPECT_EQ(wlanConfigGetDefaultKeyId(&c), 2u);
}

TEST(SecurityConfig, PassphraseKeyCopiesSixtyFourBytesAndRefusesLonger) {
    WlanConfig c = Fresh();
    UCHAR source[64];
    // No source byte is zero, so a first byte of 0 after the refused call shows that nothing was
    // copied.
    for (int i = 0; i < 64; ++i) source[i] = static_cast<UCHAR>(i + 1);
    EXPECT_EQ(wlanConfigSetPassphraseKey(&c, source, 65), kAuthInvalidParameter);
    EXPECT_EQ(wlanConfigGetPassphraseKey(&c)[0], 0);
    // A length of 32 does not shorten the copy; the whole 64 bytes must arrive.
    EXPECT_EQ(wlanConfigSetPassphraseKey(&c, source, 32), kAuthSuccess);
    EXPECT_EQ(std::memcmp(wlanConfigGetPassphraseKey(&c), source, 64), 0);
}

TEST(SecurityConfig, MinimumRateRules) {
    WlanConfig c = Fresh();
    c.PhyMode = 2;
    EXPECT_EQ(wlanConfigSetMinRate(&c, 500), kAuthInvalidParameter);
    c.PhyMode = 8;
    EXPECT_EQ(wlanConfigSetMinRate(&c, 500), kAuthSuccess);
    EXPECT_EQ(wlanConfigGetMinRate(&c), 500u);
    EXPECT_EQ(wlanConfigGetFlags(&c) & 0x40, 0x40u);
    EXPECT_EQ(wlanConfigSetMinRate(&c, 6000), kAuthSuccess);
    EXPECT_EQ(wlanConfigGetFlags(&c) & 0x40, 0u);
    EXPECT_EQ(wlanConfigSetMinRate(&c, 200000), kAuthInvalidParameter);
    // While the minimum-rate mode is on, bit 6 never sticks.
    wlanConfigSetMinRateMode(&c, 1);
    wlanConfigSetFlags(&c, 0x44);
    EXPECT_EQ(wlanConfigGetFlags(&c), 0x04u);
    // The mode derives the rate only from the placeholder.
    WlanConfig d = Fresh();
    d.PhyMode = 1;
    // Mode 0 was stored before, so 1 counts as a change. The rate is still 250, and PHY mode 1
    // turns it into 6,000.
    wlanConfigSetMinRateMode(&d, 1);
    EXPECT_EQ(wlanConfigGetMinRate(&d), 6000u);
}

}  // namespace
