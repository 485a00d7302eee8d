/*
 * Judges one flash call at a time: proceed, fail or tear. Decide asks in a fixed order, first
 * whether power is already off, then the armed cut, then the rules, and the first to object
 * settles the verdict. Calls stopped by the first two never reach the rules and so leave the
 * rules' counts alone. A cut that fires becomes the power-off state, which lasts until power is
 * restored or the plan is cleared.
 */
#include "host/flash_fault_plan.h"

namespace host {
namespace {

bool KindMatches(FlashOpKind wanted, FlashOpKind actual) { return wanted == FlashOpKind::Any || wanted == actual; }

// Empty ranges touch nothing; the comparisons are arranged so that no end is ever formed.
bool RangesOverlap(std::uint64_t a, std::uint64_t aSize, std::uint64_t b, std::uint64_t bSize) {
  if (aSize == 0 || bSize == 0) {
    return false;
  }
  // Ranges that only touch do not overlap: 0x800 bytes at 0x1000 against a range at 0x1800 give a
  // distance of 0x800, which is not below 0x800.
  return a >= b ? a - b < bSize : b - a < aSize;
}

bool RuleMatches(const FlashFailRule& rule, const FlashOp& op) {
  if (!KindMatches(rule.kind, op.kind)) {
    return false;
  }
  if (!rule.has_range) {
    return true;
  }
  return FlashOpHasRange(op.kind) && RangesOverlap(op.address, op.size, rule.address, rule.size);
}

}  // namespace

FlashFailRule FlashFailRule::Nth(FlashOpKind kind, std::uint64_t n) {
  FlashFailRule rule;
  rule.kind = kind;
  rule.skip = n == 0 ? 0 : n - 1;
  rule.times = 1;
  return rule;
}

FlashFailRule FlashFailRule::InRange(std::uint64_t address, std::uint64_t size, FlashOpKind kind) {
  FlashFailRule rule;
  rule.kind = kind;
  rule.has_range = true;
  rule.address = address;
  rule.size = size;
  rule.times = 0;
  return rule;
}

void FlashFaultPlan::FailNth(FlashOpKind kind, std::uint64_t n) { Add(FlashFailRule::Nth(kind, n)); }

void FlashFaultPlan::FailRange(std::uint64_t address, std::uint64_t size, FlashOpKind kind) {
  Add(FlashFailRule::InRange(address, size, kind));
}

void FlashFaultPlan::Add(const FlashFailRule& rule) { rules_.push_back({rule, 0}); }

void FlashFaultPlan::CutPowerAfter(std::uint64_t changes, FlashPowerCut mode) {
  cut_ = Cut{changes, mode};
  changes_seen_ = 0;
}

void FlashFaultPlan::Clear() {
  rules_.clear();
  cut_.reset();
  changes_seen_ = 0;
  power_off_ = false;
}

FlashVerdict FlashFaultPlan::Decide(const FlashOp& op) {
  if (power_off_) {
    return FlashVerdict::Fail;
  }
  if (std::optional<FlashVerdict> cut = DecideCut(op)) {
    return *cut;
  }
  return DecideRules(op) ? FlashVerdict::Fail : FlashVerdict::Proceed;
}

std::optional<FlashVerdict> FlashFaultPlan::DecideCut(const FlashOp& op) {
  if (!cut_) {
    return std::nullopt;
  }
  bool changes = FlashOpChangesFlash(op.kind);
  // Taken before the count moves, so the n-th change itself still passes: with `after` 2 the first
  // two changes see 0 and 1, and the next call sees 2.
  bool due = changes_seen_ >= cut_->after;
  if (changes) {
    ++changes_seen_;
  }
  if (!due) {
    return std::nullopt;
  }
  if (cut_->mode == FlashPowerCut::TearNextCall && !changes) {
    return std::nullopt;
  }
  FlashVerdict verdict = cut_->mode == FlashPowerCut::TearNextCall ? FlashVerdict::Tear : FlashVerdict::Fail;
  // Spent here, or the same cut could fire again once power is back.
  cut_.reset();
  power_off_ = true;
  return verdict;
}

// Every matching rule counts the call, even when an earlier rule already fails it, so each
// rule's "n-th call" means the same whatever other rules are armed.
bool FlashFaultPlan::DecideRules(const FlashOp& op) {
  bool fail = false;
  for (ArmedRule& armed : rules_) {
    if (!RuleMatches(armed.rule, op)) {
      continue;
    }
    ++armed.seen;
    bool pastSkip = armed.seen > armed.rule.skip;
    // The subtraction wraps while `seen` is below `skip`, but pastSkip is false then and masks it.
    // With skip 2 and times 1, call 3 gives 1 and fails; call 4 gives 2 and passes.
    bool withinTimes = armed.rule.times == 0 || armed.seen - armed.rule.skip <= armed.rule.times;
    fail = fail || (pastSkip && withinTimes);
  }
  return fail;
}

}  // namespace host
