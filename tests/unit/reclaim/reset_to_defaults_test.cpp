// Resetting the live store to its defaults: from the live store's own "StdDefaults" and
// from the firmware volume's built-in defaults file, read through fake boot services.
#include "varstore/update/reset_to_defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/firmware_volume2.h"
#include "tests/unit/reclaim/reclaim_rig.h"
#include "varstore/update/flash_status_codes.h"

namespace reclaimtest {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

const Bytes BOOT_ORDER = {0x01, 0x00, 0x02, 0x00};

fixture::Head Global(std::u16string name, Bytes data) {
  return {.Name = std::move(name), .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = std::move(data), .Flags = RUNTIME};
}

// Defaults for "Setup", "PK", "BootOrder" and "Boot0002".
fixture::StoreImage StandardDefaults() {
  return DefaultsImage({{.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {1}},
                        Global(u"PK", {0xD0}),
                        Global(u"BootOrder", {0x09, 0x00}),
                        Global(u"Boot0002", {0xD2})});
}

// A live store whose variables meet every rule of a mode-3 reset.
fixture::StoreImage LiveArea() {
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  area.Add(DefaultsVariable(u"StdDefaults", StandardDefaults()));
  area.Add({.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {2}});  // has a default: dropped
  area.Add({.Name = u"Other", .Guid = VENDOR_GUID, .Data = {3}});  // no default: kept
  area.Add(Global(u"PK", {4}));                                    // protected: kept
  area.Add(Global(u"BootOrder", BOOT_ORDER));                      // has a default, carried by the post-step
  area.Add(Global(u"Boot0001", {0x11}));                           // no default: kept
  area.Add(Global(u"Boot0002", {0x12}));                           // has a default, named by BootOrder
  return area;
}

TEST(ResetToDefaultsTest, ModeThreeFromTheLiveStoreKeepsWhatHasNoDefaultProtectedAndBootOptions) {
  LiveRig rig(LiveArea(), Backing::TwoAreas);
  EXPECT_EQ(ResetToDefaults(&gVarStore.Update, rig.Live(), FALSE, RESET_TO_DEFAULTS_STARTUP_MODE), EFI_SUCCESS);
  EXPECT_THAT(rig.Names(), ElementsAre(u"StdDefaults", u"Other", u"PK", u"Boot0001", u"BootOrder", u"Boot0002"));
  EXPECT_EQ(rig.Value(u"PK", EFI_GLOBAL_VARIABLE_GUID), Bytes{4});
  EXPECT_EQ(rig.Value(u"BootOrder", EFI_GLOBAL_VARIABLE_GUID), BOOT_ORDER);
  EXPECT_EQ(rig.Value(u"Boot0002", EFI_GLOBAL_VARIABLE_GUID), Bytes{0x12});
  EXPECT_EQ(rig.Value(u"StdDefaults", NVRAM_DEFAULTS_GUID), StandardDefaults().Image());
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
  EXPECT_EQ(rig.Codes().Count(EFI_PROGRESS_CODE, FLASH_PROGRESS_DEFAULTS_RESET), 1u);
  // The default store was re-opened over the new image, so Setup's default shows through.
  ASSERT_EQ(gVarStore.Stores.StoreCount, 2u);
  EXPECT_EQ(ValueIn(gVarStore.Stores.Stores[1], u"Setup", VENDOR_GUID), Bytes{1});
}

TEST(ResetToDefaultsTest, ModeOneDropsBootOptionsWithADefaultAndProtectedOnesToo) {
  LiveRig rig(LiveArea(), Backing::Memory);
  EXPECT_EQ(ResetToDefaults(&gVarStore.Update, rig.Live(), FALSE, 0x01), EFI_SUCCESS);
  EXPECT_THAT(rig.Names(), ElementsAre(u"StdDefaults", u"Other", u"Boot0001"));
}

TEST(ResetToDefaultsTest, AResetThatWouldChangeNothingWritesNothing) {
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  area.Add(DefaultsVariable(u"StdDefaults", StandardDefaults()));
  area.Add({.Name = u"Other", .Guid = VENDOR_GUID, .Data = {3}});
  LiveRig rig(area, Backing::TwoAreas);
  EXPECT_EQ(ResetToDefaults(&gVarStore.Update, rig.Live(), FALSE, RESET_TO_DEFAULTS_STARTUP_MODE), EFI_SUCCESS);
  EXPECT_EQ(rig.FlashChanges(), 0u);
  EXPECT_EQ(rig.Codes().Count(EFI_PROGRESS_CODE, FLASH_PROGRESS_DEFAULTS_RESET), 1u);
  EXPECT_TRUE(rig.ScratchFree());
}

// A failed commit at start-up must not leave the boot reading a half-built image: the reset
// reloads the store from flash, where the old area is still in use.
TEST(ResetToDefaultsTest, AFailedCommitLeavesTheOldStoreReadable) {
  LiveRig rig(LiveArea(), Backing::TwoAreas);
  const std::vector<std::u16string> before = rig.Names();
  rig.Flash().Faults().FailRange(rig.BackupArea() + 96 + 40, 1, host::FlashOpKind::Program);
  EXPECT_EQ(ResetToDefaults(&gVarStore.Update, rig.Live(), FALSE, RESET_TO_DEFAULTS_STARTUP_MODE), EFI_DEVICE_ERROR);
  rig.Flash().Faults().Clear();
  EXPECT_EQ(rig.Names(), before);
  EXPECT_EQ(rig.Value(u"Setup", VENDOR_GUID), Bytes{2});
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
}

// Boot services with a list of firmware volumes, each answering ReadSection for the defaults
// file with its own status and bytes. Every pool buffer handed out must come back.
struct FakeVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol{};
  EFI_STATUS answer = EFI_NOT_FOUND;
  Bytes file;
};

