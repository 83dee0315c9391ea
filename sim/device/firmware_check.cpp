// Checks of downloaded images against their kind's size and fixed words.
#include "sim/device/firmware_check.h"

#include <cstdio>

namespace vx::sim {

namespace {

// Judges one region of device memory as a refused image, an accepted one or plain data.
// checkRegion looks up the region's kind word in the table of rows and applies that row's target,
// length and checksum rules in order, so the first mismatch gives the reason. A refusal goes
// through fail, which also decides whether the firmware is lost. The main image alone has its
// variable page range-checked and can start the firmware.
struct KindRow {
    ImageKind kind;
    const char* name;
    std::uint16_t target;
    std::uint32_t words;  // 0: any length from 1 to maxWords
    std::uint32_t maxWords;
    bool sum;
};

constexpr KindRow kRows[] = {
    {ImageKind::Main, "main image", kMainImageWord, kMainImageWords, 0, true},
    {ImageKind::BootPiece1, "boot piece 1", kBootPiece1Word, 512, 0, true},
    {ImageKind::BootPiece2, "boot piece 2", kMainImageWord, 1792, 0, true},
    {ImageKind::BootPiece3, "boot piece 3", kBootPiece3Word, 1860, 0, true},
    {ImageKind::Extension, "extension image", kExtensionImageWord, 0, kExtensionImageMaxWords, true},
    {ImageKind::BootBlock, "boot block", kBootBlockWord, 149, 0, false},
};

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string at(const MemoryRegion& r) {
    return " at " + hex(r.start) + " (" + std::to_string(r.words) + " words)";
}

// Takes the result by value, so a variable page already read stays in the refused copy. Boot piece
// 2 shares the main image's target, so refusing it there stops the firmware too.
ImageCheck fail(ImageCheck c, const MemoryRegion& region, std::string why) {
    c.ok = false;
    c.mainImage = false;
    c.stopsFirmware = region.start == kMainImageWord;
    c.what = std::move(why);
    return c;
}

}  // namespace

ImageCheck checkRegion(const DeviceMemory& memory, const MemoryRegion& region, bool acceptAny,
                       bool forceBad) {
    ImageCheck c;
    auto word = [&](std::uint32_t k) { return memory.get(static_cast<std::uint16_t>(region.start + k)); };
    // Three words are the least that hold the magic, kind and length, so word(1) and word(2) below
    // lie inside the region.
    const bool magic = region.words >= 3 && word(0) == kImageMagic;

    if (acceptAny) {
        c.mainImage = region.start == kMainImageWord && region.words == kMainImageWords;
        if (c.mainImage) c.frb = word(kFrbWordInMainImage);
        c.what = "accepted unchecked" + at(region);
    } else if (!magic) {
        if (region.start == kMainImageWord) return fail(c, region, "no image header" + at(region));
        c.what = "data" + at(region);
        return c;
    } else {
        const KindRow* row = nullptr;
        for (const KindRow& r : kRows)
            if (static_cast<std::uint16_t>(r.kind) == word(1)) row = &r;
        if (!row) return fail(c, region, "unknown image kind " + hex(word(1)) + at(region));
        const std::string name = row->name;
        if (region.start != row->target) return fail(c, region, name + " at the wrong place" + at(region));
        const std::uint32_t length = word(2);
        // A main image must say exactly 2560; an extension may say 1 up to its maximum, and 0 is
        // refused.
        if (row->words ? (length != row->words) : (length == 0 || length > row->maxWords))
            return fail(c, region, name + " with a bad length word " + std::to_string(length) + at(region));
        if (region.words != length)
            return fail(c, region, name + " of the wrong size" + at(region));
        if (row->sum) {
            // The last word balances the rest: if the others sum to 0x1234 it must be 0xEDCC, as
            // 0x1234 + 0xEDCC wraps to 0.
            std::uint16_t sum = 0;
            for (std::uint32_t k = 0; k < length; ++k) sum = static_cast<std::uint16_t>(sum + word(k));
            if (sum != 0) return fail(c, region, name + " with a bad checksum" + at(region));
        }
        if (row->kind == ImageKind::Main) {
            c.frb = word(kFrbWordInMainImage);
            if (c.frb < kFrbMin || c.frb > kFrbMax)
                return fail(c, region, "main image with variable page " + hex(c.frb) + " out of range");
            c.mainImage = true;
        }
        c.what = name + " accepted" + at(region);
    }
    // Comes after the acceptAny branch as well, so the fault also refuses a main image taken
    // unchecked.
    if (c.mainImage && forceBad) return fail(c, region, "main image refused (fault image_bad)" + at(region));
    return c;
}

}  // namespace vx::sim
