// Packets and buffers: the pools, allocation with injectable failure,
// chaining and the cached counts, buffer mapping, and the checks that a
// pool is not freed while something of it is still out.
#include <cstdio>
#include <cstring>

#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;
using vx::ndis::detail::BufferPool;
using vx::ndis::detail::Core;
using vx::ndis::detail::PacketPool;
using namespace vx::ndis::detail;

namespace {

// Renders a handle or packet address for the violation messages; 32 bytes hold a 64-bit pointer
// with room to spare, and snprintf would cut off longer text instead of overrunning buf.
std::string ptr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Brings a new or recycled packet to the same blank state. The reserved area is a separate heap
// block owned by the packet, so its pointer and length are carried across the memset; otherwise
// the block would leak and freePacketPool would have nothing to delete. Magic is wiped too, so the
// caller has to set it afterwards.
void resetPacket(NDIS_PACKET* p, PacketPool* pool) {
    UCHAR* reserved = p->ProtocolReserved;
    UINT reservedLength = p->ProtocolReservedLength;
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->ProtocolReserved = reserved;
    p->ProtocolReservedLength = reservedLength;
    // A reserved length of 0 still has a one-byte block behind it, because NdisAllocatePacket
    // never asks for less, so clearing one byte stays in bounds.
    std::memset(reserved, 0, reservedLength ? reservedLength : 1);
    p->Private.Pool = pool;
    p->Private.ValidCounts = FALSE;
}

}  // namespace

namespace vx::ndis::detail {

// The handle is simply the address of the pool object, which is also its key in packetPools. No
// packet is created here: count is only stored as the limit, and NdisAllocatePacket creates
// packets on demand. driverPool marks pools that take part in fault injection and in the leak
// report.
NDIS_HANDLE Core::newPacketPool(UINT count, UINT protocolReserved, bool driverPool) {
    auto pool = std::make_unique<PacketPool>();
    pool->driverPool = driverPool;
    pool->capacity = count;
    pool->protocolReserved = protocolReserved;
    // Taken before the move into the map, which leaves pool empty.
    NDIS_HANDLE h = pool.get();
    std::lock_guard<std::mutex> g(mu);
    packetPools[h] = std::move(pool);
    return h;
}

NDIS_HANDLE Core::newBufferPool(UINT count, bool driverPool) {
    auto pool = std::make_unique<BufferPool>();
    pool->driverPool = driverPool;
    pool->capacity = count;
    NDIS_HANDLE h = pool.get();
    std::lock_guard<std::mutex> g(mu);
    bufferPools[h] = std::move(pool);
    return h;
}

// Decides under the lock and acts after it: the pool is moved out of the map into doomed, and
// violations are raised and packets deleted once mu is released. The value ~0u in out stands for
// "no such pool", while any other non-zero value is the number of packets still allocated. The
// code after the checks relies on Kx_Violation not returning, since doomed is null in both cases.
void Core::freePacketPool(NDIS_HANDLE h) {
    std::unique_ptr<PacketPool> doomed;
    UINT out = 0;
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = packetPools.find(h);
        if (it == packetPools.end()) {
            out = ~0u;
        } else if (it->second->out > 0) {
            out = it->second->out;
        } else {
            doomed = std::move(it->second);
            packetPools.erase(it);
        }
    }
    if (out == ~0u) Kx_Violation("NdisFreePacketPool of an unknown or already freed pool " + ptr(h));
    if (out) Kx_Violation("NdisFreePacketPool with " + std::to_string(out) + " packets still allocated");
    // With out at 0 every packet in all is also on the free list, so walking all deletes each one
    // exactly once, along with its reserved block.
    for (NDIS_PACKET* p : doomed->all) {
        delete[] p->ProtocolReserved;
        delete p;
    }
}

