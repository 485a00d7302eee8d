// varstore_bench: the driver's requests timed with Google Benchmark, with the flash part's
// counters per request and the fast paths set beside the literal algorithms as ratios.
// `varstore_bench --instructions [SUBSTRING]` runs each case once more under callgrind's
// control instead (scripts/bench-instructions starts it), so only the request is counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/bench_cases.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

namespace bench {
namespace {

struct FlashCost {
  std::uint64_t programs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t erases = 0;
  void Add(const host::NorFlashCounters& before, const host::NorFlashCounters& after) {
    programs += after.writes - before.writes;
    bytes += after.bytes_programmed - before.bytes_programmed;
    erases += after.blocks_erased - before.blocks_erased;
  }
};

// Booting a machine is costly, so a case's runner lives while Google Benchmark calls its
// function again and again, and is dropped when the next case starts.
Runner& RunnerFor(const Case& c) {
  static std::string current;
  static Runner runner;
  if (current != c.Name) {
    runner = Runner{};  // one machine at a time: the host platform is a process-wide singleton
    runner = c.Make();
    current = c.Name;
  }
  return runner;
}

void RunCase(benchmark::State& state, const Case* c) {
  Runner& r = RunnerFor(*c);
  FlashCost cost;
  std::size_t sinceReset = r.ResetEvery;
  for (auto _ : state) {
    if (r.Reset && sinceReset >= r.ResetEvery) {
      state.PauseTiming();
      r.Reset();
      sinceReset = 0;
      state.ResumeTiming();
    }
    ++sinceReset;
    const host::NorFlashCounters before = r.Machine->Flash().Counters();
    r.Step();
    cost.Add(before, r.Machine->Flash().Counters());
  }
  state.counters["flash_programs"] =
      benchmark::Counter(static_cast<double>(cost.programs), benchmark::Counter::kAvgIterations);
  state.counters["flash_bytes"] =
      benchmark::Counter(static_cast<double>(cost.bytes), benchmark::Counter::kAvgIterations);
  state.counters["flash_blocks_erased"] =
      benchmark::Counter(static_cast<double>(cost.erases), benchmark::Counter::kAvgIterations);
  if (r.Items > 1)
    state.counters["per_item_ns"] = benchmark::Counter(static_cast<double>(r.Items) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Remembers every run's time so the comparisons can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    bool header = false;
    for (const Comparison& c : Comparisons()) {
      const auto slow = times_.find(c.Slow);
      const auto fast = times_.find(c.Fast);
      if (slow == times_.end() || fast == times_.end() || fast->second <= 0) continue;
      if (!header) std::printf("\n%-60s %10s\n", "side by side", "ratio");
      header = true;
      std::printf("%-60s %10.1f\n", c.What.c_str(), slow->second / fast->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

// Each case once to warm it (the cache learns a chain's last record on the first read),
// then once counted; the dump carries the case's name for the script.
int CountInstructions(const char* filter) {
  for (const Case& c : Cases()) {
    if (filter != nullptr && c.Name.find(filter) == std::string::npos) continue;
    Runner r = c.Make();
    if (r.Reset) r.Reset();
    r.Step();
    if (r.Reset) r.Reset();
    FlashCost cost;
    const host::NorFlashCounters before = r.Machine->Flash().Counters();
    CALLGRIND_ZERO_STATS;
    if (r.FromEntry) {
      BenchMachine::BeforeEntry() = [] { CALLGRIND_TOGGLE_COLLECT; };
      r.Step();
      CALLGRIND_TOGGLE_COLLECT;
      BenchMachine::BeforeEntry() = nullptr;
    } else {
      CALLGRIND_TOGGLE_COLLECT;
      r.Step();
      CALLGRIND_TOGGLE_COLLECT;
    }
    cost.Add(before, r.Machine->Flash().Counters());
    CALLGRIND_DUMP_STATS_AT(c.Name.c_str());
    if (r.FromEntry) cost = {};  // a boot reads the areas; it programs nothing
    std::printf("case %s items %zu programs %llu bytes %llu erases %llu\n", c.Name.c_str(), r.Items,
                static_cast<unsigned long long>(cost.programs), static_cast<unsigned long long>(cost.bytes),
                static_cast<unsigned long long>(cost.erases));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--instructions") == 0) {
    return bench::CountInstructions(argc >= 3 ? argv[2] : nullptr);
  }
  for (const bench::Case& c : bench::Cases()) {
    benchmark::RegisterBenchmark(c.Name.c_str(), bench::RunCase, &c)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
