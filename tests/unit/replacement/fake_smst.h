// An SMM services table whose pages come from a tracked arena: every block it hands out is
// remembered with its page count and memory type, so a test sees what a call took, gave back
// or leaked, and can make SMRAM run short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/smm_system_table.h"

namespace replacementtest {

class FakeSmst {
 public:
  FakeSmst();
  ~FakeSmst();
  FakeSmst(const FakeSmst&) = delete;
  FakeSmst& operator=(const FakeSmst&) = delete;

  const EFI_SMM_SYSTEM_TABLE2* Table() const { return &table_; }

  // SMRAM holds this many pages in all; an allocation that would pass it fails.
  std::optional<std::uint64_t> Capacity;

  std::uint64_t PagesInUse() const;
  std::size_t BlocksInUse() const { return blocks_.size(); }
  bool Holds(const void* base, std::uint64_t pages) const;
  // Calls that were not AllocateAnyPages of EfiRuntimeServicesData, and frees of an address
  // or page count that no block has.
  int BadAllocations = 0;
  int BadFrees = 0;

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t pages = 0;
  };

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory);
  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

  EFI_SMM_SYSTEM_TABLE2 table_{};
  std::map<EFI_PHYSICAL_ADDRESS, Block> blocks_;
  static FakeSmst* current_;
};

}  // namespace replacementtest
