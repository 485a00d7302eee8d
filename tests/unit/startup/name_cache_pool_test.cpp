// The name cache start-up reserves: a node for every variable record the stores can hold,
// so a store with more variables than the smallest pool still has every name cached; and
// the smallest pool when SMRAM has no room for that, with the names beyond it found by the
// walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/platform.h"
#include "platform/smm_variable_protocol.h"
#include "tests/support/store_image_builder.h"
#include "varstore/driver_state.h"
#include "varstore/startup/var_store_entry.h"
#include "varstore/store/nvar_record.h"

namespace startup {
namespace {

constexpr std::uint32_t AREA = 0x10000;
constexpr EFI_GUID VENDOR_GUID = {0x2C0FFEE0, 0x1234, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x50, 0x41, 0x32, 0x23}};
constexpr std::size_t VARIABLES = 2 * NAME_CACHE_POOL_NODES;

std::u16string NameOf(std::size_t i) {
  std::u16string name = u"Pool";
  for (std::size_t rest = i, digits = 0; digits < 5; ++digits, rest /= 10)
    name.insert(name.begin() + 4, static_cast<char16_t>(u'0' + rest % 10));
  return name;
}

// One machine over a store of more small variables than the smallest pool has nodes.
struct PoolMachine {
  explicit PoolMachine(std::size_t smram) {
    host::PlatformConfig config;
    config.area_size = AREA;
    config.smram_arena_size = smram;
    machine = std::make_unique<host::Platform>(config);
    fixture::StoreImage area = fixture::AreaImage(AREA);
    for (std::size_t i = 0; i < VARIABLES; ++i)
      area.Add({.Name = NameOf(i), .Guid = VENDOR_GUID, .Data = {static_cast<std::uint8_t>(i)}, .Flags = 0x81});
    const auto& image = area.Image();
    std::copy(image.begin(), image.end(), machine->Flash().Bytes().begin());
    booted = machine->Boot({VarStoreSmmEntry}).Succeeded();
  }

  // Every variable read back through the SMM protocol, as stored.
  bool ReadsEveryVariable() const {
    const auto* smm =
        static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine->LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
    for (std::size_t i = 0; i < VARIABLES; ++i) {
      std::u16string name = NameOf(i);
      std::uint8_t data = 0;
      UINTN size = 1;
      if (smm->SmmGetVariable(name.c_str(), &VENDOR_GUID, nullptr, &size, &data) != EFI_SUCCESS ||
          data != static_cast<std::uint8_t>(i))
        return false;
    }
    return true;
  }

  static bool EveryBucketComplete() {
    const NameCache& cache = gVarStore.Cache;
    for (UINTN b = 0; b < NAME_CACHE_BUCKETS; ++b)
      if (cache.Index.Listed[b] != cache.Buckets[b].Count) return false;
    return true;
  }

  std::unique_ptr<host::Platform> machine;
  bool booted = false;
};

TEST(NameCachePool, HasANodeForEveryVariableTheStoresCanHold) {
  PoolMachine m(host::PlatformConfig{}.smram_arena_size);
  ASSERT_TRUE(m.booted);
  const NvramStoreTable& table = gVarStore.Stores;
  const UINTN nodes = NameCacheNodesFor(&table);
  EXPECT_EQ(nodes, table.Live->ImageSize / NVAR_MIN_SIZE + table.Volatile->ImageSize / NVAR_MIN_SIZE);
  EXPECT_EQ(gVarStore.Cache.PoolSize, nodes * sizeof(NameCacheNode));
  EXPECT_GE(gVarStore.Cache.PoolUsed, VARIABLES * sizeof(NameCacheNode));
  EXPECT_TRUE(PoolMachine::EveryBucketComplete());
  EXPECT_TRUE(m.ReadsEveryVariable());
}

TEST(NameCachePool, FallsBackToTheSmallestPoolWhenSmramIsShort) {
  // Room for the stores, the scratch pool and the smallest cache, not for the sized one.
  PoolMachine m(0x100000);
  ASSERT_TRUE(m.booted);
  ASSERT_GT(NameCacheBytes(NameCacheNodesFor(&gVarStore.Stores)), NameCacheBytes(NAME_CACHE_POOL_NODES));
  EXPECT_EQ(gVarStore.Cache.PoolSize, NAME_CACHE_POOL_NODES * sizeof(NameCacheNode));
  EXPECT_FALSE(PoolMachine::EveryBucketComplete());
  EXPECT_TRUE(m.ReadsEveryVariable());
}

}  // namespace
}  // namespace startup
