/*
 * Stands in for the SMM pool services with malloc and free, recording each request and each live
 * block. The table's callbacks carry no context argument, so they find their object through
 * current_; one pool can therefore be in use at a time, and it must outlive the code that holds
 * its table.
 */
#include "tests/support/tracked_smm_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory_types.h"

namespace fixture {

TrackedSmmPool* TrackedSmmPool::current_ = nullptr;

TrackedSmmPool::TrackedSmmPool() {
  current_ = this;
  smst_.Hdr.Signature = EFI_SMM_SYSTEM_TABLE2_SIGNATURE;
  smst_.SmmAllocatePool = Allocate;
  smst_.SmmFreePool = Free;
}

TrackedSmmPool::~TrackedSmmPool() {
  // Blocks still outstanding are released without a report; a test for leaks checks Outstanding
  // before this.
  for (auto& [block, size] : blocks_) std::free(block);
  current_ = nullptr;
}

EFI_STATUS EFIAPI TrackedSmmPool::Allocate(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  TrackedSmmPool& pool = *current_;
  // Counted before any outcome is known, so refused requests take an index too and FailAllocation
  // counts them.
  const std::size_t index = pool.allocations_++;
  pool.sizes_.push_back(size);
  EXPECT_EQ(type, EfiRuntimeServicesData);
  if (pool.OnAllocate) pool.OnAllocate(index);
  // A request no real pool could meet: the heap is not asked for it.
  if ((pool.FailAllocation && *pool.FailAllocation == index) || size == 0 || size > 0x1000000) {
    return EFI_OUT_OF_RESOURCES;
  }
  void* block = std::malloc(size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  // The fill makes code that expects zeroed memory show itself.
  std::memset(block, 0xCC, size);
  pool.blocks_[block] = size;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TrackedSmmPool::Free(void* buffer) {
  TrackedSmmPool& pool = *current_;
  const auto found = pool.blocks_.find(buffer);
  // Looking the block up first keeps a double or foreign free away from the heap and turns it into
  // a test failure.
  if (found == pool.blocks_.end()) {
    ADD_FAILURE() << "freed a block the pool never gave out";
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  pool.blocks_.erase(found);
  return EFI_SUCCESS;
}

}  // namespace fixture
