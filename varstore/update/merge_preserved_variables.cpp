#include "varstore/update/merge_preserved_variables.h"

#include "platform/little_endian.h"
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

}  // namespace

// The live store's Ops are checked before the merge, with the other refusals, so a call that
// cannot be applied leaves the caller's image as it was.
EFI_STATUS MergePreservedIntoImage(const UpdateContext* context, void* callerImage, UINTN imageSize, BOOLEAN apply) {
  if (callerImage == nullptr || imageSize == 0) return EFI_INVALID_PARAMETER;
  NvramStore* live = context->Stores->Live;
  if (live == nullptr) return EFI_UNSUPPORTED;
  if (apply && imageSize != live->ImageSize) return EFI_BAD_BUFFER_SIZE;
  UINT8* image = static_cast<UINT8*>(callerImage);
  const UINT32 dataOffset = StoreAreaDataOffset(image, imageSize);
  if (dataOffset == 0 || LoadLe64(image + STORE_AREA_OFFSET_FV_LENGTH) != imageSize) return EFI_VOLUME_CORRUPTED;
  if (apply && live->Ops == nullptr) return EFI_UNSUPPORTED;

  NvramStore merged;
  DescribeCallerImage(image, imageSize, dataOffset, live, &merged);
  const EFI_STATUS status =
      CopyVariables(context->Scratch, live, &merged, KeepIfAny, &PROTECTED_KEEP, PreserveBootOptions);
  if (EfiError(status) || !apply) return status;
  return CommitStoreImage(context, live, &merged, live->Ops);
}
