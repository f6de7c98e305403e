// The x86-32 machine a gauge module runs on: one Unicorn engine, its memory,
// a stack, a host heap, and a trap page through which guest code calls the
// host. Host code calls guest functions with call(), which follows stdcall
// (arguments pushed last first, the callee pops them) and fails with a clear
// message on a bad memory access, a runaway loop or a wrong stack on return;
// the HostError it throws carries the kind of fault (host/error.h).
//
// Address space (4 KiB pages):
//
//   0x00000000 - 0x0000FFFF  never mapped, so null pointers fault
//   0x00010000 - 0x7FFFFFFF  map()'s to give: modules (the module loader
//                            picks their bases) and test code
//   0xE0000000 - 0xE00FFFFF  guest stack (1 MiB); the pages on either side
//                            stay unmapped, so an overflow faults at once
//   0xE1000000 - 0xEFFFFFFF  host heap: allocate() maps it a chunk at a time
//   0xFFF00000 - 0xFFF00FFF  trap page, read and execute only: offset 0 is
//                            the return address every call() pushes, traps
//                            follow at kTrapStride bytes each (511 traps)
//
// Everything the host owns lies above 0x80000000, where no Windows module
// base can be, so the loader is free to choose any base below it.
//
// The budget belongs to a routine call: one call from the host (no guest
// call in flight) and everything under it, the guest instructions of calls
// nested inside it, a cost for every trap and nested call, and whatever the
// host charges for its own work on the gauge's behalf (drawing by pixels).
// Work that multiplies through nesting or through traps cannot outlast it.
// Guest instructions are counted a block at a time (a block is what the
// engine translates as one, up to a jump): a block hook charges the block's
// instruction count, decoded once, as the block is entered. A block cut short
// by a fault or a trap is charged whole, so the count is a bound on what ran.
// Unicorn's own count argument would not do: it keeps one counter per engine,
// which a nested uc_emu_start resets, and it puts a check on every instruction.
//
// Decoding a block (host/cpu/block_check.h) is also where privileged
// instructions are refused, before any of the block runs, and where code run
// for the first time is counted. What was learnt is kept per block until the
// block's memory is written (by the host, or by the guest in writable code)
// or the translations are dropped; then the block is decoded again.
//
// Units are not time: an instruction such as fnsave costs one unit and
// several microseconds. So a routine call also has a time limit, host time
// (the processor time of the thread running it) from its start over
// everything nested under it, and a cap on the code it may run for the first
// time (translation, not execution, is what 31 million distinct instructions
// cost). The clock is read every kClockCheckInterval units, by the block hook
// or by charge() (traps, nested calls, drawing), not by Unicorn's timeout:
// its timer thread stops watching once any uc_emu_start returns, which every
// nested call does, and each call would start a thread of its own.
//
// Guest code that rewrites code that has already run (in a writable,
// executable section) is stopped with a fault of its own (kCodeRewrite): the
// engine would translate the block anew on every write, filling its
// translation buffer until its own flush crashes inside block chaining.
// Code written before it first runs (an unpacker, say) runs as written. A
// block counts as run from the moment it is entered, so a write into a later
// instruction of the block that is writing counts as a rewrite too.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/cpu/block_check.h"
#include "host/cpu/guest_heap.h"
#include "host/error.h"

struct uc_struct;
struct uc_context;

