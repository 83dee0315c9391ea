// Single, packed and split bulk-in transfers from the receive FIFO.
#include "sim/device/bulk_in_framing.h"

#include <algorithm>

namespace vx::sim {

namespace {

// Turns the frames waiting in the FIFO into one bulk-in transfer at a time. build() only chooses
// the transfer and fills its bytes, so calling it again without taken() gives the same result;
// taken() then removes the frames and, after a split's first part, stores the rest that the next
// build() must send before anything else. Packed transfers are laid out by packed() and closed by
// writeTail(), which build() also uses when the rest of a split needs a tail. The split gap must
// stay the same between build() and taken(), because taken() works out the cut from it.
constexpr std::size_t align4(std::size_t v) { return (v + 3) & ~static_cast<std::size_t>(3); }
constexpr std::size_t align2(std::size_t v) { return (v + 1) & ~static_cast<std::size_t>(1); }

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Writes the tail into the last 8 bytes of `b` (b.size() is the total n).
void writeTail(std::vector<std::uint8_t>& b, const std::size_t (&lengths)[kRxMaxPackedFrames]) {
    // Counts back from the end of the transfer, not from the frames, so any filler ends up between
    // the last frame and the tail.
    const std::size_t at = b.size() - kRxPackedTailBytes;
    for (std::size_t j = 0; j < kRxMaxPackedFrames; ++j) put16(b, at + 2 * j, lengths[j]);
    put16(b, at + 6, kRxPackedTag);
}

}  // namespace

std::optional<RxTransfer> BulkInFramer::packed(const std::deque<std::vector<std::uint8_t>>& fifo,
                                               std::size_t count, std::size_t readLength) const {
    std::size_t offsets[kRxMaxPackedFrames] = {};
    // Slots past `count` keep length 0, which ends the host's list early.
    std::size_t lengths[kRxMaxPackedFrames] = {};
    std::size_t end = 0;
    for (std::size_t j = 0; j < count; ++j) {
        offsets[j] = j == 0 ? 0 : align4(end);
        lengths[j] = fifo[j].size();
        end = offsets[j] + lengths[j];
    }
    std::size_t n = align2(end) + kRxPackedTailBytes;
    // n is even here, so with m = 512 only a remainder of 510 is in the window; 4 more bytes turn
    // it into 2 and keep n even, as the tail word needs.
    if (inIncompleteWindow(n)) n += 4;
    if (n > readLength || inIncompleteWindow(n)) return std::nullopt;
    RxTransfer t;
    t.form = RxTransferForm::Packed;
    t.frames = count;
    t.bytes.assign(n, 0);
    for (std::size_t j = 0; j < count; ++j) std::copy(fifo[j].begin(), fifo[j].end(), t.bytes.begin() + offsets[j]);
    writeTail(t.bytes, lengths);
    return t;
}

std::optional<RxTransfer> BulkInFramer::build(const std::deque<std::vector<std::uint8_t>>& fifo,
                                              std::size_t readLength) const {
    if (splitRest_) {
        RxTransfer t;
        t.form = RxTransferForm::SplitRest;
        t.bytes = splitRest_->bytes;
        // The host counts the split frame from offset 0, so the window test needs the full length
        // L, not the size of this part.
        const std::size_t total = splitRest_->offset + splitRest_->bytes.size();
        if (inIncompleteWindow(total)) {
            // The whole frame as a packed single, its tail after the rest.
            std::size_t n = align2(total) + kRxPackedTailBytes;
            if (inIncompleteWindow(n)) n += 4;
            if (n - splitRest_->offset <= readLength) {
                // For L = 1021, m = 512 and c = 512: n = 1022 + 8 = 1030, so this part grows from
                // 509 to 518 bytes and its tail gives length 1021.
                t.bytes.resize(n - splitRest_->offset, 0);
                const std::size_t lengths[kRxMaxPackedFrames] = {total, 0, 0};
                writeTail(t.bytes, lengths);
            }
        }
        if (t.bytes.size() > readLength) t.bytes.resize(readLength);
        return t;
    }
    if (fifo.empty()) return std::nullopt;

    const std::vector<std::uint8_t>& head = fifo.front();
    const std::size_t len = head.size();
    const std::size_t m = maxPacket_;
    if (splitGap_ > 0 && len > m) {
        // Using len - 1 keeps c below len, so the second part is never empty: 1024 bytes with m =
        // 512 cut at 512, not 1024. A read shorter than one packet gives c = 0, and the frame
        // falls through to the unsplit forms.
        const std::size_t c = std::min((len - 1) / m, readLength / m) * m;
        if (c > static_cast<std::size_t>(splitGap_)) {
            RxTransfer t;
            t.form = RxTransferForm::SplitFirst;
            t.frames = 1;
            t.bytes.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(c - splitGap_));
            return t;
        }
    }
    // Tries the largest group first and stops at two, since a lone frame goes out bare when it
    // can.
    for (std::size_t count = std::min(fifo.size(), kRxMaxPackedFrames); count >= 2; --count)
        if (auto t = packed(fifo, count, readLength)) return t;
    if (len <= readLength && !inIncompleteWindow(len)) {
        RxTransfer t;
        t.form = RxTransferForm::Single;
        t.frames = 1;
        t.bytes = head;
        return t;
    }
    if (auto t = packed(fifo, 1, readLength)) return t;
    RxTransfer t;
    // No bytes, but one frame, so that taken() still removes the blocked frame from the front.
    t.form = RxTransferForm::Undeliverable;
    t.frames = 1;
    return t;
}

void BulkInFramer::taken(const RxTransfer& transfer, std::deque<std::vector<std::uint8_t>>& fifo) {
    if (transfer.form == RxTransferForm::SplitRest) {
        splitRest_.reset();
        return;
    }
    if (transfer.form == RxTransferForm::SplitFirst && !fifo.empty()) {
        const std::vector<std::uint8_t>& head = fifo.front();
        const std::size_t c = transfer.bytes.size() + static_cast<std::size_t>(splitGap_);
        // Copies the rest before the loop below pops the frame it comes from; SplitRest transfers
        // have frames = 0 because of that pop.
        splitRest_ = SplitRest{std::vector<std::uint8_t>(head.begin() + static_cast<std::ptrdiff_t>(c), head.end()), c};
    }
    for (std::size_t j = 0; j < transfer.frames && !fifo.empty(); ++j) fifo.pop_front();
}

}  // namespace vx::sim
