/*
 * Packs lists of default variables into a store image nested two levels deep, and judges such an
 * image as the firmware would. DefaultStore turns a list into an image of its own,
 * AddDefaultsVariable puts that image into the outer writer as the data of one variable, and
 * BuildDefaultsFile returns the outer image. DefaultsFileProblem combines two separate tests of
 * finished bytes: what CheckStoreImage finds, and whether the firmware's own routine opens the
 * standard store.
 */
#include "tools/varstore/defaults_file.h"

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/store_check.h"
#include "tools/varstore/text.h"
#include "varstore/store/defaults_variable.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_table.h"

namespace tool {
namespace {

// The defaults variables are the firmware's own bookkeeping: never visible at run time.
constexpr std::uint32_t DEFAULTS_VARIABLE_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::optional<std::vector<std::uint8_t>> DefaultStore(const std::vector<StoreVariable>& variables, const char* key,
                                                      std::string* error) {
  StoreImageWriter writer;
  // The first refused variable ends the build. The index counts from 0 within its own list, so a
  // refusal of the second "std" entry is reported as std[1].
  for (std::size_t i = 0; i < variables.size(); ++i) {
    std::string why;
    if (!writer.Add(variables[i], &why)) {
      *error = std::string(key) + "[" + std::to_string(i) + "] " + Utf16ToDisplay(variables[i].name) + ": " + why;
      return std::nullopt;
    }
  }
  return writer.Image();
}

bool AddDefaultsVariable(StoreImageWriter& file, const std::u16string& name, std::vector<std::uint8_t> image,
                         std::string* error) {
  std::string why;
  if (file.Add(StoreVariable{name, NVRAM_DEFAULTS_GUID, DEFAULTS_VARIABLE_ATTRIBUTES, std::move(image)}, &why)) {
    return true;
  }
  *error = Utf16ToDisplay(name) + " does not fit: " + why;
  return false;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BuildDefaultsFile(const DefaultsDefinition& spec, std::string* error) {
  StoreImageWriter file;
  auto standard = DefaultStore(spec.standard, "std", error);
  if (!standard || !AddDefaultsVariable(file, u"StdDefaults", std::move(*standard), error)) return std::nullopt;
  if (spec.manufacturing) {
    auto manufacturing = DefaultStore(*spec.manufacturing, "mfg", error);
    if (!manufacturing || !AddDefaultsVariable(file, u"MfgDefaults", std::move(*manufacturing), error)) {
      return std::nullopt;
    }
  }
  return file.Image();
}

std::string DefaultsFileProblem(std::vector<std::uint8_t> bytes) {
  const std::vector<CheckFinding> findings = CheckStoreImage(CheckRequest{bytes, 0u});
  std::string damage;
  if (!findings.empty()) {
    char at[32];
    std::snprintf(at, sizeof at, "0x%llx", static_cast<unsigned long long>(findings.front().offset));
    damage = std::string("at ") + at + ": " + findings.front().what;
    if (findings.size() > 1) damage += " (and " + CountOf(findings.size() - 1, "more finding", "more findings") + ")";
  }
  NvramStore file{};
  // The store points straight into `bytes`, so the vector must not be resized from here on. It is
  // a by-value parameter, which keeps the caller's buffer out of reach of the store code.
  file.Image = bytes.data();
  file.ImageSize = bytes.size();
  file.StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
  NvramStore standard{};
  bool opens = false;
  // With fewer bytes than one GUID the store code is not run at all; `opens` stays false and the
  // second message below applies.
  if (bytes.size() >= EFI_GUID_SIZE) {
    NvramStoreInit(&file);
    opens = NvramOpenDefaultsStore(NVRAM_STD_DEFAULTS_NAME, &file, &standard) != nullptr;
  }
  if (opens) return damage.empty() ? "" : "damaged: " + damage;
  return "the firmware takes no defaults from it: " + (damage.empty() ? "it holds no \"StdDefaults\"" : damage);
}

}  // namespace tool
