// Benchmarks of korvane-sim: one full boot of the default board, one
// pre-memory boot, and the whole 2,048-boot sweep. Figures: docs/benchmarks.md.
#include <benchmark/benchmark.h>

#include "boardfile/Board.h"
#include "boot/Engines.h"
#include "boot/Simulation.h"
#include "commands/Sweep.h"

namespace {

// Each iteration boots the embedded default board with default options, up to its own boot count;
// the board is built once, outside the timed loop.
void BM_FullBootDefaultBoard(benchmark::State &State) {
  korvane::Board B = korvane::DefaultBoard();
  for (auto _ : State) {
    korvane::RunResult R = korvane::RunBoard(B);
    benchmark::DoNotOptimize(R.Boots.size());
  }
}
BENCHMARK(BM_FullBootDefaultBoard)->Unit(benchmark::kMicrosecond);

// Stops after slot 7, so only the pre-memory phase is measured.
void BM_PreMemoryBootDefaultBoard(benchmark::State &State) {
  korvane::Board B = korvane::DefaultBoard();
  korvane::RunOptions Options;
  Options.PreMemoryOnly = true;
  for (auto _ : State) {
    korvane::RunResult R = korvane::RunBoard(B, Options);
    benchmark::DoNotOptimize(R.Boots.size());
  }
}
BENCHMARK(BM_PreMemoryBootDefaultBoard)->Unit(benchmark::kMicrosecond);

// The sweep with no progress callback, on the host modules.
void BM_Sweep(benchmark::State &State) {
  korvane::Board B = korvane::DefaultBoard();
  for (auto _ : State) {
    korvane::SweepResult R = korvane::RunSweep(B);
    benchmark::DoNotOptimize(R.Outcomes.size());
  }
}
BENCHMARK(BM_Sweep)->Unit(benchmark::kMillisecond);

// The same with the shipped images on emulated processors: loaded once, as
// korvane-sim --engine image does.
korvane::Engines &ImageEngine() {
  // A function-local static, so the images load on first use and are shared by every later image
  // benchmark; MakeEngines throws InputError when an image cannot be found.
  static std::unique_ptr<korvane::Engines> E = korvane::MakeEngines("image", "", "");
  return *E;
}

void BM_FullBootDefaultBoardImage(benchmark::State &State) {
  korvane::Board B = korvane::DefaultBoard();
  korvane::RunOptions Options;
  // Runner gives the image runner here, since the mode is not host.
  Options.Runner = ImageEngine().Runner();
  for (auto _ : State) {
    korvane::RunResult R = korvane::RunBoard(B, Options);
    benchmark::DoNotOptimize(R.Boots.size());
  }
}
BENCHMARK(BM_FullBootDefaultBoardImage)->Unit(benchmark::kMicrosecond);

void BM_PreMemoryBootDefaultBoardImage(benchmark::State &State) {
  korvane::Board B = korvane::DefaultBoard();
  korvane::RunOptions Options;
  Options.PreMemoryOnly = true;
  Options.Runner = ImageEngine().Runner();
  for (auto _ : State) {
    korvane::RunResult R = korvane::RunBoard(B, Options);
    benchmark::DoNotOptimize(R.Boots.size());
  }
}
BENCHMARK(BM_PreMemoryBootDefaultBoardImage)->Unit(benchmark::kMicrosecond);

void BM_SweepImage(benchmark::State &State) {
  korvane::Board B = korvane::DefaultBoard();
  for (auto _ : State) {
    // No progress callback; the image runner takes the place of the host build.
    korvane::SweepResult R = korvane::RunSweep(B, nullptr, ImageEngine().Runner());
    benchmark::DoNotOptimize(R.Outcomes.size());
  }
}
BENCHMARK(BM_SweepImage)->Unit(benchmark::kMillisecond);

// Measures building the default board alone, with no boot.
void BM_LoadDefaultBoard(benchmark::State &State) {
  for (auto _ : State) {
    korvane::Board B = korvane::DefaultBoard();
    benchmark::DoNotOptimize(B.Pci.size());
  }
}
BENCHMARK(BM_LoadDefaultBoard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