struct FakeFirmware {
  EFI_BOOT_SERVICES boot{};
  std::vector<std::unique_ptr<FakeVolume>> volumes;
  EFI_STATUS listing = EFI_SUCCESS;
  std::vector<void*> handedOut;
  std::vector<void*> freed;
  int reads = 0;
};
FakeFirmware* gFirmware = nullptr;

void* HandOut(std::size_t size) {
  void* buffer = ::operator new(std::max<std::size_t>(size, 1));
  gFirmware->handedOut.push_back(buffer);
  return buffer;
}

EFI_STATUS EFIAPI FakeReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name,
                                  EFI_SECTION_TYPE type, UINTN instance, void** buffer, UINTN* size, UINT32* auth) {
  ++gFirmware->reads;
  EXPECT_TRUE(GuidEqual(name, &NVRAM_DEFAULTS_FILE_GUID));
  EXPECT_EQ(type, EFI_SECTION_RAW);
  EXPECT_EQ(instance, 0u);
  EXPECT_EQ(*buffer, nullptr);  // the volume allocates
  EXPECT_NE(auth, nullptr);
  for (const auto& volume : gFirmware->volumes) {
    if (&volume->protocol != self) continue;
    if (EfiError(volume->answer)) return volume->answer;
    *buffer = HandOut(volume->file.size());
    if (!volume->file.empty()) std::memcpy(*buffer, volume->file.data(), volume->file.size());
    *size = volume->file.size();
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                         UINTN* count, EFI_HANDLE** handles) {
  EXPECT_EQ(type, ByProtocol);
  EXPECT_TRUE(GuidEqual(protocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
  EXPECT_EQ(key, nullptr);
  if (EfiError(gFirmware->listing)) return gFirmware->listing;
  *count = gFirmware->volumes.size();
  auto* list = static_cast<EFI_HANDLE*>(HandOut(sizeof(EFI_HANDLE) * gFirmware->volumes.size()));
  for (std::size_t i = 0; i < gFirmware->volumes.size(); ++i) list[i] = gFirmware->volumes[i].get();
  *handles = list;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  EXPECT_TRUE(GuidEqual(protocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
  *interface = &static_cast<FakeVolume*>(handle)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(void* buffer) {
  gFirmware->freed.push_back(buffer);
  ::operator delete(buffer);
  return EFI_SUCCESS;
}

class FirmwareDefaultsTest : public ::testing::Test {
 protected:
  FirmwareDefaultsTest() {
    firmware_.boot.LocateHandleBuffer = FakeLocateHandleBuffer;
    firmware_.boot.HandleProtocol = FakeHandleProtocol;
    firmware_.boot.FreePool = FakeFreePool;
    gFirmware = &firmware_;
  }
  ~FirmwareDefaultsTest() override {
    EXPECT_THAT(firmware_.freed, UnorderedElementsAreArray(firmware_.handedOut));
    gFirmware = nullptr;
  }

  void AddVolume(EFI_STATUS answer, Bytes file = {}) {
    auto volume = std::make_unique<FakeVolume>();
    volume->protocol.ReadSection = FakeReadSection;
    volume->answer = answer;
    volume->file = std::move(file);
    firmware_.volumes.push_back(std::move(volume));
  }

  // A live store without "StdDefaults", as start-up finds it when it asks the volume.
  static fixture::StoreImage LiveWithoutDefaults() {
    fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
    area.Add({.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {2}});
    area.Add({.Name = u"Other", .Guid = VENDOR_GUID, .Data = {3}});
    return area;
  }

  EFI_STATUS Reset(LiveRig& rig) {
    gVarStore.Platform.BootServices = &firmware_.boot;
    return ResetToDefaults(&gVarStore.Update, rig.Live(), TRUE, RESET_TO_DEFAULTS_STARTUP_MODE);
  }

  FakeFirmware firmware_;
};

TEST_F(FirmwareDefaultsTest, TheFirstVolumeThatHoldsTheFileGivesTheDefaults) {
  const fixture::StoreImage standard = StandardDefaults();
  const fixture::StoreImage manufacturing = DefaultsImage({{.Name = u"Other", .Guid = VENDOR_GUID, .Data = {7}}});
  const fixture::StoreImage file = DefaultsImage(
      {DefaultsVariable(u"StdDefaults", standard), DefaultsVariable(u"MfgDefaults", manufacturing)}, 0x600);
  AddVolume(EFI_NOT_FOUND);
  AddVolume(EFI_SUCCESS, file.Image());
  AddVolume(EFI_SUCCESS, DefaultsImage({}).Image());  // never asked
  LiveRig rig(LiveWithoutDefaults(), Backing::TwoAreas);

  EXPECT_EQ(Reset(rig), EFI_SUCCESS);
  EXPECT_EQ(firmware_.reads, 2);
  EXPECT_THAT(rig.Names(), ElementsAre(u"StdDefaults", u"MfgDefaults", u"Other"));
  EXPECT_EQ(rig.Value(u"StdDefaults", NVRAM_DEFAULTS_GUID), standard.Image());
  EXPECT_EQ(rig.Value(u"MfgDefaults", NVRAM_DEFAULTS_GUID), manufacturing.Image());
  EXPECT_EQ(firmware_.freed.size(), 2u);  // the handle list and the section
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_TRUE(rig.ScratchFree());
}

TEST_F(FirmwareDefaultsTest, NoVolumeWithTheFileChangesNothingAndReturnsTheLastAttempt) {
  AddVolume(EFI_NOT_FOUND);
  AddVolume(EFI_VOLUME_CORRUPTED);
  LiveRig rig(LiveWithoutDefaults(), Backing::TwoAreas);
  const std::vector<std::uint8_t> before = rig.Image();
  EXPECT_EQ(Reset(rig), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(rig.FlashChanges(), 0u);
  EXPECT_EQ(rig.Image(), before);
  EXPECT_EQ(rig.Codes().Count(EFI_PROGRESS_CODE, FLASH_PROGRESS_DEFAULTS_RESET), 1u);
  EXPECT_TRUE(rig.ScratchFree());
}

TEST_F(FirmwareDefaultsTest, NoVolumesOrNoBootServicesChangeNothing) {
  LiveRig rig(LiveWithoutDefaults(), Backing::TwoAreas);
  firmware_.listing = EFI_NOT_FOUND;
  EXPECT_EQ(Reset(rig), EFI_NOT_FOUND);
  firmware_.listing = EFI_SUCCESS;
  EXPECT_EQ(Reset(rig), EFI_NOT_FOUND);  // an empty list
  gVarStore.Platform.BootServices = nullptr;
  EXPECT_EQ(ResetToDefaults(&gVarStore.Update, rig.Live(), TRUE, RESET_TO_DEFAULTS_STARTUP_MODE), EFI_NOT_FOUND);
  EXPECT_EQ(rig.FlashChanges(), 0u);
  EXPECT_TRUE(rig.ScratchFree());
}

// A defaults file without either defaults variable has nothing to reset to. Rewriting the
// store anyway would drop every variable that the file has a value for, and since the
// defaults stay missing, start-up would erase and rewrite the whole store at every boot.
TEST_F(FirmwareDefaultsTest, AFileWithoutDefaultsVariablesChangesNothing) {
  const Bytes files[] = {
      DefaultsImage({{.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {1}}}).Image(),
      {},                          // an empty section
      Bytes(7, 0xFF),              // smaller than one GUID table entry
      {'N', 'V', 'A', 'R', 0x30},  // a record cut off after its signature
  };
  LiveRig rig(LiveWithoutDefaults(), Backing::TwoAreas);
  const std::vector<std::uint8_t> before = rig.Image();
  for (const Bytes& file : files) {
    firmware_.volumes.clear();
    AddVolume(EFI_SUCCESS, file);
    EXPECT_EQ(Reset(rig), EFI_NOT_FOUND) << file.size();
  }
  EXPECT_EQ(rig.FlashChanges(), 0u);
  EXPECT_EQ(rig.Image(), before);
  EXPECT_EQ(firmware_.freed.size(), 2 * std::size(files));
  EXPECT_TRUE(rig.ScratchFree());
}

}  // namespace
}  // namespace reclaimtest
