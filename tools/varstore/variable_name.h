// VAR as the tool's commands take it: Name-GUID as efivarfs names variables, or Name alone
// for a variable of EFI_GLOBAL_VARIABLE.
#pragma once

#include <optional>
#include <string>

#include "platform/efi_guid.h"

namespace tool {

struct VariableName {
  std::u16string Name;  // without its NUL
  EFI_GUID Guid{};
};

// The GUID is the last 36 characters when the dash before them is there and they read as a
// GUID; otherwise the whole text is the name. Nothing for empty text or malformed UTF-8.
std::optional<VariableName> VariableNameFromText(const std::string& text);
std::string VariableNameToText(const VariableName& variable);

}  // namespace tool
