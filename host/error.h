// The one error type of the host. Its message says where (file, record or
// field, address) and what is wrong; callers add context and rethrow, the CLI
// prints it. An error that a gauge's own code caused under emulation also
// carries the kind of fault, for callers (and tests) that act on what went
// wrong rather than on how the message words it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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
        : std::runtime_error(what), fault_(fault), base_(what) {}

    FaultKind fault() const { return fault_; }
    // The same error with `context` appended to its message ("... [in
    // Update]"), its fault kind kept. A context equal to the one before it
    // is counted rather than repeated ("[in ...] (x14)"), so that a chain of
    // nested calls stays one short line.
    HostError with_context(const std::string& context) const {
        std::vector<Context> contexts = contexts_;
        if (!contexts.empty() && contexts.back().text == context) {
            ++contexts.back().count;
        } else {
            contexts.push_back({context, 1});
        }
        return HostError(base_, fault_, std::move(contexts));
    }

  private:
    struct Context {
        std::string text;
        int count;  // given this many times in a row
    };
    HostError(const std::string& base, FaultKind fault, std::vector<Context> contexts)
        : std::runtime_error(composed(base, contexts)),
          fault_(fault),
          base_(base),
          contexts_(std::move(contexts)) {}
    static std::string composed(const std::string& base, const std::vector<Context>& contexts) {
        std::string message = base;
        for (const Context& c : contexts) {
            message += c.text;
            if (c.count > 1) message += " (x" + std::to_string(c.count) + ")";
        }
        return message;
    }

    FaultKind fault_;
    std::string base_;               // the message as first thrown
    std::vector<Context> contexts_;  // appended since, in order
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
