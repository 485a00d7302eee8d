/*
 * Copies variables between stores by name: CopyVariables walks the source, and CopyVariable reads
 * what passes the filter and writes it to the destination unless that already holds the name and
 * GUID. Compaction aims this at a fresh scratch image, a commit aims it from such an image back at
 * the store, and a resync reloads the store from flash and then fills in from an earlier copy what
 * the load lacks. A space query compacts into scratch just to measure the result. Working copies
 * come from the scratch pool and go back to it once they have been read.
 */
#include "tests/reference/reclaim_reference.h"

#include <algorithm>

#include "platform/variable_attributes.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/area_load.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/resync_store.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace reference {
namespace {

// Probes with a zero size and no buffer: a variable with data answers EFI_BUFFER_TOO_SMALL, and
// EFI_SUCCESS also counts as held. Any other status reads as absent, so the copy is then tried.
bool DestinationHolds(const CHAR16* name, const EFI_GUID* guid, NvramStore* destination) {
  UINTN size = 0;
  const EFI_STATUS status = NvramGetVariableInStore(name, guid, nullptr, &size, nullptr, destination, nullptr);
  return status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS;
}

// The two non-success statuses here concern one variable, so the walk skips it; any other, such as
// EFI_OUT_OF_RESOURCES, ends the copy.
bool CopyGoesOn(EFI_STATUS status) {
  return status == EFI_SUCCESS || status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED;
}

EFI_STATUS ReclaimGetFromSource(const void* context, const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                UINTN* dataSize, void* data) {
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  const ReclaimCopyPair* pair = static_cast<const ReclaimCopyPair*>(context);
  if (pair == nullptr || pair->Source == nullptr) return EFI_UNSUPPORTED;
  return NvramGetVariableInStore(name, guid, attributes, dataSize, data, pair->Source, nullptr);
}

EFI_STATUS ReclaimCopyToDestination(const void* context, const CHAR16* name, const EFI_GUID* guid) {
  const ReclaimCopyPair* pair = static_cast<const ReclaimCopyPair*>(context);
  if (pair == nullptr || pair->Source == nullptr || pair->Destination == nullptr) return EFI_UNSUPPORTED;
  return reference::CopyVariable(pair->Scratch, name, guid, pair->Source, pair->Destination);
}

// The pair lives on this stack frame, so the post step may use the context and both callbacks only
// until it returns. The caller has checked that post is not null.
EFI_STATUS RunPostStep(ScratchPool* scratch, NvramStore* source, NvramStore* destination, RECLAIM_POST_STEP post) {
  const ReclaimCopyPair pair = {source, destination, scratch};
  return post(&pair, ReclaimGetFromSource, ReclaimCopyToDestination);
}

EFI_STATUS CarryOver(ScratchPool* scratch, NvramStore* copy, NvramStore* store, bool keepOnly) {
  if (keepOnly)
    return reference::CopyVariables(scratch, copy, store, KeepIfAny, &PROTECTED_KEEP, PreserveBootOptions);
  return reference::CopyVariables(scratch, copy, store, nullptr, nullptr, nullptr);
}

// Counts one GUID more than the copy holds, which leaves room for a variable that brings a new
// one. With an image of 4096 bytes, records ending at 1024 and 2 GUIDs, it gives 4096 - 1024 - 48
// = 3024. The checks come before the subtraction because the unsigned result would wrap.
UINT64 RemainingIn(const NvramStore& copy) {
  const UINT64 used = static_cast<UINT64>(copy.RecordsEnd - copy.Image);
  const UINT64 table = EFI_GUID_SIZE * (UINT64{copy.GuidCount} + 1);
  if (used > copy.ImageSize || table > copy.ImageSize - used) return 0;
  return copy.ImageSize - used - table;
}

}  // namespace

