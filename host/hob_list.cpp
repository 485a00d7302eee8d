/*
 * Builds a HOB list in one zeroed block and searches such lists by GUID. The constructor adds up
 * the sizes first, allocates once, then lets Append lay each HOB at used_ and move it on. Append
 * does not check the remaining room, so the sum and the sequence of appends have to agree. The
 * handoff table is written first and completed last, when the end of the list is known.
 */
#include "host/hob_list.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/little_endian.h"

namespace host {
namespace {

constexpr std::size_t HOB_HEADER = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr std::uint16_t HOB_TYPE_HANDOFF = 0x0001;
constexpr std::size_t PHIT_SIZE = 56;
constexpr std::size_t PHIT_VERSION = 8;
constexpr std::size_t PHIT_END_OF_HOB_LIST = 48;
constexpr std::uint32_t HANDOFF_TABLE_VERSION = 0x0009;

// Rounds header plus body up to 8 bytes: 21 body bytes make 29 with the header, which becomes 32.
// The padding counts towards the HOB's length.
std::size_t HobSize(std::size_t bodySize) { return (HOB_HEADER + bodySize + 7) / 8 * 8; }

std::vector<std::uint8_t> GuidBody(const EFI_GUID& name, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> body(EFI_GUID_SIZE + data.size());
  std::memcpy(body.data(), &name, EFI_GUID_SIZE);
  std::copy(data.begin(), data.end(), body.begin() + EFI_GUID_SIZE);
  return body;
}

}  // namespace

HobList::HobList(const std::vector<GuidHob>& before, const std::optional<StoreHobFields>& store) {
  std::size_t total = PHIT_SIZE + HOB_HEADER;
  for (const GuidHob& hob : before) {
    total += HobSize(EFI_GUID_SIZE + hob.data.size());
  }
  // Reserved even without a store HOB; the end HOB then sits earlier and the block's last 56 bytes
  // stay zero.
  total += STORE_HOB_LENGTH;
  storage_.assign(total / 8, 0);

  Append(HOB_TYPE_HANDOFF, std::vector<std::uint8_t>(PHIT_SIZE - HOB_HEADER, 0));
  StoreLe32(Bytes().data() + PHIT_VERSION, HANDOFF_TABLE_VERSION);
  for (const GuidHob& hob : before) {
    Append(EFI_HOB_TYPE_GUID_EXTENSION, GuidBody(hob.name, hob.data));
  }
  if (store) {
    // Holds only what follows the GUID, so offsets counted from the HOB's start are lowered by
    // STORE_HOB_MAIN_AREA to index it.
    std::vector<std::uint8_t> fields(STORE_HOB_LENGTH - STORE_HOB_MAIN_AREA, 0);
    StoreLe64(fields.data() + (STORE_HOB_MAIN_AREA - STORE_HOB_MAIN_AREA), store->main_area);
    StoreLe64(fields.data() + (STORE_HOB_BACKUP_AREA - STORE_HOB_MAIN_AREA), store->backup_area);
    StoreLe32(fields.data() + (STORE_HOB_AREA_SIZE - STORE_HOB_MAIN_AREA), store->area_size);
    StoreLe32(fields.data() + (STORE_HOB_STARTUP_FLAGS - STORE_HOB_MAIN_AREA), store->startup_flags);
    store_offset_ = used_;
    Append(EFI_HOB_TYPE_GUID_EXTENSION, GuidBody(NVRAM_STORE_HOB_GUID, fields));
  }
  // Taken before the end HOB is appended, so the handoff table points at that HOB's start and not
  // past it. The address stays valid because storage_ is sized only once.
  const std::size_t end = used_;
  Append(EFI_HOB_TYPE_END_OF_HOB_LIST, {});
  StoreLe64(Bytes().data() + PHIT_END_OF_HOB_LIST, reinterpret_cast<std::uintptr_t>(Bytes().data() + end));
}

std::span<std::uint8_t> HobList::Bytes() {
  return {reinterpret_cast<std::uint8_t*>(storage_.data()), storage_.size() * 8};
}

void HobList::Append(std::uint16_t type, std::span<const std::uint8_t> body) {
  const std::size_t size = HobSize(body.size());
  // 0xFFF8 is the largest multiple of 8 that a 16-bit length can hold.
  if (size > 0xFFF8) {
    throw std::length_error("a HOB longer than its 16-bit length can say");
  }
  std::uint8_t* hob = Bytes().data() + used_;
  StoreLe16(hob, type);
  StoreLe16(hob + 2, static_cast<std::uint16_t>(size));
  std::copy(body.begin(), body.end(), hob + HOB_HEADER);
  used_ += size;
}

std::optional<std::uint32_t> HobList::StoreHobStartupFlags() {
  std::uint8_t* hob = StoreHob();
  if (hob == nullptr) {
    return std::nullopt;
  }
  return LoadLe32(hob + STORE_HOB_STARTUP_FLAGS);
}

std::uint8_t* HobFindGuid(void* list, const EFI_GUID& name) {
  auto* hob = static_cast<std::uint8_t*>(list);
  while (hob != nullptr && LoadLe16(hob) != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const std::uint16_t length = LoadLe16(hob + 2);
    if (LoadLe16(hob) == EFI_HOB_TYPE_GUID_EXTENSION && GuidEqualBytes(hob + HOB_HEADER, &name)) {
      return hob;
    }
    // A length shorter than the header cannot lead to a next HOB; zero would keep the walk on the
    // same one forever.
    if (length < HOB_HEADER) {
      return nullptr;
    }
    hob += length;
  }
  return nullptr;
}

}  // namespace host
