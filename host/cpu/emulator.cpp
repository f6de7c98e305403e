#include "host/cpu/emulator.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/cpu/x87.h"
#include "host/error.h"

namespace gaugehost {
namespace {

// The address space Unicorn reserves for translated code at the first use
// of an engine (measured: it fails below about 1.05 GiB of total space).
constexpr size_t kTranslationBufferSize = size_t{1} << 30;
// Where the host's own regions start; map() leaves everything above to them.
constexpr uint64_t kHostAreaStart = 0x80000000;
// The first 64 KiB stay unmapped, as on Windows, so null pointers fault.
constexpr uint32_t kNullArea = 0x10000;
// How far below the stack a fault still reads as a stack overflow.
constexpr uint32_t kStackOverflowReach = 0x10000;

// A Windows thread starts its x87 unit like this: 53-bit precision, round to
// nearest, all exceptions masked, stack empty. Unicorn starts with control
// word 0 (24-bit precision, exceptions unmasked) and every register valid.
constexpr uint16_t kInitialControlWord = 0x027F;
constexpr uint16_t kEmptyTagWord = 0xFFFF;
constexpr uint32_t kInitialMxcsr = 0x1F80;
constexpr uint32_t kInitialEflags = 0x202;  // IF and the reserved bit; DF clear as stdcall requires

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The processor time this thread has used: what a routine call's time limit
// counts, so a gauge is charged for its own work and not for the time other
// threads (other gauges, other tests) held the processor.
std::chrono::nanoseconds thread_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// What a bad address most likely means, as a suffix for the message.
std::string region_hint(uint64_t address) {
    if (address < kNullArea) return ": null pointer";
    if (address >= kStackBase - kStackOverflowReach && address < kStackBase) {
        return ": stack overflow";
    }
    return "";
}

}  // namespace

// The Unicorn callbacks. They run inside uc_emu_start, so nothing may throw
// through them: failures are recorded in the innermost call frame and the
// guest is stopped.
struct EmulatorHooks {
    // Every block the guest enters, on its way in: before any of it runs.
    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
        auto* self = static_cast<Emulator*>(user);
        const auto at = static_cast<uint32_t>(address);
        Emulator::Block& block = self->blocks_[Emulator::block_slot(at)];
        if (block.address != at || block.size != size ||
            block.generation != self->block_generation_) {
            if (!self->learn_block(block, at, size)) return;
        }
        self->used_ += block.instructions;
        if (self->used_ > self->budget_) {
            self->frames_.back().budget_exceeded = true;
            uc_emu_stop(uc);
            return;
        }
        if (self->used_ >= self->next_clock_check_) {
            self->next_clock_check_ = self->used_ + kClockCheckInterval;
            if (self->past_deadline()) {
                self->frames_.back().out_of_time = true;
                uc_emu_stop(uc);
                return;
            }
        }
        self->current_block_ = at;
        self->current_block_size_ = size;
        self->last_instruction_ = at + block.last_instruction;
        if (block.writable) self->mark_code_run(at, size);
    }

