// The protected data path end to end: a station machine joins a scripted
// access point with static keys (WEP-40, WEP-104, TKIP, CCMP), its keys
// installed through the key OIDs in the order a client sends them.
// - Transmit: the packets sent through the station go out protected, and
//   tshark, given the same key, decrypts each into the payload that was
//   sent, with the key id and Ext-IV bit right and the TSC/PN counting up
//   from 1; the TKIP Michael MIC of each is checked with sim/air's Michael.
// - Receive: frames built here, encrypted with OpenSSL (sim/device's
//   ciphers) and sent from the access point's address by a test radio, are
//   indicated with their payload, unicast frames under the pairwise key and
//   group frames under the group key; a frame whose counter is not above
//   the last one accepted for its key is not indicated, whatever its
//   sequence number.
// - TKIP Michael failures: a frame with a wrong MIC is not indicated and is
//   reported once as an authentication event; a second failure within 60 s
//   makes the station deauthenticate with reason 14, and it stays away from
//   the network for the 60-s hold-off and joins it again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "sim/air/michael.h"
#include "sim/device/frame_check.h"
#include "sim/device/frame_cipher.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr NDIS_STATUS kMediaConnect = 0x4001000B;
constexpr NDIS_STATUS kMediaDisconnect = 0x4001000C;
constexpr NDIS_STATUS kMediaSpecific = 0x40010012;
constexpr char kSsid[] = "lab-secure";
constexpr int kChannel = 6;
constexpr air::Mac kBssid = {0x02, 0x5E, 0x00, 0x00, 0x00, 0x06};
constexpr air::Mac kWiredHost = {0x02, 0x5E, 0x00, 0x00, 0x00, 0x99};  // behind the access point
constexpr air::Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint16_t kEtherType = 0x88B5;  // local experimental: tshark shows the payload as data

enum class Cipher { Wep40, Wep104, Tkip, Ccmp };

struct CipherCase {
    const char* name;
    Cipher cipher;
    const char* pairwiseHex;  // WEP: the key; TKIP: 32 bytes in key-material order; CCMP: 16
    const char* groupHex;     // TKIP, CCMP
};

const CipherCase kCases[] = {
    {"Wep40", Cipher::Wep40, "0a1b2c3d4e", nullptr},
    {"Wep104", Cipher::Wep104, "000102030405060708090a0b0c", nullptr},
    {"Tkip", Cipher::Tkip,
     "b1c2d3e4f5061728394a5b6c7d8e9fa0"  // temporal key
     "1112131415161718"                  // the access point's transmit Michael key
     "2122232425262728",                 // the station's transmit Michael key
     "c1d2e3f405162738495a6b7c8d9eafb0"
     "3132333435363738"
     "4142434445464748"},
    {"Ccmp", Cipher::Ccmp, "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "d0d1d2d3d4d5d6d7d8d9dadbdcdddedf"},
};

bool isWep(Cipher c) { return c == Cipher::Wep40 || c == Cipher::Wep104; }

Bytes hexBytes(const char* hex) {
    Bytes out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

std::string hexText(const Bytes& b) {
    std::string s;
    char t[3];
    for (std::uint8_t x : b) {
        std::snprintf(t, sizeof t, "%02x", x);
        s += t;
    }
    return s;
}

Bytes ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

void putLe32(Bytes& b, std::size_t at, ULONG v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string scenario(const CipherCase& c) {
    std::string ap = std::string(R"({ "kind": "ap", "ssid": ")") + kSsid + R"(", "bssid": ")" +
                     test::macText(kBssid.data()) + R"(", "channel": )" + std::to_string(kChannel);
    if (isWep(c.cipher))
        ap += std::string(R"(, "security": "wep", "wep_key": ")") + c.pairwiseHex + "\"";
    else
        ap += std::string(R"(, "security": ")") + (c.cipher == Cipher::Tkip ? "wpa-psk" : "wpa2-psk") +
              R"(", "cipher": ")" + (c.cipher == Cipher::Tkip ? "tkip" : "ccmp") + R"(", "pairwise_tk": ")" +
              c.pairwiseHex + R"(", "group_tk": ")" + c.groupHex + R"(", "group_key_id": 1)";
    return R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } } ], "peers": [ )" +
           ap + " } ] }";
}

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, padding, KeyRSC 0,
// KeyMaterial.
Bytes keyRecord(ULONG keyIndex, const Bytes& material) {
    Bytes r(32 + material.size(), 0);
    putLe32(r, 0, static_cast<ULONG>(r.size()));
    putLe32(r, 4, keyIndex);
    putLe32(r, 8, static_cast<ULONG>(material.size()));
    std::copy(kBssid.begin(), kBssid.end(), r.begin() + 12);
    std::copy(material.begin(), material.end(), r.begin() + 32);
    return r;
}

