// Feeds arbitrary bytes to the store readers as a live store image (with and without an
// area header) and as a default store inside it: walking, scanning, looking up, enumerating
// and reading every variable must stay inside the image whatever the bytes say.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_area.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The image lives in a buffer of exactly its size, so any read past it is caught.
  std::vector<std::uint8_t> image(data + 1, data + size);
  const std::uint32_t flags = data[0] & 0x05;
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

  CHAR16 name[512] = {};
  std::uint8_t value[256];
  EFI_GUID guid{};
  UINT32 cursor = 0;
  for (int i = 0; i < 4096; ++i) {
    UINTN nameSize = sizeof name;
    if (NvramGetNextVariableName(&nameSize, name, &guid, table.StoreCount, table.Stores, &cursor, false) != EFI_SUCCESS) {
      break;
    }
    UINTN nameLength = 0;
    NvramVariableHit visible;
    NvramVariableHit writable;
    if (!NvramFindVariable(&table, nullptr, name, &guid, &nameLength, &visible, &writable)) continue;
    UINT32 attributes = 0;
    UINTN valueSize = sizeof value;
    (void)NvramReadRecordData(visible.Head, nameLength, &attributes, &valueSize, value, visible.Store);
    NvarAuthInfo auth{};
    (void)NvarGetAuthInfo(visible.Head, visible.Store, &auth);
  }
  return 0;
}
