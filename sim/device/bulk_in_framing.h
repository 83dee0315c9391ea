// How the adapter puts the frame areas waiting in its receive FIFO into
// bulk-in transfers (endpoint 0x82), for a read of R bytes and the pipe's
// maximum packet size m (the profile's bulk_in_max_packet, 512 or 64).
//
// The host takes a transfer of n bytes (counting bytes it carried over) as
//   - incomplete when n mod m > m - 4 (1 to 3 bytes short of a full packet):
//     it keeps the bytes and reads the rest at offset (n div m + 1) x m;
//   - packed when the 16-bit word ending the data (offset 2 x (n / 2) - 2)
//     is 0x697E: the 8 bytes before it end the transfer with the tail
//     {u16 length 0, u16 length 1, u16 length 2, u16 0x697E}; frame 0 starts
//     at offset 0 and each further one at the end of the previous one raised
//     to a multiple of 4; a zero length ends the list;
//   - else one frame of n bytes.
//
// Forms the device sends:
//   - single: the frame area alone, when it fits the read and its length
//     is not in the incomplete window;
//   - packed: when two or more frames wait, up to three that fit the read,
//     then filler bytes (0) to an even length, then the tail; when n would
//     fall in the incomplete window, 4 more filler bytes, or one frame
//     fewer when that does not fit;
//   - packed single: a lone frame whose length is in the window goes out
//     packed with lengths 1 and 2 zero (L + 8 always leaves the window);
//   - split (test mode only, gap g = 1-3): a frame longer than one packet
//     goes out in two transfers: with c the largest multiple of m below L
//     (and within the read), the first carries bytes 0 .. c - g - 1, which
//     the host takes as incomplete and continues at offset c; the second
//     carries bytes c .. L - 1, packed (as a packed single over the whole
//     frame) when L itself is in the window. The g bytes c - g .. c - 1 are
//     never sent: the host's buffer keeps whatever it held there, so a split
//     frame arrives with those bytes stale (the host's framing has no room
//     for them).
// Outside the split test mode no transfer ends in the incomplete window, so
// a frame that can go in no other form (longer than the read, or in the
// window with no room for the tail) cannot be delivered: build() says so
// and the device drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vx::sim {

constexpr std::uint16_t kRxPackedTag = 0x697E;
constexpr std::size_t kRxPackedTailBytes = 8;
constexpr std::size_t kRxMaxPackedFrames = 3;

enum class RxTransferForm { Single, Packed, SplitFirst, SplitRest, Undeliverable };

struct RxTransfer {
    RxTransferForm form = RxTransferForm::Single;
    std::vector<std::uint8_t> bytes;
    std::size_t frames = 0;  // frames taken off the FIFO's front by this transfer
};

// Not thread-safe: the device calls it under its own lock.
class BulkInFramer {
public:
    explicit BulkInFramer(std::uint16_t maxPacket) : maxPacket_(maxPacket) {}

    std::uint16_t maxPacket() const { return maxPacket_; }
    // 0: no split test mode; 1-3: split every frame longer than one packet
    // with that gap.
    void setSplitGap(int gap) { splitGap_ = gap; }
    int splitGap() const { return splitGap_; }

    // True when a transfer of n bytes reads as incomplete to the host.
    bool inIncompleteWindow(std::size_t n) const { return n % maxPacket_ > maxPacket_ - 4u; }

    // The next transfer for a read of `readLength` bytes, the FIFO's front
    // first; nothing when there is nothing to send. Undeliverable: the
    // front frame can go in no form (frames = 1, no bytes).
    std::optional<RxTransfer> build(const std::deque<std::vector<std::uint8_t>>& fifo,
                                    std::size_t readLength) const;
    // The host took `transfer`: its frames leave the FIFO (a split frame
    // waits here for its second transfer).
    void taken(const RxTransfer& transfer, std::deque<std::vector<std::uint8_t>>& fifo);

    // A split frame's second part is still to be sent.
    bool splitPending() const { return splitRest_.has_value(); }
    // Forgets a split in progress (the host's buffer is lost, as on a
    // device reset).
    void reset() { splitRest_.reset(); }

private:
    // Packs `count` frames of `fifo` into a transfer of at most `readLength`.
    std::optional<RxTransfer> packed(const std::deque<std::vector<std::uint8_t>>& fifo, std::size_t count,
                                     std::size_t readLength) const;

    const std::uint16_t maxPacket_;
    int splitGap_ = 0;
    struct SplitRest {
        std::vector<std::uint8_t> bytes;  // frame bytes c .. L - 1
        std::size_t offset = 0;           // c
    };
    std::optional<SplitRest> splitRest_;
};

}  // namespace vx::sim