// NDIS_802_11_WEP: Length, KeyIndex, KeyLength, KeyMaterial.
Bytes wepRecord(ULONG keyIndex, const Bytes& key) {
    Bytes r(12 + key.size(), 0);
    putLe32(r, 0, static_cast<ULONG>(r.size()));
    putLe32(r, 4, keyIndex);
    putLe32(r, 8, static_cast<ULONG>(key.size()));
    std::copy(key.begin(), key.end(), r.begin() + 12);
    return r;
}

// The LLC/SNAP body of a payload of kEtherType.
Bytes snapBody(const Bytes& payload) {
    Bytes b = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(kEtherType >> 8),
               static_cast<std::uint8_t>(kEtherType & 0xFF)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes payloadOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::uint8_t cipherCode(Cipher c) {
    switch (c) {
    case Cipher::Wep40: return sim::kCipherWep40;
    case Cipher::Wep104: return sim::kCipherWep104;
    case Cipher::Tkip: return sim::kCipherTkip;
    case Cipher::Ccmp: return sim::kCipherCcmp;
    }
    return 0;
}

// The MSDU body the access point sends to `da` from kWiredHost: LLC/SNAP
// and the payload, for TKIP then the Michael MIC of `michaelKey` with
// priority `tid` (made wrong when `badMichael`), computed by sim/air's
// Michael.
Bytes msduBody(Cipher cipher, const Bytes& michaelKey, const air::Mac& da, const Bytes& payload,
               bool badMichael = false, std::uint8_t tid = 0) {
    Bytes body = snapBody(payload);
    if (cipher == Cipher::Tkip) {
        std::array<std::uint8_t, 8> mic =
            air::michaelMic(std::span<const std::uint8_t, 8>(michaelKey.data(), 8), da, kWiredHost, tid, body);
        if (badMichael) mic[3] ^= 0x40;
        body.insert(body.end(), mic.begin(), mic.end());
    }
    return body;
}

// One FromDS MPDU from the access point's address to `da` carrying `body`
// (a whole MSDU body or a fragment of it): key id `keyId`, counter `pn`
// (TSC/PN; the IV for WEP), sequence number `seq`, fragment number
// `fragment`, More Fragments when `more`; QoS data of TID `tid` when set.
// Encrypted with sim/device's OpenSSL ciphers, with its FCS.
Bytes protectedMpdu(Cipher cipher, const Bytes& key, const air::Mac& da, int keyId, std::uint64_t pn,
                    std::uint16_t seq, const Bytes& body, std::uint8_t fragment = 0, bool more = false,
                    std::optional<std::uint8_t> tid = std::nullopt) {
    Bytes m = {static_cast<std::uint8_t>(tid ? 0x88 : 0x08), static_cast<std::uint8_t>(0x42 | (more ? 0x04 : 0)), 0x00,
               0x00};
    m.insert(m.end(), da.begin(), da.end());
    m.insert(m.end(), kBssid.begin(), kBssid.end());
    m.insert(m.end(), kWiredHost.begin(), kWiredHost.end());
    m.push_back(static_cast<std::uint8_t>((seq << 4) | fragment));
    m.push_back(static_cast<std::uint8_t>(seq >> 4));
    if (tid) m.insert(m.end(), {*tid, 0});
    auto b = [&](int i) { return static_cast<std::uint8_t>(pn >> (8 * i)); };
    const auto kid = static_cast<std::uint8_t>(keyId << 6);
    switch (cipher) {
    case Cipher::Wep40:
    case Cipher::Wep104: m.insert(m.end(), {b(0), b(1), b(2), kid}); break;
    case Cipher::Tkip:
        m.insert(m.end(), {b(1), static_cast<std::uint8_t>((b(1) | 0x20) & 0x7F), b(0),
                           static_cast<std::uint8_t>(kid | 0x20), b(2), b(3), b(4), b(5)});
        break;
    case Cipher::Ccmp:
        m.insert(m.end(), {b(0), b(1), 0, static_cast<std::uint8_t>(kid | 0x20), b(2), b(3), b(4), b(5)});
        break;
    }
    m.insert(m.end(), body.begin(), body.end());
    const std::uint8_t code = cipherCode(cipher);
    const Bytes cipherKey(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(sim::cipherKeyBytes(code)));
    EXPECT_EQ(sim::encryptMpdu(code, cipherKey, m), sim::CipherResult::Ok);
    sim::appendFrameCheck(m);
    return m;
}

// The Ethernet frame the station indicates for a payload from kWiredHost.
Bytes indicatedFrame(const air::Mac& da, const Bytes& payload) {
    Bytes e(da.begin(), da.end());
    e.insert(e.end(), kWiredHost.begin(), kWiredHost.end());
    e.push_back(static_cast<std::uint8_t>(kEtherType >> 8));
    e.push_back(static_cast<std::uint8_t>(kEtherType & 0xFF));
    e.insert(e.end(), payload.begin(), payload.end());
    return e;
}

// 20-byte authentication events (NDIS_STATUS_MEDIA_SPECIFIC_INDICATION with
// status type 0), in order.
std::vector<Bytes> authEvents(ndis::MiniportHost& host) {
    std::vector<Bytes> out;
    for (const ndis::StatusEvent& e : host.statusEvents())
        if (!e.complete && e.status == kMediaSpecific && e.data.size() == 20 && e.data[0] == 0) out.push_back(e.data);
    return out;
}

Bytes authEventRecord(ULONG flags) {
    Bytes r = {0, 0, 0, 0, 16, 0, 0, 0};
    r.insert(r.end(), kBssid.begin(), kBssid.end());
    r.insert(r.end(), {0, 0, static_cast<std::uint8_t>(flags), 0, 0, 0});
    return r;
}

int count(ndis::MiniportHost& host, NDIS_STATUS status) {
    int n = 0;
    for (const ndis::StatusEvent& e : host.statusEvents())
        if (!e.complete && e.status == status) ++n;
    return n;
}

bool addressIs(const air::AirFrame& f, std::size_t at, const UCHAR* mac) {
    return f.bytes.size() >= at + 6 && std::memcmp(f.bytes.data() + at, mac, 6) == 0;
}

// A running lab: the station and one scripted access point of the case's
// cipher, a test binding on the station, and a test radio on the access
// point's channel that records the medium and sends the frames built here.
struct SecurityLab {
    const CipherCase& c;
    const Bytes pairwise;
    const Bytes group;
    const std::string pcap;
    std::unique_ptr<lab::Lab> lab;
    AdapterContext* a = nullptr;
    ndis::MiniportHost* host = nullptr;
    air::Mac own{};
    std::unique_ptr<ndis::TestBinding> binding;
    air::testing::RecordingRadio radio;
    bool halted = false;

    static lab::LabSettings settings(const std::string& pcap) {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = 100 * kNanosPerMilli;
        s.pcapPath = pcap;
        return s;
    }
    explicit SecurityLab(const CipherCase& cc)
        : c(cc),
          pairwise(hexBytes(cc.pairwiseHex)),
          group(cc.groupHex ? hexBytes(cc.groupHex) : hexBytes(cc.pairwiseHex)),
          pcap(air::testing::tempPath(std::string("link-security-") + cc.name + ".pcap")) {
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario(cc)), settings(pcap), [](std::string_view) {});
        lab->boot();
        lab->runUntilEnd();
        lab::MachineRuntime& m = lab->machine(0);
        if (!m.machine) return;
        a = test::adapterOf(*m.machine);
        if (!a) return;
        std::copy(a->PermanentAddress, a->PermanentAddress + 6, own.begin());
        host = &ndis::MiniportHost::of(*m.machine);
        binding = std::make_unique<ndis::TestBinding>(*host);
        radio.medium = lab->medium();
        radio.id = lab->medium()->attach(radio, "test radio");
        lab->medium()->tune(radio.id, air::AirBand::Band24, kChannel);
    }
    ~SecurityLab() {
        halt();
        std::remove(pcap.c_str());
    }
    void halt() {
        if (halted) return;
        halted = true;
        if (radio.id) lab->medium()->detach(radio.id);
        binding.reset();
        EXPECT_EQ(lab->halt(), 0);
    }

    Nanos now() { return lab->clock().now(); }
    void sleep(Nanos t) { lab->clock().sleepFor(t); }
    template <class Pred>
    bool waitFor(Pred done, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 100) && !done(); ++i) sleep(10 * kNanosPerMilli);
        return done();
    }
    void set(ULONG oid, const Bytes& value) {
        EXPECT_EQ(host->set(oid, value).status, NDIS_STATUS_SUCCESS) << std::hex << "OID 0x" << oid;
    }
    void askForSsid() {
        Bytes ssid = ulong(static_cast<ULONG>(std::strlen(kSsid)));
        ssid.resize(36);
        std::memcpy(ssid.data() + 4, kSsid, std::strlen(kSsid));
        set(OID_802_11_SSID, ssid);
    }
    bool connected() const { return a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, kBssid.data(), 6) == 0; }

    // The OIDs in the order a client sends them; true once connected with
    // the keys installed.
    bool connect() {
        set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1));
        if (isWep(c.cipher)) {
            set(OID_802_11_AUTHENTICATION_MODE, ulong(0));
            set(OID_802_11_ENCRYPTION_STATUS, ulong(0));
            set(OID_802_11_ADD_WEP, wepRecord(0x80000000, pairwise));
            askForSsid();
            return waitFor([&] { return connected() && count(*host, kMediaConnect) > 0; }, 30);
        }
        const bool tkip = c.cipher == Cipher::Tkip;
        set(OID_802_11_AUTHENTICATION_MODE, ulong(tkip ? 4 : 7));
        set(OID_802_11_ENCRYPTION_STATUS, ulong(tkip ? 4 : 6));
        askForSsid();
        if (!waitFor([&] { return connected() && count(*host, kMediaConnect) > 0; }, 30)) return false;
        set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, pairwise));
        set(OID_802_11_ADD_KEY, keyRecord(1, group));
        return a->PortOpen == 1;
    }

    // Sends `frame` from the test radio once the channel is free; a unicast
    // frame again (the same bytes) when the station's ACK does not come, so
    // one lost to a collision with a beacon is not taken for one the driver
    // dropped.
    void inject(const Bytes& frame) {
        const bool group = (frame[4] & 1) != 0;
        air::Medium& medium = *lab->medium();
        for (int attempt = 0; attempt < 5; ++attempt) {
            for (int i = 0; i < 100 && medium.busyUntil(radio.id) > now(); ++i) sleep(100 * kNanosPerMicro);
            const std::size_t heard = radio.frames().size();
            air::TxRequest r;
            r.bytes = frame;
            r.rate = 22;
            const std::optional<Nanos> end = medium.transmit(radio.id, std::move(r));
            ASSERT_TRUE(end.has_value());
            sleep(5 * kNanosPerMilli);
            if (group) return;
            const std::vector<air::AirFrame> frames = radio.frames();
            for (std::size_t i = heard; i < frames.size(); ++i)
                if (frames[i].bytes.size() == 14 && frames[i].bytes[0] == 0xD4 && addressIs(frames[i], 4, kBssid.data()) &&
                    frames[i].start >= *end)
                    return;
        }
        ADD_FAILURE() << "the station never acknowledged the frame";
    }
    // Injects the frames of one MSDU and returns what the station indicated
    // meanwhile.
    std::vector<Bytes> indicatedFor(const std::vector<Bytes>& mpdus) {
        const std::size_t before = binding->received().size();
        for (const Bytes& m : mpdus) inject(m);
        sleep(20 * kNanosPerMilli);
        std::vector<Bytes> out;
        const auto received = binding->received();
        for (std::size_t i = before; i < received.size(); ++i) out.push_back(received[i].bytes);
        return out;
    }

    // The receive Michael key of a TKIP key (the access point's transmit
    // key), and the transmit one.
    static Bytes rxMichael(const Bytes& tk) { return Bytes(tk.begin() + 16, tk.begin() + 24); }
    static Bytes txMichael(const Bytes& tk) { return Bytes(tk.begin() + 24, tk.begin() + 32); }
};

