#include "tools/varstore/variable_name.h"

#include "platform/guids.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

constexpr std::size_t GUID_TEXT_SIZE = 36;

}  // namespace

std::optional<VariableName> VariableNameFromText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string name = text;
  EFI_GUID guid = EFI_GLOBAL_VARIABLE_GUID;
  if (text.size() > GUID_TEXT_SIZE && text[text.size() - GUID_TEXT_SIZE - 1] == '-') {
    if (auto parsed = GuidFromText(text.substr(text.size() - GUID_TEXT_SIZE))) {
      guid = *parsed;
      name = text.substr(0, text.size() - GUID_TEXT_SIZE - 1);
    }
  }
  auto units = Utf8ToUtf16(name);
  if (!units) return std::nullopt;
  return VariableName{std::move(*units), guid};
}

std::string VariableNameToText(const VariableName& variable) {
  return Utf16ToDisplay(variable.Name) + "-" + GuidToText(variable.Guid);
}

}  // namespace tool