    // Guest writes into writable, executable regions (the only hook on
    // writes, so ordinary data pays nothing for it).
    static void on_code_page_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                                   void* user) {
        auto* self = static_cast<Emulator*>(user);
        const auto at = static_cast<uint32_t>(address);
        if (size <= 0 || !self->rewrites_code_run(at, static_cast<uint32_t>(size))) return;
        // The write lands all the same: what was decoded of it is stale.
        self->forget_blocks();
        self->stop_with(FaultKind::kCodeRewrite,
                        format("writes into its own code at 0x%08X (instruction at 0x%08X), code "
                               "that has already run; a gauge's code must not change once it runs",
                               at, self->read_register(UC_X86_REG_EIP)));
    }

    static void on_trap(uc_engine*, uint64_t address, uint32_t, void* user) {
        static_cast<Emulator*>(user)->dispatch_trap(static_cast<uint32_t>(address));
    }

    static bool on_invalid_memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                                  void* user) {
        auto* self = static_cast<Emulator*>(user);
        try {
            const auto where = static_cast<uint32_t>(address);
            const uint32_t eip =
                self->faulting_instruction(self->read_register(UC_X86_REG_EIP), where);
            const std::string hint = region_hint(address);
            std::string what;
            FaultKind fault = FaultKind::kNone;
            switch (type) {
                case UC_MEM_READ_UNMAPPED:
                    fault = FaultKind::kUnmappedRead;
                    what = format("read of unmapped memory at 0x%08X (instruction at 0x%08X)%s",
                                  where, eip, hint.c_str());
                    break;
                case UC_MEM_WRITE_UNMAPPED:
                    fault = FaultKind::kUnmappedWrite;
                    what = format("write to unmapped memory at 0x%08X (instruction at 0x%08X)%s",
                                  where, eip, hint.c_str());
                    break;
                case UC_MEM_FETCH_UNMAPPED:
                    fault = FaultKind::kUnmappedFetch;
                    what = format("execution reached unmapped memory at 0x%08X%s", where,
                                  hint.c_str());
                    break;
                case UC_MEM_WRITE_PROT:
                    fault = FaultKind::kReadOnlyWrite;
                    what = format("write to read-only memory at 0x%08X (instruction at 0x%08X)",
                                  where, eip);
                    break;
                case UC_MEM_READ_PROT:
                    fault = FaultKind::kUnreadableRead;
                    what = format("read of unreadable memory at 0x%08X (instruction at 0x%08X)",
                                  where, eip);
                    break;
                case UC_MEM_FETCH_PROT:
                    fault = FaultKind::kNonExecutableFetch;
                    what = format("execution reached non-executable memory at 0x%08X", where);
                    break;
                default:  // Unicorn reports no other invalid access; counted as a read
                    fault = FaultKind::kUnmappedRead;
                    what =
                        format("invalid memory access (kind %d) at 0x%08X (instruction at 0x%08X)",
                               static_cast<int>(type), where, eip);
                    break;
            }
            self->frames_.back().fault = fault;
            self->frames_.back().failure = std::move(what);
        } catch (...) {
            self->frames_.back().exception = std::current_exception();
        }
        return false;  // stops the guest with the matching UC_ERR_*
    }

    static void on_interrupt(uc_engine* uc, uint32_t number, void* user) {
        auto* self = static_cast<Emulator*>(user);
        try {
            // Faults leave EIP on the faulting instruction, software
            // interrupts after it.
            const uint32_t eip = self->read_register(UC_X86_REG_EIP);
            std::string what;
            switch (number) {
                case 0:
                    what = format("division error (divisor zero or quotient too large) at 0x%08X",
                                  eip);
                    break;
                case 1:
                    what = format("debug trap (single step or int1) at 0x%08X", eip);
                    break;
                case 3:
                    what = format("breakpoint (int3) at 0x%08X", eip - 1);
                    break;
                case 4:
                    what = format("overflow trap (into) at 0x%08X", eip - 1);
                    break;
                case 5:
                    what = format("bound range exceeded (bound) at 0x%08X", eip);
                    break;
                case 6:
                    what = format("invalid instruction at 0x%08X", eip);
                    break;
                case 13:
                    what = format("general protection fault at 0x%08X", eip);
                    break;
                case 16:
                    what = format("x87 floating-point exception at 0x%08X", eip);
                    break;
                default: {
                    uint8_t before[2] = {};
                    if (uc_mem_read(uc, eip - 2, before, 2) == UC_ERR_OK && before[0] == 0xCD &&
                        before[1] == number) {
                        what = format("software interrupt (int 0x%02X) at 0x%08X", number, eip - 2);
                    } else {
                        what = format("processor exception %u at 0x%08X", number, eip);
                    }
                    break;
                }
            }
            self->stop_with(FaultKind::kProcessorException, std::move(what));
        } catch (...) {
            self->frames_.back().exception = std::current_exception();
            uc_emu_stop(uc);
        }
    }

    static bool on_invalid_instruction(uc_engine* uc, void* user) {
        auto* self = static_cast<Emulator*>(user);
        try {
            const uint32_t eip = self->read_register(UC_X86_REG_EIP);
            std::string bytes;
            for (uint32_t i = 0; i < 4; ++i) {
                uint8_t byte = 0;
                if (uc_mem_read(uc, eip + i, &byte, 1) != UC_ERR_OK) break;
                bytes += format(" %02X", byte);
            }
            self->frames_.back().fault = FaultKind::kInvalidInstruction;
            self->frames_.back().failure =
                format("invalid instruction at 0x%08X (bytes%s)", eip, bytes.c_str());
        } catch (...) {
            self->frames_.back().exception = std::current_exception();
        }
        return false;
    }
};

// ---- TrapContext

uint32_t TrapContext::arg(int index) const {
    if (index < 0 || index > 255) {
        fail(emulator_.label(), format("trap '%s' asked for argument %d", name_.c_str(), index),
             FaultKind::kTrap);
    }
    return emulator_.read_u32(esp_ + 4 + 4 * static_cast<uint32_t>(index));
}

void TrapContext::record_finish(int argument_count) {
    if (finished_) {
        fail(emulator_.label(), format("trap '%s' finished twice", name_.c_str()),
             FaultKind::kTrap);
    }
    if (argument_count < 0 || argument_count > 255) {
        fail(emulator_.label(),
             format("trap '%s' finished with %d arguments", name_.c_str(), argument_count),
             FaultKind::kTrap);
    }
    finished_ = true;
    argument_count_ = argument_count;
}

void TrapContext::finish(uint32_t eax, int argument_count) {
    record_finish(argument_count);
    eax_ = eax;
}

void TrapContext::finish_with_double(double value, int argument_count) {
    record_finish(argument_count);
    returns_double_ = true;
    st0_ = value;
}

// ---- Emulator: set-up

namespace {

// Unicorn asks for huge pages for its translation buffer, so the first
// block a new engine translates makes the kernel clear a whole 2 MiB page:
// a third of starting an engine, for a gauge whose code fills a few KiB.
// Without huge pages the buffer is cleared 4 KiB at a time, as it fills.
// The setting is the process's, and nothing else of the host wants huge
// pages; asked once.
void keep_translation_buffers_in_small_pages() {
    static const bool asked = [] {
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        return true;
    }();
    (void)asked;
}

}  // namespace

