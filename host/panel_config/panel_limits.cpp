/*
 * Estimates what loading and drawing a gauge module will hold, and adds those estimates up against
 * the limits of one panel. A cost comes from the parsed PE image, or from the file's size alone
 * when the file does not parse. PanelLimits tests the gauge count and memory before it changes its
 * totals, but adds pixels first and tests them afterwards, in a check that gauges and plain
 * pictures share. Crossing a limit throws, so the totals serve no further use after a failure.
 */
#include "host/panel_config/panel_limits.h"

#include <filesystem>

#include "host/error.h"
#include "host/module/record_layout.h"
#include "host/module/unloaded_records.h"

namespace gaugehost {

namespace {

// Rounds up, so a total one byte past 1280 MiB reads "1281 MiB" and never looks equal to the limit
// it crossed.
std::string mebibytes(uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// A file's size as a reader would write it: KiB below a mebibyte.
std::string file_size(uint64_t bytes) {
    // Rounds up as well: 1,025 bytes give "2 KiB".
    if (bytes < (1 << 20)) return std::to_string((bytes + 1023) >> 10) + " KiB";
    return mebibytes(bytes);
}

}  // namespace

ModuleCost module_cost(const PeImage& image, uint32_t root_resource_id) {
    ModuleCost cost;
    cost.file_bytes = image.file.size();
    cost.image_bytes = image.size_of_image;
    // A root bitmap of this language counts here and again in the loop below: once for the frame
    // drawn at its size, once for the decoded bitmap.
    cost.frame_pixels = bitmap_pixel_count(image, root_resource_id, layout::kBitmapLanguage);
    for (const PeResource& resource : image.resources) {
        if (resource.type == kPeResourceBitmap && resource.language == layout::kBitmapLanguage)
            cost.bitmap_pixels += bitmap_pixel_count(image, resource.id, resource.language);
    }
    return cost;
}

ModuleCost module_file_cost(const std::string& path) {
    PeImage image;
    try {
        image = load_pe_file(path);
    } catch (const HostError&) {
        std::error_code code;
        // The error_code overload does not throw; a file whose size cannot be read costs 0 bytes,
        // though memory() still adds the emulator's share.
        const uintmax_t size = std::filesystem::file_size(path, code);
        ModuleCost cost;
        cost.file_bytes = code ? 0 : uint64_t(size);
        return cost;
    }
    uint32_t root = 0;
    try {
        root = read_unloaded_gauge(image).root_resource_id;
    } catch (const HostError&) {
        // Its records are read when it loads; the bitmaps still count.
    }
    return module_cost(image, root);
}

void PanelLimits::add_gauge(const std::string& file, const std::string& what,
                            const ModuleCost& cost) {
    if (gauges_ + 1 > kMaxPanelGauges) {
        fail(file, what + " would bring the panel to " + std::to_string(gauges_ + 1) +
                       " gauges; a panel holds at most " + std::to_string(kMaxPanelGauges));
    }
    if (memory_ + cost.memory() > kMaxPanelMemory) {
        fail(file, what + " (a module of " + mebibytes(cost.image_bytes) +
                       " mapped, from a file of " + file_size(cost.file_bytes) +
                       ") would bring the panel's gauges to " + mebibytes(memory_ + cost.memory()) +
                       " of memory; a panel holds at most " + mebibytes(kMaxPanelMemory));
    }
    // Reached once both tests above have passed, so a gauge refused for count or memory leaves all
    // three totals as they were.
    ++gauges_;
    memory_ += cost.memory();
    pixels_ += cost.pixels();
    check_pixels(file, what);
}

void PanelLimits::add_picture(const std::string& file, const std::string& what, uint64_t pixels) {
    pixels_ += pixels;
    check_pixels(file, what);
}

void PanelLimits::check_pixels(const std::string& file, const std::string& what) const {
    if (pixels_ <= kMaxPanelPixels) return;
    fail(file, what + " would bring the panel to " + std::to_string(pixels_) +
                   " pixels of frames, bitmaps and backgrounds; a panel holds at most " +
                   std::to_string(kMaxPanelPixels) + " (64 Mi)");
}

}  // namespace gaugehost
