// A loaded gauge module: the PE file mapped into its own emulator at a base
// of our choosing, relocated, its entry routine run, its exports found.
// Everything the host knows about a gauge comes from here, from the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/cpu/emulator.h"
#include "host/error.h"
#include "host/pe/pe_image.h"

namespace gaugehost {

struct ModuleOptions {
    // 0 picks a base of our own, never the image's preferred one, so that
    // every load exercises the relocations as a crowded process would.
    uint32_t base = 0;
    uint64_t instruction_budget = kDefaultRoutineBudget;              // units per routine call
    std::chrono::microseconds time_limit = kDefaultRoutineTimeLimit;  // host time per routine call
};

class GaugeModule {
  public:
    // Loads `path`; throws HostError naming the file and the fault.
    explicit GaugeModule(const std::string& path, ModuleOptions options = {});
    GaugeModule(const GaugeModule&) = delete;
    GaugeModule& operator=(const GaugeModule&) = delete;

    const std::string& path() const { return image_.path; }
    const PeImage& image() const { return image_; }
    Emulator& emulator() { return *emulator_; }
    const Emulator& emulator() const { return *emulator_; }
    uint32_t base() const { return base_; }

    // Addresses of the two exported records and of the one gauge header.
    uint32_t linkage() const { return linkage_; }
    uint32_t import_table() const { return import_table_; }
    uint32_t gauge_header() const { return gauge_header_; }

    // The library entry routine's result for a reason code (1 attach,
    // 0 detach, 2 thread attach, 3 thread detach).
    uint32_t call_entry(uint32_t reason);

    // True when [address, address + size) lies inside the mapped image.
    bool contains(uint32_t address, uint32_t size) const;
    // True when the range lies inside writable sections of the image.
    bool writable(uint32_t address, uint32_t size) const;
    // Throws unless `what` (a record of `size` bytes) lies inside the image.
    void check_inside(uint32_t address, uint32_t size, const std::string& what) const;
    // Throws unless the range is writable module data: the records the host
    // fills must not be constants, as the real loader's protections go.
    void check_writable(uint32_t address, uint32_t size, const std::string& what) const;

    // Bitmap resource `id` (in the bitmaps' language, layout::kBitmapLanguage),
    // decoded once and kept.
    const DibBitmap& bitmap(uint32_t id) const;

  private:
    PeImage image_;
    std::unique_ptr<Emulator> emulator_;
    uint32_t base_ = 0;
    std::vector<MappedRegion> regions_;
    uint32_t linkage_ = 0, import_table_ = 0, gauge_header_ = 0;
    mutable std::map<uint32_t, DibBitmap> bitmaps_;
};

}  // namespace gaugehost
