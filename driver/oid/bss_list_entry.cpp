// One NDIS_WLAN_BSSID_EX entry of the BSSID list: the fixed part, then the
// information elements of the scan-list record in their reporting order.
// The entry's length follows its elements exactly; a record can carry
// several hundred bytes of RSN, WPA, element 99 and vendor elements.
#include <algorithm>
#include <cstring>

#include "driver/oid/bss_list_answer.h"
#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_buffer.h"

namespace {

constexpr ULONG kFixedPart = 116;  // up to the IEs
constexpr ULONG kFixedIes = 12;    // timestamp, beacon interval, capability
constexpr ULONG kLengthSlack = 122;
constexpr UCHAR kIdSsid = 0;
constexpr UCHAR kIdRates = 1;
constexpr UCHAR kIdDs = 3;
constexpr UCHAR kIdTim = 5;
constexpr UCHAR kIdRsn = 48;
constexpr UCHAR kIdExtRates = 50;
constexpr UCHAR kId99 = 99;
constexpr UCHAR kIdVendor = 221;

struct Element {
    UCHAR Id;
    UCHAR Length;
    const UCHAR* Body;
};

// A stored whole element (id, length, body) that is present: the id is
// the expected one, its body is not empty and fits in its field.
template <std::size_t N>
bool storedElement(const UCHAR (&field)[N], UCHAR id, Element& e) {
    if (field[0] != id || field[1] == 0 || field[1] + 2u > N) return false;
    e = {id, field[1], field + 2};
    return true;
}

// The WPA element of the record's WPA area, when it holds one that fits.
bool wpaElement(const BssEntry& b, Element& e) {
    const ULONG offset = b.WpaElementOffset;
    const ULONG used = std::min<ULONG>(b.WpaElementAreaLength, sizeof b.WpaElementArea);
    if (offset + 2 > used) return false;
    const UCHAR* at = b.WpaElementArea + offset;
    if (at[0] != kIdVendor || at[1] == 0 || offset + 2 + at[1] > used) return false;
    e = {at[0], at[1], at + 2};
    return true;
}

ULONG ssidLength(const BssEntry& b) { return std::min<ULONG>(b.Ssid[1], 32); }

// The elements behind the fixed IEs, in reporting order; returns their count.
ULONG variableElements(const BssEntry& b, Element (&out)[10]) {
    ULONG n = 0;
    out[n++] = {kIdSsid, static_cast<UCHAR>(ssidLength(b)), b.Ssid + 2};
    out[n++] = {kIdRates, 4, b.Rates + 2};
    out[n++] = {kIdDs, 1, &b.Channel};
    out[n++] = {kIdTim, 4, b.TimInfo};
    Element e{};
    if (storedElement(b.ExtRates, kIdExtRates, e)) out[n++] = e;
    if (storedElement(b.Element99, kId99, e)) out[n++] = e;
    if (storedElement(b.RsnElement, kIdRsn, e)) out[n++] = e;
    if (b.WmmPresent && storedElement(b.WmmElement, kIdVendor, e)) out[n++] = e;
    if (storedElement(b.Vendor00904CElement, kIdVendor, e)) out[n++] = e;
    if (wpaElement(b, e)) out[n++] = e;
    return n;
}

ULONG ieLength(const BssEntry& b) {
    Element elements[10];
    const ULONG n = variableElements(b, elements);
    ULONG length = kFixedIes;
    for (ULONG i = 0; i < n; ++i) length += 2u + elements[i].Length;
    return length;
}

ULONG networkTypeInUse(const BssEntry& b) {
    if (b.NetworkType == kNetworkType24Ghz) return b.Rates[1] < 5 && b.ExtRates[1] == 0 ? kNetworkTypeDs : 3;
    return kNetworkType5Ghz;
}

}  // namespace

ULONG Oid_BssidExLength(const BssEntry& entry) { return (ieLength(entry) + kLengthSlack) & ~3u; }

void Oid_WriteBssidEx(UCHAR* out, const BssEntry& b) {
    const ULONG ies = ieLength(b);
    const ULONG length = (ies + kLengthSlack) & ~3u;
    Oid_WriteLe32(out, length);
    std::memcpy(out + 4, b.Bssid, 6);
    const ULONG ssid = ssidLength(b);
    Oid_WriteLe32(out + 12, ssid);
    std::memset(out + 16, 0, 32);
    std::memcpy(out + 16, b.Ssid + 2, ssid);
    Oid_WriteLe32(out + 48, (b.Capability >> 4) & 1);
    LONG rssi = static_cast<LONG>(b.Signal) - 100;
    if (rssi > -10) rssi = -10;
    Oid_WriteLe32(out + 52, static_cast<ULONG>(rssi));
    Oid_WriteLe32(out + 56, networkTypeInUse(b));
    Oid_WriteLe32(out + 60, 32);
    Oid_WriteLe32(out + 64, b.BeaconInterval);
    Oid_WriteLe32(out + 68, static_cast<ULONG>(b.AtimWindow[0]) | static_cast<ULONG>(b.AtimWindow[1]) << 8);
    const ULONG band = b.NetworkType == kNetworkType24Ghz ? kNetworkType24Ghz : kNetworkType5Ghz;
    Oid_WriteLe32(out + 72, Oid_ChannelToFrequency(b.Channel, band));
    Oid_WriteLe32(out + 92, (b.Capability & 1) ? 1 : 0);
    // Supported then extended rates, 16 bytes at most, zero behind them.
    std::memset(out + 96, 0, 16);
    const ULONG supported = std::min<ULONG>({b.Rates[1], sizeof b.Rates - 2, 16});
    std::memcpy(out + 96, b.Rates + 2, supported);
    const ULONG extended = std::min<ULONG>({b.ExtRates[1], sizeof b.ExtRates - 2, 16 - supported});
    std::memcpy(out + 96 + supported, b.ExtRates + 2, extended);
    Oid_WriteLe32(out + 112, ies);
    Oid_WriteLe64(out + 116, b.Timestamp);
    Oid_WriteLe16(out + 124, b.BeaconInterval);
    Oid_WriteLe16(out + 126, b.Capability);

    Element elements[10];
    const ULONG n = variableElements(b, elements);
    UCHAR* at = out + kFixedPart + kFixedIes;
    for (ULONG i = 0; i < n; ++i) {
        at[0] = elements[i].Id;
        at[1] = elements[i].Length;
        std::memcpy(at + 2, elements[i].Body, elements[i].Length);
        at += 2u + elements[i].Length;
    }
    // The padding up to the entry's length.
    UCHAR* end = out + length;
    if (at < end) std::memset(at, 0, static_cast<size_t>(end - at));
}
