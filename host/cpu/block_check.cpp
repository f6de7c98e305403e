/*
 * Decodes blocks of 32-bit x86 code with Capstone to answer two questions. check walks a block
 * once for its counts and offsets, and asks privileged_instruction about each decoded instruction
 * until one is named. faulting_instruction walks a block after a memory fault and compares the
 * addresses its instructions use with the one that faulted. Each walk has its own handle and its
 * own instruction buffer, overwritten at each step, so one BlockChecker must not be used by two
 * threads at once.
 */
#include "host/cpu/block_check.h"

#include <capstone/capstone.h>

#include "host/error.h"

namespace gaugehost {

// The names are string literals, so BlockFacts can keep the pointer after the instruction buffer
// is overwritten.
const char* privileged_instruction(unsigned capstone_id, const uint8_t* bytes, size_t size) {
    switch (capstone_id) {
        case X86_INS_IN:
            return "in";
        case X86_INS_OUT:
            return "out";
        case X86_INS_INSB:
        case X86_INS_INSW:
        case X86_INS_INSD:
            return "ins";
        case X86_INS_OUTSB:
        case X86_INS_OUTSW:
        case X86_INS_OUTSD:
            return "outs";
        case X86_INS_CLI:
            return "cli";
        case X86_INS_STI:
            return "sti";
        case X86_INS_SYSCALL:
            return "syscall";
        case X86_INS_SYSRET:
            return "sysret";
        case X86_INS_SYSENTER:
            return "sysenter";
        case X86_INS_SYSEXIT:
            return "sysexit";
        case X86_INS_WRMSR:
            return "wrmsr";
        case X86_INS_RDMSR:
            return "rdmsr";
        case X86_INS_RDPMC:
            return "rdpmc";
        case X86_INS_CLTS:
            return "clts";
        case X86_INS_INVD:
            return "invd";
        case X86_INS_WBINVD:
            return "wbinvd";
        case X86_INS_LLDT:
            return "lldt";
        case X86_INS_LTR:
            return "ltr";
        case X86_INS_LGDT:
            return "lgdt";
        case X86_INS_LIDT:
            return "lidt";
        case X86_INS_LMSW:
            return "lmsw";
        case X86_INS_INVLPG:
            return "invlpg";
        case X86_INS_MONITOR:
        case X86_INS_MWAIT:
            return "monitor or mwait";
        case X86_INS_SWAPGS:
            return "swapgs";
        case X86_INS_MOV: {
            // Capstone names a move to or from a control or debug register
            // plain mov: 0F 20-23 after any prefixes tells them apart.
            size_t i = 0;
            // For the bytes 66 0F 22 C0 the loop stops at i = 1, and the 0F 22 found there means a
            // control register.
            while (i < size &&
                   (bytes[i] == 0x66 || bytes[i] == 0x67 || bytes[i] == 0x26 || bytes[i] == 0x2E ||
                    bytes[i] == 0x36 || bytes[i] == 0x3E || bytes[i] == 0x64 || bytes[i] == 0x65 ||
                    bytes[i] == 0xF0 || bytes[i] == 0xF2 || bytes[i] == 0xF3)) {
                ++i;
            }
            // The size test keeps the read of bytes[i + 1] inside the instruction; without the 0F
            // it is an ordinary mov.
            if (i + 1 >= size || bytes[i] != 0x0F) return nullptr;
            if (bytes[i + 1] == 0x20 || bytes[i + 1] == 0x22) {
                return "mov to or from a control register";
            }
            if (bytes[i + 1] == 0x21 || bytes[i + 1] == 0x23) {
                return "mov to or from a debug register";
            }
            return nullptr;
        }
        default:
            return nullptr;
    }
}

BlockChecker::BlockChecker(const std::string& label) {
    csh handle = 0;
    const cs_err err = cs_open(CS_ARCH_X86, CS_MODE_32, &handle);
    if (err != CS_ERR_OK) {
        fail(label, std::string("cannot start the x86 decoder (Capstone): ") + cs_strerror(err));
    }
    handle_ = handle;
    instruction_ = cs_malloc(handle);
    if (!instruction_) {
        // The destructor does not run for an object whose constructor throws, so the handle has to
        // be closed here.
        cs_close(&handle);
        fail(label, "cannot start the x86 decoder (Capstone): out of memory");
    }
}

BlockChecker::~BlockChecker() {
    // cs_close takes a pointer to a csh and clears what it points to, so it is given a local copy.
    csh handle = handle_;
    cs_free(instruction_, 1);
    cs_close(&handle);
    if (detailed_) {
        csh detailed = detailed_;
        cs_free(detailed_instruction_, 1);
        cs_close(&detailed);
    }
}

namespace {

// A register's value as an address part; 16-bit addressing reads the low half.
bool register_value(x86_reg reg, const BlockChecker::Registers& r, uint32_t* value) {
    // Both tables must keep the order of Registers, since the position found here indexes the
    // saved values.
    static constexpr x86_reg kWide[8] = {X86_REG_EAX, X86_REG_ECX, X86_REG_EDX, X86_REG_EBX,
                                         X86_REG_ESP, X86_REG_EBP, X86_REG_ESI, X86_REG_EDI};
    static constexpr x86_reg kNarrow[8] = {X86_REG_AX, X86_REG_CX, X86_REG_DX, X86_REG_BX,
                                           X86_REG_SP, X86_REG_BP, X86_REG_SI, X86_REG_DI};
    // An operand without a base or index adds 0, so [0x1234] comes out as its displacement alone.
    if (reg == X86_REG_INVALID) {
        *value = 0;
        return true;
    }
    for (int i = 0; i < 8; ++i) {
        if (reg == kWide[i]) {
            *value = r[i];
            return true;
        }
        if (reg == kNarrow[i]) {
            *value = r[i] & 0xFFFF;
            return true;
        }
    }
    // No saved value for this register: the caller cannot work out the address and skips the
    // operand.
    return false;
}

// One unsigned subtraction tests both ends, as an address below start wraps to a huge number. With
// start 0x1000 and size 4, 0x1003 gives 3 and is covered, while 0xFFF gives 0xFFFFFFFF and is not.
// An unknown size of 0 counts as one byte.
bool covers(uint32_t start, uint32_t size, uint32_t address) {
    return address - start < (size ? size : 1);
}

}  // namespace

// The result is an offset into the block, not an address. If the decoder cannot be opened the
// answer is `from`, so the caller can still report the fault.
uint32_t BlockChecker::faulting_instruction(const uint8_t* code, size_t size, uint32_t address,
                                            uint32_t from, uint32_t fault_address,
                                            const Registers& registers) {
    if (!detailed_) {
        csh handle = 0;
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return from;
        // Details must be switched on before cs_malloc, which makes room for them only then; the
        // walk reads them for each instruction.
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
        detailed_instruction_ = cs_malloc(handle);
        if (!detailed_instruction_) {
            cs_close(&handle);
            return from;
        }
        // Set only once the instruction buffer exists too, so a non-zero detailed_ tells the
        // destructor that both need freeing. After a failure it stays 0 and the next call tries
        // again.
        detailed_ = handle;
    }
    if (from >= size) return 0;
    const uint8_t* at = code + from;
    size_t left = size - from;
    uint64_t pc = address + from;
    int64_t first_access = -1;
    const uint32_t esp = registers[4];
    while (left > 0) {
        // Taken before decoding, because cs_disasm_iter moves `at` past the instruction.
        const auto offset = static_cast<uint32_t>(at - code);
        if (!cs_disasm_iter(detailed_, &at, &left, &pc, detailed_instruction_)) break;
        const cs_x86& x86 = detailed_instruction_->detail->x86;
        bool touches = false;
        for (uint8_t i = 0; i < x86.op_count; ++i) {
            const cs_x86_op& op = x86.operands[i];
            if (op.type != X86_OP_MEM) continue;
            // Noted before the address is worked out, so an operand with an unreadable register
            // still counts for the fallback result.
            touches = true;
            uint32_t base = 0, index = 0;
            // fs and gs have base 0 here, as every segment has.
            if (!register_value(op.mem.base, registers, &base) ||
                !register_value(op.mem.index, registers, &index)) {
                continue;
            }
            // The sum wraps at 32 bits as the processor's does, so negative displacements work:
            // base 0x1000 with -4 gives 0xFFC.
            const uint32_t effective = base + index * static_cast<uint32_t>(op.mem.scale) +
                                       static_cast<uint32_t>(op.mem.disp);
            if (covers(effective, op.size, fault_address)) return offset;
        }
        // The stack and string instructions' own operands: ESP below or at
        // the top, ESI and EDI.
        const unsigned id = detailed_instruction_->id;
        const bool pushes = id == X86_INS_PUSH || id == X86_INS_CALL || id == X86_INS_PUSHAL ||
                            id == X86_INS_PUSHFD || id == X86_INS_PUSHAW || id == X86_INS_PUSHF ||
                            id == X86_INS_ENTER;
        const bool pops = id == X86_INS_POP || id == X86_INS_RET || id == X86_INS_POPAL ||
                          id == X86_INS_POPFD || id == X86_INS_POPAW || id == X86_INS_POPF ||
                          id == X86_INS_LEAVE || id == X86_INS_RETF || id == X86_INS_IRET ||
                          id == X86_INS_IRETD;
        // Matches the 64 bytes just below ESP. With ESP 0x1000, a fault at 0xFFC gives 3 and
        // matches, while one at 0x1000 wraps to 0xFFFFFFFF and does not.
        if (pushes && esp - fault_address - 1 < 64) return offset;
        // The mirror case, from ESP upwards: with ESP 0x1000, faults at 0x1000 to 0x103F match.
        if (pops && fault_address - esp < 64) return offset;
        const bool strings = (id == X86_INS_MOVSB || id == X86_INS_MOVSW || id == X86_INS_MOVSD ||
                              id == X86_INS_LODSB || id == X86_INS_LODSW || id == X86_INS_LODSD ||
                              id == X86_INS_STOSB || id == X86_INS_STOSW || id == X86_INS_STOSD ||
                              id == X86_INS_SCASB || id == X86_INS_SCASW || id == X86_INS_SCASD ||
                              id == X86_INS_CMPSB || id == X86_INS_CMPSW || id == X86_INS_CMPSD);
        // ESI and EDI are entries 6 and 7; each is tried with a width of 4 bytes, whatever the
        // element size.
        if (strings &&
            (covers(registers[6], 4, fault_address) || covers(registers[7], 4, fault_address))) {
            return offset;
        }
        // Keeps the earliest candidate. It starts at -1, not 0, because offset 0 is a valid
        // answer.
        if ((touches || pushes || pops || strings) && first_access < 0) first_access = offset;
    }
    return first_access >= 0 ? static_cast<uint32_t>(first_access) : from;
}

// The bytes 90 C3 (nop, ret) give two instructions and last_instruction 1. An empty block leaves
// the facts at their defaults, with a count of 0.
BlockFacts BlockChecker::check(const uint8_t* code, size_t size, uint32_t address) {
    BlockFacts facts;
    const uint8_t* at = code;
    size_t left = size;
    uint64_t pc = address;
    while (left > 0) {
        const uint8_t* start = at;
        if (!cs_disasm_iter(handle_, &at, &left, &pc, instruction_)) {
            // Bytes the engine ran but Capstone cannot read (an encoding the
            // two disagree on): a unit each, an upper bound on what ran.
            facts.last_instruction = static_cast<uint32_t>(start - code);
            facts.instructions += static_cast<uint32_t>(left);
            break;
        }
        facts.last_instruction = static_cast<uint32_t>(start - code);
        ++facts.instructions;
        // Only the first privileged instruction is recorded, but the walk goes on, since the count
        // and the last offset need the whole block.
        if (!facts.privileged) {
            const char* name =
                privileged_instruction(instruction_->id, instruction_->bytes, instruction_->size);
            if (name) {
                facts.privileged = name;
                facts.privileged_at = static_cast<uint32_t>(start - code);
                facts.privileged_length = instruction_->size;
            }
        }
    }
    return facts;
}

}  // namespace gaugehost
