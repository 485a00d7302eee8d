// One NOR flash part with a main and an optional backup area, the flash-backed operations
// of a live store over it, and a status-code recorder: the machine the flash layer and the
// record writer run on in these tests.
#pragma once

#include <cstdint>
#include <vector>

#include "host/flash_protocol.h"
#include "host/nor_flash.h"
#include "host/status_code_recorder.h"
#include "varstore/driver_state.h"
#include "varstore/update/flash_backed_ops.h"

namespace test {

inline constexpr std::uint64_t RIG_FLASH_BASE = 0xFF800000;

struct FlashRig {
  explicit FlashRig(std::uint64_t areaSize, bool withBackup = true);

  std::uint64_t MainArea() const { return RIG_FLASH_BASE; }
  std::uint64_t BackupArea() const { return backup ? RIG_FLASH_BASE + areaSize : 0; }
  std::uint8_t* FlashAt(std::uint64_t address) { return flash.BytesAt(address, 1).data(); }
  std::uint8_t StoredState(std::uint64_t area) { return *FlashAt(area + 72 + 23); }
  std::uint8_t ImageState() const { return image[72 + 23]; }
  FlashOps* Ops() { return &ops.Ops; }
  // Erases an area and gives it a header with this stored State byte.
  void FormatArea(std::uint64_t area, std::uint8_t stored);
  EFI_STATUS Load(bool noRepair = false, std::uint32_t* dataOffset = nullptr);
  // Image and flash area the image was loaded from hold the same bytes.
  bool ImageMatchesFlash();

  std::uint64_t areaSize;
  bool backup;
  host::NorFlash flash;
  host::FlashProtocol protocol{flash};
  host::StatusCodeRecorder codes;
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> scratch;
  FlashBackedOps ops{};
};

}  // namespace test
