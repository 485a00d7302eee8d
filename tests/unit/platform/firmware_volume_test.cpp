/*
 * Exercises the host's firmware volumes through the protocol a driver would use to fetch the
 * variable defaults. One helper walks the volume handles and lets ReadSection allocate the result,
 * while the last test calls ReadSection directly with its own buffer. Whether the buffer pointer
 * is null on entry selects between these two modes. The platform must have booted before the
 * volumes are searched, and the memory handed out by the search has to go back to the boot pool.
 */
#include "host/firmware_volume.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/firmware_volume2.h"
#include "platform/guids.h"

namespace {

using host::Platform;
using host::PlatformConfig;

const std::vector<std::uint8_t> DEFAULTS = {'N', 'V', 'A', 'R', 0x20, 0x00, 0xFF, 0xFF, 0x83, 0x00};

struct Found {
  EFI_STATUS status = EFI_NOT_FOUND;
  std::vector<std::uint8_t> bytes;
  std::size_t volumesTried = 0;
};

// The search a driver makes: every handle with the firmware-volume protocol in turn, letting
// ReadSection allocate, and giving back both the section and the handle list.
Found ReadDefaults(EFI_BOOT_SERVICES* bs) {
  Found found;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  found.status = bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count, &handles);
  // Nothing was handed out on failure, so there is no handle list to free on this path.
  if (EfiError(found.status)) {
    return found;
  }
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (EfiError(bs->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &interface))) {
      continue;
    }
    auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface);
    // A null section pointer asks ReadSection to allocate from the pool. The caller then owns that
    // memory and has to free it.
    void* section = nullptr;
    UINTN size = 0;
    // Starts out non-zero so that the later check for 0 proves ReadSection wrote the value.
    UINT32 authentication = 0xFFFFFFFF;
    ++found.volumesTried;
    found.status =
        fv->ReadSection(fv, &NVRAM_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 0, &section, &size, &authentication);
    if (found.status == EFI_SUCCESS) {
      // The bytes are copied out first, because the section is freed just below.
      found.bytes.assign(static_cast<std::uint8_t*>(section), static_cast<std::uint8_t*>(section) + size);
      EXPECT_EQ(authentication, 0U);
      bs->FreePool(section);
      break;
    }
  }
  bs->FreePool(handles);
  return found;
}

TEST(FirmwareVolume, ReadSectionServesTheDefaultsFileFromTheBootPool) {
  PlatformConfig config;
  config.defaults_file = DEFAULTS;
  config.volumes_before_defaults = 2;
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  // Taken after Boot, so only allocations made by the search itself are counted against it.
  const std::uint64_t mark = platform.BootMemory().Mark();

  const Found found = ReadDefaults(platform.SystemTable()->BootServices);
  EXPECT_EQ(found.status, EFI_SUCCESS);
  EXPECT_EQ(found.bytes, DEFAULTS);
  EXPECT_EQ(found.volumesTried, 3U) << "the two volumes before it lack the file";
  const auto volumes = platform.Volumes();
  ASSERT_EQ(volumes.size(), 3U);
  EXPECT_EQ(volumes[0]->Reads().at(0).status, EFI_NOT_FOUND);
  ASSERT_EQ(volumes[2]->Reads().size(), 1U);
  EXPECT_TRUE(volumes[2]->Reads()[0].allocated);
  EXPECT_TRUE(platform.BootMemory().AllocatedSince(mark).empty()) << "section and handle list given back";
}

TEST(FirmwareVolume, WithoutTheFileEveryVolumeAnswersNotFound) {
  Platform platform;
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  const Found found = ReadDefaults(platform.SystemTable()->BootServices);
  // The handle search succeeds here; this status is the one left by the last ReadSection call.
  EXPECT_EQ(found.status, EFI_NOT_FOUND);
  EXPECT_EQ(found.volumesTried, 1U);
  EXPECT_EQ(platform.BootMemory().Outstanding(), host::MemoryUsage{});
}

// The caller's own buffer: copied up to its size, with the section's size and a warning
// when it is too short; other section types and instances are not there.
TEST(FirmwareVolume, ReadSectionIntoTheCallersBuffer) {
  PlatformConfig config;
  config.defaults_file = DEFAULTS;
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = platform.Volumes()[0]->Protocol();
  std::uint8_t room[4] = {};
  void* buffer = room;
  // Size works both ways: it goes in as the room available, 4, and comes back as the full section
  // size, 10, while only 4 bytes are copied.
  UINTN size = sizeof(room);
  UINT32 authentication = 0;
  EXPECT_EQ(fv->ReadSection(fv, &NVRAM_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, DEFAULTS.size());
  EXPECT_EQ(std::vector<std::uint8_t>(room, room + 4),
            std::vector<std::uint8_t>(DEFAULTS.begin(), DEFAULTS.begin() + 4));

  // With a null buffer a successful read would allocate, so the pointer still being null after the
  // three failing calls shows that none of them handed out memory.
  buffer = nullptr;
  EXPECT_EQ(fv->ReadSection(fv, &NVRAM_DEFAULTS_FILE_GUID, 0x10, 0, &buffer, &size, &authentication), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadSection(fv, &NVRAM_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 1, &buffer, &size, &authentication),
            EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadSection(fv, &NVRAM_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 0, nullptr, &size, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);

  // The hook makes boot pool allocations fail. The buffer is still null, so this otherwise valid
  // read has to allocate and passes the failure on.
  platform.BootMemory().SetHook([](EFI_MEMORY_TYPE, std::uint64_t) { return EFI_OUT_OF_RESOURCES; });
  EXPECT_EQ(fv->ReadSection(fv, &NVRAM_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_OUT_OF_RESOURCES);
}

}  // namespace
