/*
 * Builds a simulated flash part, the flash-backed operations of a live store over it and the RAM
 * image they load into. Construction only wires these together; a test formats an area first and
 * then loads it into the image.
 */
#include "tests/unit/update/flash_rig.h"

#include <algorithm>
#include <cstring>

#include "tests/support/store_image_builder.h"
#include "varstore/update/scratch_pool.h"

namespace test {

FlashRig::FlashRig(std::uint64_t size, bool withBackup)
    : areaSize(size),
      backup(withBackup),
      flash(RIG_FLASH_BASE, withBackup ? 2 * size : size),
      image(size, 0xFF),
      scratch(3 * size) {
  // The reset comes first because the lines below fill in the same gVarStore, whose scratch pool
  // and update state the operations then use.
  VarStoreResetState();
  gVarStore.Platform.SmmStatusCode = codes.SmmProtocol();
  ScratchAttach(&gVarStore.Scratch, scratch.data(), scratch.size());
  FlashBackedOpsInit(&ops, MainArea(), BackupArea(), protocol.Interface(), &gVarStore.Update);
}

void FlashRig::FormatArea(std::uint64_t area, std::uint8_t stored) {
  fixture::AreaHeader header;
  header.State = stored;
  const fixture::StoreImage formatted = fixture::AreaImage(areaSize, header);
  std::copy(formatted.Image().begin(), formatted.Image().end(), FlashAt(area));
}

EFI_STATUS FlashRig::Load(bool noRepair, std::uint32_t* dataOffset) {
  return Ops()->LoadStore(Ops(), image.data(), image.size(), noRepair ? TRUE : FALSE, dataOffset);
}

bool FlashRig::ImageMatchesFlash() {
  const auto area = flash.BytesAt(ops.MainArea, areaSize);
  return std::equal(area.begin(), area.end(), image.begin());
}

}  // namespace test
