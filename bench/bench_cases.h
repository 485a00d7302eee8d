// The requests the benchmarks measure, each over its own booted machine. The Google
// Benchmark run and the instruction count under callgrind run the very same cases.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machine.h"

namespace bench {

struct Runner {
  std::unique_ptr<BenchMachine> Machine;
  // Puts the machine back before a step that changes it (outside the measurement);
  // null when steps can follow one another. Run before every ResetEvery-th step.
  std::function<void()> Reset;
  std::size_t ResetEvery = 1;
  std::function<void()> Step;
  // What one step handles (names of an enumeration): figures are also given per item.
  std::size_t Items = 1;
  // Start-up: only the driver's entry counts, not the host's boot around it.
  bool FromEntry = false;
};

struct Case {
  std::string Name;
  std::function<Runner()> Make;
};

const std::vector<Case>& Cases();

// Pairs shown side by side as a ratio: the slower way over the faster one.
struct Comparison {
  std::string What;
  std::string Slow;
  std::string Fast;
};
const std::vector<Comparison>& Comparisons();

}  // namespace bench
