// The machine the read tests run on: the driver's store table put together from fixture
// stores as start-up does, a scratch pool for the compacted copies of QueryVariableInfo, and
// callers of the public read services that keep every buffer at exactly the size they
// state, so the sanitizer build catches a read or write past one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/reclaim_index_memory.h"
#include "tests/support/store_image_builder.h"
#include "tests/unit/store/store_fixture.h"
#include "varstore/driver_state.h"

namespace readstest {

using fixture::Bytes;
using fixture::Head;
using fixture::StoreImage;
using fixture::Update;
using storetest::CaseName;
using storetest::GUID_A;
using storetest::GUID_B;

inline constexpr std::uint8_t BOOT_ONLY = 0x80;  // valid
inline constexpr std::uint8_t RUNTIME = 0x81;    // valid | runtime

class ReadsRig {
 public:
  // scratchSlot: the size of each of the three scratch slots; 0 leaves the pool unattached.
  ReadsRig(fixture::StoreImage& live, fixture::StoreImage* volatileImage, UINT32 startupFlags = 0,
           std::size_t scratchSlot = 0x1000);

  void AttachCache() { table_.AttachCache(); }
  void EndOfBoot() { gVarStore.Flags.RuntimePhase = true; }
  NvramStoreTable& Table() { return table_.Table(); }

 private:
  storetest::DriverTable table_;
  std::vector<std::uint8_t> scratch_;
  fixture::ReclaimIndexMemory reclaim_index_;
};

// What one GetVariable call gave back.
struct ReadResult {
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Size = 0;
  Bytes Data = {};
  std::optional<UINT32> Attributes = {};  // asked for when set on entry; as left by the call
};

inline constexpr UINT32 ATTRIBUTES_UNTOUCHED = 0xA5A5A5A5;

// GetVariable with a buffer of `room` bytes (none when room is 0), asking for the attributes
// when askAttributes. Data holds the whole buffer after the call.
ReadResult Read(std::u16string_view name, const EFI_GUID& guid, UINTN room, bool askAttributes = true);

// The current value of a variable as GetVariable reports it, or nothing for EFI_NOT_FOUND.
std::optional<Bytes> ValueOf(std::u16string_view name, const EFI_GUID& guid);

struct Listed {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator==(const Listed& other) const;
};
void PrintTo(const Listed& entry, std::ostream* out);

// Every variable GetNextVariableName hands out, from the empty name to EFI_NOT_FOUND, as a
// careful caller drives it: each name is first sized with a buffer of exactly the name it
// holds, then fetched into a buffer of exactly the size asked for.
std::vector<Listed> Enumerate();
// Names only.
std::vector<std::u16string> EnumeratedNames();
// Every variable GetNextVariableName hands out to the usual caller loop: one buffer kept for
// the whole enumeration, `room` bytes at first; on EFI_BUFFER_TOO_SMALL it grows to the size
// asked for and the call is made again with the same previous name and GUID.
std::vector<Listed> EnumerateInOneBuffer(UINTN room);

}  // namespace readstest
