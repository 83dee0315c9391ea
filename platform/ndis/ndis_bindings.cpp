// The test binding: a protocol at the upper edge that records everything,
// can keep received packets and return them late, and can send again from
// inside its send-complete handler.
#include <algorithm>
#include <cstring>

#include "platform/ndis/ndis_internal.h"

namespace vx::ndis {

// Builds and sends packets from its own pools and records what the host reports back: receives,
// send completions, status events and request results. A packet made by makePacket has its bytes
// in storage_ until releasePacket drops them, which sendComplete does for each completed send.
// Received packets may be parked in held_ until returnHeld hands them back. mutex_ guards these
// lists and is not held during calls into the host, because the host can call back into the
// binding.
TestBinding::TestBinding(MiniportHost& host, UINT poolSize) : host_(host) {
    packetPool_ = host_.core().newPacketPool(poolSize, 16, false);
    // Eight buffers are set aside per packet on average, since makePacket can split a frame: a
    // poolSize of 4 gives 32 buffers.
    bufferPool_ = host_.core().newBufferPool(poolSize * 8, false);
    // Binding comes last because it hands out this object, whose pools must exist by then.
    host_.bind(*this);
}

TestBinding::~TestBinding() {
    host_.unbind(*this);
    // Packets still with the driver stay allocated; the pools then stay too.
    if (packetsOut() == 0) {
        // An exception leaving a destructor would end the process, so a violation raised while
        // freeing the pools stops here.
        try {
            host_.core().freePacketPool(packetPool_);
            host_.core().freeBufferPool(bufferPool_);
        } catch (const PlatformViolation&) {
        }
    }
}

void TestBinding::holdReceived(bool hold) {
    std::lock_guard<std::mutex> g(mutex_);
    hold_ = hold;
}

// Swapping empties held_ under the lock and leaves the returns to run without it. If returning a
// packet led straight to a new receive, that call could take mutex_ and add to the emptied list.
int TestBinding::returnHeld() {
    std::vector<NDIS_PACKET*> packets;
    {
        std::lock_guard<std::mutex> g(mutex_);
        packets.swap(held_);
    }
    for (NDIS_PACKET* p : packets) host_.returnPacket(p);
    return static_cast<int>(packets.size());
}

std::vector<NDIS_PACKET*> TestBinding::held() const {
    std::lock_guard<std::mutex> g(mutex_);
    return held_;
}

// The count is used up by completions of any packet, resent ones included. With n = 2, one send
// leads to three completions: the first two each send again and the third does not. A later call
// replaces what is left of the count.
void TestBinding::resendFromComplete(int n, std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    resend_ = n;
    resendBytes_ = std::move(bytes);
}

// Returns null when either pool runs out. A piece of 0 puts the whole frame in one buffer;
// otherwise 100 bytes with a piece of 40 become buffers of 40, 40 and 20. Empty input yields a
// packet with no buffers.
NDIS_PACKET* TestBinding::makePacket(const std::vector<std::uint8_t>& bytes, std::size_t piece,
                                     bool mapped, std::uintptr_t ieee8021q) {
    auto data = std::make_unique<std::uint8_t[]>(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    // The binding's own pools take the same path as the driver's.
    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, packetPool_);
    if (status != NDIS_STATUS_SUCCESS) return nullptr;
    std::size_t step = piece ? piece : (bytes.empty() ? 1 : bytes.size());
    for (std::size_t off = 0; off < bytes.size(); off += step) {
        MDL* b = nullptr;
        std::size_t n = std::min(step, bytes.size() - off);
        NdisAllocateBuffer(&status, &b, bufferPool_, data.get() + off, static_cast<UINT>(n));
        if (status != NDIS_STATUS_SUCCESS) {
            // The packet is not in storage_ yet, so this only frees it with the buffers chained so
            // far; data releases the bytes on return.
            releasePacket(packet);
            return nullptr;
        }
        if (!mapped) {
            b->MdlFlags &= static_cast<USHORT>(~MDL_MAPPED_TO_SYSTEM_VA);
            b->MappedSystemVa = nullptr;
        }
        NdisChainBufferAtBack(packet, b);
    }
    NDIS_SET_PACKET_HEADER_SIZE(packet, 14);
    // The tag travels as the pointer-sized value itself, so it must not be dereferenced.
    NDIS_PER_PACKET_INFO_FROM_PACKET(packet, Ieee8021QInfo) = reinterpret_cast<void*>(ieee8021q);
    std::lock_guard<std::mutex> g(mutex_);
    // The buffers point into this array, so it has to live as long as the packet. Moving the
    // unique_ptr leaves the bytes at the same address.
    storage_.emplace_back(packet, std::move(data));
    return packet;
}

void freeSentPacket(NDIS_PACKET* packet) {
    for (MDL* b = packet->Private.Head; b;) {
        // The link is read before the free, since b may not be touched afterwards.
        MDL* next = b->Next;
        NdisFreeBuffer(b);
        b = next;
    }
    packet->Private.Head = packet->Private.Tail = nullptr;
    NdisFreePacket(packet);
}

// The buffer describes the caller's memory without copying it, so data must outlive the packet.
NDIS_PACKET* buildFramePacket(NDIS_HANDLE packetPool, NDIS_HANDLE bufferPool, std::uint8_t* data,
                              std::size_t size) {
    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, packetPool);
    if (status != NDIS_STATUS_SUCCESS) return nullptr;
    MDL* buffer = nullptr;
    NdisAllocateBuffer(&status, &buffer, bufferPool, data, static_cast<UINT>(size));
    if (status != NDIS_STATUS_SUCCESS) {
        NdisFreePacket(packet);
        return nullptr;
    }
    NdisChainBufferAtBack(packet, buffer);
    NDIS_SET_PACKET_HEADER_SIZE(packet, 14);
    return packet;
}

