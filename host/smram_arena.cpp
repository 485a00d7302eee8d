/*
 * Hands out pool blocks and pages from one caller-owned memory range, with a map from offset to
 * block as the record of what is live. An allocation checks its arguments, passes Admit, where a
 * hook may refuse it, finds a place and ends in Take; a free looks up a block's exact start and
 * ends in Release. Memory outside live blocks is poisoned, and GAP bytes are kept between blocks
 * so that an overrun meets poison before it meets a neighbour.
 */
#include "host/smram_arena.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "host/memory_poison.h"

namespace host {
namespace {

bool SmramType(EFI_MEMORY_TYPE type) { return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData; }

// Uses division, so the alignment must be nonzero but need not be a power of two. With 4096, 4097
// becomes 8192 and 4096 stays as it is.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

SmramArena::SmramArena(std::uint8_t* base, std::size_t size)
    : memory_(base), base_(reinterpret_cast<std::uintptr_t>(base)), size_(size) {
  MemoryUnpoison(memory_, size);
  std::memset(memory_, FREED_BYTE, size);
  MemoryPoison(memory_, size);
}

SmramArena::~SmramArena() { MemoryUnpoison(memory_, size_); }

bool SmramArena::Contains(std::uint64_t address, std::uint64_t size) const {
  // Subtractions keep a huge address or size from wrapping. In an arena of 0x1000 bytes, base_ +
  // 0x1000 passes with size 0 and fails with size 1.
  return address >= base_ && address - base_ <= size_ && size <= size_ - (address - base_);
}

EFI_STATUS SmramArena::Admit(SmramBlockKind kind, EFI_MEMORY_TYPE type, std::uint64_t size) {
  // The number rises even when the request is then refused or finds no room, so a hook can single
  // out one request by position. Calls with invalid arguments are turned away earlier and are not
  // numbered.
  const SmramRequest request{kind, type, size, requests_++};
  return hook_ ? hook_(request) : EFI_SUCCESS;
}

EFI_STATUS SmramArena::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr || !SmramType(type)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS admitted = Admit(SmramBlockKind::Pool, type, size);
  if (admitted != EFI_SUCCESS) {
    return admitted;
  }
  std::uint64_t offset = 0;
  // Bounding size first keeps the size + GAP sum in FindGap from wrapping.
  if (size > size_ || !FindGap(size, POOL_ALIGNMENT, size_, &offset)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Take(offset, size, type, SmramBlockKind::Pool);
  *buffer = memory_ + offset;
  return EFI_SUCCESS;
}

EFI_STATUS SmramArena::FreePool(void* buffer) {
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(buffer);
  // A pointer below base_ wraps to a huge key, which matches no block. Only the exact start of a
  // pool block is accepted, not an address inside it.
  auto block = blocks_.find(address - base_);
  if (buffer == nullptr || !Contains(address, 0) || block == blocks_.end() ||
      block->second.kind != SmramBlockKind::Pool) {
    return EFI_INVALID_PARAMETER;
  }
  Release(block);
  return EFI_SUCCESS;
}

EFI_STATUS SmramArena::AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || !SmramType(type) || allocateType >= MaxAllocateType) {
    return EFI_INVALID_PARAMETER;
  }
  // Comparing page counts by division comes before the multiplication below, which could overflow
  // for a huge count.
  if (pages == 0 || pages > size_ / PAGE_SIZE) {
    return pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  const std::uint64_t size = pages * PAGE_SIZE;
  EFI_STATUS admitted = Admit(SmramBlockKind::Pages, type, size);
  if (admitted != EFI_SUCCESS) {
    return admitted;
  }
  std::uint64_t offset = 0;
  if (allocateType == AllocateAddress) {
    if (*memory % PAGE_SIZE != 0 || !Contains(*memory, size)) {
      return EFI_NOT_FOUND;
    }
    offset = *memory - base_;
    if (!GapIsFree(offset, size)) {
      return EFI_NOT_FOUND;
    }
  } else {
    // AllocateMaxAddress: the last byte may not lie above *memory.
    std::uint64_t limit = size_;
    if (allocateType == AllocateMaxAddress) {
      if (*memory < base_) {
        return EFI_NOT_FOUND;
      }
      // The +1 turns an inclusive last address into an exclusive offset: *memory = base_ + 0x1FFF
      // gives limit 0x2000, room for two pages of 0x1000 bytes.
      limit = std::min<std::uint64_t>(size_, *memory - base_ + 1);
    }
    if (!FindGap(size, PAGE_SIZE, limit, &offset)) {
      return allocateType == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
    }
  }
  Take(offset, size, type, SmramBlockKind::Pages);
  *memory = base_ + offset;
  return EFI_SUCCESS;
}

EFI_STATUS SmramArena::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % PAGE_SIZE != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Contains(memory, 0)) {
    return EFI_NOT_FOUND;
  }
  auto block = blocks_.find(memory - base_);
  if (block == blocks_.end() || block->second.kind != SmramBlockKind::Pages ||
      block->second.size / PAGE_SIZE != pages) {
    return EFI_NOT_FOUND;
  }
  Release(block);
  return EFI_SUCCESS;
}

