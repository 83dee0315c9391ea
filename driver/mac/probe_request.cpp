// Probe requests of a channel visit: the frame in MgmtFrameBuffer and its
// send as an internal management frame.
#include "driver/mac/probe_request.h"

#include <algorithm>
#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mgmt_send.h"

namespace {

constexpr ULONG kHeaderBytes = 14;  // destination, source, body length
constexpr ULONG kSsidBytesMax = 32;
constexpr UCHAR kProbeRequest = 0x40;
constexpr ULONG kBand24 = 3;

// 2.4 GHz: supported rates 1, 2, 5.5, 11 Mb/s (1 and 2 basic), extended
// rates 6 to 54 Mb/s. 5 GHz: the OFDM rates with 6, 12 and 24 basic.
constexpr UCHAR kRates24[] = {0x01, 0x04, 0x82, 0x84, 0x0B, 0x16, 0x32, 0x08, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr UCHAR kRates5[] = {0x01, 0x08, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

// Writes the SSID element at `out`; returns its size.
ULONG putSsid(const AdapterContext* a, ProbeSsid form, UCHAR* out) {
    bool desired;
    if (form == ProbeSsid::Desired)
        desired = true;
    else if (a->WHQLOn)
        desired = false;
    else
        desired = a->DirectedProbeScan || a->DesiredSsid[1] != 0;
    out[0] = 0;
    if (!desired) {
        out[1] = 0;
        return 2;
    }
    const ULONG length = std::min<ULONG>(a->DesiredSsid[1], kSsidBytesMax);
    out[1] = static_cast<UCHAR>(length);
    std::memcpy(out + 2, a->DesiredSsid + 2, length);
    return 2 + length;
}

}  // namespace

ULONG Mgt_BuildProbeRequest(AdapterContext* a, ProbeSsid ssid) {
    UCHAR* frame = a->MgmtFrameBuffer;
    std::memset(frame, 0xFF, 6);
    std::memcpy(frame + 6, a->PermanentAddress, 6);
    UCHAR* body = frame + kHeaderBytes;
    ULONG length = putSsid(a, ssid, body);
    if (a->BandMode == kBand24) {
        std::memcpy(body + length, kRates24, sizeof kRates24);
        length += sizeof kRates24;
    } else {
        std::memcpy(body + length, kRates5, sizeof kRates5);
        length += sizeof kRates5;
    }
    frame[12] = static_cast<UCHAR>(length >> 8);
    frame[13] = static_cast<UCHAR>(length);
    return kHeaderBytes + length;
}

ProbeSend Mgt_SendProbeRequest(AdapterContext* a, ULONG length) {
    NDIS_PACKET* packet = Mgt_WrapStagedFrame(a, length);
    if (!packet) return ProbeSend::Sent;
    if (a->TxDisabled) {
        Mgt_FreeWrappedFrame(packet);
        return ProbeSend::EndVisit;
    }
    const MgmtSendResult sent = Mgt_TransmitStaged(a, packet, kProbeRequest, 0, a->Edca.ManagementQueue, false);
    return sent == MgmtSendResult::GivenUp ? ProbeSend::EndVisit : ProbeSend::Sent;
}