Emulator::Emulator(std::string label)
    : label_(std::move(label)),
      checker_(label_),
      heap_(label_, kHeapBase, kHeapLimit,
            [this](uint32_t address, uint32_t size, uint32_t protection) {
                map_region(address, size, protection);
            }) {
    // Unicorn reserves its translation buffer itself and, when it cannot,
    // prints a line of its own and ends the process. Asking for the same
    // address space first turns that into an error of ours.
    void* probe = mmap(nullptr, kTranslationBufferSize, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) {
        fail(label_,
             format("cannot start the x86 emulator: its translation buffer needs %llu MiB "
                    "of address space, which the process cannot get (%s; is ulimit -v set?)",
                    static_cast<unsigned long long>(kTranslationBufferSize >> 20),
                    std::strerror(errno)));
    }
    munmap(probe, kTranslationBufferSize);
    keep_translation_buffers_in_small_pages();
    const uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
    if (err != UC_ERR_OK) {
        uc_ = nullptr;
        fail(label_, std::string("cannot start the x86 emulator: ") + uc_strerror(err));
    }
    try {
        frames_.reserve(kMaxCallDepth);
        saved_contexts_.assign(kMaxCallDepth, nullptr);
        blocks_.resize(size_t{1} << kBlockSlotBits);
        map_region(kStackBase, kStackSize, kProtRead | kProtWrite);
        map_region(kTrapPage, kPageSize, kProtRead | kProtExec);
        // int3 everywhere: the trap hook runs before any of it executes.
        const std::vector<uint8_t> breakpoints(kPageSize, 0xCC);
        write(kTrapPage, breakpoints.data(), breakpoints.size());

        save_fresh_thread();

        // The block hook (see emulator.h) is the one hook on all code.
        uc_hook hook;
        const auto add = [&](int type, void* callback, uint64_t begin, uint64_t end) {
            const uc_err e = uc_hook_add(uc_, &hook, type, callback, this, begin, end);
            if (e != UC_ERR_OK)
                fail(label_, std::string("cannot hook the emulator: ") + uc_strerror(e));
        };
        add(UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmulatorHooks::on_block), 1, 0);
        add(UC_HOOK_CODE, reinterpret_cast<void*>(&EmulatorHooks::on_trap), kTrapPage,
            kTrapPage + kPageSize - 1);
        add(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&EmulatorHooks::on_invalid_memory), 1, 0);
        add(UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::on_interrupt), 1, 0);
        add(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&EmulatorHooks::on_invalid_instruction),
            1, 0);
    } catch (...) {
        uc_close(uc_);
        release_memory();
        throw;
    }
}

void Emulator::save_fresh_thread() {
    const uint32_t zero = 0;
    const uint16_t control = kInitialControlWord, status = 0, tags = kEmptyTagWord;
    const uint32_t mxcsr = kInitialMxcsr, eflags = kInitialEflags;
    const Extended empty{};
    int ids[] = {UC_X86_REG_EAX,    UC_X86_REG_EBX,  UC_X86_REG_ECX,  UC_X86_REG_EDX,
                 UC_X86_REG_ESI,    UC_X86_REG_EDI,  UC_X86_REG_EBP,  UC_X86_REG_ESP,
                 UC_X86_REG_EFLAGS, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG,
                 UC_X86_REG_MXCSR,  UC_X86_REG_FP0,  UC_X86_REG_FP1,  UC_X86_REG_FP2,
                 UC_X86_REG_FP3,    UC_X86_REG_FP4,  UC_X86_REG_FP5,  UC_X86_REG_FP6,
                 UC_X86_REG_FP7};
    // Stale x87 registers are cleared too, so a guest that reads past the
    // empty stack sees the same values on every call.
    const void* values[] = {&zero,        &zero,        &zero,        &zero,        &zero,
                            &zero,        &zero,        &kStackTop,   &eflags,      &control,
                            &status,      &tags,        &mxcsr,       empty.data(), empty.data(),
                            empty.data(), empty.data(), empty.data(), empty.data(), empty.data(),
                            empty.data()};
    static_assert(std::size(ids) == std::size(values));
    uc_reg_write_batch(uc_, ids, const_cast<void* const*>(values),
                       static_cast<int>(std::size(ids)));
    if (uc_context_alloc(uc_, &fresh_thread_) != UC_ERR_OK) {
        fail(label_, "cannot allocate an emulator context");
    }
    uc_context_save(uc_, fresh_thread_);
}

namespace {

// Engines abandoned after an abort (see execute()), kept for the life of the
// process: never run or closed again, and not lost either.
struct Abandoned {
    uc_engine* uc;
    std::vector<uc_context*> contexts;
};
std::vector<Abandoned>& abandoned_engines() {
    static std::vector<Abandoned> engines;
    return engines;
}
std::mutex abandoned_lock;

}  // namespace

Emulator::~Emulator() {
    // A broken engine is left as it is (see execute()), its memory with it.
    if (broken_) {
        std::lock_guard<std::mutex> hold(abandoned_lock);
        abandoned_engines().push_back({uc_, saved_contexts_});
        abandoned_engines().back().contexts.push_back(fresh_thread_);
        return;
    }
    for (uc_context* context : saved_contexts_) {
        if (context) uc_context_free(context);
    }
    if (fresh_thread_) uc_context_free(fresh_thread_);
    uc_close(uc_);
    release_memory();
}

void Emulator::release_memory() {
    for (const auto& [start, region] : regions_) munmap(region.host, region.end - start);
    regions_.clear();
    last_region_ = nullptr;
}

void Emulator::set_instruction_budget(uint64_t per_routine_call) {
    if (per_routine_call == 0) fail(label_, "instruction budget must be at least 1");
    budget_ = per_routine_call;
}

