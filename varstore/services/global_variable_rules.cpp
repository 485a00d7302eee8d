#include "varstore/services/global_variable_rules.h"

#include "platform/variable_attributes.h"
#include "varstore/store/name_units.h"

namespace {

constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | BS_RT;
constexpr UINT32 NV_BS_RT_AT = NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
static_assert(BS_RT == 0x06 && NV_BS_RT == 0x07 && NV_BS_RT_AT == 0x27);

// Longest pattern name: a name longer than this can match no pattern, so its length need
// not be known exactly.
constexpr UINTN GLOBAL_RULE_LONGEST_PATTERN = 20;  // "PlatformRecovery****"

}  // namespace

constinit const AttributeRule GlobalVariableTable[] = {
    {u"LangCodes", BS_RT},
    {u"Lang", NV_BS_RT},
    {u"Timeout", NV_BS_RT},
    {u"PlatformLangCodes", BS_RT},
    {u"PlatformLang", NV_BS_RT},
    {u"ConIn", NV_BS_RT},
    {u"ConOut", NV_BS_RT},
    {u"ErrOut", NV_BS_RT},
    {u"ConInDev", BS_RT},
    {u"ConOutDev", BS_RT},
    {u"ErrOutDev", BS_RT},
    {u"BootOrder", NV_BS_RT},
    {u"BootNext", NV_BS_RT},
    {u"BootCurrent", BS_RT},
    {u"BootOptionSupport", BS_RT},
    {u"DriverOrder", NV_BS_RT},
    {u"SysPrepOrder", NV_BS_RT},
    {u"HwErrRecSupport", NV_BS_RT},
    {u"OsIndicationsSupported", BS_RT},
    {u"OsIndications", NV_BS_RT},
    {u"SetupMode", BS_RT},
    {u"KEK", NV_BS_RT_AT},
    {u"PK", NV_BS_RT_AT},
    {u"SignatureSupport", BS_RT},
    {u"SecureBoot", BS_RT},
    {u"KEKDefault", BS_RT},
    {u"PKDefault", BS_RT},
    {u"dbDefault", BS_RT},
    {u"dbxDefault", BS_RT},
    {u"dbtDefault", BS_RT},
    {u"VendorKeys", BS_RT},
    {u"dbrDefault", BS_RT},
    {u"OsRecoveryOrder", NV_BS_RT_AT},
    {u"AuditMode", BS_RT},
    {u"DeployedMode", BS_RT},
    {nullptr, 0},
};

constinit const AttributeRule GlobalVariablePatterns[] = {
    {u"Boot****", NV_BS_RT},    {u"Driver****", NV_BS_RT},        {u"Key****", NV_BS_RT},
    {u"SysPrep****", NV_BS_RT}, {u"PlatformRecovery****", BS_RT}, {nullptr, 0},
};

constinit const AttributeRule ImageSecurityTable[] = {
    {u"db", NV_BS_RT_AT}, {u"dbx", NV_BS_RT_AT}, {u"dbt", NV_BS_RT_AT}, {u"dbr", NV_BS_RT_AT}, {nullptr, 0},
};

bool CheckAttributeTable(const AttributeRule* table, const CHAR16* name, UINT32 attributes) {
  if (table == nullptr || name == nullptr) return true;
  // A row with the right name but other attributes does not end the walk: a later row
  // of the same name may carry the attributes asked for.
  for (const AttributeRule* row = table; row->Name != nullptr; ++row) {
    if (row->Attributes == attributes && NameEqual(row->Name, name)) return false;
  }
  return true;
}

namespace {

// The prefix compare and the digit check touch only the first `length` units, which all
// lie before the name's NUL.
bool GlobalPatternRowMatches(const AttributeRule& row, const CHAR16* name, UINTN length, UINT32 attributes) {
  const UINTN patternLength = NameLengthBounded(row.Name, GLOBAL_RULE_LONGEST_PATTERN + 1);
  if (patternLength != length || row.Attributes != attributes) return false;
  for (UINTN i = 0; i < length - GLOBAL_RULE_PATTERN_DIGITS; ++i) {
    if (row.Name[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

bool CheckGlobalVariableAttributes(const CHAR16* name, UINT32 attributes) {
  if (!CheckAttributeTable(GlobalVariableTable, name, attributes)) return false;
  if (name == nullptr) return true;
  const UINTN length = NameLengthBounded(name, GLOBAL_RULE_LONGEST_PATTERN + 1);
  if (length <= GLOBAL_RULE_PATTERN_DIGITS) return true;
  for (const AttributeRule* row = GlobalVariablePatterns; row->Name != nullptr; ++row) {
    if (!GlobalPatternRowMatches(*row, name, length, attributes)) continue;
    // The first row whose prefix and attributes fit decides, digits or not.
    return !NameAreHexDigits(name + length - GLOBAL_RULE_PATTERN_DIGITS, GLOBAL_RULE_PATTERN_DIGITS);
  }
  return true;
}
