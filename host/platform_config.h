// What one host machine is made of. Everything has a default that boots both drivers on one
// 256 KiB flash area with a store HOB, a buffer-validation service, status codes and the
// flash protocol; tests change the few fields their case is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "host/boot_time_driver.h"
#include "host/dxe_services.h"
#include "host/hob_list.h"
#include "host/settings_provider.h"

namespace host {

class Platform;

struct PlatformConfig {
  // Flash: the main area at flash_base, the backup area (if any) right after it. With a
  // flash file that exists, the part holds its bytes (its size must be one area, or two with
  // a backup area); a missing file gives an erased part that SaveFlash() creates.
  std::uint64_t flash_base = 0xFF000000;
  std::uint32_t area_size = 0x40000;
  bool backup_area = false;
  std::optional<std::filesystem::path> flash_file;
  // What GetMemorySpaceDescriptor reports around the areas; none: exactly the flash part.
  std::optional<MemorySpaceRegion> flash_region;

  // The store HOB: derived from the flash layout and the start-up flags unless the fields
  // are given outright (for HOBs that lie).
  bool store_hob = true;
  std::uint32_t startup_flags = 0;
  std::optional<StoreHobFields> store_hob_fields;
  // GUID HOBs placed before the store HOB.
  std::vector<GuidHob> extra_hobs;

  // Firmware volumes: `volumes_before_defaults` volumes without the defaults file, then one
  // holding it when there is a defaults file (one empty volume when there is none).
  std::optional<std::vector<std::uint8_t>> defaults_file;
  unsigned volumes_before_defaults = 0;

  // Outside services the platform installs.
  bool flash_protocol = true;
  bool buffer_validation = true;
  // Status codes: the boot-time EFI_STATUS_CODE_RUNTIME_PROTOCOL and, unless
  // smm_status_code is false, EFI_SMM_STATUS_CODE_PROTOCOL in SMM.
  bool status_code = true;
  bool smm_status_code = true;
  bool smm_runtime_table = true;
  // The signature service; without it authenticated writes are refused until
  // Platform::InstallSignatureService() installs it.
  bool signature_service = true;
  // The board's settings provider, installed in the SMM configuration table before the
  // driver entries run; none: the machine has no provider until a test installs one.
  std::optional<SettingsProviderConfig> settings_provider;
  // CMOS registers (register, value) as every boot of the machine finds them; the others hold 0.
  std::map<std::uint8_t, std::uint8_t> cmos;
  // Whether EFI_SMM_BASE2_PROTOCOL tells the drivers they run in SMRAM.
  bool drivers_in_smram = true;

  // Memory: the region outside SMRAM for communication buffers, the SMRAM window for hostile
  // buffers, and the SMRAM arena for SMM pool and pages.
  std::size_t smi_buffer_region_size = 0x100000;
  std::size_t smram_window_size = 0x10000;
  std::size_t smram_arena_size = 0x800000;

  BootTimeDriverConfig boot_time_driver;

  // Runs during Boot(), after the tables, the HOBs and the mailbox exist and right before the
  // first driver entry: the place to damage what the drivers are about to read.
  std::function<void(Platform&)> before_entries;
};

}  // namespace host
