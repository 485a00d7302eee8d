// VAR as the tool's commands take it: Name-GUID as efivarfs names variables, GUID-Name as
// efivar prints them, or Name alone: a few names the tool knows stand for their own GUID
// (db, dbx, dbt and dbr for the image-security database, the setup variables for theirs),
// any other for a variable of EFI_GLOBAL_VARIABLE.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/efi_guid.h"

namespace tool {

struct VariableName {
  std::u16string Name;  // without its NUL
  EFI_GUID Guid{};
};

// The GUID is the last 36 characters when the dash before them is there and they read as a
// GUID, or the first 36 when the dash after them is; text that ends or starts in what is
// plainly meant as a GUID but is not one is refused, so a typing error never names a variable
// under the wrong GUID. Nothing, with `error`, for that, for an empty name or malformed UTF-8.
std::optional<VariableName> VariableNameFromText(const std::string& text, std::string* error = nullptr);
std::string VariableNameToText(const VariableName& variable);
bool VariableNameSame(const VariableName& a, const VariableName& b);

// The short names and the GUIDs they stand for, as the README lists them.
struct KnownVariableName {
  const char* name;
  const EFI_GUID* guid;
};
std::span<const KnownVariableName> KnownVariableNames();

}  // namespace tool
