// What the simulated adapter checks in the images written into its memory
// by vendor requests (it stores them and never executes them).
//
// Image format (little-endian 16-bit words), shared with the images in
// firmware/ that scripts/gen_firmware.py makes:
//   word 0     magic 0x5856 ('V' 'X')
//   word 1     kind: 1 main image, 2/3/4 boot piece 1/2/3, 5 extension
//              image, 6 boot block
//   word 2     length of the image in words
//   word 3     main image: its variant (0, 1 or 2); others 0
//   word 0x1D  main image: the firmware variable page address (FRB),
//              0xE000-0xE0FF
//   last word  all kinds but the boot block: makes the 16-bit sum of the
//              image's words 0
//
// Kind    target  words         checks beyond magic and kind
//   1     0xEE00  2560          length, sum, FRB range; starts the firmware
//   2     0xEC00  512           length, sum
//   3     0xEE00  1792          length, sum
//   4     0xF895  1860          length, sum
//   5     0x1000  1-4096        length = words written, sum
//   6     0xF800  149           length only (the host has replaced bytes
//                               46-297 with the configuration image)
//
// A region is what one 0x30 write put into memory, with the chunks of one
// long write joined: a chunk that starts where a 4096-byte chunk ended
// continues it. Region rules: a region whose first word is the magic must
// match its kind's row, target and size included; a region that starts at
// 0xEE00 without the magic fails (the boot code expects a main image or boot
// piece 2 there; this is stricter than "any other data is accepted", so a
// main image of the wrong size is refused whatever its bytes); any other
// region is accepted as plain data.
#pragma once

#include <cstdint>
#include <string>

#include "sim/device/device_memory.h"

namespace vx::sim {

constexpr std::uint16_t kImageMagic = 0x5856;
enum class ImageKind : std::uint16_t {
    Main = 1,
    BootPiece1 = 2,
    BootPiece2 = 3,
    BootPiece3 = 4,
    Extension = 5,
    BootBlock = 6,
};
constexpr std::uint16_t kMainImageWords = 2560;
constexpr std::uint16_t kFrbMin = 0xE000;
constexpr std::uint16_t kFrbMax = 0xE0FF;

struct MemoryRegion {
    std::uint16_t start = 0;
    std::uint32_t words = 0;
    std::uint32_t lastChunkBytes = 0;  // for joining the chunks of one write
};

struct ImageCheck {
    bool ok = true;
    bool mainImage = false;  // a valid main image: the firmware starts
    bool stopsFirmware = false;  // a refused region at 0xEE00: the main image is gone
    std::uint16_t frb = 0;
    std::string what;        // for the trace
};

// Checks one region. `acceptAny` skips every check (a region of 2560 words
// at 0xEE00 is then a main image, FRB taken as it stands); `forceBad` fails
// a region that would otherwise start the firmware (fault `image_bad`).
ImageCheck checkRegion(const DeviceMemory& memory, const MemoryRegion& region, bool acceptAny,
                       bool forceBad);

}  // namespace vx::sim
