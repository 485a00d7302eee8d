// SMRAM as the SMM core hands it out: SMM pool and SMM pages, both from one fixed block.
//
// Every block is tracked with its kind, memory type, size and a serial number, so a test can
// take a Mark() before a request and ask afterwards what the request left behind. Pool
// blocks are 8-byte aligned, page blocks 4 KiB aligned; every block is followed by a gap
// that no block uses. A fresh block holds 0xA5 throughout and a freed one 0xDD, since SMRAM
// is never cleared for its next owner; in the sanitizer build everything outside a live
// block is poisoned, so a read past a copy or after a free stops the test.
//
// The SMM core accepts only the runtime memory types for SMRAM; any other type is
// EFI_INVALID_PARAMETER. Pages are given back whole: FreePages must name exactly a block that
// AllocatePages handed out (a partial free is EFI_NOT_FOUND, stricter than a real core).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/memory_usage.h"
#include "platform/efi_status.h"
#include "platform/memory_types.h"

namespace host {

enum class SmramBlockKind : std::uint8_t { Pool, Pages };

struct SmramAllocation {
  std::uint64_t address = 0;
  std::uint64_t size = 0;  // bytes asked for; for pages the pages times 4 KiB
  EFI_MEMORY_TYPE type = EfiRuntimeServicesData;
  SmramBlockKind kind = SmramBlockKind::Pool;
  std::uint64_t serial = 0;  // the n-th allocation since the arena was made

  bool operator==(const SmramAllocation&) const = default;
};

// An allocation about to be made, as the hook sees it; index counts the requests made so
// far, failed ones included.
struct SmramRequest {
  SmramBlockKind kind = SmramBlockKind::Pool;
  EFI_MEMORY_TYPE type = EfiRuntimeServicesData;
  std::uint64_t size = 0;
  std::uint64_t index = 0;
};

class SmramArena {
 public:
  static constexpr std::uint64_t POOL_ALIGNMENT = 8;
  static constexpr std::uint64_t PAGE_SIZE = 0x1000;
  static constexpr std::uint64_t GAP = 16;
  static constexpr std::uint8_t FRESH_BYTE = 0xA5;
  static constexpr std::uint8_t FREED_BYTE = 0xDD;

  // Runs before every allocation; an answer other than EFI_SUCCESS fails the allocation with
  // that status. Tests use it to fail the n-th allocation or to play the other processor.
  using Hook = std::function<EFI_STATUS(const SmramRequest&)>;

  SmramArena(std::uint8_t* base, std::size_t size);
  ~SmramArena();
  SmramArena(const SmramArena&) = delete;
  SmramArena& operator=(const SmramArena&) = delete;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  MemoryUsage Outstanding() const;
  MemoryUsage Outstanding(SmramBlockKind kind) const;
  std::vector<SmramAllocation> Allocations() const;
  // The serial the next allocation will get. AllocatedSince(mark) lists the blocks made
  // since then that are still held: empty means the work in between leaked nothing.
  std::uint64_t Mark() const { return next_serial_; }
  std::vector<SmramAllocation> AllocatedSince(std::uint64_t mark) const;
  // The live block that holds the byte at `address`, or null.
  const SmramAllocation* BlockAt(std::uint64_t address) const;
  std::uint64_t Requests() const { return requests_; }
  std::uint64_t PeakBytes() const { return peak_bytes_; }

  void SetHook(Hook hook) { hook_ = std::move(hook); }

  std::uint64_t Base() const { return base_; }
  std::uint64_t Size() const { return size_; }
  bool Contains(std::uint64_t address, std::uint64_t size) const;

 private:
  EFI_STATUS Admit(SmramBlockKind kind, EFI_MEMORY_TYPE type, std::uint64_t size);
  bool FindGap(std::uint64_t size, std::uint64_t alignment, std::uint64_t limit, std::uint64_t* offset) const;
  bool GapIsFree(std::uint64_t offset, std::uint64_t size) const;
  void Take(std::uint64_t offset, std::uint64_t size, EFI_MEMORY_TYPE type, SmramBlockKind kind);
  void Release(std::map<std::uint64_t, SmramAllocation>::iterator block);

  std::uint8_t* memory_ = nullptr;
  std::uint64_t base_ = 0;
  std::uint64_t size_ = 0;
  std::map<std::uint64_t, SmramAllocation> blocks_;  // by offset from base_
  // The entry of the block freed last, kept for the next block: a request that copies a name
  // into the pool and frees it again then costs no allocation of the host's own.
  std::map<std::uint64_t, SmramAllocation>::node_type spare_;
  std::uint64_t next_serial_ = 1;
  std::uint64_t requests_ = 0;
  std::uint64_t live_bytes_ = 0;
  std::uint64_t peak_bytes_ = 0;
  Hook hook_;
};

}  // namespace host
