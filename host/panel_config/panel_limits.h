// What a whole panel may hold, across all its windows: a server serves one
// panel, so these bound a server too. Each is checked before anything is
// loaded or allocated, from what the files state (module file sizes, each
// image's SizeOfImage, bitmap header sizes), so a hostile panel fails at
// once; the error names the file and the line that crossed the limit.
//
// The numbers: a real panel holds a few dozen gauges of a few hundred
// pixels a side on a background of a screen or two, in modules of a few
// hundred kilobytes. A loaded gauge costs its emulator about 4 MiB besides
// its image (measured: 256 flap indicators served hold 1,015 MiB), and a
// pixel counted here about 6.5 bytes as the host decodes, draws and keeps it
// (8 gauges of 2040 x 2040 served peak at 424 MiB); at the limits below the
// whole process stays under about 2 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/pe/pe_image.h"

namespace gaugehost {

inline constexpr size_t kMaxPanelGauges = 256;
inline constexpr uint64_t kMaxPanelPixels = uint64_t{64} << 20;
inline constexpr uint64_t kMaxPanelMemory = uint64_t{1280} << 20;
// What one gauge's emulator holds besides its image: stack, heap, the
// engine's tables and translated code.
inline constexpr uint64_t kGaugeEmulatorMemory = uint64_t{4} << 20;

// What loading and drawing one gauge of a module will hold.
struct ModuleCost {
    uint64_t file_bytes = 0;     // the module file, kept while the gauge lives
    uint64_t image_bytes = 0;    // SizeOfImage, mapped into its emulator
    uint64_t frame_pixels = 0;   // its root bitmap's, the size of the frame it draws
    uint64_t bitmap_pixels = 0;  // every bitmap it holds (language 1033), as decoded

    uint64_t memory() const { return file_bytes + image_bytes + kGaugeEmulatorMemory; }
    uint64_t pixels() const { return frame_pixels + bitmap_pixels; }
};

// From the parsed file alone; the root bitmap id as the file states it.
ModuleCost module_cost(const PeImage& image, uint32_t root_resource_id);

// The same for a module file given by name; a file that cannot be read
// costs its size only (loading it then says what is wrong).
ModuleCost module_file_cost(const std::string& path);

// The running totals of one panel.
class PanelLimits {
  public:
    // Adds one gauge; throws HostError "<file>: <what> would bring the panel
    // to N gauges; a panel holds at most 256" (or pixels, or memory) when it
    // crosses a limit. `what` names the line ("line 12: gauge03 'x'").
    void add_gauge(const std::string& file, const std::string& what, const ModuleCost& cost);
    // Adds a picture the panel draws on (a window's background, the screen).
    void add_picture(const std::string& file, const std::string& what, uint64_t pixels);

    size_t gauges() const { return gauges_; }
    uint64_t pixels() const { return pixels_; }
    uint64_t memory() const { return memory_; }

  private:
    void check_pixels(const std::string& file, const std::string& what) const;

    size_t gauges_ = 0;
    uint64_t pixels_ = 0, memory_ = 0;
};

}  // namespace gaugehost
