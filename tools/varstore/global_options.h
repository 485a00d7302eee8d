// The options that shape the machine a command runs on and how the tool reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tool {

// How a command reaches the variable services.
enum class Via : std::uint8_t {
  Smi,      // the communication buffer, as code outside SMM uses it
  Smm,      // EFI_SMM_VARIABLE_PROTOCOL
  Comm,     // the protocol under NVRAM_SMM_COMM_GUID
  Runtime,  // the patched runtime-services table
};

// How far each boot goes before the commands run.
enum class BootPhase : std::uint8_t { Boot, Locked, Runtime };

inline constexpr std::uint32_t DEFAULT_AREA_SIZE = 0x40000;

struct GlobalOptions {
  std::filesystem::path flash = "nvram.bin";
  std::optional<std::uint32_t> areaSize;  // none: the file's, or DEFAULT_AREA_SIZE for a new one
  bool backup = false;
  std::optional<std::filesystem::path> defaults;
  // The folder holding VarStoreSmm.efi and SetupMapSmm.efi, booted in place of the drivers
  // linked into the tool.
  std::optional<std::filesystem::path> image;
  std::optional<std::filesystem::path> settings;  // the settings provider's answers (JSON)
  std::uint32_t startupFlags = 0;
  Via via = Via::Smi;
  BootPhase phase = BootPhase::Boot;
  std::optional<std::uint64_t> powerCutAfter;
  std::optional<std::uint64_t> tornCutAfter;
  bool stats = false;
  bool json = false;
  // Keep what booting changed in the flash even when the command only reads.
  bool save = false;
  // How long to wait for another run that holds the flash file; none: as long as it takes.
  std::optional<double> waitSeconds;
  bool signatureService = true;               // --no-signature-service boots without it
  std::map<std::uint8_t, std::uint8_t> cmos;  // --cmos REG=VALUE, the last value of a register given twice
};

// The usage lines of the global options.
extern const char* const GLOBAL_OPTIONS_USAGE;

enum class OptionMatch : std::uint8_t { NotGlobal, Taken, Bad };

// Looks at args[*index]: a global option (with its value, which moves *index past it) is
// stored in `options`; a malformed one gives Bad with `error` set.
OptionMatch GlobalOptionTake(const std::vector<std::string>& args, std::size_t* index, GlobalOptions& options,
                             std::string* error);
bool IsGlobalOptionName(const std::string& word);
// smi, smm, comm or runtime.
std::optional<Via> ViaFromText(const std::string& text);

}  // namespace tool
