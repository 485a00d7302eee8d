// Reading stores back in tests: a variable's value in one store, its record count, the data
// of a defaults variable, and the live store as the next boot loads it from flash. These go
// through the driver's own readers, so a test sees a store exactly as the driver would.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/store_image_builder.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/flash_ops.h"

namespace fixture {

// A name in a buffer of exactly its own size, NUL included, so a read past it is caught.
std::vector<CHAR16> Name(std::u16string_view text);

// The current value of a variable, or nothing when the store does not hold it.
std::optional<Bytes> ValueIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid);
// Well-formed records of the store, retired and update records included.
std::size_t RecordCount(const NvramStore& store);

// The data of a defaults variable: a store image without area header.
StoreImage DefaultsImage(const std::vector<Head>& records, std::size_t size = 0x200);
Head DefaultsVariable(std::u16string name, const StoreImage& image);

// The live store loaded through fresh flash-backed operations into an image of its own.
struct BootedStore {
  FlashBackedOps ops{};
  std::vector<std::uint8_t> image;
  NvramStore store;
  EFI_STATUS loaded = EFI_SUCCESS;
};
std::unique_ptr<BootedStore> LoadLiveStore(EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea,
                                           NVRAM_FLASH_INTERFACE* flash, std::size_t size);

}  // namespace fixture