// Same scheme as freePacketPool, but only the MDL descriptors are deleted; the memory they
// describe belongs to whoever passed it to NdisAllocateBuffer.
void Core::freeBufferPool(NDIS_HANDLE h) {
    std::unique_ptr<BufferPool> doomed;
    UINT out = 0;
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = bufferPools.find(h);
        if (it == bufferPools.end()) {
            out = ~0u;
        } else if (it->second->out > 0) {
            out = it->second->out;
        } else {
            doomed = std::move(it->second);
            bufferPools.erase(it);
        }
    }
    if (out == ~0u) Kx_Violation("NdisFreeBufferPool of an unknown or already freed pool " + ptr(h));
    if (out) Kx_Violation("NdisFreeBufferPool with " + std::to_string(out) + " buffers still allocated");
    for (MDL* b : doomed->all) delete b;
}

// Counts what the driver has left behind in packet and buffer pools alike, and frees nothing. Each
// remaining driver pool adds one for itself plus one per descriptor still out, but only one line
// of text: a pool with 3 packets out adds 4 to the result and one entry to details.
int Core::packetLeaks(std::vector<std::string>& details) {
    std::lock_guard<std::mutex> g(mu);
    int leaks = 0;
    for (auto& [h, pool] : packetPools) {
        if (!pool->driverPool) continue;
        leaks += 1 + static_cast<int>(pool->out);
        details.push_back("packet pool not freed, " + std::to_string(pool->out) + " packets allocated");
    }
    for (auto& [h, pool] : bufferPools) {
        if (!pool->driverPool) continue;
        leaks += 1 + static_cast<int>(pool->out);
        details.push_back("buffer pool not freed, " + std::to_string(pool->out) + " buffers allocated");
    }
    return leaks;
}

}  // namespace vx::ndis::detail

// ---- packet pools and packets ------------------------------------------------------------

void NdisAllocatePacketPool(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, UINT numberOfDescriptors,
                            UINT protocolReservedLength) {
    requireAtMostDispatch("NdisAllocatePacketPool");
    *poolHandle = core().newPacketPool(numberOfDescriptors, protocolReservedLength, true);
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacketPool(NDIS_HANDLE poolHandle) {
    requireAtMostDispatch("NdisFreePacketPool");
    core().freePacketPool(poolHandle);
}

// Reuses the most recently freed packet first, and creates a new one only while fewer than
// capacity exist. With a capacity of 2, a third allocation gets NDIS_STATUS_RESOURCES until one of
// the two comes back. On that path *packet stays null.
void NdisAllocatePacket(NDIS_STATUS* status, PNDIS_PACKET* packet, NDIS_HANDLE poolHandle) {
    requireAtMostDispatch("NdisAllocatePacket");
    Core& c = core();
    *packet = nullptr;
    // Only noted under the lock; the violation is raised after the scope ends, so Kx_Violation
    // runs without mu held.
    bool unknown = false;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.packetPools.find(poolHandle);
        if (it == c.packetPools.end()) {
            unknown = true;
        } else if (it->second->driverPool && c.packetFault.fire()) {
            *status = NDIS_STATUS_RESOURCES;
            return;
        } else {
            PacketPool* pool = it->second.get();
            NDIS_PACKET* p = nullptr;
            if (!pool->free.empty()) {
                p = pool->free.back();
                pool->free.pop_back();
            } else if (pool->all.size() < pool->capacity) {
                // all records every packet ever created for the pool and never shrinks while the
                // pool lives, so its size is what capacity limits; free holds the subset not in
                // use, and out is the difference.
                p = new NDIS_PACKET{};
                p->ProtocolReservedLength = pool->protocolReserved;
                p->ProtocolReserved = new UCHAR[pool->protocolReserved ? pool->protocolReserved : 1];
                pool->all.push_back(p);
            } else {
                *status = NDIS_STATUS_RESOURCES;
                return;
            }
            resetPacket(p, pool);
            // Has to follow resetPacket, which zeroes Magic. From here on NdisFreePacket accepts
            // the packet.
            p->Magic = kPacketLive;
            ++pool->out;
            *packet = p;
            *status = NDIS_STATUS_SUCCESS;
        }
    }
    if (unknown) Kx_Violation("NdisAllocatePacket from an unknown packet pool " + ptr(poolHandle));
}