namespace gaugehost {

// Page protection bits, Unicorn's UC_PROT_* values. Plain constants rather
// than an enum, so `writable ? kProtWrite : 0` and `kProtRead | kProtWrite`
// stay uint32_t without casts.
using Protection = uint32_t;
inline constexpr Protection kProtRead = 1;
inline constexpr Protection kProtWrite = 2;
inline constexpr Protection kProtExec = 4;

inline constexpr uint32_t kPageSize = 0x1000;
inline constexpr uint32_t kStackBase = 0xE0000000;
inline constexpr uint32_t kStackSize = 0x00100000;
inline constexpr uint32_t kStackTop = kStackBase + kStackSize;
inline constexpr uint32_t kHeapBase = 0xE1000000;
inline constexpr uint32_t kHeapLimit = 0xF0000000;
inline constexpr uint32_t kTrapPage = 0xFFF00000;
inline constexpr uint32_t kReturnSentinel = kTrapPage;
inline constexpr uint32_t kTrapStride = 8;
// Budget units: one guest instruction is one unit, and the host's costs
// are set in the same coin, from what each takes on this machine (a trap
// with the host's bookkeeping about as long as 200 emulated instructions, a
// nested call with its register save as long as 400).
inline constexpr uint64_t kDefaultRoutineBudget = 40'000'000;
inline constexpr uint64_t kTrapCost = 200;
inline constexpr uint64_t kNestedCallCost = 400;
// Host time (the calling thread's processor time) one routine call may
// take, everything under it included. A host built under sanitizers (which
// defines GAUGE_HOST_SLOWDOWN) does its own part of every call several times
// slower, so its limit is as many times longer: a gauge that runs in a
// release build runs there too.
#ifdef GAUGE_HOST_SLOWDOWN
inline constexpr int kHostSlowdown = GAUGE_HOST_SLOWDOWN;
#else
inline constexpr int kHostSlowdown = 1;
#endif
inline constexpr std::chrono::microseconds kDefaultRoutineTimeLimit{500'000 * kHostSlowdown};
inline constexpr uint64_t kClockCheckInterval = 4096;  // units between two looks at the clock
// Bytes of code a routine call may run that the engine has not run (and so
// translated) before: every shipped gauge's code is under 5 KiB. Translated
// code takes about 18 bytes of host memory a guest byte; once this much new
// code has been run since the last flush, the translations are dropped
// between two routine calls, so the engine's memory stays bounded.
inline constexpr uint32_t kMaxNewCodePerRoutine = 32 * 1024;
inline constexpr uint64_t kTranslationFlushThreshold = 4 * 1024 * 1024;
// Host -> guest calls made from trap handlers, counting the outermost one.
inline constexpr int kMaxCallDepth = 16;

// What a guest function left behind: EAX, and ST0 (the x87 register at the
// top of the stack) as a double, for callbacks that return a floating-point
// value. st0 is a NaN when the x87 stack is empty on return.
struct CallResult {
    uint32_t eax;
    double st0;
};

class Emulator;

// What a trap handler sees: the guest has just executed `call <trap>`, so
// ESP points at the return address and the stdcall arguments lie above it.
// The handler does the host's work and then calls finish() exactly once.
class TrapContext {
  public:
    // Stdcall argument `index` (0 = first), read from [esp + 4 + 4*index].
    uint32_t arg(int index) const;
    uint32_t return_address() const { return return_address_; }
    // Returns to the caller with EAX = eax, popping the return address and
    // argument_count arguments as a stdcall callee does.
    void finish(uint32_t eax, int argument_count);
    // As finish(), and pushes `value` on the x87 stack as a function
    // returning a double does.
    void finish_with_double(double value, int argument_count);
    Emulator& emulator() { return emulator_; }
    const std::string& name() const { return name_; }

  private:
    friend class Emulator;
    TrapContext(Emulator& emulator, const std::string& name, uint32_t esp, uint32_t return_address)
        : emulator_(emulator), name_(name), esp_(esp), return_address_(return_address) {}
    void record_finish(int argument_count);

    Emulator& emulator_;
    const std::string& name_;
    uint32_t esp_;
    uint32_t return_address_;
    bool finished_ = false;
    uint32_t eax_ = 0;
    int argument_count_ = 0;
    bool returns_double_ = false;
    double st0_ = 0.0;
};

class Emulator {
  public:
    // label (the module's file name) starts every error message.
    explicit Emulator(std::string label);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    const std::string& label() const { return label_; }

    // Maps [address, address + size) with `protection` (kProt* bits).
    // Address and size are page-aligned; the range must be free.
    void map(uint32_t address, uint32_t size, uint32_t protection);

    // Host-side access bypasses page protection (the host writes records in
    // read-only-for-guest pages only if it must). Unmapped bytes are an error.
    void write(uint32_t address, const void* data, size_t size);
    void read(uint32_t address, void* out, size_t size) const;
    uint32_t read_u32(uint32_t address) const;
    int32_t read_i32(uint32_t address) const;
    double read_f64(uint32_t address) const;
    float read_f32(uint32_t address) const;
    void write_u32(uint32_t address, uint32_t value);
    void write_f64(uint32_t address, double value);
    // The NUL-terminated string at address; an error if no NUL lies within
    // max_length bytes or the string runs into unmapped memory.
    std::string read_string(uint32_t address, size_t max_length) const;
    bool is_mapped(uint32_t address, uint32_t size) const;

    // Host heap in emulated memory (host records, service tables): zeroed,
    // 16-byte aligned, never freed. Blocks of one protection share pages.
    uint32_t allocate(uint32_t size, uint32_t protection);

    using TrapHandler = std::function<void(TrapContext&)>;
    // An address in the trap page; a guest `call` to it runs handler. An
    // exception the handler throws stops the guest and leaves call() as is.
    uint32_t add_trap(std::string name, TrapHandler handler);

    // Calls the stdcall function at address with args and runs it until it
    // returns. Reentrant from a trap handler: the guest state of the outer
    // call is saved and restored around the inner one.
    CallResult call(uint32_t address, std::span<const uint32_t> args);
    // The same for a braced list of arguments, without a vector per call.
    CallResult call(uint32_t address, std::initializer_list<uint32_t> args) {
        return call(address, std::span<const uint32_t>(args.begin(), args.size()));
    }

    // Units each routine call may use, its nested calls, traps and host work
    // included (see the top of this file).
    void set_instruction_budget(uint64_t per_routine_call);
    uint64_t budget() const { return budget_; }
    // Host time each routine call may take, everything under it included.
    void set_time_limit(std::chrono::microseconds per_routine_call);
    std::chrono::microseconds time_limit() const { return time_limit_; }
    // Units the routine call in flight (or the last one) has used so far.
    uint64_t budget_used() const { return used_; }
    // Host work done for the routine call in flight, in budget units; throws
    // a HostError of kind kBudget, naming `what`, once the budget is spent.
    // Outside a routine call it counts nothing.
    void charge(uint64_t units, const char* what);
    // Incremented at the start of every routine call, so that the host can
    // keep counts per routine call.
    uint64_t routine_serial() const { return routine_serial_; }

  private:
    struct Region {
        uint64_t end;  // exclusive
        uint32_t protection;
        uint8_t* host;  // the region's memory, which the emulator runs on too
    };
    struct Trap {
        std::string name;
        TrapHandler handler;
    };
    // One guest call in flight; hooks report into the innermost.
    struct CallFrame {
        bool budget_exceeded = false;
        bool out_of_time = false;
        FaultKind fault = FaultKind::kNone;  // set with `failure`
        std::string failure;                 // set by a hook that stopped the guest
        std::exception_ptr exception;        // thrown by a trap handler
        int engine_error = 0;                // uc_emu_start's result
    };
    // Where call() put the stack, and where a callee must leave it.
    struct StackLayout {
        uint32_t entry_esp = 0;     // at the return address
        uint32_t expected_esp = 0;  // past the arguments, once popped
        uint32_t argument_bytes = 0;
    };

    friend struct EmulatorHooks;  // the Unicorn callbacks, in emulator.cpp

    // One guest call, in its four steps.
    CallResult run(uint32_t address, std::span<const uint32_t> args, uint32_t stack_start);
    // The arguments and the return sentinel on the stack; registers, the
    // x87 and the SSE unit as a new Windows thread has them.
    StackLayout reset(uint32_t address, std::span<const uint32_t> args, uint32_t stack_start);
    // Runs the guest from address until it returns to the sentinel or a hook stops it.
    CallFrame execute(uint32_t address);
    // Throws for every way the call can have gone wrong, the first one found.
    void diagnose(uint32_t address, const StackLayout& stack, const CallFrame& done) const;
    CallResult read_result() const;
    // Sets the engine's registers as a new thread has them and keeps them in fresh_thread_.
    void save_fresh_thread();

    void dispatch_trap(uint32_t address);
    // Throws a HostError of kind kTimeLimit, naming `what`, once the routine
    // call in flight is past its deadline.
    void check_clock(const char* what);
    // True once the routine call in flight is past its deadline.
    bool past_deadline();
    // Where a nested call's frame goes: below the guest's ESP, which must
    // lie in writable memory (the host writes there for the guest).
    void check_guest_stack(uint32_t esp, uint32_t low, uint64_t high) const;
    // Records [address, address + size) as code that has run, for the
    // rewrite check of writable, executable pages.
    void mark_code_run(uint32_t address, uint32_t size);
    // True if [address, address + size) lies partly in memory whose
    // protection holds any of the bits of `protection` (kProtWrite, kProtExec).
    bool touches(uint32_t address, size_t size, uint32_t protection) const;
    // True if a guest write of [address, address + size) would hit code that has run.
    bool rewrites_code_run(uint32_t address, uint32_t size);
    // Drops every translation and what the hooks learnt from it.
    void flush_translations();
    void stop_with(FaultKind fault, std::string failure);
    void map_region(uint32_t address, uint32_t size, uint32_t protection);
    // The region that holds the whole of [address, address + size), or null
    // when the range is not mapped or crosses into another region.
    const Region* region_holding(uint32_t address, size_t size, uint32_t* start) const;
    // The first byte of [address, address + size) that is not mapped, if any.
    bool find_unmapped(uint32_t address, size_t size, uint32_t* first_unmapped) const;
    void check_mapped(uint32_t address, size_t size, const char* access) const;
    // Calls copy(host, offset, length) for each region's part of a mapped
    // [address, address + size), in order; offset counts from `address`.
    template <class Copy>
    void for_each_part(uint32_t address, size_t size, Copy copy) const;
    // Frees the regions' memory and forgets them; after the engine is closed.
    void release_memory();
    uint32_t read_register(int id) const;

    // Bytes of code in one page: `translated` marks every byte of the blocks
    // decoded since the translations were last dropped (how new code is
    // counted); on writable pages `ran` marks every byte of the blocks entered.
    struct CodePage {
        uint32_t page = 0;
        bool writable = false;
        std::array<uint64_t, kPageSize / 64> translated{};
        std::array<uint64_t, kPageSize / 64> ran{};
    };
    CodePage& code_page(uint32_t page);
    // What the block hook learnt of one block, by its address and size.
    struct Block {
        uint32_t address = 0;
        uint32_t size = 0;
        uint32_t generation = 0;  // valid while it equals block_generation_
        uint32_t instructions = 0;
        uint32_t last_instruction = 0;  // offset
        bool writable = false;          // lies (partly) in a writable page
    };
    static constexpr uint32_t kBlockSlotBits = 11;
    static uint32_t block_slot(uint32_t address) {
        return (address * 0x9E3779B1u) >> (32 - kBlockSlotBits);
    }
    // Decodes the block at [address, address + size) the engine is about to
    // run, counts its new code and refuses its privileged instructions.
    // Returns false once it has stopped the guest; otherwise `block` holds it.
    bool learn_block(Block& block, uint32_t address, uint32_t size);
    // The instruction of the block entered last that made a faulting access
    // to fault_address, given the EIP the engine reports (see BlockChecker).
    uint32_t faulting_instruction(uint32_t eip, uint32_t fault_address);
    // Every block must be decoded again: its memory may have changed.
    void forget_blocks() { ++block_generation_; }

    std::string label_;
    uc_struct* uc_ = nullptr;
    // Set once the engine aborted inside a routine call (see execute()): it
    // is never run, nor closed, again.
    bool broken_ = false;
    // The last instruction of the latest block entered.
    uint32_t last_instruction_ = 0;
    uint32_t current_block_ = 0;  // the latest block entered, and its size
    uint32_t current_block_size_ = 0;
    std::unordered_map<uint32_t, CodePage> code_pages_;  // references stay valid
    std::vector<Block> blocks_;  // 1 << kBlockSlotBits slots, one block each
    uint32_t block_generation_ = 1;
    BlockChecker checker_;
    std::vector<uint8_t> block_bytes_;  // a decoded block's copy, kept between blocks
    uint64_t budget_ = kDefaultRoutineBudget;
    uint64_t used_ = 0;  // by the routine call in flight
    std::chrono::microseconds time_limit_ = kDefaultRoutineTimeLimit;
    // The routine call in flight started at started_ (a cheap clock); its
    // deadline in this thread's processor time is worked out at the first
    // look at the clock (past_deadline()).
    std::chrono::steady_clock::time_point started_{};
    bool deadline_known_ = false;
    std::chrono::nanoseconds deadline_{};
    uint64_t next_clock_check_ = kClockCheckInterval;  // in units used
    uint64_t new_code_ = 0;              // bytes run for the first time, this routine call
    uint64_t new_code_since_flush_ = 0;  // and since the translations were last dropped
    uint64_t routine_serial_ = 0;
    // By start address. Each region's memory is our own (mmap'd pages,
    // released with the engine), so that host reads and writes are plain
    // copies: the engine's own writes would look for translated code to drop
    // on every one.
    std::map<uint32_t, Region> regions_;
    // The region the last host read or write lay in, which most of the next
    // ones lie in too (a record's fields, an element after another). The
    // emulator serves one thread at a time.
    mutable const std::pair<const uint32_t, Region>* last_region_ = nullptr;
    GuestHeap heap_;
    std::deque<Trap> traps_;                   // handlers may add traps: references stay valid
    std::vector<CallFrame> frames_;            // reserved to kMaxCallDepth: never reallocates
    std::vector<uc_context*> saved_contexts_;  // one per nesting level
    // The registers and the x87 and SSE units as a new Windows thread has
    // them (ESP aside): where every call starts.
    uc_context* fresh_thread_ = nullptr;
};

}  // namespace gaugehost
