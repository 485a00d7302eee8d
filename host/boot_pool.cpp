/*
 * Hands out malloc blocks and keeps a map from each block's address to its size, type and serial
 * number. Allocate adds the entry and Free removes it, with the live byte total moving in step, so
 * a pointer without an entry is refused.
 */
#include "host/boot_pool.h"

#include <cstdlib>
#include <cstring>

namespace host {

BootPool::~BootPool() {
  for (auto& [address, block] : blocks_) {
    std::free(const_cast<void*>(address));
  }
}

EFI_STATUS BootPool::Allocate(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr || type >= EfiMaxMemoryType || type == EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  // The hook runs before any state changes, so a refused request uses up no serial and leaves
  // *buffer as it was.
  if (hook_) {
    EFI_STATUS admitted = hook_(type, size);
    if (admitted != EFI_SUCCESS) {
      return admitted;
    }
  }
  // A zero-byte block still gets an address of its own.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(block, FRESH_BYTE, size);
  blocks_[block] = BootPoolBlock{reinterpret_cast<std::uintptr_t>(block), size, type, next_serial_++};
  live_bytes_ += size;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS BootPool::Free(void* buffer) {
  auto block = blocks_.find(buffer);
  if (buffer == nullptr || block == blocks_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is read through the iterator, so this has to come before the erase.
  live_bytes_ -= block->second.size;
  blocks_.erase(block);
  std::free(buffer);
  ++frees_;
  return EFI_SUCCESS;
}

bool BootPool::Owns(const void* buffer) const { return blocks_.count(buffer) != 0; }

MemoryUsage BootPool::Outstanding() const { return MemoryUsage{blocks_.size(), live_bytes_}; }

std::vector<BootPoolBlock> BootPool::Blocks() const {
  std::vector<BootPoolBlock> all;
  for (const auto& [address, block] : blocks_) {
    all.push_back(block);
  }
  return all;
}

std::vector<BootPoolBlock> BootPool::AllocatedSince(std::uint64_t mark) const {
  std::vector<BootPoolBlock> since;
  for (const auto& [address, block] : blocks_) {
    // Mark() returns the serial the next block will get, hence >=: with mark 5, block 5 is the
    // first one included.
    if (block.serial >= mark) {
      since.push_back(block);
    }
  }
  return since;
}

}  // namespace host
