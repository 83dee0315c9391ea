// Fuzz target: arbitrary bulk-in transfers through the receive path, from
// the completion's framing to indication, the management queue or a drop,
// under varying adapter states. After each input every descriptor and
// record must be back on its free list once the unfinished reassemblies
// are given up.
//
// Input: byte 0 selects the bulk-in packet size and the adapter state,
// byte 1 the cipher state; then transfers, each a 2-byte little-endian
// length (taken modulo 4097) and that many bytes (fewer at the end).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/mac/rx_defragment.h"
#include "fuzz/rx_path_harness.h"

namespace {

rxharness::RxPath& Path() {
    static auto* path = new rxharness::RxPath(16, 512);
    return *path;
}

void Configure(AdapterContext* a, std::uint8_t s, std::uint8_t c) {
    UsbdInterfacePipe(a->InterfaceInformation, kBulkInPipe)->MaximumPacketSize = (s & 1) ? 64 : 512;
    static constexpr UCHAR kModes[4] = {0, 1, 3, 4};
    a->OperatingMode = kModes[(s >> 1) & 3];
    a->MediaConnected = (s >> 3) & 1;
    a->Scanning = (s >> 4) & 1;
    a->ConnectIndicationSuppressed = (s >> 5) & 1;
    a->MulticastListCount = (s >> 6) & 1;
    a->BOnlyMode = (s >> 7) & 1;
    static constexpr UCHAR kCiphers[4] = {0, 1, 2, 4};
    a->EncryptionMode = kCiphers[c & 3];
    a->PortOpen = (c >> 2) & 1;
    a->GroupKeySet = (c >> 3) & 1;
    a->GroupKeyTkip = (c >> 4) & 1;
    a->GroupKeyIndexRemapped = (c >> 5) & 1;
    a->EncryptionStatus = (c & 0x40) ? 4 : 0;
    a->IqTestEnabled = (c >> 7) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    rxharness::RxPath& path = Path();
    AdapterContext* a = path.a();
    Configure(a, data[0], data[1]);
    a->RxDescriptorFreeList.Head->CarriedBytes = 0;
    std::size_t at = 2;
    while (at + 2 <= size) {
        std::size_t n = (data[at] | (data[at + 1] << 8)) % 4097;
        at += 2;
        if (n > size - at) n = size - at;
        path.complete({data + at, n});
        at += n;
    }
    RxPacketRecord* r = nullptr;
    while (Mgt_DequeueRxFrame(a, &r)) Rx_ReturnRecord(a, r);
    path.binding->returnHeld();
    path.settle();
    // Fragments of an MSDU that never finished are held for its reassembly;
    // give them up as a reset would before counting.
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Rx_ReleaseConsumedFrames(a);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    if (a->RxDescriptorFreeList.Count != a->NumRfd || a->RxRecordFreeList.Count != a->NumRfd) std::abort();
    return 0;
}
