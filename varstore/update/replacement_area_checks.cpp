#include "varstore/update/replacement_area_checks.h"

#include <algorithm>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "varstore/store/store_area.h"
#include "varstore/update/flash_range.h"
#include "varstore/update/scratch_pool.h"

namespace {

// Every bound is compared as a difference, so no sum of addresses or sizes can wrap.
bool AreaInRegion(const FlashRegion& region, EFI_PHYSICAL_ADDRESS area, UINTN size) {
  if (size > ~UINT64{0} - area) return false;
  if (area < region.Base) return false;
  const UINT64 offset = area - region.Base;
  return offset <= region.Length && size <= region.Length - offset;
}

bool AreasOverlap(EFI_PHYSICAL_ADDRESS a, EFI_PHYSICAL_ADDRESS b, UINTN size) {
  return a <= b ? b - a < size : a - b < size;
}

bool AllErased(const UINT8* bytes, UINTN size) {
  return std::all_of(bytes, bytes + size, [](UINT8 byte) { return byte == 0xFF; });
}

// The state must say usable as well: the load would take an unusable area for a store lost
// to a power cut and rebuild it empty, discarding the caller's variables under a success.
bool HoldsStore(const UINT8* area, UINTN size) {
  const UINT32 dataOffset = StoreAreaDataOffset(area, size);
  if (dataOffset == 0 || !StoreAreaIsUsable(StoreAreaState(area, size))) return false;
  const UINT8* file = area + dataOffset;
  return GuidEqualBytes(file, &NVRAM_STORE_FILE_GUID) &&
         file[STORE_AREA_FILE_OFFSET_TYPE] == STORE_AREA_FILE_TYPE_RAW &&
         LoadLe24(file + STORE_AREA_FILE_OFFSET_SIZE) == size - dataOffset;
}

}  // namespace

bool ReplacementAreasInRegion(const FlashRegion& region, EFI_PHYSICAL_ADDRESS mainArea,
                              EFI_PHYSICAL_ADDRESS backupArea, UINTN areaSize) {
  if (region.Base == 0 || region.Length == 0) return false;
  if (!AreaInRegion(region, mainArea, areaSize)) return false;
  if (backupArea == 0) return true;
  return AreaInRegion(region, backupArea, areaSize) && !AreasOverlap(mainArea, backupArea, areaSize);
}

EFI_STATUS ReplacementCheckAreas(ScratchPool* scratch, const NVRAM_FLASH_INTERFACE* flash,
                                 EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea, UINTN areaSize) {
  if (flash == nullptr) return EFI_SECURITY_VIOLATION;
  UINT8* buffer = ScratchTake(scratch, areaSize);
  if (buffer == nullptr) return EFI_SECURITY_VIOLATION;
  bool sound =
      backupArea == 0 || (FlashReadRange(flash, backupArea, areaSize, buffer) && AllErased(buffer, areaSize));
  sound = sound && FlashReadRange(flash, mainArea, areaSize, buffer) && HoldsStore(buffer, areaSize);
  ScratchRelease(scratch, buffer);
  return sound ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
