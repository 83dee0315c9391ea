// A WEP access point with shared-key authentication, end to end in virtual
// time: an access-point machine and two station machines of the same lab.
// The station with the right key passes the four-frame shared-key exchange,
// associates, and its data frames reach the access point's own protocol
// binding; tshark, given the key, decrypts every one of them in the capture.
// The station with a wrong key answers the challenge with the wrong
// encryption: the access point refuses it with status 15 (challenge
// failure) at each try, one `auth result=refused` line for each refusal in
// the capture, and it never links up. Each attempt draws a fresh 128-byte
// challenge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "sim/air/pcap_writer.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kKey[] = "0102030405060708090a0b0c0d";
constexpr char kWrongKey[] = "0102030405060708090a0b0c0e";
constexpr std::uint16_t kEtherType = 0x88B5;  // local experimental
constexpr int kPackets = 20;

std::string scenario() {
    return std::string(R"({ "machines": [
      { "name": "ap", "role": "ap",
        "ap": { "ssid": "vxwep", "channel": 6, "security": "wep", "wep_key": ")") +
           kKey + R"(", "auth": "shared" } },
      { "name": "good", "role": "station" },
      { "name": "bad", "role": "station" } ],
  "events": [
    { "at": 1, "target": "good", "do": "connect", "ssid": "vxwep", "auth": "shared", "wep": ")" +
           kKey + R"(" },
    { "at": 3, "target": "bad", "do": "connect", "ssid": "vxwep", "auth": "shared", "wep": ")" +
           kWrongKey + R"(" } ] })";
}

std::string colons(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
    return out;
}

std::size_t machineIndex(lab::Lab& lab, const std::string& name, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (lab.machine(i).spec.name == name) return i;
    return count;
}

