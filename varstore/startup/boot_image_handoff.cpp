#include "varstore/startup/boot_image_handoff.h"

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/system_table.h"
#include "varstore/driver_state.h"
#include "varstore/startup/smram_ranges.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_table.h"

namespace {

// What the boot-time driver's descriptors say about one of its images.
struct BootImage {
  UINT8* Image = nullptr;
  UINT64 ImageSize = 0;
  UINT32 HeaderSize = 0;
};

template <typename T>
T* PointerAt(const UINT8* p) {
  return reinterpret_cast<T*>(static_cast<UINTN>(LoadLe64(p)));
}

bool ReadBootImage(const UINT8* storeBlock, UINTN slot, BootImage* out) {
  const UINT8* descriptor = PointerAt<const UINT8>(storeBlock + slot);
  if (descriptor == nullptr || SmramOverlaps(descriptor, sizeof(NvramStore))) return false;
  out->Image = PointerAt<UINT8>(descriptor + offsetof(NvramStore, Image));
  out->ImageSize = LoadLe64(descriptor + offsetof(NvramStore, ImageSize));
  out->HeaderSize = LoadLe32(descriptor + offsetof(NvramStore, HeaderSize));
  return out->Image != nullptr && !SmramOverlaps(out->Image, out->ImageSize);
}

void DeleteMailboxVariable() {
  const EFI_RUNTIME_SERVICES* rt = gVarStore.Platform.RuntimeServices;
  if (rt != nullptr && rt->SetVariable != nullptr)
    rt->SetVariable(NVRAM_MAILBOX_NAME, &NVRAM_SMM_COMM_GUID, 0, 0, nullptr);
}

EFI_STATUS TakeOver(NvramStore* store, const BootImage& from) {
  if (store == nullptr || store->ImageSize != from.ImageSize) return EFI_INVALID_PARAMETER;
  MemCopy(store->Image, from.Image, from.ImageSize);
  NvramStoreInit(store);
  NvramFindFreeSpace(store);
  return EFI_SUCCESS;
}

}  // namespace

// The driver copies from the boot-time images now and writes into them and into the status
// area for as long as it runs. All of that memory belongs to code outside SMM: a mailbox
// that points any of it into SMRAM would have SMM read or overwrite its own memory, so it
// is refused before anything of it is recorded.
EFI_STATUS NvramTakeOverBootImages(const UINT8* mailbox, NVRAM_READY_CALLBACK* readyCallback) {
  const UINT8* storeBlock = PointerAt<const UINT8>(mailbox + NVRAM_MAILBOX_OFFSET_STORE_BLOCK);
  UINT8* syncStatus = PointerAt<UINT8>(mailbox + NVRAM_MAILBOX_OFFSET_SYNC_STATUS);
  BootImage live;
  BootImage volatileImage;
  if (storeBlock == nullptr || SmramOverlaps(storeBlock, NVRAM_STORE_BLOCK_VOLATILE_DESCRIPTOR + 8) ||
      !ReadBootImage(storeBlock, NVRAM_STORE_BLOCK_LIVE_DESCRIPTOR, &live) ||
      !ReadBootImage(storeBlock, NVRAM_STORE_BLOCK_VOLATILE_DESCRIPTOR, &volatileImage) ||
      (syncStatus != nullptr && SmramOverlaps(syncStatus, NVRAM_SYNC_STATUS_SIZE))) {
    return EFI_SECURITY_VIOLATION;
  }
  MailboxSyncTargets& targets = gVarStore.Mailbox;
  targets.MailboxLiveImage = live.Image;
  targets.MailboxLiveSize = live.ImageSize;
  targets.MailboxHeaderSize = live.HeaderSize;
  targets.MailboxVolatileImage = volatileImage.Image;
  targets.MailboxVolatileSize = volatileImage.ImageSize;
  targets.MailboxSyncStatus = syncStatus;
  if (readyCallback != nullptr) {
    *readyCallback = reinterpret_cast<NVRAM_READY_CALLBACK>(
        static_cast<UINTN>(LoadLe64(mailbox + NVRAM_MAILBOX_OFFSET_READY_CALLBACK)));
  }

  DeleteMailboxVariable();
  NvramStoreTable& table = gVarStore.Stores;
  EFI_STATUS status = TakeOver(table.Volatile, volatileImage);
  if (EfiError(status)) return status;
  if ((table.StartupFlags & STARTUP_MEMORY_ONLY) != 0) {
    status = TakeOver(table.Live, live);
    if (EfiError(status)) return status;
    NvramReopenDefaultStores(&gVarStore.Stores);
  }
  NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);
  return EFI_SUCCESS;
}
