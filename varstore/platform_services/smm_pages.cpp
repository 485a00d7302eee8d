/*
 * Turns byte sizes into whole-page requests; freeing derives the page count from Size again, so
 * Size must stay as the allocation set it.
 */
#include "varstore/platform_services/smm_pages.h"

#include "platform/memory_types.h"
#include "platform/smm_system_table.h"

namespace {

// Rounds up without adding to size first, which could overflow: 4097 bytes give 1 + 1 = 2 pages.
UINTN PagesFor(UINTN size) { return size / EFI_PAGE_SIZE + (size % EFI_PAGE_SIZE != 0 ? 1 : 0); }

}  // namespace

bool SmmPagesAllocate(const EFI_SMM_SYSTEM_TABLE2* smst, UINTN size, SmmPages* pages) {
  *pages = SmmPages{};
  if (smst == nullptr || smst->SmmAllocatePages == nullptr || size == 0) return false;
  EFI_PHYSICAL_ADDRESS address = 0;
  const EFI_STATUS status =
      smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, PagesFor(size), &address);
  // Address 0 counts as failure, since a null Base marks an empty block.
  if (EfiError(status) || address == 0) return false;
  pages->Base = reinterpret_cast<UINT8*>(address);
  pages->Size = size;
  return true;
}

void SmmPagesFree(const EFI_SMM_SYSTEM_TABLE2* smst, SmmPages* pages) {
  if (pages->Base != nullptr && smst != nullptr && smst->SmmFreePages != nullptr) {
    smst->SmmFreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(pages->Base), PagesFor(pages->Size));
  }
  *pages = SmmPages{};
}
