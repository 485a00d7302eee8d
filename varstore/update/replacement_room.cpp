#include "varstore/update/replacement_room.h"

#include "varstore/platform_services/smm_pages.h"
#include "varstore/update/scratch_pool.h"

namespace {

void AdoptScratchPool(const UpdateContext* context, SmmPages* scratchPages, const SmmPages& pages) {
  *scratchPages = pages;
  ScratchAttach(context->Scratch, pages.Base, pages.Size);
}

// The larger pool is taken before the old one is given back, so a failure leaves the pool
// that works. Only when SMRAM has no room for both at once do the old pages go back first,
// since they may be the room the larger pool needs; if even then it does not fit, the pool
// is taken again at its old size. Nothing holds a slot while a protocol call starts.
bool ScratchPoolGrow(const UpdateContext* context, SmmPages* scratchPages, UINTN poolSize) {
  const EFI_SMM_SYSTEM_TABLE2* smst = context->Platform->Smst;
  SmmPages& pool = *scratchPages;
  SmmPages larger;
  if (SmmPagesAllocate(smst, poolSize, &larger)) {
    SmmPagesFree(smst, &pool);
    AdoptScratchPool(context, scratchPages, larger);
    return true;
  }
  const UINTN oldSize = pool.Size;
  SmmPagesFree(smst, &pool);
  ScratchAttach(context->Scratch, nullptr, 0);
  if (SmmPagesAllocate(smst, poolSize, &larger)) {
    AdoptScratchPool(context, scratchPages, larger);
    return true;
  }
  SmmPages again;
  if (SmmPagesAllocate(smst, oldSize, &again)) AdoptScratchPool(context, scratchPages, again);
  return false;
}

}  // namespace

// Slots start on 8-byte boundaries, so each slot is given the new size rounded up to 8: three
// times the new size for any size a flash area has.
EFI_STATUS ReplacementTakeRoom(const UpdateContext* context, SmmPages* scratchPages, UINTN oldSize, UINTN newSize,
                               SmmPages* newImage) {
  *newImage = SmmPages{};
  if (newSize <= oldSize) return EFI_SUCCESS;
  if (newSize > (~UINTN{0} / SCRATCH_SLOTS & ~UINTN{7})) return EFI_UNSUPPORTED;
  const EFI_SMM_SYSTEM_TABLE2* smst = context->Platform->Smst;
  if (!SmmPagesAllocate(smst, newSize, newImage)) return EFI_UNSUPPORTED;
  const UINTN slotSize = (newSize + 7) & ~UINTN{7};
  if (ScratchSlotSize(context->Scratch) >= newSize ||
      ScratchPoolGrow(context, scratchPages, SCRATCH_SLOTS * slotSize)) {
    return EFI_SUCCESS;
  }
  SmmPagesFree(smst, newImage);
  return EFI_UNSUPPORTED;
}