void Emulator::set_time_limit(std::chrono::microseconds per_routine_call) {
    if (per_routine_call.count() <= 0) fail(label_, "routine time limit must be positive");
    time_limit_ = per_routine_call;
}

void Emulator::charge(uint64_t units, const char* what) {
    if (frames_.empty()) return;
    used_ += units;
    if (used_ > budget_) {
        fail(label_,
             format("the routine call used up its budget of %llu units (guest instructions, "
                    "host calls and drawing) on %s",
                    static_cast<unsigned long long>(budget_), what),
             FaultKind::kBudget);
    }
    if (used_ >= next_clock_check_) {
        next_clock_check_ = used_ + kClockCheckInterval;
        check_clock(what);
    }
}

bool Emulator::past_deadline() {
    const std::chrono::nanoseconds now = thread_time();
    if (!deadline_known_) {
        // Processor time since the start is at most the time that passed.
        const auto passed = std::chrono::steady_clock::now() - started_;
        deadline_ =
            now - std::chrono::duration_cast<std::chrono::nanoseconds>(passed) + time_limit_;
        deadline_known_ = true;
    }
    return now >= deadline_;
}

void Emulator::check_clock(const char* what) {
    if (frames_.empty() || !past_deadline()) return;
    fail(label_,
         format("the routine call ran out of time: over %g s of host time, on %s",
                static_cast<double>(time_limit_.count()) / 1e6, what),
         FaultKind::kTimeLimit);
}

void Emulator::flush_translations() {
    uc_ctl_flush_tlb(uc_);  // UC_CTL_TB_FLUSH: drops every translated block
    code_pages_.clear();
    forget_blocks();
    new_code_since_flush_ = 0;
}

// ---- Emulator: memory

void Emulator::map(uint32_t address, uint32_t size, uint32_t protection) {
    const uint64_t end = uint64_t{address} + size;
    if (address < kNullArea || end > kHostAreaStart) {
        fail(label_, format("cannot map 0x%08X-0x%08llX: modules must lie within "
                            "0x%08X-0x%08llX (the host owns the rest)",
                            address, static_cast<unsigned long long>(end), kNullArea,
                            static_cast<unsigned long long>(kHostAreaStart)));
    }
    map_region(address, size, protection);
}

void Emulator::map_region(uint32_t address, uint32_t size, uint32_t protection) {
    const uint64_t end = uint64_t{address} + size;
    if (address % kPageSize != 0 || size % kPageSize != 0 || size == 0) {
        fail(label_, format("cannot map 0x%08X (+0x%X bytes): address and size must be "
                            "non-zero multiples of 4 KiB",
                            address, size));
    }
    if (protection & ~uint32_t{kProtRead | kProtWrite | kProtExec}) {
        fail(label_, format("cannot map 0x%08X: bad protection 0x%X", address, protection));
    }
    auto next = regions_.lower_bound(address);
    const bool overlaps_next = next != regions_.end() && next->first < end;
    const bool overlaps_previous =
        next != regions_.begin() && std::prev(next)->second.end > address;
    if (overlaps_next || overlaps_previous) {
        const auto& other = overlaps_next ? *next : *std::prev(next);
        fail(label_, format("cannot map 0x%08X-0x%08llX: overlaps the mapping at 0x%08X-0x%08llX",
                            address, static_cast<unsigned long long>(end), other.first,
                            static_cast<unsigned long long>(other.second.end)));
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        fail(label_, format("cannot map 0x%08X (+0x%X bytes): no memory for it (%s)", address, size,
                            std::strerror(errno)));
    }
    const uc_err err = uc_mem_map_ptr(uc_, address, size, protection, memory);
    if (err != UC_ERR_OK) {
        munmap(memory, size);
        fail(label_,
             format("cannot map 0x%08X (+0x%X bytes): %s", address, size, uc_strerror(err)));
    }
    regions_.emplace(address, Region{end, protection, static_cast<uint8_t*>(memory)});
    if ((protection & kProtWrite) && (protection & kProtExec)) {
        uc_hook hook;
        const uc_err e = uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE,
                                     reinterpret_cast<void*>(&EmulatorHooks::on_code_page_write),
                                     this, uint64_t{address}, end - 1);
        if (e != UC_ERR_OK) {
            fail(label_, format("cannot watch writes to 0x%08X (+0x%X bytes): %s", address, size,
                                uc_strerror(e)));
        }
    }
}

bool Emulator::find_unmapped(uint32_t address, size_t size, uint32_t* first_unmapped) const {
    uint64_t at = address;
    // No more than the address space: a larger size runs off its top.
    const uint64_t end = at + std::min<uint64_t>(size, uint64_t{1} << 32);
    while (at < end) {
        auto it = regions_.upper_bound(static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX)));
        if (at > UINT32_MAX || it == regions_.begin() || std::prev(it)->second.end <= at) {
            *first_unmapped = static_cast<uint32_t>(at);
            return true;
        }
        at = std::prev(it)->second.end;
    }
    return false;
}

bool Emulator::is_mapped(uint32_t address, uint32_t size) const {
    uint32_t unused;
    return !find_unmapped(address, size, &unused);
}

