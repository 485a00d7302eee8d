// Shared pieces of the store tests: descriptors over fixture images, names in buffers of
// exactly their own size (so the sanitizer build catches a read past a terminator), and
// the driver's store table set up from fixture stores.
#pragma once

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/guids.h"
#include "tests/support/store_image_builder.h"
#include "varstore/driver_state.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_table.h"

namespace storetest {

inline constexpr EFI_GUID GUID_A = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr EFI_GUID GUID_B = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

inline constexpr UINT8 NV = NVRAM_STORE_NON_VOLATILE;
inline constexpr UINT8 VOLATILE = 0;

// A descriptor over a fixture image, initialised and (by default) scanned as start-up leaves
// a store.
inline NvramStore Open(fixture::StoreImage& image, UINT8 flags = NV, bool scan = true) {
  NvramStore store;
  store.Image = image.Data();
  store.ImageSize = image.Size();
  store.HeaderSize = static_cast<UINT32>(image.FirstRecord());
  store.StoreFlags = flags;
  NvramStoreInit(&store);
  if (scan) NvramFindFreeSpace(&store);
  return store;
}

// Names a parameterised case after its What text, so a failure says which row broke.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& row) const {
    std::string name;
    bool upper = true;
    for (const char* c = row.param.What; *c != 0; ++c) {
      if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
        upper = true;
        continue;
      }
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    }
    return name + "_" + std::to_string(row.index);
  }
};

// Prints a case row by its What text instead of its bytes.
template <class Row>
requires requires(const Row& row) { row.What; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.What; }

inline std::ptrdiff_t OffsetIn(const NvramStore& store, const UINT8* p) {
  return p == nullptr ? -1 : p - store.Image;
}

inline std::vector<CHAR16> Name(std::u16string_view text) {
  std::vector<CHAR16> units(text.size() + 1, u'\0');
  std::copy(text.begin(), text.end(), units.begin());
  return units;
}

// A head record holding a store image as its data: a defaults variable of the live store.
inline fixture::Head DefaultsVariable(std::u16string name, const fixture::StoreImage& image) {
  return fixture::Head{.Name = std::move(name), .Guid = NVRAM_DEFAULTS_GUID, .Data = image.Image()};
}

// Puts the driver's store table together from fixture stores, as start-up does, with or
// without a name cache over the given pool.
class DriverTable {
 public:
  DriverTable(fixture::StoreImage& live, fixture::StoreImage* volatileImage, UINT32 startupFlags) {
    VarStoreResetState();
    NvramStore liveStore = Open(live, NV, false);
    NvramStore volatileStore;
    if (volatileImage != nullptr) volatileStore = Open(*volatileImage, VOLATILE);
    NvramStoreTableBuild(&gVarStore.Stores, startupFlags, &liveStore,
                         volatileImage != nullptr ? &volatileStore : nullptr);
  }
  ~DriverTable() { VarStoreResetState(); }

  void AttachCache(std::size_t nodes = NAME_CACHE_POOL_NODES) {
    pool_.assign(NameCacheBytes(nodes) / sizeof(UINT64) + 1, 0);
    NameCacheAttach(&gVarStore.Cache, reinterpret_cast<UINT8*>(pool_.data()), pool_.size() * sizeof(UINT64), nodes);
    NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);
  }

  NvramStoreTable& Table() { return gVarStore.Stores; }
  NvramStore& Store(UINT32 index) { return gVarStore.Stores.Stores[index]; }

 private:
  std::vector<UINT64> pool_;
};

}  // namespace storetest
