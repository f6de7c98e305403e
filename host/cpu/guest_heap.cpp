/*
 * Hands out guest addresses by moving a pointer forward. allocate rounds a request and serves it
 * from the arena of its protection, or goes to map_heap when the block is large or the arena has
 * run short. map_heap moves next_ over whole pages and fails at the limit.
 */
#include "host/cpu/guest_heap.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/error.h"

namespace gaugehost {
namespace {

constexpr uint32_t kChunk = 0x10000;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kAnyProtection = 7;  // read, write, execute

}  // namespace

// label is kept by reference, so that string must outlive the heap.
GuestHeap::GuestHeap(const std::string& label, uint32_t base, uint32_t limit, MapPages map_pages)
    : label_(label), next_(base), limit_(limit), map_pages_(std::move(map_pages)) {}

uint32_t GuestHeap::map_heap(uint64_t bytes, uint32_t size, uint32_t protection) {
    const uint64_t pages = (bytes + kPage - 1) / kPage * kPage;
    if (next_ + pages > limit_) {
        char what[128];
        std::snprintf(what, sizeof what,
                      "host heap exhausted: %u more bytes do not fit below 0x%08X", size, limit_);
        fail(label_, what);
    }
    const uint32_t start = next_;
    map_pages_(start, static_cast<uint32_t>(pages), protection);
    next_ = static_cast<uint32_t>(start + pages);
    return start;
}

uint32_t GuestHeap::allocate(uint32_t size, uint32_t protection) {
    // The protection indexes arenas_, so a value above 7 must stop here.
    if (protection & ~kAnyProtection) {
        char what[64];
        std::snprintf(what, sizeof what, "host heap: bad protection 0x%X", protection);
        fail(label_, what);
    }
    // Counted in 64 bits so that sizes near 4 GiB do not wrap; 0 takes 16 bytes, 20 takes 32.
    const uint64_t rounded = std::max<uint64_t>(16, (uint64_t{size} + 15) / 16 * 16);
    // Large blocks get pages of their own and leave the shared chunk as it is.
    if (rounded > kChunk / 2) return map_heap(rounded, size, protection);
    Arena& arena = arenas_[protection];
    // A new arena has next and end both 0, so its first block maps a chunk; later the tail of the
    // old chunk is given up.
    if (arena.end - arena.next < rounded) {
        arena.next = map_heap(kChunk, size, protection);
        arena.end = arena.next + kChunk;
    }
    const uint32_t block = arena.next;
    arena.next += static_cast<uint32_t>(rounded);
    return block;
}

}  // namespace gaugehost