bool Emulator::touches(uint32_t address, size_t size, uint32_t protection) const {
    const uint64_t end = uint64_t{address} + size;
    auto it = regions_.upper_bound(address);
    if (it != regions_.begin()) --it;
    for (; it != regions_.end() && it->first < end; ++it) {
        if (it->second.end > address && (it->second.protection & protection)) return true;
    }
    return false;
}

void Emulator::check_mapped(uint32_t address, size_t size, const char* access) const {
    uint32_t first_unmapped;
    if (find_unmapped(address, size, &first_unmapped)) {
        fail(label_, format("host %s of %zu bytes at 0x%08X reaches unmapped memory at 0x%08X",
                            access, size, address, first_unmapped));
    }
}

Emulator::CodePage& Emulator::code_page(uint32_t page) {
    auto found = code_pages_.find(page);
    if (found != code_pages_.end()) return found->second;
    CodePage& entry = code_pages_[page];
    entry.page = page;
    entry.writable = touches(page * kPageSize, kPageSize, kProtWrite);
    return entry;
}

uint32_t Emulator::faulting_instruction(uint32_t eip, uint32_t fault_address) {
    const uint32_t start = current_block_;
    const uint32_t size = current_block_size_;
    if (eip - start >= size) return eip;  // not in the block entered last: as the engine has it
    int ids[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                 UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    BlockChecker::Registers registers{};
    void* values[8];
    for (int i = 0; i < 8; ++i) values[i] = &registers[i];
    uc_reg_read_batch(uc_, ids, values, 8);
    block_bytes_.resize(size);
    read(start, block_bytes_.data(), size);
    return start + checker_.faulting_instruction(block_bytes_.data(), size, start, eip - start,
                                                 fault_address, registers);
}

bool Emulator::learn_block(Block& block, uint32_t address, uint32_t size) {
    try {
        // The engine has just fetched the block, so it is mapped; an empty
        // one (it can only fault at once) is charged one instruction.
        BlockFacts facts;
        facts.instructions = 1;
        if (size > 0) {
            block_bytes_.resize(size);
            read(address, block_bytes_.data(), size);
            facts = checker_.check(block_bytes_.data(), size, address);
        }
        // Bytes decoded for the first time since the translations were last
        // dropped: the engine has just translated them.
        uint32_t fresh = 0;
        bool writable = false;
        CodePage* page = nullptr;
        for (uint64_t at = address; at < uint64_t{address} + size; ++at) {
            const auto number = static_cast<uint32_t>(at / kPageSize);
            if (!page || page->page != number) page = &code_page(number);
            writable = writable || page->writable;
            const auto bit = static_cast<uint32_t>(at % kPageSize);
            uint64_t& word = page->translated[bit / 64];
            const uint64_t mask = uint64_t{1} << (bit % 64);
            if (!(word & mask)) {
                word |= mask;
                ++fresh;
            }
        }
        new_code_ += fresh;
        new_code_since_flush_ += fresh;
        if (new_code_ > kMaxNewCodePerRoutine) {
            stop_with(FaultKind::kCodeLimit,
                      format("translated more than %u KiB of distinct code in one routine call "
                             "(reaching 0x%08X); no gauge runs that much",
                             kMaxNewCodePerRoutine / 1024, address));
            return false;
        }
        if (facts.privileged) {
            std::string shown;
            for (uint32_t i = 0; i < facts.privileged_length; ++i) {
                shown += format(" %02X", block_bytes_[facts.privileged_at + i]);
            }
            stop_with(FaultKind::kPrivilegedInstruction,
                      format("privileged instruction %s at 0x%08X (bytes%s), which faults in a "
                             "user-mode gauge",
                             facts.privileged, address + facts.privileged_at, shown.c_str()));
            return false;  // not kept: the next run of it is refused again
        }
        block = Block{address, size, block_generation_, facts.instructions, facts.last_instruction,
                      writable};
        return true;
    } catch (...) {
        frames_.back().exception = std::current_exception();
        uc_emu_stop(uc_);
        return false;
    }
}

void Emulator::mark_code_run(uint32_t address, uint32_t size) {
    CodePage* page = nullptr;
    for (uint64_t at = address; at < uint64_t{address} + size; ++at) {
        const auto number = static_cast<uint32_t>(at / kPageSize);
        if (!page || page->page != number) page = &code_page(number);
        const auto bit = static_cast<uint32_t>(at % kPageSize);
        page->ran[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

bool Emulator::rewrites_code_run(uint32_t address, uint32_t size) {
    for (uint64_t at = address; at < uint64_t{address} + size; ++at) {
        const auto found = code_pages_.find(static_cast<uint32_t>(at / kPageSize));
        if (found == code_pages_.end()) continue;
        const auto bit = static_cast<uint32_t>(at % kPageSize);
        if (found->second.ran[bit / 64] >> (bit % 64) & 1) return true;
    }
    return false;
}

void Emulator::check_guest_stack(uint32_t esp, uint32_t low, uint64_t high) const {
    uint64_t at = low;
    while (at < high) {
        auto it = regions_.upper_bound(static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX)));
        if (at > UINT32_MAX || it == regions_.begin() || std::prev(it)->second.end <= at) {
            fail(label_,
                 format("stack pointer 0x%08X lies in unmapped memory%s: the host cannot put a "
                        "nested call's frame at 0x%08X",
                        esp, region_hint(at).c_str(), low),
                 FaultKind::kUnmappedWrite);
        }
        const Region& region = std::prev(it)->second;
        if (!(region.protection & kProtWrite)) {
            fail(label_,
                 format("stack pointer 0x%08X lies in read-only memory: the host would write a "
                        "nested call's frame at 0x%08X",
                        esp, low),
                 FaultKind::kReadOnlyWrite);
        }
        at = region.end;
    }
}

template <class Copy>
void Emulator::for_each_part(uint32_t address, size_t size, Copy copy) const {
    uint64_t at = address;
    const uint64_t end = at + size;
    while (at < end) {
        // Mapped (checked before): the region holding `at` starts at or below it.
        const auto region = std::prev(regions_.upper_bound(static_cast<uint32_t>(at)));
        const uint64_t part_end = std::min(end, region->second.end);
        copy(region->second.host + (at - region->first), static_cast<size_t>(at - address),
             static_cast<size_t>(part_end - at));
        at = part_end;
    }
}

const Emulator::Region* Emulator::region_holding(uint32_t address, size_t size,
                                                 uint32_t* start) const {
    auto holds = [&](const std::pair<const uint32_t, Region>& r) {
        return r.first <= address && address < r.second.end && size <= r.second.end - address;
    };
    if (!last_region_ || !holds(*last_region_)) {
        auto it = regions_.upper_bound(address);
        if (it == regions_.begin() || !holds(*std::prev(it))) return nullptr;
        last_region_ = &*std::prev(it);
    }
    *start = last_region_->first;
    return &last_region_->second;
}

void Emulator::write(uint32_t address, const void* data, size_t size) {
    if (size == 0) return;
    // Most host writes (a record's field, a value) lie in one region of
    // data: one look at the regions does.
    uint32_t start;
    const Region* region = region_holding(address, size, &start);
    if (region && !(region->protection & kProtExec)) {
        std::memcpy(region->host + (address - start), data, size);
        return;
    }
    check_mapped(address, size, "write");
    const auto* bytes = static_cast<const uint8_t*>(data);
    for_each_part(address, size, [&](uint8_t* host, size_t offset, size_t length) {
        std::memcpy(host, bytes + offset, length);
    });
    // The engine keeps translated code across writes it does not make
    // itself; new code must not run as the old.
    if (touches(address, size, kProtExec)) {
        uc_ctl_remove_cache(uc_, uint64_t{address}, uint64_t{address} + size);
        forget_blocks();
        for (uint64_t page = address / kPageSize;
             page <= (uint64_t{address} + size - 1) / kPageSize; ++page) {
            auto found = code_pages_.find(static_cast<uint32_t>(page));
            if (found != code_pages_.end()) {
                found->second.translated.fill(0);
                found->second.ran.fill(0);
            }
        }
    }
}

void Emulator::read(uint32_t address, void* out, size_t size) const {
    if (size == 0) return;
    uint32_t start;
    if (const Region* region = region_holding(address, size, &start)) {
        std::memcpy(out, region->host + (address - start), size);
        return;
    }
    check_mapped(address, size, "read");
    auto* bytes = static_cast<uint8_t*>(out);
    for_each_part(address, size, [&](const uint8_t* host, size_t offset, size_t length) {
        std::memcpy(bytes + offset, host, length);
    });
}

uint32_t Emulator::read_u32(uint32_t address) const {
    uint8_t bytes[4];
    read(address, bytes, 4);
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

int32_t Emulator::read_i32(uint32_t address) const {
    return static_cast<int32_t>(read_u32(address));
}

float Emulator::read_f32(uint32_t address) const { return std::bit_cast<float>(read_u32(address)); }

double Emulator::read_f64(uint32_t address) const {
    const uint64_t low = read_u32(address);
    const uint64_t high = read_u32(address + 4);
    return std::bit_cast<double>(low | (high << 32));
}

void Emulator::write_u32(uint32_t address, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    write(address, bytes, 4);
}

void Emulator::write_f64(uint32_t address, double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    write(address, bytes, 8);
}

std::string Emulator::read_string(uint32_t address, size_t max_length) const {
    std::string text;
    uint64_t at = address;
    while (text.size() < max_length) {
        uint32_t first_unmapped;
        if (at > UINT32_MAX || find_unmapped(static_cast<uint32_t>(at), 1, &first_unmapped)) {
            fail(label_, format("string at 0x%08X runs into unmapped memory at 0x%08llX", address,
                                static_cast<unsigned long long>(at)));
        }
        // A page at a time: the next page may be unmapped.
        const uint64_t page_end = (at / kPageSize + 1) * kPageSize;
        const size_t chunk =
            static_cast<size_t>(std::min<uint64_t>(page_end - at, max_length - text.size()));
        char buffer[kPageSize];
        read(static_cast<uint32_t>(at), buffer, chunk);
        if (const void* nul = std::memchr(buffer, 0, chunk)) {
            text.append(buffer, static_cast<const char*>(nul) - buffer);
            return text;
        }
        text.append(buffer, chunk);
        at += chunk;
    }
    fail(label_,
         format("string at 0x%08X is not terminated within %zu bytes", address, max_length));
}

uint32_t Emulator::allocate(uint32_t size, uint32_t protection) {
    return heap_.allocate(size, protection);
}

// ---- Emulator: traps

uint32_t Emulator::add_trap(std::string name, TrapHandler handler) {
    if (!handler) fail(label_, "trap '" + name + "' has no handler");
    const uint64_t address = uint64_t{kTrapPage} + kTrapStride * (traps_.size() + 1);
    if (address + kTrapStride > uint64_t{kTrapPage} + kPageSize) {
        fail(label_,
             format("trap page is full (%zu traps); cannot add '%s'", traps_.size(), name.c_str()));
    }
    traps_.push_back(Trap{std::move(name), std::move(handler)});
    return static_cast<uint32_t>(address);
}

void Emulator::stop_with(FaultKind fault, std::string failure) {
    frames_.back().fault = fault;
    frames_.back().failure = std::move(failure);
    uc_emu_stop(uc_);
}

void Emulator::dispatch_trap(uint32_t address) {
    const size_t level = frames_.size() - 1;  // a nested call() pushes and pops above it
    try {
        const uint32_t offset = address - kTrapPage;
        // Offset 0 is the return sentinel, where uc_emu_start stops by itself.
        if (offset == 0) return;
        if (offset % kTrapStride != 0 || offset / kTrapStride > traps_.size()) {
            stop_with(
                FaultKind::kTrap,
                format("call into the trap page at 0x%08X, where no trap is installed", address));
            return;
        }
        const Trap& trap = traps_[offset / kTrapStride - 1];
        charge(kTrapCost, "host calls");
        const uint32_t esp = read_register(UC_X86_REG_ESP);
        TrapContext context(*this, trap.name, esp, read_u32(esp));
        trap.handler(context);
        if (!context.finished_) {
            stop_with(FaultKind::kTrap,
                      format("trap '%s' returned without finishing the call (host bug)",
                             trap.name.c_str()));
            return;
        }
        if (context.returns_double_) push_st0(uc_, context.st0_);
        const uint32_t new_esp = esp + 4 + 4 * static_cast<uint32_t>(context.argument_count_);
        int ids[] = {UC_X86_REG_EAX, UC_X86_REG_ESP, UC_X86_REG_EIP};
        const void* values[] = {&context.eax_, &new_esp, &context.return_address_};
        uc_reg_write_batch(uc_, ids, const_cast<void* const*>(values), 3);
    } catch (...) {
        frames_[level].exception = std::current_exception();
        uc_emu_stop(uc_);
    }
}

// ---- Emulator: calls

uint32_t Emulator::read_register(int id) const {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

CallResult Emulator::call(uint32_t address, std::span<const uint32_t> args) {
    if (broken_) {
        fail(label_,
             format("the emulator gave up on this gauge's code earlier; the call to "
                    "0x%08X is not run",
                    address),
             FaultKind::kEmulatorFailure);
    }
    if (frames_.empty()) {
        used_ = 0;
        new_code_ = 0;
        ++routine_serial_;
        // Between routine calls nothing translated is in use, so dropping
        // the translations here is safe (the engine's own flush, when its
        // buffer fills mid-run, is not).
        if (new_code_since_flush_ > kTranslationFlushThreshold) flush_translations();
        next_clock_check_ = kClockCheckInterval;
        // The thread's processor time costs a system call, which most
        // routine calls, done before the first look at the clock, never pay.
        started_ = std::chrono::steady_clock::now();
        deadline_known_ = false;
        return run(address, args, kStackTop);
    }

    // Called from a trap handler: the outer guest call is frozen mid-`call`
    // and resumes after this returns, so keep its registers and put the new
    // frame below its stack.
    const size_t level = frames_.size();
    if (level >= static_cast<size_t>(kMaxCallDepth)) {
        fail(label_,
             format("call to 0x%08X nests %zu calls deep; the limit is %d", address, level + 1,
                    kMaxCallDepth),
             FaultKind::kNesting);
    }
    charge(kNestedCallCost, "nested calls");
    uc_context*& saved = saved_contexts_[level];
    if (!saved && uc_context_alloc(uc_, &saved) != UC_ERR_OK) {
        fail(label_, "cannot allocate an emulator context");
    }
    uc_context_save(uc_, saved);
    struct Restore {
        uc_engine* uc;
        uc_context* saved;
        ~Restore() { uc_context_restore(uc, saved); }
    } restore{uc_, saved};
    return run(address, args, read_register(UC_X86_REG_ESP));
}

CallResult Emulator::run(uint32_t address, std::span<const uint32_t> args, uint32_t stack_start) {
    const StackLayout stack = reset(address, args, stack_start);
    const CallFrame done = execute(address);
    diagnose(address, stack, done);
    return read_result();
}

Emulator::StackLayout Emulator::reset(uint32_t address, std::span<const uint32_t> args,
                                      uint32_t stack_start) {
    if (args.size() > 64)
        fail(label_, format("call to 0x%08X with %zu arguments", address, args.size()));
    StackLayout stack;
    stack.argument_bytes = 4 * static_cast<uint32_t>(args.size());
    // Arguments 16-byte aligned, as compilers like it; the return address below them.
    const uint32_t args_at = (stack_start - stack.argument_bytes) & ~uint32_t{15};
    stack.entry_esp = args_at - 4;
    stack.expected_esp = args_at + stack.argument_bytes;

    // No allocation per call: at most 64 arguments and the return address.
    std::array<uint32_t, 65> frame_words;
    frame_words[0] = kReturnSentinel;
    std::copy(args.begin(), args.end(), frame_words.begin() + 1);
    // A nested call's stack is wherever the guest left ESP; the host writes
    // there for the guest, so only where the guest itself could.
    if (stack_start != kStackTop) {
        check_guest_stack(stack_start, stack.entry_esp,
                          uint64_t{stack.entry_esp} + 4 * (args.size() + 1));
    }
    write(stack.entry_esp, frame_words.data(), 4 * (args.size() + 1));

    // One copy of the whole register file (a single register write costs
    // as much as copying a few hundred bytes), then the stack pointer.
    uc_context_restore(uc_, fresh_thread_);
    uc_reg_write(uc_, UC_X86_REG_ESP, &stack.entry_esp);
    return stack;
}

namespace {

// Where an abort inside the engine lands: the outermost guest call running
// on this thread, if any.
thread_local sigjmp_buf* engine_abort_landing = nullptr;

void on_abort(int signal_number) {
    if (engine_abort_landing) siglongjmp(*engine_abort_landing, 1);
    // Not inside the engine: abort as it would have.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void catch_engine_aborts() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_abort;
        sigemptyset(&action.sa_mask);
        // Not blocked while it runs, so the jump out of it leaves the
        // thread's signal mask as it was, and sigsetjmp need not save it
        // (a system call on every routine call).
        action.sa_flags = SA_NODEFER;
        sigaction(SIGABRT, &action, nullptr);
        return true;
    }();
    (void)installed;
}

}  // namespace

// Unicorn aborts the process on some guest code it fails to translate (a far
// call through a register, FF /3 with a register operand, is one in 2.0.1):
// a module must not take the host down with it, so the outermost call of a
// thread catches the abort and jumps back here, past whatever the engine and
// the host's trap handlers were doing. Their frames are abandoned, so the
// engine is never touched again (not even closed: its state is unknown) and
// every later call of this emulator is refused.
Emulator::CallFrame Emulator::execute(uint32_t address) {
    CallFrame frame;
    frames_.push_back(std::move(frame));
    uc_err err = UC_ERR_OK;
    if (frames_.size() == 1) {
        catch_engine_aborts();
        sigjmp_buf landing;
        if (sigsetjmp(landing, 0) != 0) {
            engine_abort_landing = nullptr;
            broken_ = true;
            frames_.clear();
            CallFrame failed;
            failed.fault = FaultKind::kEmulatorFailure;
            failed.failure = format(
                "the emulator gave up on the code after the instruction at 0x%08X (it aborted "
                "translating it; a far call or jump through a register does that); the gauge "
                "is not run again",
                last_instruction_);
            return failed;
        }
        engine_abort_landing = &landing;
        err = uc_emu_start(uc_, address, kReturnSentinel, 0, 0);
        engine_abort_landing = nullptr;
    } else {
        err = uc_emu_start(uc_, address, kReturnSentinel, 0, 0);
    }
    CallFrame done = std::move(frames_.back());
    frames_.pop_back();
    done.engine_error = static_cast<int>(err);
    return done;
}

void Emulator::diagnose(uint32_t address, const StackLayout& stack, const CallFrame& done) const {
    if (done.exception) std::rethrow_exception(done.exception);
    if (!done.failure.empty()) fail(label_, done.failure, done.fault);
    const uint32_t eip = read_register(UC_X86_REG_EIP);
    if (done.engine_error != UC_ERR_OK) {
        fail(label_,
             format("function at 0x%08X stopped at 0x%08X: %s", address, eip,
                    uc_strerror(static_cast<uc_err>(done.engine_error))),
             FaultKind::kNoReturn);
    }
    if (done.out_of_time) {
        fail(label_,
             format("function at 0x%08X did not return within the routine call's time "
                    "limit; it ran out of time: over %g s of host time (guest instructions, host "
                    "calls and drawing; slow or runaway code?)",
                    address, static_cast<double>(time_limit_.count()) / 1e6),
             FaultKind::kTimeLimit);
    }
    if (done.budget_exceeded) {
        fail(label_,
             format("function at 0x%08X did not return within the routine call's budget of "
                    "%llu units (guest instructions, host calls and drawing; runaway code?)",
                    address, static_cast<unsigned long long>(budget_)),
             FaultKind::kBudget);
    }
    if (eip != kReturnSentinel) {
        uint8_t previous = 0;
        const bool halted =
            uc_mem_read(uc_, eip - 1, &previous, 1) == UC_ERR_OK && previous == 0xF4;
        if (halted) {
            fail(label_,
                 format("function at 0x%08X halted (hlt at 0x%08X) instead of returning", address,
                        eip - 1),
                 FaultKind::kNoReturn);
        }
        fail(label_, format("function at 0x%08X stopped at 0x%08X without returning", address, eip),
             FaultKind::kNoReturn);
    }
    const uint32_t esp = read_register(UC_X86_REG_ESP);
    if (esp != stack.expected_esp) {
        const int64_t popped = int64_t{esp} - int64_t{stack.entry_esp} - 4;
        fail(label_,
             format("function at 0x%08X popped %lld bytes of arguments, expected %u "
                    "(a stdcall callee pops its own arguments)",
                    address, static_cast<long long>(popped), stack.argument_bytes),
             FaultKind::kBadPop);
    }
}

CallResult Emulator::read_result() const {
    return CallResult{read_register(UC_X86_REG_EAX), read_st0(uc_)};
}

}  // namespace gaugehost
