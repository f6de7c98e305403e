// The host heap in emulated memory: blocks for the host's own records and
// tables (the service table, a click's point), zeroed, 16-byte aligned and
// never freed. Blocks of one protection share 64 KiB chunks; a block over
// half a chunk gets pages of its own. The heap takes its pages, in order,
// from [kHeapBase, kHeapLimit) (host/cpu/emulator.h draws the address space).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gaugehost {

class GuestHeap {
  public:
    // Maps [address, address + size) with a protection (kProt* bits); the
    // emulator's map_region, which zeroes new pages.
    using MapPages = std::function<void(uint32_t address, uint32_t size, uint32_t protection)>;
    // label (the module's file name) starts every error message.
    GuestHeap(const std::string& label, uint32_t base, uint32_t limit, MapPages map_pages);

    uint32_t allocate(uint32_t size, uint32_t protection);

  private:
    struct Arena {
        uint32_t next = 0;
        uint32_t end = 0;
    };
    uint32_t map_heap(uint64_t bytes, uint32_t size, uint32_t protection);

    const std::string& label_;
    uint32_t next_;
    uint32_t limit_;
    MapPages map_pages_;
    Arena arenas_[8];  // by protection
};

}  // namespace gaugehost
