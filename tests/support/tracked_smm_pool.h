// SMM pool for tests that run driver code without a host machine.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/smm_system_table.h"

namespace fixture {

// SMM pool from the host heap, each block exactly the size asked, so the sanitizer build
// catches a read or write past a copy. OnAllocate runs inside every allocation, before the
// block is handed out: that is where a test plays the other processor that rewrites the
// communication buffer while the handler works on it.
class TrackedSmmPool {
 public:
  TrackedSmmPool();
  ~TrackedSmmPool();
  TrackedSmmPool(const TrackedSmmPool&) = delete;
  TrackedSmmPool& operator=(const TrackedSmmPool&) = delete;

  const EFI_SMM_SYSTEM_TABLE2* Table() const { return &smst_; }
  std::size_t Outstanding() const { return blocks_.size(); }
  std::size_t Allocations() const { return allocations_; }
  const std::vector<UINTN>& Sizes() const { return sizes_; }

  std::optional<std::size_t> FailAllocation;  // 0-based index of the allocation that fails
  std::function<void(std::size_t index)> OnAllocate;

 private:
  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  static EFI_STATUS EFIAPI Free(void* buffer);

  static TrackedSmmPool* current_;
  EFI_SMM_SYSTEM_TABLE2 smst_{};
  std::map<void*, UINTN> blocks_;
  std::size_t allocations_ = 0;
  std::vector<UINTN> sizes_;
};

}  // namespace fixture