// The payload of the i-th packet the station sends; the last one is long
// enough to go in fragments.
constexpr int kSent = 4;
constexpr ULONG kFragmentThreshold = 256;
Bytes sentPayload(int i) {
    std::string s = "vx7100 protected payload " + std::to_string(i) + " ";
    const std::size_t size = i == kSent - 1 ? 700 : 60;
    while (s.size() < size) s += static_cast<char>('a' + s.size() % 26);
    return payloadOf(s);
}

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> out;
    std::string field;
    for (char ch : line) {
        if (ch == by) {
            out.push_back(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    out.push_back(field);
    return out;
}

class LinkSecurityLab : public ::testing::TestWithParam<CipherCase> {};

TEST_P(LinkSecurityLab, ProtectedFramesBothWaysAndNoReplays) {
    const CipherCase& cc = GetParam();
    const bool wep = isWep(cc.cipher);
    const bool tkip = cc.cipher == Cipher::Tkip;
    SecurityLab r(cc);
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    ASSERT_TRUE(r.connect()) << "the station did not join " << kSsid << " with its keys";

    // Transmit: packets to the host behind the access point, the last one
    // in fragments.
    r.set(OID_802_11_FRAGMENTATION_THRESHOLD, ulong(kFragmentThreshold));
    test::onMachineThread(*r.lab->machine(0).machine, [&](AdapterContext* x) {
        for (int i = 0; i < kSent; ++i) {
            Bytes packet(kWiredHost.begin(), kWiredHost.end());
            packet.insert(packet.end(), x->PermanentAddress, x->PermanentAddress + 6);
            packet.push_back(static_cast<std::uint8_t>(kEtherType >> 8));
            packet.push_back(static_cast<std::uint8_t>(kEtherType & 0xFF));
            const Bytes p = sentPayload(i);
            packet.insert(packet.end(), p.begin(), p.end());
            r.binding->send(packet);
        }
    });
    r.sleep(200 * kNanosPerMilli);

    // Receive: unicast frames under the pairwise key (key id 0), group
    // frames under the group key (key id 1; WEP: the one default key). The
    // sequence number is new every time: it is outside the CCMP AAD and the
    // TKIP MIC, so only the counter tells a replay.
    const Bytes& groupKey = r.group;
    const int groupKeyId = wep ? 0 : 1;
    const Bytes pairMic = tkip ? SecurityLab::rxMichael(r.pairwise) : Bytes(8);
    const Bytes groupMic = tkip ? SecurityLab::rxMichael(r.group) : Bytes(8);
    std::uint16_t seq = 0x400;
    struct Rx {
        const char* what;
        bool group;
        std::uint64_t pn;  // the first fragment's
        int fragments;
        bool indicated;
        std::optional<std::uint8_t> tid = std::nullopt;  // QoS data
    };
    const std::vector<Rx> rxCases =
        wep ? std::vector<Rx>{{"unicast", false, 0x000101, 1, true},
                              {"group", true, 0x000102, 1, true},
                              {"unicast in three fragments", false, 0x000103, 3, true},
                              {"unicast QoS data, TID 5", false, 0x000106, 1, true, 5}}
            : std::vector<Rx>{{"unicast, first", false, 1, 1, true},
                              {"unicast, the same counter again", false, 1, 1, false},
                              {"unicast, a higher counter", false, 3, 1, true},
                              {"unicast, an older counter", false, 2, 1, false},
                              {"group, its own counter from 1", true, 1, 1, true},
                              {"group, the same counter again", true, 1, 1, false},
                              {"group, above 16 bits", true, 0x10001, 1, true},
                              {"group, below the last across the 16-bit wrap", true, 0xFFFF, 1, false},
                              {"unicast in three fragments", false, 4, 3, true},
                              {"unicast, the last fragment's counter again", false, 6, 1, false},
                              {"unicast, next", false, 7, 1, true},
                              {"unicast QoS data, TID 5: a counter of its own", false, 2, 1, true, 5},
                              {"unicast QoS data, TID 5, the same counter again", false, 2, 1, false, 5}};
    for (const Rx& x : rxCases) {
        SCOPED_TRACE(x.what);
        std::string text = std::string("from the wire: ") + x.what + " ";
        if (x.fragments > 1)
            while (text.size() < 500) text += static_cast<char>('A' + text.size() % 26);
        const Bytes payload = payloadOf(text);
        const air::Mac& da = x.group ? kBroadcast : r.own;
        const Bytes& key = x.group ? groupKey : r.pairwise;
        const Bytes body = msduBody(cc.cipher, x.group ? groupMic : pairMic, da, payload, false, x.tid.value_or(0));
        std::vector<Bytes> mpdus;
        const std::size_t share = (body.size() + static_cast<std::size_t>(x.fragments) - 1) / static_cast<std::size_t>(x.fragments);
        for (int f = 0; f < x.fragments; ++f) {
            const std::size_t from = static_cast<std::size_t>(f) * share;
            const Bytes piece(body.begin() + static_cast<std::ptrdiff_t>(from),
                              body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), from + share)));
            mpdus.push_back(protectedMpdu(cc.cipher, key, da, x.group ? groupKeyId : 0, x.pn + static_cast<std::uint64_t>(f),
                                          seq, piece, static_cast<std::uint8_t>(f), f + 1 < x.fragments, x.tid));
        }
        ++seq;
        const std::vector<Bytes> got = r.indicatedFor(mpdus);
        if (x.indicated) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(hexText(got[0]), hexText(indicatedFrame(da, payload)));
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
    const std::vector<air::AirFrame> heard = r.radio.frames();
    const std::string station = test::macText(r.a->PermanentAddress);
    r.halt();

    // TKIP, decrypted apart from tshark with sim/device's ciphers and the
    // fragments joined: every MSDU the body that was sent and the Michael MIC
    // over DA, SA, priority 0 and that body under the station's transmit
    // Michael key.
    if (tkip) {
        Bytes msdu;
        int checked = 0;
        for (const air::AirFrame& f : heard) {
            if (f.bytes.size() < 24 || f.bytes[0] != 0x08 || !(f.bytes[1] & 0x40) || (f.bytes[1] & 0x08) ||
                !addressIs(f, 10, r.own.data()))
                continue;
            Bytes m(f.bytes.begin(), f.bytes.end() - 4);
            ASSERT_EQ(sim::decryptMpdu(sim::kCipherTkip, Bytes(r.pairwise.begin(), r.pairwise.begin() + 16), m),
                      sim::CipherResult::Ok);
            msdu.insert(msdu.end(), m.begin() + 32, m.end() - 4);
            if (f.bytes[1] & 0x04) continue;
            ASSERT_GE(msdu.size(), 8u);
            const Bytes body(msdu.begin(), msdu.end() - 8);
            EXPECT_EQ(hexText(body), hexText(snapBody(sentPayload(checked)))) << "MSDU " << checked;
            air::Mac da{}, sa{};
            std::copy(f.bytes.begin() + 16, f.bytes.begin() + 22, da.begin());
            std::copy(f.bytes.begin() + 10, f.bytes.begin() + 16, sa.begin());
            const Bytes txKey = SecurityLab::txMichael(r.pairwise);
            const std::array<std::uint8_t, 8> mic =
                air::michaelMic(std::span<const std::uint8_t, 8>(txKey.data(), 8), da, sa, 0, body);
            EXPECT_EQ(hexText(Bytes(msdu.end() - 8, msdu.end())), hexText(Bytes(mic.begin(), mic.end())))
                << "MSDU " << checked;
            ++checked;
            msdu.clear();
        }
        EXPECT_EQ(checked, kSent);
    }

    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed: the capture is not checked";

    // The capture, decrypted by tshark with the station's key (TKIP: its
    // temporal key), the fragments reassembled: every MSDU the payload that
    // was sent, every fragment under key id 0, TSC/PN from 1 up by one.
    const Bytes tk(r.pairwise.begin(), r.pairwise.begin() + (wep ? static_cast<std::ptrdiff_t>(r.pairwise.size()) : 16));
    const std::string keys = std::string("\"") + (wep ? "wep" : "tk") + "\",\"" + hexText(tk) + "\"";
    const std::vector<std::string> lines = air::testing::tshark(
        r.pcap, "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:" + keys + "' -Y 'wlan.ta == " + station +
                    " && wlan.fc.type == 2 && wlan.fc.protected == 1 && wlan.fc.retry == 0'" +
                    " -T fields -E separator=, -e wlan.fc.frag -e wlan.wep.key -e wlan.wep.iv -e wlan.tkip.extiv"
                    " -e wlan.ccmp.extiv -e data.data");
    const int fragments = static_cast<int>((sentPayload(kSent - 1).size() + 8 + (tkip ? 8 : 0) + kFragmentThreshold - 1) /
                                           kFragmentThreshold);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSent - 1 + fragments));
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> f = split(lines[i], ',');
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[1], "0") << "key id";
        if (wep) {
            EXPECT_FALSE(f[2].empty()) << "WEP IV";
        } else {
            char pn[32];
            std::snprintf(pn, sizeof pn, "0x%012zx", i + 1);
            EXPECT_EQ(f[tkip ? 3 : 4], pn) << "Ext IV with the counter";
        }
        if (f[0] == "0") payloads.push_back(f[5]);  // the last fragment: the MSDU reassembled
    }
    // tshark 4.0 takes the last 8 bytes of every decrypted TKIP fragment for
    // the Michael MIC, so it loses 8 bytes of each fragment but the last:
    // the fragmented TKIP MSDU is checked above, decrypted apart.
    std::vector<std::string> sent;
    for (int i = 0; i < kSent; ++i) sent.push_back(hexText(sentPayload(i)));
    if (tkip) {
        ASSERT_EQ(payloads.size(), sent.size());
        payloads.pop_back();
        sent.pop_back();
    }
    EXPECT_EQ(payloads, sent);
}