// The checks run from the packet itself to its holders to its pool. The clock's lock and mu are
// taken one after the other, never nested. A freed packet stays in pool->all with Magic set to
// kPacketFree, so freeing it twice while the pool exists fails the first check.
void NdisFreePacket(PNDIS_PACKET packet) {
    requireAtMostDispatch("NdisFreePacket");
    Core& c = core();
    if (!packet || packet->Magic != kPacketLive)
        Kx_Violation("NdisFreePacket of a packet that is not allocated (" + ptr(packet) + ")");
    bool held, owned;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        held = c.indicated.count(packet) != 0;
        owned = c.sent.count(packet) != 0;
    }
    if (held) Kx_Violation("NdisFreePacket of a packet the bindings still hold");
    if (owned) Kx_Violation("NdisFreePacket of a packet a binding sent (it must be completed)");
    bool badPool = false;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto* pool = static_cast<PacketPool*>(packet->Private.Pool);
        // The stored pointer serves only as a lookup key until the map confirms the pool; it is
        // dereferenced after that.
        if (!c.packetPools.count(pool)) {
            badPool = true;
        } else {
            packet->Magic = kPacketFree;
            // A freed packet keeps a pattern, so a later use of it shows.
            std::memset(packet->MiniportReserved, 0xDD, sizeof packet->MiniportReserved);
            // Drops the chain without freeing it: the buffers stay allocated and still count in
            // their own pool's out.
            packet->Private.Head = packet->Private.Tail = nullptr;
            --pool->out;
            pool->free.push_back(packet);
        }
    }
    if (badPool) Kx_Violation("NdisFreePacket of a packet whose pool is gone");
}

// ---- buffer pools and buffers --------------------------------------------------------------

void NdisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, UINT numberOfDescriptors) {
    requireAtMostDispatch("NdisAllocateBufferPool");
    *poolHandle = core().newBufferPool(numberOfDescriptors, true);
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBufferPool(NDIS_HANDLE poolHandle) {
    requireAtMostDispatch("NdisFreeBufferPool");
    core().freeBufferPool(poolHandle);
}

// Wraps the caller's memory in a descriptor without copying it, so that memory has to outlive the
// buffer. Recycling, capacity and fault injection follow the pattern of NdisAllocatePacket, with
// *buffer left null on failure.
void NdisAllocateBuffer(NDIS_STATUS* status, PNDIS_BUFFER* buffer, NDIS_HANDLE poolHandle,
                        void* virtualAddress, UINT length) {
    requireAtMostDispatch("NdisAllocateBuffer");
    Core& c = core();
    *buffer = nullptr;
    bool unknown = false;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.bufferPools.find(poolHandle);
        if (it == c.bufferPools.end()) {
            unknown = true;
        } else if (it->second->driverPool && c.bufferFault.fire()) {
            *status = NDIS_STATUS_RESOURCES;
            return;
        } else {
            BufferPool* pool = it->second.get();
            MDL* b = nullptr;
            if (!pool->free.empty()) {
                b = pool->free.back();
                pool->free.pop_back();
            } else if (pool->all.size() < pool->capacity) {
                b = new MDL{};
                pool->all.push_back(b);
            } else {
                *status = NDIS_STATUS_RESOURCES;
                return;
            }
            *b = MDL{};
            // Keeps the full address, including the offset within its page; NdisQueryPacket
            // depends on that offset when it counts pages.
            b->StartVa = virtualAddress;
            b->ByteCount = length;
            b->MdlFlags = MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL;
            b->MappedSystemVa = virtualAddress;
            b->Pool = pool;
            b->Magic = kBufferLive;
            ++pool->out;
            *buffer = b;
            *status = NDIS_STATUS_SUCCESS;
        }
    }
    if (unknown) Kx_Violation("NdisAllocateBuffer from an unknown buffer pool " + ptr(poolHandle));
}

