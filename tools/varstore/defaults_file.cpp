#include "tools/varstore/defaults_file.h"

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// The defaults variables are the firmware's own bookkeeping: never visible at run time.
constexpr std::uint32_t DEFAULTS_VARIABLE_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::optional<std::vector<std::uint8_t>> DefaultStore(const std::vector<StoreVariable>& variables, const char* key,
                                                      std::string* error) {
  StoreImageWriter writer;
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

}  // namespace tool