// First fit below `limit`, keeping GAP free bytes after every live block and after the new one.
bool SmramArena::FindGap(std::uint64_t size, std::uint64_t alignment, std::uint64_t limit,
                         std::uint64_t* offset) const {
  std::uint64_t candidate = 0;
  for (const auto& [start, block] : blocks_) {
    // The map is sorted by offset, so gaps are met from the lowest up. Aligning can push candidate
    // past the next start, and testing that first keeps the unsigned subtraction from wrapping.
    if (candidate <= start && start - candidate >= size + GAP) {
      break;
    }
    // If GAP were 16, a 100-byte block at 0 with alignment 8 would move candidate to 120. Offsets
    // are aligned rather than addresses, so the results are aligned only as far as base_ is.
    candidate = std::max(candidate, AlignUp(start + block.size + GAP, alignment));
  }
  // Also rejects a gap found above the limit; later gaps lie higher still. No GAP is needed here,
  // so a block may end exactly at the limit.
  if (candidate > limit || size > limit - candidate) {
    return false;
  }
  *offset = candidate;
  return true;
}

bool SmramArena::GapIsFree(std::uint64_t offset, std::uint64_t size) const {
  for (const auto& [start, block] : blocks_) {
    const std::uint64_t end = start + block.size + GAP;
    // Two half-open ranges overlap when each starts before the other ends, with GAP added to both
    // ends. A block of 0x1000 bytes at 0x1000 thus rules out offset 0x2000 whenever GAP is
    // nonzero.
    if (start < offset + size + GAP && offset < end) {
      return false;
    }
  }
  return true;
}

void SmramArena::Take(std::uint64_t offset, std::uint64_t size, EFI_MEMORY_TYPE type, SmramBlockKind kind) {
  const SmramAllocation block{base_ + offset, size, type, kind, next_serial_++};
  if (spare_.empty()) {
    blocks_.emplace(offset, block);
  } else {
    // Reuses the map node kept by the last Release, sparing a heap allocation. Its key can be
    // changed because the node is outside the map, and the insert leaves spare_ empty again.
    spare_.key() = offset;
    spare_.mapped() = block;
    blocks_.insert(std::move(spare_));
  }
  MemoryUnpoison(memory_ + offset, size);
  std::memset(memory_ + offset, FRESH_BYTE, size);
  live_bytes_ += size;
  peak_bytes_ = std::max(peak_bytes_, live_bytes_);
}

void SmramArena::Release(std::map<std::uint64_t, SmramAllocation>::iterator block) {
  std::memset(memory_ + block->first, FREED_BYTE, block->second.size);
  MemoryPoison(memory_ + block->first, block->second.size);
  live_bytes_ -= block->second.size;
  // Comes last because the lines above still read through `block`. One node is kept at a time; a
  // spare already held is freed by the assignment.
  spare_ = blocks_.extract(block);
}

MemoryUsage SmramArena::Outstanding() const { return MemoryUsage{blocks_.size(), live_bytes_}; }

MemoryUsage SmramArena::Outstanding(SmramBlockKind kind) const {
  MemoryUsage usage;
  for (const auto& [start, block] : blocks_) {
    if (block.kind == kind) {
      ++usage.count;
      usage.bytes += block.size;
    }
  }
  return usage;
}

std::vector<SmramAllocation> SmramArena::Allocations() const {
  std::vector<SmramAllocation> all;
  for (const auto& [start, block] : blocks_) {
    all.push_back(block);
  }
  return all;
}

std::vector<SmramAllocation> SmramArena::AllocatedSince(std::uint64_t mark) const {
  std::vector<SmramAllocation> since;
  for (const auto& [start, block] : blocks_) {
    // Serials rise with each Take, so a mark equal to an earlier next serial selects the blocks
    // made since. Blocks already freed are absent, and the order is by address.
    if (block.serial >= mark) {
      since.push_back(block);
    }
  }
  return since;
}

const SmramAllocation* SmramArena::BlockAt(std::uint64_t address) const {
  if (!Contains(address, 1)) {
    return nullptr;
  }
  // Finds the first block starting beyond the address, so the one before it is the only candidate.
  // With blocks of 0x40 bytes at offsets 0 and 0x100, offset 0x120 lands in the second, while 0x50
  // steps back to the first and fails the size test. The returned pointer refers into the map and
  // holds only until that block is released.
  auto after = blocks_.upper_bound(address - base_);
  if (after == blocks_.begin()) {
    return nullptr;
  }
  const SmramAllocation& block = std::prev(after)->second;
  return address - block.address < block.size ? &block : nullptr;
}

}  // namespace host
