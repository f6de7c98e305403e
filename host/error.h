// The one error type of the host. Its message says where (file, record or
// field, address) and what is wrong; callers add context and rethrow, the CLI
// prints it. An error that a gauge's own code caused under emulation also
// carries the kind of fault, for callers (and tests) that act on what went
// wrong rather than on how the message words it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gaugehost {

enum class FaultKind {
    kNone,                   // not a fault of guest code: a broken file, a bad record, a host limit
    kUnmappedRead,           // a guest read of memory nothing is mapped at
    kUnmappedWrite,          // a guest write likewise (a stack overflow among them)
    kUnmappedFetch,          // execution reached unmapped memory
    kReadOnlyWrite,          // a guest write to memory mapped without write access
    kUnreadableRead,         // a guest read of memory mapped without read access
    kNonExecutableFetch,     // execution reached memory mapped without execute access
    kInvalidInstruction,     // bytes that are no instruction
    kProcessorException,     // division error, breakpoint, software interrupt, ...
    kNoReturn,               // the guest stopped (hlt, say) without returning
    kPrivilegedInstruction,  // an instruction user-mode code may not run (in, out, wrmsr, ...)
    kBudget,                 // a routine call ran out of its budget
    kTimeLimit,              // a routine call ran out of host time
    kCodeLimit,              // a routine call ran more new code than the host translates
    kCodeRewrite,            // guest code wrote into code of its own that had already run
    kBadPop,                 // a callee popped other than its stdcall arguments
    kNesting,                // host -> guest calls nested past the limit
    kTrap,                   // a call into the trap page that no trap answers properly
    kEmulatorFailure,  // the emulator itself gave up on the guest's code (and is not used again)
};

class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string& what, FaultKind fault = FaultKind::kNone)
        : std::runtime_error(what), fault_(fault) {}

    FaultKind fault() const { return fault_; }
    // The same error with `context` appended to its message ("... [in
    // Update]"), its fault kind kept. A context equal to the one before it
    // is counted rather than repeated ("[in ...] (x14)"), so that a chain of
    // nested calls stays one short line.
    HostError with_context(const std::string& context) const {
        const std::string message = what();
        if (!last_context_.empty() && context == last_context_) {
            const std::string counted = last_context_ + " (x" + std::to_string(repeats_ + 1) + ")";
            const size_t cut = message.size() - last_shown_length_;
            HostError error(message.substr(0, cut) + counted, fault_);
            error.last_context_ = context;
            error.repeats_ = repeats_ + 1;
            error.last_shown_length_ = counted.size();
            return error;
        }
        HostError error(message + context, fault_);
        error.last_context_ = context;
        error.repeats_ = 1;
        error.last_shown_length_ = context.size();
        return error;
    }

  private:
    FaultKind fault_;
    std::string last_context_;      // the context appended last, as given
    int repeats_ = 0;               // how many times in a row it was given
    size_t last_shown_length_ = 0;  // its length at the end of the message
};

// "file: what" — the form every host error takes.
[[noreturn]] void fail(const std::string& file, const std::string& what,
                       FaultKind fault = FaultKind::kNone);

enum class HexCase { kUpper, kLower };

// The one hex formatter. Addresses, ids and events in messages and reports:
// upper case, zero-padded to `digits` ("0x1234ABCD", or "0x2000" for a
// resource id with digits 4). The loader writes file offsets, sizes and RVAs
// unpadded in lower case, as file-format tools print them ("0x1f": digits 0,
// HexCase::kLower).
std::string hex32(uint64_t value, int digits = 8, HexCase letters = HexCase::kUpper);

}  // namespace gaugehost
