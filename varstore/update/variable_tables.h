// Tables of variables named by (name, GUID), and the test that looks a variable up in one.
// A row whose name is "*" stands for every variable of its GUID.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"

// One row; a table ends with a row whose Name is NULL.
struct VariableTableRow {
  const CHAR16* Name;
  EFI_GUID Guid;
};

// The variables that survive a re-flash, a store replacement and a reset to defaults.
extern const VariableTableRow ProtectedVariables[];
// The name spaces a second compaction keeps whole.
extern const VariableTableRow GlobalAndVendorVariables[];

// true if a row matches; false for a NULL table, name or GUID.
bool IsInVariableTable(const VariableTableRow* table, const CHAR16* name, const EFI_GUID* guid);
