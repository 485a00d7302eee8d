#include "tools/varstore/machine.h"

#include <stdexcept>

#include "setupmap/setup_map_entry.h"
#include "tools/varstore/builtin_defaults.h"
#include "tools/varstore/file_bytes.h"
#include "varstore/startup/var_store_entry.h"

namespace tool {
Machine::Machine(const GlobalOptions& options, std::unique_ptr<host::Platform> platform)
    : options_(options), platform_(std::move(platform)) {}

std::unique_ptr<Machine> Machine::Create(const GlobalOptions& options, const FlashLayout& layout, std::string* error) {
  host::PlatformConfig config;
  config.flash_file = layout.file;
  config.area_size = layout.areaSize;
  config.backup_area = layout.backup;
  config.startup_flags = options.startupFlags;
  if (options.defaults) {
    auto bytes = FileBytesRead(*options.defaults);
    if (!bytes) {
      *error = "cannot read defaults file " + options.defaults->string();
      return nullptr;
    }
    config.defaults_file = std::move(*bytes);
  } else {
    config.defaults_file = BuiltinDefaultsFile();
  }
  std::unique_ptr<host::Platform> platform;
  try {
    platform = std::make_unique<host::Platform>(std::move(config));
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
  if (options.powerCutAfter) {
    platform->Flash().Faults().CutPowerAfter(*options.powerCutAfter, host::FlashPowerCut::BetweenCalls);
  } else if (options.tornCutAfter) {
    platform->Flash().Faults().CutPowerAfter(*options.tornCutAfter, host::FlashPowerCut::TearNextCall);
  }
  return std::unique_ptr<Machine>(new Machine(options, std::move(platform)));
}

EFI_STATUS Machine::Boot() { return Started(platform_->Boot({VarStoreSmmEntry, SetupMapSmmEntry})); }

EFI_STATUS Machine::Reboot() { return Started(platform_->Reboot()); }

EFI_STATUS Machine::Started(const host::BootResult& result) {
  const EFI_STATUS status = result.statuses.empty() ? EFI_NOT_STARTED : result.statuses.front();
  if (EfiError(status)) return status;
  if (options_.phase != BootPhase::Boot) platform_->SignalReadyToLock();
  if (options_.phase == BootPhase::Runtime) platform_->SignalEndOfBoot();
  return status;
}

bool Machine::SaveIfChanged(std::string* error) {
  if (!Flash().Dirty()) return true;
  if (platform_->SaveFlash()) return true;
  *error = "cannot write flash file " + platform_->Config().flash_file->string();
  return false;
}

Json Machine::FlashStats() const {
  const host::NorFlashCounters& c = platform_->Flash().Counters();
  return Json(Json::Object{{"reads", c.reads},
                           {"writes", c.writes},
                           {"erases", c.erases},
                           {"bytes_read", c.bytes_read},
                           {"bytes_programmed", c.bytes_programmed},
                           {"blocks_erased", c.blocks_erased}});
}

}  // namespace tool