std::vector<std::uint8_t> packetBytes(const NDIS_PACKET* packet) {
    std::vector<std::uint8_t> bytes;
    // Reading through StartVa also works for buffers that makePacket left unmapped.
    for (const MDL* b = packet->Private.Head; b; b = b->Next) {
        auto* p = static_cast<const std::uint8_t*>(b->StartVa);
        bytes.insert(bytes.end(), p, p + b->ByteCount);
    }
    return bytes;
}

void TestBinding::releasePacket(NDIS_PACKET* packet) {
    freeSentPacket(packet);
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = storage_.begin(); it != storage_.end(); ++it) {
        if (it->first == packet) {
            storage_.erase(it);
            break;
        }
    }
}

void TestBinding::send(const std::vector<std::uint8_t>& bytes) {
    NDIS_PACKET* p = makePacket(bytes);
    if (p) host_.send(*this, {p});
}

std::vector<TestBinding::Received> TestBinding::received() const {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

std::vector<TestBinding::Completed> TestBinding::completed() const {
    std::lock_guard<std::mutex> g(mutex_);
    return completed_;
}

std::vector<StatusEvent> TestBinding::statuses() const {
    std::lock_guard<std::mutex> g(mutex_);
    return statuses_;
}

std::vector<RequestResult> TestBinding::requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

// Counts packets from the end of makePacket until releasePacket, so one that was built but not
// sent counts too.
int TestBinding::packetsOut() const {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(storage_.size());
}

bool TestBinding::receive(MiniportHost&, NDIS_PACKET* packet, bool mayKeep) {
    Received r;
    r.packet = packet;
    r.status = NDIS_GET_PACKET_STATUS(packet);
    r.headerSize = NDIS_GET_PACKET_HEADER_SIZE(packet);
    // The bytes are copied out now because a packet that is not kept goes back to its owner after
    // this call.
    r.bytes = packetBytes(packet);
    std::lock_guard<std::mutex> g(mutex_);
    r.kept = mayKeep && hold_;
    if (r.kept) held_.push_back(packet);
    received_.push_back(std::move(r));
    return received_.back().kept;
}

void TestBinding::sendComplete(MiniportHost& host, NDIS_PACKET* packet, NDIS_STATUS status) {
    bool again = false;
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = std::find(insideSent_.begin(), insideSent_.end(), packet);
        bool fromInside = it != insideSent_.end();
        if (fromInside) insideSent_.erase(it);
        // The recorded pointer only identifies the packet, which is freed just below.
        completed_.push_back({packet, status, fromInside});
        if (resend_ > 0) {
            --resend_;
            again = true;
            bytes = resendBytes_;
        }
    }
    // Releasing first gives the packet and its buffers back to the pools, so the resend can work
    // even with a pool of one packet.
    releasePacket(packet);
    if (!again) return;
    NDIS_PACKET* p = makePacket(bytes);
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The packet is listed before the send because its completion may arrive while host.send
        // is still running, and must already count as sent from inside.
        insideSent_.push_back(p);
    }
    host.send(*this, {p});
}

void TestBinding::status(MiniportHost&, const StatusEvent& event) {
    std::lock_guard<std::mutex> g(mutex_);
    statuses_.push_back(event);
}

void TestBinding::requestComplete(MiniportHost&, const RequestResult& result) {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.push_back(result);
}

}  // namespace vx::ndis
