// The machine the reclaim tests run on: a live store over a fixture image, either written
// with the memory-only operations or backed by the host's NOR flash part (one area or two),
// the driver's store table around it, a scratch pool and a status-code recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/flash_protocol.h"
#include "host/nor_flash.h"
#include "host/status_code_recorder.h"
#include "platform/guids.h"
#include "tests/support/reclaim_index_memory.h"
#include "tests/support/store_image_builder.h"
#include "tests/support/store_reading.h"
#include "varstore/driver_state.h"
#include "varstore/store/nvram_store.h"

namespace reclaimtest {

using fixture::Bytes;

// A vendor name space that no keep table names.
inline constexpr EFI_GUID VENDOR_GUID = {
    0x5A5A5A5A, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
inline constexpr EFI_GUID OTHER_GUID = {0x0F0F0F0F, 0x4321, 0x8765, {0xA9, 0xCB, 0xED, 0x0F, 0x21, 0x43, 0x65, 0x87}};

inline constexpr std::uint64_t RIG_FLASH_BASE = 0xFFA00000;
inline constexpr std::size_t RIG_AREA_SIZE = 0x2000;
inline constexpr std::uint8_t RUNTIME = 0x81;  // valid | runtime: NV+BS+RT in the live store

using fixture::DefaultsImage;
using fixture::DefaultsVariable;
using fixture::Name;
using fixture::RecordCount;
using fixture::ValueIn;

std::optional<UINT32> AttributesIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid);
// Every variable of the store in record order.
std::vector<std::u16string> NamesIn(const NvramStore& store);

// A descriptor over a memory image written with the memory-only operations.
NvramStore MemoryStore(fixture::StoreImage& image, UINT8 flags = NVRAM_STORE_NON_VOLATILE);

enum class Backing { Memory, OneArea, TwoAreas };

class LiveRig {
 public:
  // area: the live store's area image (area header and records); startupFlags decide the
  // store table's order.
  LiveRig(const fixture::StoreImage& area, Backing backing, UINT32 startupFlags = 0);
  ~LiveRig();

  NvramStore* Live() const { return gVarStore.Stores.Live; }
  std::optional<Bytes> Value(std::u16string_view name, const EFI_GUID& guid) const {
    return ValueIn(*Live(), name, guid);
  }
  std::vector<std::u16string> Names() const { return NamesIn(*Live()); }

  bool FlashBacked() const { return flash_ != nullptr; }
  host::NorFlash& Flash() { return *flash_; }
  std::uint64_t MainArea() const { return RIG_FLASH_BASE; }
  std::uint64_t BackupArea() const { return RIG_FLASH_BASE + image_.size(); }
  std::uint8_t StoredState(std::uint64_t area) { return flash_->BytesAt(area + 72 + 23, 1)[0]; }
  // The image holds exactly what the area in use holds.
  bool ImageMatchesFlash() const;
  // Writes an area image straight into flash, as an agent outside the driver would.
  void WriteArea(std::uint64_t area, const fixture::StoreImage& image);
  // Programs and erases since the last ResetCounters.
  std::uint64_t FlashChanges() const;
  void ResetCounters() { flash_->ResetCounters(); }
  // The copies' index sized for stores of imageSize bytes instead of this one.
  void SizeReclaimIndexFor(std::size_t imageSize);

  // The store as the next boot loads it: power back, faults cleared, a fresh image read
  // through fresh flash-backed operations.
  std::unique_ptr<fixture::BootedStore> Reboot();

  host::StatusCodeRecorder& Codes() { return codes_; }
  std::vector<std::uint8_t>& Image() { return image_; }
  bool ScratchFree() const { return gVarStore.Scratch.InUse == 0; }

 private:
  host::StatusCodeRecorder codes_;
  std::unique_ptr<host::NorFlash> flash_;
  std::unique_ptr<host::FlashProtocol> protocol_;
  std::vector<std::uint8_t> image_;
  std::vector<std::uint8_t> scratch_;
  fixture::ReclaimIndexMemory reclaimIndex_;
  bool twoAreas_ = false;
};

}  // namespace reclaimtest
