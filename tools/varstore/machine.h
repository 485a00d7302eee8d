// The booted machine a command runs on: the host platform over the flash image file, both
// drivers booted, the phase reached, and the flash part watched for power cuts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/pe_loader.h"
#include "host/platform.h"
#include "tools/varstore/flash_file.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/json.h"

namespace tool {

class Machine {
 public:
  // The platform over `layout`, with the defaults file, the settings provider and the
  // start-up flags of `options` and its power cut armed, not booted yet; with
  // `options.image`, both driver images loaded from that folder. Nothing, with a one-line
  // `error`, when the defaults or settings file cannot be read or used, an image cannot be
  // read or is refused, or the platform refuses the flash file.
  // The flash part holds the file's bytes; the file itself is the caller's to save.
  static std::unique_ptr<Machine> Create(const GlobalOptions& options, const FlashFile& file, std::string* error);

  // Boots both drivers and takes the boot to the phase of the options. The variable
  // driver's entry status: an error means that nothing was published.
  EFI_STATUS Boot();
  // The next boot on the same flash bytes (power back on, everything else rebuilt).
  EFI_STATUS Reboot();

  // What is wrong with the --defaults file, so the run can say why the firmware takes
  // nothing, or not all, from it; empty for a sound file or the built-in defaults.
  const std::string& DefaultsProblem() const { return defaultsProblem_; }

  host::Platform& Platform() { return *platform_; }
  host::NorFlash& Flash() { return platform_->Flash(); }
  // Counts boots of this run, so that what a boot published is looked up again after it.
  std::uint64_t Boots() const { return platform_->Boots(); }
  bool PowerCut() const { return platform_->Flash().PowerIsOff(); }

  // A program or erase changed a byte during the run, and the changes are to be kept.
  bool FlashChanged() { return !discard_ && Flash().Dirty(); }
  // The run's changes are not to be saved (an import that did not go through whole): the
  // flash file stays as it was before the run.
  void DiscardChanges() { discard_ = true; }
  // {"reads","writes","erases","bytes_read","bytes_programmed","blocks_erased"} of the run.
  Json FlashStats() const;

 private:
  Machine(const GlobalOptions& options, std::vector<std::unique_ptr<host::PeImage>> images,
          std::unique_ptr<host::Platform> platform);
  EFI_STATUS Started(const host::BootResult& result);

  const GlobalOptions& options_;
  // The loaded images outlive the platform, which holds pointers into them.
  std::vector<std::unique_ptr<host::PeImage>> images_;
  std::unique_ptr<host::Platform> platform_;
  bool discard_ = false;
  std::string defaultsProblem_;
};

}  // namespace tool
