// The device's beacon template: the upload through the 0x694 handshake and
// the data port, the beacon length and PLCP word, IBSS beaconing in 0x520;
// the test beacon of the test beacon mode; the random IBSS BSSID.
#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"
#include "driver/mac/ibss.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"

namespace {

constexpr ULONG kTemplateReadyBit = 0x2;
constexpr ULONG kTemplatePolls = 300;
constexpr ULONG kPollMicroseconds = 1000;
constexpr ULONG kBytesPerBatch = 7;   // two writes a byte: 14 pairs
constexpr ULONG kTemplateBytesMax = 512;
constexpr ULONG kFcsRoom = 4;
constexpr ULONG kBand5 = 2;
constexpr USHORT kTestBeaconInterval = 100;

void takeBeaconLock(AdapterContext* a) {
    KeWaitForSingleObject(&a->BeaconRegisterLock, Executive, KernelMode, FALSE, nullptr);
}
void releaseBeaconLock(AdapterContext* a) { KeSetEvent(&a->BeaconRegisterLock, 0, FALSE); }

// Polls 0x694 until its ready bit reads `set`, at most 300 times 1 ms apart,
// ending early once RQ_HALT is posted. The upload goes on either way; a
// read that brings no value (register access shut) ends the wait too.
void pollTemplateReady(AdapterContext* a, bool set) {
    for (ULONG i = 0; i < kTemplatePolls; ++i) {
        ULONG value = set ? kTemplateReadyBit : 0;
        Hw_ReadRegister(a, kTemplateControlRegister, &value);
        if (((value & kTemplateReadyBit) != 0) == set) return;
        if (a->MgmtRequestFlags & RQ_HALT) return;
        Drv_DelayMicroseconds(kPollMicroseconds);
    }
}

USHORT high(ULONG v) { return static_cast<USHORT>(v >> 16); }
USHORT low(ULONG v) { return static_cast<USHORT>(v & 0xFFFF); }

}  // namespace

void Mgt_DrawIbssBssid(UCHAR* bssid) {
    crt_srand(static_cast<unsigned>(KeQueryInterruptTime() & 0xFFFFFFFFu));
    for (int i = 0; i < 6; ++i) bssid[i] = static_cast<UCHAR>(crt_rand() & 0xFF);
    bssid[0] = static_cast<UCHAR>((bssid[0] & 0xFC) | 0x02);
}

void Mgt_LoadBeaconTemplate(AdapterContext* a, USHORT length, UCHAR keepMode, const UCHAR* frame) {
    // The template holds 512 bytes: a longer frame would be cut short by the
    // device and go out broken; one of nothing but FCS room has no frame.
    if (length > kTemplateBytesMax || length <= kFcsRoom || !frame) return;
    takeBeaconLock(a);
    Hw_WriteRegister(a, kTemplateControlRegister, 0);
    pollTemplateReady(a, false);

    const ULONG last = static_cast<ULONG>(length) - 1;
    RegisterBatch<4> lengths{};
    lengths.Add(kTemplateDataRegister + 2, high(last));
    lengths.Add(kTemplateDataRegister, low(last));
    lengths.Add(kTemplateLengthRegister + 2, high(last));
    lengths.Add(kTemplateLengthRegister, low(last));
    Hw_FlushRegisterBatch(a, lengths);

    RegisterBatch<2 * kBytesPerBatch> bytes{};
    for (ULONG i = 0; i < length; ++i) {
        bytes.Add(kTemplateDataRegister + 2, 0);
        bytes.Add(kTemplateDataRegister, frame[i]);
        if (bytes.Count == 2 * kBytesPerBatch) Hw_FlushRegisterBatch(a, bytes);
    }
    if (bytes.Count != 0) Hw_FlushRegisterBatch(a, bytes);

    Hw_WriteRegister(a, kTemplateControlRegister, 1);
    const ULONG plcp = a->BandMode == kBand5 ? (static_cast<ULONG>(length) << 16) | 0x3B
                                             : (((static_cast<ULONG>(length) * 8) & 0xFFFF) << 16) | 0x400;
    Hw_WriteRegister(a, kBeaconPlcpRegister, plcp);

    if (keepMode == 0) {
        ULONG control = 0;
        Hw_ReadRegister(a, kBeaconControlRegister, &control);
        Hw_WriteRegister(a, kBeaconControlRegister, (control | kBeaconIbssBit) & ~kBeaconApBit);
        pollTemplateReady(a, true);
    }
    releaseBeaconLock(a);
}

void Mgt_LoadTestBeacon(AdapterContext* a) {
    UCHAR bssid[6];
    Mgt_DrawIbssBssid(bssid);

    // Beacon timing for an interval of 100 TU; BeaconInterval stays as it is.
    takeBeaconLock(a);
    ULONG preTbtt = 0;
    Hw_ReadRegister(a, kPreTbttRegister, &preTbtt);
    if (preTbtt < 4) preTbtt = 4;
    if (preTbtt >= kTestBeaconInterval) preTbtt = kTestBeaconInterval - 1;
    Hw_WriteRegister(a, kPreTbttRegister, preTbtt);
    ULONG atim = 0;
    Hw_ReadRegister(a, kAtimWindowRegister, &atim);
    if (atim >= preTbtt) atim = preTbtt - 1;
    Hw_WriteRegister(a, kAtimWindowRegister, atim);
    ULONG control = 0;
    Hw_ReadRegister(a, kBeaconControlRegister, &control);
    Hw_WriteRegister(a, kBeaconControlRegister, (control & 0xFFFF0000u) | kTestBeaconInterval);
    releaseBeaconLock(a);

    UCHAR frame[64] = {};
    frame[0] = 0x80;
    std::memset(frame + 4, 0xFF, 6);
    // Address 2 stays zero; address 3 is the drawn BSSID.
    std::memcpy(frame + 16, bssid, 6);
    ULONG n = 32;  // header, sequence control 0, time stamp left to the device
    frame[n++] = static_cast<UCHAR>(kTestBeaconInterval);
    frame[n++] = 0;
    const USHORT capability = static_cast<USHORT>(a->CapabilityInfo & ~0x0100u);
    frame[n++] = static_cast<UCHAR>(capability);
    frame[n++] = static_cast<UCHAR>(capability >> 8);
    const UCHAR elements[] = {0, 1, 0, 1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1};
    std::memcpy(frame + n, elements, sizeof elements);
    n += sizeof elements;
    frame[n++] = a->CurrentChannel;
    n += 4;  // FCS room
    Mgt_LoadBeaconTemplate(a, static_cast<USHORT>(n), 0, frame);
}