EFI_STATUS CopyVariable(ScratchPool* scratch, const CHAR16* name, const EFI_GUID* guid, NvramStore* source,
                        NvramStore* destination) {
  // What the destination holds wins over the source, which is how a resync keeps freshly loaded
  // values.
  if (DestinationHolds(name, guid, destination)) return EFI_ALREADY_STARTED;
  // A buffer as large as the whole source image has room for any value stored in it.
  UINT8* data = ScratchTake(scratch, source->ImageSize);
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT32 attributes = 0;
  UINTN size = source->ImageSize;
  const UINT8* head = nullptr;
  EFI_STATUS status = NvramGetVariableInStore(name, guid, &attributes, &size, data, source, &head);
  if (!EfiError(status)) {
    NvarAuthInfo auth = {};
    // The flags come from the record head the lookup returned, and the authentication details go
    // along to the writer, so an authenticated variable is not rewritten as a plain one.
    const bool authenticated = (head[NVAR_OFFSET_FLAGS] & NVAR_REC_AUTH) != 0;
    if (authenticated) NvarGetAuthInfo(head, source, &auth);
    status = WriteNewVariable({.Name = name,
                               .Guid = guid,
                               .Attributes = attributes,
                               .DataSize = size,
                               .Data = data,
                               .Prior = head,
                               .Auth = authenticated ? &auth : nullptr},
                              destination);
  }
  ScratchRelease(scratch, data);
  return status;
}

EFI_STATUS CopyVariables(ScratchPool* scratch, NvramStore* source, NvramStore* destination,
                         RECLAIM_KEEP_FILTER filter, const void* context, RECLAIM_POST_STEP post) {
  // The minimum of one CHAR16 keeps the terminator written below inside the buffer even when
  // ImageSize is 0.
  CHAR16* name = reinterpret_cast<CHAR16*>(ScratchTake(scratch, std::max<UINT64>(source->ImageSize, sizeof(CHAR16))));
  if (name == nullptr) return EFI_OUT_OF_RESOURCES;
  name[0] = u'\0';
  EFI_GUID guid = {};

  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    // Reset on each pass, because the enumeration takes the capacity in through this variable and
    // may change it. The name and guid carry the position, so they must stay untouched between
    // calls.
    UINTN nameSize = source->ImageSize;
    status = NvramGetNextInStore(&nameSize, name, &guid, source);
    if (EfiError(status)) break;
    if (filter != nullptr && !filter(context, name, &guid)) continue;
    const EFI_STATUS copied = reference::CopyVariable(scratch, name, &guid, source, destination);
    if (!CopyGoesOn(copied)) {
      status = copied;
      break;
    }
  }
  // A failed copy cannot get in here, since CopyGoesOn lets both statuses pass without a break.
  // The post step therefore runs only after the walk has reached its end.
  if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) {
    status = post != nullptr ? RunPostStep(scratch, source, destination, post) : EFI_SUCCESS;
  }
  ScratchRelease(scratch, name);
  return status;
}

// On success the caller owns copy->Image and must release it to the same pool; on failure it is
// released here and the descriptor is cleared.
EFI_STATUS CompactStore(ScratchPool* scratch, NvramStore* store, RECLAIM_KEEP_FILTER filter, const void* context,
                        RECLAIM_POST_STEP post, NvramStore* copy) {
  EFI_STATUS status = CreateWorkingCopy(scratch, copy, store->ImageSize, store->HeaderSize, store->StoreFlags);
  if (EfiError(status)) return status;
  status = reference::CopyVariables(scratch, store, copy, filter, context, post);
  if (EfiError(status)) {
    ScratchRelease(scratch, copy->Image);
    *copy = NvramStore{};
  }
  return status;
}

EFI_STATUS CommitStoreImage(const UpdateContext* context, NvramStore* store, NvramStore* copy, FlashOps* ops) {
  if (ops == nullptr) return EFI_UNSUPPORTED;
  if (ops->BeginRewrite != nullptr) {
    // A refusal returns before the store's descriptor is reset and before any variable is copied.
    const EFI_STATUS begun = ops->BeginRewrite(ops, store->Image, store->ImageSize);
    if (EfiError(begun)) return begun;
    NvramStoreInit(store);
  }
  const EFI_STATUS copied = reference::CopyVariables(context->Scratch, copy, store, nullptr, nullptr, nullptr);
  EFI_STATUS result = copied;
  if (ops->EndRewrite != nullptr) {
    // Runs after a failed copy too, with TRUE as its second argument, so a begun rewrite is closed
    // either way. The copy's error then takes precedence over the status returned here.
    result = ops->EndRewrite(ops, EfiError(copied) ? TRUE : FALSE, store->Image);
    if (EfiError(copied)) return copied;
    if (EfiError(result)) {
      // The copy was good but closing failed, so the rewrite is closed again as failed; the first
      // error is the one reported.
      ops->EndRewrite(ops, TRUE, store->Image);
      return result;
    }
  } else if (EfiError(copied)) {
    return copied;
  }
  ReclaimRefreshDerivedState(context->Stores, context->Cache, store);
  return result;
}

