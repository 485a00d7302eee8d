/*
 * Boots the host platform and looks at the boot-time driver's shared memory from the consumer's
 * side. The mailbox leads to a store block, a ready callback and a status area, and the store
 * block leads in turn to the live and volatile store descriptors. Each address found that way is
 * compared with what the driver object reports, which shows that both sides use the same memory
 * and not copies. Sizes, the ready answer and the source of the live image come from the
 * configuration, which must be filled in before the platform is built.
 */
#include "host/boot_time_driver.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/little_endian.h"
#include "varstore/store/nvram_store.h"

namespace {

using host::Platform;
using host::PlatformConfig;

// Follows the mailbox as the SMM driver does, by address only, and reads the three fields
// of each descriptor that it relies on.
struct Followed {
  const std::uint8_t* block;
  const NvramStore* live;
  const NvramStore* volatileStore;
  host::BootTimeReadyCallback ready;
  std::uint8_t* status;
};

template <typename T>
T* At(std::uint64_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// The mailbox holds three little-endian 64-bit addresses: store block at 0, ready callback at 8,
// status area at 16. The block must be resolved first, because the descriptor addresses are read
// out of it at 0x2E0 and 0x2E8.
Followed Follow(const std::array<std::uint8_t, host::MAILBOX_SIZE>& mailbox) {
  Followed f{};
  f.block = At<const std::uint8_t>(LoadLe64(mailbox.data() + 0));
  f.ready = reinterpret_cast<host::BootTimeReadyCallback>(static_cast<std::uintptr_t>(LoadLe64(mailbox.data() + 8)));
  f.status = At<std::uint8_t>(LoadLe64(mailbox.data() + 16));
  f.live = At<const NvramStore>(LoadLe64(f.block + 0x2E0));
  f.volatileStore = At<const NvramStore>(LoadLe64(f.block + 0x2E8));
  return f;
}

TEST(BootTimeDriver, TheStoreBlockPointsAtBothDescriptorsAndTheirImages) {
  PlatformConfig config;
  config.boot_time_driver.live_header_size = 0x60;
  config.boot_time_driver.volatile_image = {0x4E, 0x56, 0x41, 0x52};
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  host::BootTimeDriver& driver = platform.BootDriver();
  const Followed f = Follow(driver.Mailbox());

  EXPECT_EQ(f.block, driver.StoreBlock().data());
  EXPECT_EQ(f.live, &driver.LiveDescriptor());
  EXPECT_EQ(f.volatileStore, &driver.VolatileDescriptor());
  EXPECT_EQ(f.live->Image, driver.LiveImage().data());
  EXPECT_EQ(f.live->ImageSize, config.area_size) << "as large as the SMM driver's live store";
  EXPECT_EQ(f.live->HeaderSize, 0x60U);
  EXPECT_EQ(f.volatileStore->ImageSize, 0x10000U);
  EXPECT_EQ(f.volatileStore->HeaderSize, 0U);
  EXPECT_EQ(f.volatileStore->Image[0], 0x4E);
  EXPECT_EQ(f.volatileStore->Image[4], 0xFF) << "the rest is erased";
  // The two 8-byte descriptor addresses fill 0x2E0 to 0x2EF. The bytes just before and just after
  // must still be filler, so a misplaced or wider write would show up here.
  EXPECT_EQ(f.block[0x2DF], host::STORE_BLOCK_FILLER);
  EXPECT_EQ(f.block[0x2F0], host::STORE_BLOCK_FILLER);

  // The status area starts clear; the ready callback records its calls.
  EXPECT_EQ(f.status, driver.SyncStatus());
  EXPECT_EQ(f.status[0], 0);
  EXPECT_EQ(f.status[1], 0);
  // Written through the followed address and read back through the driver, so CopiedBits must look
  // at the live status area.
  f.status[1] = 0x03;
  EXPECT_EQ(driver.CopiedBits(), 0x03);
  EXPECT_EQ(driver.ReadyCalls(), 0U);
  EXPECT_EQ(f.ready(), EFI_SUCCESS);
  EXPECT_EQ(driver.ReadyCalls(), 1U);
}

TEST(BootTimeDriver, ImageSizesAndTheReadyAnswerAreConfigurable) {
  PlatformConfig config;
  config.store_hob = false;
  config.boot_time_driver.volatile_size = 0x10001;
  config.boot_time_driver.ready_status = EFI_DEVICE_ERROR;
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  host::BootTimeDriver& driver = platform.BootDriver();
  EXPECT_EQ(driver.LiveDescriptor().ImageSize, 0x30000U) << "without a store HOB the SMM live store is 0x30000";
  EXPECT_EQ(driver.VolatileDescriptor().ImageSize, 0x10001U);
  EXPECT_EQ(Follow(driver.Mailbox()).ready(), EFI_DEVICE_ERROR);
  // An installed hook decides the answer in place of ready_status, and a hooked call still counts
  // towards ReadyCalls.
  driver.SetReadyHook([] { return EFI_ABORTED; });
  EXPECT_EQ(Follow(driver.Mailbox()).ready(), EFI_ABORTED);
  EXPECT_EQ(driver.ReadyCalls(), 2U);
}

// The boot-time driver's live image can start as the main flash area holds it, with a few
// bytes of the test's laid over its start.
TEST(BootTimeDriver, TheLiveImageCanComeFromFlash) {
  PlatformConfig config;
  config.boot_time_driver.live_from_flash = true;
  config.boot_time_driver.live_image = {0xAA};
  Platform platform(config);
  // Flash is filled before Boot so that the live image can pick it up. Byte 0 comes from the
  // one-byte overlay, byte 1 shows the overlay stops there, and the last byte shows the whole area
  // is carried over.
  platform.Flash().Bytes()[1] = 0x12;
  platform.Flash().Bytes()[config.area_size - 1] = 0x34;
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  std::span<std::uint8_t> live = platform.BootDriver().LiveImage();
  EXPECT_EQ(live[0], 0xAA);
  EXPECT_EQ(live[1], 0x12);
  EXPECT_EQ(live[config.area_size - 1], 0x34);
}

}  // namespace
