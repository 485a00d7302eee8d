/*
 * Reads stores through the driver's lookup and record-walking functions, and makes stores for them
 * to read. ValueIn and RecordCount work on a store that is already set up. LoadLiveStore sets one
 * up from flash, in the order load, initialise, find free space, and returns it together with the
 * operations and image it points into.
 */
#include "tests/support/store_reading.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/guids.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/flash_backed_ops.h"

namespace fixture {

std::vector<CHAR16> Name(std::u16string_view text) {
  std::vector<CHAR16> units(text.size() + 1, u'\0');
  std::copy(text.begin(), text.end(), units.begin());
  return units;
}

std::optional<Bytes> ValueIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid) {
  const auto exact = Name(name);
  UINTN size = 0;
  // The first call passes no buffer and learns the size. An empty value leaves the size at 0 and
  // skips the second call, so this call's status is then the one expected to be success.
  EFI_STATUS status = NvramGetVariableInStore(exact.data(), &guid, nullptr, &size, nullptr, &store, nullptr);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  Bytes data(size);
  if (size != 0) status = NvramGetVariableInStore(exact.data(), &guid, nullptr, &size, data.data(), &store, nullptr);
  EXPECT_EQ(status, EFI_SUCCESS);
  return data;
}

std::size_t RecordCount(const NvramStore& store) {
  std::size_t count = 0;
  const UINT8* record = store.FirstRecord;
  // An empty store has no record at its first position, and the walk below would count that
  // position as one.
  if (!NvarIsRecord(record, &store)) return 0;
  for (; record != nullptr; record = NvramNextRecord(record, &store)) ++count;
  return count;
}

StoreImage DefaultsImage(const std::vector<Head>& records, std::size_t size) {
  StoreImage image(size);
  for (const Head& head : records) image.Add(head);
  return image;
}

Head DefaultsVariable(std::u16string name, const StoreImage& image) {
  // The whole image becomes the data, erased space and GUID table included, since the table is
  // found from the image's end.
  return Head{.Name = std::move(name), .Guid = NVRAM_DEFAULTS_GUID, .Data = image.Image()};
}

std::unique_ptr<BootedStore> LoadLiveStore(EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea,
                                           NVRAM_FLASH_INTERFACE* flash, std::size_t size) {
  // The store keeps pointers to the image and the operations beside it, so all of them live in one
  // heap object whose address does not change when the pointer is returned.
  auto booted = std::make_unique<BootedStore>();
  FlashBackedOpsInit(&booted->ops, mainArea, backupArea, flash, nullptr);
  booted->image.assign(size, 0);
  NvramStore& store = booted->store;
  store.Image = booted->image.data();
  store.ImageSize = booted->image.size();
  store.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  store.Ops = &booted->ops.Ops;
  // The load status is kept, not checked: a test has to look at loaded itself. The steps below run
  // even when loading failed.
  booted->loaded = store.Ops->LoadStore(store.Ops, store.Image, store.ImageSize, FALSE, &store.HeaderSize);
  NvramStoreInit(&store);
  NvramFindFreeSpace(&store);
  return booted;
}

}  // namespace fixture
