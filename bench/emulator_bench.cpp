// The emulator's own costs, apart from any gauge:
//   emulator/call_return        a call of a function that only returns
//   emulator/nested_call        a call whose one trap makes a nested call of it
//   emulator/trap               a call whose one trap returns at once
//   emulator/spin_alu           a loop of 1000 iterations of add, add, dec, jnz
//   emulator/spin_store         the same with a store to memory in place of an add
// The spins' counter ns/instruction is the time per guest instruction.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/cpu/emulator.h"

using namespace gaugehost;

namespace {

constexpr uint32_t kCode = 0x10000000;
constexpr uint32_t kData = 0x10010000;

struct Machine {
    Emulator cpu{"bench.gau"};
    Machine() {
        cpu.map(kCode, 0x1000, kProtRead | kProtExec);
        cpu.map(kData, 0x1000, kProtRead | kProtWrite);
    }
    uint32_t put(uint32_t at, const std::vector<uint8_t>& code) {
        cpu.write(kCode + at, code.data(), code.size());
        return kCode + at;
    }
};

void call_return(benchmark::State& state) {
    Machine m;
    const uint32_t f = m.put(0, {0xC3});  // ret
    for (auto _ : state) benchmark::DoNotOptimize(m.cpu.call(f, {}).eax);
}
BENCHMARK(call_return)->Name("emulator/call_return");

// mov eax, T; call eax; ret: a routine that calls the host through trap T.
std::vector<uint8_t> calls(uint32_t t) {
    return {0xB8, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24), 0xFF,
            0xD0, 0xC3};
}

void trap(benchmark::State& state) {
    Machine m;
    const uint32_t t = m.cpu.add_trap("T", [](TrapContext& context) { context.finish(1, 0); });
    const uint32_t f = m.put(0, calls(t));
    for (auto _ : state) benchmark::DoNotOptimize(m.cpu.call(f, {}).eax);
}
BENCHMARK(trap)->Name("emulator/trap");

void nested_call(benchmark::State& state) {
    Machine m;
    const uint32_t inner = m.put(0x100, {0xC3});  // ret
    const uint32_t t = m.cpu.add_trap("T", [inner](TrapContext& context) {
        context.finish(context.emulator().call(inner, {}).eax, 0);
    });
    const uint32_t f = m.put(0, calls(t));
    for (auto _ : state) benchmark::DoNotOptimize(m.cpu.call(f, {}).eax);
}
BENCHMARK(nested_call)->Name("emulator/nested_call");

constexpr int kIterations = 1000;

void spin(benchmark::State& state, std::vector<uint8_t> body) {
    Machine m;
    // mov ecx, kIterations; loop: body; dec ecx; jnz loop; ret
    std::vector<uint8_t> code = {0xB9, uint8_t(kIterations), uint8_t(kIterations >> 8), 0, 0};
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(static_cast<uint8_t>(-static_cast<int>(body.size() + 3)));
    code.push_back(0xC3);
    const uint32_t f = m.put(0, code);
    const double instructions = double(kIterations) * 4;
    for (auto _ : state) benchmark::DoNotOptimize(m.cpu.call(f, {}).eax);
    state.counters["ns/instruction"] =
        benchmark::Counter(double(state.iterations()) * instructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void spin_alu(benchmark::State& state) {
    spin(state, {0x01, 0xC3, 0x01, 0xD8});
}  // add ebx, eax; add eax, ebx
BENCHMARK(spin_alu)->Name("emulator/spin_alu");

void spin_store(benchmark::State& state) {
    spin(state, {0xA3, uint8_t(kData), uint8_t(kData >> 8), uint8_t(kData >> 16),
                 uint8_t(kData >> 24),  // mov [kData], eax
                 0x01, 0xC3});          // add ebx, eax
}
BENCHMARK(spin_store)->Name("emulator/spin_store");

}  // namespace
