// What the emulator needs to know about a block of guest code (a run of
// instructions the engine translates as one, up to a jump), found once by
// decoding it with Capstone: how many instructions it holds, where its last
// one starts, and the first instruction in it that user-mode code may not
// run. Unicorn runs everything at ring 0; a Windows gauge runs in user mode,
// where such an instruction faults, so the emulator refuses the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct cs_insn;

namespace gaugehost {

struct BlockFacts {
    // Instructions in the block; bytes Capstone cannot decode count one
    // each, so the count never falls below what the engine runs.
    uint32_t instructions = 0;
    uint32_t last_instruction = 0;  // offset of the last instruction's first byte
    // The first privileged instruction's name, or null; its offset and length.
    const char* privileged = nullptr;
    uint32_t privileged_at = 0;
    uint32_t privileged_length = 0;
};

// The name of the instruction user-mode code may not run (system calls,
// port I/O, model-specific and control registers, descriptor tables,
// interrupt flag, cache control) that `bytes` holds, or null for any other
// instruction, given Capstone's id for it.
const char* privileged_instruction(unsigned capstone_id, const uint8_t* bytes, size_t size);

// One Capstone handle in 32-bit x86 mode, for one emulator's thread.
class BlockChecker {
  public:
    // label (the module's file name) starts the error if Capstone cannot start.
    explicit BlockChecker(const std::string& label);
    ~BlockChecker();
    BlockChecker(const BlockChecker&) = delete;
    BlockChecker& operator=(const BlockChecker&) = delete;

    // Decodes [code, code + size), the block the engine runs at `address`.
    BlockFacts check(const uint8_t* code, size_t size, uint32_t address);

    // The general registers in encoding order: EAX, ECX, EDX, EBX, ESP, EBP,
    // ESI, EDI.
    using Registers = uint32_t[8];
    // Which instruction of the block made the access to `fault_address` that
    // faulted. The engine keeps EIP at the block's start (or the last point it
    // wrote it back) while the block runs, but the general registers hold
    // what the instructions before the faulting one left, so the first
    // instruction from `from` on whose memory operand, read with those
    // registers, covers the address is the one. The offset of that
    // instruction, or of the first that touches memory at all if none does.
    uint32_t faulting_instruction(const uint8_t* code, size_t size, uint32_t address, uint32_t from,
                                  uint32_t fault_address, const Registers& registers);

  private:
    size_t handle_ = 0;  // Capstone's csh
    cs_insn* instruction_ = nullptr;
    size_t detailed_ = 0;  // a second handle, with operand details; opened on first use
    cs_insn* detailed_instruction_ = nullptr;
};

}  // namespace gaugehost
