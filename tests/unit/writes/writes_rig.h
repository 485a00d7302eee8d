// The machine the write tests run on: the driver's store table with a live store (written
// with the memory-only operations or backed by the host's NOR flash part, one area or two),
// a volatile store, the default stores the live store carries, a name cache, a scratch pool,
// the board ports and a status-code recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/board_ports.h"
#include "host/flash_protocol.h"
#include "host/nor_flash.h"
#include "host/status_code_recorder.h"
#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tests/support/reclaim_index_memory.h"
#include "tests/support/store_image_builder.h"
#include "tests/support/store_reading.h"
#include "tests/support/tracked_smm_pool.h"
#include "varstore/driver_state.h"

namespace writestest {

using fixture::Bytes;

// A vendor name space that no keep table names: a second compaction drops its variables.
inline constexpr EFI_GUID VENDOR_GUID = {
    0x3C3C3C3C, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
// The vendor name space a second compaction keeps whole.
inline constexpr EFI_GUID KEPT_VENDOR_GUID = {
    0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};

inline constexpr UINT32 NV_BS_RT =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 APPEND = EFI_VARIABLE_APPEND_WRITE;
inline constexpr std::uint8_t FLAGS_RUNTIME = 0x81;  // valid | runtime: NV+BS+RT in the live store

inline constexpr std::uint64_t RIG_FLASH_BASE = 0xFFC00000;

using fixture::DefaultsImage;
using fixture::DefaultsVariable;
using fixture::Name;
using fixture::RecordCount;
using fixture::ValueIn;

Bytes Text(std::string_view text);
Bytes Filled(std::size_t size, std::uint8_t value);

enum class Backing { Memory, OneArea, TwoAreas };

inline void PrintTo(Backing backing, std::ostream* os) {
  *os << (backing == Backing::Memory    ? "memory store"
          : backing == Backing::OneArea ? "one flash area"
                                        : "two flash areas");
}

struct RigConfig {
  Backing backing = Backing::Memory;
  UINT32 startupFlags = 0;
  std::size_t volatileSize = 0x1000;
  bool nameCache = true;
  std::size_t scratchSize = 0;  // 0: three slots as large as the larger store
};

class WritesRig {
 public:
  explicit WritesRig(const fixture::StoreImage& area, RigConfig config = {});
  ~WritesRig();
  WritesRig(const WritesRig&) = delete;
  WritesRig& operator=(const WritesRig&) = delete;

  // Through SetVariable, the way every caller outside the SMM variable protocol writes.
  EFI_STATUS Set(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data);
  EFI_STATUS Delete(std::u16string_view name, const EFI_GUID& guid) { return Set(name, guid, 0, {}); }
  // Straight into the core, as the write hooks call it.
  EFI_STATUS Core(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data);

  // GetVariable, through the name cache.
  std::optional<Bytes> Get(std::u16string_view name, const EFI_GUID& guid) const;
  std::optional<UINT32> Attributes(std::u16string_view name, const EFI_GUID& guid) const;
  // What a walk of the store table without the cache reads: the first store that holds it.
  std::optional<Bytes> WalkGet(std::u16string_view name, const EFI_GUID& guid) const;

  NvramStore* Live() const { return gVarStore.Stores.Live; }
  NvramStore* Volatile() const { return gVarStore.Stores.Volatile; }
  std::optional<Bytes> LiveValue(std::u16string_view name, const EFI_GUID& guid) const {
    return ValueIn(*Live(), name, guid);
  }
  std::optional<Bytes> VolatileValue(std::u16string_view name, const EFI_GUID& guid) const {
    return ValueIn(*Volatile(), name, guid);
  }

  host::BoardPorts& Ports() { return ports_; }
  host::StatusCodeRecorder& Codes() { return codes_; }
  fixture::TrackedSmmPool& Pool() { return pool_; }
  std::size_t Rewrites() const;  // store rewrites reported since the rig was built
  bool ScratchFree() const { return gVarStore.Scratch.InUse == 0; }
  std::vector<std::uint8_t>& LiveImage() { return live_image_; }

  bool FlashBacked() const { return flash_ != nullptr; }
  host::NorFlash& Flash() { return *flash_; }
  std::uint64_t MainArea() const { return RIG_FLASH_BASE; }
  std::uint64_t BackupArea() const { return RIG_FLASH_BASE + live_image_.size(); }
  // Writes an area image straight into flash, as an agent outside the driver would.
  void WriteArea(std::uint64_t area, const fixture::StoreImage& image);
  // The image holds exactly what the area in use holds.
  bool ImageMatchesFlash() const;

  // The live store as the next boot loads it from flash, with its own image and operations.
  std::unique_ptr<fixture::BootedStore> Reboot();

 private:
  host::StatusCodeRecorder codes_;
  fixture::TrackedSmmPool pool_;  // the SMM pool of the copies SetVariable takes
  host::BoardPorts ports_;
  std::unique_ptr<host::NorFlash> flash_;
  std::unique_ptr<host::FlashProtocol> protocol_;
  std::vector<std::uint8_t> live_image_;
  std::vector<std::uint8_t> volatile_image_;
  std::vector<std::uint8_t> scratch_;
  fixture::ReclaimIndexMemory reclaim_index_;
  std::vector<UINT64> cache_pool_;
  bool two_areas_ = false;
};

}  // namespace writestest
