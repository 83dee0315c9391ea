// Tests of the EAPOL-Key sender, reading what reached the transmit path:
// the messages' key information, lengths and counters (and tshark's
// dissection of them as 802.11 data frames), the MIC and the key data
// checked with OpenSSL (HMAC, RC4, AES key unwrap), the messages that are
// not built, and the bounded wait when the transmit path has no room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/auth/auth_keys.h"
#include "driver/auth/auth_test_support.h"
#include "driver/auth/eapol_key_tx.h"
#include "driver/auth/sib.h"
#include "driver/auth/wpa_elements.h"
#include "driver/crypto/oracle_test_support.h"
#include "driver/mac/tx_framing_test_support.h"
#include "sim/air/air_test_support.h"
#include "sim/air/frame_builder.h"
#include "sim/air/pcap_writer.h"

namespace {

using framing_test::Bytes;
using vx::crypto_test::osslCipher;
using vx::crypto_test::osslHmac;

const UCHAR kStation[6] = {0x02, 0x56, 0x58, 0x00, 0x00, 0x07};

ULONG be16(const Bytes& b, size_t at) { return ULONG(b[at] << 8 | b[at + 1]); }
ULONGLONG be64(const Bytes& b, size_t at) {
    ULONGLONG v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

class EapolKeyTx : public framing_test::FramingFixture {
protected:
    EapolKeyTx() {
        ctx->Adapter = a;
        std::memcpy(a->PermanentAddress, AuthRecords::kOwnMac, 6);
        entry = sibEntryAlloc(ctx, kStation, ctx->Bss);
        sibEntryAdd(ctx, entry);
        entry->StationFlags = kSibStationAssociated;
        st.Owner = ctx;
        std::memcpy(st.AA, AuthRecords::kOwnMac, 6);
        std::memcpy(st.SPA, kStation, 6);
        for (int i = 0; i < 32; ++i) ctx->Group.KeyCounter[i] = static_cast<UCHAR>(0x40 + i);
        for (int i = 0; i < 32; ++i) nonce[i] = static_cast<UCHAR>(0xC0 + i);
    }

    // Gives the station a PTK with recognisable KCK and KEK.
    void givePtk(UCHAR version) {
        st.KeyDescriptorVersion = version;
        st.PtkLength = version == 1 ? 64 : 48;
        for (int i = 0; i < 64; ++i) st.Ptk[i] = static_cast<UCHAR>(i + 1);
    }
    Bytes kck() const { return Bytes(st.Ptk, st.Ptk + 16); }
    Bytes kek() const { return Bytes(st.Ptk + 16, st.Ptk + 32); }

    // The EAPOL frames (from the version byte) that reached the transmit
    // path, with their 802.11 MPDUs for a capture.
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        for (const framing_test::Fragment& f : Take(0)) {
            completeOurs(f.descriptor);
            mpdus.push_back(f.mpdu());
            out.emplace_back(f.body.begin() + 8, f.body.end());  // after LLC/SNAP
        }
        return out;
    }

    // What the transmit completion does for the sender's frames (the
    // fixture's own packets are its own to free).
    void completeOurs(TxDescriptor* d) {
        NDIS_PACKET* p = d->Packet;
        if (!p || !p->Private.Head || p->Private.Head->StartVa != a->Ap.EapolStaging) return;
        IoFreeMdl(p->Private.Head);
        NdisFreePacket(p);
        d->Packet = nullptr;
    }

    // The MIC as OpenSSL computes it over the frame with its MIC field zero.
    Bytes micOf(const Bytes& eapol, UCHAR version) const {
        Bytes zeroed = eapol;
        std::fill(zeroed.begin() + 81, zeroed.begin() + 97, 0);
        Bytes mic = osslHmac(version == 1 ? EVP_md5() : EVP_sha1(), kck(), zeroed);
        mic.resize(16);
        return mic;
    }

    AuthRecords records;
    Dot1xContext* ctx = records.ctx;
    sibEntry* entry = nullptr;
    Dot1xStation st{};
    UCHAR nonce[32];
    std::vector<Bytes> mpdus;
};

// Offsets below are from the EAPOL version byte (the frame's byte 14).
constexpr size_t kInfo = 5, kKeyLen = 7, kReplay = 9, kIv = 49, kMic = 81, kDataLen = 97, kData = 99;

TEST_F(EapolKeyTx, FirstMessagesCarryTheHandshakeFieldsUnsigned) {
    st.ElementKind = kDot1xElementWpa;
    st.KeyDescriptorVersion = 1;
    dot1xEapolKeySend(&st, 1, 0, 0, 1, 0, 0, 1, 0, 0, nonce, 32, 0, nullptr, 0);
    st.ElementKind = kDot1xElementRsn;
    dot1xEapolKeySend(&st, 2, 0, 0, 1, 0, 0, 1, 0, 0, nonce, 16, 0, nullptr, 0);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    struct Want {
        UCHAR type;
        ULONG info, keyLength;
    };
    const Want want[2] = {{254, 0x0089, 32}, {2, 0x008A, 16}};
    for (int i = 0; i < 2; ++i) {
        const Bytes& e = frames[i];
        ASSERT_EQ(e.size(), 99u);  // 113 bytes with the Ethernet header
        EXPECT_EQ(e[0], 1);
        EXPECT_EQ(e[1], 3);
        EXPECT_EQ(be16(e, 2), 95u);
        EXPECT_EQ(e[4], want[i].type);
        EXPECT_EQ(be16(e, kInfo), want[i].info);
        EXPECT_EQ(be16(e, kKeyLen), want[i].keyLength);
        EXPECT_EQ(be64(e, kReplay), ULONGLONG(i + 1));
        EXPECT_EQ(Bytes(e.begin() + 17, e.begin() + 49), Bytes(nonce, nonce + 32));
        EXPECT_EQ(Bytes(e.begin() + kMic, e.begin() + kMic + 16), Bytes(16, 0));
    }
}

TEST_F(EapolKeyTx, RsnMessage3WrapsElementAndGtkUnderTheKek) {
    givePtk(2);
    st.ElementKind = kDot1xElementRsn;
    st.Secure = 1;
    ctx->Group.GtkLength = 16;
    ctx->Group.GN = 1;
    for (int i = 0; i < 16; ++i) ctx->Group.Gtk[1][i] = static_cast<UCHAR>(0xE0 + i);
    ctx->Security.Cipher = 3;
    ctx->Config.AuthType = 7;
    rsnIeSetup(ctx);
    UCHAR data[64] = {};
    const UCHAR* own = ctx->OwnSecurity->RsnElement;
    std::memcpy(data, own, own[1] + 2u);
    const ULONG kde = dot1xGtkKdeBuild(&st, data + 22, sizeof data - 22);
    ASSERT_EQ(kde, 24u);
    dot1xEapolKeySend(&st, 2, 1, 1, 1, 1, 0, 1, 1, 0, nonce, 16, 46, data, sizeof data);

    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    const Bytes& e = frames[0];
    EXPECT_EQ(be16(e, kInfo), 0x13CAu);
    EXPECT_EQ(be16(e, 2), 151u);
    EXPECT_EQ(be16(e, kDataLen), 56u);
    EXPECT_EQ(e.size(), 4u + 151u);
    EXPECT_EQ(Bytes(e.begin() + kMic, e.begin() + kMic + 16), micOf(e, 2));
    // OpenSSL unwraps the key data back to the element, the KDE and zero
    // padding.
    const Bytes wrapped(e.begin() + kData, e.end());
    Bytes plain;
    {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
        ASSERT_EQ(EVP_DecryptInit_ex(c, EVP_aes_128_wrap(), nullptr, kek().data(), nullptr), 1);
        plain.resize(64);
        int n = 0, m = 0;
        ASSERT_EQ(EVP_DecryptUpdate(c, plain.data(), &n, wrapped.data(), int(wrapped.size())), 1);
        ASSERT_EQ(EVP_DecryptFinal_ex(c, plain.data() + n, &m), 1);
        plain.resize(size_t(n + m));
        EVP_CIPHER_CTX_free(c);
    }
    EXPECT_EQ(plain, Bytes(data, data + 48));
    EXPECT_EQ(plain[22], 221);
    EXPECT_EQ(plain[28], 1);  // key index GN
    EXPECT_EQ(Bytes(plain.begin() + 30, plain.begin() + 46), Bytes(ctx->Group.Gtk[1], ctx->Group.Gtk[1] + 16));
    // The key IV took the counter's first bytes, and the counter moved on.
    EXPECT_EQ(e[kIv], 0x40);
    EXPECT_EQ(ctx->Group.KeyCounter[0], 0x41);
}

TEST_F(EapolKeyTx, WpaGroupMessageEncryptsTheGtkWithRc4) {
    givePtk(1);
    st.ElementKind = kDot1xElementWpa;
    UCHAR gtk[32];
    for (int i = 0; i < 32; ++i) gtk[i] = static_cast<UCHAR>(0x90 + i);
    dot1xEapolKeySend(&st, 1, 1, 1, 1, 0, 1, 0, 1, 0, ctx->Group.GNonce, 32, 32, gtk, sizeof gtk);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    const Bytes& e = frames[0];
    EXPECT_EQ(be16(e, kInfo), 0x0391u);
    EXPECT_EQ(be16(e, kKeyLen), 32u);
    EXPECT_EQ(be16(e, kDataLen), 32u);
    EXPECT_EQ(Bytes(e.begin() + kMic, e.begin() + kMic + 16), micOf(e, 1));
    // RC4 under key IV || KEK with the first 256 keystream bytes skipped.
    Bytes rc4Key(e.begin() + kIv, e.begin() + kIv + 16);
    rc4Key.insert(rc4Key.end(), st.Ptk + 16, st.Ptk + 32);
    Bytes input(256, 0);
    input.insert(input.end(), e.begin() + kData, e.begin() + kData + 32);
    const Bytes out = osslCipher("RC4", rc4Key, input);
    EXPECT_EQ(Bytes(out.begin() + 256, out.end()), Bytes(gtk, gtk + 32));
}

TEST_F(EapolKeyTx, TsharkReadsTheMessages) {
    if (!vx::air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    st.ElementKind = kDot1xElementRsn;
    dot1xEapolKeySend(&st, 2, 0, 0, 1, 0, 0, 1, 0, 0, nonce, 16, 0, nullptr, 0);
    givePtk(2);
    UCHAR data[48] = {0xDD, 0x16, 0x00, 0x0F, 0xAC, 0x01, 0x01, 0x00};
    dot1xEapolKeySend(&st, 2, 1, 1, 1, 1, 0, 1, 1, 0, nonce, 16, 24, data, sizeof data);
    ASSERT_EQ(sent().size(), 2u);
    const std::string pcap = vx::air::testing::tempPath("eapol-key.pcap");
    {
        vx::air::PcapWriter w(pcap);
        for (Bytes m : mpdus) {
            std::vector<std::uint8_t> frame(m.begin(), m.end());
            vx::air::appendFcs(frame);
            w.write(vx::air::CaptureRecord{}, frame);
        }
    }
    const auto lines = vx::air::testing::tshark(
        pcap, "-Y eapol -T fields -E separator=';' -e eapol.len -e eapol.keydes.type "
              "-e wlan_rsna_eapol.keydes.key_info -e eapol.keydes.key_len -e eapol.keydes.replay_counter "
              "-e wlan_rsna_eapol.keydes.data_len -e wlan_rsna_eapol.keydes.key_info.install "
              "-e wlan_rsna_eapol.keydes.key_info.encrypted_key_data");
    std::remove(pcap.c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "95;2;0x008a;16;1;0;0;0");
    EXPECT_EQ(lines[1], "127;2;0x13ca;16;2;32;1;1");
}

TEST_F(EapolKeyTx, MessagesThatAreNotBuilt) {
    st.ElementKind = kDot1xElementRsn;
    // A MIC without a PTK.
    dot1xEapolKeySend(&st, 2, 1, 1, 1, 1, 0, 1, 0, 0, nonce, 16, 0, nullptr, 0);
    EXPECT_EQ(st.ReplayCounter, 0u);
    // Key data the caller's buffer cannot pad to 8 bytes.
    givePtk(2);
    UCHAR data[24] = {};
    dot1xEapolKeySend(&st, 2, 1, 1, 1, 1, 0, 1, 1, 0, nonce, 16, 22, data, 22);
    EXPECT_EQ(st.ReplayCounter, 0u);
    // Key data that does not fit the frame's buffer.
    std::vector<UCHAR> big(1400, 0);
    dot1xEapolKeySend(&st, 2, 1, 1, 1, 1, 0, 1, 0, 0, nonce, 16, 1300, big.data(), big.size());
    EXPECT_EQ(st.ReplayCounter, 0u);
    // A station not associated.
    entry->StationFlags = 0;
    dot1xEapolKeySend(&st, 2, 0, 0, 1, 0, 0, 1, 0, 0, nonce, 16, 0, nullptr, 0);
    EXPECT_TRUE(sent().empty());
    // With the large pool empty nothing is sent, and every buffer returns.
    entry->StationFlags = kSibStationAssociated;
    std::vector<WlanBuf*> taken;
    WlanBuf* b;
    while (osBufAlloc(ctx, 1500, &b) == 0) taken.push_back(b);
    dot1xEapolKeySend(&st, 2, 0, 0, 1, 0, 0, 1, 0, 0, nonce, 16, 0, nullptr, 0);
    EXPECT_TRUE(sent().empty());
    for (WlanBuf* t : taken) osBufFree(ctx, t);
    EXPECT_EQ(taken.size(), kLargeBufCount - 0u);
}

// With no room on the transmit path the sender used to wait in 1-ms steps
// until the device made room or a halt came: a stalled device held the
// authenticator's timer callback forever. The wait is bounded now; the
// frame is dropped and nothing of it stays allocated.
TEST_F(EapolKeyTx, FullTransmitPathIsWaitedOutOnlyForABoundedTime) {
    const Bytes filler = framing_test::Ethernet(kStation, AuthRecords::kOwnMac, 0x0800, 100);
    while (Send(filler) == NDIS_STATUS_PENDING) {
    }
    st.ElementKind = kDot1xElementRsn;
    const vx::Nanos before = clock.now();
    dot1xEapolKeySend(&st, 2, 0, 0, 1, 0, 0, 1, 0, 0, nonce, 16, 0, nullptr, 0);
    const vx::Nanos waited = clock.now() - before;
    EXPECT_GE(waited, vx::Nanos(kEapolTxRetryLimit) * 1000 * 1000);
    EXPECT_LT(waited, vx::Nanos(2) * kEapolTxRetryLimit * 1000 * 1000);
    // The packet and buffer it took were given back: the pool still has
    // room for a fresh packet per remaining slot.
    NDIS_STATUS status;
    NDIS_PACKET* p = nullptr;
    NdisAllocatePacket(&status, &p, a->RxPacketPool);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    if (p) NdisFreePacket(p);
    for (const framing_test::Fragment& f : Take(0)) EXPECT_EQ(be16(f.body, 6), 0x0800u);  // only the fillers
}

TEST_F(EapolKeyTx, GtkElementNeedsRoomForAllOfIt) {
    ctx->Group.GtkLength = 32;
    ctx->Group.GN = 2;
    UCHAR out[40];
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(dot1xGtkKdeBuild(&st, out, 39), 0u);  // 32 + 6 would have passed, writing 40
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(dot1xGtkKdeBuild(&st, out, 40), 40u);
    EXPECT_EQ(out[1], 38);
    EXPECT_EQ(out[6], 2);
}

}  // namespace
