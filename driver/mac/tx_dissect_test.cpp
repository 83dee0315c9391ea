// The transmit framing checked by an independent dissector: the queued
// MPDUs go into a pcap (802.11 link type) and tshark reads frame types,
// addresses, QoS TID, LLC/SNAP, the power-management bit, the AID and the
// TKIP and CCMP packet numbers back.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "driver/mac/ps_frames.h"
#include "driver/mac/tx_framing_test_support.h"

namespace {

using framing_test::Bytes;
using framing_test::Ethernet;
using framing_test::kBroadcast;
using framing_test::kOwn;
using framing_test::kPeer;

// Checks queued transmit frames from the outside: a test sends Ethernet packets through the
// fixture, gathers the resulting MPDUs in `frames`, writes them to a capture file and compares
// tshark's text with literal strings. Adapter settings are changed between sends, so one capture
// covers several modes. The order of collection matters, because frame i of the capture becomes
// output line i. Where tshark is not installed the tests skip themselves.
void PutLe32(std::ofstream& out, ULONG v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

// Writes a 24-byte file header, then a 16-byte record header ahead of the bytes of each frame. The
// magic number goes out low byte first (D4 C3 B2 A1), which tells the reader that the other fields
// are little-endian too.
void WritePcap(const std::string& path, const std::vector<Bytes>& frames) {
    std::ofstream out(path, std::ios::binary);
    PutLe32(out, 0xA1B2C3D4);
    // Two 16-bit fields written as one word: bytes 02 00 are the major version, 04 00 the minor.
    PutLe32(out, 0x00040002);  // version 2.4
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 65535);
    PutLe32(out, 105);  // IEEE 802.11 without FCS
    ULONG second = 1;
    for (const Bytes& f : frames) {
        PutLe32(out, second++);
        PutLe32(out, 0);
        // Captured length and original length are equal, so the dissector does not treat a frame
        // as cut short.
        PutLe32(out, static_cast<ULONG>(f.size()));
        PutLe32(out, static_cast<ULONG>(f.size()));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

// Returns one string per frame, with the requested fields in the order asked for. A field a frame
// lacks leaves nothing between its commas. If the command cannot run the result is empty, which
// the callers' size assertions catch.
std::vector<std::string> Tshark(const std::string& pcap, const std::string& fields) {
    const std::string cmd = "tshark -n -r '" + pcap + "' -T fields -E separator=, " + fields + " 2>/dev/null";
    std::vector<std::string> lines;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::array<char, 4096> buf{};
    // A line must fit in 4095 characters including its newline; a longer one would come back as
    // two entries and shift the indexes.
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) {
        std::string line = buf.data();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    ::pclose(p);
    return lines;
}

class TxDissectTest : public framing_test::FramingFixture {
protected:
    void SetUp() override {
        if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    }
    // Process id and test name keep tests that run at the same time from overwriting each other's
    // capture.
    std::string Path() const {
        return (std::filesystem::temp_directory_path() /
                ("txframe_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap"))
            .string();
    }
    std::vector<Bytes> frames;
    void Collect(UCHAR queue) {
        for (auto& f : Take(queue)) frames.push_back(f.mpdu());
    }
};

TEST_F(TxDissectTest, DataFramesByModeQosAndSnap) {
    a->WmmAssociation = 1;
    Bytes ip = Ethernet(kPeer, kOwn, 0x0800, 40);
    ip[14] = 0x45;
    // The top three bits of the type of service give the priority: 0xB8 >> 5 = 5, the TID expected
    // in the first line.
    ip[15] = 0xB8;
    ASSERT_EQ(Send(ip, 0x08, 0, 2), NDIS_STATUS_PENDING);  // QoS data, TID 5
    Collect(2);
    // Without WMM the remaining frames have no QoS control field, so their TID column is empty.
    a->WmmAssociation = 0;
    ASSERT_EQ(Send(Ethernet(kBroadcast, kOwn, 0x8137, 30)), NDIS_STATUS_PENDING);
    Collect(0);
    a->OperatingMode = 0;
    ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x86DD, 30)), NDIS_STATUS_PENDING);
    Collect(0);
    a->OperatingMode = 1;
    a->PsFrameBit = 1;
    a->Aid = 7;
    Mgt_SendPsPoll(a);
    Mgt_SendNullFrame(a);
    for (auto& f : Take(0)) {
        frames.push_back(f.mpdu());
        // The bytes are already in `frames` here, so the test can release the packet and buffer
        // behind the power-save frame.
        NdisFreeBuffer(f.descriptor->Packet->Private.Head);
        NdisFreePacket(f.descriptor->Packet);
    }
    const std::string pcap = Path();
    WritePcap(pcap, frames);
    const auto lines = Tshark(pcap,
                              "-e wlan.fc.type_subtype -e wlan.fc.ds -e wlan.ra -e wlan.ta -e wlan.da -e wlan.sa "
                              "-e wlan.bssid -e wlan.qos.tid -e llc.oui -e llc.type -e "
                              "wlan.fc.pwrmgt -e wlan.aid");
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::filesystem::remove(pcap);
    ASSERT_EQ(lines.size(), 5u);
    const std::string bssid = "02:bb:00:00:00:01", own = "02:aa:00:00:00:02", peer = "02:cc:00:00:00:03";
    // QoS data to the access point: To DS, TID 5, RFC 1042 SNAP.
    EXPECT_EQ(lines[0], "0x0028,0x01," + bssid + "," + own + "," + peer + "," + own + "," + bssid + ",5,0,0x0800,0,");
    // Broadcast IPX: bridge-tunnel SNAP (OUI 00-00-F8).
    EXPECT_EQ(lines[1], "0x0020,0x01," + bssid + "," + own + ",ff:ff:ff:ff:ff:ff," + own + "," + bssid +
                            ",,248,0x8137,0,");
    // Ad hoc: no DS bits, address 3 the BSSID.
    EXPECT_EQ(lines[2], "0x0020,0x00," + peer + "," + own + "," + peer + "," + own + "," + bssid + ",,0,0x86dd,0,");
    // PS-Poll with the AID and the power-management bit; null data with it.
    EXPECT_EQ(lines[3], "0x001a,0x00," + bssid + "," + own + ",,," + bssid + ",,,,1,7");
    // Null data has no body, hence the empty LLC columns; its destination is the access point
    // itself.
    EXPECT_EQ(lines[4], "0x0024,0x01," + bssid + "," + own + "," + bssid + "," + own + "," + bssid + ",,,,1,");
}

TEST_F(TxDissectTest, TkipAndCcmpPacketNumbers) {
    a->PortOpen = 1;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 40), 0x08, 4), NDIS_STATUS_PENDING);
        Collect(0);
    }
    // The next packet number carries: low part 0xFFFF + 1 = 0x0000, high part 0x10 + 1 = 0x11,
    // read back as 0x000000110000.
    a->TxIvLow = 0xFFFF;
    a->TxIvHigh = 0x10;
    ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 40), 0x08, 1), NDIS_STATUS_PENDING);
    Collect(0);
    const std::string pcap = Path();
    WritePcap(pcap, frames);
    const auto lines = Tshark(pcap, "-e wlan.fc.protected -e wlan.tkip.extiv -e wlan.ccmp.extiv -e wlan.wep.key");
    std::filesystem::remove(pcap);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1,0x000000000001,,0");
    EXPECT_EQ(lines[1], "1,0x000000000002,,0");
    EXPECT_EQ(lines[2], "1,,0x000000110000,0");
}

}  // namespace
