#include "varstore/update/replacement_room.h"

#include "varstore/driver_state.h"
#include "varstore/platform_services/smm_pages.h"
#include "varstore/update/scratch_pool.h"

namespace {

void AdoptScratchPool(const SmmPages& pages) {
  gVarStore.Startup.ScratchPool = pages;
  ScratchAttach(pages.Base, pages.Size);
}

// The larger pool is taken before the old one is given back, so a failure leaves the pool
// that works. Only when SMRAM has no room for both at once do the old pages go back first,
// since they may be the room the larger pool needs; if even then it does not fit, the pool
// is taken again at its old size. Nothing holds a slot while a protocol call starts.
bool ScratchPoolGrow(UINTN poolSize) {
  SmmPages& pool = gVarStore.Startup.ScratchPool;
  SmmPages larger;
  if (SmmPagesAllocate(gVarStore.Platform.Smst, poolSize, &larger)) {
    SmmPagesFree(gVarStore.Platform.Smst, &pool);
    AdoptScratchPool(larger);
    return true;
  }
  const UINTN oldSize = pool.Size;
  SmmPagesFree(gVarStore.Platform.Smst, &pool);
  ScratchAttach(nullptr, 0);
  if (SmmPagesAllocate(gVarStore.Platform.Smst, poolSize, &larger)) {
    AdoptScratchPool(larger);
    return true;
  }
  SmmPages again;
  if (SmmPagesAllocate(gVarStore.Platform.Smst, oldSize, &again)) AdoptScratchPool(again);
  return false;
}

}  // namespace

// Slots start on 8-byte boundaries, so each slot is given the new size rounded up to 8: three
// times the new size for any size a flash area has.
EFI_STATUS ReplacementTakeRoom(UINTN oldSize, UINTN newSize, SmmPages* newImage) {
  *newImage = SmmPages{};
  if (newSize <= oldSize) return EFI_SUCCESS;
  if (newSize > (~UINTN{0} / SCRATCH_SLOTS & ~UINTN{7})) return EFI_UNSUPPORTED;
  if (!SmmPagesAllocate(gVarStore.Platform.Smst, newSize, newImage)) return EFI_UNSUPPORTED;
  const UINTN slotSize = (newSize + 7) & ~UINTN{7};
  if (ScratchSlotSize() >= newSize || ScratchPoolGrow(SCRATCH_SLOTS * slotSize)) return EFI_SUCCESS;
  SmmPagesFree(gVarStore.Platform.Smst, newImage);
  return EFI_UNSUPPORTED;
}
