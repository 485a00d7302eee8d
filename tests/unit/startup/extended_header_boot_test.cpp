// Start-up over areas whose header carries the largest extended header the rules allow: the
// store file header then lies at 376 and its State byte at 399, further in than the probe
// that chooses between the areas reads. Such a store boots with its variables and nothing
// erased; an area too small to hold the header it carries is refused untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform.h"
#include "platform/guids.h"
#include "platform/smm_variable_protocol.h"
#include "tests/support/store_image_builder.h"
#include "varstore/startup/var_store_entry.h"

namespace startup {
namespace {

using fixture::Bytes;
using fixture::Head;

constexpr std::uint32_t AREA = 0x4000;
constexpr EFI_GUID VENDOR_GUID = {0x4F1C0E29, 0x8B7A, 0x4D36, {0xA5, 0x90, 0x1E, 0x2F, 0x3D, 0x4C, 0x5B, 0x6A}};
constexpr fixture::AreaHeader LARGEST_EXTENSION = {.ExtHeaderOffset = 212, .ExtHeaderSize = 160};

Bytes AreaHolding(const std::u16string& name, std::uint8_t value, std::uint8_t storedState) {
  fixture::AreaHeader header = LARGEST_EXTENSION;
  header.State = storedState;
  fixture::StoreImage area = fixture::AreaImage(AREA, header);
  EXPECT_EQ(area.FirstRecord(), 400u);
  area.Add(Head{name, VENDOR_GUID, {value}});
  return area.Image();
}

std::string Read(host::Platform& machine, const char16_t* name) {
  const auto* smm =
      static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  if (smm == nullptr) return "<no protocol>";
  std::uint8_t data[16] = {};
  UINTN size = sizeof data;
  if (EfiError(smm->SmmGetVariable(name, &VENDOR_GUID, nullptr, &size, data))) return "<missing>";
  return std::to_string(data[0]);
}

struct LayoutCase {
  const char* name;
  bool backup;
  std::uint8_t mainState;    // as stored
  std::uint8_t backupState;  // as stored; 0xFF: the backup area is erased
  const char16_t* expected;  // the variable of the area start-up must load
};

class LargestExtendedHeader : public testing::TestWithParam<LayoutCase> {};

TEST_P(LargestExtendedHeader, BootsWithTheVariablesOfTheRightAreaAndErasesNothing) {
  const LayoutCase& c = GetParam();
  host::PlatformConfig config;
  config.area_size = AREA;
  config.backup_area = c.backup;
  host::Platform machine(config);
  const Bytes main = AreaHolding(u"InMain", 1, c.mainState);
  std::copy(main.begin(), main.end(), machine.Flash().Bytes().begin());
  if (c.backup && c.backupState != 0xFF) {
    const Bytes backup = AreaHolding(u"InBackup", 2, c.backupState);
    std::copy(backup.begin(), backup.end(), machine.Flash().Bytes().begin() + AREA);
  }
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry}).Succeeded());
  EXPECT_EQ(Read(machine, c.expected), c.expected == std::u16string(u"InMain") ? "1" : "2");
  EXPECT_EQ(machine.Flash().Counters().erases, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LargestExtendedHeader,
                         testing::Values(LayoutCase{"OneArea", false, 0xF0, 0xFF, u"InMain"},
                                         LayoutCase{"MainInUseBackupErased", true, 0xF0, 0xFF, u"InMain"},
                                         LayoutCase{"MainRetiredBackupInUse", true, 0xE0, 0xF0, u"InBackup"},
                                         LayoutCase{"MainInUseBackupBeingBuilt", true, 0xF0, 0xFC, u"InMain"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The State byte past the probe is read on its own; when that read fails the boot fails
// with it, rather than judging the area unusable and building an empty store over it.
TEST(LargestExtendedHeader, AStateByteThatCannotBeReadFailsTheBootAndChangesNothing) {
  host::PlatformConfig config;
  config.area_size = AREA;
  host::Platform machine(config);
  const Bytes main = AreaHolding(u"InMain", 1, 0xF0);
  std::copy(main.begin(), main.end(), machine.Flash().Bytes().begin());
  machine.Flash().Faults().FailRange(config.flash_base + 399, 1, host::FlashOpKind::Read);
  const host::BootResult boot = machine.Boot({VarStoreSmmEntry});
  EXPECT_EQ(boot.statuses[0], EFI_DEVICE_ERROR);
  EXPECT_EQ(machine.Flash().Counters().writes + machine.Flash().Counters().erases, 0u);
}

// The store HOB names an area of 256 to 399 bytes that holds such a header: the header ends
// past the area, so there is no State byte to read and no room for its store. Rebuilding
// the area would program the header past its end; the driver refuses it and leaves the
// flash as it was.
TEST(LargestExtendedHeader, AnAreaSmallerThanItsHeaderIsRefused) {
  for (const std::uint32_t size : {256u, 300u, 399u}) {
    SCOPED_TRACE(size);
    host::PlatformConfig config;
    config.area_size = 0x1000;
    config.store_hob_fields = host::StoreHobFields{config.flash_base, 0, size, 0};
    host::Platform machine(config);
    Bytes area(0x1000, 0xFF);
    fixture::AreaHeader header = LARGEST_EXTENSION;
    header.FvLength = size;
    fixture::WriteAreaHeader(area, header);
    std::copy(area.begin(), area.end(), machine.Flash().Bytes().begin());

    const host::BootResult boot = machine.Boot({VarStoreSmmEntry});
    EXPECT_EQ(boot.statuses[0], EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(machine.Flash().Counters().writes + machine.Flash().Counters().erases, 0u);
    EXPECT_TRUE(std::equal(area.begin(), area.end(), machine.Flash().Bytes().begin()));
  }
}

}  // namespace
}  // namespace startup
