// The emulator core against hand-assembled guest code: stdcall calls and
// their stack check, x87 results, the instruction budget, faults, traps
// into the host and calls nested inside them.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cpu/block_check.h"
#include "host/cpu/emulator.h"
#include "host/cpu/x87.h"
#include "host/error.h"

using namespace gaugehost;

namespace {

constexpr uint32_t kCode = 0x10000000;      // read + execute, 64 KiB
constexpr uint32_t kData = 0x10010000;      // read + write
constexpr uint32_t kReadOnly = 0x10011000;  // read only
constexpr uint32_t kUnmapped = 0x20000000;

// Guest code, written byte by byte with the disassembly beside it.
class Code {
  public:
    Code& op(std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes) bytes_.push_back(byte);
        return *this;
    }
    Code& op(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Code& u32(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// An emulator with a code page, a data page and a read-only page; place()
// puts each function 0x100 bytes after the previous one.
class Guest {
  public:
    Emulator cpu{"test.gau"};

    Guest() {
        cpu.map(kCode, 0x10000, kProtRead | kProtExec);
        cpu.map(kData, 0x1000, kProtRead | kProtWrite);
        cpu.map(kReadOnly, 0x1000, kProtRead);
    }
    uint32_t place(const Code& code) {
        const uint32_t at = next_;
        cpu.write(at, code.bytes().data(), code.bytes().size());
        next_ += 0x100;
        return at;
    }
    // The message call() fails with, or "" if it returned.
    std::string failure(uint32_t function, const std::vector<uint32_t>& args = {}) {
        try {
            cpu.call(function, args);
        } catch (const HostError& error) {
            return error.what();
        }
        return "";
    }
    // How call() failed: the kind of fault and the message (kNone and "" if
    // it returned).
    struct Failure {
        FaultKind kind = FaultKind::kNone;
        std::string message;
    };
    Failure fault(uint32_t function, const std::vector<uint32_t>& args = {}) {
        try {
            cpu.call(function, args);
        } catch (const HostError& error) {
            return {error.fault(), error.what()};
        }
        return {};
    }

  private:
    uint32_t next_ = kCode;
};

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool names(const std::string& message, const std::string& part) {
    return message.find(part) != std::string::npos;
}

uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// stdcall int f(int a, int b) { return a - b; }
Code subtract() {
    return Code()
        .op({0x8B, 0x44, 0x24, 0x04})  // mov eax, [esp+4]
        .op({0x2B, 0x44, 0x24, 0x08})  // sub eax, [esp+8]
        .op({0xC2, 0x08, 0x00});       // ret 8
}

// stdcall double f(int n) { return 1.0 / n; }
Code reciprocal() {
    return Code()
        .op({0xD9, 0xE8})              // fld1
        .op({0xDB, 0x44, 0x24, 0x04})  // fild dword [esp+4]
        .op({0xDE, 0xF9})              // fdivp st(1), st(0)   ; st0 = 1 / n
        .op({0xC2, 0x04, 0x00});       // ret 4
}

TEST(Calls, a_stdcall_function_returns_eax_computed_from_its_arguments) {
    Guest guest;
    const uint32_t f = guest.place(subtract());
    struct Case {
        uint32_t a, b, difference;
    };
    const Case cases[] = {{10, 3, 7}, {3, 10, 0xFFFFFFF9}, {0x80000000, 1, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(guest.cpu.call(f, {c.a, c.b}).eax, c.difference) << c.a << " - " << c.b;
    }
}

TEST(Calls, a_double_returned_in_st0_has_the_bits_of_native_double_arithmetic) {
    Guest guest;
    const uint32_t f = guest.place(reciprocal());
    // With Unicorn's power-on control word the quotient would be rounded to
    // 24 bits; a Windows thread computes in 53.
    for (int n : {3, 7, 10, -49}) {
        const double native = 1.0 / n;
        EXPECT_EQ(bits(guest.cpu.call(f, {static_cast<uint32_t>(n)}).st0), bits(native)) << n;
    }
}

TEST(Calls, every_call_starts_with_the_x87_state_of_a_new_windows_thread) {
    Guest guest;
    // Leaves the x87 unit dirty: another control word and three values stacked.
    const uint32_t dirty = guest.place(
        Code()
            .op({0xB8})
            .u32(kData + 0x40)                   // mov eax, kData+0x40
            .op({0x66, 0xC7, 0x00, 0x7F, 0x0C})  // mov word [eax], 0x0C7F   ; round toward zero
            .op({0xD9, 0x28})                    // fldcw [eax]
            .op({0xD9, 0xE8})                    // fld1
            .op({0xD9, 0xEB})                    // fldpi
            .op({0xD9, 0xEE})                    // fldz
            .op({0xC3}));                        // ret
    // Stores the x87 environment (control, status, tag words) at its argument.
    const uint32_t inspect = guest.place(Code()
                                             .op({0x8B, 0x44, 0x24, 0x04})  // mov eax, [esp+4]
                                             .op({0xD9, 0x30})              // fnstenv [eax]
                                             .op({0xC2, 0x04, 0x00}));      // ret 4
    for (int round = 0; round < 2; ++round) {
        guest.cpu.call(dirty, {});
        guest.cpu.call(inspect, {kData});
        EXPECT_EQ(guest.cpu.read_u32(kData) & 0xFFFF, 0x027Fu) << "control word";
        EXPECT_EQ(guest.cpu.read_u32(kData + 4) & 0xFFFF, 0u) << "status word (TOP = 0)";
        EXPECT_EQ(guest.cpu.read_u32(kData + 8) & 0xFFFF, 0xFFFFu) << "tag word (all empty)";
    }
    // Nothing on the stack: an integer function reports ST0 as NaN, not a stale value.
    const uint32_t f = guest.place(subtract());
    EXPECT_TRUE(std::isnan(guest.cpu.call(f, {5, 2}).st0));
}

TEST(Calls, a_callee_that_pops_the_wrong_number_of_argument_bytes_is_rejected) {
    Guest guest;
    struct Case {
        uint8_t ret[3];
        std::vector<uint32_t> args;
    };
    const Case cases[] = {
        {{0xC3, 0x90, 0x90}, {1, 2}},  // ret (cdecl): pops 0 of 8
        {{0xC2, 0x08, 0x00}, {1}},     // ret 8: pops 8 of 4
        {{0xC2, 0x04, 0x00}, {}},      // ret 4: pops 4 of 0
    };
    for (const Case& c : cases) {
        const uint32_t f =
            guest.place(Code()
                            .op({0xB8, 0x01, 0x00, 0x00, 0x00})    // mov eax, 1
                            .op({c.ret[0], c.ret[1], c.ret[2]}));  // the return under test
        const Guest::Failure failure = guest.fault(f, c.args);
        EXPECT_EQ(failure.kind, FaultKind::kBadPop) << failure.message;
        EXPECT_EQ(failure.message.rfind("test.gau: ", 0), 0u) << failure.message;
        EXPECT_TRUE(names(failure.message, hex(f))) << failure.message;
    }
}

TEST(Budget, a_runaway_loop_is_stopped_by_the_instruction_budget) {
    Guest guest;
    guest.cpu.set_instruction_budget(10000);
    const uint32_t spin = guest.place(Code().op({0xEB, 0xFE}));  // jmp $
    // One instruction that repeats: each iteration counts.
    const uint32_t long_rep = guest.place(Code()
                                              .op({0xBE})
                                              .u32(kStackBase)  // mov esi, kStackBase
                                              .op({0xB9})
                                              .u32(0x80000)      // mov ecx, 0x80000
                                              .op({0xF3, 0xAC})  // rep lodsb
                                              .op({0xC3}));      // ret
    for (uint32_t f : {spin, long_rep}) {
        const Guest::Failure failure = guest.fault(f);
        EXPECT_EQ(failure.kind, FaultKind::kBudget) << failure.message;
        EXPECT_EQ(failure.message.rfind("test.gau: ", 0), 0u) << failure.message;
        EXPECT_TRUE(names(failure.message, hex(f))) << failure.message;
    }
}

TEST(Faults, each_privileged_instruction_faults_naming_itself_and_its_address) {
    Guest guest;
    const struct {
        std::vector<uint8_t> bytes;
        const char* name;
    } cases[] = {
        {{0x0F, 0x05}, "syscall"},
        {{0x0F, 0x34}, "sysenter"},
        {{0xE4, 0x60}, "in"},
        {{0x66, 0xED}, "in"},
        {{0xEE}, "out"},
        {{0x0F, 0x32}, "rdmsr"},
        {{0x0F, 0x30}, "wrmsr"},
        {{0x0F, 0x20, 0xC0}, "control register"},  // mov eax, cr0
        {{0x0F, 0x22, 0xD8}, "control register"},  // mov cr3, eax
        {{0x0F, 0x01, 0x10}, "lgdt"},              // lgdt [eax]
        {{0xFA}, "cli"},
        {{0x0F, 0x09}, "wbinvd"},
    };
    for (const auto& c : cases) {
        // mov eax, kStackBase first, so memory forms have a mapped operand.
        const uint32_t f = guest.place(Code().op({0xB8}).u32(kStackBase).op(c.bytes).op({0xC3}));
        const Guest::Failure failure = guest.fault(f);
        EXPECT_EQ(failure.kind, FaultKind::kPrivilegedInstruction) << failure.message;
        EXPECT_TRUE(names(failure.message, c.name)) << failure.message;
        EXPECT_TRUE(names(failure.message, hex(f + 5))) << failure.message;
    }
    // Their user-mode neighbours run: cpuid, rdtsc, xgetbv (ecx 0).
    const uint32_t fine = guest.place(Code()
                                          .op({0x0F, 0xA2})  // cpuid
                                          .op({0x0F, 0x31})  // rdtsc
                                          .op({0x31, 0xC9})  // xor ecx, ecx
                                          .op({0xC3}));
    EXPECT_EQ(guest.failure(fine), "");
}

TEST(BlockCheck, a_block_is_counted_and_its_first_privileged_instruction_named) {
    BlockChecker checker("test.gau");
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t instructions;
        uint32_t last;           // offset of the last instruction
        const char* privileged;  // or null
        uint32_t privileged_at;
    } cases[] = {
        {{0xC3}, 1, 0, nullptr, 0},                                   // ret
        {{0xB9, 5, 0, 0, 0, 0x49, 0x75, 0xFD}, 3, 6, nullptr, 0},     // mov ecx, 5; dec; jnz
        {{0x90, 0x66, 0xED, 0xFA}, 3, 3, "in", 1},                    // nop; in ax, dx; cli
        {{0x0F, 0x20, 0xC0}, 1, 0, "control register", 0},            // mov eax, cr0
        {{0x8B, 0xC1, 0x0F, 0x23, 0xC0}, 2, 2, "debug register", 2},  // mov eax, ecx; mov dr0, eax
        {{0x0F, 0x01, 0xD0, 0x0F, 0xA2}, 2, 3, nullptr, 0},           // xgetbv; cpuid
        {{0x0F, 0x01, 0xC8}, 1, 0, "monitor", 0},                     // monitor
        {{0x90, 0xB8, 0x01}, 3, 1, nullptr, 0},  // nop, then a cut-off mov: a unit a byte
    };
    for (const auto& c : cases) {
        const BlockFacts facts = checker.check(c.bytes.data(), c.bytes.size(), kCode);
        EXPECT_EQ(facts.instructions, c.instructions) << hex(c.bytes[0]);
        EXPECT_EQ(facts.last_instruction, c.last) << hex(c.bytes[0]);
        if (!c.privileged) {
            EXPECT_EQ(facts.privileged, nullptr) << facts.privileged;
            continue;
        }
        ASSERT_NE(facts.privileged, nullptr) << c.privileged;
        EXPECT_TRUE(names(facts.privileged, c.privileged)) << facts.privileged;
        EXPECT_EQ(facts.privileged_at, c.privileged_at) << c.privileged;
    }
}

TEST(BlockCheck, a_block_holding_a_privileged_instruction_runs_none_of_it) {
    Guest guest;
    // mov dword [kData], 7; wrmsr; ret: one block, refused as it is entered.
    const uint32_t f =
        guest.place(Code().op({0xC7, 0x05}).u32(kData).u32(7).op({0x0F, 0x30}).op({0xC3}));
    const Guest::Failure failure = guest.fault(f);
    EXPECT_EQ(failure.kind, FaultKind::kPrivilegedInstruction) << failure.message;
    EXPECT_TRUE(names(failure.message, "wrmsr at " + hex(f + 10))) << failure.message;
    EXPECT_EQ(guest.cpu.read_u32(kData), 0u) << "the store before it ran";
}

TEST(BlockCheck, code_rewritten_by_the_host_is_checked_again_before_it_runs) {
    Guest guest;
    Code clean;
    clean.op({0x90}).op({0x90}).op({0xC3});  // nop; nop; ret
    Code privileged;
    privileged.op({0x90}).op({0xFA}).op({0xC3});  // nop; cli; ret: the same size
    guest.cpu.write(kCode, clean.bytes().data(), clean.bytes().size());
    EXPECT_EQ(guest.failure(kCode), "");
    EXPECT_EQ(guest.failure(kCode), "") << "run again from what was learnt";
    guest.cpu.write(kCode, privileged.bytes().data(), privileged.bytes().size());
    const Guest::Failure failure = guest.fault(kCode);
    EXPECT_EQ(failure.kind, FaultKind::kPrivilegedInstruction) << failure.message;
    EXPECT_TRUE(names(failure.message, "cli at " + hex(kCode + 1))) << failure.message;
}

TEST(Budget, a_block_cut_short_by_a_fault_is_charged_whole) {
    Guest guest;
    // nop; nop; mov eax, [kUnmapped]; nop; ret: one block of 5, stopped at its third.
    const uint32_t f =
        guest.place(Code().op({0x90}).op({0x90}).op({0xA1}).u32(kUnmapped).op({0x90}).op({0xC3}));
    EXPECT_EQ(guest.fault(f).kind, FaultKind::kUnmappedRead);
    EXPECT_EQ(guest.cpu.budget_used(), 5u);
}

TEST(Faults, processor_exceptions_are_named_not_numbered) {
    Guest guest;
    const struct {
        Code code;
        const char* named;
    } cases[] = {
        {Code().op({0x9C}).op({0x81, 0x0C, 0x24}).u32(0x100).op({0x9D}).op({0x90}),
         "debug trap"},  // pushfd; or [esp], TF; popfd: single step
        {Code().op({0xB0, 0x7F}).op({0x04, 0x01}).op({0xCE}), "overflow"},  // add al, 1; into
        {Code()
             .op({0xB8})
             .u32(kData + 0x80)  // mov eax, bounds
             .op({0xC7, 0x00})
             .u32(10)  // lower 10
             .op({0xC7, 0x40, 0x04})
             .u32(20)           // upper 20
             .op({0x31, 0xC9})  // ecx = 0
             .op({0x62, 0x08}),
         "bound range exceeded"},  // bound ecx, [eax]
    };
    for (const auto& c : cases) {
        Code code = c.code;
        const Guest::Failure failure = guest.fault(guest.place(code.op({0xC3})));
        EXPECT_EQ(failure.kind, FaultKind::kProcessorException) << failure.message;
        EXPECT_TRUE(names(failure.message, c.named)) << failure.message;
        EXPECT_FALSE(names(failure.message, "processor exception")) << failure.message;
    }
}

TEST(Budget, the_budget_counts_instructions_exactly) {
    Guest guest;
    // 1 + 2 * 5 + 1 = 12 instructions.
    const uint32_t f = guest.place(Code()
                                       .op({0xB9, 0x05, 0x00, 0x00, 0x00})  // mov ecx, 5
                                       .op({0x49})                          // loop: dec ecx
                                       .op({0x75, 0xFD})                    //       jnz loop
                                       .op({0xC3}));                        // ret
    guest.cpu.set_instruction_budget(12);
    EXPECT_EQ(guest.failure(f), "");
    guest.cpu.set_instruction_budget(11);
    EXPECT_EQ(guest.fault(f).kind, FaultKind::kBudget);
}

TEST(Faults, each_bad_memory_access_is_rejected_with_its_address) {
    Guest guest;
    guest.cpu.map(kData + 0x2000, 0x1000, kProtRead | kProtWrite);  // data, not code
    // instruction: offset of the faulting instruction in the code, -1 where
    // the fault is the fetch itself; hint: what the address suggests.
    struct Case {
        Code code;
        FaultKind kind;
        uint32_t address;
        int instruction;
        const char* hint;
    };
    const std::vector<Case> cases = {
        {Code()
             .op({0x90})  // nop
             .op({0xA1})
             .u32(kUnmapped)  // mov eax, [kUnmapped]
             .op({0xC3}),
         FaultKind::kUnmappedRead, kUnmapped, 1, ""},
        {Code()
             .op({0x90})  // nop
             .op({0xA3})
             .u32(kUnmapped + 8)  // mov [kUnmapped+8], eax
             .op({0xC3}),
         FaultKind::kUnmappedWrite, kUnmapped + 8, 1, ""},
        {Code()
             .op({0x31, 0xC0})        // xor eax, eax
             .op({0x8B, 0x40, 0x10})  // mov eax, [eax+16]
             .op({0xC3}),
         FaultKind::kUnmappedRead, 0x10, 2, "null pointer"},
        {Code()
             .op({0x90})  // nop
             .op({0xA3})
             .u32(kReadOnly + 4)  // mov [kReadOnly+4], eax
             .op({0xC3}),
         FaultKind::kReadOnlyWrite, kReadOnly + 4, 1, ""},
        {Code()
             .op({0xB8})
             .u32(kUnmapped)     // mov eax, kUnmapped
             .op({0xFF, 0xE0}),  // jmp eax
         FaultKind::kUnmappedFetch, kUnmapped, -1, ""},
        {Code()
             .op({0xB8})
             .u32(kData + 0x2000)  // mov eax, kData+0x2000
             .op({0xFF, 0xD0}),    // call eax
         FaultKind::kNonExecutableFetch, kData + 0x2000, -1, ""},
        {Code()
             .op({0x50})         // loop: push eax
             .op({0xEB, 0xFD}),  //       jmp loop
         FaultKind::kUnmappedWrite, kStackBase - 4, 0, "stack overflow"},
    };
    for (const Case& c : cases) {
        const uint32_t f = guest.place(c.code);
        const Guest::Failure failure = guest.fault(f);
        EXPECT_EQ(failure.kind, c.kind) << failure.message;
        EXPECT_EQ(failure.message.rfind("test.gau: ", 0), 0u) << failure.message;
        EXPECT_TRUE(names(failure.message, hex(c.address))) << failure.message;
        if (c.instruction >= 0) {
            EXPECT_TRUE(names(failure.message, hex(f + c.instruction))) << failure.message;
        }
        EXPECT_TRUE(names(failure.message, c.hint)) << failure.message;
    }
}

TEST(Faults, each_bad_instruction_is_rejected_with_its_address) {
    Guest guest;
    struct Case {
        Code code;
        uint32_t offset;
        FaultKind kind;
    };
    const std::vector<Case> cases = {
        {Code()
             .op({0x90})         // nop
             .op({0x0F, 0x0B}),  // ud2
         1, FaultKind::kInvalidInstruction},
        {Code()
             .op({0x31, 0xC9})  // xor ecx, ecx
             .op({0xF7, 0xF1})  // div ecx
             .op({0xC3}),
         2, FaultKind::kProcessorException},
        {Code()
             .op({0x90})   // nop
             .op({0xCC}),  // int3
         1, FaultKind::kProcessorException},
        {Code()
             .op({0x90})         // nop
             .op({0xCD, 0x2E}),  // int 0x2E
         1, FaultKind::kProcessorException},
        {Code()
             .op({0x90})   // nop
             .op({0xF4}),  // hlt
         1, FaultKind::kNoReturn},
    };
    for (const Case& c : cases) {
        const uint32_t f = guest.place(c.code);
        const Guest::Failure failure = guest.fault(f);
        EXPECT_EQ(failure.kind, c.kind) << failure.message;
        EXPECT_EQ(failure.message.rfind("test.gau: ", 0), 0u) << failure.message;
        EXPECT_TRUE(names(failure.message, hex(f + c.offset))) << failure.message;
    }
}

TEST(Faults, the_emulator_runs_the_next_call_normally_after_any_failure) {
    Guest guest;
    guest.cpu.set_instruction_budget(1000);
    const uint32_t good = guest.place(subtract());
    const uint32_t throwing = guest.cpu.add_trap(
        "throws", [](TrapContext&) { throw std::runtime_error("service failed"); });
    const std::vector<uint32_t> failing = {
        guest.place(Code().op({0xEB, 0xFE})),                   // jmp $
        guest.place(Code().op({0xA1}).u32(kUnmapped)),          // mov eax, [kUnmapped]
        guest.place(Code().op({0x31, 0xC9}).op({0xF7, 0xF1})),  // xor ecx, ecx; div ecx
        guest.place(Code().op({0x0F, 0x0B})),                   // ud2
        guest.place(Code().op({0x58}).op({0x58}).op({0xC3})),   // pop eax; pop eax; ret
        guest.place(Code()
                        .op({0x83, 0xEC, 0x40})  // sub esp, 64
                        .op({0xB8})
                        .u32(throwing)       // mov eax, throwing
                        .op({0xFF, 0xD0})),  // call eax
    };
    for (uint32_t f : failing) {
        EXPECT_ANY_THROW(guest.cpu.call(f, {7, 8, 9}));
        EXPECT_EQ(guest.cpu.call(good, {50, 8}).eax, 42u) << "after the failure of " << hex(f);
    }
}

// What the trap handler saw, for the tests to check afterwards.
struct TrapRecord {
    int calls = 0;
    std::string name;
    std::vector<uint32_t> args;
    uint32_t return_address = 0;
};

TEST(Traps, a_handler_sees_the_arguments_and_its_finish_returns_to_the_caller) {
    Guest guest;
    TrapRecord record;
    const uint32_t trap = guest.cpu.add_trap("subtract_service", [&](TrapContext& context) {
        ++record.calls;
        record.name = context.name();
        record.args = {context.arg(0), context.arg(1)};
        record.return_address = context.return_address();
        context.finish(context.arg(0) - context.arg(1), 2);
    });
    const uint32_t f =
        guest.place(Code()
                        .op({0x6A, 0x22})  // push 0x22
                        .op({0x6A, 0x77})  // push 0x77
                        .op({0xB8})
                        .u32(trap)               // mov eax, trap
                        .op({0xFF, 0xD0})        // call eax          ; subtract_service(0x77, 0x22)
                        .op({0x83, 0xC0, 0x01})  // add eax, 1
                        .op({0xC3}));            // ret
    const CallResult result = guest.cpu.call(f, {});
    EXPECT_EQ(result.eax, 0x77u - 0x22u + 1u);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.name, "subtract_service");
    EXPECT_EQ(record.args, (std::vector<uint32_t>{0x77, 0x22}));
    EXPECT_EQ(record.return_address, f + 11);
}

TEST(Traps, a_handler_can_return_a_double_on_the_x87_stack) {
    Guest guest;
    const uint32_t trap = guest.cpu.add_trap(
        "tenth", [](TrapContext& context) { context.finish_with_double(0.1, 0); });
    const uint32_t f = guest.place(Code()
                                       .op({0xB8})
                                       .u32(trap)         // mov eax, trap
                                       .op({0xFF, 0xD0})  // call eax          ; st0 = 0.1
                                       .op({0xD8, 0xC8})  // fmul st0, st0
                                       .op({0xC3}));      // ret
    const double tenth = 0.1;
    EXPECT_EQ(bits(guest.cpu.call(f, {}).st0), bits(tenth * tenth));
}

TEST(Traps, an_exception_from_a_handler_leaves_call_unchanged) {
    Guest guest;
    struct ServiceRefused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const uint32_t refusing = guest.cpu.add_trap("refusing", [](TrapContext&) {
        throw ServiceRefused("flaps.gau: service refused element 0x1234");
    });
    const uint32_t f = guest.place(Code()
                                       .op({0xB8})
                                       .u32(refusing)     // mov eax, refusing
                                       .op({0xFF, 0xD0})  // call eax
                                       .op({0xC3}));      // ret
    try {
        guest.cpu.call(f, {});
        ADD_FAILURE() << "call returned";
    } catch (const ServiceRefused& error) {
        EXPECT_STREQ(error.what(), "flaps.gau: service refused element 0x1234");
    }
}

TEST(Traps, misuse_of_the_trap_page_is_reported) {
    Guest guest;
    const uint32_t silent = guest.cpu.add_trap("silent", [](TrapContext&) {});
    const uint32_t twice = guest.cpu.add_trap("twice", [](TrapContext& context) {
        context.finish(0, 0);
        context.finish(0, 0);
    });
    // named: what the message must name (the trap, or the address called).
    struct Case {
        uint32_t target;
        std::string named;
    };
    const Case cases[] = {
        {silent, "'silent'"},
        {twice, "'twice'"},
        {silent + kTrapStride * 8, hex(silent + kTrapStride * 8)},  // past the last trap
        {silent + 1, hex(silent + 1)},                              // inside one
    };
    for (const Case& c : cases) {
        const uint32_t f = guest.place(Code()
                                           .op({0xB8})
                                           .u32(c.target)     // mov eax, target
                                           .op({0xFF, 0xD0})  // call eax
                                           .op({0xC3}));      // ret
        const Guest::Failure failure = guest.fault(f);
        EXPECT_EQ(failure.kind, FaultKind::kTrap) << failure.message;
        EXPECT_EQ(failure.message.rfind("test.gau: ", 0), 0u) << failure.message;
        EXPECT_TRUE(names(failure.message, c.named)) << failure.message;
    }
}

// A(x): fild x; r = T(x); return r + 2x in EAX and 2x in ST0, with x kept in
// ESI across the call. T calls B(x + 1) under emulation: B returns 3y in EAX
// and 1/y in ST0.
class NestedCall : public ::testing::Test {
  protected:
    struct Seen {
        uint32_t b_eax = 0;
        double b_st0 = 0;
        std::string failure;
        FaultKind fault = FaultKind::kNone;
    };
    Guest guest;
    Seen seen;
    uint32_t b = guest.place(Code()
                                 .op({0xD9, 0xE8})              // fld1
                                 .op({0xDB, 0x44, 0x24, 0x04})  // fild dword [esp+4]
                                 .op({0xDE, 0xF9})  // fdivp st(1), st(0)   ; st0 = 1 / y
                                 .op({0x8B, 0x44, 0x24, 0x04})  // mov eax, [esp+4]
                                 .op({0x8D, 0x04, 0x40})        // lea eax, [eax+eax*2]
                                 .op({0xC2, 0x04, 0x00}));      // ret 4
    uint32_t callee = b;                                        // what T calls
    uint32_t t = guest.cpu.add_trap("T", [this](TrapContext& context) {
        const uint32_t x = context.arg(0);
        const CallResult result = context.emulator().call(callee, {x + 1});
        seen.b_eax = result.eax;
        seen.b_st0 = result.st0;
        context.finish(result.eax + 1000, 1);
    });
    uint32_t a = guest.place(Code()
                                 .op({0x56})                    // push esi
                                 .op({0x8B, 0x74, 0x24, 0x08})  // mov esi, [esp+8]     ; x
                                 .op({0xDB, 0x44, 0x24, 0x08})  // fild dword [esp+8]   ; st0 = x
                                 .op({0x56})                    // push esi
                                 .op({0xB8})
                                 .u32(t)                    // mov eax, T
                                 .op({0xFF, 0xD0})          // call eax             ; eax = T(x)
                                 .op({0x8D, 0x04, 0x70})    // lea eax, [eax+esi*2]
                                 .op({0xD8, 0xC0})          // fadd st0, st0        ; st0 = 2x
                                 .op({0x5E})                // pop esi
                                 .op({0xC2, 0x04, 0x00}));  // ret 4
};

TEST_F(NestedCall, a_trap_calls_guest_code_and_the_outer_function_carries_on) {
    const CallResult result = guest.cpu.call(a, {20});
    EXPECT_EQ(seen.b_eax, 63u);
    EXPECT_EQ(bits(seen.b_st0), bits(1.0 / 21));
    EXPECT_EQ(result.eax, 63u + 1000u + 40u);
    EXPECT_EQ(result.st0, 40.0);
}

TEST_F(NestedCall, one_budget_covers_the_outer_call_its_trap_and_the_inner_call) {
    // B: 1 + 2 * 40 + 1 = 82 instructions; A: 11, the call into T included;
    // then the trap and the nested call at their fixed costs.
    callee = guest.place(Code()
                             .op({0xB9, 0x28, 0x00, 0x00, 0x00})  // mov ecx, 40
                             .op({0x49})                          // loop: dec ecx
                             .op({0x75, 0xFD})                    //       jnz loop
                             .op({0xC2, 0x04, 0x00}));            // ret 4
    const uint64_t whole = 82 + 11 + kTrapCost + kNestedCallCost;
    guest.cpu.set_instruction_budget(whole);
    EXPECT_EQ(guest.failure(a, {1}), "");
    EXPECT_EQ(guest.cpu.budget_used(), whole);
    guest.cpu.set_instruction_budget(whole - 1);
    const Guest::Failure failure = guest.fault(a, {1});
    EXPECT_EQ(failure.kind, FaultKind::kBudget) << failure.message;
    // Each routine call starts with the whole budget again.
    guest.cpu.set_instruction_budget(whole);
    EXPECT_EQ(guest.failure(a, {1}), "");
}

TEST_F(NestedCall, a_failed_inner_call_reaches_the_handler_and_the_outer_call_survives_it) {
    const uint32_t faulty = guest.place(Code().op({0xA1}).u32(kUnmapped));  // mov eax, [kUnmapped]
    uint32_t caught = guest.cpu.add_trap("catching", [&](TrapContext& context) {
        try {
            context.emulator().call(faulty, {});
        } catch (const HostError& error) {
            seen.failure = error.what();
            seen.fault = error.fault();
        }
        context.finish(5, 1);
    });
    const uint32_t outer = guest.place(Code()
                                           .op({0x56})                    // push esi
                                           .op({0x8B, 0x74, 0x24, 0x08})  // mov esi, [esp+8]
                                           .op({0x56})                    // push esi
                                           .op({0xB8})
                                           .u32(caught)               // mov eax, catching
                                           .op({0xFF, 0xD0})          // call eax
                                           .op({0x01, 0xF0})          // add eax, esi
                                           .op({0x5E})                // pop esi
                                           .op({0xC2, 0x04, 0x00}));  // ret 4
    EXPECT_EQ(guest.cpu.call(outer, {100}).eax, 105u);
    EXPECT_EQ(seen.fault, FaultKind::kUnmappedRead);
    EXPECT_TRUE(names(seen.failure, hex(kUnmapped))) << seen.failure;
    EXPECT_TRUE(names(seen.failure, hex(faulty))) << seen.failure;
    // Not caught, the inner failure ends the outer call with its own message.
    callee = faulty;
    const Guest::Failure failure = guest.fault(a, {1});
    EXPECT_EQ(failure.message, seen.failure);
    EXPECT_EQ(failure.kind, FaultKind::kUnmappedRead);
}

TEST_F(NestedCall, the_inner_call_must_pop_its_arguments_too) {
    callee = guest.place(Code().op({0xC3}));  // ret
    const Guest::Failure failure = guest.fault(a, {1});
    EXPECT_EQ(failure.kind, FaultKind::kBadPop) << failure.message;
    EXPECT_TRUE(names(failure.message, hex(callee))) << failure.message;
}

TEST_F(NestedCall, unbounded_recursion_through_a_trap_is_stopped) {
    callee = a;  // A -> T -> A -> T ...
    EXPECT_EQ(guest.fault(a, {1}).kind, FaultKind::kNesting);
    EXPECT_EQ(guest.cpu.call(b, {4}).eax, 12u);
}

TEST(TimeLimit, slow_instructions_within_the_budget_are_stopped_by_the_clock) {
    struct Case {
        const char* what;
        Code code;
    };
    const Case cases[] = {
        {"fnsave, several microseconds each", Code()
                                                  .op({0xD9, 0xEE})  // loop: fldz
                                                  .op({0xDD, 0x35})
                                                  .u32(kData)          //       fnsave [kData]
                                                  .op({0xEB, 0xF6})},  //       jmp loop
        {"pushad and popad", Code()
                                 .op({0x60})          // loop: pushad
                                 .op({0x61})          //       popad
                                 .op({0xEB, 0xFC})},  //       jmp loop
    };
    for (const Case& c : cases) {
        Guest guest;  // the budget as shipped: the clock ends these first
        guest.cpu.set_time_limit(std::chrono::milliseconds(20));
        const uint32_t f = guest.place(c.code);
        const Guest::Failure failure = guest.fault(f);
        EXPECT_EQ(failure.kind, FaultKind::kTimeLimit) << c.what << ": " << failure.message;
        EXPECT_TRUE(names(failure.message, hex(f))) << failure.message;
        EXPECT_TRUE(names(failure.message, "ran out of time: over 0.02 s of host time"))
            << failure.message;
        EXPECT_LT(guest.cpu.budget_used(), kDefaultRoutineBudget) << c.what;
        // The next routine call has the whole time again.
        EXPECT_EQ(guest.cpu.call(guest.place(subtract()), {9, 4}).eax, 5u) << c.what;
    }
}

TEST_F(NestedCall, one_time_limit_covers_the_outer_call_and_every_call_under_it) {
    const uint32_t spin = guest.place(Code().op({0xEB, 0xFE}));  // jmp $
    // Each trap runs a short inner call; the outer loop never ends.
    callee = guest.place(Code().op({0xC2, 0x04, 0x00}));  // ret 4
    const uint32_t trap = guest.cpu.add_trap("T2", [&](TrapContext& context) {
        context.emulator().call(callee, {0});
        context.finish(0, 0);
    });
    const uint32_t calls_forever = guest.place(Code()
                                                   .op({0xB8})
                                                   .u32(trap)           // loop: mov eax, T2
                                                   .op({0xFF, 0xD0})    //       call eax
                                                   .op({0xEB, 0xF7}));  //       jmp loop
    guest.cpu.set_instruction_budget(UINT64_MAX);
    guest.cpu.set_time_limit(std::chrono::milliseconds(20));
    for (uint32_t inner : {spin, callee}) {
        callee = inner;  // an inner call that never returns, then ones that do
        const Guest::Failure failure = guest.fault(calls_forever);
        EXPECT_EQ(failure.kind, FaultKind::kTimeLimit) << failure.message;
        EXPECT_TRUE(names(failure.message, "ran out of time")) << failure.message;
    }
}

TEST(TranslationCap, a_call_may_run_only_so_much_code_it_has_not_run_before) {
    Guest guest;
    constexpr uint32_t kLong = 0x10100000;
    guest.cpu.map(kLong, 0x10000, kProtRead | kProtExec);
    // mov eax, imm32 over and over, then ret: `bytes` of straight-line code.
    const auto straight_line = [&](uint32_t bytes) {
        std::vector<uint8_t> code;
        while (code.size() + 5 < bytes) code.insert(code.end(), {0xB8, 1, 2, 3, 4});
        code.push_back(0xC3);
        guest.cpu.write(kLong, code.data(), code.size());
    };
    straight_line(kMaxNewCodePerRoutine - 64);
    EXPECT_EQ(guest.failure(kLong), "");
    EXPECT_EQ(guest.failure(kLong), "") << "code run before is not new";
    straight_line(kMaxNewCodePerRoutine + 64);  // rewritten by the host: new again
    const Guest::Failure failure = guest.fault(kLong);
    EXPECT_EQ(failure.kind, FaultKind::kCodeLimit) << failure.message;
    EXPECT_TRUE(names(failure.message, "translated more than 32 KiB of distinct code"))
        << failure.message;
    EXPECT_EQ(guest.cpu.call(guest.place(subtract()), {9, 4}).eax, 5u);
}

// Code in a writable, executable page that writes code.
class WritableCode : public ::testing::Test {
  protected:
    static constexpr uint32_t kRwx = 0x10200000;
    Guest guest;
    WritableCode() { guest.cpu.map(kRwx, 0x1000, kProtRead | kProtWrite | kProtExec); }
    uint32_t put(uint32_t at, const Code& code) {
        guest.cpu.write(kRwx + at, code.bytes().data(), code.bytes().size());
        return kRwx + at;
    }
};

TEST_F(WritableCode, code_the_guest_writes_before_it_first_runs_runs_as_written) {
    // Writes `mov eax, 42; ret` at kRwx + 0x100, then calls it.
    const uint32_t writer = put(0, Code()
                                       .op({0xC7, 0x05})
                                       .u32(kRwx + 0x100)
                                       .u32(0x00002AB8)  // mov dword [+0x100], B8 2A 00 00
                                       .op({0xC7, 0x05})
                                       .u32(kRwx + 0x104)
                                       .u32(0x9090C300)  // mov dword [+0x104], 00 C3 90 90
                                       .op({0xB8})
                                       .u32(kRwx + 0x100)   // mov eax, kRwx + 0x100
                                       .op({0xFF, 0xE0}));  // jmp eax
    EXPECT_EQ(guest.cpu.call(writer, {}).eax, 42u);
    // Data beside code that has run may still change.
    const uint32_t counter = put(0x200, Code()
                                            .op({0xFF, 0x05})
                                            .u32(kRwx + 0x280)  // inc dword [+0x280]
                                            .op({0xA1})
                                            .u32(kRwx + 0x280)  // mov eax, [+0x280]
                                            .op({0xC3}));       // ret
    EXPECT_EQ(guest.cpu.call(counter, {}).eax, 1u);
    EXPECT_EQ(guest.cpu.call(counter, {}).eax, 2u);
}

TEST_F(WritableCode, a_loop_that_rewrites_its_next_instruction_ends_in_one_fault) {
    const uint32_t loop = put(0x300, Code()
                                         .op({0xB9})
                                         .u32(1000000)  // mov ecx, 1000000
                                         .op({0xC6, 0x05})
                                         .u32(kRwx + 0x30C)
                                         .op({0x90})        // loop: mov byte [next], 0x90
                                         .op({0x90})        // next: nop
                                         .op({0x49})        //       dec ecx
                                         .op({0x75, 0xF5})  //       jnz loop
                                         .op({0xC3}));      //       ret
    const Guest::Failure failure = guest.fault(loop);
    EXPECT_EQ(failure.kind, FaultKind::kCodeRewrite) << failure.message;
    EXPECT_TRUE(names(failure.message, "writes into its own code at " + hex(kRwx + 0x30C)))
        << failure.message;
    // Rewritten by the host, the page runs again.
    const uint32_t f = put(0x300, subtract());
    EXPECT_EQ(guest.cpu.call(f, {9, 4}).eax, 5u);
}

TEST_F(NestedCall, a_nested_call_needs_a_stack_the_guest_could_write) {
    // Read-only data and code: T's handler can read its argument there, but
    // the frame of its call to B would go below it.
    for (uint32_t esp : {kReadOnly + 0x800, kCode + 0x8000}) {
        // ESP on the address, then a jump (no push) into T.
        const uint32_t jumps = guest.place(Code()
                                               .op({0xBC})
                                               .u32(esp)  // mov esp, address
                                               .op({0xB8})
                                               .u32(t)              // mov eax, T
                                               .op({0xFF, 0xE0}));  // jmp eax
        const Guest::Failure failure = guest.fault(jumps);
        EXPECT_EQ(failure.kind, FaultKind::kReadOnlyWrite) << failure.message;
        EXPECT_TRUE(
            names(failure.message, "stack pointer " + hex(esp) + " lies in read-only memory"))
            << failure.message;
        for (uint32_t below = esp - 32; below < esp; below += 4) {
            EXPECT_EQ(guest.cpu.read_u32(below), 0u) << "nothing written at " << hex(below);
        }
    }
}

TEST(Memory, host_access_ignores_page_protection_and_names_unmapped_addresses) {
    Guest guest;
    guest.cpu.write_u32(kReadOnly + 8, 0xCAFEF00D);
    guest.cpu.write_f64(kReadOnly + 16, -2.5);
    EXPECT_EQ(guest.cpu.read_u32(kReadOnly + 8), 0xCAFEF00Du);
    EXPECT_EQ(guest.cpu.read_i32(kReadOnly + 8), static_cast<int32_t>(0xCAFEF00D));
    EXPECT_EQ(guest.cpu.read_f64(kReadOnly + 16), -2.5);
    guest.cpu.write_u32(kData, std::bit_cast<uint32_t>(0.75f));
    EXPECT_EQ(guest.cpu.read_f32(kData), 0.75f);

    uint8_t buffer[8];
    try {
        guest.cpu.read(kReadOnly + 0xFFC, buffer, 8);  // runs off the end of the page
        ADD_FAILURE() << "read succeeded";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     "test.gau: host read of 8 bytes at 0x10011FFC reaches unmapped memory at "
                     "0x10012000");
    }
    EXPECT_THROW(guest.cpu.write_u32(kUnmapped, 1), HostError);
    // No size wraps round the address space into mapped memory.
    EXPECT_THROW(guest.cpu.read(kData, buffer, SIZE_MAX), HostError);
    EXPECT_THROW(guest.cpu.write(kData + 4, buffer, SIZE_MAX - 3), HostError);
    // kData and kReadOnly are adjacent mappings; together they are one range,
    // and one access may cross from one into the other.
    const uint8_t across[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    guest.cpu.write(kReadOnly - 4, across, sizeof across);
    EXPECT_EQ(guest.cpu.read_u32(kReadOnly - 4), 0x04030201u);
    EXPECT_EQ(guest.cpu.read_u32(kReadOnly), 0x08070605u);
    uint8_t back[8] = {};
    guest.cpu.read(kReadOnly - 4, back, sizeof back);
    EXPECT_EQ(std::memcmp(back, across, sizeof across), 0);
    EXPECT_TRUE(guest.cpu.is_mapped(kData + 0xFF0, 0x20));
    EXPECT_FALSE(guest.cpu.is_mapped(kReadOnly + 0xFF0, 0x20));
    EXPECT_FALSE(guest.cpu.is_mapped(0xFFFFFFF0, 0x20));
}

TEST(Memory, strings_are_read_up_to_their_terminator_and_no_further) {
    Guest guest;
    const char text[] = "dunmo.flaps";
    guest.cpu.write(kData, text, sizeof text);
    EXPECT_EQ(guest.cpu.read_string(kData, 64), "dunmo.flaps");
    EXPECT_EQ(guest.cpu.read_string(kData, 12), "dunmo.flaps");
    struct Case {
        uint32_t address;
        size_t max_length;
        std::string message;
    };
    const std::vector<uint8_t> letters(0x20, 'x');
    guest.cpu.write(kReadOnly + 0x1000 - 0x20, letters.data(), letters.size());
    const Case cases[] = {
        {kData, 11, "test.gau: string at 0x10010000 is not terminated within 11 bytes"},
        {kReadOnly + 0xFE0, 100,
         "test.gau: string at 0x10011FE0 runs into unmapped memory at 0x10012000"},
    };
    for (const Case& c : cases) {
        try {
            guest.cpu.read_string(c.address, c.max_length);
            ADD_FAILURE() << "read " << hex(c.address);
        } catch (const HostError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(Memory, the_host_heap_gives_zeroed_aligned_blocks_with_their_protection) {
    Guest guest;
    std::vector<uint32_t> blocks;
    for (uint32_t size : {1u, 24u, 0x20000u, 16u}) {
        const uint32_t block = guest.cpu.allocate(size, kProtRead | kProtWrite);
        EXPECT_EQ(block % 16, 0u);
        EXPECT_TRUE(guest.cpu.is_mapped(block, size));
        std::vector<uint8_t> contents(size);
        guest.cpu.read(block, contents.data(), size);
        EXPECT_EQ(std::count(contents.begin(), contents.end(), 0), static_cast<long>(size));
        for (uint32_t other : blocks) EXPECT_NE(block, other);
        blocks.push_back(block);
        guest.cpu.write(block, std::vector<uint8_t>(size, 0xEE).data(), size);
    }
    EXPECT_EQ(blocks[1], blocks[0] + 16);
    // A read-only block is read-only for the guest.
    const uint32_t table = guest.cpu.allocate(44, kProtRead);
    const uint32_t store = guest.place(Code()
                                           .op({0x8B, 0x44, 0x24, 0x04})  // mov eax, [esp+4]
                                           .op({0xC7, 0x00})
                                           .u32(1)                    // mov dword [eax], 1
                                           .op({0xC2, 0x04, 0x00}));  // ret 4
    EXPECT_EQ(guest.cpu.call(store, {blocks[0]}).eax, blocks[0]);
    const Guest::Failure failure = guest.fault(store, {table});
    EXPECT_EQ(failure.kind, FaultKind::kReadOnlyWrite) << failure.message;
    EXPECT_TRUE(names(failure.message, hex(table))) << failure.message;
}

TEST(Memory, mappings_that_overlap_or_reach_into_host_space_are_refused) {
    Guest guest;
    struct Case {
        uint32_t address, size;
        const char* complaint;
    };
    const Case cases[] = {
        {kData, 0x1000, "overlaps the mapping at 0x10010000-0x10011000"},
        {kCode - 0x1000, 0x2000, "overlaps the mapping at 0x10000000-0x10010000"},
        {0x7FFF0000, 0x20000, "modules must lie within 0x00010000-0x80000000"},
        {kStackBase, 0x1000, "modules must lie within"},
        {0x1000, 0x1000, "modules must lie within"},
        {0x30000800, 0x1000, "multiples of 4 KiB"},
        {0x30000000, 0, "multiples of 4 KiB"},
    };
    for (const Case& c : cases) {
        try {
            guest.cpu.map(c.address, c.size, kProtRead);
            ADD_FAILURE() << "mapped " << hex(c.address);
        } catch (const HostError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.complaint), std::string::npos) << message;
        }
    }
}

TEST(Memory, code_rewritten_by_the_host_runs_as_rewritten) {
    Guest guest;
    Code first;
    first.op({0xB8}).u32(1).op({0xC3});  // mov eax, 1; ret
    Code second;
    second.op({0xB8}).u32(2).op({0xC3});  // mov eax, 2; ret
    guest.cpu.write(kCode, first.bytes().data(), first.bytes().size());
    EXPECT_EQ(guest.cpu.call(kCode, {}).eax, 1u);
    guest.cpu.write(kCode, second.bytes().data(), second.bytes().size());
    EXPECT_EQ(guest.cpu.call(kCode, {}).eax, 2u);
}

// ---- 80-bit extended <-> double

Extended extended(uint16_t sign_exponent, uint64_t significand) {
    Extended out;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
    out[8] = static_cast<uint8_t>(sign_exponent);
    out[9] = static_cast<uint8_t>(sign_exponent >> 8);
    return out;
}

TEST(Extended, conversion_to_double_handles_every_class_of_value) {
    struct Case {
        const char* what;
        uint16_t sign_exponent;
        uint64_t significand;
        uint64_t expected;
    };
    const Case cases[] = {
        {"one", 0x3FFF, 0x8000000000000000, 0x3FF0000000000000},
        {"minus two and a half", 0xC000, 0xA000000000000000, 0xC004000000000000},
        {"plus zero", 0x0000, 0, 0x0000000000000000},
        {"minus zero", 0x8000, 0, 0x8000000000000000},
        {"infinity", 0x7FFF, 0x8000000000000000, 0x7FF0000000000000},
        {"minus infinity", 0xFFFF, 0x8000000000000000, 0xFFF0000000000000},
        {"quiet NaN keeps its payload", 0x7FFF, 0xC000000000001800, 0x7FF8000000000003},
        {"signalling NaN turns quiet", 0xFFFF, 0x8000000000000800, 0xFFF8000000000001},
        {"tie rounds to even (down)", 0x3FFF, 0x8000000000000400, 0x3FF0000000000000},
        {"tie rounds to even (up)", 0x3FFF, 0x8000000000000C00, 0x3FF0000000000002},
        {"above the tie rounds up", 0x3FFF, 0x8000000000000401, 0x3FF0000000000001},
        {"rounding carries into the exponent", 0x3FFF, 0xFFFFFFFFFFFFFC00, 0x4000000000000000},
        {"too large for a double", 0x43FF, 0x8000000000000000, 0x7FF0000000000000},
        {"rounds up to infinity", 0x43FE, 0xFFFFFFFFFFFFFC00, 0x7FF0000000000000},
        {"largest double", 0x43FE, 0xFFFFFFFFFFFFF800, 0x7FEFFFFFFFFFFFFF},
        {"smallest normal double", 0x3C01, 0x8000000000000000, 0x0010000000000000},
        {"double subnormal", 0x3BFF, 0xC000000000000000, 0x0006000000000000},
        {"smallest subnormal", 0x3BCD, 0x8000000000000000, 0x0000000000000001},
        {"half the smallest subnormal rounds to even zero", 0x3BCC, 0x8000000000000000, 0},
        {"just above half rounds up", 0x3BCC, 0x8000000000000001, 0x0000000000000001},
        {"subnormal rounds up into the normals", 0x3C00, 0xFFFFFFFFFFFFFFFF, 0x0010000000000000},
        {"extended denormal underflows", 0x8000, 0x0000000000000001, 0x8000000000000000},
        {"pseudo-denormal underflows", 0x0000, 0x8000000000000000, 0},
        {"unnormal is refused", 0x3FFF, 0x4000000000000000, 0xFFF8000000000000},
        {"pseudo-infinity is refused", 0x7FFF, 0x0000000000000000, 0xFFF8000000000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(extended_to_double(extended(c.sign_exponent, c.significand))), c.expected)
            << c.what;
    }
}

TEST(Extended, conversion_to_double_matches_this_machines_fpu) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not the x87 format here";
    std::mt19937_64 random(1998);
    // Exponents around the double range's edges and middle, every class of significand.
    const uint16_t exponents[] = {0x0000, 0x0001, 0x3BCB, 0x3BCC, 0x3BCD, 0x3BF0, 0x3C00,
                                  0x3C01, 0x3FFF, 0x43FE, 0x43FF, 0x7FFE, 0x7FFF};
    int checked = 0;
    for (uint16_t exponent : exponents) {
        for (int i = 0; i < 400; ++i) {
            uint64_t significand = random();
            if (i % 4 == 1) significand |= uint64_t{1} << 63;
            if (i % 4 == 2) significand &= ~uint64_t{0x7FF};
            if (i % 4 == 3) significand = (significand & ~uint64_t{0x7FF}) | 0x400;  // a tie
            const uint16_t sign_exponent = static_cast<uint16_t>(exponent | ((i & 8) << 12));
            const Extended value = extended(sign_exponent, significand);
            long double native_value = 0;
            std::memcpy(&native_value, value.data(), value.size());
            volatile long double loaded = native_value;
            const double native = static_cast<double>(loaded);
            EXPECT_EQ(bits(extended_to_double(value)), bits(native))
                << std::hex << sign_exponent << " " << significand;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 13 * 400);
}

TEST(Extended, every_double_converts_to_extended_exactly) {
    const double signalling_nan = std::bit_cast<double>(uint64_t{0x7FF4000000000123});
    const double values[] = {0.0,     -0.0,         1.0,    -1.0 / 3, 0.1,       DBL_MAX,
                             DBL_MIN, DBL_TRUE_MIN, 5e-320, HUGE_VAL, -HUGE_VAL, signalling_nan};
    for (double value : values) {
        const Extended converted = double_to_extended(value);
        // Back to double: unchanged, except that a NaN comes back quiet.
        const uint64_t quiet = std::isnan(value) ? uint64_t{1} << 51 : 0;
        EXPECT_EQ(bits(extended_to_double(converted)), bits(value) | quiet) << value;
        if (LDBL_MANT_DIG == 64 && !std::isnan(value)) {
            const long double native = value;
            EXPECT_EQ(std::memcmp(&native, converted.data(), converted.size()), 0) << value;
        }
    }
}

}  // namespace

// A far call through a register (FF /3 with a register operand) is code the
// engine aborts on while translating it. The host survives: the call fails
// with a fault of its own, that emulator refuses every later call, and
// another emulator runs on.
TEST(EngineAbort, code_the_engine_aborts_on_fails_that_gauge_alone) {
    Guest broken;
    const uint32_t good = broken.place(subtract());
    const uint32_t far_call = broken.place(Code().op({0x90}).op({0xFF, 0xDD}).op({0xC3}));
    const Guest::Failure first = broken.fault(far_call);
    EXPECT_EQ(first.kind, FaultKind::kEmulatorFailure) << first.message;
    EXPECT_TRUE(names(first.message, "test.gau")) << first.message;
    EXPECT_TRUE(names(first.message, "gave up on the code")) << first.message;
    const Guest::Failure after = broken.fault(good, {50, 8});
    EXPECT_EQ(after.kind, FaultKind::kEmulatorFailure) << after.message;

    Guest other;
    EXPECT_EQ(other.cpu.call(other.place(subtract()), {50, 8}).eax, 42u);
}

TEST_F(NestedCall, code_the_engine_aborts_on_inside_a_nested_call_fails_the_outer_call) {
    callee = guest.place(Code().op({0xFF, 0xD8}).op({0xC2, 0x04, 0x00}));  // call far eax
    const Guest::Failure failed = guest.fault(a, {20});
    EXPECT_EQ(failed.kind, FaultKind::kEmulatorFailure) << failed.message;
    EXPECT_EQ(guest.fault(b, {3}).kind, FaultKind::kEmulatorFailure);
}