// A TKIP frame with a wrong Michael MIC is not indicated and is reported
// once (flags 6 unicast, 14 group), and its TSC is not taken as accepted. A
// second failure within 60 s of the first makes the station, two seconds
// later, deauthenticate with reason 14 (MIC failure) and report the link
// down; it joins no one of the SSID for the 60-s hold-off, then joins
// again.
TEST(LinkSecurityLabTkip, MichaelFailuresAreReportedAndASecondWithinAMinuteStartsTheCountermeasures) {
    SecurityLab r(kCases[2]);
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    ASSERT_TRUE(r.connect()) << "the station did not join " << kSsid << " with its keys";
    std::uint16_t seq = 0x600;
    auto frame = [&](bool group, std::uint64_t tsc, const Bytes& payload, bool badMichael) {
        const air::Mac& da = group ? kBroadcast : r.own;
        const Bytes& key = group ? r.group : r.pairwise;
        return protectedMpdu(Cipher::Tkip, key, da, group ? 1 : 0, tsc, seq++,
                             msduBody(Cipher::Tkip, SecurityLab::rxMichael(key), da, payload, badMichael));
    };
    const int disconnectsBefore = count(*r.host, kMediaDisconnect);

    EXPECT_TRUE(r.indicatedFor({frame(false, 1, payloadOf("unicast, wrong Michael"), true)}).empty());
    EXPECT_EQ(authEvents(*r.host), std::vector<Bytes>{authEventRecord(6)});
    const Bytes good = payloadOf("unicast, the same TSC with the right Michael");
    const std::vector<Bytes> got = r.indicatedFor({frame(false, 1, good, false)});
    ASSERT_EQ(got.size(), 1u) << "the failed frame's TSC was taken as accepted";
    EXPECT_EQ(hexText(got[0]), hexText(indicatedFrame(r.own, good)));

    r.sleep(20 * kNanosPerSecond);
    const Nanos second = r.now();
    EXPECT_TRUE(r.indicatedFor({frame(true, 1, payloadOf("group, wrong Michael"), true)}).empty());
    EXPECT_EQ(authEvents(*r.host), (std::vector<Bytes>{authEventRecord(6), authEventRecord(14)}));

    // The station's deauthentication of the access point (frame 0xC0 to the
    // BSSID, reason 14), and its authentications after it.
    auto deauthentication = [&]() -> std::optional<Nanos> {
        for (const air::AirFrame& f : r.radio.frames())
            if (f.bytes.size() >= 28 && f.bytes[0] == 0xC0 && addressIs(f, 4, kBssid.data()) &&
                addressIs(f, 10, r.a->PermanentAddress) && f.start >= second) {
                EXPECT_EQ(f.bytes[24] | f.bytes[25] << 8, 14) << "reason";
                return f.start;
            }
        return std::nullopt;
    };
    auto firstAuthenticationAfter = [&](Nanos t) -> std::optional<Nanos> {
        for (const air::AirFrame& f : r.radio.frames())
            if (f.bytes.size() >= 24 && f.bytes[0] == 0xB0 && addressIs(f, 4, kBssid.data()) &&
                addressIs(f, 10, r.a->PermanentAddress) && f.start > t)
                return f.start;
        return std::nullopt;
    };
    ASSERT_TRUE(r.waitFor([&] { return deauthentication().has_value(); }, 5)) << "no deauthentication";
    const Nanos deauth = *deauthentication();
    EXPECT_GE(deauth - second, 1 * kNanosPerSecond);
    EXPECT_LE(deauth - second, 2500 * kNanosPerMilli);
    EXPECT_TRUE(r.waitFor([&] { return count(*r.host, kMediaDisconnect) > disconnectsBefore; }, 2));
    EXPECT_EQ(r.a->PortOpen, 0);

    // The hold-off: nothing of the SSID is joined for 60 s.
    const int connectsBefore = count(*r.host, kMediaConnect);
    r.sleep(deauth + 58 * kNanosPerSecond - r.now());
    EXPECT_FALSE(firstAuthenticationAfter(deauth).has_value()) << "the station joined during the hold-off";
    EXPECT_EQ(r.a->MediaConnected, 0);
    EXPECT_EQ(count(*r.host, kMediaConnect), connectsBefore);

    // Then the station joins again.
    ASSERT_TRUE(r.waitFor([&] { return r.connected() && count(*r.host, kMediaConnect) > connectsBefore; }, 60))
        << "the station did not join again after the hold-off";
    ASSERT_TRUE(firstAuthenticationAfter(deauth).has_value());
    EXPECT_GE(*firstAuthenticationAfter(deauth) - deauth, 59 * kNanosPerSecond);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, LinkSecurityLab, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CipherCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vx
