#include "varstore/update/merge_preserved_variables.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/platform_services/smm_pages.h"
#include "varstore/store/store_area.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/copy_variables.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/working_copy.h"

namespace {

// The caller's image as a store written with the memory-only operations: the merge changes
// the caller's bytes and nothing else.
void DescribeCallerImage(UINT8* image, UINTN size, UINT32 dataOffset, const NvramStore* live, NvramStore* store) {
  *store = NvramStore{};
  store->Image = image;
  store->ImageSize = size;
  store->HeaderSize = dataOffset + static_cast<UINT32>(STORE_AREA_FILE_HEADER_SIZE);
  store->StoreFlags = live->StoreFlags;
  store->Ops = WorkingCopyOps();
  NvramStoreInit(store);
  NvramFindFreeSpace(store);
}

// The merge and, with Apply, the commit of an image that lies in SMRAM; *merged tells
// whether the merge got to change it.
EFI_STATUS MergeIntoSmramImage(const UpdateContext* context, NvramStore* live, UINT8* image, UINTN imageSize,
                               BOOLEAN apply, bool* merged) {
  *merged = false;
  const UINT32 dataOffset = StoreAreaDataOffset(image, imageSize);
  if (dataOffset == 0 || LoadLe64(image + STORE_AREA_OFFSET_FV_LENGTH) != imageSize) return EFI_VOLUME_CORRUPTED;
  if (apply && live->Ops == nullptr) return EFI_UNSUPPORTED;

  NvramStore store;
  DescribeCallerImage(image, imageSize, dataOffset, live, &store);
  *merged = true;
  const EFI_STATUS status =
      CopyVariables(context->Scratch, live, &store, KeepIfAny, &PROTECTED_KEEP, PreserveBootOptions);
  if (EfiError(status) || !apply) return status;
  return CommitStoreImage(context, live, &store, live->Ops);
}

}  // namespace

// The caller's image may lie where another agent can change it between two reads of one
// field (a size checked, then used), so the merge works on a copy in SMRAM and hands the
// result back. The refusals come before the merge, so a call that cannot be applied leaves
// the caller's image as it was.
EFI_STATUS MergePreservedIntoImage(const UpdateContext* context, void* callerImage, UINTN imageSize, BOOLEAN apply) {
  if (callerImage == nullptr || imageSize == 0) return EFI_INVALID_PARAMETER;
  NvramStore* live = context->Stores->Live;
  if (live == nullptr) return EFI_UNSUPPORTED;
  if (apply && imageSize != live->ImageSize) return EFI_BAD_BUFFER_SIZE;
  const EFI_SMM_SYSTEM_TABLE2* smst = context->Platform != nullptr ? context->Platform->Smst : nullptr;
  SmmPages copy;
  if (!SmmPagesAllocate(smst, imageSize, &copy)) return EFI_OUT_OF_RESOURCES;
  MemCopy(copy.Base, callerImage, imageSize);
  bool merged = false;
  const EFI_STATUS status = MergeIntoSmramImage(context, live, copy.Base, imageSize, apply, &merged);
  if (merged) MemCopy(callerImage, copy.Base, imageSize);
  SmmPagesFree(smst, &copy);
  return status;
}
