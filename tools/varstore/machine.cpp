/*
 * Builds the host platform a command runs on and takes it through its boots. Create gathers every
 * input into one configuration, constructs the platform, copies the flash image in and arms any
 * power cut, but boots nothing. Boot then calls the driver entries, and both Boot and Reboot pass
 * their result through Started, which raises the signals for the phase the options ask for. Create
 * reports failure as a null pointer with the reason in `error`.
 */
#include "tools/varstore/machine.h"

#include <algorithm>
#include <stdexcept>

#include "setupmap/setup_map_entry.h"
#include "tools/varstore/builtin_defaults.h"
#include "tools/varstore/defaults_file.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/settings_file.h"
#include "varstore/startup/var_store_entry.h"

namespace tool {
namespace {

// The images in the order the platform calls their entries, as the linked build does.
constexpr const char* IMAGE_FILES[] = {"VarStoreSmm.efi", "SetupMapSmm.efi"};

// Reads one driver image and has the loader check it. The result is null on either failure, with
// `error` saying whether the file could not be read or the loader refused it.
std::unique_ptr<host::PeImage> ImageLoad(const std::filesystem::path& path, std::string* error) {
  std::string reason;
  const auto bytes = FileBytesRead(path.string(), FILE_BYTES_IMAGE_LIMIT, &reason);
  if (!bytes) {
    // When the reader's message already starts with "cannot read PATH", the word "image" is worked
    // into it and the rest of the reason kept; any other message just gets "image " in front.
    const std::string plain = "cannot read " + path.string();
    *error = reason.rfind(plain, 0) == 0 ? "cannot read image " + path.string() + reason.substr(plain.size())
                                         : "image " + reason;
    return nullptr;
  }
  host::PeImageFault fault = host::PeImageFault::None;
  std::unique_ptr<host::PeImage> image = host::PeImage::Load(*bytes, &fault);
  if (!image) *error = "image " + path.string() + " refused: " + host::PeImageFaultText(fault);
  return image;
}

}  // namespace

// `options` is kept by reference, so the caller's object must outlive the machine.
Machine::Machine(const GlobalOptions& options, std::vector<std::unique_ptr<host::PeImage>> images,
                 std::unique_ptr<host::Platform> platform)
    : options_(options), images_(std::move(images)), platform_(std::move(platform)) {}

std::unique_ptr<Machine> Machine::Create(const GlobalOptions& options, const FlashFile& file, std::string* error) {
  const FlashLayout& layout = file.Layout();
  host::PlatformConfig config;
  config.area_size = layout.areaSize;
  config.backup_area = layout.backup;
  config.startup_flags = options.startupFlags;
  config.signature_service = options.signatureService;
  config.cmos = options.cmos;
  if (options.defaults) {
    auto bytes = FileBytesRead(options.defaults->string(), FILE_BYTES_IMAGE_LIMIT, error);
    if (!bytes) {
      *error = "defaults file: " + *error;
      return nullptr;
    }
    config.defaults_file = std::move(*bytes);
  } else {
    config.defaults_file = BuiltinDefaultsFile();
  }
  if (options.settings) {
    auto bytes = FileBytesRead(*options.settings);
    if (!bytes) {
      *error = "cannot read settings file " + options.settings->string();
      return nullptr;
    }
    std::string why;
    // The parser's reason goes to a separate string so that the file's path can be put in front of
    // it.
    config.settings_provider = SettingsFileParse(std::string(bytes->begin(), bytes->end()), &why);
    if (!config.settings_provider) {
      *error = "settings file " + options.settings->string() + ": " + why;
      return nullptr;
    }
  }
  // Worked out here because `config` is moved into the platform below. A problem does not stop
  // creation; it is only kept for DefaultsProblem. Built-in defaults are not checked and leave it
  // empty.
  const std::string defaultsProblem =
      options.defaults ? DefaultsFileProblem(config.defaults_file.value_or(std::vector<std::uint8_t>{}))
                       : std::string();
  std::vector<std::unique_ptr<host::PeImage>> images;
  if (options.image) {
    for (const char* name : IMAGE_FILES) {
      // Images are loaded in the order of IMAGE_FILES, which becomes the order of the entries in
      // Boot. The first one that fails ends creation.
      images.push_back(ImageLoad(*options.image / name, error));
      if (!images.back()) return nullptr;
    }
  }
  std::unique_ptr<host::Platform> platform;
  // The platform's constructor reports refusal by throwing; the exception becomes an ordinary
  // error text here.
  try {
    platform = std::make_unique<host::Platform>(std::move(config));
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
  const std::span<std::uint8_t> flash = platform->Flash().Bytes();
  // A flash file that does not exist yet leaves the flash as the platform made it. The copy comes
  // before the power cut is armed, so the cut is set up over the finished contents.
  if (layout.exists) std::copy(file.Bytes().begin(), file.Bytes().end(), flash.begin());
  // If both kinds of cut are given, the one between calls wins.
  if (options.powerCutAfter) {
    platform->Flash().Faults().CutPowerAfter(*options.powerCutAfter, host::FlashPowerCut::BetweenCalls);
  } else if (options.tornCutAfter) {
    platform->Flash().Faults().CutPowerAfter(*options.tornCutAfter, host::FlashPowerCut::TearNextCall);
  }
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<Machine> machine(new Machine(options, std::move(images), std::move(platform)));
  machine->defaultsProblem_ = defaultsProblem;
  return machine;
}

EFI_STATUS Machine::Boot() {
  std::vector<EFI_IMAGE_ENTRY_POINT> entries;
  for (const auto& image : images_) entries.push_back(image->Entry());
  // Without loaded images, the drivers linked into the tool are booted, in the same order as the
  // image files.
  if (entries.empty()) entries = {VarStoreSmmEntry, SetupMapSmmEntry};
  return Started(platform_->Boot(std::move(entries)));
}

EFI_STATUS Machine::Reboot() { return Started(platform_->Reboot()); }

EFI_STATUS Machine::Started(const host::BootResult& result) {
  // The first status belongs to the variable driver, whose entry comes first; later ones are not
  // looked at here. An empty list means that no entry ran, reported as EFI_NOT_STARTED.
  const EFI_STATUS status = result.statuses.empty() ? EFI_NOT_STARTED : result.statuses.front();
  if (EfiError(status)) return status;
  // The phases build on each other: Runtime gets ready-to-lock and then end-of-boot, any other
  // phase past Boot only the first, and Boot neither. After a failed entry no signal is sent.
  if (options_.phase != BootPhase::Boot) platform_->SignalReadyToLock();
  if (options_.phase == BootPhase::Runtime) platform_->SignalEndOfBoot();
  return status;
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
