// Feeds arbitrary bytes to the store readers as a live store image (with and without an
// area header) and as a default store inside it: the area-header readers, walking, scanning,
// looking up, enumerating and reading every variable must stay inside the bytes they were
// given whatever the bytes say, and an enumeration must end within the records the image
// can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "platform/little_endian.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_area.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"

namespace {

// Every header reader over the first `available` bytes, handed over in a buffer of exactly
// that size so a read past them is caught; what they answer must agree.
void ReadAreaHeader(const std::vector<std::uint8_t>& image, std::size_t available) {
  const std::vector<std::uint8_t> given(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(available));
  UINT32 dataOffset = 1;
  const StoreAreaFault fault = StoreAreaCheckHeader(given.data(), given.size(), &dataOffset);
  if (StoreAreaDataOffset(given.data(), given.size()) != dataOffset) fuzz::Fail("the two offset readers disagree");
  if ((fault == StoreAreaFault::None) != (dataOffset != 0)) fuzz::Fail("a data offset without a sound header");
  if (dataOffset != 0 && (dataOffset > available || available - dataOffset < STORE_AREA_FILE_HEADER_SIZE)) {
    fuzz::Fail("a data offset whose file header lies past the bytes given");
  }
  const UINT8 state = StoreAreaState(given.data(), given.size());
  if (dataOffset == 0 && state != EFI_FILE_HEADER_INVALID) fuzz::Fail("a state without a header");
  bool backupUsable = false;
  (void)StoreAreaIsPreferred(state, StoreAreaState(given.data() + given.size() / 2, given.size() / 2), &backupUsable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The image lives in a buffer of exactly its size, so any read past it is caught.
  std::vector<std::uint8_t> image(data + 1, data + size);
  const std::uint32_t flags = data[0] & 0x05;
  ReadAreaHeader(image, image.size());
  for (std::size_t cut : {std::size_t{72}, std::size_t{232}, std::size_t{256}, std::size_t{399}}) {
    if (cut < image.size()) ReadAreaHeader(image, cut);
  }

  NvramStore live{};
  live.Image = image.data();
  live.ImageSize = image.size();
  const UINT32 dataOffset = StoreAreaDataOffset(image.data(), image.size());
  live.HeaderSize = dataOffset != 0 ? dataOffset + static_cast<UINT32>(STORE_AREA_FILE_HEADER_SIZE) : 0;
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  NvramStoreInit(&live);
  NvramStoreTable table{};
  NvramStoreTableBuild(&table, flags, &live, nullptr);
  (void)NvramStoreTailIntact(table.Live);

  // A name holds at most one unit per byte of the image; every variable is a record of at
  // least NVAR_MIN_SIZE bytes, and a default store's records lie inside the data of one
  // record of the live store, so no byte is counted more than twice.
  std::vector<CHAR16> name(image.size() + 1, 0);
  const std::size_t cap = 2 * image.size() / NVAR_MIN_SIZE + 1;
  std::uint8_t value[256];
  EFI_GUID guid{};
  UINT32 cursor = 0;
  for (std::size_t seen = 0;; ++seen) {
    UINTN nameSize = name.size() * sizeof(CHAR16);
    const EFI_STATUS status =
        NvramGetNextVariableName(&nameSize, name.data(), &guid, table.StoreCount, table.Stores, &cursor, false);
    if (status == EFI_NOT_FOUND) break;
    if (status != EFI_SUCCESS) fuzz::Fail("the enumeration failed with a name room as large as the image");
    if (seen == cap) fuzz::Fail("the enumeration returned more names than the image can hold");
    UINTN nameLength = 0;
    NvramVariableHit visible;
    NvramVariableHit writable;
    if (!NvramFindVariable(&table, nullptr, name.data(), &guid, &nameLength, &visible, &writable)) continue;
    UINT32 attributes = 0;
    UINTN valueSize = sizeof value;
    (void)NvramReadRecordData(visible.Head, nameLength, &attributes, &valueSize, value, visible.Store);
    NvarAuthInfo auth{};
    (void)NvarGetAuthInfo(visible.Head, visible.Store, &auth);
  }
  return 0;
}
