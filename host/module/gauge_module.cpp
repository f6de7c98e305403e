#include "host/module/gauge_module.h"

#include <cstring>

#include "host/error.h"
#include "host/module/record_layout.h"

namespace gaugehost {

namespace {

constexpr uint32_t kOwnBase = 0x20000000;
constexpr uint32_t kOtherOwnBase = 0x30000000;
constexpr uint32_t kPage = 0x1000;

uint32_t page_up(uint32_t size) { return (size + kPage - 1) & ~(kPage - 1); }

uint32_t choose_base(const PeImage& image, uint32_t requested) {
    if (requested) return requested;
    return image.preferred_base == kOwnBase ? kOtherOwnBase : kOwnBase;
}

}  // namespace

GaugeModule::GaugeModule(const std::string& path, ModuleOptions options)
    : image_(load_pe_file(path)) {
    base_ = choose_base(image_, options.base);
    // Laid out page by page: most of a module is its resources, which the
    // file holds as they are mapped and which are written from it in place.
    const PagedImage paged = page_image(image_, base_);
    regions_ = paged.regions;
    // Applied once: four bytes a fixup would stay for the module's life (a
    // 63 MB module can carry 31 M of them).
    std::vector<uint32_t>().swap(image_.relocation_rvas);

    emulator_ = std::make_unique<Emulator>(image_.path);
    emulator_->set_instruction_budget(options.instruction_budget);
    emulator_->set_time_limit(options.time_limit);
    // Neighbouring sections with the same protection share one mapping: each
    // mapping costs the emulator a rebuild of its memory map.
    const auto protection_of = [](const MappedRegion& region) {
        return (region.read ? kProtRead : 0) | (region.write ? kProtWrite : 0) |
               (region.execute ? kProtExec : 0);
    };
    for (size_t i = 0; i < regions_.size();) {
        const uint32_t protection = protection_of(regions_[i]);
        const uint32_t start = regions_[i].rva;
        uint32_t end = start + page_up(regions_[i].size);
        size_t next = i + 1;
        while (next < regions_.size() && regions_[next].rva == end &&
               protection_of(regions_[next]) == protection) {
            end = regions_[next].rva + page_up(regions_[next].size);
            ++next;
        }
        emulator_->map(base_ + start, end - start, protection);
        // Mapped memory reads as zero already: runs of zero pages are not
        // written, so a large zero-filled section costs nothing until used.
        // A run of pages whose bytes lie together (in the file, or laid out)
        // is one write.
        const auto bytes = [&](uint32_t rva) { return paged.pages[rva / kPageSize]; };
        const auto zero_page = [&](uint32_t rva) {
            static constexpr uint8_t kZeros[kPageSize] = {};
            return std::memcmp(bytes(rva), kZeros, kPageSize) == 0;
        };
        for (uint32_t run = start; run < end;) {
            if (zero_page(run)) {
                run += kPageSize;
                continue;
            }
            uint32_t run_end = run + kPageSize;
            while (run_end < end && !zero_page(run_end) &&
                   bytes(run_end) == bytes(run_end - kPageSize) + kPageSize) {
                run_end += kPageSize;
            }
            emulator_->write(base_ + run, bytes(run), run_end - run);
            run = run_end;
        }
        i = next;
    }

    const PeExport* linkage = image_.find_export("Linkage");
    const PeExport* import_table = image_.find_export("ImportTable");
    if (!linkage) fail(path, "no export named Linkage: not a gauge module");
    if (!import_table) fail(path, "no export named ImportTable: not a gauge module");
    linkage_ = base_ + linkage->rva;
    import_table_ = base_ + import_table->rva;
    check_inside(linkage_, layout::kLinkageSize, "Linkage");
    check_writable(import_table_, layout::kImportTableSize, "ImportTable");

    if (image_.entry_rva) {
        check_inside(base_ + image_.entry_rva, 1, "entry routine");
        call_entry(1);
    }

    gauge_header_ = emulator_->read_u32(linkage_ + layout::kLinkageGaugeTable);
    if (!gauge_header_) fail(path, "Linkage.gauge_table lists no gauge header");
    check_inside(gauge_header_, layout::kHeaderSize, "GaugeHeader (Linkage.gauge_table[0])");
}

uint32_t GaugeModule::call_entry(uint32_t reason) {
    try {
        return emulator_->call(base_ + image_.entry_rva, {base_, reason, 0}).eax;
    } catch (const HostError& error) {
        // The emulator names the file and the fault; say which routine ran.
        throw error.with_context(" [in the entry routine, reason " + std::to_string(reason) + "]");
    }
}

bool GaugeModule::contains(uint32_t address, uint32_t size) const {
    uint64_t end = uint64_t(address) + size;
    return address >= base_ && end <= uint64_t(base_) + image_.size_of_image;
}

bool GaugeModule::writable(uint32_t address, uint32_t size) const {
    uint64_t start = address, end = uint64_t(address) + size;
    // Sections are contiguous in the image, so walk them in order.
    while (start < end) {
        const MappedRegion* holder = nullptr;
        for (const MappedRegion& region : regions_) {
            uint64_t lo = uint64_t(base_) + region.rva, hi = lo + page_up(region.size);
            if (start >= lo && start < hi) holder = &region;
        }
        if (!holder || !holder->write) return false;
        start = uint64_t(base_) + holder->rva + page_up(holder->size);
    }
    return true;
}

namespace {

// "what at 0x..." once: a record's own description may name its address already.
std::string with_address(const std::string& what, uint32_t address) {
    const std::string at = hex32(address);
    return what.find(at) != std::string::npos ? what : what + " at " + at;
}

}  // namespace

void GaugeModule::check_inside(uint32_t address, uint32_t size, const std::string& what) const {
    if (!contains(address, size)) {
        fail(path(), with_address(what, address) + " (" + std::to_string(size) +
                         " bytes) lies outside the module image " + hex32(base_) + ".." +
                         hex32(base_ + image_.size_of_image));
    }
}

void GaugeModule::check_writable(uint32_t address, uint32_t size, const std::string& what) const {
    check_inside(address, size, what);
    if (!writable(address, size)) {
        fail(path(), with_address(what, address) +
                         " lies in read-only memory, but the host must write into it");
    }
}

const DibBitmap& GaugeModule::bitmap(uint32_t id) const {
    auto found = bitmaps_.find(id);
    if (found == bitmaps_.end())
        found = bitmaps_.emplace(id, decode_bitmap(image_, id, layout::kBitmapLanguage)).first;
    return found->second;
}

}  // namespace gaugehost
