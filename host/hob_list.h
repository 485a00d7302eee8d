// The HOB list the platform hands DXE: the phase handoff table first, then any GUID HOBs a
// test adds, then the store HOB (when the machine has one), then the end of the list.
//
// The store HOB is a GUID-extension HOB under NVRAM_STORE_HOB_GUID whose fields are bytes at
// fixed offsets from the HOB's start; the variable driver clears the rebuild bit of its
// start-up flags in place, so the list is writable memory and StoreHobStartupFlags() reads
// what is there now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/nvram_store_hob.h"

namespace host {

inline constexpr std::size_t STORE_HOB_MAIN_AREA = NVRAM_STORE_HOB_OFFSET_MAIN_AREA;
inline constexpr std::size_t STORE_HOB_BACKUP_AREA = NVRAM_STORE_HOB_OFFSET_BACKUP_AREA;
inline constexpr std::size_t STORE_HOB_AREA_SIZE = NVRAM_STORE_HOB_OFFSET_AREA_SIZE;
inline constexpr std::size_t STORE_HOB_STARTUP_FLAGS = NVRAM_STORE_HOB_OFFSET_STARTUP_FLAGS;
inline constexpr std::uint16_t STORE_HOB_LENGTH = 56;  // the fields end at 52; HOBs come in 8-byte steps

struct StoreHobFields {
  std::uint64_t main_area = 0;
  std::uint64_t backup_area = 0;
  std::uint32_t area_size = 0;
  std::uint32_t startup_flags = 0;
};

// A GUID-extension HOB: its GUID and the bytes after the 24-byte header.
struct GuidHob {
  EFI_GUID name{};
  std::vector<std::uint8_t> data;
};

class HobList {
 public:
  // Throws std::length_error when a HOB would not fit its 16-bit length.
  HobList(const std::vector<GuidHob>& before, const std::optional<StoreHobFields>& store);
  HobList(const HobList&) = delete;
  HobList& operator=(const HobList&) = delete;

  // What the system configuration table holds under EFI_HOB_LIST_GUID.
  void* Start() { return storage_.data(); }
  std::span<std::uint8_t> Bytes();
  std::uint8_t* StoreHob() { return store_offset_ ? Bytes().data() + *store_offset_ : nullptr; }
  std::optional<std::uint32_t> StoreHobStartupFlags();

 private:
  void Append(std::uint16_t type, std::span<const std::uint8_t> body);

  std::vector<std::uint64_t> storage_;  // 8-byte aligned, as HOBs are
  std::size_t used_ = 0;
  std::optional<std::size_t> store_offset_;
};

// The first GUID-extension HOB named `name`, walking the list as its consumers do: by each
// HOB's length, up to the end-of-list HOB. Null when there is none.
std::uint8_t* HobFindGuid(void* list, const EFI_GUID& name);

}  // namespace host
