// The attribute rules of the global and image-security name spaces: a write of one of their
// variables is accepted only for a listed name and only with exactly the listed attributes.
// Callers strip EFI_VARIABLE_APPEND_WRITE first and never ask about a delete.
#pragma once

#include "platform/efi_types.h"

// One row of a rule table; a table ends with a row whose Name is NULL.
struct AttributeRule {
  const CHAR16* Name;
  UINT32 Attributes;
};

// Rows of EFI_GLOBAL_VARIABLE_GUID, names compared whole.
extern const AttributeRule GlobalVariableTable[];
// Rows of EFI_GLOBAL_VARIABLE_GUID whose names end in four '*', each standing for one
// hexadecimal digit ("Boot****" covers Boot0000 to BootFFFF).
extern const AttributeRule GlobalVariablePatterns[];
// Rows of EFI_IMAGE_SECURITY_DATABASE_GUID.
extern const AttributeRule ImageSecurityTable[];

inline constexpr UINTN GLOBAL_RULE_PATTERN_DIGITS = 4;

// true: refuse the write; false: accept it.
bool CheckAttributeTable(const AttributeRule* table, const CHAR16* name, UINT32 attributes);
bool CheckGlobalVariableAttributes(const CHAR16* name, UINT32 attributes);
