/*
 * Checks what the platform publishes through the configuration table: the HOB list and the DXE
 * services table. Both are found by GUID in the system table, as firmware code would do it. The
 * HOB tests then walk the raw bytes by type and length and compare fields at fixed offsets, and
 * the DXE test asks for the memory region around chosen addresses. Reboot changes the
 * configuration of an existing platform, after which pointers into the tables are fetched anew.
 */
#include "host/hob_list.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/dxe_services.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/little_endian.h"

namespace {

using host::Platform;
using host::PlatformConfig;

// The phase handoff table that opens every HOB list, and where it says the list ends.
constexpr std::uint16_t HOB_TYPE_HANDOFF = 0x0001;
constexpr std::uint16_t HANDOFF_LENGTH = 56;
// Offset of a 64-bit address inside the handoff table; it is the table's last field, since 48 + 8
// gives the length of 56.
constexpr std::size_t HANDOFF_END_OF_HOB_LIST = 48;

constexpr EFI_GUID DECOY_GUID = {0x7C6B5A49, 0x3827, 0x4615, {0x84, 0x73, 0x62, 0x51, 0x40, 0x3F, 0x2E, 0x1D}};

// Returns null when no entry carries the GUID, so callers have to check the result before using
// it.
void* ConfigurationTable(Platform& platform, const EFI_GUID& guid) {
  const EFI_SYSTEM_TABLE* st = platform.SystemTable();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (GuidEqual(&st->ConfigurationTable[i].VendorGuid, &guid)) {
      return st->ConfigurationTable[i].VendorTable;
    }
  }
  return nullptr;
}

struct WalkedHob {
  std::uint16_t type;
  std::uint16_t length;
  std::uint8_t* at;
};

// The walk every consumer does: by HobLength up to the end-of-list type.
std::vector<WalkedHob> Walk(void* list) {
  std::vector<WalkedHob> hobs;
  auto* hob = static_cast<std::uint8_t*>(list);
  for (;;) {
    hobs.push_back({LoadLe16(hob), LoadLe16(hob + 2), hob});
    // The size limit stops the walk after 17 entries, so a list with a missing end marker or a
    // zero length fails the test's count and does not loop forever.
    if (hobs.back().type == EFI_HOB_TYPE_END_OF_HOB_LIST || hobs.size() > 16) {
      return hobs;
    }
    hob += hobs.back().length;
  }
}

TEST(HobList, TheStoreHobFollowsTheHandoffTableAndAnyOtherHobs) {
  PlatformConfig config;
  config.backup_area = true;
  config.startup_flags = 0x05;
  // Two other GUID HOBs come before the store HOB, so it can't be found by position alone. The
  // second has no data, which covers the header-only length.
  config.extra_hobs = {{DECOY_GUID, {1, 2, 3}}, {NVRAM_DEFAULTS_GUID, {}}};
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());

  void* list = ConfigurationTable(platform, EFI_HOB_LIST_GUID);
  ASSERT_EQ(list, platform.Hobs().Start());
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(list) % 8, 0U);
  const auto hobs = Walk(list);
  // Handoff table, two extra HOBs, store HOB and end marker.
  ASSERT_EQ(hobs.size(), 5U);
  EXPECT_EQ(hobs[0].type, HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[0].length, HANDOFF_LENGTH);
  // The handoff table gives the address of the end marker itself, not of the byte after it.
  EXPECT_EQ(LoadLe64(hobs[0].at + HANDOFF_END_OF_HOB_LIST), reinterpret_cast<std::uintptr_t>(hobs[4].at));
  EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_GUID_EXTENSION);
  // 24 + 3 is 27, rounded up to 32. The next HOB's 24 bytes are already a multiple of 8 and stay
  // as they are.
  EXPECT_EQ(hobs[1].length, 32U) << "24-byte header and 3 data bytes, in 8-byte steps";
  EXPECT_TRUE(GuidEqualBytes(hobs[1].at + 8, &DECOY_GUID));
  EXPECT_EQ(hobs[2].length, 24U);

  const std::uint8_t* store = hobs[3].at;
  EXPECT_EQ(hobs[3].type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(hobs[3].length, host::STORE_HOB_LENGTH);
  EXPECT_TRUE(GuidEqualBytes(store + 8, &NVRAM_STORE_HOB_GUID));
  // Offsets count from the start of the HOB, so the data begins at 24, after the header and GUID:
  // main area address, backup address at 32, area size at 40 and startup flags at 48.
  EXPECT_EQ(LoadLe64(store + 24), platform.MainArea());
  EXPECT_EQ(LoadLe64(store + 32), platform.MainArea() + config.area_size);
  EXPECT_EQ(LoadLe32(store + 40), config.area_size);
  EXPECT_EQ(LoadLe32(store + 48), 0x05U);
  // The search returns the start of the HOB, header included, not its data.
  EXPECT_EQ(host::HobFindGuid(list, NVRAM_STORE_HOB_GUID), store);
  EXPECT_EQ(platform.Hobs().StoreHob(), store);

  // The driver clears the rebuild bit in place; the platform reads what is there.
  StoreLe32(platform.Hobs().StoreHob() + host::STORE_HOB_STARTUP_FLAGS, 0x01);
  EXPECT_EQ(platform.Hobs().StoreHobStartupFlags(), 0x01U);
}

