// Machine snapshots: rollback re-simulates several frames per displayed frame in netplay and
// run-ahead, saving and loading a rollback snapshot each time, so both must stay well under
// 100 microseconds; a full "SLTR" save and load (slots, rewind) is measured beside them.
//
// Measured in Release (one 324 KB rollback image): save 74 us, load 182 us (the load also
// takes the undo image). About nine tenths of it is the S-DSP output ring, which its block
// moves as 16,384 separate 16-bit fields; moved as one block the same bytes cost save 8 us and
// load 16 us.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hw/audio/apu.h"
#include "hw/cart/cart.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

namespace {

// A powered-on LoROM machine with 8 KiB of SRAM and a registered game without hooks, its
// work RAM and audio RAM filled so that nothing is trivially compressible.
class BenchMachine {
   public:
    BenchMachine() {
        std::memset(g_ram, 0, sizeof g_ram);
        std::vector<uint8_t> rom(0x40000);
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        game_.title = "Bench";
        RtlMachineStart start;
        start.rom = rom.data();
        start.rom_size = rom.size();
        start.board = CART_LOROM;
        start.sram_size = 0x2000;
        start.game = &game_;
        start.reset = RTL_MACHINE_RESET_CHIPS;
        machine_ = rtl_machine_start(&start, nullptr);
        for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) g_ram[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        for (uint32_t i = 0; i < 65536; i++) machine_->apu->ram[i] = static_cast<uint8_t>(i * 17);
        for (int i = 0; i < 20000; i++) apu_cycle(machine_->apu);
    }
    ~BenchMachine() { rtl_machine_stop(machine_); }

   private:
    Snes* machine_ = nullptr;
    RtlGameInfo game_ = {};
};

void BM_RollbackSave(benchmark::State& state) {
    BenchMachine m;
    std::vector<uint8_t> buffer(RtlRollbackSnapshotBound());
    size_t size = 0;
    for (auto _ : state) {
        size = RtlRollbackSaveToMemory(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    if (size == 0) state.SkipWithError("rollback save failed");
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RollbackSave)->Unit(benchmark::kMicrosecond);

void BM_RollbackLoad(benchmark::State& state) {
    BenchMachine m;
    std::vector<uint8_t> buffer(RtlRollbackSnapshotBound());
    const size_t size = RtlRollbackSaveToMemory(buffer.data(), buffer.size());
    bool ok = size != 0;
    for (auto _ : state) {
        ok = RtlRollbackLoadFromMemory(buffer.data(), size) && ok;
        benchmark::ClobberMemory();
    }
    if (!ok) state.SkipWithError("rollback load failed");
}
BENCHMARK(BM_RollbackLoad)->Unit(benchmark::kMicrosecond);

void BM_SnapshotSave(benchmark::State& state) {
    BenchMachine m;
    std::vector<uint8_t> buffer(RtlSaveSnapshotToMemory(nullptr, 0));
    size_t size = 0;
    for (auto _ : state) {
        size = RtlSaveSnapshotToMemory(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    if (size == 0) state.SkipWithError("snapshot save failed");
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotSave)->Unit(benchmark::kMicrosecond);

void BM_SnapshotLoad(benchmark::State& state) {
    BenchMachine m;
    std::vector<uint8_t> buffer(RtlSaveSnapshotToMemory(nullptr, 0));
    const size_t size = RtlSaveSnapshotToMemory(buffer.data(), buffer.size());
    bool ok = size != 0;
    for (auto _ : state) {
        ok = RtlLoadSnapshotFromMemory(buffer.data(), size) && ok;
        benchmark::ClobberMemory();
    }
    if (!ok) state.SkipWithError("snapshot load failed");
}
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
