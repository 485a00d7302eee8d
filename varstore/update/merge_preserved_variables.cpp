#include "varstore/update/merge_preserved_variables.h"

#include "platform/little_endian.h"
#include "varstore/driver_state.h"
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

// The live store's Ops are checked before the merge, with the other refusals, so a call that
// cannot be applied leaves the caller's image as it was.
EFI_STATUS MergeIntoImage(const UpdateContext* context, void* Image, UINTN ImageSize, BOOLEAN Apply) {
  if (Image == nullptr || ImageSize == 0) return EFI_INVALID_PARAMETER;
  NvramStore* live = context->Stores->Live;
  if (live == nullptr) return EFI_UNSUPPORTED;
  if (Apply && ImageSize != live->ImageSize) return EFI_BAD_BUFFER_SIZE;
  UINT8* image = static_cast<UINT8*>(Image);
  const UINT32 dataOffset = StoreAreaDataOffset(image, ImageSize);
  if (dataOffset == 0 || LoadLe64(image + STORE_AREA_OFFSET_FV_LENGTH) != ImageSize) return EFI_VOLUME_CORRUPTED;
  if (Apply && live->Ops == nullptr) return EFI_UNSUPPORTED;

  NvramStore merged;
  DescribeCallerImage(image, ImageSize, dataOffset, live, &merged);
  const EFI_STATUS status =
      CopyVariables(context->Scratch, live, &merged, KeepIfAny, &PROTECTED_KEEP, PreserveBootOptions);
  if (EfiError(status) || !Apply) return status;
  return CommitStoreImage(context, live, &merged, live->Ops);
}

}  // namespace

EFI_STATUS EFIAPI MergePreservedVariables(void*, void* Image, UINTN ImageSize, BOOLEAN Apply) {
  return MergeIntoImage(&gVarStore.Update, Image, ImageSize, Apply);
}