TEST(HobList, WithoutAStoreHobOrWithFieldsThatLie) {
  PlatformConfig none;
  none.store_hob = false;
  Platform platform(none);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  // Just the handoff table and the end marker remain.
  EXPECT_EQ(Walk(platform.Hobs().Start()).size(), 2U);
  EXPECT_EQ(host::HobFindGuid(platform.Hobs().Start(), NVRAM_STORE_HOB_GUID), nullptr);
  EXPECT_EQ(platform.Hobs().StoreHobStartupFlags(), std::nullopt);

  const auto lying = platform.Reboot([](PlatformConfig& c) {
    c.store_hob = true;
    // Explicit fields replace the values derived from the platform and are written as given, so a
    // consumer can be shown a zero address and size.
    c.store_hob_fields = host::StoreHobFields{0, 0, 0, 0x02};
  });
  ASSERT_TRUE(lying.Succeeded());
  const std::uint8_t* store = platform.Hobs().StoreHob();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(LoadLe64(store + 24), 0U);
  EXPECT_EQ(LoadLe32(store + 40), 0U);
  EXPECT_EQ(LoadLe32(store + 48), 0x02U);
}

// The flash region is the whole flash part by default, so both areas lie inside it; a
// region given in the configuration replaces it, and an address outside every region is
// EFI_NOT_FOUND.
TEST(DxeServices, GetMemorySpaceDescriptorDescribesTheFlashRegion) {
  PlatformConfig config;
  config.backup_area = true;
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  auto* dxe = static_cast<EFI_DXE_SERVICES*>(ConfigurationTable(platform, EFI_DXE_SERVICES_TABLE_GUID));
  ASSERT_NE(dxe, nullptr);
  EXPECT_EQ(dxe->Hdr.Signature, 0x565245535F455844ULL);

  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor{};
  // Any address inside a region will do: 0x123 bytes into the backup area still yields the
  // descriptor of the whole region, with its base at the main area.
  ASSERT_EQ(dxe->GetMemorySpaceDescriptor(platform.BackupArea() + 0x123, &descriptor), EFI_SUCCESS);
  EXPECT_EQ(descriptor.BaseAddress, platform.MainArea());
  EXPECT_EQ(descriptor.Length, 2ULL * config.area_size);
  EXPECT_EQ(descriptor.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_NE(descriptor.Attributes & host::GCD_MEMORY_RUNTIME, 0U);
  // The end of the region is exclusive. With two areas, base + 2 * area_size is the first address
  // outside, and base - 1 is the last one below.
  EXPECT_EQ(dxe->GetMemorySpaceDescriptor(platform.MainArea() + 2ULL * config.area_size, &descriptor), EFI_NOT_FOUND);
  EXPECT_EQ(dxe->GetMemorySpaceDescriptor(platform.MainArea() - 1, &descriptor), EFI_NOT_FOUND);
  EXPECT_EQ(dxe->GetMemorySpaceDescriptor(platform.MainArea(), nullptr), EFI_INVALID_PARAMETER);

  platform.Reboot([&](PlatformConfig& c) { c.flash_region = host::MemorySpaceRegion{c.flash_base, c.area_size}; });
  // Looked up again because the table pointer from before the reboot must not be assumed to hold.
  dxe = static_cast<EFI_DXE_SERVICES*>(ConfigurationTable(platform, EFI_DXE_SERVICES_TABLE_GUID));
  ASSERT_EQ(dxe->GetMemorySpaceDescriptor(platform.MainArea(), &descriptor), EFI_SUCCESS);
  EXPECT_EQ(descriptor.Length, config.area_size) << "the backup area now lies outside";
  // The region now covers one area only, so the address that succeeded before the reboot is
  // refused.
  EXPECT_EQ(dxe->GetMemorySpaceDescriptor(platform.BackupArea(), &descriptor), EFI_NOT_FOUND);
}

}  // namespace
