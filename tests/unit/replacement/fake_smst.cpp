/*
 * Backs the SMM page services with heap blocks, held in a map by address that the allocate and
 * free callbacks share with the usage queries. The callbacks get no context argument, so they
 * reach their instance through a static pointer set by the constructor, and return an error while
 * it is null.
 */
#include "tests/unit/replacement/fake_smst.h"

#include <cstring>

#include "platform/memory_types.h"

namespace replacementtest {

FakeSmst* FakeSmst::current_ = nullptr;

FakeSmst::FakeSmst() {
  table_.Hdr.Signature = EFI_SMM_SYSTEM_TABLE2_SIGNATURE;
  table_.SmmAllocatePages = AllocatePages;
  table_.SmmFreePages = FreePages;
  current_ = this;
}

FakeSmst::~FakeSmst() {
  // A newer instance may have taken over the pointer; it must stay registered.
  if (current_ == this) current_ = nullptr;
}

std::uint64_t FakeSmst::PagesInUse() const {
  std::uint64_t pages = 0;
  for (const auto& [address, block] : blocks_) pages += block.pages;
  return pages;
}

bool FakeSmst::Holds(const void* base, std::uint64_t pages) const {
  const auto it = blocks_.find(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(base));
  return it != blocks_.end() && it->second.pages == pages;
}

EFI_STATUS EFIAPI FakeSmst::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                          EFI_PHYSICAL_ADDRESS* Memory) {
  FakeSmst* self = current_;
  if (self == nullptr || Memory == nullptr || Pages == 0) return EFI_INVALID_PARAMETER;
  // A wrong type is only counted; the request is still served.
  if (Type != AllocateAnyPages || MemoryType != EfiRuntimeServicesData) ++self->BadAllocations;
  // With Capacity 4 and 3 pages in use, 1 page fits and 2 fail.
  if (self->Capacity && self->PagesInUse() + Pages > *self->Capacity) return EFI_OUT_OF_RESOURCES;
  Block block;
  block.pages = Pages;
  block.bytes = std::make_unique<std::uint8_t[]>(Pages * EFI_PAGE_SIZE);
  std::memset(block.bytes.get(), 0xA5, Pages * EFI_PAGE_SIZE);  // fresh pages hold no store
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(block.bytes.get());
  // The move empties block.bytes, so the key was taken from it beforehand.
  self->blocks_.emplace(*Memory, std::move(block));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSmst::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  FakeSmst* self = current_;
  if (self == nullptr) return EFI_NOT_FOUND;
  const auto it = self->blocks_.find(Memory);
  // No partial frees: on a mismatch the block stays held.
  if (it == self->blocks_.end() || it->second.pages != Pages) {
    ++self->BadFrees;
    return EFI_NOT_FOUND;
  }
  self->blocks_.erase(it);
  return EFI_SUCCESS;
}

}  // namespace replacementtest
