/*
 * Finds the store's HOB by stepping through the list by each entry's own length, and writes
 * start-up flags back into it. Fields are read as little-endian values at byte offsets. The result
 * keeps a pointer into the list beside the copied fields, so a later flag write changes the HOB
 * but not the copy.
 */
#include "varstore/startup/store_hob.h"

#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/little_endian.h"

namespace {

inline constexpr UINTN HOB_OFFSET_TYPE = 0;
inline constexpr UINTN HOB_OFFSET_LENGTH = 2;
inline constexpr UINTN HOB_OFFSET_NAME = 8;
inline constexpr UINTN HOB_HEADER_SIZE = 8;

}  // namespace

// A HOB shorter than its own header would make the walk stand still; the list ends there.
StoreHob NvramFindStoreHob(void* hobList) {
  StoreHob found;
  for (UINT8* hob = static_cast<UINT8*>(hobList); hob != nullptr;) {
    const UINT16 type = LoadLe16(hob + HOB_OFFSET_TYPE);
    const UINT16 length = LoadLe16(hob + HOB_OFFSET_LENGTH);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length < HOB_HEADER_SIZE) break;
    // The length is tested before the name is read, so a GUID HOB too short for the fields is
    // passed over.
    if (type == EFI_HOB_TYPE_GUID_EXTENSION && length >= NVRAM_STORE_HOB_FIELDS_END &&
        GuidEqualBytes(hob + HOB_OFFSET_NAME, &NVRAM_STORE_HOB_GUID)) {
      found.Hob = hob;
      found.MainArea = LoadLe64(hob + NVRAM_STORE_HOB_OFFSET_MAIN_AREA);
      found.BackupArea = LoadLe64(hob + NVRAM_STORE_HOB_OFFSET_BACKUP_AREA);
      found.AreaSize = LoadLe32(hob + NVRAM_STORE_HOB_OFFSET_AREA_SIZE);
      found.StartupFlags = LoadLe32(hob + NVRAM_STORE_HOB_OFFSET_STARTUP_FLAGS);
      break;
    }
    hob += length;
  }
  return found;
}

void NvramStoreHobSetFlags(const StoreHob& hob, UINT32 flags) {
  if (hob.Hob != nullptr) StoreLe32(hob.Hob + NVRAM_STORE_HOB_OFFSET_STARTUP_FLAGS, flags);
}