TEST(ApWepLab, SharedKeyAdmitsTheRightKeyRefusesAWrongOneAndEveryDataFrameDecrypts) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = air::testing::tempPath("ap-wep-lab.pcap");
    std::mutex mutex;
    std::vector<std::string> lines;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 10 * kNanosPerSecond;
    s.pcapPath = pcap;
    auto lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario()), s, [&](std::string_view l) {
        std::lock_guard<std::mutex> g(mutex);
        lines.emplace_back(l.substr(0, l.size() - 1));
    });
    lab->boot();
    lab->runUntilEnd();
    const std::size_t apAt = machineIndex(*lab, "ap", 3), goodAt = machineIndex(*lab, "good", 3);
    ASSERT_LT(apAt, 3u);
    ASSERT_LT(goodAt, 3u);
    Machine& apMachine = *lab->machine(apAt).machine;
    Machine& good = *lab->machine(goodAt).machine;
    AdapterContext* apAdapter = test::adapterOf(apMachine);
    AdapterContext* goodAdapter = test::adapterOf(good);
    ASSERT_NE(apAdapter, nullptr);
    ASSERT_NE(goodAdapter, nullptr);
    ASSERT_EQ(goodAdapter->MediaConnected, 1u) << "the station with the right key linked up";
    const std::string goodMac = test::macText(goodAdapter->PermanentAddress);
    const std::string apMac = test::macText(apAdapter->PermanentAddress);
    const std::size_t badAt = machineIndex(*lab, "bad", 3);
    ASSERT_LT(badAt, 3u);
    AdapterContext* badAdapter = test::adapterOf(*lab->machine(badAt).machine);
    ASSERT_NE(badAdapter, nullptr);
    const std::string badMac = test::macText(badAdapter->PermanentAddress);

    // Data from the right station to the access point's own address, seen
    // by a binding on the access point's side.
    auto apBinding = std::make_unique<ndis::TestBinding>(ndis::MiniportHost::of(apMachine));
    auto goodBinding = std::make_unique<ndis::TestBinding>(ndis::MiniportHost::of(good));
    test::onMachineThread(good, [&](AdapterContext* x) {
        for (int i = 0; i < kPackets; ++i) {
            Bytes packet(14 + 100, static_cast<std::uint8_t>(i));
            for (std::size_t b = 0; b < 6; ++b) {
                packet[b] = apAdapter->PermanentAddress[b];
                packet[6 + b] = x->PermanentAddress[b];
            }
            packet[12] = static_cast<std::uint8_t>(kEtherType >> 8);
            packet[13] = static_cast<std::uint8_t>(kEtherType & 0xFF);
            goodBinding->send(packet);
            lab->clock().sleepFor(20 * kNanosPerMilli);
        }
    });
    lab->clock().sleepFor(kNanosPerSecond);
    int arrived = 0;
    for (const ndis::TestBinding::Received& r : apBinding->received())
        if (r.bytes.size() >= 14 && r.bytes[12] == (kEtherType >> 8) && r.bytes[13] == (kEtherType & 0xFF))
            ++arrived;
    EXPECT_EQ(arrived, kPackets) << "the access point decrypted and indicated each packet";
    goodBinding.reset();
    apBinding.reset();
    const Nanos haltAt = lab->clock().now();
    EXPECT_EQ(lab->halt(), 0);

    std::vector<std::string> goodAuth, badAuth;
    int goodUp = 0, badUp = 0;
    for (const std::string& l : lines) {
        const bool isGood = l.find(" good ") != std::string::npos, isBad = l.find(" bad ") != std::string::npos;
        if (l.find(" auth result=") != std::string::npos) (isGood ? goodAuth : badAuth).push_back(l);
        if (l.find(" link up ") != std::string::npos) (isGood ? goodUp : badUp) += isGood || isBad;
    }
    ASSERT_FALSE(goodAuth.empty());
    EXPECT_NE(goodAuth[0].find("auth result=ok"), std::string::npos) << goodAuth[0];
    EXPECT_EQ(goodUp, 1);
    EXPECT_EQ(badUp, 0);

    // The wrong key's exchanges on the air: each first frame of the station
    // has one refusal (fourth frame, status 15) from the access point, and
    // each refusal one `auth result=refused status=15` line. The station
    // keeps waiting out the fourth frame's 3-s limit after a refusal (a
    // refusal does not end its wait), so the line of an exchange comes up to
    // 3 s after its refusal, for the last one after the halt has begun.
    const auto badFrames = air::testing::tshark(
        pcap, "-Y 'wlan.fc.type_subtype == 0x0b && wlan.fixed.auth.alg == 1 && wlan.fc.retry == 0 && "
              "(wlan.sa == " + badMac + " || wlan.da == " + badMac + ")' -T fields -e frame.time_epoch "
              "-e wlan.sa -e wlan.fixed.auth_seq -e wlan.fixed.status_code");
    std::vector<double> tries, refusals;
    for (const std::string& b : badFrames) {
        const auto f = air::testing::splitFields(b, '\t');
        if (f.size() < 4) continue;  // the third frame: encrypted with a key tshark was not given
        const double at = std::atof(f[0].c_str()) - static_cast<double>(air::kVirtualCaptureStart) / kNanosPerSecond;
        const long seq = std::strtol(f[2].c_str(), nullptr, 0), status = std::strtol(f[3].c_str(), nullptr, 0);
        if (f[1] == badMac && seq == 1) tries.push_back(at);
        if (f[1] == apMac && seq == 4) {
            EXPECT_EQ(status, 15) << b;
            refusals.push_back(at);
        }
    }
    std::vector<double> refusedLines;
    for (const std::string& l : badAuth) {
        if (l.find("auth result=refused") != std::string::npos) {
            EXPECT_NE(l.find("auth result=refused status=15"), std::string::npos) << l;
            refusedLines.push_back(std::atof(l.c_str()));
        } else {
            // A try begun once the halt had switched the radio off: nothing
            // of it reaches the air.
            EXPECT_NE(l.find("auth result=timeout"), std::string::npos) << l;
            EXPECT_GT(std::atof(l.c_str()) * kNanosPerSecond, static_cast<double>(haltAt)) << l;
        }
    }
    EXPECT_GE(tries.size(), 2u);
    EXPECT_EQ(refusals.size(), tries.size()) << "one refusal for each try";
    ASSERT_EQ(refusedLines.size(), refusals.size()) << "one refused line for each refusal";
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        EXPECT_GT(refusals[i], tries[i]);
        EXPECT_GE(refusedLines[i], refusals[i]);
        EXPECT_LT(refusedLines[i], refusals[i] + 3.01) << "the exchange ends at the latest at its wait's limit";
    }

    // tshark with the key: every data frame that carries a body is
    // protected and decrypts to an LLC header; none is left as WEP data.
    const std::string key = "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"" + colons(kKey) + "\"' ";
    const auto decrypted =
        air::testing::tshark(pcap, key + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 1 && llc' -T fields "
                                         "-e frame.number");
    const auto plain = air::testing::tshark(
        pcap, key + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 0 && (llc || data)' -T fields -e frame.number");
    const auto undecrypted = air::testing::tshark(
        pcap, key + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 1 && !llc' -T fields -e frame.number");
    const auto ours = air::testing::tshark(
        pcap, key + "-Y 'llc.type == 0x88b5' -T fields -e frame.number");
    EXPECT_GE(ours.size(), static_cast<std::size_t>(kPackets)) << "the station's packets, decrypted";
    EXPECT_GE(decrypted.size(), ours.size());
    EXPECT_TRUE(undecrypted.empty()) << undecrypted.size() << " data frames left encrypted, first "
                                     << undecrypted.front();
    EXPECT_TRUE(plain.empty()) << "data in the clear on a WEP network";

    // The shared-key exchanges: the right station's takes four
    // authentication frames, the second with a 128-byte challenge; every
    // challenge the access point sends is a fresh one.
    const auto auth = air::testing::tshark(
        pcap, key + "-Y 'wlan.fc.type_subtype == 0x0b && wlan.fixed.auth.alg == 1' -T fields -e wlan.sa "
              "-e wlan.fixed.auth_seq -e wlan.fixed.status_code -e wlan.tag.length -e wlan.tag.challenge_text");
    std::vector<std::string> challenges;
    int goodExchange[5] = {};
    bool goodSawApAnswers = false;
    for (const std::string& a : auth) {
        const auto f = air::testing::splitFields(a, '\t');
        ASSERT_GE(f.size(), 3u) << a;
        const int seq = static_cast<int>(std::strtol(f[1].c_str(), nullptr, 0));
        if (f[0] == goodMac && (seq == 1 || seq == 3)) ++goodExchange[seq];
        if (f[0] == apMac && seq == 2) {
            ASSERT_EQ(f.size(), 5u) << a;
            EXPECT_EQ(f[3], "128") << a;
            EXPECT_EQ(f[4].size(), 128u * 2) << "128 bytes in hex: " << a;
            challenges.push_back(f[4]);
        }
        if (f[0] == apMac && seq == 4) goodSawApAnswers = true;
    }
    EXPECT_GE(goodExchange[1], 1);
    EXPECT_GE(goodExchange[3], 1);
    EXPECT_TRUE(goodSawApAnswers) << "a fourth frame ends the exchange";
    ASSERT_GE(challenges.size(), 2u) << "a challenge for each station at least";
    EXPECT_EQ(std::set<std::string>(challenges.begin(), challenges.end()).size(), challenges.size())
        << "no challenge repeats";
    std::remove(pcap.c_str());
}

}  // namespace
}  // namespace vx