// Shared by NdisFreeBuffer and IoFreeMdl, with call supplying the name for the messages, so a
// buffer may be released through either. The descriptor returns to its pool's free list rather
// than the heap, which lets the Magic check report a second free.
static void freeBuffer(MDL* b, const char* call) {
    Core& c = core();
    if (!b || b->Magic != kBufferLive)
        Kx_Violation(std::string(call) + " of a buffer that is not allocated (" + ptr(b) + ")");
    bool badPool = false;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto* pool = static_cast<BufferPool*>(b->Pool);
        auto it = c.bufferPools.find(pool);
        if (it == c.bufferPools.end()) {
            badPool = true;
        } else {
            b->Magic = kBufferFree;
            b->Next = nullptr;
            --pool->out;
            pool->free.push_back(b);
        }
    }
    if (badPool) Kx_Violation(std::string(call) + " of a buffer whose pool is gone");
}

void NdisFreeBuffer(PNDIS_BUFFER buffer) {
    requireAtMostDispatch("NdisFreeBuffer");
    freeBuffer(buffer, "NdisFreeBuffer");
}

void IoFreeMdl(PMDL mdl) {
    requireAtMostDispatch("IoFreeMdl");
    freeBuffer(mdl, "IoFreeMdl");
}

// ---- chains and counts -----------------------------------------------------------------------

void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
    // Exactly one buffer is appended: whatever it linked to before is cut off, which keeps Tail
    // the true end of the list.
    buffer->Next = nullptr;
    if (packet->Private.Tail)
        packet->Private.Tail->Next = buffer;
    else
        packet->Private.Head = buffer;
    packet->Private.Tail = buffer;
    // Makes the next NdisQueryPacket walk the chain again; without it the new buffer would be
    // missing from the counts.
    packet->Private.ValidCounts = FALSE;
}

// Walks the chain only when ValidCounts is clear and answers from the cached values otherwise.
// Each output pointer may be null when the caller has no use for that value. An empty chain gives
// zeros and a null first buffer.
void NdisQueryPacket(PNDIS_PACKET packet, UINT* physicalBufferCount, UINT* bufferCount,
                     PNDIS_BUFFER* firstBuffer, UINT* totalPacketLength) {
    NDIS_PACKET_PRIVATE& pv = packet->Private;
    if (!pv.ValidCounts) {
        UINT count = 0, pages = 0, total = 0;
        for (MDL* b = pv.Head; b; b = b->Next) {
            ++count;
            total += b->ByteCount;
            auto va = reinterpret_cast<std::uintptr_t>(b->StartVa);
            // Counts the 4 KB pages a buffer touches, rounding up from its offset in the first
            // page. Offset 0xFF0 with length 0x20 gives (0xFF0 + 0x20 + 0xFFF) >> 12 = 2, as those
            // 32 bytes cross a page boundary. Buffers are counted separately, so two that share a
            // page count it twice.
            pages += static_cast<UINT>(((va & 0xFFF) + b->ByteCount + 0xFFF) >> 12);
        }
        pv.Count = count;
        pv.PhysicalCount = pages;
        pv.TotalLength = total;
        pv.ValidCounts = TRUE;
    }
    if (physicalBufferCount) *physicalBufferCount = pv.PhysicalCount;
    if (bufferCount) *bufferCount = pv.Count;
    if (firstBuffer) *firstBuffer = pv.Head;
    if (totalPacketLength) *totalPacketLength = pv.TotalLength;
}

// Touches the buffer alone. Counts already cached in a packet that holds it keep the old length
// until ValidCounts is cleared.
void NdisAdjustBufferLength(PNDIS_BUFFER buffer, UINT length) { buffer->ByteCount = length; }

void* MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, void*, ULONG,
                                   MM_PAGE_PRIORITY) {
    requireAtMostDispatch("MmMapLockedPagesSpecifyCache");
    if (!mdl || mdl->Magic != kBufferLive)
        Kx_Violation("MmMapLockedPagesSpecifyCache of a buffer that is not allocated");
    // Consulted only once the buffer has proved valid. The null return leaves the descriptor
    // unchanged, and callers have to be ready for it.
    if (core().mapFault.fire()) return nullptr;
    // Mapping moves nothing: the system address is the address the buffer was created with, so
    // repeated calls return the same pointer.
    mdl->MappedSystemVa = mdl->StartVa;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}
