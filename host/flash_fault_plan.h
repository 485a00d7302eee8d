// The faults the host's flash part is told to show: calls that fail by count or by address,
// and a power cut after a number of programs and erases.
//
// The plan only decides; the flash part asks it about every call before acting and carries
// the verdict out. A failed call changes nothing. A torn call (the one a power cut
// interrupts, when the cut is set to tear) changes part of what it was asked to, and fails.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/flash_op.h"

namespace host {

// One rule: calls of `kind` (and, with a range, only those whose range overlaps
// [address, address + size)) are counted from the moment the rule is added; the first
// `skip` of them pass, the next `times` fail (times 0: every one after the skip fails).
// Write-enable and write-disable carry no range, so a rule with a range never takes them.
struct FlashFailRule {
  FlashOpKind kind = FlashOpKind::Any;
  bool has_range = false;
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint64_t skip = 0;
  std::uint64_t times = 1;

  static FlashFailRule Nth(FlashOpKind kind, std::uint64_t n);
  static FlashFailRule InRange(std::uint64_t address, std::uint64_t size, FlashOpKind kind = FlashOpKind::Any);
};

// How a power cut meets the calls around it.
enum class FlashPowerCut : std::uint8_t {
  // The power goes right after the n-th program or erase returns: every later call fails,
  // reads included.
  BetweenCalls,
  // The (n+1)-th program or erase is interrupted half-way: a program writes only the first
  // half of its bytes, an erase leaves only the first half of its blocks' span erased. Reads
  // and bracket calls before it still work; every call from it on fails.
  TearNextCall,
};

enum class FlashVerdict : std::uint8_t { Proceed, Fail, Tear };

class FlashFaultPlan {
 public:
  // Fails the n-th call of `kind` from now (n counts from 1; 0 is taken as 1), once.
  void FailNth(FlashOpKind kind, std::uint64_t n);
  // Fails every call of `kind` that touches [address, address + size) from now on.
  void FailRange(std::uint64_t address, std::uint64_t size, FlashOpKind kind = FlashOpKind::Any);
  void Add(const FlashFailRule& rule);

  // Arms a cut after `changes` further programs and erases. The count starts now and
  // includes calls that fail for any other reason; it is what a clean run's write and erase
  // counters add up to, so a workload can be cut at every one of its changes in turn.
  void CutPowerAfter(std::uint64_t changes, FlashPowerCut mode);

  bool PowerIsOff() const { return power_off_; }
  // Power comes back: calls work again. A cut that fired is spent; rules stay.
  void RestorePower() { power_off_ = false; }
  // Back to a healthy part: no rules, no cut, power on.
  void Clear();

  // Judges one call and advances every count that the call moves.
  FlashVerdict Decide(const FlashOp& op);

 private:
  struct ArmedRule {
    FlashFailRule rule;
    std::uint64_t seen = 0;  // matching calls since the rule was added
  };
  struct Cut {
    std::uint64_t after = 0;
    FlashPowerCut mode = FlashPowerCut::BetweenCalls;
  };

  std::optional<FlashVerdict> DecideCut(const FlashOp& op);
  bool DecideRules(const FlashOp& op);

  std::vector<ArmedRule> rules_;
  std::optional<Cut> cut_;
  std::uint64_t changes_seen_ = 0;
  bool power_off_ = false;
};

}  // namespace host