EFI_STATUS ResyncStore(const UpdateContext* context, NvramStore* store) {
  if (store == nullptr || store->Ops == nullptr) return EFI_UNSUPPORTED;
  FlashOps* ops = store->Ops;
  const EFI_STATUS checked = ops->CheckStore(ops, store->Image);
  if (checked == EFI_SUCCESS) return RESYNC_STORE_MATCHES;
  const bool mediaChanged = checked == EFI_MEDIA_CHANGED;

  NvramStore copy;
  // Must precede LoadStore, which is handed store->Image to fill: afterwards the old contents
  // exist only in this copy.
  EFI_STATUS status = CreateWorkingCopyOf(context->Scratch, store, &copy);
  if (EfiError(status)) return status;

  const EFI_STATUS loaded = ops->LoadStore(ops, store->Image, store->ImageSize, FALSE, &store->HeaderSize);
  if (EfiError(loaded)) {
    ScratchRelease(context->Scratch, copy.Image);
    return loaded;
  }
  NvramStoreInit(store);
  NvramFindFreeSpace(store);

  // A recreated store takes everything back, whatever the check said. Otherwise changed media
  // limits the carry-over to the protected names and the boot options, and any other mismatch
  // merges all the variables.
  const bool keepOnly = loaded == LOAD_STORE_RECREATED ? false : mediaChanged;
  status = CarryOver(context->Scratch, &copy, store, keepOnly);
  // The fallback commits the whole copy without a filter, even when keepOnly was set. The copy is
  // its source, so it is released only afterwards.
  if (EfiError(status)) status = reference::CommitStoreImage(context, store, &copy, ops);
  ScratchRelease(context->Scratch, copy.Image);
  if (EfiError(status)) return status;

  ReclaimRefreshDerivedState(context->Stores, context->Cache, store);
  return keepOnly ? RESYNC_STORE_REFLASHED : RESYNC_STORE_MERGED;
}

EFI_STATUS QueryVariableInfo(const NvramStoreTable& table, ScratchPool* scratch, UINT32 attributes,
                             UINT64* maximumVariableStorageSize, UINT64* remainingVariableStorageSize,
                             UINT64* maximumVariableSize) {
  const bool runtime = (attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
  const bool bootService = (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
  // Rejects empty attributes, any bit from 0x80 up, and runtime access without boot service
  // access. The outputs are written only once every check and the compaction have succeeded.
  if (attributes == 0 || attributes >= 0x80 || (runtime && !bootService) || maximumVariableStorageSize == nullptr ||
      remainingVariableStorageSize == nullptr || maximumVariableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NvramStore* store = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? table.Live : table.Volatile;
  if (store == nullptr) return EFI_UNSUPPORTED;
  NvramStore copy;
  const EFI_STATUS status = reference::CompactStore(scratch, store, nullptr, nullptr, nullptr, &copy);
  if (EfiError(status)) return status;
  // The largest variable is the remaining space capped at 0xFFFF, less 26, and 0 below 26: 3024
  // gives 2998, 70000 gives 65509 and 20 gives 0.
  const UINT64 remaining = RemainingIn(copy);
  ScratchRelease(scratch, copy.Image);
  *maximumVariableStorageSize = store->ImageSize;
  *remainingVariableStorageSize = remaining;
  *maximumVariableSize = std::min<UINT64>(remaining, 0xFFFF) >= 26 ? std::min<UINT64>(remaining, 0xFFFF) - 26 : 0;
  return EFI_SUCCESS;
}

}  // namespace reference
